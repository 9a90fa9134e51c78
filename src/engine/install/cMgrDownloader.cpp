#include "engine/install/cMgrDownloader.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/MD5.h"
#include "core/Utilities.h"
#include "core/cJson.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameFolderLock.h"
#include "engine/patch/GameManager.h"
#include "net/HttpTransfer.h"
#include "net/NetworkWeb.h"
#include "net/cFile.h"
#include "net/cFileDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "file.json";
// Beside the manifest: which manifest and install folder the partial files in that folder belong
// to, and the names whose download began for them. Text, LF line ends: the manifest's MD5 digest,
// the install folder, then one name a line in the order the downloads began. A line without its
// LF (a write cut short) counts for nothing.
constexpr const char* kResumeRecordName = "InstallResume.txt";
// The record holds each name of the manifest at most once (fewer bytes than the manifest, which
// has its own cap) after a header of a digest and a folder path.
constexpr std::uint64_t kResumeRecordLimit = kListDocumentLimit + PATH_MAX + 64;

void WithView(const std::function<void(IGameView&)>& call)
{
    if (const auto view = EngineSeam::GameView())
        call(*view);
}

void SetPageState(std::int32_t gameIndex, const char* state)
{
    EngineSeam::ExecuteJavaScript(
        MakeGameButtonChangeScript(LauncherContext::GetInstance().GetServiceCodeW(gameIndex), state));
}

// A whole number of zero or more written as digits only (a leading '-' or junk fails).
bool ReadCount(const cJson::Node* node, std::int64_t& out)
{
    if (node == nullptr || node->GetKind() != cJson::Node::eJsonValue)
        return false;
    const std::string& text = node->GetText();
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = node->GetInt64();
    return true;
}

}  // namespace

cMgrDownloader::cMgrDownloader(InstallTaskOwner& owner) : cThread("cMgrDownloader"), owner_(owner) {}

cMgrDownloader::~cMgrDownloader()
{
    Stop();
    for (auto& downloader : pool)
        downloader->Cancel();
    for (auto& downloader : pool)
        downloader->Stop();
}

bool cMgrDownloader::IsInstallerName(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const auto at = lower.find(".exe");
    return at != std::string::npos && at + 4 == lower.size();
}

std::string cMgrDownloader::BaseUrl(const std::string& url)
{
    if (!url.empty() && url.back() == '/')
        return url;
    return url + "/";
}

bool cMgrDownloader::ReadManifest(std::string& url, std::vector<ManifestFile>& files)
{
    const InstallTask task = owner_.GetInstallTask(gameIndex);
    if (task.downloadFolder.empty() || task.installFolder.empty())
        return false;
    installFolder_ = task.installFolder;
    const std::string path = (fs::path(task.downloadFolder) / kManifestName).string();
    cJson manifest;
    if (!manifest.LoadFile(path)) {
        KLOG("cMgrDownloader: cannot read the manifest '%s'", path.c_str());
        return false;
    }
    std::int64_t total = 0;
    if (!CheckManifest(manifest, installFolder_, url, total, files)) {
        KLOG("cMgrDownloader: the manifest '%s' fails its checks", path.c_str());
        return false;
    }
    totalSize = total;
    return true;
}

