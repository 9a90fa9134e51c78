#include "engine/patch/GameManager.h"

#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameAccess.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameFolderLock.h"
#include "engine/patch/PatchJournal.h"
#include "engine/patch/PatchWorker.h"
#include "engine/patch/VersionStamp.h"
#include "net/NetworkWeb.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

namespace {

constexpr std::size_t kMaxLineUnits = 2047;
// UTF-8 bytes of the longest line within kMaxLineUnits (3 bytes a unit at most) and its CR: a
// line is not read on beyond them.
constexpr std::size_t kMaxLineBytes = kMaxLineUnits * 3 + 1;
constexpr std::int32_t kListTimeoutMs = 600000;

enum class LinesRead { NotOpened, Whole, Cut };

// Reads `path` line by line (one trailing CR dropped); a line longer than the limit ends the
// reading (Cut) without being held whole. `fn` returning false ends it too (Whole).
template <typename Fn> LinesRead ForEachLine(const std::string& path, Fn&& fn)
{
    const auto text = platform::ReadWholeFile(path);
    if (!text)
        return LinesRead::NotOpened;
    std::istringstream in(*text);
    std::streambuf& buf = *in.rdbuf();
    std::string line;
    for (;;) {
        line.clear();
        int c = 0;
        while ((c = buf.sbumpc()) != std::char_traits<char>::eof() && c != '\n') {
            if (line.size() >= kMaxLineBytes)
                return LinesRead::Cut;
            line.push_back(static_cast<char>(c));
        }
        const bool atEnd = c == std::char_traits<char>::eof();
        if (atEnd && line.empty())
            break;  // no text after the last line end
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (Utf16Length(line) > kMaxLineUnits)
            return LinesRead::Cut;
        if (!fn(line) || atEnd)
            break;
    }
    return LinesRead::Whole;
}

template <typename T> T DigitsOrZero(const std::string& field)
{
    if (!IsAllDigits(field))
        return 0;
    T value = 0;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    return r.ec == std::errc() ? value : 0;
}

using EngineSeam::ShowBox;
using EngineSeam::Text;

// "<PATH>/Output/Patch/<service code>" of the game ("GameLauncher" folder dropped for game 9);
// empty when the game has no usable install folder.
std::string PatchFolderOf(std::int32_t gameIndex, const GameModeInfo& mode)
{
    std::string path;
    if (!ReadRegistryString(RegistryRoot::HKCU, mode.registryKey, "PATH", path) || path.empty())
        return {};
    if (gameIndex == 9) {
        ReplaceAll(path, "GameLauncher\\", "");
        ReplaceAll(path, "GameLauncher/", "");
    }
    path = ToNativePath(path);
    if (path.empty())
        return {};  // nothing left of the install folder: never work below "/"
    if (path.back() != '/')
        path += '/';
    return path + "Output/Patch/" + LauncherContext::GetInstance().GetServiceCodeW(gameIndex);
}

// True when "Output", "Output/Patch", the patch folder or its "Info" folder is a symbolic link.
bool IsLinkedPatchFolder(const std::string& patchFolder)
{
    const std::filesystem::path folder(patchFolder);
    return IsLinkedWorkFolder(folder.parent_path().parent_path().parent_path(), folder / "Info");
}

}  // namespace

GameManager& GameManager::GetInstance()
{
    static GameManager instance;
    return instance;
}

GameManager::GameManager()
    : hooks(MakeGameHookTables(
          [this](std::int32_t game) { return HasPatchTask(game) || IsGameFolderBusy(ReadGamePath(game)); })),
      isGameRunning(IsGameRunning),
      checkInstallPath(CheckInstallPath)
{
}

GameManager::~GameManager() { StopPatchWorkers(); }

bool GameManager::ExecuteGame(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (!CheckGameAccess(*webApi, gameIndex))
        return false;
    if (isGameRunning && isGameRunning(gameIndex)) {
        ShowBox(Text("ERROR"), info.displayName + " : Game is running");
        return false;
    }
    if (!CheckInstalledVersion(gameIndex))
        return false;
    if (IsTableGameIndex(gameIndex) && hooks.preExecuteHooks[gameIndex] && !hooks.preExecuteHooks[gameIndex]())
        return false;
    if (checkInstallPath && checkInstallPath(gameIndex)) {
        RestartThroughBootstrapper(gameIndex, info);
        return false;
    }
    return StartPatchIfDue(gameIndex);
}

