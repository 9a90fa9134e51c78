#pragma once
// PlainShellDialogs: the main window's dialogs until the real ones are handed to it: it opens
// nothing, logs, and answers as a cancelled dialog.
//
// Thread contract: UI thread only.
#include "ui/dialogs/IShellDialogs.h"

class PlainShellDialogs final : public IShellDialogs {
public:
    int RunLoginDialog() override;
    int RunGameOptionDialog(std::int32_t gameIndex) override;
    bool RunOptionDialog() override;
};
