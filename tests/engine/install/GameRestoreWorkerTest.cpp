// The restore worker against a loopback CDN: which files it repairs, and that every kind of bad
// list or download ends with the failure and leaves the installed files and everything outside the
// game folder as they were.
#include "support/CodecFixtures.h"
#include "support/NetFixture.h"
#include "support/PatchSandbox.h"
#include "support/RestoreList.h"
#include "support/SmallDisk.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/MD5.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/install/GameRestoreWorker.h"
#include "net/NetworkWeb.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sys/mount.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

class RecordingRestoreView : public IGameRestoreView {
public:
    void AddProgress(std::uint64_t bytes) override { done += bytes; }
    void SetTotalBytes(std::uint64_t t) override { total = t; }
    void SetStatusText(const std::string& fileName, const std::string&) override
    {
        std::lock_guard lock(mutex);
        if (!fileName.empty())
            names.push_back(fileName);
    }
    void ShowSuccess() override { ++successes; }
    void ShowFailure() override { ++failures; }
    void ShowDiskFailure(const std::string& message) override
    {
        std::lock_guard lock(mutex);
        diskTexts.push_back(message);
    }

    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::string> diskTexts;
    std::atomic<std::uint64_t> done{0}, total{0};
    std::atomic<int> successes{0}, failures{0};
};

class GameRestoreTest : public NetFixture {
protected:
    static constexpr std::int32_t kGame = 5;

    void SetUp() override
    {
        NetFixture::SetUp();
        svc.ServeDir(dir / "cdn", "/cdn/");
        fs::create_directories(dir / "cdn");
        fs::create_directories(GameFolder());
        LoadGame(svc.Url("/cdn/restore/"));
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "Soft\\Game5", GameFolder().string() + "/", "g", 1));
    }
    void TearDown() override
    {
        GameInfoList::GetInstance().Load("none");
        NetFixture::TearDown();
    }
    void LoadGame(const std::string& restoreUrl)
    {
        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "game 5";
        g.live.registryKey = "Soft\\Game5";
        g.live.executableFileName = "Game.bin";
        g.live.restoreListUrl = svc.Url("/cdn/RestoreInfo.inf");
        g.live.restoreUrl = restoreUrl;
        LoadCatalog({g});
    }
    fs::path GameFolder() const { return dir / "game"; }

    // Every file below the sandbox with its content, except the restore's own work folder, the
    // registry store and the log.
    std::map<std::string, std::string> Tree() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            const std::string rel = fs::relative(e.path(), dir.path()).generic_string();
            if (!e.is_regular_file() || rel.starts_with("game/TmpRestore/") || rel.starts_with("config/") ||
                rel.starts_with("log/"))
                continue;
            out[rel] = TempDir::Read(e.path());
        }
        return out;
    }

    void Run()
    {
        GameRestoreWorker worker;
        ASSERT_TRUE(worker.Start(kGame, view));
        EXPECT_FALSE(worker.Start(kGame, view));
        worker.Join();
    }

    RecordingRestoreView view;
};

TEST_F(GameRestoreTest, RepairsExactlyTheFilesThatDifferFromTheList)
{
    dir.Write("game/good.txt", "good");
    dir.Write("game/Data/sub/b.bin", "damaged");
    const std::vector<ListEntry> list = {{"good.txt", "good"}, {"Data\\sub\\b.bin", "fixed b"}, {"c d.dat", "new c"}};
    dir.Write("cdn/RestoreInfo.inf", MakeList(list));
    // good.txt is not on the CDN: fetching it would fail the restore.
    dir.Write("cdn/restore/Data/sub/b.bin", "fixed b");
    dir.Write("cdn/restore/c d.dat", "new c");

    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(view.failures, 0);
    EXPECT_EQ(TempDir::Read(GameFolder() / "good.txt"), "good");
    EXPECT_EQ(TempDir::Read(GameFolder() / "Data/sub/b.bin"), "fixed b");
    EXPECT_EQ(TempDir::Read(GameFolder() / "c d.dat"), "new c");
    EXPECT_EQ(view.total, 12u);
    EXPECT_EQ(view.done, 12u);
    EXPECT_EQ(view.names, (std::vector<std::string>{"b.bin", "c d.dat", "b.bin", "c d.dat"}));
}

