/*
 * Takes an install request from the player's click to a recorded task and a working download
 * manager, and keeps the lists those managers read and change. RequestInstall runs its steps in a
 * fixed order (reservation, access check, installed check, manifest, folder, task, manager), and a
 * step that fails ends the request. Shared state is split over four mutexes: one for tasks and
 * reservations, and one each for the managers, the running installers and the replaceable seams.
 * Where locks nest, the managers' lock is taken before the tasks' lock, and the running
 * installers' lock before the seams' lock; new code has to keep that order to avoid a deadlock.
 */
#include "engine/install/GameInstaller.h"

#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "core/cJson.h"
#include "engine/EngineSeam.h"
#include "engine/install/cMgrDownloader.h"
#include "engine/launch/GameFiles.h"
#include "net/NetworkWeb.h"
#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

// 600000 ms is 10 minutes for fetching "file.json".
constexpr std::int32_t kManifestTimeoutMs = 600000;
// Read limit for the ".sig" file: 65536 bytes. A read that yields nothing is reported as a missing
// signature.
constexpr std::uintmax_t kMaxSignatureBytes = 64 * 1024;

using EngineSeam::Text;

// The title is "TXT_Error" for each message sent through here. ChooseInstallFolder calls the seam
// directly because it has to put the folder into the text first.
void ShowBox(const std::string& messageKey, bool errorColor = false)
{
    EngineSeam::ShowBox(Text("TXT_Error"), Text(messageKey), errorColor);
}

// A read-only mapping of a whole file, so a large installer is verified without a heap copy.
class MappedFile {
public:
    // ok_ becomes true only for a regular file that was mapped or is empty; every other outcome
    // leaves the object not ok. The descriptor can be closed at the end because a mapping outlives
    // it.
    explicit MappedFile(const std::string& path)
    {
        const int fd = platform::OpenRegularFile(path);
        if (fd < 0)
            return;
        struct stat st {};
        // Type and size come from the open descriptor, not from the path, so they belong to the
        // very file that is mapped.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<std::size_t>(st.st_size);
            // mmap refuses a length of 0, so an empty file counts as read without a mapping.
            if (size_ == 0) {
                ok_ = true;
            } else {
                void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p != MAP_FAILED) {
                    data_ = p;
                    ok_ = true;
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        // data_ is set only after a successful mmap, so null covers both the failed and the empty
        // file.
        if (data_ != nullptr)
            ::munmap(data_, size_);
    }
    // A copy would unmap the same region a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return ok_; }
    // Never null: an empty file yields a placeholder byte, which is not content since size() is 0.
    // The pointer is good only while this object lives.
    const unsigned char* data() const
    {
        static const unsigned char empty = 0;
        return data_ != nullptr ? static_cast<const unsigned char*>(data_) : &empty;
    }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Whether a process of our uid runs `program`: its executable, or one of its first three arguments
// (an interpreter started through a script's "#!" line, with its optional argument, gets the
// script's path there). nullopt when the process list cannot be read.
std::optional<bool> IsPathRunning(const fs::path& program)
{
    std::error_code ec;
    // Both spellings are kept. The "exe" link names the resolved file, while a command line holds
    // the path as the starter wrote it, perhaps through a symbolic link.
    const std::string wanted = fs::weakly_canonical(program, ec).string();
    const std::string given = program.string();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    const uid_t uid = ::getuid();
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        const std::string pid = entry->d_name;
        // /proc also lists entries such as "self" and "meminfo"; only all-digit names are
        // processes.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string dir = "/proc/" + pid;
        struct stat st {};
        // A process may end between the listing and this call; a failed stat just skips it.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        // A successful call clears ec, so an error from an earlier process does not carry over.
        const fs::path exe = fs::read_symlink(dir + "/exe", ec);
        if (!ec && exe.string() == wanted) {
            found = true;
            break;
        }
        // "cmdline" separates arguments with NUL bytes, hence the '\0' delimiter. For "/bin/sh",
        // "/games/setup.sh" the script matches at i = 1; with an interpreter option in between it
        // would be at i = 2, the last one read.
        std::ifstream in(dir + "/cmdline", std::ios::binary);
        std::string arg;
        for (int i = 0; i < 3 && std::getline(in, arg, '\0'); ++i)
            if (arg == given || arg == wanted)
                found = true;
    }
    ::closedir(proc);
    return found;
}

}  // namespace

