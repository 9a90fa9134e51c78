// The install manager and the game installer against a loopback CDN: manifests, downloads, the
// signed installer, install detection and the task and running-installer lists.
#include "engine/install/GameInstaller.h"
#include "core/GameInfoList.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/install/cMgrDownloader.h"
#include "engine/launch/GameFiles.h"
#include "net/NetworkWeb.h"
#include "net/cHttp.h"
#include "support/CodecFixtures.h"
#include "support/PatchSandbox.h"

#include "platform/FolderLock.h"
#include "platform/RegistryStore.h"
#include "support/FailingWebApi.h"
#include "support/Wait.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tile calls of an install, in order.
class InstallView : public PatchGameView {
public:
    // Logged with the byte total and the mode as a number, so an expected "Begin 6 0" pins both a
    // total of 6 bytes and the tile state with value 0.
    void BeginGameProgress(std::int32_t, std::uint64_t total, TileState mode) override
    {
        Log("Begin " + std::to_string(total) + " " + std::to_string(mode));
    }
    void SetGameInstalling(std::int32_t) override { Log("Installing"); }
    void SetGameRunningInstaller(std::int32_t) override { Log("RunningInstaller"); }
    void SetGameIdle(std::int32_t) override { Log("Idle"); }
    void SetGameStatusText(std::int32_t, const std::string& key) override { Log("Status " + key); }
    void ShowDownloadFailMessage() override { Log("FailBox"); }

    // Returns a copy made under the lock, because the install logs from its own threads while a
    // test may already be reading.
    std::vector<std::string> InstallCalls() const
    {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    void Log(std::string call)
    {
        std::lock_guard lock(m_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

// The name is relative to the install folder, with forward slashes. The bytes serve twice: their
// length becomes the listed size and they are the body put on the CDN, so a test gets a mismatch
// by giving ManifestText and RunInstall different lists.
struct ManifestFile {
    std::string name;
    std::string bytes;
};

// Writes the manifest by hand so that tests can make it disagree with itself: a negative count
// means the true number of files, any other value is written as given. Files of 4 and 2 bytes give
// TotalCount 2 and TotalSize 6. Names and address are not escaped, so they must hold no quote or
// backslash.
std::string ManifestText(const std::string& url, const std::vector<ManifestFile>& files, int count = -1)
{
    std::int64_t total = 0;
    std::string list;
    for (const ManifestFile& f : files) {
        total += static_cast<std::int64_t>(f.bytes.size());
        list += std::string(list.empty() ? "" : ",") + "{\"Name\":\"" + f.name +
                "\",\"Size\":" + std::to_string(f.bytes.size()) + "}";
    }
    return "{\"Version\":\"1\",\"TotalCount\":" + std::to_string(count < 0 ? files.size() : count) +
           ",\"TotalSize\":" + std::to_string(total) + ",\"URL\":\"" + url + "\",\"FileList\":[" + list + "]}";
}

// The access check of an install request; every other call fails.
class AccessApi : public FailingWebApi {
public:
    // The defaults let a request through: play allowed, request answered, no maintenance. A test
    // flips one flag to get one refusal.
    bool play = true, requestFails = false, maintenance = false;

    // Both outputs are written whatever the return value is, so a caller sees the flags exactly as
    // the test set them.
    bool ApiCheckMaintenance(std::int32_t, bool& playOut, bool& requestFailed) override
    {
        playOut = play;
        requestFailed = requestFails;
        return maintenance;
    }
};

// Gives the member "service_codes" with KE01 to KE34 and no braces around it, so that a caller can
// append further members after a comma. Numbers below 10 get a leading zero to keep two digits.
std::string ServiceCodesJson()
{
    std::string codes = "\"service_codes\":[";
    for (int i = 1; i <= 34; ++i)
        codes += std::string(i > 1 ? "," : "") + "\"KE" + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
    return codes + "]";
}

}  // namespace

// Fixture of the install tests: the patch sandbox plus one catalog game and a tile view that
// records the install's calls. Most tests describe files, let RunInstall drive the manager to its
// end and then compare the installed tree, the tile calls, the page scripts and the requests the
// CDN saw.
class InstallSandbox : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        // The text is the same as its key, so a test can compare a box message with the key
        // itself.
        dir.Write("texttable_inst.txt", "TXT_InstallGame_ERROR\tTXT_InstallGame_ERROR\n");
        TextTable::GetInstance().Load("inst", dir.path().string());
        EngineSeam::SetGameView(installView);
        AddPatchGame();
    }
    void TearDown() override
    {
        GameInstaller& installer = GameInstaller::GetInstance();
        // The installer is one object shared by all tests, so what a test left in it must go.
        // Downloads are stopped first, so that no manager is still working on a task or calling a
        // hook that the next lines take away.
        installer.StopInstallDownloads();
        // Goes over every game index rather than just the ones a test used; removing an entry that
        // is not there has to be harmless.
        for (std::int32_t g = 0; g < kGameIndexCount; ++g) {
            installer.RemoveInstallTask(g);
            installer.RemoveRunningInstaller(g);
        }
        // The hooks that tests install capture their local variables by reference, which are gone
        // by now, so none may stay set.
        installer.SetProcessRunningTest(nullptr);
        installer.SetFolderChooser(nullptr);
        installer.SetWebApi(nullptr);
        PatchSandbox::TearDown();
    }

    // Changes the catalog record of kGame.
    void EditGame(const std::function<void(GameInfo&)>& edit)
    {
        // Edits a copy and loads the complete list again, so the other games of the catalog are
        // kept.
        std::vector<GameInfo> games = GameInfoList::GetInstance().GetGames();
        for (GameInfo& g : games)
            if (g.gameIndex == kGame)
                edit(g);
        LoadCatalog(games);
    }

    // Worked out anew at each call, so a test that changes gamesFolder before its run moves the
    // install folder with it.
    fs::path InstallFolder() const { return dir / gamesFolder / "KE03"; }

    // Puts the files on the CDN, the manifest in the task's download folder, records the task and
    // runs the manager until it has dropped the task.
    void RunInstall(const std::string& manifest, const std::vector<ManifestFile>& cdnFiles)
    {
        // Files that an earlier run of the same test put on the CDN stay there; a test that needs
        // one to be missing again has to delete it.
        for (const ManifestFile& f : cdnFiles)
            Cdn("inst/" + f.name, f.bytes);
        // Lies where the manager looks for it, so a run starts from a manifest that has already
        // been fetched and skips the access check and the folder browser.
        dir.Write("dl/file.json", manifest);
        InstallTask task;
        task.gameIndex = kGame;
        // Ends in a slash, like the folder that StartInstallDownload puts into a task.
        task.downloadFolder = (dir / "dl").string() + "/";
        task.installFolder = InstallFolder().string();
        GameInstaller& installer = GameInstaller::GetInstance();
        // The manager is started with nothing but the game index and finds folders and manifest
        // through the recorded task, so the task has to be there first.
        installer.AddInstallTask(task);
        installer.StartManifestDownload(kGame);
        const auto ended = WaitUntil([&] { return !installer.HasInstallTask(kGame); }, "the install task to end");
        installer.StopInstallDownloads();  // also ends downloads that would never end
        // Checked only after the stop, so that a run that timed out leaves no downloads behind. A
        // failed assertion here ends this helper but not the test that called it.
        ASSERT_TRUE(ended);
    }

    // A fresh recording view for the next run (and no recorded requests).
    void NextRun()
    {
        installView = std::make_shared<InstallView>();
        EngineSeam::SetGameView(installView);
        svc.ClearRequests();
    }

    // Every file below the install folder with its bytes.
    std::map<std::string, std::string> InstalledTree() const
    {
        std::map<std::string, std::string> tree;
        // A recursive iterator throws on a missing folder, and an install that was refused early
        // may never have made one. The result is an empty map either way, so a missing and an
        // empty folder look the same to a test.
        if (!fs::exists(InstallFolder()))
            return tree;
        // Directories are left out and paths are written with forward slashes, so that keys such
        // as data/b.bin compare directly with manifest names.
        for (const auto& e : fs::recursive_directory_iterator(InstallFolder()))
            if (e.is_regular_file())
                tree[fs::relative(e.path(), InstallFolder()).generic_string()] = TempDir::Read(e.path());
        return tree;
    }

    bool FailBoxShown() const
    {
        const auto calls = installView->InstallCalls();
        return std::find(calls.begin(), calls.end(), "FailBox") != calls.end();
    }

    // Looks through every script recorded so far, in any position. NextRun does not clear the
    // page's scripts, so a test that cares about the final state compares the last script instead.
    bool PageShows(const std::string& state) const
    {
        for (const std::string& s : page->Scripts())
            if (s == "kEsuGameButtonChange('KE03','" + state + "')")
                return true;
        return false;
    }

    std::shared_ptr<InstallView> installView = std::make_shared<InstallView>();
    std::string gamesFolder = "games";  // the chosen folder, below the sandbox
};

// ---- downloads ------------------------------------------------------------------------------------

TEST_F(InstallSandbox, ManifestFilesArriveWithExactBytesWithOrWithoutSlashAfterUrl)
{
    // The names cover a subfolder and a space, and the sizes a body of 300003 bytes and an empty
    // one. Together 5 + 300003 + 0 make the 300008 bytes expected below.
    const std::vector<ManifestFile> files = {
        {"readme.txt", "hello"}, {"data/level 1.bin", std::string(300000, '\x7f') + "end"}, {"empty.dat", ""}};
    // Without the slash, address and name would run together as "instreadme.txt", so the manager
    // has to put one between them.
    for (const std::string suffix : {"/", ""}) {
        SCOPED_TRACE("URL suffix '" + suffix + "'");
        // Emptied between the passes; otherwise the second could succeed on the files of the
        // first.
        fs::remove_all(InstallFolder());
        installView = std::make_shared<InstallView>();
        EngineSeam::SetGameView(installView);
        RunInstall(ManifestText(svc.Url("/cdn/inst") + suffix, files), files);

        std::map<std::string, std::string> expected;
        for (const ManifestFile& f : files)
            expected[f.name] = f.bytes;
        EXPECT_EQ(InstalledTree(), expected);
        // No installer among the files: the task ends after the size check, the game still to install.
        EXPECT_EQ(installView->InstallCalls(),
                  (std::vector<std::string>{"Begin 300008 0", "Installing", "Idle", "Status TXT_GameInstall"}));
        EXPECT_EQ(installView->downloaded.load(), 300008U);
    }
}

TEST_F(InstallSandbox, BadManifestFailsBeforeAnythingIsWritten)
{
    const std::vector<ManifestFile> good = {{"a.bin", "aaaa"}, {"b.bin", "bb"}};
    const std::string url = svc.Url("/cdn/inst/");
    // A valid manifest of the two good files, which the first two cases cut off at different
    // places.
    const std::string whole = ManifestText(url, good);
    struct Case {
        const char* what;
        std::string manifest;
    };
    // Several cases list the good a.bin ahead of the bad entry. As nothing may be written even
    // then, the whole list has to be checked before the first download starts, not entry by entry.
    const Case cases[] = {
        {"truncated in the list", whole.substr(0, whole.find("\"b.bin\""))},
        {"truncated before the list", whole.substr(0, whole.find("\"FileList\""))},
        {"count above the list", ManifestText(url, good, 3)},
        {"parent folder name", ManifestText(url, {{"a.bin", "aaaa"}, {"../escape.bin", "x"}})},
        {"name in the patch journal's folder",
         ManifestText(url, {{"a.bin", "aaaa"}, {"Output/Patch/KE03/PatchJournal.txt", "x"}})},
        {"name in the restore's folder", ManifestText(url, {{"./tmprestore/Info/RestoreInfo.inf", "x"}})},
        {"absolute name", ManifestText(url, {{"/tmp/abs.bin", "x"}, {"a.bin", "aaaa"}})},
        {"negative size",
         "{\"TotalCount\":1,\"TotalSize\":4,\"URL\":\"" + url + "\",\"FileList\":[{\"Name\":\"a.bin\",\"Size\":-4}]}"},
        {"no URL", "{\"TotalCount\":1,\"TotalSize\":4,\"FileList\":[{\"Name\":\"a.bin\",\"Size\":4}]}"},
        {"not an object", "[1,2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installView = std::make_shared<InstallView>();
        EngineSeam::SetGameView(installView);
        // The good files are served in every case, so an empty tree comes from refusing the
        // manifest and not from a body that could not be fetched.
        RunInstall(c.manifest, {{"a.bin", "aaaa"},
                                {"b.bin", "bb"},
                                {"escape.bin", "x"},
                                {"Output/Patch/KE03/PatchJournal.txt", "x"},
                                {"tmprestore/Info/RestoreInfo.inf", "x"}});
        EXPECT_TRUE(InstalledTree().empty());
        // From games/KE03 the name "../escape.bin" leads to games/escape.bin, which lies outside
        // the tree checked above.
        EXPECT_FALSE(fs::exists(dir / "games" / "escape.bin"));
        // There is no "Begin" in the list: the refusal comes before any progress is shown, and the
        // tile goes straight back to offering the install.
        EXPECT_EQ(installView->InstallCalls(), (std::vector<std::string>{"Idle", "Status TXT_GameInstall", "FailBox"}));
        EXPECT_TRUE(PageShows("Install"));
    }
}

TEST_F(InstallSandbox, MissingCdnFileIsAFailedDownloadAfterTheOthersArrived)
{
    const std::vector<ManifestFile> files = {{"a.bin", "aaaa"}, {"gone.bin", "zz"}};
    // The manifest lists both files but just the first is put on the CDN, so gone.bin cannot be
    // fetched.
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), {files[0]});
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"a.bin", "aaaa"}}));
    // The 6 announced bytes are the listed 4 + 2, including the file that never comes.
    // "Installing" is absent because that step follows only when all downloads have succeeded.
    EXPECT_EQ(installView->InstallCalls(),
              (std::vector<std::string>{"Begin 6 0", "Idle", "Status TXT_GameInstall", "FailBox"}));
    bool cancelledEvent = false;
    // Draining empties the event queue, so the events are looked at in this one pass. A failed
    // install is reported with the same event name as a cancelled one.
    for (const WatchData& w : DrainQueue())
        cancelledEvent = cancelledEvent || w.body.find("install_Cancelled") != std::string::npos;
    EXPECT_TRUE(cancelledEvent);
}