TEST_F(GameRestoreTest, PlacedFilesKeepTheReplacedModeAndANewProgramIsExecutable)
{
    struct Case {
        const char* path;
        int installedMode;     // -1: no installed file
        const char* expected;  // octal mode
    };
    const Case cases[] = {
        {"run.sh", 0755, "755"},
        {"secret.cfg", 0600, "600"},
        {"Bin\\game.bin", -1, "755"},  // the catalog's executable, any folder and case
        {"new.dat", -1, "644"},
    };
    std::vector<ListEntry> list;
    for (const Case& c : cases) {
        const std::string native = ToNativePath(c.path);
        list.push_back({c.path, "restored " + native});
        dir.Write("cdn/restore/" + native, "restored " + native);
        if (c.installedMode >= 0) {
            dir.Write("game/" + native, "damaged");
            fs::permissions(GameFolder() / native, fs::perms(c.installedMode));
        }
    }
    dir.Write("cdn/RestoreInfo.inf", MakeList(list));

    Run();

    ASSERT_EQ(view.successes, 1);
    for (const Case& c : cases) {
        const fs::path file = GameFolder() / ToNativePath(c.path);
        EXPECT_EQ(TempDir::Read(file), "restored " + ToNativePath(c.path)) << c.path;
        EXPECT_EQ(TempDir::OctalMode(file), c.expected) << c.path;
    }
}

TEST_F(GameRestoreTest, PathListedTwiceIsFetchedAndPlacedOnce)
{
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"Sub\\x.txt", "x"}, {"Sub/x.txt", "x"}}));
    dir.Write("cdn/restore/Sub/x.txt", "x");
    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(TempDir::Read(GameFolder() / "Sub/x.txt"), "x");
    EXPECT_EQ(view.total, 1u);
}

// A published list may carry padding after its last entry: the count says where the entries end.
TEST_F(GameRestoreTest, BytesAfterTheListedEntriesAreIgnored)
{
    dir.Write("game/a.txt", "damaged");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.txt", "fixed a"}}) + std::string(16, '\0') + "padding");
    dir.Write("cdn/restore/a.txt", "fixed a");
    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(view.failures, 0);
    EXPECT_EQ(TempDir::Read(GameFolder() / "a.txt"), "fixed a");
}

TEST_F(GameRestoreTest, ListOfMatchingFilesSucceedsWithoutDownloads)
{
    dir.Write("game/a.txt", "a");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.txt", "a"}}));
    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(view.total, 0u);
    EXPECT_TRUE(view.names.empty());
}

struct FailureCase {
    const char* name;
    std::string list;                             // "" : no list on the CDN
    std::map<std::string, std::string> cdnFiles;  // below "restore/"
};

std::string Cut(std::string list, std::size_t n) { return list.substr(0, list.size() - n); }

std::string CountOnly(std::int32_t count)
{
    std::string out;
    AppendInt32(out, count);
    return out;
}

