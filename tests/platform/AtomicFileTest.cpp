/*
 * Runs atomic replacement of files against real folders: content collects in a temporary file
 * beside the target and takes the target's name at Commit. The order under test is Open, Write,
 * then Commit or Discard, and WriteFileAtomically does all of it in one call. The cases therefore
 * check the content under the name, its mode, and the full listing of the folder, where a leftover
 * temporary file would show as an extra name. Later cases cover links at the target's name, moving
 * things aside, clean-up after a killed process, and the readers that refuse anything but a
 * regular file.
 */
#include "platform/AtomicFile.h"
#include "HelperProcess.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives bare names, sorted and without descending into subfolders. Comparing the whole set, not
// just looking for the target, is what reveals a forgotten temporary file.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// stat follows links, so for a link this is the mode of the file it leads to. The mask drops the
// file type bits: 0100600 for a regular file becomes 0600.
unsigned ModeOf(const fs::path& file)
{
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

unsigned Umask()
{
    // The umask can only be read by setting it, so it is put back at once. A file created by
    // another thread between the two calls would get its mode unmasked.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(AtomicFile, TargetKeepsItsOldContentUntilCommitAndWritesReadBack)
{
    TempDir dir;
    const fs::path target = dir.Write("game.pak", "old");
    platform::AtomicFile out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(out.Write("new ", 4));
    ASSERT_TRUE(out.Write("content", 7));
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(TempDir::Read(target), "old");

    char back[4] = {};
    // Offset 4 of "new content" is the "c", so three bytes give "con" and the untouched fourth
    // zero ends the string. This needs a descriptor open for reading as well as writing; pread
    // leaves the write position alone.
    ASSERT_EQ(::pread(out.fd(), back, 3, 4), 3);  // what a decoder reads back of its own output
    EXPECT_STREQ(back, "con");

    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(TempDir::Read(target), "new content");
    // The rename used up the temporary name, so the target is the only entry.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"game.pak"});
    EXPECT_EQ(out.fd(), -1);
    EXPECT_FALSE(out.Commit());  // nothing open any more
}

TEST(AtomicFile, AnUncommittedFileLeavesNothingBehind)
{
    TempDir dir;
    const fs::path target = dir.Write("a.txt", "old");
    {
        // The inner scope ends without a Commit, so the destructor has to remove the temporary
        // file; the second object below does the same through an explicit Discard.
        platform::AtomicFile dropped;
        ASSERT_TRUE(dropped.Open(target));
        ASSERT_TRUE(dropped.Write("partial", 7));
    }
    platform::AtomicFile discarded;
    ASSERT_TRUE(discarded.Open(dir / "new.txt"));
    discarded.Discard();
    // After Discard nothing is open, so a Write is refused and does not start a new file.
    EXPECT_FALSE(discarded.Write("x", 1));
    EXPECT_EQ(TempDir::Read(target), "old");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"a.txt"});
}

TEST(AtomicFile, CommitSetsTheLastWriteTimeAndKeepsTheReplacedFilesMode)
{
    TempDir dir;
    const fs::path target = dir.Write("Patch.ini", "[patch]\n");
    // Under the usual umask of 022 a fresh file would get 0644, so finding 0600 afterwards shows
    // that the mode came from the replaced file.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The 500 nanoseconds catch a time that is cut to whole seconds on its way to the file.
    const timespec lastWrite{1234567890, 500};
    platform::AtomicFile out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(out.Commit(&lastWrite));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, lastWrite.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, lastWrite.tv_nsec);
    EXPECT_EQ(ModeOf(target), 0600u);
    // Nothing was written between Open and Commit, so the old text is replaced by an empty file
    // and not kept.
    EXPECT_EQ(TempDir::Read(target), "");

    // The same object can be opened again after a Commit. With no file to take a mode from, the
    // result follows the umask: 0666 with 022 taken off is 0644.
    ASSERT_TRUE(out.Open(dir / "fresh"));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ModeOf(dir / "fresh"), 0666u & ~Umask());
}

TEST(AtomicFile, ANameAtTheFileSystemLimitStillGetsATemporaryFile)
{
    TempDir dir;
    // This name already has the greatest length allowed, so a temporary name made by adding a
    // suffix to all of it would fail with ENAMETOOLONG. The target must still end up with its full
    // name.
    const std::string name(NAME_MAX, 'n');
    platform::AtomicFile out;
    ASSERT_TRUE(out.Open(dir / name));
    ASSERT_TRUE(out.Write("x", 1));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(TempDir::Read(dir / name), "x");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{name});
}

