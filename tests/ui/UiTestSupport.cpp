/*
 * Registers the process-wide Qt set-up before main, so googletest runs it ahead of the first test.
 * The wait pumps events on the calling thread and therefore needs that application alive.
 * Temporary folders change the current directory of the whole process, so nested ones must end in
 * reverse order.
 */
#include "UiTestSupport.h"

#include "core/TextTable.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <memory>

#include <unistd.h>

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for its whole life, hence the
        // statics.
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

// googletest takes ownership and deletes the environment.
[[maybe_unused]] const auto* const g_environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one met during the last pass still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void SaveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

TempProgramFolder::TempProgramFolder() : old_(std::filesystem::current_path())
{
    static int serial = 0;
    // The second folder of process 4242 is ke_ui_4242_2; the pid separates test programs running
    // in parallel.
    dir_ = std::filesystem::temp_directory_path() /
           ("ke_ui_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
}

TempProgramFolder::~TempProgramFolder()
{
    // With an error code these calls report failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
    std::filesystem::remove_all(dir_, ignored);
}
