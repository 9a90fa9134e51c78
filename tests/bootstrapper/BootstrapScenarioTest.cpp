// Whole runs of the bootstrapper against the loopback CDN: one sandbox per case (see
// BootstrapSandbox.h). Installed version 100; versions 101 and 102 change KeLauncher, a library
// and a text table, add a file (named with "\" by 101 and "/" by 102) and a RemoveFiles.inf.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BootstrapSandbox.h"
#include "core/LauncherConst.h"
#include "core/MD5.h"
#include "core/ScrambledString.h"
#include "platform/DiskRoom.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBus.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Compares in both directions, so a file too many fails as well as one that is gone. The checks do
// not stop the test, so one failure lists every difference.
void ExpectFolder(const BootstrapSandbox& box, const Snapshot& expected)
{
    const Snapshot actual = box.Read();
    for (const auto& [path, state] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            ADD_FAILURE() << "missing: " << path;
        } else {
            // Compares inside EXPECT_TRUE because EXPECT_EQ would print both contents, and some of
            // these files are whole programs.
            EXPECT_TRUE(it->second.bytes == state.bytes) << "content differs: " << path;
            EXPECT_EQ(it->second.mode, state.mode) << "mode differs: " << path << std::oct;
        }
    }
    for (const auto& [path, state] : actual) {
        if (!expected.count(path))
            ADD_FAILURE() << "unexpected file: " << path;
    }
}

// A refused or failed run: the folder as `expected`, VERSION still 100, no launcher started.
void ExpectUnchanged(const BootstrapSandbox& box, const Snapshot& expected)
{
    ExpectFolder(box, expected);
    EXPECT_EQ(box.Version(), 100u);
    EXPECT_EQ(box.LauncherRecordCount(), 0u);
}

// Publishes the digest list of version 102 with a wrong digest for `name`.
void PublishWrongDigest(BootstrapSandbox& box, const std::string& name)
{
    // `name` must be written as HashesOf writes it, with "\" between folders; a name that matches
    // no entry leaves the list correct. Thirty-two zeros have the length of a real MD5 digest, so
    // the list still parses and only the comparison fails. The served file and the full list keep
    // their right content.
    auto hashes = BootstrapSandbox::HashesOf(box.V102());
    for (auto& h : hashes) {
        if (h.name == name)
            h.digestHex = std::string(32, '0');
    }
    box.PublishCdn(102, hashes);
}

// Starts the fake launcher at `program` as a stale launcher (no lock, waits); returns its pid
// once it has written `pidFile`.
pid_t StartStale(const fs::path& program, const fs::path& pidFile)
{
    // The variable goes into a copy of the environment, not into this process, so the launcher
    // that the bootstrapper starts later does not inherit it and stay as well.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("KESU_FAKE_STAY=" + pidFile.string());
    // Pointers are taken only after the last push_back, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    // Waits for the pid file so that the process is surely up before the bootstrapper looks for
    // stale launchers.
    EXPECT_TRUE(WaitForFile(pidFile));
    return pid;
}

// Ends with the separator in front of the answer, so a test appends "cancel" or "ok" to get the
// whole logged line.
const std::string kHashErrorBox = "Error|A KESU file is damaged. Repair it now? / texttable_en.txt /|";

}  // namespace