GameInstaller& GameInstaller::GetInstance()
{
    // Built on the first call, which C++ makes safe against concurrent first callers.
    static GameInstaller instance;
    return instance;
}

GameInstaller::GameInstaller()
{
    // Replaces the null pointers of the member initializer with a hook that does nothing, so
    // RequestInstall can call a slot without testing it.
    installHooks.fill([](const InstallTask&) {});
}

// Managers hold a reference to this object. Left to member destruction they would go after
// running_ and the seams, which are declared later and so destroyed earlier, while a manager's
// thread might still use them.
GameInstaller::~GameInstaller() { StopInstallDownloads(); }

// A request already using the old API keeps it alive through its own shared_ptr. Passing null
// brings back NetworkWebApi.
void GameInstaller::SetWebApi(std::shared_ptr<WebApi> api)
{
    std::lock_guard lock(seamMutex_);
    webApi_ = std::move(api);
}

// With no chooser set, ChooseInstallFolder behaves as if the player had cancelled.
void GameInstaller::SetFolderChooser(FolderChooser chooser)
{
    std::lock_guard lock(seamMutex_);
    folderChooser_ = std::move(chooser);
}

// An empty function brings back the built-in process check.
void GameInstaller::SetProcessRunningTest(std::function<bool(const std::string&)> test)
{
    std::lock_guard lock(seamMutex_);
    processRunning_ = std::move(test);
}

std::shared_ptr<WebApi> GameInstaller::GetWebApi() const
{
    std::lock_guard lock(seamMutex_);
    return webApi_ ? webApi_ : std::make_shared<NetworkWebApi>();
}

bool GameInstaller::IsProcessRunning(const std::string& executableName) const
{
    // The test is copied and then called without seamMutex_, so it may take long or use the
    // setters itself.
    std::function<bool(const std::string&)> test;
    {
        std::lock_guard lock(seamMutex_);
        test = processRunning_;
    }
    if (test)
        return test(executableName);
    if (executableName.find('/') != std::string::npos) {
        const std::optional<bool> running = IsPathRunning(executableName);
        // An unknown answer counts as running, so that PollFinishedInstaller does not take an
        // installer for finished merely because /proc could not be opened.
        return !running.has_value() || *running;
    }
    const ProcessCheck check = CheckProcessRunning(executableName);
    return !check.listRead || check.running;
}

// ---- install request ------------------------------------------------------------------------------

void GameInstaller::RequestInstall(std::int32_t gameIndex, const std::vector<std::string>& args)
{
    // Reserved before the web calls, the manifest and the folder choice, which take long: a second
    // request meanwhile (the page's Install and the tile's) would pass every check and record a
    // second task whose folder choice the running download ignores.
    if (!ReserveInstall(gameIndex))
        return;
    // Frees the game on every return below. It is created only after ReserveInstall succeeded, so
    // a refused request cannot free the reservation of another one. On success the task is already
    // recorded when it runs, leaving no gap for a second request.
    struct Reservation {
        GameInstaller& installer;
        std::int32_t gameIndex;
        ~Reservation() { installer.ReleaseInstall(gameIndex); }
    } reservation{*this, gameIndex};
    bool play = false;
    bool requestFailed = false;
    GetWebApi()->ApiCheckMaintenance(gameIndex, play, requestFailed);
    // Tested before play, so a failed call is shown as a network error and not as a refused
    // access.
    if (requestFailed) {
        ShowBox("TXT_NETWORK_ERROR");
        return;
    }
    if (!play) {
        ShowBox("TXT_GAME_ACCESS_ERROR", true);
        return;
    }
    if (RefreshInstallTask(gameIndex))
        return;  // installed already (a game with a task was refused by the reservation)
    LauncherContext& context = LauncherContext::GetInstance();
    const bool live = IsLive();
    InstallTask task;
    task.gameIndex = gameIndex;
    const std::string manifestUrl = GameInfoList::GetInstance().FindGame(gameIndex).Mode(live).installUrl;
    // This code names only the manifest's folder. The install folder and the page script below use
    // the context's code for the game.
    const std::string serviceCode = args.empty() ? context.GetServiceCodeW(gameIndex) : args.front();
    if (!StartInstallDownload(manifestUrl, serviceCode, task))
        return;
    const std::string folder = ChooseInstallFolder(gameIndex);
    if (folder.empty())
        return;
    // Let go while it asked the service or the player (a quit, its window gone): nothing is
    // recorded and no download starts.
    if (NetworkWeb::RequestsAborted())
        return;
    task.installFolder = folder;
    // Has to come before StartManifestDownload, which does nothing for a game without a task.
    AddInstallTask(task);
    installingGame = gameIndex;
    NetworkWeb::ApiWatchDownload(gameIndex);
    EngineSeam::ExecuteJavaScript(MakeGameButtonChangeScript(context.GetServiceCodeW(gameIndex), "Installing"));
    if (const auto view = EngineSeam::GameView())
        view->AddGame(gameIndex);
    StartManifestDownload(gameIndex);
    // Read once: another thread may start an install of another game meanwhile.
    const std::int32_t installing = installingGame.load();
    // The range test protects the array index. The hook gets the local task, which lacks the
    // downloader pointer that StartManifestDownload sets on the recorded copy.
    if (IsTableGameIndex(installing))
        installHooks[static_cast<std::size_t>(installing)](task);
}

