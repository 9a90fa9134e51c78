#include "engine/install/GameRestoreWorker.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/MD5.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameFolderLock.h"
#include "engine/patch/GameManager.h"
#include "engine/patch/PatchWorker.h"
#include "net/CDownloadCallback.h"
#include "net/DownloadUrlToFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kMaxPathBytes = 2047;
constexpr std::size_t kDigestBytes = 16;

using EngineSeam::Text;

template <typename T> bool ReadLe(std::string_view bytes, std::size_t& at, T& value)
{
    if (bytes.size() - at < sizeof(T))
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += sizeof(T);
    value = static_cast<T>(v);
    return true;
}

// `path` as an address suffix: "\" becomes "/", every byte but the unreserved ones %-encoded.
std::string AddressPath(const std::string& path)
{
    std::string out;
    for (const char c : ToNativePath(path)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            out += c;
        else
            out += UrlEncode(std::string_view(&c, 1));
    }
    return out;
}

std::string FileNameOf(const std::string& path) { return fs::path(ToNativePath(path)).filename().string(); }

// The launcher's file fetch: the one-shot download (bytes to the dialog when `withProgress`), then
// the fallback, which always reports to the dialog. Either fails once the file would pass
// `maxBytes` (its listed size, or the list's cap) or the download is still running at `deadline`
// (the two attempts share it).
bool Download(const std::string& url, const fs::path& file, bool withProgress, std::uint64_t maxBytes,
              DownloadDeadline deadline = kNoDownloadDeadline)
{
    CDownloadCallback callback(url, 0, 0, 1);
    if (UrlDownloadToFile(url, file.string(), withProgress ? &callback : nullptr, maxBytes, deadline).ok)
        return true;
    std::string error;
    if (DownloadUrlToFile(0, url, file.string(), true, &error, maxBytes, deadline))
        return true;
    KLOG("Restore download failed: %s", error.c_str());
    return false;
}

// Registers the view as the downloaders' restore receiver for one run.
class RestoreReceiver {
public:
    explicit RestoreReceiver(IGameRestoreProgress& view) { DownloadReceivers::SetRestoreDialog(&view); }
    ~RestoreReceiver() { DownloadReceivers::SetRestoreDialog(nullptr); }
    RestoreReceiver(const RestoreReceiver&) = delete;
    RestoreReceiver& operator=(const RestoreReceiver&) = delete;
};

struct RestoreFile {
    const RestoreEntry* entry;
    fs::path installed;
    fs::path downloaded;
};

}  // namespace

bool ParseRestoreInfo(std::string_view bytes, std::vector<RestoreEntry>& entries, std::string& error)
{
    entries.clear();
    std::size_t at = 0;
    std::int32_t count = 0;
    if (!ReadLe(bytes, at, count) || count < 0) {
        error = "no entry count";
        return false;
    }
    // Each entry takes at least 4 + 16 + 8 bytes: a count beyond that is not believed.
    if (static_cast<std::uint64_t>(count) > (bytes.size() - at) / (4 + kDigestBytes + 8)) {
        error = "entry count " + std::to_string(count) + " beyond the list's bytes";
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = 0;
        if (!ReadLe(bytes, at, length) || length < 0 || length > kMaxPathBytes ||
            bytes.size() - at < static_cast<std::size_t>(length) + kDigestBytes + 8) {
            error = "entry " + std::to_string(i) + " is cut or its path length is invalid";
            return false;
        }
        RestoreEntry e;
        e.path.assign(bytes.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t k = 0; k < kDigestBytes; ++k) {
            const auto b = static_cast<unsigned char>(bytes[at + k]);
            e.digest += kHex[b >> 4];
            e.digest += kHex[b & 15];
        }
        at += kDigestBytes;
        ReadLe(bytes, at, e.size);
        if (e.size < 0) {
            error = "entry " + std::to_string(i) + " has a negative size";
            return false;
        }
        entries.push_back(std::move(e));
    }
    // The list is read by its count: bytes after the last entry (a published list's padding) are
    // not read.
    return true;
}

std::int32_t RestoreProgressPercent(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 100;
    // 128-bit product: done * 100 cannot overflow.
    return static_cast<std::int32_t>(static_cast<unsigned __int128>(done) * 100 / total);
}

