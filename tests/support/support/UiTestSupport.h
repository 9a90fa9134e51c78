#pragma once
// Support of the widget tests: one offscreen QApplication for the whole test program, the skins,
// the bundled font and the English text table of the staged program folder, and bounded waits.
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>

#include "support/Sandbox.h"
#include "support/Wait.h"

// WaitUntilQt (support/QtWait.h) for `done`, at most `timeoutMs`.
::testing::AssertionResult WaitFor(const std::function<bool()>& done,
                                   int timeoutMs = static_cast<int>(kWaitLimit.count()));

// Writes `image` to <build>/screenshots/<name>.png.
void SaveScreenshot(const QImage& image, const QString& name);

// The program folder of the code under test: a TempSandbox made the current directory.
class TempProgramFolder : public TempSandbox {
public:
    const std::filesystem::path& Path() const { return path(); }
};
