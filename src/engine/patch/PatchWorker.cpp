#include "engine/patch/PatchWorker.h"

#include "codec/BsPatch.h"
#include "codec/DeltaPatch.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"
#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/PatchJournal.h"
#include "engine/patch/VersionStamp.h"
#include "net/NetworkWeb.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// `root` may end in "/"; the name must stay below it.
std::string Join(std::string root, const std::string& name)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const auto joined = SafeJoin(root, name);
    return joined ? joined->string() : std::string();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool MakeParent(const std::string& path)
{
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    fs::create_directories(parent, ec);
    return fs::is_directory(parent, ec);
}

bool Unpack(const std::string& source, const std::string& destination, const PatchFileEntry& entry)
{
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    FileTime time;
    time.low = static_cast<std::uint32_t>(entry.fileTimeLow);
    time.high = static_cast<std::uint32_t>(entry.fileTimeHigh);
    return front.Uncompress(source, destination, &time);
}

// The last extension of a path's file name, with its period; empty when it has none.
std::string ExtensionOf(const std::string& path)
{
    const auto sep = path.find_last_of("/\\");
    const auto dot = path.rfind('.');
    return dot == std::string::npos || (sep != std::string::npos && dot < sep) ? std::string() : path.substr(dot);
}

// Both delta kinds of one target share the target's key; the target is the path without the
// last ".diff" / ".diff2".
std::string DeltaTarget(const std::string& path) { return path.substr(0, path.size() - ExtensionOf(path).size()); }

bool IsDiff2(const PatchFileEntry& e) { return ExtensionOf(e.pathLower) == ".diff2"; }

// Size of a regular file, 0 when there is none.
std::uint64_t SizeOf(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
               ? static_cast<std::uint64_t>(st.st_size)
               : 0;
}

// Download name of the n-th delta of a chain: "<dir>/<F>.<E>/<F>.<E>_<n>" where F is the file
// name without its extension E (E keeps its period). The folders of the target are kept, so two
// targets of one name in different folders do not share downloads.
std::string DeltaSubPath(const PatchFileEntry& delta, std::size_t n)
{
    const std::string path = ToNativePath(delta.path);
    const auto sep = path.rfind('/');
    const std::string dir = sep == std::string::npos ? "" : path.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    const std::string base = stem + "." + ext;
    return dir + base + "/" + base + "_" + std::to_string(n);
}

class Worker {
public:
    Worker(PatchTaskOwner& owner, std::int32_t game) : owner_(owner), game_(game) {}
    void Run();

private:
    enum class Outcome { Ok, Failed, Cancelled, Stopped };

    bool Stopped() const { return stop_->load(); }
    std::shared_ptr<IGameView> View() const { return EngineSeam::GameView(); }
    // `listedSize`: the file's size in its list, its bound; a size the disk has no room for fails
    // before the download starts. 0 (not listed, or the whole-file fallback): the disk's reserve is
    // the only bound. Payload files have no deadline: a slow line is honest.
    Outcome Download(const std::string& url, const std::string& local, const std::string& shown, bool progress,
                     std::string& error, std::uint64_t listedSize);
    // Runs `step`, which writes files (from the network, a codec or a copy), and remembers whether
    // its failure was for want of disk room (the failure box then shows the disk-space text).
    template <class Step> bool Writes(Step&& step);
    static std::uint64_t ListedSize(const PatchFileEntry& e)
    {
        return e.size > 0 ? static_cast<std::uint64_t>(e.size) : 0;
    }
    // Free bytes the whole patch needs on `disk` (a mount folder, platform::MountPointOf), the
    // reserve included: what a player frees there for a retry (which starts from an emptied patch
    // folder) to succeed. Each file system is counted on its own: a file counts on the disk of
    // the folder it is written to. It adds up what the patch writes: the version document and
    // lists; the downloads (listed sizes); the unpacked files (the size the LZMA header declares
    // or its stream decodes to, or the unpacked file has, else the listed size); a whole file's
    // copy into the game beside its backup; per delta target the baseline and work copies of the
    // game's file, the new target beside the work copy, and its copy into the game. A target not
    // made yet counts as large as the game's file or its work copy.
    std::uint64_t PatchNeed(const fs::path& disk) const;
    // The name below the game folder `game` of each file of the task, by PatchTargetKey: spelled as
    // its newest whole-file line (else its newest delta's target), in the letter case the game
    // already has it in. Work and baseline copies take the same name below their folders.
    std::map<std::string, std::string> TargetNames(const std::string& game) const;
    const std::string& NameOf(const PatchFileEntry& entry) const { return gameNames_.at(PatchTargetKey(entry)); }
    void Progress(std::int32_t done, std::int32_t total)
    {
        if (auto v = View())
            v->SetGamePatchProgress(game_, done, total);
    }
    void Fail(const std::string& code, const std::string& description);
    void FailBox();
    // The failure box for a failure no tile error reported; then the task goes and the tile is
    // ready again, so the player can retry.
    void FailAndRelease();
    void Cancelled();
    bool ApplyChain(PatchFileChain& chain, const std::vector<PatchFileChain*>& wholes, std::string& error,
                    std::string& errorCode, Outcome& outcome);
    bool WriteJournal();
    bool CopyIntoGame();
    bool RestoreBackups();

