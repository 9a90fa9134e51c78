/*
 * Makes a helper program crash in a child process and inspects what it leaves behind, because a
 * fatal signal would end the test program itself. `Crash` tells the child which folder to use,
 * whether to arm the handler and how to die. The tests look at the child's wait status first, then
 * list the folder with `PendingCrashRecords` and parse the result with `ReadCrashRecord`. The last
 * test needs no child: it writes records by hand to pin down the text format, the listing order
 * and the marking as sent.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>

#include "core/CrashHandler.h"
#include "core/MD5.h"
#include "helpers/ChildProcess.h"
#include "support/TempDir.h"

namespace {

// Handed to the child as an argument, so it is certain to be in the crashing process's memory. The
// record must not contain it.
const std::string kSecret = "pw=Hunter2-7f3a9c51e0d2";

ChildResult Crash(const std::filesystem::path& folder, const char* armed, const char* how)
{
    return RunChild({KE_CRASH_CHILD, folder.string(), armed, how, kSecret});
}

}  // namespace

TEST(CrashHandler, ArmedCrashLeavesARecordWithoutProcessMemory)
{
    struct Case {
        const char* how;
        int signal;
        const char* name;
        bool hasAddress;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV", true},
        {"abort", SIGABRT, "SIGABRT", false},
    };
    const std::string digest = Md5HexOfFile(KE_CRASH_CHILD);
    // An unreadable program must stop the test here, before an empty digest could match an empty
    // field in the record.
    ASSERT_EQ(digest.size(), 32u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        const auto folder = dir / "dmp";
        const auto r = Crash(folder, "armed", c.how);
        ASSERT_TRUE(r.started);
        // `WTERMSIG` has a meaning only if a signal ended the child. The child must still die of
        // the original signal: the handler records the crash but does not turn it into a normal
        // exit.
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);

        const auto records = PendingCrashRecords(folder);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(std::regex_match(records[0].filename().string(), std::regex(R"(KeLauncher \d{14}\.dmp)")))
            << records[0];
        CrashRecord record;
        std::string error;
        ASSERT_TRUE(ReadCrashRecord(records[0], record, &error)) << error;
        EXPECT_EQ(record.file, records[0]);
        EXPECT_EQ(record.signal, c.signal);
        EXPECT_EQ(record.signalName, c.name);
        // The child's bad access is expected at address 16, a value that differs from the 0 of a
        // crash without a fault address, such as an abort.
        EXPECT_EQ(record.address, c.hasAddress ? 16u : 0u);
        EXPECT_NE(record.instructionPointer, 0u);
        EXPECT_EQ(record.digest, digest);
        EXPECT_EQ(std::filesystem::path(record.program), std::filesystem::path(KE_CRASH_CHILD));
        ASSERT_FALSE(record.backtrace.empty());
        EXPECT_NE(record.backtrace[0].find("0x"), std::string::npos) << record.backtrace[0];

        const std::string bytes = TempDir::Read(records[0]);
        EXPECT_EQ(bytes.find(kSecret), std::string::npos);
        // Part of the secret is searched for as well, in case the record holds only a piece of it.
        EXPECT_EQ(bytes.find("Hunter2"), std::string::npos);
        EXPECT_EQ(std::filesystem::status(records[0]).permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::none);
    }
}

// The record's name is predictable (the time to the second): a link planted there is moved aside
// and the record written as a file of its own, never through the link.
TEST(CrashHandler, ALinkAtTheRecordsNameIsMovedAside)
{
    TempDir dir;
    const auto folder = dir / "dmp";
    std::filesystem::create_directories(folder);
    // Links at the names of the next minute, each to a file that does not exist.
    const std::time_t now = std::time(nullptr);
    // Plants 61 links, from one second ago to 59 seconds ahead, so the child meets one as long as
    // it crashes within that time.
    for (int ahead = -1; ahead < 60; ++ahead) {
        const std::time_t at = now + ahead;
        std::tm local{};
        localtime_r(&at, &local);
        char name[64];
        std::strftime(name, sizeof name, "KeLauncher %Y%m%d%H%M%S.dmp", &local);
        // The target does not exist, so writing through a link would create it. Its absence after
        // the crash proves that no link was followed.
        std::filesystem::create_symlink(dir / "made-through-a-link", folder / name);
    }
    const auto r = Crash(folder, "armed", "abort");
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;

    EXPECT_FALSE(std::filesystem::exists(dir / "made-through-a-link"));
    const auto records = PendingCrashRecords(folder);
    // The links still in the folder have record names too, yet only the real file is listed.
    ASSERT_EQ(records.size(), 1u);
    // `symlink_status` looks at the entry itself, where `status` would follow a link and report
    // its target.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(records[0])));
    CrashRecord record;
    std::string error;
    EXPECT_TRUE(ReadCrashRecord(records[0], record, &error)) << error;
    EXPECT_EQ(record.signal, SIGABRT);
    int kept = 0;
    // The bool adds 0 or 1. Exactly one link, the one at the record's own name, was renamed with
    // the ".corrupt-" suffix, and it is still a link.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        kept += e.path().string().starts_with(records[0].string() + ".corrupt-") && e.is_symlink();
    EXPECT_EQ(kept, 1);
}

TEST(CrashHandler, UnarmedCrashWritesNothing)
{
    TempDir dir;
    const auto r = Crash(dir / "dmp", "unarmed", "segv");
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    // Not even the folder is made when the handler is not armed.
    EXPECT_FALSE(std::filesystem::exists(dir / "dmp"));
}

TEST(CrashHandler, NothingIsInstalledUnderADebugger)
{
    TempDir dir;
    const auto r = RunChild({KE_CRASH_CHILD, (dir / "dmp").string(), "traced"});
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(WIFEXITED(r.status));
    // The child exits with 77 when the system forbids tracing, for example in a restricted
    // container. That says nothing about the handler, so the test is skipped, not failed.
    if (WEXITSTATUS(r.status) == 77)
        GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST(CrashHandler, ReaderListsParsesAndMarksRecords)
{
    TempDir dir;
    const auto good = dir.Write("dmp/KeLauncher 20240305090703.dmp",
                                "KESU crash record\nsignal: 7 SIGBUS\naddress: 0x00000000000000ff\n"
                                "instruction: 0x0000000000401000\ndigest: 0123456789abcdef0123456789abcdef\n"
                                "program: /opt/KESU/KeLauncher\nbacktrace:\n/opt/KESU/KeLauncher(+0x10)[0x401010]\n"
                                "/lib/libc.so.6(+0x20)[0x7f0000000020]\n");
    const auto older = dir.Write("dmp/KeLauncher 20240101000000.dmp", "KESU crash record\nsignal: 6 SIGABRT\n");
    const auto notRecord = dir.Write("dmp/KeLauncher 20240202000000.dmp", "MDMP\x93\xa7 binary");
    dir.Write("dmp/notes.txt", "KESU crash record\nsignal: 6 SIGABRT\n");

    // Files are chosen and sorted by name, so the oldest time comes first. The binary file is
    // listed because its content is not looked at yet, while notes.txt is left out although its
    // text is a valid record.
    EXPECT_EQ(PendingCrashRecords(dir / "dmp"), (std::vector<std::filesystem::path>{older, notRecord, good}));
    EXPECT_TRUE(PendingCrashRecords(dir / "none").empty());

    CrashRecord r;
    ASSERT_TRUE(ReadCrashRecord(good, r));
    EXPECT_EQ(r.signal, 7);
    EXPECT_EQ(r.signalName, "SIGBUS");
    EXPECT_EQ(r.address, 0xffu);
    EXPECT_EQ(r.instructionPointer, 0x401000u);
    EXPECT_EQ(r.digest, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r.program, "/opt/KESU/KeLauncher");
    EXPECT_EQ(r.backtrace, (std::vector<std::string>{"/opt/KESU/KeLauncher(+0x10)[0x401010]",
                                                     "/lib/libc.so.6(+0x20)[0x7f0000000020]"}));

    // Foreign content and a missing file fail in the same way, with an error that names the path.
    for (const auto& bad : {notRecord, dir / "dmp/missing.dmp"}) {
        std::string error;
        EXPECT_FALSE(ReadCrashRecord(bad, r, &error)) << bad;
        EXPECT_EQ(error.rfind("Couldn't read '" + bad.string() + "': ", 0), 0u) << error;
    }

    EXPECT_TRUE(MarkCrashRecordSent(good));
    EXPECT_FALSE(std::filesystem::exists(good));
    std::string error;
    // The first call took the file away from this name, so marking it again fails and gives a
    // reason.
    EXPECT_FALSE(MarkCrashRecordSent(good, &error));
    EXPECT_NE(error, "");
}