TEST(BootstrapScenario, UpdatesToTheNewestVersionAndStartsTheLauncherWithItsArguments)
{
    BootstrapSandbox box;
    // The second argument holds a space and a "=" to show that it arrives as one piece. The third
    // differs from the first only in case.
    const RunOutcome run = box.Run({"KESU_Restart", "game=7 hand over", "kesu_restart"});
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.boxes.empty()) << BootstrapSandbox::Lines(run.boxes);
    ExpectFolder(box, box.V102());
    EXPECT_EQ(box.Version(), 102u);

    const auto records = box.LauncherRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("exe"), std::vector<std::string>{"KeLauncher"});
    // The path is resolved first because the temporary folder may be reached through a link, while
    // a process sees its working folder resolved.
    EXPECT_EQ(records[0].at("cwd"), std::vector<std::string>{fs::canonical(box.Program()).string()});
    EXPECT_EQ(records[0].at("lock"), std::vector<std::string>{"1"}) << "the bootstrapper kept the launcher's lock";
    // Only the exact "KESU_Restart" is replaced by "KESU_Starter"; the lower-case argument passes
    // through untouched, and so does the order.
    EXPECT_EQ(records[0].at("arg"), (std::vector<std::string>{"KESU_Starter", "game=7 hand over", "kesu_restart"}));

    // Five distinct files; the one both versions list came once, from the newer version.
    const auto progress = box.Progress();
    EXPECT_EQ(progress.front(), "begin 5");
    EXPECT_EQ(progress.back(), "pos 5");
    EXPECT_TRUE(box.Server().Requests("/patch/101/Info/added.txt").empty());
    EXPECT_EQ(box.Server().Requests("/patch/102/Info/added.txt").size(), 1u);
    EXPECT_TRUE(box.Reports().empty());

    // The next start applies the delivered RemoveFiles.inf and finds nothing to update.
    box.Server().ClearRequests();
    // VERSION is now 102 and equals the server's, so this run asks for no version list and only
    // cleans up before starting the launcher.
    ASSERT_TRUE(box.Run().exited);
    Snapshot after = box.V102();
    after.erase("obsolete.txt");
    after.erase("RemoveFiles.inf");
    ExpectFolder(box, after);
    EXPECT_TRUE(box.Server().Requests("/patch/102/download_info.txt").empty());
    // Two records, because the first run's record stays in the file.
    EXPECT_EQ(box.LauncherRecords(2).size(), 2u);
}

TEST(BootstrapScenario, EqualOrOlderServerVersionChangesNothing)
{
    // 100 equals the installed version and 99 lies below it, so both sides of the "newer" test are
    // covered, each in a new sandbox.
    for (const int server : {100, 99}) {
        SCOPED_TRACE("server version " + std::to_string(server));
        BootstrapSandbox box;
        box.PublishCdn(server);
        // Staged copies a killed update left: the start-up clean-up removes them.
        std::ofstream(box.Program() / ".KeLauncher.tmp-Ab12Cd") << "half a copy";
        // The second copy lies two folders deep, so the clean-up must descend. The folder
        // Info/deep may remain, since Read records no folders.
        fs::create_directories(box.Program() / "Info/deep");
        std::ofstream(box.Program() / "Info/deep/.list.txt.tmp-000aaa") << "half a copy";
        ASSERT_TRUE(box.Run().exited);
        ExpectFolder(box, box.V100());
        EXPECT_EQ(box.Version(), 100u);
        // Having nothing to update does not end the run early: the launcher starts all the same.
        EXPECT_EQ(box.LauncherRecords(1).size(), 1u);
        // Looks through every request, so a list of any version would be noticed, not only that of
        // 102.
        for (const auto& r : box.Server().Requests())
            EXPECT_EQ(r.path.find("download_info"), std::string::npos) << r.path;
    }
}

TEST(BootstrapScenario, RunningLauncherIsAskedToShowItselfAndNothingChanges)
{
    BootstrapSandbox box;
    // Taken after the sandbox is built, because its constructor first points the environment at
    // folders of its own. The test process holds the lock until the end of the test.
    platform::InstanceLock launcher{std::string(LauncherConst::InstanceMutexName)};
    ASSERT_TRUE(launcher.TryAcquire());
    // Atomic because the listener's callback may count while the test thread reads.
    std::atomic<int> showups{0};
    platform::MessageListener listener(std::string(LauncherConst::ShowupMessage), [&](std::uint64_t) { ++showups; });
    ASSERT_TRUE(listener.Start().ok);

    const RunOutcome run = box.Run();
    ASSERT_TRUE(run.exited);
    // The message may be handled only after the bootstrapper has ended, hence the wait instead of
    // a direct check.
    EXPECT_TRUE(WaitUntil([&] { return showups.load() == 1; }, "the show-up message"));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(box.Server().Requests("/patch/VersionInfo.txt").empty());
    ExpectUnchanged(box, box.V100());
}

