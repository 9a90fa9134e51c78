#include "support/UiTestSupport.h"

#include "core/TextTable.h"
#include "support/QtWait.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <memory>

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
        ASSERT_TRUE(LoadBundledFonts(QStringLiteral(KE_PROGRAM_DIR "/fonts")));
        TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const g_environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

::testing::AssertionResult WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    return WaitUntilQt(done, "the widgets' state", std::chrono::milliseconds(timeoutMs));
}

void SaveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}