// A manifest entry served past its listed size (here without end) is a failed download at that
// size: the install ends with the failure box and keeps no partial file of it.
TEST_F(InstallSandbox, FileServedPastItsListedSizeIsAFailedDownload)
{
    const std::vector<ManifestFile> files = {{"a.bin", "aaaa"}, {"endless.bin", "zz"}};
    // The fault answers for endless.bin, which is therefore not among the CDN files given to the
    // run.
    svc.Fault("/cdn/inst/endless.bin", LoopbackService::FaultKind::Endless);
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), {files[0]});
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"a.bin", "aaaa"}}));
    EXPECT_EQ(installView->InstallCalls(),
              (std::vector<std::string>{"Begin 6 0", "Idle", "Status TXT_GameInstall", "FailBox"}));
    // The tile may be told of at most 4 + 2 bytes, so the surplus of the endless body must not be
    // counted.
    EXPECT_LE(installView->downloaded.load(), 6u) << "bytes taken past the listed sizes";
}

TEST_F(InstallSandbox, RetryAfterAFailedDownloadKeepsWhatArrivedAndCompletes)
{
    const std::vector<ManifestFile> files = {{"a.bin", std::string(5000, 'a')}, {"b.bin", "late"}};
    const std::string manifest = ManifestText(svc.Url("/cdn/inst/"), files);
    // Fails on purpose, as b.bin is not on the CDN yet, and leaves a.bin complete in the install
    // folder.
    RunInstall(manifest, {files[0]});
    ASSERT_EQ(installView->InstallCalls().back(), "FailBox");

    installView = std::make_shared<InstallView>();
    EngineSeam::SetGameView(installView);
    svc.ClearRequests();
    RunInstall(manifest, files);
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"a.bin", files[0].bytes}, {"b.bin", "late"}}));
    // The retry announces the full 5000 + 4 bytes again and not just the 4 that were still
    // missing.
    EXPECT_EQ(installView->InstallCalls(),
              (std::vector<std::string>{"Begin 5004 0", "Installing", "Idle", "Status TXT_GameInstall"}));
}