bool GameInstaller::StartInstallDownload(const std::string& manifestUrl, const std::string& serviceCode,
                                         InstallTask& task)
{
    std::error_code ec;
    const fs::path installRoot = fs::current_path(ec) / "Output" / "Install";
    // The service code becomes a path component, so it goes through SafeJoin; a refused join ends
    // like a folder that cannot be made.
    const auto folder = SafeJoin(installRoot, serviceCode);
    if (!folder || !EnsureDirectory(folder->string() + "/")) {
        ShowBox("TXT_InstallGame_ERROR");
        return false;
    }
    const fs::path manifest = *folder / "file.json";
    FileDownloadRequest request;
    request.url = manifestUrl;
    request.localPath = manifest.string();
    request.displayName = "file.json";
    request.timeoutMs = kManifestTimeoutMs;
    request.maxBytes = kListDocumentLimit;
    if (!LauncherContext::GetInstance().DownloadFile(request)) {
        ShowBox("TXT_InstallGame_ERROR");
        return false;
    }
    cJson json;
    const cJson::Node* total = json.LoadFile(manifest.string()) ? json.GetChild("TotalSize") : nullptr;
    if (total == nullptr)
        return false;
    task.totalBytes = total->GetInt64();
    task.doneBytes = 0;
    // Units of 1000 bytes, with the remainder dropped by the integer division: 1234567 bytes give
    // 1234.
    task.totalKilobytes = static_cast<float>(static_cast<std::uint64_t>(task.totalBytes) / 1000U);
    task.downloadFolder = folder->string() + "/";
    return true;
}

std::string GameInstaller::InstallSpaceText(std::uint64_t freeBytes)
{
    // The needed size is a fixed figure, the same for each game: 10000000 / 1073741824 prints as "
    // 0.009GB". A free space of 5368709120 bytes prints as " 5.000GB". Even the largest 64-bit
    // value gives 17179869184.000, well within the 64-character buffers.
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    constexpr double kNeededBytes = 10000000.0;
    char need[64];
    char current[64];
    std::snprintf(need, sizeof need, " %.3fGB", kNeededBytes / kGiB);
    std::snprintf(current, sizeof current, " %.3fGB",
                  static_cast<double>(static_cast<float>(static_cast<double>(freeBytes) / kGiB)));
    return Text("TXT_NeedSpace") + need + "  " + Text("TXT_CurrentSpace") + current;
}

std::string GameInstaller::DefaultInstallFolder()
{
    const char* home = std::getenv("HOME");
    // HOME is used only when it is an absolute path; otherwise the folder is relative to the
    // current directory. A failure to create it is not reported here, as ChooseInstallFolder tests
    // the folder finally chosen.
    const std::string folder = std::string(home != nullptr && *home == '/' ? home : ".") + "/KESU/download/";
    EnsureDirectory(folder);
    return folder;
}