TEST(BootstrapScenario, SecondBootstrapperShowsAlreadyRunAndCloses)
{
    BootstrapSandbox box;
    // Only the bootstrapper's lock is held and the launcher's stays free, so the run ends at the
    // box and not by calling up a running launcher.
    platform::InstanceLock other{std::string(LauncherConst::BootstrapperMutexName)};
    ASSERT_TRUE(other.TryAcquire());
    // No clean-up without both locks: the other bootstrapper may be staging right now.
    std::ofstream(box.Program() / "obsolete.txt.old") << "x";
    std::ofstream(box.Program() / ".KeLauncher.tmp-Ab12Cd") << "being staged";

    const RunOutcome run = box.Run();
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.boxes.size(), 1u);
    // No answers were passed to Run, and the box is then logged with "ok".
    EXPECT_EQ(run.boxes[0], "KESULauncher_Error|The program is already running. Close it first, then try again.|ok");
    EXPECT_TRUE(box.Server().Requests("/patch/VersionInfo.txt").empty());
    EXPECT_TRUE(fs::exists(box.Program() / "obsolete.txt.old"));
    // The same kind of staged copy is removed in EqualOrOlderServerVersionChangesNothing, where
    // the run gets both locks.
    EXPECT_TRUE(fs::exists(box.Program() / ".KeLauncher.tmp-Ab12Cd"));
    EXPECT_EQ(box.LauncherRecordCount(), 0u);
}

TEST(BootstrapScenario, StaleLauncherOfOursIsEndedAndOneElsewhereSurvives)
{
    BootstrapSandbox box;
    // Same name and same bytes, but another folder: only the path tells the two processes apart.
    fs::copy_file(box.Program() / "KeLauncher", box.Outside() / "KeLauncher");
    const pid_t ours = StartStale(box.Program() / "KeLauncher", box.Root() / "ours.pid");
    const pid_t other = StartStale(box.Outside() / "KeLauncher", box.Root() / "other.pid");
    ASSERT_GT(ours, 0);
    ASSERT_GT(other, 0);

    ASSERT_TRUE(box.Run().exited);
    int status = 0;
    // This process is the parent of the stale launcher, so the wait here also collects it. The
    // signal in its status shows that it was killed and did not end by itself.
    EXPECT_TRUE(WaitForExit(ours, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // With WNOHANG, waitpid returns 0 only while the child is still running; a child that had
    // ended would give its pid.
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "a same-named program elsewhere was ended";
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
    EXPECT_EQ(box.Version(), 102u);
}

TEST(BootstrapScenario, NewBootstrapperIsSwappedInKeepingTheOldOneAndTheRestartProgramStarts)
{
    BootstrapSandbox box;
    // The tail makes the new bootstrapper differ from the installed one by digest, while it
    // remains a program that can run.
    const std::string fresh = box.V100().at("KESULauncher").bytes + "\n#new bootstrapper\n";
    box.AddChange(102, "KESULauncher_New", {fresh, 0755});
    // AddChange has put the file into V102() under its delivery name. The digest list must name it
    // as it is after the swap, so the entry moves from KESULauncher_New to KESULauncher.
    Snapshot published = box.V102();
    published.erase("KESULauncher_New");
    published["KESULauncher"] = {fresh, 0755};
    box.PublishCdn(102, BootstrapSandbox::HashesOf(published));

    const RunOutcome run = box.Run({"KESU_Restart", "hand over"});
    ASSERT_TRUE(run.exited);
    Snapshot expected = published;
    // The replaced bootstrapper must survive under the new name with its old bytes and mode.
    expected["KESULauncher_old"] = box.V100().at("KESULauncher");
    ExpectFolder(box, expected);
    EXPECT_EQ(box.Version(), 102u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Restart|A new version of KESU is ready. KESU will now restart.|ok");
    const auto records = box.LauncherRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // After a swap the program from the registry's FILENAME runs instead of KeLauncher, and it
    // gets the arguments unchanged: here "KESU_Restart" is not replaced.
    EXPECT_EQ(records[0].at("exe"), std::vector<std::string>{"KESUStart"});
    EXPECT_EQ(records[0].at("arg"), (std::vector<std::string>{"KESU_Restart", "hand over"}));
    EXPECT_EQ(records[0].at("lock"), std::vector<std::string>{"1"});
}

TEST(BootstrapScenario, DigestMismatchAnsweredCancelReportsAndChangesNothing)
{
    BootstrapSandbox box;
    PublishWrongDigest(box, "texttable_en.txt");

    const RunOutcome run = box.Run({}, "cancel");
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], kHashErrorBox + "cancel");
    ASSERT_EQ(box.Reports().size(), 1u);
    const std::string report = box.Reports()[0];
    // The report gives the address, the digest from the list, the digest of the received file and
    // the IP address, in that order. The comparison stops after "OS  : " because what follows
    // depends on the machine.
    EXPECT_NE(report.find("KESULauncher File Hash Error / " + box.Server().Url("/patch/102/texttable_en.txt") + " / " +
                          std::string(32, '0') + " / " + Md5HexOfString(box.V102().at("texttable_en.txt").bytes) +
                          " / 198.51.100.7 / OS  : "),
              std::string::npos)
        << report;
    // One bad digest holds back the whole update: the four other changed files are not installed
    // either.
    ExpectUnchanged(box, box.V100());
}

TEST(BootstrapScenario, DigestMismatchAnsweredOkRecoversToTheNewestVersion)
{
    BootstrapSandbox box;
    // Spoils the update's list only. The recovery reads FullPatchInfo.inf, whose digests are still
    // right, and can therefore succeed with the same file.
    PublishWrongDigest(box, "texttable_en.txt");

    const RunOutcome run = box.Run({}, "ok");
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], kHashErrorBox + "ok");
    // The same end state as a plain update, so the recovery also brings in files that were never
    // installed before, such as Info/added.txt.
    ExpectFolder(box, box.V102());
    EXPECT_EQ(box.Version(), 102u);
    EXPECT_EQ(box.LauncherRecords(1).size(), 1u);
    // Files that already matched were not fetched again.
    EXPECT_TRUE(box.Server().Requests("/patch/full/KESULauncher").empty());
    // A finished recovery leaves no downloads behind. This needs its own check because
    // ExpectFolder does not see "Output".
    EXPECT_FALSE(fs::exists(box.Program() / "Output" / "Launcher"));
}

