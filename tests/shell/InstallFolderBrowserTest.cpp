// The folder browser a game install opens: it starts in the default install folder, shows the
// space the install needs and the free space there, and gives the folder taken - also when the
// install asked from a worker thread - or nothing when the player cancels.
#include "shell/InstallFolderBrowser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <thread>

#include "support/TempDir.h"
#include "support/UiTestSupport.h"

namespace {

QFileDialog* OpenBrowser()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("InstallFolderBrowser") && w->isVisible())
            return qobject_cast<QFileDialog*>(w);
    return nullptr;
}

TEST(InstallFolderBrowser, StartsInTheDefaultFolderShowsTheSpaceAndGivesTheChoice)
{
    struct Case {
        const char* what;
        bool take;
        bool fromWorker;
    } cases[] = {
        {"taken", true, false},
        {"cancelled", false, false},
        {"taken, asked by a worker thread", true, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = (dir / "download").string();
        std::filesystem::create_directories(folder);
        QString shownFolder, spaceText;
        bool answered = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QFileDialog* browser = OpenBrowser();
            if (browser == nullptr || answered)
                return;
            answered = true;
            shownFolder = browser->directory().absolutePath();
            if (const auto* space = browser->findChild<QLabel*>(QStringLiteral("InstallSpace")))
                spaceText = space->text();
            if (c.take) {
                const QImage shot = browser->grab().toImage();
                SaveScreenshot(shot, QStringLiteral("install-folder-browser"));
                // It wears the skin's dark colours, not the light default over the dark windows.
                const QColor corner = shot.pixelColor(2, shot.height() - 3);
                EXPECT_LT(corner.lightness(), 64) << corner.name().toStdString();
                static_cast<QDialog*>(browser)->accept();  // what Choose or Return does
            } else {
                browser->reject();
            }
        });
        answer.start(20);

        std::string chosen;
        if (c.fromWorker) {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                chosen = InstallFolderBrowser::Choose(nullptr, folder);
                done = true;
            });
            const bool finished = WaitFor([&] { return done.load(); }, 30000);
            worker.join();
            ASSERT_TRUE(finished) << c.what;
        } else {
            chosen = InstallFolderBrowser::Choose(nullptr, folder);
        }
        answer.stop();

        ASSERT_TRUE(answered) << c.what;
        EXPECT_EQ(shownFolder.toStdString(), folder) << c.what;
        EXPECT_EQ(chosen, c.take ? folder : std::string()) << c.what;
        EXPECT_EQ(spaceText.toStdString().rfind("Space required: 0.009GB  Space available: ", 0), 0u)
            << c.what << ": " << spaceText.toStdString();
    }
}

TEST(InstallFolderBrowser, SpaceTextOfAFolderThatCannotBeLookedUpShowsNoFreeSpace)
{
    TempDir dir;
    EXPECT_EQ(InstallFolderBrowser::SpaceText((dir / "missing/folder").string()),
              "Space required: 0.009GB  Space available: 0.000GB");
    EXPECT_NE(InstallFolderBrowser::SpaceText(dir.path().string()),
              "Space required: 0.009GB  Space available: 0.000GB");
}

}  // namespace