TEST(AtomicFile, FailuresNameTheFileAndLeaveNoTemporaryFile)
{
    TempDir dir;
    const fs::path missing = dir / "no-such-folder" / "f";
    std::string error;
    platform::AtomicFile out;
    EXPECT_FALSE(out.Open(missing, &error));
    // errno is checked straight after Open, before another call can change it.
    EXPECT_EQ(errno, ENOENT);
    // Open's message names the temporary path, the target's name followed by ".~", while the
    // message of WriteFileAtomically below names the target itself.
    EXPECT_NE(error.find("no-such-folder/f.~"), std::string::npos) << error;
    EXPECT_EQ(platform::WriteFileAtomically(missing, "x").error,
              "Couldn't create a temporary file for '" + missing.string() + "': No such file or directory");

    // The rename fails when the target is a folder: the folder stays, the temporary file goes.
    fs::create_directory(dir / "taken");
    dir.Write("taken/inside", "kept");
    // Open succeeds even though the target is a folder, since it only makes a file beside it. The
    // conflict first shows at Commit, which must then clean up after itself.
    ASSERT_TRUE(out.Open(dir / "taken"));
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(TempDir::Read(dir / "taken" / "inside"), "kept");
    const platform::Result result = platform::WriteFileAtomically(dir / "taken", "x");
    EXPECT_FALSE(result);
    // rfind with position 0 tests for a prefix, which leaves the system's own error text after the
    // colon open.
    EXPECT_EQ(result.error.rfind("Couldn't save '" + (dir / "taken").string() + "': ", 0), 0u) << result.error;
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"taken"});
}

TEST(AtomicFile, WholeBufferWriterGivesANewFileTheModeItIsGiven)
{
    TempDir dir;
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "options.ini", "secret", 0600));
    EXPECT_EQ(TempDir::Read(dir / "options.ini"), "secret");
    EXPECT_EQ(ModeOf(dir / "options.ini"), 0600u);
    // Empty content still makes a file. Without a mode argument the expected mode is exactly 0644,
    // not one computed from the umask as for a plain Open and Commit.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "b", ""));
    EXPECT_EQ(ModeOf(dir / "b"), 0644u);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"b", "options.ini"}));
}

TEST(AtomicFile, WholeBufferWriterKeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    // The two modes differ in each pair, so a match with the first cannot come from the second.
    // The given mode is wider in the first pair, lacks the execute bits in the second and is
    // narrower in the third.
    const struct {
        unsigned before;
        unsigned given;
    } cases[] = {{0600, 0644}, {0755, 0644}, {0640, 0600}};
    for (const auto& c : cases) {
        const fs::path file = dir.Write("kesu_Option.dat", "old");
        // From the second round on the file exists with the mode of the round before, so the
        // starting mode is set explicitly.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        ASSERT_TRUE(platform::WriteFileAtomically(file, "new", c.given));
        EXPECT_EQ(TempDir::Read(file), "new");
        EXPECT_EQ(ModeOf(file), c.before) << std::oct << c.before;
    }
}