TEST(BootstrapScenario, RecoveryRepairsACorruptedInstalledFile)
{
    BootstrapSandbox box;
    Snapshot installed = box.V100();
    // The letter O replaces the digit 0, so the length stays the same and only the content gives
    // the damage away.
    installed["Info/data.txt"].bytes = "data v1OO\n";  // damaged; no version lists it
    box.Install(installed);
    // Removes the copy for the update only. The recovery fetches from "full/", where KeLauncher is
    // still present.
    fs::remove(box.Root() / "cdn" / "patch" / "102" / "KeLauncher");  // the update fails, recovery is chosen

    const RunOutcome run = box.Run({}, "ok");
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.boxes.size(), 1u) << BootstrapSandbox::Lines(run.boxes);
    EXPECT_NE(run.boxes[0].find("KESU could not be updated. [ 404 ]"), std::string::npos) << run.boxes[0];
    ExpectFolder(box, box.V102());  // the repaired file keeps its mode 0600
    EXPECT_EQ(box.Version(), 102u);
    ASSERT_FALSE(box.Reports().empty());
    // Checks the first report, because the failed download comes before anything the recovery
    // does.
    EXPECT_NE(box.Reports()[0].find("KESULauncher Error / " + box.Server().Url("/patch/102/KeLauncher") + " / 404"),
              std::string::npos)
        << box.Reports()[0];
}