bool cMgrDownloader::CheckManifest(const cJson& manifest, const std::string& installFolder, std::string& url,
                                   std::int64_t& totalSize, std::vector<ManifestFile>& files)
{
    std::int64_t count = 0;
    std::int64_t total = 0;
    const cJson::Node* urlNode = manifest.GetChild("URL");
    const cJson::Node* list = manifest.GetChild("FileList");
    if (!ReadCount(manifest.GetChild("TotalCount"), count) || !ReadCount(manifest.GetChild("TotalSize"), total) ||
        urlNode == nullptr || urlNode->GetKind() != cJson::Node::eJsonValue || urlNode->GetText().empty() ||
        list == nullptr || list->GetKind() != cJson::Node::eJsonNodes) {
        KLOG("cMgrDownloader: the manifest lacks a member or has a bad one");
        return false;
    }
    const auto* nodes = static_cast<const JsonNodes*>(list);
    // The first "TotalCount" files are the install; a count beyond the list names files it lacks.
    if (count > nodes->GetCount()) {
        KLOG("cMgrDownloader: the manifest lists %d files but counts %lld", nodes->GetCount(),
             static_cast<long long>(count));
        return false;
    }
    std::vector<ManifestFile> checked;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(count); ++i) {
        const cJson::Node* element = nodes->GetElement(i);
        const cJson::Node* name = element->GetChild("Name");
        ManifestFile file;
        if (name == nullptr || name->GetKind() != cJson::Node::eJsonValue ||
            !ReadCount(element->GetChild("Size"), file.size) ||
            !SafeJoinGameFile(installFolder, name->GetText()).has_value()) {
            KLOG("cMgrDownloader: manifest entry %d has a bad name or size", i);
            return false;
        }
        file.name = name->GetText();
        checked.push_back(std::move(file));
    }
    files = std::move(checked);
    totalSize = total;
    url = urlNode->GetText();
    return true;
}

void cMgrDownloader::OpenResumeRecord()
{
    resumable_.clear();
    resumeRecord_.clear();
    const InstallTask task = owner_.GetInstallTask(gameIndex);
    const fs::path record = fs::path(task.downloadFolder) / kResumeRecordName;
    const std::string digest = Md5HexOfFile(fs::path(task.downloadFolder) / kManifestName);
    if (digest.empty())
        return;  // no record: every file is downloaded anew
    const std::string head = digest + "\n" + installFolder_ + "\n";
    if (const auto text = platform::ReadWholeFile(record, kResumeRecordLimit, platform::FileLinks::Refuse);
        text && text->starts_with(head)) {
        for (std::size_t at = head.size(); at < text->size();) {
            const std::size_t end = text->find('\n', at);
            if (end == std::string::npos)
                break;
            resumable_.insert(text->substr(at, end - at));
            at = end + 1;
        }
        resumeRecord_ = record;
        return;
    }
    // Another manifest, another folder or no record: nothing in the folder is ours to resume.
    if (const platform::Result r = platform::WriteFileAtomically(record, head, 0644, platform::FileLinks::Refuse);
        !r.ok) {
        KLOG("cMgrDownloader: %s", r.error.c_str());
        return;
    }
    resumeRecord_ = record;
}