    PatchTaskOwner& owner_;
    std::int32_t game_;
    // The worker's own copy of its task: the listed task stays readable by other threads.
    std::unique_ptr<PatchTask> task_;
    std::shared_ptr<std::atomic<bool>> stop_;
    GameInfo info_;
    bool live_ = true;
    // Where the step that failed the patch was refused for want of disk room (a path on the disk
    // to free); empty when it failed otherwise.
    std::string refusedAt_;
    std::string serviceCode_;
    std::string gameFolder_;
    std::string downloadFolder_, workFolder_, baselineFolder_, deltaFolder_;
    std::vector<std::pair<std::string, std::string>> copyList_;  // (game file, work file)
    std::map<std::string, std::string> gameNames_;               // TargetNames of the game folder
    struct Replaced {
        std::string destination;
        bool hadFile = false;  // a backup exists; else the file is new
        unsigned mode = 0644;  // permission bits of the copy
    };
    std::string RelativeToGame(const std::string& file) const;
    std::vector<Replaced> replaced_;
    // Folders of the game the copy phase creates (absolute, a parent before its children): a
    // rollback removes them again when they are empty.
    std::vector<std::string> createdFolders_;
};

template <class Step> bool Worker::Writes(Step&& step)
{
    const platform::DiskShortageWatch watch;
    const bool ok = step();
    refusedAt_ = !ok && watch.Refused() ? watch.RefusedWhereOr(task_->patchFolder) : std::string();
    return ok;
}

std::map<std::string, std::string> Worker::TargetNames(const std::string& game) const
{
    std::map<std::string, std::string> names;
    // Whole files first: the newest whole-file line of a file spells it.
    for (const bool wholes : {true, false}) {
        for (const auto& [key, chain] : task_->files) {
            if (chain.deltas.empty() != wholes)
                continue;
            const PatchFileEntry& newest = wholes ? chain.main : chain.deltas.back();
            const std::string spelled = NormalizedRelativeName(wholes ? newest.path : DeltaTarget(newest.path));
            names.try_emplace(PatchTargetKey(newest), InGameLetterCase(game, spelled));
        }
    }
    return names;
}