TEST_F(GameRestoreTest, BadListsAndDownloadsFailAndChangeNothingOutside)
{
    const ListEntry damaged{"a.txt", "right a"};
    const std::map<std::string, std::string> goodCdn = {{"a.txt", "right a"}};
    const FailureCase cases[] = {
        {"parent folder name", MakeList({damaged, {"../escape.txt", "x"}}), {{"a.txt", "right a"}}},
        {"absolute name", MakeList({damaged, {"/tmp/abs.txt", "x"}}), goodCdn},
        {"drive name", MakeList({damaged, {"C:\\w.txt", "x"}}), goodCdn},
        {"empty name", MakeList({damaged, {"", "x"}}), goodCdn},
        {"name in the restore's own folder",
         MakeList({damaged, {"TmpRestore\\Info\\RestoreInfo.inf", "x"}}),
         {{"a.txt", "right a"}, {"TmpRestore/Info/RestoreInfo.inf", "x"}}},
        {"name in the patch folder",
         MakeList({damaged, {".//output\\Patch\\KE03\\PatchJournal.txt", "x"}}),
         {{"a.txt", "right a"}, {"output/Patch/KE03/PatchJournal.txt", "x"}}},
        {"count beyond the bytes", Cut(MakeList({damaged, {"b.txt", "b"}}), 30), goodCdn},
        {"cut size of the last entry", Cut(MakeList({damaged}), 3), goodCdn},
        {"negative count", CountOnly(-1), goodCdn},
        {"digest mismatch after download", MakeList({damaged}), {{"a.txt", "wrong a"}}},
        {"file missing on the CDN", MakeList({damaged}), {}},
        {"list missing on the CDN", "", goodCdn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "cdn");
        fs::remove_all(GameFolder() / "TmpRestore");
        dir.Write("game/a.txt", "old a");
        if (!c.list.empty())
            dir.Write("cdn/RestoreInfo.inf", c.list);
        for (const auto& [name, content] : c.cdnFiles)
            dir.Write("cdn/restore/" + name, content);
        view.successes = 0;
        view.failures = 0;
        const auto before = Tree();
        Run();
        EXPECT_EQ(view.failures, 1);
        EXPECT_EQ(view.successes, 0);
        EXPECT_EQ(Tree(), before);
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));
        EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
        EXPECT_FALSE(fs::exists(GameFolder() / "TmpRestore/Restore/a.txt"));
    }
}

// The restore's downloads keep the disk's reserve. Refused for want of room, the restore ends with
// the disk-space text (not the plain failure) naming the disk and what the whole restore needs,
// and no installed file has changed; on a disk with that much free the same restore succeeds.
TEST_F(GameRestoreTest, OutOfRoomShowsTheDiskTextNamingWhatTheRestoreNeeds)
{
    dir.Write("texttable_en.txt", "TXT_Patch_Disk_Error\tTXT_Patch_Disk_Error {0} {1}\n");
    TextTable::GetInstance().Load("en", dir.path().string());
    constexpr std::size_t kFile = 600 * 1024;
    const std::string a(kFile, 'a'), b(kFile, 'b');
    dir.Write("game/a.bin", "old a");
    dir.Write("game/b.bin", "old b");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.bin", a}, {"b.bin", b}}));
    dir.Write("cdn/restore/a.bin", a);
    dir.Write("cdn/restore/b.bin", b);
    const auto before = Tree();
    std::string shown;
    {
        SmallDisk disk(dir.path(), 1u << 20);  // room for a.bin, not for b.bin beside it
        Run();
        EXPECT_LE(disk.MostAdded(), 1u << 20) << "the disk fell below its reserve";
    }
    EXPECT_EQ(view.successes, 0);
    EXPECT_EQ(view.failures, 0);
    ASSERT_EQ(view.diskTexts.size(), 1u);
    shown = view.diskTexts[0];
    EXPECT_EQ(shown.rfind("TXT_Patch_Disk_Error /", 0), 0u) << shown;
    EXPECT_EQ(Tree(), before);
    const std::uint64_t named = SizeNamedAtEnd(shown);
    EXPECT_GE(named, 2 * kFile + platform::kDiskReserveBytes) << shown;

    view.diskTexts.clear();
    {
        SmallDisk freed(dir.path(), named - platform::kDiskReserveBytes);
        Run();
    }
    EXPECT_EQ(view.successes, 1);
    EXPECT_TRUE(view.diskTexts.empty());
    EXPECT_EQ(TempDir::Read(GameFolder() / "a.bin"), a);
    EXPECT_EQ(TempDir::Read(GameFolder() / "b.bin"), b);
    TextTable::GetInstance().Load("none", dir.path().string());
}