TEST(BootstrapScenario, ListsWithBytesAfterTheirLastRecordUpdateAndRecover)
{
    // The digest list of the update, and the full list of the recovery after a failed download.
    BootstrapSandbox box;
    // The valid list comes first and the extra seven bytes follow it, so a reader has to stop
    // after the announced number of records.
    box.WriteCdn("VersionHash.inf", *SerializeVersionHashList(BootstrapSandbox::HashesOf(box.V102())) + "padding");
    const RunOutcome update = box.Run();
    ASSERT_TRUE(update.exited);
    EXPECT_TRUE(update.boxes.empty()) << BootstrapSandbox::Lines(update.boxes);
    ExpectFolder(box, box.V102());
    EXPECT_EQ(box.Version(), 102u);

    // Building the second sandbox points the environment at its own folders, so the first one must
    // have finished its runs by now.
    BootstrapSandbox recovery;
    const fs::path full = recovery.Root() / "cdn" / "patch" / "FullPatchInfo.inf";
    // Reads the list that the constructor published and writes it back with seven zero bytes
    // added.
    recovery.WriteCdn("FullPatchInfo.inf", TempDir::Read(full) + std::string(7, '\0'));
    fs::remove(recovery.Root() / "cdn" / "patch" / "102" / "KeLauncher");
    const RunOutcome repaired = recovery.Run({}, "ok");
    ASSERT_TRUE(repaired.exited);
    ASSERT_EQ(repaired.boxes.size(), 1u) << BootstrapSandbox::Lines(repaired.boxes);
    EXPECT_NE(repaired.boxes[0].find("KESU could not be updated. [ 404 ]"), std::string::npos) << repaired.boxes[0];
    ExpectFolder(recovery, recovery.V102());
    EXPECT_EQ(recovery.Version(), 102u);
}