// A name that is a symbolic link stays one: the file at the end of the chain gets the new content,
// through a temporary file in that file's folder, and keeps its mode.
TEST(AtomicFile, WholeBufferWriterReplacesTheFileALinkPointsTo)
{
    TempDir dir;
    const fs::path real = dir.Write("store/Patch.ini", "[old]\n");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_directories(dir / "game");
    fs::create_directories(dir / "other");
    // A relative link is resolved from the folder that holds it, here "game", and not from the
    // working directory.
    fs::create_symlink("../store/Patch.ini", dir / "game/Patch.ini");       // relative
    fs::create_symlink(dir / "game/Patch.ini", dir / "other/chained.ini");  // absolute, to a link
    fs::create_symlink("../store/absent.ini", dir / "game/dangling.ini");   // to no file yet

    for (const char* name : {"game/Patch.ini", "other/chained.ini"}) {
        SCOPED_TRACE(name);
        // The link's name is part of the content, so the second round cannot pass on what the
        // first one wrote. The given 0644 must lose to the 0600 of the real file.
        ASSERT_TRUE(platform::WriteFileAtomically(dir / name, std::string("[new]\n") + name, 0644));
        EXPECT_TRUE(fs::is_symlink(dir / name));
        EXPECT_EQ(TempDir::Read(real), std::string("[new]\n") + name);
        EXPECT_EQ(ModeOf(real), 0600u);
    }
    // The end of this link does not exist yet, so the file is created there and, having no earlier
    // mode to keep, takes the given 0640.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "game/dangling.ini", "made", 0640));
    EXPECT_TRUE(fs::is_symlink(dir / "game/dangling.ini"));
    EXPECT_EQ(TempDir::Read(dir / "store/absent.ini"), "made");
    EXPECT_EQ(ModeOf(dir / "store/absent.ini"), 0640u);
    EXPECT_EQ(Entries(dir / "store"), (std::set<std::string>{"Patch.ini", "absent.ini"}));
    EXPECT_EQ(Entries(dir / "game"), (std::set<std::string>{"Patch.ini", "dangling.ini"}));

    // A loop of links cannot be written through and is left as it is.
    fs::create_symlink("loop-b", dir / "other/loop-a");
    fs::create_symlink("loop-a", dir / "other/loop-b");
    // The two links point at each other, so resolving them ends in ELOOP, and the message has to
    // carry that reason.
    const auto looped = platform::WriteFileAtomically(dir / "other/loop-a", "x");
    EXPECT_FALSE(looped);
    EXPECT_NE(looped.error.find(std::strerror(ELOOP)), std::string::npos) << looped.error;
    EXPECT_TRUE(fs::is_symlink(dir / "other/loop-a"));
}

// A file of our own is never written or chmod-ed through a link at its name: the link is moved
// aside as it is (its target untouched) and a new regular file with the given mode takes the name.
TEST(AtomicFile, OwnFileWriterMovesALinkAtItsNameAside)
{
    TempDir dir;
    const fs::path victim = dir.Write("victim", "theirs");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    fs::create_directories(dir / "own");
    // Link texts are relative to "own": an existing file, a missing one, the link itself, and the
    // parent folder. Following any of them would touch something outside the name or fail.
    const struct {
        const char* name;
        const char* link;
    } cases[] = {{"to-file", "../victim"}, {"dangling", "../absent"}, {"loop", "loop"}, {"to-folder", ".."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.link, dir / "own" / c.name);
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "own" / c.name, "ours", 0600, platform::FileLinks::Refuse));
        // symlink_status looks at the name itself. Plain is_regular_file on the path would follow
        // a link and also accept the untouched "to-file" link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "own" / c.name)));
        EXPECT_EQ(TempDir::Read(dir / "own" / c.name), "ours");
        EXPECT_EQ(ModeOf(dir / "own" / c.name), 0600u);
        // The stamp in the aside name depends on the clock, so the moved link is found by its
        // prefix, such as "to-file.corrupt-".
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(dir / "own"))
            if (e.path().filename().string().starts_with(std::string(c.name) + ".corrupt-"))
                kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        // The link was renamed, not copied or resolved, so its text is unchanged.
        EXPECT_EQ(fs::read_symlink(kept[0]), c.link);
        // A regular file there is simply replaced, keeping its mode: nothing more is moved.
        ASSERT_TRUE(platform::WriteFileAtomically(dir / "own" / c.name, "again", 0644, platform::FileLinks::Refuse));
        EXPECT_EQ(ModeOf(dir / "own" / c.name), 0600u);
    }
    EXPECT_EQ(TempDir::Read(victim), "theirs");
    EXPECT_EQ(ModeOf(victim), 0644u);
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"victim", "own"}));
    // Four cases leave two entries each, the new file and the link moved aside. A ninth would mean
    // that the second write had moved something too.
    EXPECT_EQ(Entries(dir / "own").size(), 8u);
}