// The list spells a file in another letter case than the game has it (the service's tools come
// from a platform whose names ignore case): the game's own file is the one repaired, no second
// file is made beside it.
TEST_F(GameRestoreTest, AFileListedInAnotherLetterCaseRepairsTheGamesOwnFile)
{
    dir.Write("game/Data/UI.pak", "damaged");
    dir.Write("game/Data/Maps/one.map", "damaged");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"DATA\\ui.PAK", "new ui"}, {"data/maps/ONE.MAP", "new map"}}));
    dir.Write("cdn/restore/DATA/ui.PAK", "new ui");
    dir.Write("cdn/restore/data/maps/ONE.MAP", "new map");
    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(view.failures, 0);
    std::map<std::string, std::string> game;
    for (const auto& e : fs::recursive_directory_iterator(GameFolder()))
        if (e.is_regular_file() && !fs::relative(e.path(), GameFolder()).generic_string().starts_with("TmpRestore/"))
            game[fs::relative(e.path(), GameFolder()).generic_string()] = TempDir::Read(e.path());
    EXPECT_EQ(game, (std::map<std::string, std::string>{{"Data/Maps/one.map", "new map"}, {"Data/UI.pak", "new ui"}}));
}

// A real file system of its own (tmpfs) mounted at a folder for one test; unmounted when the test
// ends. Mounting needs root (as CI runs): Mounted() tells whether it took.
class TmpfsMount {
public:
    TmpfsMount(fs::path at, std::uint64_t bytes) : at_(std::move(at))
    {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, Size(bytes).c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool Mounted() const { return mounted_; }
    // The file system's size becomes `bytes`; what it holds stays.
    bool Resize(std::uint64_t bytes)
    {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, Size(bytes).c_str()) == 0;
    }

private:
    static std::string Size(std::uint64_t bytes) { return "size=" + std::to_string(bytes); }
    fs::path at_;
    bool mounted_ = false;
};

// A game whose data folder is another file system (a mount): a download cannot be renamed into it,
// so the repair copies it there, under the disk rule. Refused for room, the disk text names that
// disk (not the game folder's, which has room) and what is needed on it; with that much free there
// the retry succeeds. A file on the game folder's own disk is placed by rename as before.
TEST_F(GameRestoreTest, ADataFolderOnAnotherFileSystemTakesACopyUnderTheDiskRule)
{
    dir.Write("texttable_en.txt", "TXT_Patch_Disk_Error\tTXT_Patch_Disk_Error {0} {1}\n");
    TextTable::GetInstance().Load("en", dir.path().string());
    constexpr std::uint64_t kFile = 2u << 20;
    const std::string big(kFile, 'd'), top(1000, 't');
    const fs::path data = GameFolder() / "data";
    TmpfsMount mount(data, platform::kDiskReserveBytes + (1u << 20));
    if (!mount.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    dir.Write("game/data/big.pak", "old");
    dir.Write("game/top.bin", "old");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"top.bin", top}, {"data\\big.pak", big}}));
    dir.Write("cdn/restore/top.bin", top);
    dir.Write("cdn/restore/data/big.pak", big);

    Run();
    EXPECT_EQ(view.successes, 0);
    EXPECT_EQ(view.failures, 0);
    ASSERT_EQ(view.diskTexts.size(), 1u);
    const std::string shown = view.diskTexts[0];
    EXPECT_EQ(shown.rfind("TXT_Patch_Disk_Error " + data.string() + " ", 0), 0u) << shown;
    EXPECT_EQ(TempDir::Read(data / "big.pak"), "old");
    const std::uint64_t named = SizeNamedAtEnd(shown);
    EXPECT_GE(named, kFile + platform::kDiskReserveBytes) << shown;

    // Exactly the named size free on the data disk (the old file stays on it until replaced).
    view.diskTexts.clear();
    ASSERT_TRUE(mount.Resize(named + fs::file_size(data / "big.pak") + 4096));
    const auto free = platform::FreeDiskSpace(data);
    ASSERT_TRUE(free);
    ASSERT_LE(*free, named + 4096);
    Run();
    EXPECT_EQ(view.successes, 1);
    EXPECT_TRUE(view.diskTexts.empty());
    EXPECT_EQ(TempDir::Read(data / "big.pak"), big);
    EXPECT_EQ(TempDir::Read(GameFolder() / "top.bin"), top);
    TextTable::GetInstance().Load("none", dir.path().string());
}

