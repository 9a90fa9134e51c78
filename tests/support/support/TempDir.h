#pragma once
// A fresh folder under the system temporary folder, removed with everything in it at the end of
// the scope.
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    // A fresh folder in `base` instead, for a test whose paths must stay short whatever $TMPDIR
    // holds (socket addresses, the runtime folder's length rule).
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `bytes` into the file `name` below the folder (parent folders made); returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;
    // Whole file content ("" when missing).
    static std::string Read(const std::filesystem::path& file);
    // Permission bits of `file` in octal ("755"; "" when missing), so a failure prints readably.
    static std::string OctalMode(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
};

// Makes `programDir` the program folder of a launcher under test, as a start in it would find it:
// the staged loading page, the current directory, settings and message sockets of its own (other
// launchers and tests of this user listen on the usual names) and the staged language list.
// Returns the current directory it leaves, for the test to go back to.
std::filesystem::path EnterProgramFolder(const TempDir& programDir);