std::string GameInstaller::ChooseInstallFolder(std::int32_t gameIndex)
{
    const std::string defaultFolder = DefaultInstallFolder();
    FolderChooser chooser;
    {
        std::lock_guard lock(seamMutex_);
        // Copied so that seamMutex_ is free while the player decides; otherwise GetWebApi,
        // IsProcessRunning and the setters would block until the dialog closes.
        chooser = folderChooser_;
    }
    const std::string chosen = chooser ? chooser(gameIndex, defaultFolder) : std::string();
    if (chosen.empty())
        return {};
    const auto folder = SafeJoin(chosen, LauncherContext::GetInstance().GetServiceCodeW(gameIndex));
    if (!folder)
        return {};
    // A folder the player may not write: the game's installer would fail in it without a word.
    const bool made = EnsureDirectory(folder->string() + "/");
    // errno must be read before a later call can change it. CanWriteGameFolder answers only yes or
    // no, so a folder that exists but cannot be written is logged as EACCES.
    const int err = made ? EACCES : errno;
    if (!made || !CanWriteGameFolder(folder->string())) {
        KLOG("Couldn't install into '%s': %s", folder->c_str(), std::strerror(err));
        std::string message = Text("TXT_Install_Folder_Error");
        ReplaceAll(message, "{0}", folder->string());
        EngineSeam::ShowBox(Text("TXT_Error"), message, false);
        return {};
    }
    return folder->string();
}

// ---- install managers ------------------------------------------------------------------------------

void GameInstaller::StartManifestDownload(std::int32_t gameIndex)
{
    if (!HasInstallTask(gameIndex))
        return;
    // Held to the end, with tasksMutex_ taken inside it by WithInstallTask. Code running under
    // tasksMutex_ must therefore not call anything that needs managersMutex_.
    std::lock_guard managers(managersMutex_);
    // The join happens with managersMutex_ held, so a manager's thread must not wait for that
    // mutex, for instance through IsInstallRunning.
    managers_.erase(gameIndex);  // joins the previous manager of the game
    auto manager = std::make_unique<cMgrDownloader>(*this);
    manager->gameIndex = gameIndex;
    cMgrDownloader* raw = manager.get();
    // The task may have been removed since the first check. In that case the new manager is
    // destroyed on return without having been started. The task's pointer does not own the
    // manager; managers_ does.
    if (!WithInstallTask(gameIndex, [&](InstallTask& task) { task.downloader = raw; }))
        return;
    // Stored before the start, so IsInstallRunning can find it from then on. raw stays valid
    // because moving the unique_ptr does not move the manager.
    managers_[gameIndex] = std::move(manager);
    raw->Start(1);
}

bool GameInstaller::IsInstallRunning(std::int32_t gameIndex)
{
    // The lock keeps the manager from being taken out and destroyed while it is asked.
    std::lock_guard managers(managersMutex_);
    const auto it = managers_.find(gameIndex);
    return it != managers_.end() && it->second->IsRunning();
}

void GameInstaller::StopInstallDownloads()
{
    // The managers are moved out under the lock and destroyed after it, so a thread being joined
    // can still take managersMutex_. A second call finds an empty map and does nothing.
    std::map<std::int32_t, std::unique_ptr<cMgrDownloader>> stopped;
    {
        std::lock_guard managers(managersMutex_);
        stopped.swap(managers_);
    }
    stopped.clear();
}

// ---- install detection -------------------------------------------------------------------------------

std::string GameInstaller::InstallFolderFromCommand(const std::string& command)
{
    const auto last = command.find_last_of("\\/");
    if (last == std::string::npos)
        return {};
    const std::size_t from = !command.empty() && command.front() == '"' ? 1 : 0;
    if (last < from)
        return {};
    return command.substr(from, last + 1 - from);
}