void GameManager::RestartThroughBootstrapper(std::int32_t gameIndex, const GameInfo& info)
{
    if (ShowBox(Text("TXT_Notice"), Text("TXT_PATH_CRESTART"), false, false) != kIdOk)
        return;
    LauncherContext& context = LauncherContext::GetInstance();
    bool requestFailed = false;
    const std::string otp =
        webApi->ApiMakeOtp(context.GetUserId(), info.serviceCode, context.GetClientIp(), requestFailed);
    if (requestFailed) {
        ShowBox(Text("TXT_Error"), Text("TXT_NETWORK_ERROR"));
        return;
    }
    const std::string prefix = IsLive() ? "tesmar.kesu.launcher:TESMAR:" : "tesmar.kesu.launcher.stage:TESMAR:";
    platform::ProcessStart start;
    start.verb = "runas";
    std::error_code ec;
    start.program = std::filesystem::current_path(ec) / std::string(LauncherConst::BootstrapperExe);
    // The hand-over is two arguments: the restart keyword and the sign-in text (never a shell string).
    start.arguments = {"KESU_Restart", prefix + info.serviceCode + ":" + otp};
    if (!startProcess(start).ok)
        return;
    if (const auto page = EngineSeam::PageScript())
        page->CloseMainWindow();
}

bool GameManager::CheckInstalledVersion(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return true;
    const GameModeInfo& mode = info.Mode(IsLive());
    if (mode.minimumVersion <= 0)
        return true;
    std::uint32_t version = 0;
    ReadRegistryDword(RegistryRoot::HKCU, mode.registryKey, "VERSION", version);
    if (static_cast<std::int64_t>(version) < mode.minimumVersion) {
        ShowBox(Text("TXT_Restart"), Text("TXT_RE_INSTALL_ERROR"));
        return false;
    }
    return true;
}

