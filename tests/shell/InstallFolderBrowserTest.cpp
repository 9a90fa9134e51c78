// The folder browser a game install opens: it starts in the default install folder, shows the
// space the install needs and the free space there, and gives the folder taken - also when the
// install asked from a worker thread - or nothing when the player cancels.
#include "shell/InstallFolderBrowser.h"

#include "core/TextTable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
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

// Has `timer` (started by the caller) run `act` on the browser once, as soon as it is open.
void OnceOpen(QTimer& timer, std::function<void(QFileDialog*)> act)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&timer, &QTimer::timeout, [done, act = std::move(act)] {
        QFileDialog* browser = OpenBrowser();
        if (browser == nullptr || *done)
            return;
        *done = true;
        act(browser);
    });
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
        OnceOpen(answer, [&](QFileDialog* browser) {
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

// The sidebar's entry of the given URL ("file:" is its "Computer", the view above every folder).
QModelIndex SidebarEntry(QListView* sidebar, const QUrl& url)
{
    constexpr int kUrlRole = Qt::UserRole + 1;
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QModelIndex index = sidebar->model()->index(row, 0);
        if (index.data(kUrlRole).toUrl() == url)
            return index;
    }
    return {};
}

// Neither the file system's root nor the sidebar's Computer view (no folder at all) can be taken,
// however they are reached, and the space line shows no figure there (none of the folder shown
// before); the folder below the root can be taken and shows its figures again.
TEST(InstallFolderBrowser, NeitherTheRootNorTheComputerViewCanBeTaken)
{
    TempDir dir;
    const std::string folder = (dir / "download").string();
    std::filesystem::create_directories(folder);
    const auto toRoot = [](QFileDialog* browser) {
        browser->setDirectory(QStringLiteral("/"));
        return true;
    };
    // A click on the sidebar's Computer entry, as the player's.
    const auto toComputer = [](QFileDialog* browser) {
        auto* sidebar = browser->findChild<QListView*>(QStringLiteral("sidebar"));
        if (sidebar == nullptr)
            return false;
        const QModelIndex computer = SidebarEntry(sidebar, QUrl(QStringLiteral("file:")));
        if (!computer.isValid())
            return false;
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(computer).center());
        return true;
    };
    struct Case {
        const char* what;
        std::string start;
        std::function<bool(QFileDialog*)> leave;
        const char* language;
        const char* shot;  // the screenshot's name there, or none
    } const cases[] = {
        {"started at the root", "/", toRoot, "en", nullptr},
        {"the root from the default folder", folder, toRoot, "en", "install-folder-browser_root_en"},
        {"the sidebar's Computer", folder, toComputer, "en", "install-folder-browser_computer_en"},
        {"the sidebar's Computer, in German", folder, toComputer, "de", "install-folder-browser_computer_de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseLanguage(c.language);
        int step = 0;
        bool left = false, okThere = true, stillOpen = false, okBelow = false;
        QString spaceThere = QStringLiteral("not read"), spaceBelow;
        const auto spaceLine = [](QFileDialog* browser) {
            const auto* space = browser->findChild<QLabel*>(QStringLiteral("InstallSpace"));
            return space != nullptr ? space->text() : QStringLiteral("no space line");
        };
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QFileDialog* browser = OpenBrowser();
            if (browser == nullptr)
                return;
            QPushButton* ok = OkButton(browser);
            ASSERT_NE(ok, nullptr);
            if (step == 0) {
                left = c.leave(browser);
                step = 1;
            } else if (step == 1) {
                okThere = ok->isEnabled();
                spaceThere = spaceLine(browser);
                if (c.shot != nullptr)
                    SaveScreenshot(browser->grab().toImage(), QString::fromLatin1(c.shot));
                if (okThere) {  // the fault: OK there would take it (or end in Qt's warning box)
                    browser->reject();
                    step = 3;
                    return;
                }
                static_cast<QDialog*>(browser)->accept();  // Return, or a script, there
                stillOpen = browser->isVisible();
                browser->setDirectory(QString::fromStdString(folder));
                step = 2;
            } else if (step == 2) {
                okBelow = ok->isEnabled();
                spaceBelow = spaceLine(browser);
                static_cast<QDialog*>(browser)->accept();
                step = 3;
            }
        });
        answer.start(20);
        const std::string chosen = InstallFolderBrowser::Choose(nullptr, c.start);
        answer.stop();
        EXPECT_EQ(step, 3);
        EXPECT_TRUE(left);
        EXPECT_FALSE(okThere);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(okBelow);
        EXPECT_EQ(spaceThere.toStdString(), "");
        EXPECT_EQ(spaceBelow.toStdString().rfind(TextTable::GetInstance().GetText("TXT_NeedSpace") + " 0.009GB  ", 0),
                  0u)
            << spaceBelow.toStdString();
        EXPECT_EQ(chosen, folder);
    }
    UseLanguage("en");
}

// Over the main window, in English and in German, the same folder-only picker: its type line
// offers only folders ("Directories" in the language shown) and its button chooses ("Choose"),
// never the file picker's "All Files (*)" and "Open".
TEST(InstallFolderBrowser, IsTheSameFolderOnlyPickerInEitherLanguage)
{
    TempDir dir;
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        UseLanguage(language);
        struct Shown {
            QStringList types, expectedTypes;
            bool typesEnabled = true;
            QString button, expectedButton;
        } shown;
        bool answered = false;
        QTimer answer;
        OnceOpen(answer, [&](QFileDialog* browser) {
            answered = true;
            // Qt's texts in the language the picker speaks now (its translator is loaded while it is open).
            shown.expectedTypes = {QCoreApplication::translate("QFileDialog", "Directories")};
            shown.expectedButton = QCoreApplication::translate("QFileDialog", "&Choose");
            if (const auto* types = browser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                for (int i = 0; i < types->count(); ++i)
                    shown.types.push_back(types->itemText(i));
                shown.typesEnabled = types->isEnabled();
            }
            if (const auto* buttons = browser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                if (const QPushButton* accept = buttons->button(QDialogButtonBox::Open))
                    shown.button = accept->text();
            SaveScreenshot(browser->grab().toImage(),
                           QStringLiteral("install-folder-browser_over_main_%1").arg(QLatin1String(language)));
            browser->reject();
        });
        answer.start(20);
        InstallFolderBrowser::Choose(&mainWindow, dir.path().string());
        answer.stop();
        ASSERT_TRUE(answered);
        EXPECT_EQ(shown.types, shown.expectedTypes) << shown.types.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(shown.typesEnabled);
        EXPECT_EQ(shown.button, shown.expectedButton) << shown.button.toStdString();
    }
    UseLanguage("en");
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
