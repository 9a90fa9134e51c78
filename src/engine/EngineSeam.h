#pragma once
// The seam between the engine's workers and the windows: the game list's tile methods, the
// message box and the page's script. The Qt layer installs its implementations at start-up (and
// removes them before its windows die); tests install recording fakes, so the engine runs headless.
//
// Thread contract:
// - Registration (EngineSeam::Set...) from any thread. Getters hand out a shared owner, so an
//   implementation removed while a worker still holds it stays alive until that call returns.
// - Every interface method is called on engine threads (the UI thread or a worker). Implementations
//   carry each call over to the UI thread in the order one thread issued it; a message box that
//   needs an answer blocks only the calling thread.
// - Without an installed implementation tile calls and scripts are dropped, queries give the
//   "no tile" answers, and a message box answers kIdCancel (so a question is never taken as yes).
#include "net/DownloadReceivers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// State of a game's tile; also the progress mode of BeginGameProgress.
enum TileState : std::uint8_t {
    kTileInstalling = 0,
    kTilePatching = 1,
    kTileReady = 2,
};

// The game list (one tile per game). The download-progress methods come from IGameDownloadView,
// so the downloaders and the engine reach the same tile.
class IGameView : public IGameDownloadView {
public:
    // Creates the game's tile when it has none, then lays the tiles out.
    virtual void AddGame(std::int32_t gameIndex) = 0;
    // Removes the game's tiles; no layout (callers follow with LayoutTiles).
    virtual void RemoveGame(std::int32_t gameIndex) = 0;
    virtual void LayoutTiles() = 0;
    // state := mode, done := 0, total in bytes, bar shown at 0, tile busy.
    virtual void BeginGameProgress(std::int32_t gameIndex, std::uint64_t totalBytes, TileState mode) = 0;
    // Bar at done * 100 / total; the right text "done / total".
    virtual void SetGamePatchProgress(std::int32_t gameIndex, std::int32_t done, std::int32_t total) = 0;
    virtual void SetGameFileCopying(std::int32_t gameIndex) = 0;
    virtual void SetGameMerging(std::int32_t gameIndex) = 0;
    // The file being worked on; no visible effect.
    virtual void SetGamePatchFile(std::int32_t gameIndex, const std::string& fileName) = 0;
    // Ready look, Execute shown.
    virtual void SetGameReady(std::int32_t gameIndex) = 0;
    // When both texts are non-empty: the game's patch task is dropped
    // (GameManager::RemovePatchTask) and the tile returns to the ready look; otherwise nothing.
    virtual void SetGameError(std::int32_t gameIndex, const std::string& errorCode,
                              const std::string& errorDescription) = 0;
    virtual void SetGameInstalling(std::int32_t gameIndex) = 0;
    virtual void SetGameRunningInstaller(std::int32_t gameIndex) = 0;
    virtual void SetGameIdle(std::int32_t gameIndex) = 0;
    // Execute button caption := the text-table key.
    virtual void SetGameStatusText(std::int32_t gameIndex, const std::string& captionKey) = 0;
    // Modal "TXT_Error" / "TXT_Install_Download_Fail" box; returns when it is closed.
    virtual void ShowDownloadFailMessage() = 0;
    virtual bool IsGamePatching(std::int32_t gameIndex) = 0;
    // Percent of the tile's progress when expanded and busy, else 0; 0 without a tile.
    virtual std::int32_t GetGameProgress(std::int32_t gameIndex) = 0;
};

// Answers of a message box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// One message box. Title and message are the texts shown (callers look keys up in the text table).
struct MessageBoxDlg {
    std::string title;
    std::string message;
    bool twoButtons = true;   // false after SetOkOnly: OK alone
    bool errorColor = false;  // red title and message
    bool centerOnMainWindow = false;
    // Text-table keys of the button captions.
    std::string okTextKey = "TXT_Ok";
    std::string cancelTextKey = "TXT_Cancel";

    void SetText(std::string title_, std::string message_)
    {
        title = std::move(title_);
        message = std::move(message_);
    }
    void SetOkOnly() { twoButtons = false; }
    void SetTwoButtons() { twoButtons = true; }
    void SetOkText(std::string key) { okTextKey = std::move(key); }
    void SetCancelText(std::string key) { cancelTextKey = std::move(key); }
    void UseErrorColor() { errorColor = true; }
    void CenterOnMainWindow() { centerOnMainWindow = true; }
    // Shows the box through the installed IMessageBox and waits for the answer (kIdOk or kIdCancel).
    int DoModal() const;
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows the box modally; blocks the calling thread until the player answers.
    virtual int ShowMessageBox(const MessageBoxDlg& box) = 0;
};

// The main window (CefMainDlg): its page's script and its close request.
class IPageScript {
public:
    virtual ~IPageScript() = default;
    virtual void ExecuteJavaScript(const std::string& script) = 0;
    // Closes the main window as a click on its close box would (the launcher then ends).
    virtual void CloseMainWindow() = 0;
};

namespace EngineSeam {
// Installing a game view also makes it the downloaders' receiver (DownloadReceivers::SetGameView);
// nullptr removes both.
void SetGameView(std::shared_ptr<IGameView> view);
std::shared_ptr<IGameView> GameView();
void SetMessageBox(std::shared_ptr<IMessageBox> box);
std::shared_ptr<IMessageBox> MessageBox();
void SetPageScript(std::shared_ptr<IPageScript> page);
std::shared_ptr<IPageScript> PageScript();

// Runs `script` on the page when one is installed.
void ExecuteJavaScript(const std::string& script);

// The text of `key` in the current text table (titles and messages of the engine's boxes).
std::string Text(const std::string& key);
// Shows an engine box centred on the main window: OK alone (`okOnly`) or OK and Cancel, in the
// error colour when asked; blocks until the answer (kIdOk, or kIdCancel without an installed box).
int ShowBox(const std::string& title, const std::string& message, bool errorColor = false, bool okOnly = true);
}  // namespace EngineSeam

// `text` escaped for the inside of a JavaScript string literal in single or double quotes:
// backslash, both quotes, control characters, "<" (no "</script>" in an inline script) and the
// line separators U+2028/U+2029 become escapes. Text without those characters comes back unchanged.
std::string EscapeJsString(std::string_view text);

// "kEsuGameButtonChange('<serviceCode>','<state>')" with both values escaped.
std::string MakeGameButtonChangeScript(std::string_view serviceCode, std::string_view state);
