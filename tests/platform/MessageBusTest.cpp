/*
 * Sends numbers with platform::Broadcast to a MessageListener, in the helper process or in the
 * test itself, and checks what arrives. Sender and listener meet at a socket file whose path
 * follows from the message text and the folder, so both must be given the same two. A listener has
 * to be started before a broadcast, or the broadcast fails with "nobody listened". Within the
 * test, an Inbox collects the values under its mutex until WaitFor has seen enough.
 */
#include "platform/MessageBus.h"
#include "HelperProcess.h"
#include "core/LauncherConst.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kShowup(LauncherConst::ShowupMessage);

// The sockets live in the test's folder: made in /tmp, so a long $TMPDIR cannot push their
// addresses past the socket path limit.
const std::filesystem::path kShortBase = "/tmp";

// Collects the wParams a listener receives.
struct Inbox {
    std::mutex m;
    std::vector<std::uint64_t> got;

    // The returned function keeps a pointer to this Inbox, so the Inbox must outlive the listener:
    // declare it first, and it is destroyed last.
    platform::MessageListener::Callback Callback()
    {
        return [this](std::uint64_t w) {
            std::lock_guard lock(m);
            got.push_back(w);
        };
    }
    ::testing::AssertionResult WaitFor(size_t count)
    {
        return WaitUntil(
            [&] {
                std::lock_guard lock(m);
                return got.size() >= count;
            },
            std::to_string(count) + " message(s)");
    }
};

void SendRaw(const std::filesystem::path& socketPath, const std::string& text)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `addr` starts zeroed and at most size - 1 bytes are copied, so the path keeps its final NUL.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

TEST(MessageBus, AListenerInAnotherProcessReceivesTheWParam)
{
    TempDir dir(kShortBase);
    auto out = dir.path() / "received";
    pid_t pid = helper::Spawn({"listen", dir.path().string(), kShowup, out.string()});
    ASSERT_GT(pid, 0);
    // The helper writes this file after its listener has started; a broadcast sent earlier could
    // find nobody.
    ASSERT_TRUE(WaitForFile(dir.path() / "ready"));
    auto sent = platform::Broadcast(kShowup, 29, dir.path());
    ASSERT_TRUE(sent) << sent.error;
    EXPECT_EQ(helper::Wait(pid), 0);
    EXPECT_EQ(TempDir::Read(out), "29");
}

TEST(MessageBus, NobodyListeningIsAResultNotAFault)
{
    TempDir dir(kShortBase);
    auto r = platform::Broadcast(kShowup, 0, dir.path());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, "nobody listened");

    // A socket file left by a dead listener: still nobody, and a new listener takes it over.
    {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, platform::MessageSocketPath(kShowup, dir.path()).c_str(), sizeof addr.sun_path - 1);
        // bind makes the socket file and close does not remove it, which leaves a path that
        // nothing receives on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    r = platform::Broadcast(kShowup, 0, dir.path());
    EXPECT_EQ(r.error, "nobody listened");
    Inbox inbox;
    platform::MessageListener listener(kShowup, inbox.Callback(), dir.path());
    auto started = listener.Start();
    ASSERT_TRUE(started) << started.error;
    ASSERT_TRUE(platform::Broadcast(kShowup, 5, dir.path()));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.got[0], 5u);
}

TEST(MessageBus, ListenerTakesOnlyItsOwnWellFormedMessages)
{
    TempDir dir(kShortBase);
    Inbox inbox;
    platform::MessageListener listener(kShowup, inbox.Callback(), dir.path());
    ASSERT_TRUE(listener.Start());
    platform::MessageListener rival(
        kShowup, [](std::uint64_t) {}, dir.path());
    EXPECT_FALSE(rival.Start());  // one live listener per message text

    auto path = platform::MessageSocketPath(kShowup, dir.path());
    // In turn: a longer name, no number, a letter, a digit with a tail, an empty number and a
    // negative one. They go out before the valid messages, and Unix datagrams keep their order, so
    // "1x" taken as 1 would stand first in `got` and break the exact comparison.
    for (const char* junk : {"showup_kelauncher_stage 1", "showup_kelauncher", "showup_kelauncher x",
                             "showup_kelauncher 1x", "showup_kelauncher ", "showup_kelauncher -1"})
        SendRaw(path, junk);
    // The largest 64-bit value, 2^64 - 1, would show a wParam narrowed or read as signed on its
    // way.
    ASSERT_TRUE(platform::Broadcast(kShowup, 18446744073709551615ull, dir.path()));
    ASSERT_TRUE(platform::Broadcast(kShowup, 3, dir.path()));
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(inbox.got, (std::vector<std::uint64_t>{18446744073709551615ull, 3}));

    listener.Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(platform::Broadcast(kShowup, 1, dir.path()).error, "nobody listened");
}

TEST(MessageBus, StopRightAfterStartReturns)
{
    TempDir dir(kShortBase);
    // Every round uses the same address, so a Stop that left it taken would make the next Start
    // fail.
    for (int i = 0; i < 20; ++i) {
        platform::MessageListener listener(
            kShowup, [](std::uint64_t) {}, dir.path());
        ASSERT_TRUE(listener.Start());
        listener.Stop();
        EXPECT_FALSE(listener.IsRunning());
    }
}

}  // namespace