std::int32_t GameManager::ParseVersionNumber(const std::string& line)
{
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    std::int64_t value = 0;
    bool any = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + (line[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return 0;  // beyond 32 bits: not a version
    }
    if (!any)
        return 0;
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t GameManager::MaxVersion(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b)
{
    std::int32_t best = 0;
    for (const auto* list : {&a, &b})
        for (std::int32_t v : *list)
            best = std::max(best, v);
    return best;
}

void GameManager::AddUniqueVersion(std::vector<std::int32_t>& list, std::int32_t version)
{
    if (!ContainsVersion(list, version))
        list.push_back(version);
}

bool GameManager::ContainsVersion(const std::vector<std::int32_t>& list, std::int32_t version)
{
    return std::find(list.begin(), list.end(), version) != list.end();
}

bool GameManager::ParsePatchVersion(std::int32_t, const std::string& localPath, std::vector<std::int32_t>& openList,
                                    std::vector<std::int32_t>& masterList)
{
    return ReadVersionDocument(localPath, LauncherContext::GetInstance().IsWhiteIp(), openList, masterList);
}

bool GameManager::ReadVersionDocument(const std::string& localPath, bool whiteIp, std::vector<std::int32_t>& openList,
                                      std::vector<std::int32_t>& masterList)
{
    enum { kOpen, kMaster, kEnded } section = kOpen;
    bool anyVersion = false;
    const LinesRead read = ForEachLine(localPath, [&](const std::string& line) {
        if (line == "[useropen]")
            return true;
        if (line == "[masteropen]") {
            section = kMaster;
            return true;
        }
        if (line == "[versionend]") {
            section = kEnded;
            return true;
        }
        const std::int32_t v = ParseVersionNumber(line);
        if (v == 0)
            return true;
        anyVersion = true;
        if (section == kOpen)
            AddUniqueVersion(openList, v);
        else if (section == kMaster && whiteIp && !ContainsVersion(openList, v) && !ContainsVersion(masterList, v))
            masterList.push_back(v);
        return true;
    });
    if (read == LinesRead::Cut)
        KLOG("The version document '%s' has a line over %zu characters: read up to it", localPath.c_str(),
             kMaxLineUnits);
    return read != LinesRead::NotOpened && anyVersion;
}

bool GameManager::VersionCheckFailed(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    return versionCheckFailed_.count(gameIndex) != 0;
}

bool GameManager::CheckPatchVersion(std::int32_t gameIndex, bool onlyCheck, bool clearFolder)
{
    {
        std::lock_guard lock(mutex_);
        versionCheckFailed_.erase(gameIndex);
    }
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return false;
    const bool live = IsLive();
    const GameModeInfo& mode = info.Mode(live);
    const std::string patchFolder = PatchFolderOf(gameIndex, mode);
    if (patchFolder.empty())
        return false;
    const bool changesFolder = !onlyCheck || clearFolder;
    // A patch of the game runs in this process: its folder is not touched.
    if (changesFolder && HasPatchTask(gameIndex))
        return false;
    if (IsLinkedPatchFolder(patchFolder)) {
        if (!onlyCheck)
            ShowBox(Text("TXT_Error"), Text("TXT_PatchGame_ERROR"));
        return false;
    }
    // Held from before the folder is emptied until the task goes (RemovePatchTask): a patch, an
    // install, a repair or an uninstall of this folder in any process is refused meanwhile.
    std::shared_ptr<platform::FolderLock> lock;
    if (changesFolder) {
        lock = TryLockGameFolder(ReadGamePath(gameIndex), true);
        if (!lock)
            return false;
    }
    const auto failed = [&] {
        std::lock_guard lock(mutex_);
        versionCheckFailed_.insert(gameIndex);
        return false;
    };
    // An interrupted patch is put right before anything reads VERSION or empties its folder. One
    // that cannot be put right leaves files that may be behind VERSION: never "nothing to patch"
    // (a check says a patch is due, so a start is refused and the patch says why).
    if (RecoverInterruptedPatch(gameIndex, lock != nullptr) == PatchRecovery::Failed) {
        KLOG("The interrupted patch of game %d could not be put right; no patch and no start", gameIndex);
        // No retry mends it; a repair does (DropInterruptedPatch).
        if (!onlyCheck)
            ShowBox(Text("TXT_Error"), Text("TXT_PatchGame_Repair"));
        failed();
        return onlyCheck;
    }
    if (clearFolder)
        DeleteDirectoryTree(patchFolder + "/");
    const std::string infoFolder = patchFolder + "/Info/";
    EnsureDirectory(infoFolder);
    const std::string localPath = infoFolder + "PatchVersion.txt";

    std::vector<std::int32_t> openList, masterList;
    const platform::DiskShortageWatch watch;
    const VersionDocument document = FetchVersionDocument(gameIndex, localPath, openList, masterList);
    if (document == VersionDocument::NoAddress)
        return false;
    if (document == VersionDocument::Failed) {
        // Refused for want of room: the player learns which disk to free, as a patch step shows it.
        if (const auto needed = watch.Refused(); needed && !onlyCheck)
            ShowBox(Text("TXT_Error"), PatchDiskErrorText(*needed, watch.RefusedWhereOr(patchFolder)));
        return failed();
    }
    const std::int32_t newest = MaxVersion(openList, masterList);
    std::uint32_t installed = 0;
    ReadRegistryDword(RegistryRoot::HKCU, mode.registryKey, "VERSION", installed);
    const auto installedVersion = static_cast<std::int32_t>(installed);
    if (installedVersion >= newest)
        return false;
    if (onlyCheck)
        return true;

    auto task = std::make_shared<PatchTask>();
    task->gameIndex = gameIndex;
    task->installedVersion = installedVersion;
    task->newestVersion = newest;
    task->patchFolder = patchFolder;
    task->infoFolder = infoFolder;
    for (std::int32_t v : openList)
        if (v > installedVersion)
            task->versions.push_back(v);
    if (LauncherContext::GetInstance().IsWhiteIp())
        for (std::int32_t v : masterList)
            if (v > installedVersion)
                task->versions.push_back(v);
    if (task->versions.empty())
        return false;
    task->hasVersions = true;
    task->folderLock = std::move(lock);
    std::lock_guard guard(mutex_);
    if (std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& t) { return t->gameIndex == gameIndex; }))
        return false;  // at most one task per game
    tasks_.push_back(std::move(task));
    return true;
}