// The first "TotalCount" files are the install; further elements are not read.
TEST_F(InstallSandbox, CountBelowTheListTakesTheFirstFiles)
{
    // The third name would have the manifest refused if it were read, as the parent folder case
    // above shows. TotalSize still counts all three files, 7 bytes against the 6 that arrive, and
    // that must not fail the install.
    const std::vector<ManifestFile> files = {{"a.bin", "aaaa"}, {"b.bin", "bb"}, {"../not-read.bin", "x"}};
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files, 2), {files[0], files[1]});
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"a.bin", "aaaa"}, {"b.bin", "bb"}}));
    EXPECT_EQ(installView->InstallCalls().back(), "Status TXT_GameInstall");
    EXPECT_FALSE(FailBoxShown()) << "the install failed";
}

// Address and path limits count characters: a folder of non-ASCII letters whose paths stay within
// 255 characters but not within 255 bytes installs.
TEST_F(InstallSandbox, InstallIntoAFolderOfNonAsciiLetters)
{
    // 120 letters take 240 bytes, which still fits the 255 bytes that common Linux file systems
    // allow for a single name, while the path as a whole goes beyond 255.
    std::string letters;
    for (int i = 0; i < 120; ++i)
        letters += "\xc3\xa4";  // 'ä', two bytes
    gamesFolder = letters;
    const std::vector<ManifestFile> files = {{"data/a.bin", "aaaa"}, {"b.bin", "bb"}};
    // The 11 is the length of "/data/a.bin". This and the next check make sure the sandbox path
    // really lies between the two limits; if it did not, the run would prove nothing.
    ASSERT_GT(InstallFolder().string().size() + 11, 255u);
    ASSERT_LE(Utf16Length((InstallFolder() / "data/a.bin").string()), 255u);
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"data/a.bin", "aaaa"}, {"b.bin", "bb"}}));
    EXPECT_FALSE(FailBoxShown()) << "the install failed";
}

// A reinstall into a folder that still holds the files of an older version: the files of the
// listed sizes are not kept, whatever their size; the new version's bytes arrive.
TEST_F(InstallSandbox, ReinstallOverAnOlderVersionFetchesEveryFileAgain)
{
    // Both versions of a file have the same length, 11 bytes for a.bin, so size alone cannot tell
    // the old file from the new one.
    const std::vector<ManifestFile> v1 = {{"a.bin", "version 1 a"}, {"data/b.bin", "version 1 b"}};
    const std::vector<ManifestFile> v3 = {{"a.bin", "version 3 a"}, {"data/b.bin", "version 3 b"}};
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), v1), v1);
    ASSERT_EQ(InstalledTree(),
              (std::map<std::string, std::string>{{"a.bin", "version 1 a"}, {"data/b.bin", "version 1 b"}}));

    // The same manifest again after a whole install resumes nothing either (patches may have
    // changed the files since); then a manifest of another version.
    for (const auto* files : {&v1, &v3}) {
        std::map<std::string, std::string> expected;
        for (const ManifestFile& f : *files) {
            // Fills the old file with question marks up to exactly the listed size. A file that
            // was wrongly kept would show up as question marks in the tree.
            dir.Write(gamesFolder + "/KE03/" + f.name, std::string(f.bytes.size(), '?'));
            expected[f.name] = f.bytes;
        }
        NextRun();
        RunInstall(ManifestText(svc.Url("/cdn/inst/"), *files), *files);
        EXPECT_EQ(InstalledTree(), expected);
        EXPECT_FALSE(FailBoxShown()) << "the install failed";
    }
}

// An install that broke off keeps what a download of the same manifest left: whole files are not
// fetched again and a partial one continues at its end. Partial files of another manifest are not
// taken.
TEST_F(InstallSandbox, RetryOfTheSameManifestResumesAndAnotherManifestDoesNot)
{
    const std::vector<ManifestFile> files = {
        {"a.bin", std::string(500, 'a')}, {"b.bin", std::string(300, 'b')}, {"late.bin", "late"}};
    const std::string manifest = ManifestText(svc.Url("/cdn/inst/"), files);
    RunInstall(manifest, {files[0], files[1]});  // late.bin is missing: the install fails
    ASSERT_EQ(installView->InstallCalls().back(), "FailBox");
    // As if the run had been killed in the middle of b.bin.
    fs::rename(InstallFolder() / "b.bin", InstallFolder() / "b.bin.part");
    // Cut to 100 of its 300 bytes under the ".part" name, the name that an unfinished download
    // carries.
    fs::resize_file(InstallFolder() / "b.bin.part", 100);

    NextRun();
    RunInstall(manifest, files);
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{
                                   {"a.bin", files[0].bytes}, {"b.bin", files[1].bytes}, {"late.bin", "late"}}));
    // No request at all passes too. If one is sent, it must begin at byte 500, the end of the
    // 500-byte file, and so ask for nothing that is already there.
    for (const auto& r : svc.Requests("/cdn/inst/a.bin"))
        EXPECT_EQ(r.Header("Range"), "bytes=500-") << "a whole file was fetched again";
    const auto b = svc.Requests("/cdn/inst/b.bin");
    ASSERT_EQ(b.size(), 1u);
    // The partial file holds bytes 0 to 99, so the download continues at offset 100 and adds the
    // other 200.
    EXPECT_EQ(b[0].Header("Range"), "bytes=100-");

    // Another manifest of the same sizes: a partial file left by the first is begun from zero.
    const std::vector<ManifestFile> other = {{"a.bin", std::string(500, 'A')}, {"gone.bin", "zz"}};
    const std::string otherManifest = ManifestText(svc.Url("/cdn/inst/"), other);
    fs::remove_all(InstallFolder());
    // The successful retry above put late.bin on the CDN. It has to go again, or the next run
    // would complete and leave no broken-off install to test.
    fs::remove(dir / "cdn/inst/late.bin");
    RunInstall(manifest, {files[0], files[1]});  // fails at late.bin
    ASSERT_EQ(installView->InstallCalls().back(), "FailBox");
    fs::rename(InstallFolder() / "a.bin", InstallFolder() / "a.bin.part");
    // Keeps 400 of the 500 bytes. Resuming it under the other manifest would give 400 small
    // letters followed by 100 capitals, a file of the right size with the wrong content.
    fs::resize_file(InstallFolder() / "a.bin.part", 400);
    NextRun();
    RunInstall(otherManifest, {other[0], other[1]});
    // b.bin is not in the second manifest and still stays: an install does not delete files that
    // it does not list.
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{
                                   {"a.bin", other[0].bytes}, {"b.bin", files[1].bytes}, {"gone.bin", "zz"}}));
    const auto a = svc.Requests("/cdn/inst/a.bin");
    ASSERT_EQ(a.size(), 1u);
    // A request without a Range header and one for "bytes=0-" both fetch the file from its start,
    // so either is accepted.
    EXPECT_FALSE(a[0].HasHeader("Range") && a[0].Header("Range") != "bytes=0-") << a[0].Header("Range");
}

