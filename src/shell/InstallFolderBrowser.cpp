#include "shell/InstallFolderBrowser.h"

#include "core/TextTable.h"
#include "engine/install/GameInstaller.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QThread>
#include <QTranslator>

#include <filesystem>

namespace InstallFolderBrowser {

std::string SpaceText(const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    return GameInstaller::InstallSpaceText(ec ? 0 : space.available);
}

namespace {

// The skin's colours on Qt's own folder dialog, so it does not open light over the dark windows:
// the dialogs' background and text, the title strip's black for fields and lists, the progress
// bar's blue for the selection.
constexpr const char* kSkinStyle = R"(
QFileDialog, QFileDialog QWidget { background: #242526; color: #C2BCBC; }
QFileDialog QLineEdit, QFileDialog QComboBox, QFileDialog QAbstractItemView {
    background: #131313; border: 1px solid #4A4644; selection-background-color: #0A96C8; selection-color: #FFFFFF;
}
QFileDialog QComboBox QAbstractItemView { border: 1px solid #4A4644; }
QFileDialog QHeaderView::section { background: #1B1B1B; color: #C2BCBC; border: none; padding: 3px 2px; }
QFileDialog QPushButton { background: #2D2927; border: 1px solid #4A4644; padding: 4px 14px; min-width: 64px; }
QFileDialog QToolButton { background: #2D2927; border: 1px solid #4A4644; padding: 2px; }
QFileDialog QPushButton:hover, QFileDialog QToolButton:hover { background: #3A3532; }
QFileDialog QPushButton:pressed, QFileDialog QToolButton:pressed { background: #0A96C8; color: #FFFFFF; }
QFileDialog QPushButton:disabled, QFileDialog QToolButton:disabled { color: #6A6664; }
QFileDialog QScrollBar { background: #1B1B1B; }
QFileDialog QScrollBar::handle { background: #4A4644; min-height: 20px; min-width: 20px; }
)";

// Qt's own folder picker. A language change (the translator below, delivered to every window of
// the launcher after the picker is made) has Qt rebuild its texts as a file picker's - an "All
// files (*)" type line and, from its button row, an Open button - so the folder-only set-up is
// made again once the picker and its parts have taken the change.
class FolderPicker final : public QFileDialog {
public:
    explicit FolderPicker(QWidget* owner) : QFileDialog(owner) { MakeFolderOnly(); }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QFileDialog::event(event);
        if (event->type() == QEvent::LanguageChange)
            MakeFolderOnly();
        return handled;
    }

private:
    void MakeFolderOnly()
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::ShowDirsOnly);
        setFileMode(QFileDialog::Directory);
    }
};

std::string RunDialog(QWidget* owner, const std::string& defaultFolder)
{
    // Qt's own captions of the dialog in the launcher's language, while it is open.
    QTranslator captions;
    const std::string language = TextTable::GetInstance().GetLoadedCode();
    if (!language.empty() && language != "en" &&
        captions.load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&captions);

    FolderPicker dialog(owner);
    dialog.setObjectName(QStringLiteral("InstallFolderBrowser"));
    dialog.setWindowTitle(QString::fromStdString(TextTable::GetInstance().GetText("TXT_Install_dir")));
    dialog.setStyleSheet(QString::fromLatin1(kSkinStyle));
    dialog.resize(760, 460);  // room for the list's four columns, their German headers included
    dialog.setDirectory(QString::fromStdString(defaultFolder));

    auto* space = new QLabel(&dialog);
    space->setObjectName(QStringLiteral("InstallSpace"));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(space, grid->rowCount(), 0, 1, grid->columnCount());
    const auto show = [space](const QString& folder) {
        if (!folder.isEmpty())
            space->setText(QString::fromStdString(SpaceText(folder.toStdString())));
    };
    QObject::connect(&dialog, &QFileDialog::directoryEntered, space, show);
    QObject::connect(&dialog, &QFileDialog::currentChanged, space, show);
    show(QString::fromStdString(defaultFolder));

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace

std::string Choose(QPointer<QWidget> owner, const std::string& defaultFolder)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return {};
    if (QThread::currentThread() == app->thread())
        return RunDialog(owner.data(), defaultFolder);
    std::string chosen;
    QMetaObject::invokeMethod(
        app, [&] { chosen = RunDialog(owner.data(), defaultFolder); }, Qt::BlockingQueuedConnection);
    return chosen;
}

}  // namespace InstallFolderBrowser