void RestoreWorker(std::int32_t gameIndex, IGameRestoreView& view, const std::atomic<bool>& stop,
                   std::chrono::milliseconds listTime)
{
    const bool live = IsLive();
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string restoreUrl = info.GetRestoreUrl(live);
    if (restoreUrl.empty() || stop)
        return;
    RestoreReceiver receiver(view);
    // A failure after a stop (a download the stop aborted among them) is not reported.
    const auto fail = [&] {
        if (!stop)
            view.ShowFailure();
    };
    std::string folderText;
    // A failed download: refused for want of room (since `watch` was made), the disk-space text
    // naming `needed` free bytes (by default what the refused file needed); otherwise the failure box.
    const auto failDownload = [&](const platform::DiskShortageWatch& watch, std::optional<std::uint64_t> needed) {
        const auto refused = watch.Refused();
        if (!stop && refused)
            view.ShowDiskFailure(PatchDiskErrorText(needed.value_or(*refused), watch.RefusedWhereOr(folderText)));
        else
            fail();
    };

    ReadRegistryString(RegistryRoot::HKCU, info.GetRegistryKey(live), "PATH", folderText);
    folderText = ToNativePath(folderText);
    // Without an install folder every path below would name the launcher's own folder.
    if (folderText.empty()) {
        KLOG("Restore of game %d: no install folder", gameIndex);
        fail();
        return;
    }
    // One operation at a time in the game folder; a patch that a crash interrupted is put right
    // first, so the repair never works on a mix of versions whose backups would later be put back.
    const auto lock = TryLockGameFolder(folderText, true);
    if (!lock) {
        fail();
        return;
    }
    const fs::path folder(folderText);
    const fs::path listFile = folder / LauncherConst::GameRestoreFolder / "Info" / "RestoreInfo.inf";
    const fs::path restoreRoot = folder / LauncherConst::GameRestoreFolder / "Restore";
    // The work folder is filled with what the service sends: never through a link planted in it.
    if (IsLinkedWorkFolder(folder, listFile.parent_path()) || IsLinkedWorkFolder(folder, restoreRoot)) {
        fail();
        return;
    }
    std::error_code ec;
    fs::create_directories(listFile.parent_path(), ec);
    GameManager& manager = GameManager::GetInstance();
    // The version the service's files stand at, read as a patch reads it and before anything
    // changes. Once every listed file is in place the repair records it as a finished patch does,
    // so that the next patch never applies a delta to a file the repair placed. A game without a
    // patch address has no version to record.
    std::optional<std::int32_t> serviceVersion;
    {
        std::vector<std::int32_t> openList, masterList;
        const platform::DiskShortageWatch documentWatch;
        const auto document = manager.FetchVersionDocument(
            gameIndex, (listFile.parent_path() / "PatchVersion.txt").string(), openList, masterList);
        if (document == GameManager::VersionDocument::Failed) {
            KLOG("Restore of game %d: the version document is unusable", gameIndex);
            failDownload(documentWatch, std::nullopt);
            return;
        }
        if (document == GameManager::VersionDocument::Read)
            serviceVersion = GameManager::MaxVersion(openList, masterList);
    }
    // One that cannot be put right is the repair's to end: it brings every file to the service's
    // version and then drops what the patch left (DropInterruptedPatch).
    const bool patchLeftovers = manager.RecoverInterruptedPatch(gameIndex, true) == PatchRecovery::Failed;
    if (patchLeftovers)
        KLOG("Restore of game %d: the interrupted patch in its folder is ended by the repair", gameIndex);
    // The list is a small document with a deadline; the files below have only their size bound and
    // the low-speed rule, as a large file may take long on a slow line.
    const platform::DiskShortageWatch listWatch;
    if (!Download(info.GetRestoreListUrl(live), listFile, false, kListDocumentLimit,
                  std::chrono::steady_clock::now() + listTime)) {
        failDownload(listWatch, std::nullopt);
        return;
    }

    std::vector<RestoreEntry> entries;
    std::string error;
    const auto bytes = platform::ReadWholeFile(listFile, kListDocumentLimit);
    if (!bytes || !ParseRestoreInfo(*bytes, entries, error)) {
        KLOG("Restore list of game %d is unusable: %s", gameIndex, bytes ? error.c_str() : "unreadable");
        fail();
        return;
    }
    std::vector<RestoreFile> files;
    for (const RestoreEntry& e : entries) {
        // A list that spells a file in another letter case names the game's own file.
        const std::string spelled = NormalizedRelativeName(e.path);
        const auto installed =
            spelled.empty() ? std::nullopt : SafeJoinGameFile(folder, InGameLetterCase(folder.string(), spelled));
        const auto downloaded = SafeJoin(restoreRoot, e.path);
        if (!installed || !downloaded) {
            KLOG("Restore list of game %d holds an unsafe name", gameIndex);
            fail();
            return;
        }
        files.push_back({&e, *installed, *downloaded});
    }

    // Only files whose installed copy differs from the list are fetched.
    std::vector<RestoreFile> damaged;
    std::uint64_t total = 0;
    for (const RestoreFile& f : files) {
        if (Md5HexOfFile(f.installed) == f.entry->digest)
            continue;
        // A path listed twice is fetched once (the first entry holds).
        if (std::any_of(damaged.begin(), damaged.end(),
                        [&](const RestoreFile& d) { return d.installed == f.installed; }))
            continue;
        damaged.push_back(f);
        total = platform::SaturatedAdd(total, static_cast<std::uint64_t>(f.entry->size));
    }
    view.SetTotalBytes(total);

    for (const RestoreFile& f : damaged) {
        if (stop)
            return;
        if (IsLinkedWorkFolder(folder, f.downloaded.parent_path())) {
            fail();
            return;
        }
        fs::create_directories(f.downloaded.parent_path(), ec);
        view.SetStatusText(FileNameOf(f.entry->path), Text("TXT_GameRestore_downloading"));
        const std::string url = restoreUrl + AddressPath(f.entry->path);
        // An empty listed file gets a bound of one byte (0 means none); its digest refuses the byte.
        const auto bound = static_cast<std::uint64_t>(std::max<std::int64_t>(f.entry->size, 1));
        const platform::DiskShortageWatch watch;
        if (!Download(url, f.downloaded, true, bound)) {
            // A retry fetches the list and every damaged file again (over what this run left).
            failDownload(watch, platform::SaturatedAdd(total, bytes->size() + platform::kDiskReserveBytes));
            return;
        }
        std::string readError;
        const std::string digest = Md5HexOfFile(f.downloaded, &readError);
        if (digest != f.entry->digest) {
            KLOG("Restore of game %d: %s", gameIndex,
                 digest.empty() ? readError.c_str() : "a downloaded file does not match its digest");
            fs::remove(f.downloaded, ec);
            fail();
            return;
        }
    }

    view.SetStatusText("", Text("TXT_GameRestore_Appling"));
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const RestoreFile& f = damaged[i];
        if (stop)
            return;
        view.SetStatusText(FileNameOf(f.entry->path), Text("TXT_GameRestore_Appling"));
        fs::create_directories(f.installed.parent_path(), ec);
        // The placed file keeps the mode of the one it replaces (a game program stays runnable).
        const auto mode = static_cast<int>(GameFileMode(info, live, f.installed.string(), f.entry->path));
        fs::permissions(f.downloaded, static_cast<fs::perms>(mode), ec);
        // Both below the install folder: the installed file is replaced whole by a rename, which
        // takes no room. A game folder that is another file system (a mounted data folder) takes
        // a copy instead, made beside the installed file and renamed over it, under the disk rule.
        fs::rename(f.downloaded, f.installed, ec);
        if (ec == std::errc::cross_device_link) {
            const platform::DiskShortageWatch watch;
            if (!platform::CopyFileAtomically(f.downloaded.string(), f.installed.string(), mode)) {
                if (stop)
                    return;
                if (!watch.Refused()) {
                    KLOG("Restore of game %d: couldn't copy a file into place", gameIndex);
                    fail();
                    return;
                }
                const std::string refused = watch.RefusedWhereOr(f.installed.string());
                // A retry fetches again what is not in place yet and copies it to this disk.
                const fs::path disk = platform::MountPointOf(refused);
                std::uint64_t need = platform::kDiskReserveBytes;
                for (std::size_t k = i; k < damaged.size(); ++k)
                    if (platform::MountPointOf(damaged[k].installed.parent_path()) == disk)
                        need = platform::SaturatedAdd(need, static_cast<std::uint64_t>(damaged[k].entry->size));
                view.ShowDiskFailure(PatchDiskErrorText(need, refused));
                return;
            }
            fs::remove(f.downloaded, ec);
            ec.clear();
        }
        if (ec) {
            KLOG("Restore of game %d: couldn't put a file in place: %s", gameIndex, ec.message().c_str());
            fail();
            return;
        }
    }
    // Recorded before the leftovers go: until they go, a patch still asks for a repair, so a repair
    // broken off between the two is done again instead of patched over.
    std::uint32_t installed = 0;
    ReadRegistryDword(RegistryRoot::HKCU, info.GetRegistryKey(live), "VERSION", installed);
    if (serviceVersion && *serviceVersion > static_cast<std::int32_t>(installed) &&
        !RecordPatchedVersion(manager, gameIndex, *serviceVersion)) {
        KLOG("Restore of game %d: couldn't record version %d", gameIndex, *serviceVersion);
        fail();
        return;
    }
    if (patchLeftovers && !manager.DropInterruptedPatch(gameIndex)) {
        fail();
        return;
    }
    view.ShowSuccess();
}

bool GameRestoreWorker::Start(std::int32_t gameIndex, IGameRestoreView& view)
{
    if (started_)
        return false;
    started_ = true;
    thread_ = std::thread([this, gameIndex, &view] { RestoreWorker(gameIndex, view, stop_); });
    return true;
}

void GameRestoreWorker::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void GameRestoreWorker::Stop()
{
    stop_ = true;
    Join();
}