// Failures that must leave the folder and VERSION as they were: every box is answered Cancel.
struct FailureCase {
    const char* name;
    std::function<void(BootstrapSandbox&, Snapshot&)> setUp;  // may add to the expected folder
    // A part of the logged line, not all of it, so a case can leave out the details that vary.
    const char* boxText;
};
// Found by GoogleTest through the argument's type; without it, a failing case would be printed as
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> FailureCases()
{
    // The file stays in the version's list and on the CDN and loses only its digest, so the case
    // shows that a file without a digest is refused, not merely skipped.
    const auto hashesWithout = [](BootstrapSandbox& b, const std::string& name) {
        auto hashes = BootstrapSandbox::HashesOf(b.V102());
        std::erase_if(hashes, [=](const VersionHashEntry& e) { return e.name == name; });
        b.PublishCdn(102, hashes);
    };
    const auto hashBytes = [](BootstrapSandbox& b, const std::string& bytes) { b.WriteCdn("VersionHash.inf", bytes); };
    // Lists a valid file ahead of the bad line, so the case also shows that one refused name stops
    // the valid file from being installed.
    const auto listLine = [](BootstrapSandbox& b, const std::string& line) {
        b.WriteCdn("102/download_info.txt", "KeLauncher\n" + line + "\n");
        // Puts a file behind the bad name, so that the refusal does not hang on a 404. Joining as
        // text keeps even "/tmp/x" inside the CDN folder, as "102//tmp/x"; joining it as a path
        // would replace the whole prefix.
        b.WriteCdn("102/" + line, "evil\n");
    };
    return {
        {"version file 404", [](BootstrapSandbox& b, Snapshot&) { fs::remove(b.Root() / "cdn/patch/VersionInfo.txt"); },
         "KESU could not be updated. [ 404 ]"},
        {"list 500",
         [](BootstrapSandbox& b, Snapshot&) {
             b.Server().Fault("/patch/102/download_info.txt", LoopbackService::FaultKind::ServerError);
         },
         "KESU could not be updated. [ 500 ]"},
        {"version file without end",
         [](BootstrapSandbox& b, Snapshot&) {
             // The response does not end by itself, so the run finishes only if the bootstrapper
             // gives up on it.
             b.Server().Fault("/patch/VersionInfo.txt", LoopbackService::FaultKind::Endless);
         },
         "KESU could not be updated."},
        {"list without end",
         [](BootstrapSandbox& b, Snapshot&) {
             b.Server().Fault("/patch/102/download_info.txt", LoopbackService::FaultKind::Endless);
         },
         "KESU could not be updated."},
        {"file 404", [](BootstrapSandbox& b, Snapshot&) { fs::remove(b.Root() / "cdn/patch/102/KeLauncher"); },
         "KESU could not be updated. [ 404 ]"},
        {"file truncated",
         [](BootstrapSandbox& b, Snapshot&) {
             // The fault must sit on 101, because 102 does not list libkesu.so. For a file listed
             // by both, the copy in 101 would not be requested.
             b.Server().Fault("/patch/101/libkesu.so", LoopbackService::FaultKind::Truncated);
         },
         "KESU could not be updated."},
        {"digest list missing",
         [](BootstrapSandbox& b, Snapshot&) { fs::remove(b.Root() / "cdn/patch/VersionHash.inf"); },
         "KESU could not be updated. [ 404 ]"},
        {"program not in the digest list", [=](BootstrapSandbox& b, Snapshot&) { hashesWithout(b, "KeLauncher"); },
         "A KESU file is damaged."},
        {"library not in the digest list", [=](BootstrapSandbox& b, Snapshot&) { hashesWithout(b, "libkesu.so"); },
         "A KESU file is damaged."},
        {"digest list count beyond its bytes",
         [=](BootstrapSandbox& b, Snapshot&) {
             std::string bytes = *SerializeVersionHashList(BootstrapSandbox::HashesOf(b.V102()));
             // Overwrites the first byte of the record count, which then promises far more than
             // the ten entries that follow.
             bytes[0] = 99;
             hashBytes(b, bytes);
         },
         "malformed VersionHash.inf"},
        {"digest list name length out of range",
         [=](BootstrapSandbox& b, Snapshot&) {
             std::string bytes;
             AppendInt32(bytes, 1);
             // Announces a name of 5000 bytes, and the 5016 bytes that follow are enough to hold
             // it. The list must therefore be refused for the length itself and not for running
             // out of data.
             AppendInt32(bytes, 5000);
             hashBytes(b, bytes + std::string(5016, 'a'));
         },
         "malformed VersionHash.inf"},
        {"list name ../x", [=](BootstrapSandbox& b, Snapshot&) { listLine(b, "../x"); }, "unsafe name '../x'"},
        {"list name /tmp/x", [=](BootstrapSandbox& b, Snapshot&) { listLine(b, "/tmp/x"); }, "unsafe name '/tmp/x'"},
        {"list name a/../../x", [=](BootstrapSandbox& b, Snapshot&) { listLine(b, "a/../../x"); },
         "unsafe name 'a/../../x'"},
        {"list name through an outward link",
         [=](BootstrapSandbox& b, Snapshot& expected) {
             // The name "out/keep.txt" looks harmless as text; only following the link shows that
             // it leaves the program folder. The link is part of the expected folder, in the form
             // in which Read records links.
             fs::create_directory_symlink(b.Outside(), b.Program() / "out");
             expected["out"] = {"link to " + b.Outside().string(), 0};
             listLine(b, "out/keep.txt");
         },
         "unsafe name 'out/keep.txt'"},
    };
}

class FailedUpdate : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedUpdate, LeavesTheFolderAndVersionUnchanged)
{
    const FailureCase& c = GetParam();
    BootstrapSandbox box;
    Snapshot expected = box.V100();
    // Runs after the constructor has published the CDN, so the case's edits are not overwritten,
    // and before the bootstrapper starts.
    c.setUp(box, expected);
    // Exactly one box is expected. The second answer makes sure that an unexpected further box
    // would be cancelled too and would not start a recovery.
    const RunOutcome run = box.Run({}, "cancel,cancel");
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.boxes.size(), 1u) << BootstrapSandbox::Lines(run.boxes);
    EXPECT_NE(run.boxes[0].find(c.boxText), std::string::npos) << run.boxes[0];
    ExpectUnchanged(box, expected);
    EXPECT_EQ(TempDir::Read(box.Outside() / "keep.txt"), "outside\n");
    // keep.txt must be the only entry, so a file written through the link under another name would
    // be noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(box.Outside()), fs::directory_iterator()), 1);
    EXPECT_FALSE(box.Reports().empty()) << "no report was sent";
}

