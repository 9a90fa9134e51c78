/*
 * Carries a number to a named listener over a Unix datagram socket, whose path both sides derive
 * with MessageSocketPath. Broadcast sends one datagram from a short-lived socket. Start binds the
 * path, makes a wake pipe and launches Run, which polls both; Stop writes to the pipe, joins the
 * thread and then closes the descriptors. These are set before the thread starts and reset after
 * it ends, so Run reads them without a lock.
 */
#include "platform/MessageBus.h"

#include "platform/AtomicFile.h"
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // sun_path must also hold the terminating zero: with the 108 bytes Linux gives it, a path of
    // 107 fits and one of 108 is refused.
    if (s.empty() || s.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Largest datagram we accept; a name longer than this is not a message of ours.
constexpr size_t kMaxMessage = 4096;

}  // namespace

std::filesystem::path MessageSocketPath(const std::string& name, const std::filesystem::path& folder)
{
    return RuntimeObjectPath(name, ".msg", folder);
}

Result Broadcast(const std::string& name, std::uint64_t wParam, const std::filesystem::path& folder)
{
    auto path = MessageSocketPath(name, folder);
    sockaddr_un addr{};
    if (!FillAddress(path, addr))
        return Result::Fail("no socket path for message '" + name + "'");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::Fail(std::string("Couldn't create a socket: ") + std::strerror(errno));
    std::string text = name + " " + std::to_string(wParam);
    ssize_t n;
    do {
        // MSG_DONTWAIT turns a listener's full queue into an error instead of blocking the sender.
        n = ::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                     sizeof addr);
    } while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (n == static_cast<ssize_t>(text.size()))
        return Result::Ok();
    // ENOENT means there is no socket file, ECONNREFUSED one that no listener has open any more.
    if (n < 0 && (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK))
        return Result::Fail("nobody listened");
    return Result::Fail("Couldn't send '" + name + "': " + std::strerror(n < 0 ? err : EMSGSIZE));
}

MessageListener::MessageListener(std::string name, Callback callback, std::filesystem::path folder)
    : name_(std::move(name)), callback_(std::move(callback)), folder_(std::move(folder))
{
}

MessageListener::~MessageListener() { Stop(); }

Result MessageListener::Start()
{
    if (thread_.joinable())
        return Result::Ok();
    std::string folderError;
    // Called first to obtain the reason, which an empty socket path alone wouldn't tell.
    if (folder_.empty() && !RuntimeFolder(&folderError))
        return Result::Fail(folderError);
    socketPath_ = MessageSocketPath(name_, folder_);
    sockaddr_un addr{};
    if (!FillAddress(socketPath_, addr))
        return Result::Fail("socket path too long: '" + socketPath_.string() + "'");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::Fail(std::string("Couldn't create a socket: ") + std::strerror(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            int err = errno;
            ::close(fd);
            return Result::Fail(ErrnoText("bind", socketPath_, err));
        }
        // A socket file exists: it is live when a datagram connect succeeds; a dead listener's
        // file refuses and is replaced.
        int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        struct stat st {};
        // The file is replaced only if the connect failed and the name is itself a socket; a
        // regular file or a link there is left alone.
        if (live || ::lstat(socketPath_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            ::close(fd);
            return Result::Fail("another listener holds '" + name_ + "'");
        }
        ::unlink(socketPath_.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            int err = errno;
            ::close(fd);
            return Result::Fail(ErrnoText("bind", socketPath_, err));
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(socketPath_.c_str());
        return Result::Fail(std::string("Couldn't create a pipe: ") + std::strerror(err));
    }
    struct stat bound {};
    // The inode number lets Stop recognize this file. If another listener has since put its own
    // socket at the path, the numbers differ and that file stays.
    socketInode_ = ::lstat(socketPath_.c_str(), &bound) == 0 ? bound.st_ino : 0;
    socket_ = fd;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Started last, because Run uses socket_ and wakeRead_ at once.
    thread_ = std::thread([this] { Run(); });
    return Result::Ok();
}

void MessageListener::Stop()
{
    if (!thread_.joinable())
        return;
    char one = 1;
    while (::write(wakeWrite_, &one, 1) < 0 && errno == EINTR) {
    }
    // The join comes before the closes: a descriptor number closed while Run still polls it could
    // be reused for something else.
    thread_.join();
    ::close(socket_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    socket_ = wakeRead_ = wakeWrite_ = -1;
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
}

void MessageListener::Run()
{
    std::string buf(kMaxMessage, '\0');
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a stop wins over datagrams still queued.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // MSG_DONTWAIT keeps the thread from blocking in recv if nothing is there after all;
        // blocked there, it wouldn't notice the wake pipe.
        ssize_t n = ::recv(socket_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0)
            continue;
        std::string_view text(buf.data(), static_cast<size_t>(n));
        // "<name> <wParam>": the name must be ours, the number decimal.
        size_t sp = text.rfind(' ');
        // Splitting at the last blank lets the name hold blanks itself: "a b 7" gives "a b" and
        // "7".
        if (sp == std::string_view::npos || text.substr(0, sp) != name_)
            continue;
        std::uint64_t wParam = 0;
        auto digits = text.substr(sp + 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), wParam);
        // from_chars stops at the first non-digit, so "7x" yields 7 but leaves p short of the end
        // and is dropped. A number beyond 64 bits sets ec.
        if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty())
            continue;
        if (callback_)
            callback_(wParam);
    }
}

}  // namespace platform
