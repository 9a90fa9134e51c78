#pragma once
// Support of the widget tests: one offscreen QApplication for the whole test program, the skins,
// the bundled font and the English text table of the staged program folder, and bounded waits.
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>

// Processes events until `done` holds or `timeoutMs` passed; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Writes `image` to <build>/screenshots/<name>.png.
void SaveScreenshot(const QImage& image, const QString& name);

// Makes a fresh empty folder the current directory (the program folder of the code under test)
// for the life of the object; the old current directory and nothing of the folder remain after.
class TempProgramFolder {
public:
    TempProgramFolder();
    ~TempProgramFolder();
    const std::filesystem::path& Path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