INSTANTIATE_TEST_SUITE_P(BootstrapScenario, FailedUpdate, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // Test names may hold only letters, digits and underscores: "list
                             // name ../x" becomes "list_name____x". Names must stay distinct after
                             // this, so two cases may not differ in punctuation alone.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can have.
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

// Each document has its deadline (VersionInfo.txt 30 s, FullPatchInfo.inf 60 s, the others ten
// minutes; here shortened for the test): one still arriving then fails as a failed download of it
// does, with its report and its box, and the folder and VERSION stay as they were.
TEST(BootstrapScenario, DocumentsEndAtTheirDeadline)
{
    // Padding that keeps a document arriving for 10 s at 10 B/s, where the format lets it.
    const std::string padding(100, ' ');
    const struct {
        const char* document;
        const char* shown;  // how the box names it
        std::function<void(BootstrapSandbox&)> setUp;
        // The recovery case needs two answers: the first "ok" accepts the recovery after the 404,
        // the second closes the box about the late full list.
        const char* answers;
        const char* time;  // what the engine gives the document, in ms
    } cases[] = {
        {"VersionInfo.txt", "VersionInfo.txt",
         [&](BootstrapSandbox& b) { b.WriteCdn("VersionInfo.txt", "102\n" + padding); }, "cancel", "30000"},
        {"102/download_info.txt", "102 / download_info.txt",
         [&](BootstrapSandbox& b) {
             const fs::path list = b.Root() / "cdn/patch/102/download_info.txt";
             // The padding must not become part of the list, so it comes after an empty line,
             // where reading stops.
             b.WriteCdn("102/download_info.txt", TempDir::Read(list) + "\n" + padding);  // the empty line ends it
         },
         "cancel", "600000"},
        {"VersionHash.inf", "VersionHash.inf", [](BootstrapSandbox&) {}, "cancel", "600000"},
        // A failed file download answered with the recovery, whose list then arrives too slowly.
        {"FullPatchInfo.inf", "FullPatchInfo.inf",
         [](BootstrapSandbox& b) { fs::remove(b.Root() / "cdn/patch/102/KeLauncher"); }, "ok,ok", "60000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        BootstrapSandbox box;
        // Has to come before the run and after the constructor, whose PublishCdn would otherwise
        // write the plain documents over it.
        c.setUp(box);
        const std::string path = "/patch/" + std::string(c.document);
        // At 10 bytes a second only about 3 bytes arrive within the 300 ms set below, while the
        // padded VersionInfo.txt alone has 104 and needs about ten seconds.
        box.Server().Fault(path, LoopbackService::FaultKind::Slow, LoopbackService::FaultOptions{.bytesPerSecond = 10});
        box.ShortenDocumentTime(path, std::chrono::milliseconds(300));

        const RunOutcome run = box.Run({}, c.answers);
        ASSERT_TRUE(run.exited);
        ASSERT_FALSE(run.boxes.empty());
        // 28 is libcurl's code for a timed-out operation; it takes the place of the HTTP status,
        // such as 404, that other failures show.
        const std::string detail = "[ 28 ] / The download did not end by its deadline / " + std::string(c.shown);
        // Looks at the last box, since the recovery case shows one for the failed file before this
        // one.
        EXPECT_NE(run.boxes.back().find("KESU could not be updated. " + detail), std::string::npos)
            << BootstrapSandbox::Lines(run.boxes);
        ExpectUnchanged(box, box.V100());
        const std::string url = box.Server().Url(path);
        const auto reports = box.Reports();
        // Searches all reports, because in the recovery case the failed file has sent one of its
        // own.
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& r) {
            return r.find("KESULauncher Error / " + url + " / 28 / The download did not end by its deadline / ") !=
                   std::string::npos;
        })) << BootstrapSandbox::Lines(reports);
        const auto times = box.DocumentTimes();
        // The log must hold the regular deadline, for example 30000 for VersionInfo.txt, even
        // though the run was cut to 300 ms. This checks the real limit without waiting for it.
        EXPECT_NE(std::find(times.begin(), times.end(), url + " " + c.time), times.end())
            << BootstrapSandbox::Lines(times);
    }
}