// A restore list whose entries claim `size` bytes each, whatever their content.
std::string ListWithSizes(const std::vector<std::pair<ListEntry, std::int64_t>>& entries)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(entries.size()));
    for (const auto& [e, size] : entries) {
        AppendInt32(out, static_cast<std::int32_t>(e.path.size()));
        out += e.path + RawDigest(e.content);
        AppendInt64(out, size);
    }
    return out;
}

// Listed sizes near 2^63 add up past 64 bits: the sum the restore works with (its total and the
// size its disk text names) stays at the most it can hold, never a small wrapped one.
TEST_F(GameRestoreTest, ListedSizesPast64BitsNeverWrapTheDiskText)
{
    dir.Write("texttable_en.txt", "TXT_Patch_Disk_Error\tTXT_Patch_Disk_Error {0} {1}\n");
    TextTable::GetInstance().Load("en", dir.path().string());
    constexpr auto kHuge = std::numeric_limits<std::int64_t>::max();
    const std::string a(600 * 1024, 'a');
    dir.Write("cdn/RestoreInfo.inf",
              ListWithSizes({{{"a.bin", a}, kHuge}, {{"b.bin", "b"}, kHuge}, {{"c.bin", "c"}, 3}}));
    dir.Write("cdn/restore/a.bin", a);
    {
        SmallDisk disk(dir.path(), 64 * 1024);  // no room for a.bin
        Run();
    }
    ASSERT_EQ(view.diskTexts.size(), 1u);
    EXPECT_EQ(view.total, std::numeric_limits<std::uint64_t>::max());
    EXPECT_GE(SizeNamedAtEnd(view.diskTexts[0]), static_cast<std::uint64_t>(kHuge)) << view.diskTexts[0];
    TextTable::GetInstance().Load("none", dir.path().string());
}

// A link planted at the work folder or below it: the list and the downloads would land in the
// link's target. The repair fails and writes nothing there.
TEST_F(GameRestoreTest, LinkedWorkFolderIsRefused)
{
    const char* links[] = {"TmpRestore", "TmpRestore/Info", "TmpRestore/Restore", "TmpRestore/Restore/Data"};
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"Data/a.txt", "right a"}}));
    dir.Write("cdn/restore/Data/a.txt", "right a");
    for (const char* link : links) {
        SCOPED_TRACE(link);
        fs::remove_all(GameFolder() / "TmpRestore");
        fs::remove_all(dir / "elsewhere");
        fs::create_directories(dir / "elsewhere");
        dir.Write("game/Data/a.txt", "old a");
        fs::create_directories((GameFolder() / link).parent_path());
        fs::create_directory_symlink(dir / "elsewhere", GameFolder() / link);
        view.successes = 0;
        view.failures = 0;
        Run();
        EXPECT_EQ(view.failures, 1);
        EXPECT_EQ(view.successes, 0);
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_EQ(TempDir::Read(GameFolder() / "Data/a.txt"), "old a");
    }
}

// A stop that aborts the download in flight (the stalled file) ends the restore without a
// message: the stop is not a failure to report.
TEST_F(GameRestoreTest, StopThatAbortsTheDownloadEndsSilently)
{
    dir.Write("game/a.txt", "old a");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.txt", "right a"}}));
    svc.Fault("/cdn/restore/a.txt", LoopbackService::FaultKind::StallBeforeHeaders, StallFor(std::chrono::seconds(60)));
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        NetworkWeb::ThreadCancel cancel(stop);
        RestoreWorker(kGame, view, stop);
    });
    EXPECT_TRUE(svc.WaitForRequests("/cdn/restore/a.txt", 1, std::chrono::seconds(30)));
    stop = true;
    worker.join();
    EXPECT_EQ(view.successes + view.failures, 0);
    EXPECT_EQ(TempDir::Read(GameFolder() / "a.txt"), "old a");
}

