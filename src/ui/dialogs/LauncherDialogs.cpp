/*
 * Each call builds its dialog on the stack over the stored parent and blocks in exec() until it
 * closes, so no dialog state outlives the call.
 */
#include "ui/dialogs/LauncherDialogs.h"

#include "engine/EngineSeam.h"
#include "ui/dialogs/GameOptionDlg.h"
#include "ui/dialogs/LoginDlg.h"
#include "ui/dialogs/OptionDlg.h"

int LauncherDialogs::RunLoginDialog()
{
    LoginDlg dialog(parent_);
    return dialog.exec();
}

int LauncherDialogs::RunGameOptionDialog(std::int32_t gameIndex)
{
    GameOptionDlg dialog(gameIndex, true, parent_);
    return dialog.exec();
}

bool LauncherDialogs::RunOptionDialog()
{
    OptionDlg dialog(parent_);
    return dialog.exec() == kIdOk;
}
