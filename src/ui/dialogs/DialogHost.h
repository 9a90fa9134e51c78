#pragma once
// What the launcher dialogs need from the main window and the page bridge, set once by the shell
// at start-up (tests set their own). Every member may be empty: the dialogs then skip that step.
//
// UI thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class CImageButton;
class CImageChkButton;
class QPoint;
class CXColorStatic;
class QComboBox;
class QString;
class WebApi;

struct DialogHost {
    // The main window (dialogs are centred on it); null: centred on the screen.
    QWidget* mainWindow = nullptr;
    // The site's first real page has loaded (a tile's name button waits for it).
    std::function<bool()> isSiteInitialised;
    // A native function of the page bridge (JSExecuteHandler::Execute), e.g. "kEsuGameUnInstall".
    std::function<void(const std::string& name, const std::vector<std::string>& args)> executeNative;
    // The sign-in dialog for a game (the game starts after a successful sign-in).
    std::function<int(std::int32_t gameIndex)> showLoginDialogForGame;
    // After a sign-in: the main window's signed-in look and the page's "kesuLogin(...)".
    std::function<void(const std::string& siteCode)> updateLoginState;
    // The web API (sign-in check, maintenance); null: the real one over libcurl.
    std::shared_ptr<WebApi> webApi;
    // The folder of "Icon/"; empty: the program folder.
    std::filesystem::path programFolder;
};

// The process's host (UI thread).
DialogHost& Host();
// Host().webApi, or the real web API when none is set.
std::shared_ptr<WebApi> HostWebApi();
// Places `dialog` centred on the main window (on the screen without one), kept on the screen
// (WindowPlacement).
void CenterOnMainWindow(QWidget* dialog);
// The text of a text-table key.
QString TextOf(const std::string& key);
// A one-button box centred on the main window with the texts of the two keys; returns when answered.
void ShowErrorBox(const char* titleKey, const char* messageKey);

// Bold caption cell height of 9 points' characters: the smallest caption FitCaption chooses.
inline constexpr int kMinCaptionCell = 14;
// Long translations fit their control (labels: CXColorStatic::FitFont): a button's or a check
// box's caption of a text-table key shrinks from the cell height `fontHeight` down to
// kMinCaptionCell until it fits the control's caption box (SetText first resets a check box's text
// offset, so it is given here). A placed button whose caption still does not fit then widens to
// the left (its images stretched), to at most `maxWidth` pixels; beyond that the caption is cut
// with the whole text as tooltip.
void FitCaption(CImageButton* button, const std::string& key, int fontHeight, int maxWidth = 0);
void FitCaption(CImageChkButton* box, const std::string& key, int fontHeight, QPoint textOffset);
// The drop-down list of the options windows (dark, white text), hidden until placed.
QComboBox* MakeOptionList(QWidget* parent);
// A one-line text of the options windows in "Tahoma" of `points` points.
CXColorStatic* MakeOptionText(QWidget* parent, std::uint32_t color, std::uint32_t back, int points, bool bold);