// The list past its cap and a file past its listed size (both served without end) fail the
// restore at that size and change nothing.
TEST_F(GameRestoreTest, ListOrFileServedWithoutEndFails)
{
    const std::string list = MakeList({{"a.txt", "right a"}});
    // The address served without end and the most bytes the restore may take from it.
    const std::pair<const char*, std::uint64_t> cases[] = {{"/cdn/RestoreInfo.inf", kListDocumentLimit},
                                                           {"/cdn/restore/a.txt", 7}};
    for (const auto& [endless, bound] : cases) {
        SCOPED_TRACE(endless);
        fs::remove_all(GameFolder() / "TmpRestore");
        dir.Write("game/a.txt", "old a");
        dir.Write("cdn/RestoreInfo.inf", list);
        dir.Write("cdn/restore/a.txt", "right a");
        svc.Fault(endless, LoopbackService::FaultKind::Endless);
        view.failures = 0;
        view.done = 0;
        const auto before = Tree();
        ASSERT_TRUE(RunBounded([&] { Run(); }, NetworkWeb::AbortRequests, "the restore"));
        svc.ClearFault(endless);
        EXPECT_EQ(view.failures, 1);
        EXPECT_EQ(view.successes, 0);
        EXPECT_EQ(Tree(), before);
        EXPECT_LE(view.done.load(), bound) << "bytes taken past the bound";
        for (const auto& e : fs::recursive_directory_iterator(GameFolder() / "TmpRestore"))
            EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
}

// The list has a deadline (ten minutes, here shortened for the test): one still arriving then fails
// the restore as a list that cannot be downloaded does. The files have none: a file that takes far
// longer than the list's time still arrives and is placed.
TEST_F(GameRestoreTest, TheListEndsAtItsDeadlineTheFilesHaveNone)
{
    // A name long enough that the list takes 14 s at 10 B/s; the installed file already matches.
    const std::string name = std::string(100, 'n') + ".txt";
    const std::string slowContent(30, 'r');  // 3 s at 10 B/s
    const struct {
        const char* slowPath;
        bool restored;
    } cases[] = {
        {"/cdn/RestoreInfo.inf", false},
        {"/cdn/restore/a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slowPath);
        fs::remove_all(GameFolder() / "TmpRestore");
        dir.Write("game/" + name, "listed");
        dir.Write("game/a.txt", "old a");
        dir.Write("cdn/RestoreInfo.inf", MakeList({{name, "listed"}, {"a.txt", slowContent}}));
        dir.Write("cdn/restore/a.txt", slowContent);
        svc.Fault(c.slowPath, LoopbackService::FaultKind::Slow, TrickleAt(10));
        view.successes = 0;
        view.failures = 0;
        const auto before = Tree();
        std::atomic<bool> stop{false};
        ASSERT_TRUE(RunBounded([&] { RestoreWorker(kGame, view, stop, std::chrono::milliseconds(300)); },
                               NetworkWeb::AbortRequests, "the restore"));
        svc.ClearFault(c.slowPath);
        EXPECT_EQ(view.successes, c.restored ? 1 : 0);
        EXPECT_EQ(view.failures, c.restored ? 0 : 1);
        EXPECT_EQ(TempDir::Read(GameFolder() / "a.txt"), c.restored ? slowContent : "old a");
        if (!c.restored) {
            EXPECT_EQ(Tree(), before);
            EXPECT_TRUE(svc.Requests("/cdn/restore/a.txt").empty()) << "a file was fetched without its list";
        }
    }
}

TEST_F(GameRestoreTest, NoRestoreAddressEndsSilently)
{
    LoadGame("");
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.txt", "a"}}));
    Run();
    EXPECT_EQ(view.successes + view.failures, 0);
    EXPECT_FALSE(fs::exists(GameFolder() / "TmpRestore"));
}

TEST_F(GameRestoreTest, EmptyInstallFolderFailsWithoutWritingInTheLauncherFolder)
{
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "Soft\\Game5", "", "g", 1));
    dir.Write("cdn/RestoreInfo.inf", MakeList({{"a.txt", "a"}}));
    dir.Write("cdn/restore/a.txt", "a");
    Run();
    EXPECT_EQ(view.failures, 1);
    EXPECT_FALSE(fs::exists(dir / "TmpRestore"));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

// A game with a patch due when the player repairs it: installed at version 1, the service at
// version 2, whose list carries data\\world.pak as a BSDIFF40 delta from version 1 (a format without
// a checksum of its own) and whose restore set is version 2's files. The game keeps its own version
// stamp (game 4: "PatchInfo/Patch.dat").
class RepairWithAPatchDueTest : public PatchSandbox {
protected:
    static constexpr std::int32_t kStamped = 4;

    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame(kStamped);
        GameInfo game = GameInfoList::GetInstance().FindGame(kStamped);
        for (GameModeInfo* mode : {&game.live, &game.stage}) {
            mode->restoreListUrl = svc.Url("/cdn/RestoreInfo.inf");
            mode->restoreUrl = svc.Url("/cdn/restore/");
        }
        PutCatalogGame(game);
        for (std::size_t i = 0; i < world2.size(); i += 997)
            world2[i] = static_cast<char>(world2[i] + 1);
        InstallGame(1, kStamped);
        dir.Write("game/data/world.pak", world1);
        dir.Write("game/PatchInfo/Patch.dat", "Version=1\n");
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {PackedLine(2, "world.pak.diff.lz", "data\\world.pak.diff", BsDiff(world1, world2))});
        Cdn("RestoreInfo.inf", MakeList({{"data\\world.pak", world2}}));
        Cdn("restore/data/world.pak", world2);
    }

    const std::string world1 = codec_test::MixedBytes(1, 64 * 1024);
    std::string world2 = world1;
    RecordingRestoreView restore;
    const std::atomic<bool> stop{false};
};