std::uint64_t Worker::PatchNeed(const fs::path& disk) const
{
    const std::string game = ToNativePath(ReadGamePath(game_));
    const auto names = TargetNames(game);
    const auto nameOf = [&](const PatchFileEntry& e) { return names.at(PatchTargetKey(e)); };
    // A file counts when its folder's file system is `disk`; each folder is looked up once.
    std::map<std::string, bool> folders;
    const auto onDisk = [&](const std::string& file) {
        const std::string folder = fs::path(file).parent_path().string();
        auto it = folders.find(folder);
        if (it == folders.end())
            it = folders.emplace(folder, !file.empty() && platform::MountPointOf(folder) == disk).first;
        return it->second;
    };
    std::uint64_t need = platform::kDiskReserveBytes;
    const auto add = [&](const std::string& file, std::uint64_t bytes) {
        if (onDisk(file))
            need = platform::SaturatedAdd(need, bytes);
    };
    // `output`: where the file is unpacked to. A file whose header declares no size is decoded
    // into nothing to learn it, up to what its disk could ever hold.
    const auto unpackedSize = [this](const PatchFileEntry& e, const std::string& output) {
        const std::uint64_t capacity =
            platform::DiskCapacity(output).value_or(std::numeric_limits<std::uint64_t>::max());
        const auto unpacked =
            e.downloadPath.empty() ? std::nullopt : LzmaUnpackedSize(e.downloadPath, capacity, stop_.get());
        return std::max({unpacked.value_or(0), ListedSize(e), SizeOf(output)});
    };
    const auto downloadSize = [](const PatchFileEntry& e) { return std::max(ListedSize(e), SizeOf(e.downloadPath)); };
    // The version document and lists, fetched again by a retry.
    std::error_code ec;
    for (fs::directory_iterator it(task_->infoFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        add(it->path().string(), SizeOf(it->path().string()));
    std::map<std::string, std::uint64_t> wholeSizes;  // unpacked whole files by PatchTargetKey
    for (const auto& [key, chain] : task_->files) {
        if (!chain.deltas.empty())
            continue;
        const std::string output = Join(workFolder_, nameOf(chain.main));
        const std::uint64_t unpacked = unpackedSize(chain.main, output);
        wholeSizes[PatchTargetKey(chain.main)] = unpacked;
        add(Join(downloadFolder_, chain.main.remoteName), downloadSize(chain.main));
        // The unpacked file, and its copy into the game beside the game's file.
        add(output, unpacked);
        add(game.empty() ? output : Join(game, nameOf(chain.main)), unpacked);
    }
    for (const auto& [key, chain] : task_->files) {
        if (chain.deltas.empty())
            continue;
        for (std::size_t n = 0; n < chain.deltas.size(); ++n) {
            const PatchFileEntry& delta = chain.deltas[n];
            const std::string subPath = DeltaSubPath(delta, n);
            add(Join(downloadFolder_, subPath), downloadSize(delta));
            const std::string unpacked = Join(deltaFolder_, subPath);
            add(unpacked, unpackedSize(delta, unpacked));
        }
        const std::string target = nameOf(chain.main);
        const std::string work = Join(workFolder_, target);
        const std::string destination = game.empty() ? work : Join(game, target);
        const std::uint64_t current = SizeOf(destination == work ? std::string() : destination);
        const auto whole = wholeSizes.find(PatchTargetKey(chain.main));
        const std::uint64_t made = std::max(SizeOf(work), SizeOf(work + "_New"));
        const std::uint64_t next = std::max({current, made, whole == wholeSizes.end() ? 0 : whole->second});
        // Baseline and work copy of the game's file, then the new target beside the work copy; in
        // the end the baseline, the work copy and the copy in the game, which on the work copy's
        // disk takes the room the new target took.
        add(Join(baselineFolder_, target), current);
        add(work, next);
        add(work, std::max(current, next));
        if (!(onDisk(work) && onDisk(destination)))
            add(destination, next);
    }
    return need;
}

Worker::Outcome Worker::Download(const std::string& url, const std::string& local, const std::string& shown,
                                 bool progress, std::string& error, std::uint64_t listedSize)
{
    if (Stopped())
        return Outcome::Stopped;
    error.clear();
    if (listedSize && !Writes([&] { return platform::DiskRoom(local).Fits(listedSize); })) {
        KLOG("No disk room for the %llu bytes of %s", static_cast<unsigned long long>(listedSize),
             RedactUrl(url).c_str());
        error = "Patch Fail.";
        return Outcome::Failed;
    }
    if (Writes([&] {
            return LauncherContext::GetInstance().DownloadFile(
                {game_, url, local, shown, 0, &error, progress, listedSize});
        }))
        return Outcome::Ok;
    if (Stopped())
        return Outcome::Stopped;
    // The context reports a cancelled download with no error text (and without retry or report).
    const auto view = View();
    if (error.empty() || (view && view->IsGameDownloadCancelled(game_)))
        return Outcome::Cancelled;
    return Outcome::Failed;
}

void Worker::FailBox()
{
    if (refusedAt_.empty()) {
        EngineSeam::ShowBox(EngineSeam::Text("TXT_Error"), EngineSeam::Text("TXT_PatchGame_ERROR"));
        return;
    }
    // The disk of the refused write, and what the patch needs there.
    EngineSeam::ShowBox(EngineSeam::Text("TXT_Error"),
                        PatchDiskErrorText(PatchNeed(platform::MountPointOf(refusedAt_)), refusedAt_));
}

void Worker::FailAndRelease()
{
    FailBox();
    owner_.RemovePatchTask(game_);
    if (auto v = View())
        v->SetGameReady(game_);
}

void Worker::Fail(const std::string& code, const std::string& description)
{
    if (auto v = View())
        v->SetGameError(game_, code, description);
    FailBox();
}

void Worker::Cancelled()
{
    owner_.RemovePatchTask(game_);
    if (auto v = View())
        v->SetGameReady(game_);
}

bool Worker::ApplyChain(PatchFileChain& chain, const std::vector<PatchFileChain*>& wholes, std::string& error,
                        std::string& errorCode, Outcome& outcome)
{
    // The game's name of the target; the CDN's fallback keeps the list's spelling.
    const std::string target = NameOf(chain.main);
    const std::string destination = Join(gameFolder_, target);
    const std::string baseline = Join(baselineFolder_, target);
    const std::string work = Join(workFolder_, target);
    errorCode = chain.main.remoteName;
    if (destination.empty() || baseline.empty() || work.empty()) {
        error = chain.main.remoteName + " => Diff Merger Error";
        return false;
    }
    MakeParent(baseline);
    MakeParent(work);
    bool merged = true;
    // Without the game's file (or its work copy) there is nothing to apply the deltas to.
    if ((!Exists(baseline) && Exists(destination) &&
         !Writes([&] { return platform::CopyFileAtomically(destination, baseline); })) ||
        (!Exists(work) && Exists(baseline) && !Writes([&] { return platform::CopyFileAtomically(baseline, work); }))) {
        merged = false;
        error = destination + " => Diff Merger Error";
    }

    std::int32_t newestWhole = 0;
    const std::string key = PatchTargetKey(chain.main);
    for (const PatchFileChain* whole : wholes) {
        if (PatchTargetKey(whole->main) == key) {
            newestWhole = whole->main.version;
            break;
        }
    }
    for (std::size_t i = 0; merged && i < chain.deltas.size(); ++i) {
        const PatchFileEntry& delta = chain.deltas[i];
        if (delta.version <= newestWhole)
            continue;
        if (Stopped()) {
            outcome = Outcome::Stopped;
            return false;
        }
        errorCode = delta.remoteName;
        const std::string unpacked = Join(deltaFolder_, delta.downloadSubPath);
        if (unpacked.empty() || !MakeParent(unpacked) ||
            !Writes([&] { return Unpack(delta.downloadPath, unpacked, delta); })) {
            error = delta.downloadPath + " => Uncompress Error";
            merged = false;
            break;
        }
        if (IsDiff2(delta)) {
            const std::string fresh = work + "_New";
            if (!Writes([&] { return ApplyDeltaPatch(work, unpacked, fresh); })) {
                error = delta.downloadPath + " => Diff2 Merger Error";
                merged = false;
                break;
            }
            std::error_code ec;
            fs::rename(fresh, work, ec);
            if (ec) {
                error = delta.downloadPath + " => Diff2 Merger Error";
                merged = false;
                break;
            }
        } else if (!Writes([&] { return BsPatch(work, work, unpacked) == 0; })) {
            error = delta.downloadPath + " => Diff Merger Error";
            merged = false;
            break;
        }
    }
    if (!merged) {
        // Whole-file fallback: the unpacked target from the extra download address.
        const std::string extra = info_.GetExtraDownloadUrl(live_);
        if (extra.empty()) {
            outcome = Outcome::Failed;
            return false;
        }
        std::string downloadError;
        outcome = Download(extra + ToNativePath(DeltaTarget(chain.main.path)), work, "", false, downloadError, 0);
        if (outcome != Outcome::Ok)
            return false;
    }
    Pause(1);
    copyList_.emplace_back(destination, work);
    outcome = Outcome::Ok;
    return true;
}

std::string Worker::RelativeToGame(const std::string& file) const
{
    std::string root = gameFolder_;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return file.size() > root.size() + 1 && file.compare(0, root.size() + 1, root + "/") == 0
               ? file.substr(root.size() + 1)
               : std::string();
}

bool Worker::RestoreBackups()
{
    bool whole = true;
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
        std::error_code ec;
        if (it->hadFile)
            fs::rename(it->destination + kPatchBackupSuffix, it->destination, ec);
        else
            fs::remove(it->destination, ec);
        whole = whole && !ec;
        RemoveReplacementLeftovers(it->destination);
    }
    replaced_.clear();
    RemoveCreatedFolders(createdFolders_);
    return whole;
}

// Names every destination of the copy list once, with whether a file is there to back up.
bool Worker::WriteJournal()
{
    PatchJournal journal{task_->installedVersion, task_->newestVersion, {}, {}};
    std::set<std::string> seen;
    for (const auto& entry : copyList_) {
        const std::string& destination = entry.first;
        if (!seen.insert(destination).second)
            continue;
        std::error_code ec;
        const std::string relative = RelativeToGame(destination);
        // A backup that no journal accounts for may be the only good copy of its file.
        if (relative.empty() || fs::exists(destination + kPatchBackupSuffix, ec))
            return false;
        journal.entries.push_back({relative, fs::exists(destination, ec)});
        // The destination's missing folders, outermost first: a rollback removes them again.
        std::vector<std::string> missing;
        for (fs::path folder = fs::path(destination).parent_path(); !RelativeToGame(folder.string()).empty();
             folder = folder.parent_path()) {
            if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found)
                break;
            missing.push_back(folder.string());
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (std::find(createdFolders_.begin(), createdFolders_.end(), *it) != createdFolders_.end())
                continue;
            createdFolders_.push_back(*it);
            journal.createdFolders.push_back(RelativeToGame(*it));
        }
    }
    if (!WritePatchJournal(task_->patchFolder, journal))
        return false;
    ReachPatchStep(PatchStep::JournalWritten);
    return true;
}