bool cMgrDownloader::BeginFile(const std::string& name, const fs::path& local)
{
    if (resumable_.count(name) != 0)
        return true;
    // A file of another manifest (an earlier version of the game, whatever its size) is never
    // taken as the start or the whole of this one.
    // Each removal keeps its own error: a partial download that stays would be resumed.
    for (const fs::path& stale : {HttpTransfer::PartPath(local), local}) {
        std::error_code ec;
        std::error_code statusError;  // "not found" is an error of its own here
        fs::remove(stale, ec);
        if (!ec && fs::exists(fs::symlink_status(stale, statusError)))
            ec = std::make_error_code(std::errc::file_exists);
        if (ec) {
            KLOG("Couldn't remove '%s': %s", stale.c_str(), ec.message().c_str());
            return false;
        }
    }
    if (resumeRecord_.empty())
        return true;
    const std::string line = name + "\n";
    const platform::UniqueFd fd(::open(resumeRecord_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0 || ::write(fd.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        KLOG("Couldn't save '%s': %s", resumeRecord_.c_str(), std::strerror(errno));
    resumable_.insert(name);
    return true;
}

void cMgrDownloader::CloseResumeRecord()
{
    // Every file arrived whole: a later install (a reinstall after patches) resumes nothing.
    if (!resumeRecord_.empty()) {
        std::error_code ec;
        fs::remove(resumeRecord_, ec);
    }
    resumeRecord_.clear();
    resumable_.clear();
}

bool cMgrDownloader::DownloadAll()
{
    std::string url;
    std::vector<ManifestFile> files;
    if (!ReadManifest(url, files))
        return false;
    OpenResumeRecord();
    fileCount = static_cast<std::int32_t>(files.size());
    fileSizes.assign(files.size(), 0);
    WithView(
        [&](IGameView& v) { v.BeginGameProgress(gameIndex, static_cast<std::uint64_t>(totalSize), kTileInstalling); });
    const std::string base = BaseUrl(url);

    pool.clear();
    for (std::int32_t i = 0; i < fileCount; ++i)
        pool.push_back(std::make_unique<cFileDownloader>());
    std::vector<std::int32_t> slots(static_cast<std::size_t>(std::max(1, GetMaxConnections())), -1);

    for (std::int32_t i = 0; i < fileCount && IsRunning(); ++i) {
        PrepareFile(base, files[static_cast<std::size_t>(i)], i);
        *std::find(slots.begin(), slots.end(), -1) = i;
        const auto deadline = std::chrono::steady_clock::now() + kStartSpacing;
        bool freeSeen = false;
        while (IsRunning()) {
            if (freeSeen && std::chrono::steady_clock::now() >= deadline)
                break;
            for (std::int32_t& slot : slots) {
                if (slot >= 0 && pool[static_cast<std::size_t>(slot)]->IsRunning())
                    continue;
                slot = -1;
                freeSeen = true;
                break;
            }
            std::this_thread::sleep_for(kStartSpacing);
        }
    }
    while (IsRunning() && std::any_of(pool.begin(), pool.end(), [](const auto& d) { return d->IsRunning(); }))
        std::this_thread::sleep_for(kStartSpacing);
    return true;
}

void cMgrDownloader::PrepareFile(const std::string& base, const ManifestFile& file, std::int32_t i)
{
    fileSizes[static_cast<std::size_t>(i)] = file.size;
    std::string trimmed = base;
    trimmed.pop_back();
    const std::string address = HttpTransfer::JoinUrl(trimmed, file.name);
    if (IsInstallerName(file.name))
        owner_.WithInstallTask(gameIndex, [&](InstallTask& t) { t.installerFile = file.name; });
    cFileDownloader& downloader = *pool[static_cast<std::size_t>(i)];
    downloader.gameIndex = gameIndex;
    const auto local = SafeJoinGameFile(installFolder_, file.name);
    // The listed size bounds the download (an empty file gets one byte, since 0 means no bound;
    // VerifySizes refuses that byte).
    const auto bound = static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 1));
    if (!local || !BeginFile(file.name, *local) || !downloader.StartDownload(address, local->string(), 1, bound))
        KLOG("cMgrDownloader: cannot start the download of '%s': %s", file.name.c_str(),
             downloader.LastResult().error.c_str());
}

bool cMgrDownloader::VerifySizes()
{
    std::string url;
    std::vector<ManifestFile> files;
    if (!ReadManifest(url, files))
        return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto local = SafeJoinGameFile(installFolder_, files[i].name);
        if (!local || GetFileSizeByPath(local->string()) != files[i].size) {
            const std::string why = i < pool.size() ? pool[i]->LastResult().error : std::string();
            KLOG("cMgrDownloader: '%s' did not arrive whole: %s", local ? local->c_str() : files[i].name.c_str(),
                 why.c_str());
            return false;
        }
    }
    return true;
}

bool cMgrDownloader::DownloadCancelledAtTile() const
{
    const auto view = EngineSeam::GameView();
    return view != nullptr && view->IsGameDownloadCancelled(gameIndex);
}

void cMgrDownloader::EndInstall(bool showFailBox)
{
    owner_.RemoveInstallTask(gameIndex);
    NetworkWeb::ApiWatchInstallCancelled(gameIndex);
    WithView([&](IGameView& v) { v.SetGameIdle(gameIndex); });
    SetPageState(gameIndex, "Install");
    WithView([&](IGameView& v) { v.SetGameStatusText(gameIndex, "TXT_GameInstall"); });
    if (showFailBox)
        WithView([](IGameView& v) { v.ShowDownloadFailMessage(); });
}