GameManager::VersionDocument GameManager::FetchVersionDocument(std::int32_t gameIndex, const std::string& localPath,
                                                               std::vector<std::int32_t>& openList,
                                                               std::vector<std::int32_t>& masterList)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string& patchUrl = info.Mode(IsLive()).patchUrl;
    if (patchUrl.empty())
        return VersionDocument::NoAddress;
    std::string address = patchUrl + info.patchVersionPath;
    if (gameIndex == 2)
        address += "?t=" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string error;
    if (!LauncherContext::GetInstance().DownloadFile(
            {gameIndex, address, localPath, "", kListTimeoutMs, &error, false, kVersionTextLimit}))
        return VersionDocument::Failed;
    if (!ParsePatchVersion(gameIndex, localPath, openList, masterList)) {
        KLOG("The version document of game %d lists no version", gameIndex);
        return VersionDocument::Failed;
    }
    return VersionDocument::Read;
}

void GameManager::DownloadFileListThread(std::int32_t, std::int32_t version, std::vector<std::int32_t>& fetched,
                                         const std::string& patchUrl, const std::string& infoFolder)
{
    const std::string name = std::to_string(version) + ".lst";
    const std::string address = patchUrl + std::to_string(version) + "/" + name;
    std::string error;
    if (LauncherContext::GetInstance().DownloadFile(
            {0, address, infoFolder + name, "", kListTimeoutMs, &error, false, kListDocumentLimit}))
        fetched.push_back(version);
}

bool GameManager::PrepareFileLists(std::int32_t gameIndex)
{
    const PatchTask task = GetPatchTask(gameIndex);
    if (!task.hasVersions)
        return false;
    const std::string patchUrl = GameInfoList::GetInstance().FindGame(gameIndex).Mode(IsLive()).patchUrl;
    std::vector<std::int32_t> fetched;
    // A cancel of the calling worker (its window went, a quit) ends the list thread's transfer too.
    const std::atomic<bool>* cancel = NetworkWeb::CurrentThreadCancel();
    for (auto it = task.versions.rbegin(); it != task.versions.rend(); ++it) {
        std::optional<std::uint64_t> noRoom;  // free bytes the list needed, when refused for room
        std::filesystem::path refusedAt;
        std::thread worker([&, version = *it] {
            std::optional<NetworkWeb::ThreadCancel> inherited;
            if (cancel)
                inherited.emplace(*cancel);
            const platform::DiskShortageWatch watch;
            DownloadFileListThread(gameIndex, version, fetched, patchUrl, task.infoFolder);
            noRoom = watch.Refused();
            refusedAt = watch.RefusedWhere();
        });
        worker.join();
        if (noRoom)
            platform::NoteDiskShortage(*noRoom, refusedAt);
    }
    // Every listed version must arrive: a patch without one of them would stamp the newest
    // version over files it never received.
    if (fetched.size() != task.versions.size() || !ReadFileLists(gameIndex, fetched)) {
        RemovePatchTask(gameIndex);
        return false;
    }
    return true;
}