bool Worker::CopyIntoGame()
{
    const auto total = static_cast<std::int32_t>(copyList_.size());
    std::int32_t done = 0;
    for (const auto& entry : copyList_) {
        const auto& [destination, source] = entry;
        // A target copied twice (a whole file, then its later deltas) keeps the backup of the
        // game's own file from its first copy.
        auto record = std::find_if(replaced_.begin(), replaced_.end(),
                                   [&](const Replaced& r) { return r.destination == entry.first; });
        if (record == replaced_.end()) {
            std::error_code ec;
            // A list that names a file where the game has a folder would put the whole folder
            // under a backup name: the patch fails instead.
            if (fs::symlink_status(destination, ec).type() == fs::file_type::directory)
                return false;
            Replaced added{destination, fs::exists(destination, ec),
                           GameFileMode(info_, live_, destination, RelativeToGame(destination))};
            if (added.hadFile) {
                fs::rename(destination, destination + kPatchBackupSuffix, ec);
                if (ec)
                    return false;
            }
            replaced_.push_back(added);
            record = std::prev(replaced_.end());
            if (added.hadFile)
                ReachPatchStep(PatchStep::BackedUp);
        }
        // The game's own file is under its backup name now: the mode was taken before the rename.
        if (!MakeParent(destination) || !Writes([&] {
                return platform::CopyFileAtomically(entry.second, entry.first, static_cast<int>(record->mode));
            }))
            return false;
        ReachPatchStep(PatchStep::Copied);
        Progress(++done, total);
    }
    return true;
}