// After the repair the game stands at version 2 as after a patch (VERSION and its own stamp): the
// next patch applies no delta to the repaired file, and the game holds the service's files exactly.
TEST_F(RepairWithAPatchDueTest, TheNextPatchAppliesNoDeltaToARepairedFile)
{
    RestoreWorker(kStamped, restore, stop);
    ASSERT_EQ(restore.successes, 1);
    EXPECT_EQ(GameFile("data/world.pak"), world2);
    EXPECT_EQ(InstalledVersion(kStamped), 2u);
    EXPECT_EQ(GameFile("PatchInfo/Patch.dat"), "Version=2\n");

    // Play, or the launcher's start.
    const bool patched = GameManager::GetInstance().StartPatchIfDue(kStamped);
    GameManager::GetInstance().WaitForPatchWorkers();
    EXPECT_FALSE(patched) << "a patch is due after the repair";
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(GameFile("data/world.pak"), world2);
    EXPECT_EQ(InstalledVersion(kStamped), 2u);
}

// The version is learnt before anything changes: a document that cannot be fetched or read ends
// the repair with its failure (refused for want of room: the disk text) before its list is
// fetched. A game without a patch address has no document, and one that stands at the document's
// version or past it keeps its VERSION: the repair records nothing then.
TEST_F(RepairWithAPatchDueTest, TheVersionToRecordIsLearntBeforeAnythingChanges)
{
    enum class Ends { Success, Failure, DiskText };
    constexpr auto kNoSmallDisk = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* name;
        const char* document;  // nullptr: none on the CDN
        bool patchAddress;
        std::uint64_t room;      // free bytes past the reserve
        std::int32_t installed;  // VERSION before and after
        Ends ends;
    } cases[] = {
        {"document missing", nullptr, true, kNoSmallDisk, 1, Ends::Failure},
        {"document lists no version", "[versionend]\n", true, kNoSmallDisk, 1, Ends::Failure},
        {"no room for the document", "2\n", true, 0, 1, Ends::DiskText},
        {"no patch address", "2\n", false, kNoSmallDisk, 1, Ends::Success},
        {"installed past the document", "2\n", true, kNoSmallDisk, 3, Ends::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(GameFolder() / "TmpRestore");
        dir.Write("game/data/world.pak", world1);
        dir.Write("game/PatchInfo/Patch.dat", "Version=1\n");
        InstallGame(c.installed, kStamped);
        fs::remove(dir / "cdn/patch/PatchVersion.txt");
        if (c.document)
            Cdn("patch/PatchVersion.txt", c.document);
        GameInfo game = GameInfoList::GetInstance().FindGame(kStamped);
        for (GameModeInfo* mode : {&game.live, &game.stage})
            mode->patchUrl = c.patchAddress ? svc.Url("/cdn/patch/") : "";
        PutCatalogGame(game);
        svc.ClearRequests();
        restore.successes = 0;
        restore.failures = 0;
        restore.diskTexts.clear();

        {
            std::optional<SmallDisk> disk;
            if (c.room != kNoSmallDisk)
                disk.emplace(dir.path(), c.room);
            RestoreWorker(kStamped, restore, stop);
        }

        EXPECT_EQ(restore.successes, c.ends == Ends::Success ? 1 : 0);
        EXPECT_EQ(restore.failures, c.ends == Ends::Failure ? 1 : 0);
        ASSERT_EQ(restore.diskTexts.size(), c.ends == Ends::DiskText ? 1u : 0u);
        if (c.ends == Ends::DiskText) {
            EXPECT_EQ(restore.diskTexts[0].rfind("TXT_Patch_Disk_Error /", 0), 0u) << restore.diskTexts[0];
        }
        EXPECT_EQ(GameFile("data/world.pak"), c.ends == Ends::Success ? world2 : world1);
        if (c.ends != Ends::Success) {
            EXPECT_TRUE(svc.Requests("/cdn/RestoreInfo.inf").empty()) << "the list was fetched";
        }
        EXPECT_EQ(InstalledVersion(kStamped), static_cast<std::uint32_t>(c.installed));
        EXPECT_EQ(GameFile("PatchInfo/Patch.dat"), "Version=1\n");
    }
}