// Aside names carry the UTC time and never take a name that is in use.
TEST(AtomicFile, AsideNamesAreFreeAndStamped)
{
    TempDir dir;
    const std::string file = (dir / "HKCU.reg").string();
    char name[PATH_MAX + 64];
    // The start of the epoch, a leap day in a century year, an ordinary time, and the last second
    // of 2099, which no longer fits in 32 signed bits.
    const struct {
        std::int64_t seconds;
        const char* stamp;
    } times[] = {{0, "19700101-000000"},
                 {951782400, "20000229-000000"},
                 {1700000000, "20231114-221320"},
                 {4102444799, "20991231-235959"}};
    for (const auto& t : times) {
        ASSERT_TRUE(platform::FreeAsideName(file.c_str(), t.seconds, name, sizeof name));
        EXPECT_EQ(std::string(name), file + ".corrupt-" + t.stamp);
    }
    dir.Write("HKCU.reg.corrupt-20231114-221320", "");
    // A link to nowhere still occupies its name, though a check that follows links would call it
    // free. With the plain name and "-2" both taken, the next free one is "-3".
    fs::create_symlink("nowhere", dir / "HKCU.reg.corrupt-20231114-221320-2");
    ASSERT_TRUE(platform::FreeAsideName(file.c_str(), 1700000000, name, sizeof name));
    EXPECT_EQ(std::string(name), file + ".corrupt-20231114-221320-3");
    // The suffix needs at least 9 characters for ".corrupt-", 15 for the stamp and one for the
    // ending zero, so 10 bytes beyond the file's name cannot hold it.
    EXPECT_FALSE(platform::FreeAsideName(file.c_str(), 1700000000, name, file.size() + 10));  // does not fit

    // Moving aside: the thing itself, whatever it is; nothing there is no error.
    fs::create_directories(dir / "HKCU.reg" / "inside");
    ASSERT_TRUE(platform::MoveAsideFile(dir / "HKCU.reg"));
    EXPECT_FALSE(fs::exists(dir / "HKCU.reg"));
    EXPECT_TRUE(platform::MoveAsideFile(dir / "HKCU.reg"));
    EXPECT_TRUE(platform::MakeWayForOwnFile(dir / "HKCU.reg"));
}

// Commit makes the new content durable: the temporary file is synced before the rename, the folder
// after it.
TEST(AtomicFile, CommitSyncsTheFileAndItsFolder)
{
    TempDir dir;
    // The counters keep running across writes, so only the difference between two readings says
    // what one write did.
    const auto before = platform::AtomicFileSyncs();
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "VERSION", "7"));
    const auto after = platform::AtomicFileSyncs();
    EXPECT_EQ(after.files - before.files, 1u);
    EXPECT_EQ(after.folders - before.folders, 1u);

    platform::AtomicFile dropped;  // nothing committed, nothing synced
    ASSERT_TRUE(dropped.Open(dir / "other"));
    dropped.Discard();
    EXPECT_EQ(platform::AtomicFileSyncs().files, after.files);
}

// A writer killed before its Commit leaves its temporary file; the next writer in that folder
// removes it, while a temporary file whose writer still runs stays.
TEST(AtomicFile, TheNextRunRemovesTheTemporaryFilesOfAKilledWriter)
{
    TempDir dir;
    // The marker files go to a folder of their own so that they don't appear in the listings of
    // the folder under test.
    TempDir ready;
    const fs::path target = dir.Write("game.pak", "old");
    const pid_t killed = helper::Spawn({"atomichold", target.string(), (ready / "killed").string()});
    const pid_t alive = helper::Spawn({"atomichold", (dir / "other.pak").string(), (ready / "alive").string()});
    ASSERT_GT(killed, 0);
    ASSERT_GT(alive, 0);
    // Both helpers must have reached their markers before one is killed; otherwise it could die
    // before its temporary file exists and the listing below would not hold.
    ASSERT_TRUE(WaitForFile(ready / "killed"));
    ASSERT_TRUE(WaitForFile(ready / "alive"));
    helper::Kill(killed);
    // The temporary name carries the process id of its writer, which lets each leftover be matched
    // to its helper.
    const std::string killedTemp = "game.pak.~" + std::to_string(killed) + ".0";
    const std::string aliveTemp = "other.pak.~" + std::to_string(alive) + ".0";
    ASSERT_EQ(Entries(dir.path()), (std::set<std::string>{"game.pak", killedTemp, aliveTemp}));

    // This write goes to the killed helper's target, yet the other helper's file in the same
    // folder has to survive it.
    ASSERT_TRUE(platform::WriteFileAtomically(target, "new"));
    EXPECT_EQ(TempDir::Read(target), "new");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"game.pak", aliveTemp}));
    helper::Kill(alive);
}