void GameInstaller::DetectInstall(std::int32_t gameIndex, bool refresh)
{
    // mode below refers into this local record, so the record must stay alive as long as mode is
    // used.
    const GameInfo record = GameInfoList::GetInstance().FindGame(gameIndex);
    const bool live = IsLive();
    const GameModeInfo& mode = record.Mode(live);
    if (mode.altRegistryKey.empty() && mode.protocolKey.empty())
        return;
    std::string found;
    if (!mode.altRegistryKey.empty())
        ReadRegistryString(RegistryRoot::HKCU, mode.altRegistryKey, "PATH", found);
    // The protocol command is read only when the first key gave nothing, so "PATH" wins when both
    // exist.
    if (found.empty() && !mode.protocolKey.empty())
        ReadRegistryString(RegistryRoot::HKCR, mode.protocolKey + "\\Shell\\Open\\Command", "", found);
    const std::string folder = InstallFolderFromCommand(found);
    if (folder.empty() || mode.registryKey.empty())
        return;
    // A mode without a patch URL is recorded with version 0, and the installed version is not
    // looked up.
    const std::int32_t version =
        mode.patchUrl.empty() ? 0 : GameInfoList::GetInstalledVersion(gameIndex, ToNativePath(folder));
    // Outside live mode a game without its own stage executable name falls back to the live one.
    const std::string& executable = live || record.stage.executableFileName.empty() ? record.live.executableFileName
                                                                                    : record.stage.executableFileName;
    // The installed states are recomputed only after the key was written, as they would show
    // nothing new otherwise.
    if (CreateGameRegistryKey(RegistryRoot::HKCU, mode.registryKey, folder, executable, version) && refresh)
        GameInfoList::GetInstance().RefreshInstalledStates(live);
}

bool GameInstaller::RefreshInstallTask(std::int32_t gameIndex)
{
    const GameInfo record = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string key = record.GetRegistryKey(IsLive());
    // The registry is read before tasksMutex_ is taken, so the managers' threads do not wait for
    // it.
    const bool installed = !key.empty() && RegistryKeyExists(RegistryRoot::HKCU, key);
    std::lock_guard lock(tasksMutex_);
    // Drops the task of a game that has no registry key. A task that remains thus belongs to an
    // installed game, and the result is true exactly when the game is installed.
    std::erase_if(tasks_, [&](const InstallTask& t) { return t.gameIndex == gameIndex && !installed; });
    const bool hasTask =
        std::any_of(tasks_.begin(), tasks_.end(), [&](const InstallTask& t) { return t.gameIndex == gameIndex; });
    return hasTask || installed;
}

// ---- task list --------------------------------------------------------------------------------------

InstallTask GameInstaller::GetInstallTask(std::int32_t gameIndex) const
{
    std::lock_guard lock(tasksMutex_);
    for (const InstallTask& task : tasks_)
        if (task.gameIndex == gameIndex)
            return task;
    return {};
}

InstallTask* GameInstaller::FindInstallTask(std::int32_t gameIndex)
{
    // The lock ends with the return. A later AddInstallTask or removal can move or destroy the
    // element, so the pointer holds only while the list is unchanged.
    std::lock_guard lock(tasksMutex_);
    for (InstallTask& task : tasks_)
        if (task.gameIndex == gameIndex)
            return &task;
    return nullptr;
}

bool GameInstaller::WithInstallTask(std::int32_t gameIndex, const std::function<void(InstallTask&)>& change)
{
    std::lock_guard lock(tasksMutex_);
    for (InstallTask& task : tasks_)
        if (task.gameIndex == gameIndex) {
            // Runs with the non-recursive tasksMutex_ held: the callback must not call
            // HasInstallTask, GetInstallTask or another task-list method, or it would deadlock. It
            // should also be short.
            change(task);
            return true;
        }
    return false;
}

bool GameInstaller::ReserveInstall(std::int32_t gameIndex)
{
    std::lock_guard lock(tasksMutex_);
    // Both tests and the insert share one lock, so of two simultaneous requests for a game only
    // one gets through.
    if (reserved_.count(gameIndex) != 0 ||
        std::any_of(tasks_.begin(), tasks_.end(), [&](const InstallTask& t) { return t.gameIndex == gameIndex; }))
        return false;
    reserved_.insert(gameIndex);
    return true;
}

void GameInstaller::ReleaseInstall(std::int32_t gameIndex)
{
    std::lock_guard lock(tasksMutex_);
    reserved_.erase(gameIndex);
}

bool GameInstaller::HasInstallTask(std::int32_t gameIndex) const
{
    std::lock_guard lock(tasksMutex_);
    return std::any_of(tasks_.begin(), tasks_.end(), [&](const InstallTask& t) { return t.gameIndex == gameIndex; });
}