// A partial file of another manifest that cannot be removed (append-only for root, a folder it
// may not change for anyone else) is never resumed: the install fails without asking for its rest.
TEST_F(InstallSandbox, APartialFileOfAnotherManifestThatCannotBeRemovedIsNotResumed)
{
    // Placed before the run with no install having recorded it, so it cannot count as the
    // beginning of this manifest's a.bin.
    const fs::path part = dir.Write("games/KE03/a.bin.part", std::string(400, 'x'));
    // Reads the file's flags, changes the append-only bit and writes them back, so its other flags
    // are kept. Returns false where the file system has no such flags or the change is refused.
    const auto setAppendOnly = [&](bool on) {
        const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        // Written only if the flags could be read; otherwise the zero start value would replace
        // the flags that the file really has.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    // Root is not held back by folder permissions, but an append-only file cannot be deleted even
    // by root. Any other user cannot set that flag, but is stopped by a folder without write
    // permission.
    const bool root = ::geteuid() == 0;
    if (root ? !setAppendOnly(true) : ::chmod(InstallFolder().c_str(), 0555) != 0)
        GTEST_SKIP() << "the file system cannot keep a file from being removed";
    // Undoes the protection on every way out of the test, a failed assertion included; the sandbox
    // could not delete its folder otherwise.
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        if (root)
            setAppendOnly(false);
        else
            ::chmod(InstallFolder().c_str(), 0755);
    }};

    // Longer than the 400 bytes of the partial file, so a wrong resume would show as a request
    // starting at byte 400.
    const std::vector<ManifestFile> files = {{"a.bin", std::string(500, 'a')}};
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    EXPECT_EQ(installView->InstallCalls().back(), "FailBox");
    for (const auto& r : svc.Requests("/cdn/inst/a.bin"))
        EXPECT_FALSE(r.HasHeader("Range") && r.Header("Range") != "bytes=0-") << "resumed at " << r.Header("Range");
}

TEST_F(InstallSandbox, AnInstallIntoAFolderAnotherOperationHoldsEndsAtOnce)
{
    const std::vector<ManifestFile> files = {{"a.bin", "aaaa"}};
    // The lock is held through a separate object in this same process, and the install's own
    // attempt to take it must fail all the same.
    platform::FolderLock otherProcess(InstallFolder());
    ASSERT_TRUE(otherProcess.TryAcquire()) << otherProcess.Error();
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    EXPECT_TRUE(InstalledTree().empty());
    // The lock is tried before the first download, so the CDN must not have seen any request for
    // the file.
    EXPECT_TRUE(svc.Requests("/cdn/inst/a.bin").empty());
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_AlreadyRun"});
    // Neither "Begin" nor "FailBox" appears: the user is told by the message above, and this does
    // not count as a failed download.
    EXPECT_EQ(installView->InstallCalls(), (std::vector<std::string>{"Idle", "Status TXT_GameInstall"}));

    // The same install then goes through, which shows that the refused attempt left neither a task
    // nor a lock behind.
    otherProcess.Release();
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    EXPECT_EQ(InstalledTree(), (std::map<std::string, std::string>{{"a.bin", "aaaa"}}));
}

TEST_F(InstallSandbox, CancelAtTheTileEndsWithoutFailureBox)
{
    // Set before the run starts, so the cancel is already there when the download first asks for
    // it.
    installView->cancel = true;
    const std::vector<ManifestFile> files = {{"big.bin", std::string(2000000, 'q')}};
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    // Only a complete file would be wrong. Whether a part of it or nothing at all is left depends
    // on when the cancel is noticed, so the test does not fix that.
    EXPECT_NE(TempDir::Read(InstallFolder() / "big.bin"), files[0].bytes);
    EXPECT_EQ(installView->InstallCalls(),
              (std::vector<std::string>{"Begin 2000000 0", "Idle", "Status TXT_GameInstall"}));
    EXPECT_TRUE(PageShows("Install"));
    // A cancel is the user's choice and therefore must not produce an error report.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(InstallSandbox, DownloadsRunAtMostConnectionLimitAtOnceAndStartApart)
{
    std::mutex m;
    std::condition_variable arrived;
    // Replies in progress at the moment and, below it, the highest number seen. Both, and the list
    // of starts, are shared by the service's handlers and are touched only under the mutex.
    int now = 0;
    int most = 0;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<ManifestFile> files;
    const std::size_t count = 10;
    for (std::size_t i = 0; i < count; ++i) {
        // Every file gets its own letter and its own length, from 100 to 109 bytes, so mixed-up
        // bodies would not pass as each other.
        files.push_back({"f" + std::to_string(i), std::string(100 + i, static_cast<char>('a' + i))});
        // The handler takes a copy of the body because the vector keeps growing in this loop and
        // moves its elements when it does.
        svc.Handle("GET", "/slow/" + files.back().name,
                   [&, body = files.back().bytes](const LoopbackService::Request&) {
                       std::unique_lock lock(m);
                       starts.push_back(std::chrono::steady_clock::now());
                       most = std::max(most, ++now);
                       arrived.notify_all();
                       // Each reply waits until another download runs beside it (or none is left
                       // to come), so an overlap the limit allows is seen however loaded the machine.
                       arrived.wait_for(lock, 20s, [&] { return now >= 2 || starts.size() == count; });
                       // The wait has taken the mutex again when it returns, so the count goes
                       // down under the lock as well.
                       --now;
                       return LoopbackService::Reply{200, body, "application/octet-stream", {}};
                   });
    }
    // The CDN list is empty because the handlers above serve the bodies from the address /slow.
    RunInstall(ManifestText(svc.Url("/slow"), files), {});
    EXPECT_EQ(InstalledTree().size(), files.size());
    EXPECT_LE(most, GetMaxConnections());
    EXPECT_GE(most, 2);  // they do overlap
    ASSERT_EQ(starts.size(), files.size());
    // The downloader spaces its starts; the service sees each start after a delay of its own, so a
    // single gap can shrink on a loaded machine. The span of all starts cannot shrink by more than
    // the first one's delay: without spacing the ten starts arrive in a few bursts.
    std::sort(starts.begin(), starts.end());
    // Ten starts have nine gaps, so at 20 ms each the first and the last lie at least 180 ms
    // apart.
    EXPECT_GE(starts.back() - starts.front(), (count - 1) * 20ms);
}

TEST_F(InstallSandbox, StopDuringDownloadsEndsWithoutReportOrInstaller)
{
    const std::vector<ManifestFile> files = {{"a.bin", "aaaa"}, {"Setup.exe", "#!/bin/sh\n"}};
    Cdn("inst/a.bin", "aaaa");
    // The service takes the request and sends nothing back, so this download is certainly
    // unfinished when the stop comes.
    svc.Fault("/cdn/inst/Setup.exe", LoopbackService::FaultKind::StallBeforeHeaders);
    dir.Write("dl/file.json", ManifestText(svc.Url("/cdn/inst/"), files));
    GameInstaller& installer = GameInstaller::GetInstance();
    // The task is set up here and not by RunInstall, which waits for the task to end; this test
    // has to step in while it is still running.
    InstallTask task;
    task.gameIndex = kGame;
    task.downloadFolder = (dir / "dl").string() + "/";
    task.installFolder = InstallFolder().string();
    installer.AddInstallTask(task);
    // Clears events of the setup, so that the empty queue expected at the end speaks for this
    // install alone.
    DrainQueue();
    installer.StartManifestDownload(kGame);
    // Stopping earlier could come before the first download and test a different case.
    ASSERT_TRUE(svc.WaitForRequests("/cdn/inst/Setup.exe", 1));
    installer.StopInstallDownloads();
    // The 14 bytes are 4 for a.bin and 10 for the script line. Nothing follows "Begin": a stop
    // does not put the tile back as a cancel or a failure does.
    EXPECT_EQ(installView->InstallCalls(), std::vector<std::string>{"Begin 14 0"});
    EXPECT_TRUE(DrainQueue().empty());
    EXPECT_TRUE(installer.GetRunningInstallers().empty());
}

TEST_F(InstallSandbox, SpaceLineOfTheFolderBrowser)
{
    dir.Write("texttable_space.txt", "TXT_NeedSpace\tNeed\nTXT_CurrentSpace\tFree\n");
    TextTable::GetInstance().Load("space", dir.path().string());
    // The needed space is the same in all three lines; only the free space comes from the
    // argument. A GB is 2 to the power of 30 bytes here, so 1610612736 bytes read as 1.500GB.
    EXPECT_EQ(GameInstaller::InstallSpaceText(0), "Need 0.009GB  Free 0.000GB");
    EXPECT_EQ(GameInstaller::InstallSpaceText(std::uint64_t{5} << 30), "Need 0.009GB  Free 5.000GB");
    EXPECT_EQ(GameInstaller::InstallSpaceText(1610612736), "Need 0.009GB  Free 1.500GB");
}

TEST(InstallManagerNames, InstallerFileAndBaseAddress)
{
    // Upper and lower case count the same, and folders in front of the name do not matter. The
    // ".exe" must end the name, which keeps the signature file "setup.exe.sig" from being started,
    // and a name that has it twice is refused.
    const std::pair<const char*, bool> names[] = {
        {"Setup.EXE", true},  {"setup.exe", true},      {"bin/Game.exe", true}, {"setup.exe.txt", false},
        {"a.exe.exe", false}, {"setup.exe.sig", false}, {"exe", false},         {".exe", true}};
    for (const auto& [name, installer] : names)
        EXPECT_EQ(cMgrDownloader::IsInstallerName(name), installer) << name;
    // Adds the closing slash only where it is missing, so an address that already has one is not
    // given a second.
    EXPECT_EQ(cMgrDownloader::BaseUrl("http://h/x"), "http://h/x/");
    EXPECT_EQ(cMgrDownloader::BaseUrl("http://h/x/"), "http://h/x/");
}

// ---- the signed installer ---------------------------------------------------------------------------

class InstallerSandbox : public InstallSandbox {
protected:
    void SetUp() override
    {
        // The key pair is made anew for each test with the openssl command, which has to be
        // installed. A failed assertion during set-up makes the test fail without running its
        // body.
        InstallSandbox::SetUp();
        key_ = dir / "keys" / "ed25519.pem";
        fs::create_directories(key_.parent_path());
        ASSERT_TRUE(codec_test::RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key_.string()}));
        ASSERT_TRUE(
            codec_test::RunTool({"openssl", "pkey", "-in", key_.string(), "-pubout"}, dir / "keys" / "pub.pem"));
        publicKey = TempDir::Read(dir / "keys" / "pub.pem");
    }

    // Returns the raw detached signature over exactly these bytes. Each call overwrites the same
    // two working files, which is why the result is read into a string at once.
    std::string Sign(const std::string& bytes, const fs::path& key)
    {
        const auto in = dir.Write("keys/in", bytes);
        const auto out = dir / "keys" / "sig";
        // A fatal assertion needs a function that returns nothing, so a failure of the tool is
        // recorded here and the method goes on to the read.
        EXPECT_TRUE(codec_test::RunTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in",
                                         in.string(), "-out", out.string()}));
        return TempDir::Read(out);
    }

    void UsePublisherKey(const std::string& pem)
    {
        // The key reaches the installer through the deployment settings, as JSON. A PEM text has
        // line breaks, which the quoting turns into escapes; an empty text means that no publisher
        // key is set.
        PointDeploymentAt(svc, ServiceCodesJson() + ",\"publisher_key\":" + Json::valueToQuotedString(pem.c_str()));
    }

    // A stub installer that takes a while, then leaves a marker where the test can see it.
    std::string StubInstaller() const { return "#!/bin/sh\nsleep 1\necho ran > '" + (dir / "marker").string() + "'\n"; }

    // Installs a signed stub whose game registers itself the way a real installer would: its own
    // key naming the folder, the game's executable among the downloaded files.
    void InstallRegisteringGame()
    {
        // Live and stage records are set alike, so the outcome does not depend on the mode the
        // launcher runs in.
        EditGame([&](GameInfo& g) {
            g.live.altRegistryKey = g.stage.altRegistryKey = "SOFTWARE\\Maker\\Game3";
            g.live.executableFileName = g.stage.executableFileName = "game.bin";
        });
        UsePublisherKey(publicKey);
        // Written before the run because the stub only leaves a marker; once it has ended, the
        // registry looks as if it had registered the game. The quoted path and the argument are
        // the form of a launch command.
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Maker\\Game3",
                                          "\"" + InstallFolder().string() + "/game.bin\" -x", "", 0));
        const std::string stub = StubInstaller();
        // The signature travels as an ordinary listed file, named after the installer with ".sig"
        // added. game.bin is listed so that the registered command leads to a file that exists.
        const std::vector<ManifestFile> files = {
            {"Setup.exe", stub}, {"Setup.exe.sig", Sign(stub, key_)}, {"game.bin", "g"}};
        RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    }

    // InstallRegisteringGame for a game whose newest version (2, no files) is above the installed
    // one: the install hands it to the game manager, whose access check `api` answers; returns once
    // the patch, if any, has ended.
    void InstallGameDueAPatch(std::shared_ptr<WebApi> api)
    {
        // The game manager is shared by all tests, so the members replaced here are put back at
        // the end of this method.
        GameManager& manager = GameManager::GetInstance();
        manager.webApi = std::move(api);
        manager.isGameRunning = [](std::int32_t) { return false; };
        manager.checkInstallPath = [](std::int32_t) { return false; };
        // The newest version is 2 and its file list is empty, so the patch raises the version
        // without changing a file.
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {});
        InstallRegisteringGame();
        // The patch runs on worker threads that may still use the replaced members, so they have
        // to finish before the lines below restore them.
        manager.WaitForPatchWorkers();
        manager.webApi = std::make_shared<NetworkWebApi>();
        manager.isGameRunning = IsGameRunning;
        manager.checkInstallPath = CheckInstallPath;
    }

    fs::path key_;
    std::string publicKey;
};