TEST(AtomicFile, WriteLoopReportsAFullDevice)
{
    // /dev/full opens normally and fails each write with ENOSPC, which gives a full disk without
    // filling one.
    const platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.fd, 0);
    errno = 0;
    EXPECT_FALSE(platform::WriteAllToFd(full.fd, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
}

TEST(AtomicFile, ReadWholeFileKeepsItsLimit)
{
    TempDir dir;
    // The limit is inclusive: five bytes pass a limit of 5, while a limit of 4 gives nothing at
    // all, not the first four bytes.
    const fs::path file = dir.Write("f", "12345");
    EXPECT_EQ(platform::ReadWholeFile(file, 5), "12345");
    EXPECT_EQ(platform::ReadWholeFile(file, 4), std::nullopt);
    EXPECT_EQ(platform::ReadWholeFile(dir.path()), std::nullopt);
    EXPECT_EQ(platform::ReadWholeFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(platform::ReadFileHead(file, 3), "123") << "a head is no error for a longer file";
    EXPECT_EQ(platform::ReadFileHead(file, 9), "12345");
}

// Every way to read a file of ours meets each odd kind at the file's name: it returns at once,
// says so in one line, and gives what a missing file gives. A link is refused only by a reader
// that does not follow links (its writer would replace the link, not write through it).
TEST(AtomicFile, ReadersRefuseWhatIsNotARegularFilePromptly)
{
    using platform::FileLinks;
    // The links field repeats how the read function treats links, because the expected outcome
    // below is worked out from it; the two must agree in each row.
    struct Reader {
        const char* name;
        FileLinks links;
        std::function<bool(const fs::path&)> read;  // true when something was read
    };
    const Reader readers[] = {
        {"ReadWholeFile", FileLinks::Follow, [](const fs::path& f) { return platform::ReadWholeFile(f).has_value(); }},
        {"ReadWholeFile, links refused", FileLinks::Refuse,
         [](const fs::path& f) { return platform::ReadWholeFile(f, 1024, FileLinks::Refuse).has_value(); }},
        {"ReadFileHead", FileLinks::Follow,
         [](const fs::path& f) { return platform::ReadFileHead(f, 16).has_value(); }},
        {"OpenRegularFile, links refused", FileLinks::Refuse,
         [](const fs::path& f) { return platform::UniqueFd(platform::OpenRegularFile(f, FileLinks::Refuse)).fd >= 0; }},
    };
    TempDir dir;
    RefusalLines lines;
    for (const auto& reader : readers) {
        for (const auto& odd : kOddCases) {
            SCOPED_TRACE(std::string(reader.name) + " of a " + odd.name);
            const fs::path file = dir / "state.dat";
            const OddFile planted(file, odd.kind, "linked content");
            // Only a link to a regular file depends on the reader: ReadFileHead follows it and
            // reads, while OpenRegularFile with Refuse does not. The other kinds are refused by
            // all readers.
            const bool refused = odd.kind != OddKind::FileLink || reader.links == FileLinks::Refuse;
            // Starts as true so that a refusal has to be reported by the reader itself and cannot
            // come from the initial value.
            bool readSomething = true;
            // Opening something like a FIFO can block until another process opens the other end,
            // so the read runs under a time check.
            ASSERT_TRUE(ReturnsPromptly([&] { readSomething = reader.read(file); }, file));
            EXPECT_EQ(readSomething, !refused);
            const auto logged = lines.Take();
            if (refused) {
                ASSERT_EQ(logged.size(), 1u);
                // A reader that refuses links stops at the link and reports that, whatever it
                // leads to; one that follows links names the kind found at its end.
                const std::string kind =
                    odd.isLink && reader.links == FileLinks::Refuse ? "a symbolic link" : odd.kindText;
                EXPECT_EQ(logged[0], "Couldn't read '" + file.string() + "': it is " + kind +
                                         ", not a regular file; treated as missing");
            } else {
                EXPECT_TRUE(logged.empty());
            }
        }
        EXPECT_FALSE(reader.read(dir / "missing"));
        EXPECT_TRUE(lines.Take().empty()) << "a missing file is no refusal";
    }
}

}  // namespace
