#include "shell/InstallFolderBrowser.h"

#include "core/TextTable.h"
#include "engine/install/GameInstaller.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QThread>

#include <filesystem>

namespace InstallFolderBrowser {

std::string SpaceText(const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    return GameInstaller::InstallSpaceText(ec ? 0 : space.available);
}

namespace {

std::string RunDialog(QWidget* owner, const std::string& defaultFolder)
{
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("InstallFolderBrowser"));
    dialog.setWindowTitle(QString::fromStdString(TextTable::GetInstance().GetText("TXT_Install_dir")));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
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
