#pragma once
// Things that are not regular files, planted where a reader of our own files looks: the cases a
// reader must refuse at once (never waiting for a FIFO's writer), log, and treat as a missing file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

enum class OddKind {
    Fifo,        // no writer ever comes: a blocking open waits for good
    Folder,      // a folder where a file belongs
    Socket,      // a bound local socket (open gives ENXIO)
    DeviceLink,  // a symbolic link to /dev/zero, which never ends
    FileLink,    // a symbolic link to a regular file: refused only by readers that do not follow links
};

struct OddCase {
    OddKind kind;
    const char* name;      // printed with a failure
    const char* kindText;  // how the refusal line names it (a link's target when the link is followed)
    bool isLink;           // a reader that does not follow links names it "a symbolic link"
};

inline constexpr OddCase kOddCases[] = {
    {OddKind::Fifo, "FIFO", "a FIFO", false},
    {OddKind::Folder, "folder", "a folder", false},
    {OddKind::Socket, "socket", "a socket", false},
    {OddKind::DeviceLink, "link to a device", "a character device", true},
    {OddKind::FileLink, "link to a file", "a symbolic link", true},
};

// Plants `kind` at `path` (its folder is made); the FileLink's target is a regular file beside it
// holding `linkedBytes`. Removed again (the socket closed) when the object dies.
class OddFile {
public:
    OddFile(std::filesystem::path path, OddKind kind, const std::string& linkedBytes = "");
    ~OddFile();
    OddFile(const OddFile&) = delete;
    OddFile& operator=(const OddFile&) = delete;

private:
    std::filesystem::path path_;
    std::filesystem::path linked_;
    int socket_ = -1;
};

// Runs `read` on a thread of its own and waits (bounded) for it to return. A read that hangs is
// a failure; it is then freed by opening the FIFO at `fifo` (when there is one) for writing, so
// the test ends instead of hanging too.
::testing::AssertionResult ReturnsPromptly(const std::function<void()>& read, const std::filesystem::path& fifo,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));

// Collects the refusal lines of the readers (platform::SetFileRefusalSink) while it lives; the sink
// it replaced is put back at the end.
class RefusalLines {
public:
    RefusalLines();
    ~RefusalLines();
    RefusalLines(const RefusalLines&) = delete;
    RefusalLines& operator=(const RefusalLines&) = delete;
    std::vector<std::string> Take();

private:
    void (*previous_)(const std::string&) = nullptr;
};