PatchFileEntry GameManager::ParseFileListLine(const std::string& line)
{
    PatchFileEntry e;
    std::string fields[6];
    std::size_t start = 0;
    for (int i = 0; i < 6; ++i) {
        const auto tab = line.find('\t', start);
        fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    e.remoteName = fields[0];
    e.path = fields[1];
    e.pathLower = platform::AsciiLowered(fields[1]);
    e.size = DigitsOrZero<std::int64_t>(fields[2]);  // beyond 63 bits: no size, never a negative one
    e.fileTimeHigh = static_cast<std::int64_t>(DigitsOrZero<std::uint64_t>(fields[3]));
    e.fileTimeLow = static_cast<std::int64_t>(DigitsOrZero<std::uint64_t>(fields[4]));
    e.version = DigitsOrZero<std::int32_t>(fields[5]);
    return e;
}

bool GameManager::ReadFileLists(std::int32_t gameIndex, std::vector<std::int32_t> fetched)
{
    const auto task = FindPatchTask(gameIndex);
    if (!task)
        return false;
    std::map<std::string, PatchFileChain> files;
    if (task->hasVersions) {
        std::sort(fetched.begin(), fetched.end());
        bool safe = true;
        for (std::int32_t version : fetched) {
            // A list that does not open or stops at an over-long line would leave its later files
            // unpatched under the newest version: the patch fails instead.
            const std::string list = task->infoFolder + std::to_string(version) + ".lst";
            const LinesRead read = ForEachLine(list, [&](const std::string& line) {
                if (line.empty())
                    return true;  // a line that is only a line end names no file
                PatchFileEntry entry = ParseFileListLine(line);
                entry.version = version;
                if (!IsSafePatchLine(entry)) {
                    safe = false;
                    return false;
                }
                // One file is one chain however the lists spell it: separators, "." parts and
                // letter case do not make a second one. Both delta kinds share the chain.
                if (!IsDelta(entry)) {
                    auto& chain = files[PatchTargetKey(entry)];
                    chain.main = entry;
                    chain.deltas.clear();
                    return true;
                }
                const std::string key = PatchTargetKey(entry) + ".diff";
                auto it = files.find(key);
                if (it == files.end())
                    files.emplace(key, PatchFileChain{entry, {entry}});
                else
                    it->second.deltas.push_back(entry);
                return true;
            });
            if (read != LinesRead::Whole)
                safe = false;
            if (!safe)
                break;
        }
        if (!safe)
            files.clear();
        std::lock_guard lock(mutex_);
        task->files = std::move(files);
        return safe;
    }
    std::lock_guard lock(mutex_);
    task->files.clear();
    return true;
}

void GameManager::StartPatch(std::int32_t gameIndex)
{
    if (const auto view = EngineSeam::GameView()) {
        view->AddGame(gameIndex);
        view->BeginGameProgress(gameIndex, 0, kTilePatching);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EngineSeam::ExecuteJavaScript(
        MakeGameButtonChangeScript(LauncherContext::GetInstance().GetServiceCodeW(gameIndex), "Patch"));
    std::lock_guard lock(workersMutex_);
    // Workers that have ended are joined here, so a long session keeps no finished threads.
    std::erase_if(workers_, [](WorkerSlot& w) {
        if (!w.done->load())
            return false;
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, gameIndex, done] {
                            PatchWorker(*this, gameIndex);
                            done->store(true);
                        }),
                        done});
}

bool GameManager::StartPatchIfDue(std::int32_t gameIndex)
{
    if (HasPatchTask(gameIndex))
        return false;
    if (!CheckPatchVersion(gameIndex, false, true))
        return false;
    const std::string patchFolder = GetPatchTask(gameIndex).patchFolder;
    const platform::DiskShortageWatch watch;
    if (!PrepareFileLists(gameIndex)) {
        // A cancelled fetch (the caller's worker was let go, or a quit) is no patch failure; a list
        // refused for want of room names the disk to free.
        const auto needed = watch.Refused();
        if (!NetworkWeb::RequestsAborted())
            ShowBox(Text("TXT_Error"), needed ? PatchDiskErrorText(*needed, watch.RefusedWhereOr(patchFolder))
                                              : Text("TXT_PatchGame_ERROR"));
        return false;
    }
    if (NetworkWeb::RequestsAborted()) {
        RemovePatchTask(gameIndex);  // let go while the lists came: no worker starts any more
        return false;
    }
    patchingGame = gameIndex;
    StartPatch(gameIndex);
    // Read once: another thread may start a patch of another game meanwhile.
    const std::int32_t started = patchingGame.load();
    if (IsTableGameIndex(started) && hooks.patchStartHooks[started])
        hooks.patchStartHooks[started]();
    return true;
}

PatchTask GameManager::GetPatchTask(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_)
        if (t->gameIndex == gameIndex)
            return *t;
    return PatchTask{};
}

std::shared_ptr<PatchTask> GameManager::FindPatchTask(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_)
        if (t->gameIndex == gameIndex)
            return t;
    return nullptr;
}

bool GameManager::HasPatchTask(std::int32_t gameIndex) const { return FindPatchTask(gameIndex) != nullptr; }

bool GameManager::IsPatching() const
{
    std::lock_guard lock(mutex_);
    return !tasks_.empty();
}