bool GameInstaller::IsInstalling() const
{
    // Counts recorded tasks only; a request still waiting for its manifest or folder choice does
    // not show here.
    std::lock_guard lock(tasksMutex_);
    return !tasks_.empty();
}

void GameInstaller::RemoveInstallTask(std::int32_t gameIndex)
{
    std::lock_guard lock(tasksMutex_);
    // Leaves the game's manager in managers_, so a manager's thread can remove its own task
    // without destroying itself.
    std::erase_if(tasks_, [&](const InstallTask& t) { return t.gameIndex == gameIndex; });
}

void GameInstaller::AddInstallTask(const InstallTask& task)
{
    std::lock_guard lock(tasksMutex_);
    // No check for duplicates: RequestInstall relies on its reservation for one task per game, and
    // the lookups return the first match.
    tasks_.push_back(task);
}

// ---- running installers -----------------------------------------------------------------------------

void GameInstaller::AddRunningInstaller(const RunningInstaller& installer)
{
    std::lock_guard lock(runningMutex_);
    // The first entry of a game stays. To record another executable for it, remove the old entry
    // first.
    if (std::none_of(running_.begin(), running_.end(),
                     [&](const RunningInstaller& r) { return r.gameIndex == installer.gameIndex; }))
        running_.push_back(installer);
}

void GameInstaller::RemoveRunningInstaller(std::int32_t gameIndex)
{
    std::lock_guard lock(runningMutex_);
    std::erase_if(running_, [&](const RunningInstaller& r) { return r.gameIndex == gameIndex; });
}

std::vector<RunningInstaller> GameInstaller::GetRunningInstallers() const
{
    std::lock_guard lock(runningMutex_);
    return running_;
}

// Reports one game per call, 0 for none, and leaves its entry in the list; until
// RemoveRunningInstaller is called the same game can be reported again. With games 3 (running), 5
// and 7 (both ended) it returns 5, and 7 only once 5 is removed.
std::int32_t GameInstaller::PollFinishedInstaller()
{
    std::int32_t finished = 0;
    {
        // The process test runs under this lock, so a test set by SetProcessRunningTest must not
        // call the running-installer methods.
        std::lock_guard lock(runningMutex_);
        for (const RunningInstaller& r : running_)
            if (!IsProcessRunning(r.executableName)) {
                finished = r.gameIndex;
                break;
            }
    }
    if (finished != 0)
        DetectInstall(finished, true);
    return finished;
}

// ---- installer signature ------------------------------------------------------------------------------

bool GameInstaller::VerifyInstallerSignature(const std::string& installer, const std::string& publicKeyPem,
                                             std::string* error)
{
    // Returns false so that each check can end in one statement. The error text is written only on
    // failure; after a success it keeps its former value.
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (publicKeyPem.empty())
        return fail("no publisher key is configured");
    // A file that cannot be read and an empty one both end up as "" and get the same error.
    const std::string signature = platform::ReadWholeFile(installer + ".sig", kMaxSignatureBytes).value_or("");
    if (signature.empty())
        return fail("no signature beside the installer");
    const MappedFile content(installer);
    if (!content.ok())
        return fail("cannot read the installer");
    // The BIO reads the caller's string in place, without a copy, so publicKeyPem has to outlive
    // it. If the BIO cannot be made, key stays null and the next check reports it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key)
        return fail("the publisher key is not a PEM public key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const int type = EVP_PKEY_get_base_id(key.get());
    // Ed25519 and Ed448 hash the message themselves, and OpenSSL wants a null digest for them;
    // other key types use SHA-256.
    const EVP_MD* digest = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) != 1)
        return fail("the publisher key cannot verify");
    // The one-shot call is the form OpenSSL supports for Ed25519 and Ed448, which is why the whole
    // installer has to be in one buffer.
    const int verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                          signature.size(), content.data(), content.size());
    // Only 1 means verified: a mismatch gives 0, and other errors may be negative, which a plain
    // truth test would accept.
    if (verified != 1)
        return fail("the signature does not match the installer");
    return true;
}

bool GameInstaller::MayStartInstaller(const std::string& installer, std::string* error) const
{
    return VerifyInstallerSignature(installer, Deployment().Text("publisher_key"), error);
}
