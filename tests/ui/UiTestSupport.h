#pragma once
// Support of the widget tests: one offscreen QApplication for the whole test program, the skins,
// the bundled font and the English text table of the staged program folder, and bounded waits.
#include <QImage>
#include <QString>

#include <functional>

// Processes events until `done` holds or `timeoutMs` passed; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Writes `image` to <build>/screenshots/<name>.png.
void SaveScreenshot(const QImage& image, const QString& name);