void Worker::Run()
{
    Pause(2);
    info_ = GameInfoList::GetInstance().FindGame(game_);
    const auto listed = owner_.FindPatchTask(game_);
    if (!listed)
        return;
    stop_ = listed->stopRequested;
    task_ = std::make_unique<PatchTask>(owner_.GetPatchTask(game_));
    if (Stopped())
        return;
    LauncherContext& context = LauncherContext::GetInstance();
    live_ = IsLive();
    serviceCode_ = context.GetServiceCodeW(game_);
    NetworkWeb::ApiWatchPatch(game_, task_->installedVersion, task_->newestVersion);
    EngineSeam::ExecuteJavaScript(MakeGameButtonChangeScript(serviceCode_, "Patching"));

    std::vector<PatchFileChain*> wholes, deltas;
    std::int64_t totalBytes = 0;
    for (auto& [key, chain] : task_->files) {
        if (chain.deltas.empty()) {
            wholes.push_back(&chain);
            totalBytes += chain.main.size;
        } else {
            deltas.push_back(&chain);
            for (const auto& d : chain.deltas)
                totalBytes += d.size;
        }
    }
    task_->totalBytes = totalBytes;
    owner_.SetPatchTotalBytes(game_, totalBytes);
    if (auto v = View())
        v->BeginGameProgress(game_, static_cast<std::uint64_t>(std::max<std::int64_t>(totalBytes, 0)), kTilePatching);
    const std::string root = task_->patchFolder + "/";
    downloadFolder_ = root + std::string(LauncherConst::PatchModeDownload) + "/";
    workFolder_ = root + std::string(LauncherConst::PatchModeCompress) + "/";
    baselineFolder_ = root + std::string(LauncherConst::PatchModeOriginal) + "/";
    deltaFolder_ = root + std::string(LauncherConst::PatchModeDiffCompress) + "/";
    EnsureDirectory(downloadFolder_);
    std::stable_sort(wholes.begin(), wholes.end(), [](const PatchFileChain* a, const PatchFileChain* b) {
        return a->main.version > b->main.version;
    });

    const std::string patchUrl = info_.Mode(live_).patchUrl;
    auto addressOf = [&](const PatchFileEntry& e) { return patchUrl + std::to_string(e.version) + "/" + e.remoteName; };
    std::vector<PatchFileChain*> downloaded;
    std::string error;
    auto endDownload = [&](Outcome outcome, const std::string& code) {
        if (outcome == Outcome::Cancelled)
            Cancelled();
        else if (outcome == Outcome::Failed)
            Fail(code, error);
    };
    std::set<std::string> usedNames;
    for (PatchFileChain* chain : wholes) {
        // Two whole files of different versions may carry one remote name: the later one goes to
        // a folder of its version instead of overwriting the earlier download.
        const std::string& name = chain->main.remoteName;
        const bool taken = !usedNames.insert(name).second;
        const std::string local =
            Join(downloadFolder_, taken ? std::to_string(chain->main.version) + "/" + name : name);
        if (taken)
            MakeParent(local);
        const Outcome outcome =
            Download(addressOf(chain->main), local, chain->main.remoteName, true, error, ListedSize(chain->main));
        if (outcome != Outcome::Ok)
            return endDownload(outcome, chain->main.remoteName);
        chain->main.downloadPath = local;
        ReachPatchStep(PatchStep::Downloaded);
        downloaded.push_back(chain);
    }
    for (PatchFileChain* chain : deltas) {
        for (std::size_t n = 0; n < chain->deltas.size(); ++n) {
            PatchFileEntry& d = chain->deltas[n];
            d.downloadSubPath = DeltaSubPath(d, n);
            const std::string local = Join(downloadFolder_, d.downloadSubPath);
            MakeParent(local);
            const Outcome outcome = Download(addressOf(d), local, d.remoteName, true, error, ListedSize(d));
            if (outcome != Outcome::Ok)
                return endDownload(outcome, d.remoteName);
            d.downloadPath = local;
            ReachPatchStep(PatchStep::Downloaded);
        }
        downloaded.push_back(chain);
    }

    if (auto v = View()) {
        v->SetGamePatchFile(game_, "");
        v->SetGameMerging(game_);
    }
    gameFolder_ = ToNativePath(ReadGamePath(game_));
    gameNames_ = TargetNames(gameFolder_);
    const auto total = static_cast<std::int32_t>(downloaded.size());
    std::int32_t done = 0;
    Progress(0, total);
    if (gameFolder_.empty() && total > 0)
        return FailAndRelease();
    for (PatchFileChain* chain : downloaded) {
        if (!chain->deltas.empty())
            continue;
        if (Stopped())
            return;
        const PatchFileEntry& e = chain->main;
        const std::string output = Join(workFolder_, NameOf(e));
        if (auto v = View())
            v->SetGamePatchFile(game_, e.remoteName);
        if (output.empty() || !MakeParent(output) || !Writes([&] { return Unpack(e.downloadPath, output, e); }))
            return Fail(e.remoteName, e.remoteName + " => Uncompress Error");
        Pause(1);
        copyList_.emplace_back(Join(gameFolder_, NameOf(e)), output);
        ReachPatchStep(PatchStep::Merged);
        Progress(++done, total);
    }
    for (PatchFileChain* chain : downloaded) {
        if (chain->deltas.empty())
            continue;
        std::string mergeError, code;
        Outcome outcome = Outcome::Ok;
        if (!ApplyChain(*chain, wholes, mergeError, code, outcome)) {
            if (outcome == Outcome::Cancelled)
                return Cancelled();
            if (outcome == Outcome::Stopped)
                return;
            return Fail(code, mergeError);
        }
        ReachPatchStep(PatchStep::Merged);
        Progress(++done, total);
    }

    if (Stopped())
        return;
    if (auto v = View())
        v->SetGameFileCopying(game_);
    Progress(0, static_cast<std::int32_t>(copyList_.size()));
    if (!WriteJournal())
        return FailAndRelease();
    if (!CopyIntoGame() || !RecordPatchedVersion(owner_, game_, task_->newestVersion)) {
        // A file that could not be put back keeps the journal: the next start tries again.
        if (RestoreBackups())
            RemovePatchJournal(task_->patchFolder);
        return FailAndRelease();
    }
    for (const auto& r : replaced_)
        if (r.hadFile)
            DropPatchBackup(r.destination);
    ReachPatchStep(PatchStep::Committed);
    RemovePatchJournal(task_->patchFolder);
    EngineSeam::ExecuteJavaScript(MakeGameButtonChangeScript(serviceCode_, "Execute"));
    if (auto v = View()) {
        v->SetGameReady(game_);
        v->LayoutTiles();
    }
    owner_.RemovePatchTask(game_);
}

}  // namespace