TEST(RestoreInfoList, ParsesEntriesAndRejectsBadFields)
{
    std::vector<RestoreEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseRestoreInfo(MakeList({{"x\\y.bin", "abc"}, {"z", ""}}), entries, error)) << error;
    EXPECT_EQ(entries, (std::vector<RestoreEntry>{{"x\\y.bin", "900150983cd24fb0d6963f7d28e17f72", 3},
                                                  {"z", "d41d8cd98f00b204e9800998ecf8427e", 0}}));
    EXPECT_TRUE(ParseRestoreInfo(CountOnly(0), entries, error));
    EXPECT_TRUE(entries.empty());
    // Read by the count: what follows the last entry is not read.
    ASSERT_TRUE(ParseRestoreInfo(MakeList({{"z", ""}}) + "\x01\x00\x00\x00tail", entries, error)) << error;
    EXPECT_EQ(entries, (std::vector<RestoreEntry>{{"z", "d41d8cd98f00b204e9800998ecf8427e", 0}}));
    EXPECT_TRUE(ParseRestoreInfo(CountOnly(0) + "xyz", entries, error));
    EXPECT_TRUE(entries.empty());

    auto withLength = [](std::int32_t length) {
        std::string out = CountOnly(1);
        AppendInt32(out, length);
        out += std::string(length > 0 ? static_cast<std::size_t>(length) : 0, 'a') + std::string(24, '\0');
        return out;
    };
    auto withSize = [](std::int64_t size) {
        std::string out = CountOnly(1);
        AppendInt32(out, 1);
        out += "a" + std::string(16, '\0');
        AppendInt64(out, size);
        return out;
    };
    EXPECT_TRUE(ParseRestoreInfo(withLength(2047), entries, error)) << error;
    const std::pair<const char*, std::string> bad[] = {
        {"empty", ""},
        {"negative path length", withLength(-1)},
        {"path longer than 2047 bytes", withLength(2048)},
        {"negative size", withSize(-5)},
        {"count far beyond the bytes", CountOnly(0x7fffffff)},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ParseRestoreInfo(bytes, entries, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RestoreProgress, PercentOfTheBytes)
{
    struct Case {
        std::uint64_t done, total;
        std::int32_t percent;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0},           {5, 0, 0},          {1572864, 3145728, 50}, {1, 3, 33},
        {3145728, 3145728, 100}, {4000, 3000, 100}, {UINT64_MAX - 1, UINT64_MAX, 99},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        EXPECT_EQ(RestoreProgressPercent(c.done, c.total), c.percent);
    }
}

}  // namespace