void GameManager::RemovePatchTask(std::int32_t gameIndex)
{
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [&](const auto& t) {
        if (t->gameIndex != gameIndex)
            return false;
        // Copies of the task (the worker's own) must not keep the folder locked after it.
        if (t->folderLock)
            t->folderLock->Release();
        return true;
    });
}

void GameManager::SetPatchTotalBytes(std::int32_t gameIndex, std::int64_t totalBytes)
{
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_)
        if (t->gameIndex == gameIndex)
            t->totalBytes = totalBytes;
}

bool GameManager::RunPostPatchHook(std::int32_t gameIndex, std::int32_t newVersion)
{
    if (!IsTableGameIndex(gameIndex))
        return false;
    if (GameInfoList::GetInstance().FindGame(gameIndex).displayName.empty())
        return false;
    return hooks.postPatchHooks[gameIndex] ? hooks.postPatchHooks[gameIndex](newVersion) : true;
}

PatchRecovery GameManager::RecoverInterruptedPatch(std::int32_t gameIndex, bool lockHeld)
{
    // A running patch owns its journal.
    if (!lockHeld && HasPatchTask(gameIndex))
        return PatchRecovery::Busy;
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return PatchRecovery::NoJournal;
    const std::string patchFolder = PatchFolderOf(gameIndex, info.Mode(IsLive()));
    if (patchFolder.empty())
        return PatchRecovery::NoJournal;
    if (IsLinkedPatchFolder(patchFolder))
        return PatchRecovery::Failed;  // a journal read through a link is not this game's
    std::error_code ec;
    // A link or anything else at the journal's name is a journal that cannot be read.
    if (std::filesystem::symlink_status(std::filesystem::path(patchFolder) / kPatchJournalName, ec).type() ==
        std::filesystem::file_type::not_found)
        return PatchRecovery::NoJournal;
    std::shared_ptr<platform::FolderLock> lock;
    if (!lockHeld && !(lock = TryLockGameFolder(ReadGamePath(gameIndex), false))) {
        KLOG("The interrupted patch of game %d is left to the operation that holds its folder", gameIndex);
        return PatchRecovery::Busy;
    }
    std::uint32_t version = 0;
    ReadRegistryDword(RegistryRoot::HKCU, info.GetRegistryKey(IsLive()), "VERSION", version);
    const auto journal = ReadPatchJournal(patchFolder);
    // A patch that had written its version may have ended before its post-patch hook.
    if (journal && static_cast<std::int32_t>(version) == journal->newestVersion)
        RunPostPatchHook(gameIndex, journal->newestVersion);
    // Without a readable journal the version document the interrupted patch fetched (still in its
    // folder: only the next patch empties it) tells the version it was asked for: the highest it
    // names, master versions included, since the patch may have run on a white-IP client whatever
    // the client is now (a VERSION below a master version the patch was copying is no commit).
    std::optional<std::int32_t> asked;
    std::vector<std::int32_t> openList, masterList;
    if (!journal && ReadVersionDocument(patchFolder + "/Info/PatchVersion.txt", true, openList, masterList))
        asked = MaxVersion(openList, masterList);
    return RecoverPatchJournal(ToNativePath(ReadGamePath(gameIndex)), patchFolder, static_cast<std::int32_t>(version),
                               asked);
}

bool GameManager::DropInterruptedPatch(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return false;
    const std::string patchFolder = PatchFolderOf(gameIndex, info.Mode(IsLive()));
    if (patchFolder.empty() || IsLinkedPatchFolder(patchFolder))
        return false;  // never set aside a journal through a link
    return DropPatchLeftovers(ToNativePath(ReadGamePath(gameIndex)), patchFolder);
}

void GameManager::RecoverInterruptedPatches()
{
    for (const GameInfo& game : GameInfoList::GetInstance().GetGames())
        RecoverInterruptedPatch(game.gameIndex);
}

void GameManager::StopPatchWorkers()
{
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : tasks_)
            t->stopRequested->store(true);
    }
    WaitForPatchWorkers();
}

void GameManager::WaitForPatchWorkers()
{
    std::vector<WorkerSlot> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.thread.joinable())
            w.thread.join();
}