void PatchWorker(PatchTaskOwner& owner, std::int32_t gameIndex) { Worker(owner, gameIndex).Run(); }

bool RecordPatchedVersion(PatchTaskOwner& owner, std::int32_t gameIndex, std::int32_t version)
{
    const std::string registryKey = GameInfoList::GetInstance().FindGame(gameIndex).GetRegistryKey(IsLive());
    if (!WriteVersionValue(RegistryRoot::HKCU, registryKey, version))
        return false;
    ReachPatchStep(PatchStep::VersionWritten);
    owner.RunPostPatchHook(gameIndex, version);
    return true;
}

bool IsDelta(const PatchFileEntry& e)
{
    const std::string ext = ExtensionOf(e.pathLower);
    return ext == ".diff" || ext == ".diff2";
}

std::string PatchTargetKey(const PatchFileEntry& entry)
{
    return platform::AsciiLowered(NormalizedRelativeName(IsDelta(entry) ? DeltaTarget(entry.path) : entry.path));
}

bool IsSafePatchLine(const PatchFileEntry& entry)
{
    const std::filesystem::path root("/nonexistent-root");
    return SafeJoin(root, entry.remoteName) && SafeJoinGameFile(root, entry.path) &&
           (!IsDelta(entry) || SafeJoinGameFile(root, DeltaTarget(entry.path)));
}
