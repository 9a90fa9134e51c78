#include "shell/InstallFolderBrowser.h"

#include "core/TextTable.h"
#include "engine/install/GameInstaller.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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

// Neither the file system's root (the game would go straight below "/") nor an empty choice (the
// sidebar's Computer view, which shows no folder) is an install folder.
bool IsNoInstallFolder(const QString& folder)
{
    if (folder.isEmpty())
        return true;
    std::error_code ec;
    const auto path = std::filesystem::weakly_canonical(folder.toStdString(), ec);
    return !ec && path == path.root_path();
}

// Qt's own folder picker, with OK unavailable while the choice is the root or no folder. Qt decides
// the button's state itself on many occasions; after each of them (and whenever it enables the
// button) the choice is looked at again, and a Return or an accept() from elsewhere there is
// refused as well.
// A language change (the translator below, delivered to every window of the launcher after the
// picker is made) has Qt rebuild its texts as a file picker's - an "All files (*)" type line and,
// from its button row, an Open button - so the folder-only set-up is made again once the picker
// and its parts have taken the change.
class FolderDialog final : public QFileDialog {
public:
    explicit FolderDialog(QWidget* owner) : QFileDialog(owner) { MakeFolderOnly(); }

    // What OK would take: the selected folder, else the folder shown (empty in the Computer view).
    QString Choice() const
    {
        const QStringList files = selectedFiles();
        return files.isEmpty() ? directory().absolutePath() : files.front();
    }

    // Called once the dialog has its controls; `space` is the space line under them.
    void WatchChoice(QLabel* space)
    {
        space_ = space;
        if (const auto* box = findChild<QDialogButtonBox*>())
            ok_ = box->button(QDialogButtonBox::Open);
        if (ok_ != nullptr)
            ok_->installEventFilter(this);
        const auto later = [this] {
            QMetaObject::invokeMethod(
                this, [this] { UpdateForChoice(); }, Qt::QueuedConnection);
        };
        connect(this, &QFileDialog::currentChanged, this, later);
        connect(this, &QFileDialog::directoryEntered, this, later);
        if (auto* model = findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::rootPathChanged, this, later);
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(edit, &QLineEdit::textChanged, this, later);
        UpdateForChoice();
    }

    void accept() override
    {
        if (IsNoInstallFolder(Choice())) {
            UpdateForChoice();
            return;
        }
        QFileDialog::accept();
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QFileDialog::event(event);
        if (event->type() == QEvent::LanguageChange)
            MakeFolderOnly();
        return handled;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == ok_ && event->type() == QEvent::EnabledChange && ok_->isEnabled())
            QMetaObject::invokeMethod(
                this, [this] { UpdateForChoice(); }, Qt::QueuedConnection);
        return QFileDialog::eventFilter(watched, event);
    }

private:
    void MakeFolderOnly()
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::ShowDirsOnly);
        setFileMode(QFileDialog::Directory);
    }

    // Disables OK at the root or no folder and empties the space line there (no figure of another
    // folder stays); gives OK back when the choice leaves them (Qt's own state stands otherwise),
    // and the line the choice's figures, however it left (not every way there tells where it went).
    void UpdateForChoice()
    {
        const QString choice = Choice();
        const bool noFolder = IsNoInstallFolder(choice);
        if (space_ != nullptr) {
            if (noFolder)
                space_->clear();
            else if (space_->text().isEmpty())
                space_->setText(QString::fromStdString(SpaceText(choice.toStdString())));
        }
        if (ok_ == nullptr)
            return;
        if (noFolder && ok_->isEnabled()) {
            disabledHere_ = true;
            ok_->setEnabled(false);
        } else if (!noFolder && disabledHere_) {
            disabledHere_ = false;
            ok_->setEnabled(true);
        }
    }

    QPointer<QPushButton> ok_;
    QPointer<QLabel> space_;
    bool disabledHere_ = false;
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

    FolderDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("InstallFolderBrowser"));
    dialog.setWindowTitle(QString::fromStdString(TextTable::GetInstance().GetText("TXT_Install_dir")));
    dialog.setStyleSheet(QString::fromLatin1(kSkinStyle));
    dialog.resize(760, 460);  // room for the list's four columns, their German headers included
    dialog.setDirectory(QString::fromStdString(defaultFolder));

    auto* space = new QLabel(&dialog);
    space->setObjectName(QStringLiteral("InstallSpace"));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(space, grid->rowCount(), 0, 1, grid->columnCount());
    // An empty line keeps its height: the folder view does not jump when the figure goes.
    space->setMinimumHeight(space->fontMetrics().height());
    const auto show = [space](const QString& folder) {
        if (IsNoInstallFolder(folder))
            space->clear();
        else
            space->setText(QString::fromStdString(SpaceText(folder.toStdString())));
    };
    QObject::connect(&dialog, &QFileDialog::directoryEntered, space, show);
    QObject::connect(&dialog, &QFileDialog::currentChanged, space, show);
    show(QString::fromStdString(defaultFolder));
    dialog.WatchChoice(space);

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