void cMgrDownloader::Run()
{
    InstallTaskOwner& installer = owner_;
    // One operation at a time in the install folder, until the installer has ended; let go before
    // the patch that may follow, which takes it itself.
    std::shared_ptr<platform::FolderLock> lock;
    if (const std::string folder = installer.GetInstallTask(gameIndex).installFolder; !folder.empty()) {
        lock = TryLockGameFolder(folder, true);
        if (!lock) {
            EndInstall(false);
            return;
        }
    }
    const bool ok = DownloadAll() && VerifySizes();
    if (!IsRunning())
        return;  // the owner is shutting the install down
    if (ok)
        CloseResumeRecord();
    if (!ok) {
        // A cancel at the tile is the player's choice, not a failure: no failure box.
        EndInstall(!DownloadCancelledAtTile());
        return;
    }
    WithView([&](IGameView& v) { v.SetGameInstalling(gameIndex); });
    const InstallTask task = installer.GetInstallTask(gameIndex);
    if (task.installerFile.empty()) {
        installer.RemoveInstallTask(gameIndex);
        WithView([&](IGameView& v) { v.SetGameIdle(gameIndex); });
        SetPageState(gameIndex, "Install");
        WithView([&](IGameView& v) { v.SetGameStatusText(gameIndex, "TXT_GameInstall"); });
        return;
    }
    WithView([&](IGameView& v) { v.SetGameRunningInstaller(gameIndex); });
    const auto program = SafeJoin(task.installFolder, task.installerFile);
    std::string error;
    bool started = program.has_value() && owner_.MayStartInstaller(program->string(), &error);
    if (started) {
        std::error_code ec;
        fs::permissions(*program, fs::perms::owner_exec, fs::perm_options::add, ec);
        platform::ProcessStart start;
        start.program = *program;
        const platform::Result result = platform::StartProcess(start);
        started = result.ok;
        error = result.error;
    }
    if (!started) {
        KLOG("cMgrDownloader: the installer of game %d is not started: %s", gameIndex, error.c_str());
        EndInstall(false);
        return;
    }
    NetworkWeb::ApiWatchInstall(gameIndex);
    const std::string executable = program->string();
    installer.AddRunningInstaller({gameIndex, executable});
    while (IsRunning() && installer.IsProcessRunning(executable))
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!IsRunning())
        return;
    const std::int32_t game = installer.PollFinishedInstaller();
    lock.reset();
    // Our installer has ended even when the poll did not see it so (it found none, its entry gone):
    // the game's install ends here either way.
    FinishInstall(game != 0 ? game : gameIndex);
}

void cMgrDownloader::FinishInstall(std::int32_t game)
{
    InstallTaskOwner& installer = owner_;
    installer.RemoveInstallTask(game);
    const bool live = IsLive();
    const GameInfo record = GameInfoList::GetInstance().FindGame(game);
    installer.DetectInstall(game, false);
    UnregisterMissingGame(record, live);
    const bool due = GameManager::GetInstance().IsPatchDue(game, false);
    installer.RemoveRunningInstaller(game);
    WithView([&](IGameView& v) { v.SetGameIdle(game); });
    WriteLastRunTime(RegistryRoot::HKCU, record.GetRegistryKey(live));
    if (due) {
        installer.RemoveInstallTask(game);
        if (GameManager::GetInstance().ExecuteGame(game))
            return;  // the patch worker tells the page and the tile from here on
        // Refused (a maintenance, the service unreachable, ...) or not begun: the game stands
        // installed with its patch still due, as a reload of the page would show it.
        if (!GameManager::GetInstance().HasPatchTask(game)) {
            SetPageState(game, "Patch");
            WithView([&](IGameView& v) { v.SetGameStatusText(game, "TXT_GamePatch"); });
        }
        return;
    }
    const bool registered = RegistryKeyExists(RegistryRoot::HKCU, record.GetRegistryKey(live));
    SetPageState(game, registered ? "Execute" : "Install");
    GameManager::GetInstance().RemovePatchTask(game);
    installer.RemoveInstallTask(game);
    if (!registered)
        NetworkWeb::ApiWatchInstallCancelled(game);
    WithView([&](IGameView& v) { v.SetGameStatusText(game, registered ? "TXT_GameStart" : "TXT_GameInstall"); });
}
