#pragma once
// Support of the widget tests: one offscreen QApplication for the whole test program, the skins,
// the bundled font and the English text table of the staged program folder, and bounded waits.
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/Wait.h"

class QWidget;

// WaitUntilQt (support/QtWait.h) for `done`, at most `timeoutMs`.
::testing::AssertionResult WaitFor(const std::function<bool()>& done,
                                   int timeoutMs = static_cast<int>(kWaitLimit.count()));

// Shows `window`, makes it the active window and returns the widgets the keyboard focus visits
// in it: the one it starts on, then the one after each of `presses` presses of Tab.
std::vector<QWidget*> FocusByTab(QWidget* window, int presses);

// One round of Tab in `window` (shown and made active) from the control it opens with, checked
// against where the controls stand: each fault found, described - a shown, enabled control that
// takes the focus by Tab and is never reached, a round that does not close where it began, or
// more than one step backwards (to a control wholly above the one before it, or beside it and
// to its left); the one step backwards allowed is the one from the last control to the first.
std::vector<std::string> TabOrderFaults(QWidget* window);

// Writes `image` to <build>/screenshots/<name>.png.
void SaveScreenshot(const QImage& image, const QString& name);

// The program folder of the code under test: a TempSandbox made the current directory.
class TempProgramFolder : public TempSandbox {
public:
    const std::filesystem::path& Path() const { return path(); }
};

// What a walk over a window's visible text controls (CXColorStatic, CImageButton captions,
// CImageChkButton captions, CTextProgressCtrl texts, QLabel) found, each measured in its own font and wrap mode.
struct TextFitReport {
    std::vector<std::string> faults;  // a text wider or taller than its box, under 9 points, or cut without tooltip
    std::vector<std::string> cut;     // texts shown with an ellipsis (their tooltip holds the whole text)
};
TextFitReport CheckTextsFit(const QWidget* window);

// Loads the text table of `code` ("en", "de") from the staged program folder.
void UseLanguage(const char* code);

// Loads the staged program folder's game catalog, option definitions and language list, and the
// service-code table built from them, as the launcher's start-up does.
void LoadStagedProgramInfo();

// The first game of the loaded option definitions that has a language or a server row (0: none).
std::int32_t FirstGameWithOptionRows();