TEST_F(InstallerSandbox, SignedInstallerStartsUnsignedOrWithoutKeyDoesNot)
{
    const std::string stub = StubInstaller();
    const auto otherKey = dir / "keys" / "other.pem";
    ASSERT_TRUE(codec_test::RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", otherKey.string()}));
    struct Case {
        const char* what;
        bool withKey;
        std::string signature;
        bool starts;
    };
    // Each refused case differs from the good one in a single point: the signing key, the signed
    // bytes (one "#" more) or the configured key. The last one has a valid signature and must
    // still be refused, as there is nothing to check it against.
    const Case cases[] = {
        {"good signature", true, Sign(stub, key_), true},
        {"signed by another key", true, Sign(stub, otherKey), false},
        {"signature of other bytes", true, Sign(stub + "#", key_), false},
        {"no publisher key", false, Sign(stub, key_), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marker and folder go before every case, so a start in an earlier case cannot be taken
        // for one in this case.
        fs::remove(dir / "marker");
        fs::remove_all(InstallFolder());
        installView = std::make_shared<InstallView>();
        EngineSeam::SetGameView(installView);
        UsePublisherKey(c.withKey ? publicKey : "");
        // Drops the events of the case before, so that those collected after the run belong to
        // this one.
        DrainQueue();
        const std::vector<ManifestFile> files = {
            {"data.bin", "payload"}, {"Setup.exe", stub}, {"Setup.exe.sig", c.signature}};
        RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
        std::vector<std::string> events;
        for (const WatchData& w : DrainQueue())
            events.push_back(w.body);
        // Searches for the action with its quotes. Without the closing quote, "install" would also
        // be found inside "install_Cancelled" and a refused case would look like a finished one.
        const auto has = [&](const char* action) {
            return std::any_of(events.begin(), events.end(), [&](const std::string& b) {
                return b.find(std::string("\"") + action + "\"") != std::string::npos;
            });
        };
        if (c.starts) {
            // The manager waited for the installer to end before it finished the install.
            EXPECT_TRUE(fs::exists(dir / "marker"));
            EXPECT_TRUE(has("install"));
        } else {
            // A started installer would have been waited for, as above: its marker would be there.
            EXPECT_FALSE(fs::exists(dir / "marker"));
            EXPECT_FALSE(has("install"));
            EXPECT_TRUE(has("install_Cancelled"));
        }
        // The total is 7 bytes of "payload" plus the stub and its signature. These three calls are
        // the same in all cases: the tile already shows the running installer when the signature
        // is refused.
        const std::vector<std::string> begin = {"Begin " + std::to_string(7 + stub.size() + c.signature.size()) + " 0",
                                                "Installing", "RunningInstaller"};
        const auto calls = installView->InstallCalls();
        // Stops the test here if there are fewer calls, as the next line reads the first three.
        ASSERT_GE(calls.size(), 3U);
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), begin);
        // The installer registered nothing: 'Install' is offered again either way.
        EXPECT_EQ(calls.back(), "Status TXT_GameInstall");
        EXPECT_TRUE(PageShows("Install"));
        EXPECT_TRUE(GameInstaller::GetInstance().GetRunningInstallers().empty());
    }
}

