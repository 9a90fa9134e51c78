// The folder browser a game install opens: it starts in the default install folder, shows the
// space the install needs and the free space there, and gives the folder taken - also when the
// install asked from a worker thread - or nothing when the player cancels.
#include "shell/InstallFolderBrowser.h"

#include "core/TextTable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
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

// In German the dialog's own captions are German too, and every label fits; the launcher's
// language afterwards is left as it was.
TEST(InstallFolderBrowser, SpeaksTheLaunchersLanguage)
{
    TempDir dir;
    UseLanguage("de");
    const QString germanTitle = QString::fromStdString(TextTable::GetInstance().GetText("TXT_Install_dir"));
    QString lookIn, title;
    bool german = true;
    TextFitReport report;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QFileDialog* browser = OpenBrowser();
        if (browser == nullptr || !title.isEmpty())
            return;
        title = browser->windowTitle();
        if (const auto* label = browser->findChild<QLabel*>(QStringLiteral("lookInLabel")))
            lookIn = label->text();
        if (german) {
            report = CheckTextsFit(browser);
            SaveScreenshot(browser->grab().toImage(), QStringLiteral("install-folder-browser_de"));
        }
        browser->reject();
    });
    answer.start(20);
    InstallFolderBrowser::Choose(nullptr, dir.path().string());
    answer.stop();
    UseLanguage("en");

    EXPECT_EQ(title, germanTitle);
    EXPECT_FALSE(lookIn.isEmpty());
    EXPECT_NE(lookIn, QStringLiteral("Look in:")) << "Qt's captions stayed English";
    for (const std::string& fault : report.faults)
        ADD_FAILURE() << fault;

    // Back in English, English captions.
    german = false;
    lookIn.clear();
    title.clear();
    answer.start(20);
    InstallFolderBrowser::Choose(nullptr, dir.path().string());
    answer.stop();
    EXPECT_EQ(lookIn, QStringLiteral("Look in:"));
}

QPushButton* OkButton(QFileDialog* browser)
{
    const auto* box = browser->findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(QDialogButtonBox::Open) : nullptr;
}

// The file system's root, however it is reached, cannot be taken; the folder below it can.
TEST(InstallFolderBrowser, TheRootCannotBeTaken)
{
    TempDir dir;
    const std::string folder = (dir / "download").string();
    std::filesystem::create_directories(folder);
    for (const std::string& start : {std::string("/"), folder}) {
        int step = 0;
        bool okAtRoot = true, stillOpen = false, okBelow = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QFileDialog* browser = OpenBrowser();
            if (browser == nullptr)
                return;
            QPushButton* ok = OkButton(browser);
            ASSERT_NE(ok, nullptr);
            if (step == 0) {
                browser->setDirectory(QStringLiteral("/"));  // from the default folder, or at the start
                step = 1;
            } else if (step == 1) {
                okAtRoot = ok->isEnabled();
                static_cast<QDialog*>(browser)->accept();  // Return, or a script, at the root
                stillOpen = browser->isVisible();
                browser->setDirectory(QString::fromStdString(folder));
                step = 2;
            } else if (step == 2) {
                okBelow = ok->isEnabled();
                static_cast<QDialog*>(browser)->accept();
                step = 3;
            }
        });
        answer.start(20);
        const std::string chosen = InstallFolderBrowser::Choose(nullptr, start);
        answer.stop();
        EXPECT_EQ(step, 3) << start;
        EXPECT_FALSE(okAtRoot) << start;
        EXPECT_TRUE(stillOpen) << start;
        EXPECT_TRUE(okBelow) << start;
        EXPECT_EQ(chosen, folder) << start;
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