TEST(BootstrapScenario, DiskFullDuringInstallLeavesTheFolderUnchanged)
{
    BootstrapSandbox box;
    // Downloads keep the disk's reserve free; the install's own copies may use it. A file larger
    // than the reserve leaves no room for its copy beside the installed one.
    std::string big(platform::kDiskReserveBytes + 4 * 1024 * 1024, '\0');
    // The fixed seed gives the same bytes, and so the same digest, in every run.
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random());
    box.AddChange(102, "big.pak", {big, 0644});
    box.PublishCdn();

    // Room for the installed folder and the downloads above the reserve, not for a second copy.
    std::uint64_t used = 0;
    // Adds a page for each file because tmpfs hands out whole pages: the 13 bytes of "library
    // v100" and its line end still take up a full one.
    for (const auto& [path, state] : box.V100())
        used += state.bytes.size() + 4096;
    for (const auto& [path, state] : box.V102()) {
        // Only files that are new or changed in 102 are downloaded, so the rest count once, as
        // installed files.
        if (!box.V100().count(path) || !(box.V100().at(path) == state))
            used += state.bytes.size() + 4096;
    }
    // After the downloads about the reserve plus 2 MiB is free. The copy of big.pak needs the
    // reserve plus 4 MiB, so the download fits and the install runs about 2 MiB short.
    const std::uint64_t size = used + platform::kDiskReserveBytes + 2 * 1024 * 1024;
    const std::string options = "size=" + std::to_string(size / 1024) + "k";
    // Mounting needs privileges that an ordinary test run may not have, in which case the test is
    // skipped. The mount hides the files that the constructor installed.
    if (::mount("tmpfs", box.Program().c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        // Declared after the sandbox and so destroyed before it: the mount is gone when the
        // temporary folder is removed. MNT_DETACH succeeds even if something still uses the
        // folder.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{box.Program()};
    // The new file system is empty, so version 100 has to be installed again.
    box.Install(box.V100());

    const RunOutcome run = box.Run({}, "cancel,cancel");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.boxes.size(), 1u) << BootstrapSandbox::Lines(run.boxes);
    // Tells a failed copy from a failed download, which would leave the folder unchanged too but
    // would not test the install.
    EXPECT_NE(run.boxes[0].find("File Copy Error"), std::string::npos) << "the space ran out before the install";
    // big.pak must not appear even in part, and files copied before the space ran out must be back
    // at version 100.
    ExpectUnchanged(box, box.V100());
}

TEST(BootstrapScenario, KilledInTheMiddleOfAnUpdateThenARerunCompletesIt)
{
    BootstrapSandbox box;
    // The last file in list order arrives slowly, so the kill lands while files are being fetched.
    box.Server().Fault("/patch/102/texttable_en.txt", LoopbackService::FaultKind::Slow,
                       LoopbackService::FaultOptions{.bytesPerSecond = 512});
    // Uses Start instead of Run, because the test has to act while the bootstrapper is still
    // working.
    const pid_t pid = box.Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            // "pos 1" means that one file is done and others are still to come, so the kill leaves
            // a partly finished download behind.
            const auto p = box.Progress();
            return std::find(p.begin(), p.end(), "pos 1") != p.end();
        },
        "the first file's progress"));
    ::kill(pid, SIGKILL);
    // Collects the killed process, so it is surely gone, with its locks released, before the
    // second run starts.
    box.Wait(pid);
    // VERSION must not move ahead of the files; with 102 here, the rerun would find nothing to
    // update.
    EXPECT_EQ(box.Version(), 100u);

    // The rerun uses the same service, so the slow file is set back to normal speed first.
    box.Server().ClearFault("/patch/102/texttable_en.txt");
    const RunOutcome run = box.Run();
    ASSERT_TRUE(run.exited);
    // No box may appear: what the killed run left behind must neither block the new one nor count
    // as damage.
    EXPECT_TRUE(run.boxes.empty()) << BootstrapSandbox::Lines(run.boxes);
    ExpectFolder(box, box.V102());
    EXPECT_EQ(box.Version(), 102u);
    // One record over both runs, so the killed run had not started a launcher.
    EXPECT_EQ(box.LauncherRecords(1).size(), 1u);
}
