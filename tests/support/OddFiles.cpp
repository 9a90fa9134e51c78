/*
 * Plants file system objects that are not plain files, checks that reading one does not hang, and
 * collects the lines reported when a file is refused. An OddFile exists on disk from construction
 * to destruction. ReturnsPromptly runs the read on its own thread and can free one stuck on a
 * FIFO. RefusalLines redirects the platform's sink into a mutex-guarded global list while it
 * lives.
 */
#include "support/OddFiles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;

// Throws if the object could not be planted, so a test does not go on with a missing or different
// file.
OddFile::OddFile(fs::path path, OddKind kind, const std::string& linkedBytes) : path_(std::move(path))
{
    fs::create_directories(path_.parent_path());
    bool ok = true;
    switch (kind) {
    case OddKind::Fifo: ok = ::mkfifo(path_.c_str(), 0600) == 0; break;
    // create_directory returns false for a folder that already exists, so a leftover counts as a
    // failure.
    case OddKind::Folder: ok = fs::create_directory(path_); break;
    case OddKind::Socket: {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array; the strict comparison leaves room for the terminating
        // zero that strcpy writes.
        ok = socket_ >= 0 && path_.string().size() < sizeof address.sun_path;
        if (ok) {
            std::strcpy(address.sun_path, path_.c_str());
            ok = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
        break;
    }
    // /dev/zero has no end, so a reader that follows this link and waits for the end of the file
    // would not finish.
    case OddKind::DeviceLink: ok = ::symlink("/dev/zero", path_.c_str()) == 0; break;
    case OddKind::FileLink: {
        linked_ = path_.parent_path() / (path_.filename().string() + ".linked");
        std::ofstream(linked_, std::ios::binary) << linkedBytes;
        // The link holds just the file name, which resolves relative to the link's own folder.
        ok = ::symlink(linked_.filename().c_str(), path_.c_str()) == 0;
        break;
    }
    }
    if (!ok)
        throw std::runtime_error("couldn't plant the odd file at " + path_.string() + ": " + std::strerror(errno));
}

OddFile::~OddFile()
{
    if (socket_ >= 0)
        ::close(socket_);
    // The error_code overloads keep the destructor from throwing. Removing a link leaves its
    // target, so linked_ is removed separately.
    std::error_code ec;
    fs::remove(path_, ec);
    if (!linked_.empty())
        fs::remove(linked_, ec);
}

::testing::AssertionResult ReturnsPromptly(const std::function<void()>& read, const fs::path& fifo,
                                           std::chrono::milliseconds limit)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread reader([&] {
        read();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        // Testing done covers both a read that finished before the wait began and a spurious
        // wakeup.
        inTime = changed.wait_for(lock, limit, [&] { return done; });
    }
    if (!inTime) {
        // A reader blocked in open() of the FIFO is waiting for a writer: be one, then leave.
        struct stat st {};
        if (::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            // Without O_NONBLOCK this open would itself block if no reader is there; with it, the
            // call fails at once.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    // The thread uses locals by reference, so it must end before they do. inTime was settled
    // before the FIFO was opened, so a read freed by it still counts as a failure.
    reader.join();
    if (inTime)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the read of " << fifo << " did not return within " << limit.count()
                                         << " ms";
}

namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void Collect(const std::string& line)
{
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back(line);
}

}  // namespace

// Lines left from earlier are dropped before collecting starts. Each object restores the sink it
// replaced, so nested ones must end in reverse order.
RefusalLines::RefusalLines()
{
    Take();
    previous_ = platform::SetFileRefusalSink(Collect);
}

RefusalLines::~RefusalLines() { platform::SetFileRefusalSink(previous_); }

std::vector<std::string> RefusalLines::Take()
{
    std::lock_guard lock(g_linesMutex);
    // Hands over the lines and leaves an empty list, so a second call returns just what came in
    // between.
    return std::exchange(g_lines, {});
}