TEST_F(InstallerSandbox, InstallerThatRegistersTheGameOffersExecute)
{
    InstallRegisteringGame();
    std::string path;
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, kRegistryKey, "PATH", path));
    // The folder is stored with a closing slash and without the program name, as taken from the
    // command "<folder>/game.bin" -x.
    EXPECT_EQ(path, InstallFolder().string() + "/");
    // The game counts as installed once its own registry key names the folder, so the tile offers
    // to start it and no longer to install it.
    EXPECT_EQ(installView->InstallCalls().back(), "Status TXT_GameStart");
    EXPECT_TRUE(PageShows("Execute"));
}

TEST_F(InstallerSandbox, NewInstallNeedingAPatchGoesToTheGameManager)
{
    // With its default answers the access check lets the patch run, in contrast to the next test.
    InstallGameDueAPatch(std::make_shared<AccessApi>());
    EXPECT_EQ(InstalledVersion(), 2U);  // installed as 0, patched to the newest
    EXPECT_TRUE(PageShows("Patch")) << ::testing::PrintToString(page->Scripts());
    const auto calls = installView->InstallCalls();
    // Version 0 is too old to play, so the tile must not offer a start at any point before the
    // patch has been handed over.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Status TXT_GameStart"), 0);
    EXPECT_TRUE(box->Messages().empty());
}

// Every end of an install tells the page and the tile where the game stands: a new install whose
// patch the service refuses (under maintenance) stands installed with its patch due, and a manifest
// without an installer leaves the game to install.
TEST_F(InstallerSandbox, EveryEndOfAnInstallShowsTheGamesStateOnThePage)
{
    auto api = std::make_shared<AccessApi>();
    // The install itself goes through; the access check is reached when the patch is due, and
    // there the maintenance answer refuses it.
    api->maintenance = true;
    InstallGameDueAPatch(api);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_Maintenance_State"});
    // Version 0 is what a new install records, and it stays because the patch did not run.
    EXPECT_EQ(InstalledVersion(), 0U);
    ASSERT_FALSE(page->Scripts().empty());
    // Compares the last script, since the page has to end on this state and not just pass through
    // it.
    EXPECT_EQ(page->Scripts().back(), "kEsuGameButtonChange('KE03','Patch')");
    EXPECT_EQ(installView->InstallCalls().back(), "Status TXT_GamePatch");

    NextRun();
    // Takes away the game's files while its registry entries stay. The following manifest brings
    // neither an installer nor game.bin, so the game has to be offered for install again.
    fs::remove_all(InstallFolder());
    const std::vector<ManifestFile> files = {{"data.bin", "payload"}};
    RunInstall(ManifestText(svc.Url("/cdn/inst/"), files), files);
    ASSERT_FALSE(page->Scripts().empty());
    EXPECT_EQ(page->Scripts().back(), "kEsuGameButtonChange('KE03','Install')");
    EXPECT_EQ(installView->InstallCalls(),
              (std::vector<std::string>{"Begin 7 0", "Installing", "Idle", "Status TXT_GameInstall"}));
}

