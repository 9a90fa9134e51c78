#pragma once
// LauncherDialogs: the main window's modal dialogs (IShellDialogs) - sign-in, a game's options as
// a start opens them, and the launcher options - over this library's windows.
//
// UI thread only.
#include "ui/dialogs/IShellDialogs.h"

class QWidget;

class LauncherDialogs final : public IShellDialogs {
public:
    explicit LauncherDialogs(QWidget* parent) : parent_(parent) {}

    int RunLoginDialog() override;
    int RunGameOptionDialog(std::int32_t gameIndex) override;
    bool RunOptionDialog() override;

private:
    QWidget* parent_;
};