TEST_F(InstallerSandbox, SignatureCheckTable)
{
    // A second kind of publisher key: the check accepts RSA signatures over SHA-256 as well as
    // ed25519 ones.
    const auto rsaKey = dir / "keys" / "rsa.pem";
    ASSERT_TRUE(codec_test::RunTool(
        {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", rsaKey.string()}));
    ASSERT_TRUE(codec_test::RunTool({"openssl", "pkey", "-in", rsaKey.string(), "-pubout"}, dir / "keys" / "rsa.pub"));
    // The signatures below are made over these same bytes, and the check reads them from this file
    // with the signature beside it.
    const auto program = dir.Write("inst/Setup.exe", "installer bytes");
    const auto rsaSig = dir / "keys" / "rsa.sig";
    ASSERT_TRUE(codec_test::RunTool(
        {"openssl", "dgst", "-sha256", "-sign", rsaKey.string(), "-out", rsaSig.string(), program.string()}));
    struct Case {
        const char* what;
        std::string key;
        // No value means that the signature file does not exist, an empty string that it exists
        // with no bytes; both have to be refused.
        std::optional<std::string> signature;
        bool ok;
    };
    // The refused rows each break one part: the key type does not fit the signature, the key is
    // absent or unreadable, a private key stands where the public one belongs, or the signature is
    // absent or empty.
    const Case cases[] = {
        {"ed25519", publicKey, Sign("installer bytes", key_), true},
        {"rsa sha-256", TempDir::Read(dir / "keys" / "rsa.pub"), TempDir::Read(rsaSig), true},
        {"rsa signature, ed25519 key", publicKey, TempDir::Read(rsaSig), false},
        {"no key", "", Sign("installer bytes", key_), false},
        {"key is not PEM", "not a key", Sign("installer bytes", key_), false},
        {"private key as publisher key", TempDir::Read(key_), Sign("installer bytes", key_), false},
        {"no signature file", publicKey, std::nullopt, false},
        {"empty signature", publicKey, "", false},
    };
    for (const Case& c : cases) {
        // Removes the signature of the previous row, which would otherwise still be there for the
        // row that is meant to have none.
        fs::remove(program.string() + ".sig");
        if (c.signature)
            dir.Write("inst/Setup.exe.sig", *c.signature);
        std::string error;
        EXPECT_EQ(GameInstaller::VerifyInstallerSignature(program.string(), c.key, &error), c.ok) << c.what;
        // Works in both directions: an accepted signature leaves the error text empty and a
        // refused one must give a reason.
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    }
}

// ---- install request and manifest ---------------------------------------------------------------------

TEST_F(InstallSandbox, ManifestFetchFillsTheTaskOrReportsWhyNot)
{
    GameInstaller& installer = GameInstaller::GetInstance();
    // 1999 bytes show how the size is rounded: the kilobytes are cut to a whole number before they
    // become a float, so 1.0 is expected and not 1.9 or 2.
    Cdn("m/total.json", "{\"TotalCount\":0,\"TotalSize\":1999,\"URL\":\"x\",\"FileList\":[]}");
    Cdn("m/nototal.json", "{\"TotalCount\":0,\"URL\":\"x\"}");
    InstallTask task;
    ASSERT_TRUE(installer.StartInstallDownload(svc.Url("/cdn/m/total.json"), "KE03", task));
    EXPECT_EQ(task.totalBytes, 1999);
    EXPECT_EQ(task.totalKilobytes, 1.0F);
    // The empty last part gives the expected path a closing slash, so the comparison also pins
    // that. The folder is made below the current directory, one for each service code.
    EXPECT_EQ(fs::path(task.downloadFolder), fs::current_path() / "Output" / "Install" / "KE03" / "");
    EXPECT_TRUE(fs::exists(fs::path(task.downloadFolder) / "file.json"));
    EXPECT_TRUE(box->Messages().empty());

    InstallTask none;
    // A manifest that arrives without a total size fails without a box, whereas one that cannot be
    // fetched, as in the next call, shows the error.
    EXPECT_FALSE(installer.StartInstallDownload(svc.Url("/cdn/m/nototal.json"), "KE03", none));
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_FALSE(installer.StartInstallDownload(svc.Url("/cdn/m/missing.json"), "KE03", none));
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_InstallGame_ERROR"});
    // The code becomes a folder name below Output/Install, so one that would lead out of that
    // folder is refused although the address is good.
    EXPECT_FALSE(installer.StartInstallDownload(svc.Url("/cdn/m/total.json"), "../KE03", none));
}

// The manifest has the ten-minute deadline of its download (here shortened for the test): one
// still arriving then fails the install request like any failed fetch.
TEST_F(InstallSandbox, ManifestFetchEndsAtItsDeadline)
{
    Cdn("m/slow.json", "{\"TotalCount\":0,\"TotalSize\":1,\"URL\":\"x\",\"FileList\":[]}" + std::string(70000, ' '));
    // More than a minute for the file, never below 1 B/s.
    svc.Fault("/cdn/m/slow.json", LoopbackService::FaultKind::Slow, TrickleAt(1024));
    // Must be set before the fetch begins. It shortens the wait to 300 ms, far below the 68
    // seconds or so that about 70000 bytes take at 1024 bytes a second.
    ShortenDownloadDeadline("/cdn/m/slow.json", 300ms);
    InstallTask task;
    // Starts as true, so that the false expected below can only come from the call itself.
    bool fetched = true;
    ASSERT_TRUE(RunBounded(
        [&] { fetched = GameInstaller::GetInstance().StartInstallDownload(svc.Url("/cdn/m/slow.json"), "KE03", task); },
        NetworkWeb::AbortRequests, "the manifest fetch"));
    EXPECT_FALSE(fetched);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_InstallGame_ERROR"});
    // These are the deadlines as the fetch asked for them, before the test shortened them: ten
    // minutes less the little time that has passed, hence the range from nine to ten.
    const auto deadlines = DownloadDeadlines();
    ASSERT_EQ(deadlines.size(), 1u);
    EXPECT_GT(deadlines[0], std::chrono::minutes(9));
    EXPECT_LE(deadlines[0], std::chrono::minutes(10));
    ASSERT_FALSE(Reports().empty());
    EXPECT_NE(Reports().back().find("did not end by its deadline"), std::string::npos) << Reports().back();
}

// A folder that cannot be made or written is refused with a box that names it, not with a
// failure later. As root (who may write anything) the unwritable folder is tried by a child that
// is the "nobody" user; its exit status tells what it saw.
TEST_F(InstallSandbox, InstallFolderThatCannotBeWrittenIsRefusedWithABox)
{
    // The {0} is replaced by the folder in the message, which lets the test check that the box
    // names the right one.
    dir.Write("texttable_folder.txt", "TXT_Error\tTXT_Error\nTXT_Install_Folder_Error\tcannot write {0}\n");
    TextTable::GetInstance().Load("folder", dir.path().string());
    GameInstaller& installer = GameInstaller::GetInstance();
    std::string chosen;
    // Captures the variable by reference, so each attempt below can set a new answer without
    // installing another chooser.
    installer.SetFolderChooser([&](std::int32_t, const std::string&) { return chosen; });
    // True only if no folder came back and the single box shown names the game's own subfolder,
    // KE03, and not the folder that was chosen. The box is cleared first so that earlier messages
    // do not count.
    const auto refused = [&](const fs::path& folder) {
        chosen = folder.string();
        box->Clear();
        return installer.ChooseInstallFolder(kGame).empty() &&
               box->Messages() == std::vector<std::string>{"cannot write " + (folder / "KE03").string()};
    };

    // No subfolder can be made below a regular file, so this case fails for root as well.
    dir.Write("file", "x");  // a file where the folder belongs
    EXPECT_TRUE(refused(dir / "file"));
    fs::create_directories(dir / "open");
    // A writable folder is accepted, and the next line shows that its game subfolder has been made
    // by then.
    EXPECT_FALSE(refused(dir / "open"));
    EXPECT_TRUE(fs::is_directory(dir / "open/KE03"));

    fs::create_directories(dir / "closed");
    // Lets other users pass through the sandbox folder. Otherwise the child could fail on the way
    // there and not at the closed folder.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "closed", fs::perms(0555));
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The user is changed last, because after that the process has no right left to change
            // its groups. The child ends with _exit, so it runs neither the fixture's clean-up nor
            // the remaining tests a second time.
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(!dropped ? 2 : refused(dir / "closed") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that was killed by a signal has no exit status to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: could not become the nobody user";
    } else {
        EXPECT_TRUE(refused(dir / "closed"));
    }
    // Made writable again so that the sandbox can be cleaned up.
    fs::permissions(dir / "closed", fs::perms(0755));
}

TEST_F(InstallSandbox, RequestInstallRecordsTaskAndStartsTheManager)
{
    GameInstaller& installer = GameInstaller::GetInstance();
    // The test keeps a pointer to the same object that the installer uses, so changing a flag
    // takes effect at the next request.
    auto api = std::make_shared<AccessApi>();
    installer.SetWebApi(api);
    // Refusals of the access check: a box each, no task.
    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { api->requestFails = true; }, "TXT_NETWORK_ERROR"},
        {[&] { api->play = false; }, "TXT_GAME_ACCESS_ERROR"},
    };
    // Starts each refusal from the default answers, so that one flag alone causes it.
    for (const auto& [set, message] : refusals) {
        *api = AccessApi{};
        set();
        installer.RequestInstall(kGame, {"KE03"});
        EXPECT_FALSE(installer.HasInstallTask(kGame));
        ASSERT_FALSE(box->Messages().empty());
        EXPECT_EQ(box->Messages().back(), message);
    }
    *api = AccessApi{};
    // Remembers how many boxes the refusals showed. The count is compared at the very end, so a
    // box from any of the later requests would be noticed.
    const auto boxes = box->Messages().size();
    const std::vector<ManifestFile> files = {{"a.bin", "abc"}};
    Cdn("inst/a.bin", "abc");
    // This time the manifest is fetched from the CDN through the catalog's install address and is
    // not laid into the download folder by the test.
    Cdn("m/file.json", ManifestText(svc.Url("/cdn/inst"), files));
    EditGame([&](GameInfo& g) { g.live.installUrl = g.stage.installUrl = svc.Url("/cdn/m/file.json"); });
    // The folder browser's start folder is made below $HOME.
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", dir.path().c_str(), 1);
    std::string offered;
    // An empty answer stands for a cancelled folder browser. The start folder offered to the user
    // is kept for the checks below.
    installer.SetFolderChooser([&](std::int32_t, const std::string& start) {
        offered = start;
        return std::string();
    });
    installer.RequestInstall(kGame, {"KE03"});
    EXPECT_FALSE(installer.HasInstallTask(kGame));  // cancelled at the folder browser
    EXPECT_EQ(offered, (dir / "KESU" / "download").string() + "/");
    EXPECT_TRUE(fs::is_directory(offered));
    setenv("HOME", oldHome.c_str(), 1);

    // Answers with the games folder only; the installer adds KE03 itself, which is why the file is
    // later found below InstallFolder.
    installer.SetFolderChooser([&](std::int32_t, const std::string&) { return (dir / "games").string(); });
    installer.RequestInstall(kGame, {"KE03"});
    EXPECT_TRUE(PageShows("Installing"));
    const std::vector<WatchData> events = DrainQueue();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const WatchData& w) { return w.body.find("\"download\"") != std::string::npos; }));
    const auto tile = installView->Calls();
    EXPECT_NE(std::find(tile.begin(), tile.end(), "AddGame 3"), tile.end());
    // The request returns while the install is still running, so the result can be read only after
    // the task has been dropped.
    ASSERT_TRUE(WaitUntil([&] { return !installer.HasInstallTask(kGame); }, "the install task to end"));
    installer.StopInstallDownloads();
    EXPECT_EQ(TempDir::Read(InstallFolder() / "a.bin"), "abc");

    // Installed already: nothing happens, nothing is shown.
    InstallGame(1);
    // A further request for an installed game must leave this count unchanged.
    const auto scripts = page->Scripts().size();
    installer.RequestInstall(kGame, {"KE03"});
    EXPECT_FALSE(installer.HasInstallTask(kGame));
    EXPECT_EQ(page->Scripts().size(), scripts);
    EXPECT_EQ(box->Messages().size(), boxes);
}

// ---- detection and lists --------------------------------------------------------------------------------

TEST(InstallDetection, FolderOfTheFoundCommand)
{
    // The opening quote is dropped and the text is kept up to and including the last separator,
    // with either kind of slash: /home/u/games/g/run.sh gives /home/u/games/g/. A command without
    // a separator gives an empty folder.
    const std::pair<const char*, const char*> cases[] = {
        {"\"C:\\Games\\G\\g.exe\" -run", "C:\\Games\\G\\"},
        {"C:\\Games\\G\\g.exe -run", "C:\\Games\\G\\"},
        {"\"C:\\Games\\G\\g.exe\" -mode a\\b", "C:\\Games\\G\\g.exe\" -mode a\\"},
        {"/home/u/games/g/run.sh", "/home/u/games/g/"},
        {"\"/home/u/g/run\" %1", "/home/u/g/"},
        {"run.sh", ""},
        {"", ""},
    };
    for (const auto& [command, folder] : cases)
        EXPECT_EQ(GameInstaller::InstallFolderFromCommand(command), folder) << command;
}

TEST_F(InstallSandbox, DetectInstallWritesTheGameKeyFromAltKeyOrProtocol)
{
    // One row says which keys the catalog names, what the registry holds under them and what the
    // detection must then write under the game's own key.
    struct Case {
        const char* what;
        bool altKey;
        bool protocolKey;
        std::string altPath;      // value written under the alternative key ("" = none)
        std::string protocolCmd;  // HKCR command ("" = none)
        bool stageMode;
        std::string expectedPath;  // "" = no game key written
        std::string expectedFile;
    };
    // This folder is never created: the detection goes by the registry values and does not need
    // the files to exist.
    const std::string folder = (dir / "found").string();
    // In the first row both sources have an answer and the alternative key wins over
    // "/elsewhere/x". The protocol command counts only when the first gives nothing, and a key
    // that the catalog does not name is not read even if it has a value.
    const Case cases[] = {
        {"alternative key", true, true, folder + "/game.bin", "\"/elsewhere/x\" %1", false, folder + "/", "live.bin"},
        {"protocol command when the alternative key is empty", true, true, "", "\"" + folder + "/g\" %1", false,
         folder + "/", "live.bin"},
        {"stage executable", true, false, folder + "/game.bin", "", true, folder + "/", "stage.bin"},
        {"neither key in the catalog", false, false, folder + "/game.bin", "", false, "", ""},
        {"nothing found", true, true, "", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker file switches to stage mode, so it is removed before each row and written
        // again just for the row that asks for it.
        fs::remove(dir / "_stagemode.txt");
        if (c.stageMode)
            dir.Write("_stagemode.txt", "");
        EditGame([&](GameInfo& g) {
            for (GameModeInfo* m : {&g.live, &g.stage}) {
                m->altRegistryKey = c.altKey ? "SOFTWARE\\Maker\\G3" : "";
                m->protocolKey = c.protocolKey ? "kegame3" : "";
                m->patchUrl.clear();
            }
            g.live.executableFileName = "live.bin";
            g.stage.executableFileName = "stage.bin";
        });
        // All three keys are deleted, as a value left by the row before could answer for this one
        // or pass for a newly written result.
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kRegistryKey);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, "SOFTWARE\\Maker\\G3");
        platform::Registry().DeleteKey(RegistryRoot::HKCR, "kegame3\\Shell\\Open\\Command");
        if (!c.altPath.empty()) {
            ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Maker\\G3", c.altPath, "", 0));
        }
        if (!c.protocolCmd.empty()) {
            ASSERT_TRUE(platform::Registry().CreateKey(RegistryRoot::HKCR, "kegame3\\Shell\\Open\\Command").ok);
            ASSERT_TRUE(platform::Registry()
                            .WriteString(RegistryRoot::HKCR, "kegame3\\Shell\\Open\\Command", "", c.protocolCmd)
                            .ok);
        }
        GameInstaller::GetInstance().DetectInstall(kGame, true);
        // Both begin empty and stay so when the game's key was not written, which is what the rows
        // without a find expect; the return values are therefore not looked at.
        std::string path;
        std::string file;
        ReadRegistryString(RegistryRoot::HKCU, kRegistryKey, "PATH", path);
        ReadRegistryString(RegistryRoot::HKCU, kRegistryKey, "FILENAME", file);
        EXPECT_EQ(path, c.expectedPath);
        EXPECT_EQ(file, c.expectedFile);
    }
    fs::remove(dir / "_stagemode.txt");
}

TEST_F(InstallSandbox, CatalogDetectorFindsAGameInstalledOutsideTheLauncher)
{
    EditGame([&](GameInfo& g) { g.live.altRegistryKey = g.stage.altRegistryKey = "SOFTWARE\\Maker\\G3"; });
    const std::string folder = (dir / "outside").string() + "/";
    // The key holds a plain command with no quotes, from which the folder alone is to be taken.
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Maker\\G3", folder + "run.bin", "", 0));
    LauncherContext& context = LauncherContext::GetInstance();
    std::vector<std::int32_t> games;
    context.GetGamesByLastRun(games);
    EXPECT_TRUE(games.empty());  // no detector: the game's own key is missing

    context.SetInstallDetector(std::make_shared<GameInstallDetector>());
    // The same list is asked for again, this time with a detector that can find the game by its
    // alternative key and write the missing one.
    context.GetGamesByLastRun(games);
    // Taken out before the checks, because the context is shared and a failed assertion must not
    // leave the detector to later tests.
    context.SetInstallDetector(nullptr);
    EXPECT_EQ(games, std::vector<std::int32_t>{kGame});
    std::string path;
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, kRegistryKey, "PATH", path));
    EXPECT_EQ(path, folder);
}

TEST_F(InstallSandbox, RunningInstallerAndTaskLists)
{
    GameInstaller& installer = GameInstaller::GetInstance();
    // The second entry for the same game is not taken: each game has one running installer and the
    // first one stays. So three calls leave two entries.
    installer.AddRunningInstaller({kGame, "first.exe"});
    installer.AddRunningInstaller({kGame, "second.exe"});
    installer.AddRunningInstaller({5, "other.exe"});
    ASSERT_EQ(installer.GetRunningInstallers().size(), 2U);
    EXPECT_EQ(installer.GetRunningInstallers()[0].executableName, "first.exe");

    std::set<std::string> runningNow = {"first.exe", "other.exe"};
    // Answers from a set that the test changes as it goes, so installers "end" without any process
    // being started.
    installer.SetProcessRunningTest([&](const std::string& name) { return runningNow.count(name) > 0; });
    // Zero means that no listed installer has ended.
    EXPECT_EQ(installer.PollFinishedInstaller(), 0);
    runningNow = {"first.exe"};
    EXPECT_EQ(installer.PollFinishedInstaller(), 5);  // only the second listed has ended
    // Taken off the list by the test, so only kGame is left for the last poll to find.
    installer.RemoveRunningInstaller(5);
    runningNow.clear();
    EXPECT_EQ(installer.PollFinishedInstaller(), kGame);

    InstallTask task;
    task.gameIndex = kGame;
    installer.AddInstallTask(task);
    EXPECT_TRUE(installer.IsInstalling());
    // The function gets the recorded task itself and not a copy, so the change is seen by the next
    // read.
    EXPECT_TRUE(installer.WithInstallTask(kGame, [](InstallTask& t) { t.installerFile = "Setup.exe"; }));
    EXPECT_EQ(installer.GetInstallTask(kGame).installerFile, "Setup.exe");
    // A game without a task gives an empty one with index 0, so a caller has to look at the index
    // before using the rest.
    EXPECT_EQ(installer.GetInstallTask(7).gameIndex, 0);
    // Not installed: the task is dropped and the game counts as neither.
    EXPECT_FALSE(installer.RefreshInstallTask(kGame));
    EXPECT_FALSE(installer.HasInstallTask(kGame));
    installer.AddInstallTask(task);
    // With version 1 recorded the game counts as installed, and the same call that dropped the
    // task above now keeps it.
    InstallGame(1);
    EXPECT_TRUE(installer.RefreshInstallTask(kGame));
    EXPECT_TRUE(installer.HasInstallTask(kGame));
}
