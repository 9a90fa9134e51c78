/*
 * Brings the program folder up to date from the patch server. ReadInstallRegistry and
 * CheckServerVersion supply the local and the published version; PatchIncremental then fetches
 * what the versions between them list, while RecoverAllFiles fetches the files whose digest
 * differs from a full list. Both download into the work folder, check digests and only then let
 * InstallFiles replace installed files. The new version waits in pendingVersion_ until
 * CommitVersion writes it to the registry. Failures show a box, whose answer is posted to the
 * window, and return false. SwapInNewBootstrapper separately puts a delivered bootstrapper under
 * its running name.
 */
#include "bootstrapper/cPatchManager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootstrapper/BootstrapReports.h"
#include "core/LauncherConst.h"
#include "core/Logger.h"
#include "core/MD5.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "net/DownloadUrlToFile.h"
#include "net/HttpTransfer.h"
#include "net/cResDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersionInfo = "VersionInfo.txt";
constexpr const char* kVersionHash = "VersionHash.inf";
constexpr const char* kDownloadInfo = "download_info.txt";
constexpr const char* kFullPatchInfo = "FullPatchInfo.inf";
// Counts calls of DownloadStep, which may itself try twice, so one file can take up to six
// downloads.
constexpr int kRecoveryAttempts = 3;
// Size bounds of a download: the lists, and any one program file (no file of the launcher comes
// near it); a reply that passes its bound fails instead of filling the disk.
constexpr std::uint64_t kListLimit = 64ull * 1024 * 1024;
// The ull suffix is needed: the product is 2^31, one more than a 32-bit int can hold.
constexpr std::uint64_t kFileLimit = 2ull * 1024 * 1024 * 1024;

std::string Text(const std::string& key) { return TextTable::GetInstance().GetText(key); }

std::string LowerCase(std::string text)
{
    // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must pass as
    // unsigned.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Knows "/" alone as separator, so listed paths go through ListKey first: "data/a.dll" gives
// "a.dll".
std::string BaseName(const std::string& key)
{
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool EndsWith(const std::string& text, std::string_view tail)
{
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The fixed names match in their exact letter case, any ".exe" in either case.
bool IsProgramName(const std::string& baseName)
{
    for (std::string_view name : {LauncherConst::MainLauncherExe, LauncherConst::BootstrapperExe,
                                  LauncherConst::StarterExe, LauncherConst::BootstrapperNewExe}) {
        if (baseName == name)
            return true;
    }
    return EndsWith(LowerCase(baseName), ".exe");
}

// The digest-list key of a listed path: "/" separators, a delivered new bootstrapper is checked
// against the digest published for the bootstrapper.
std::string HashKey(const std::string& listedPath)
{
    std::string key = ListKey(listedPath);
    if (key == LauncherConst::BootstrapperNewExe)
        key = std::string(LauncherConst::BootstrapperExe);
    return key;
}

// For example -1 is shown as 4294967295, while an HTTP status such as 404 stays as it is.
std::string CodeText(std::int64_t code)
{
    // The box shows the code as an unsigned 32-bit number, as the report shows it signed.
    return std::to_string(static_cast<std::uint32_t>(code));
}

// Copies `source` into a new temporary file beside `target` with `mode`, flushed to disk.
// Returns the temporary file's path, or "" with `error`.
fs::path StageCopy(const fs::path& source, const fs::path& target, unsigned mode, std::string& error)
{
    int in = platform::OpenRegularFile(source);
    if (in < 0) {
        error = platform::ErrnoText("read", source, errno);
        return {};
    }
    // The temporary file must lie in the target's own folder: rename replaces a file in one step
    // only within one file system. For "a.dll" the name is ".a.dll.tmp-" and six characters that
    // mkostemp fills in.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        error = platform::ErrnoText("create a temporary file for", target, errno);
        ::close(in);
        return {};
    }
    // mkostemp creates the file for its owner alone, so the mode is set explicitly. Unlike a mode
    // given to open, fchmod is not reduced by the umask.
    bool ok = ::fchmod(out, mode) == 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the source and a success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than offered, so the loop goes on from done until the whole
        // block is out. A result of 0 counts as failure, which keeps it from spinning.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // The data must reach the disk before the caller renames the file, or a crash could leave the
    // target's name on incomplete contents.
    ok = ok && ::fsync(out) == 0;
    // Saved at once, since the close calls below may change errno.
    const int err = errno;
    // close stands first so that it runs even when ok is already false. Its own failure counts as
    // well, as it may report a late write error.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (!ok) {
        error = platform::ErrnoText("write", target, err ? err : EIO);
        ::unlink(tmpl.c_str());
        return {};
    }
    return tmpl;
}

// A rename is a change to the folder, so the folder needs its own fsync for the new name to
// survive a crash. This is best effort: a folder that cannot be opened is passed over.
void SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// The first call fixes the program folder as the working directory of that moment; a later change
// of directory does not move it.
cPatchManager& cPatchManager::GetInstance()
{
    static cPatchManager instance(fs::current_path());
    return instance;
}

cPatchManager::cPatchManager(fs::path programDir, const platform::RegistryStore* registry)
    : programDir_(std::move(programDir)), registry_(registry)
{
}

// A store given to the constructor takes precedence and must outlive this object, as only its
// pointer is kept.
const platform::RegistryStore& cPatchManager::Registry() const { return registry_ ? *registry_ : platform::Registry(); }

int cPatchManager::IsLiveMode()
{
    std::error_code ec;
    // Looked up on disk at each call, so the answer follows the marker file while the program
    // runs. Its presence gives 0 and its absence 1; a lookup that fails also counts as absence.
    mode_ = fs::exists(programDir_ / "_stagemode.txt", ec) ? 0 : 1;
    return mode_;
}

std::string cPatchManager::BaseUrl()
{
    return IsLiveMode() ? LauncherConst::PatchUrl() : LauncherConst::PatchUrlStage();
}

std::string cPatchManager::RegistryKey()
{
    return std::string(IsLiveMode() ? LauncherConst::RegistryKey : LauncherConst::RegistryKeyStage);
}

void cPatchManager::ReadLanguageInfo(const fs::path& file)
{
    languages_ = ReadLanguageInfoFile(file.is_absolute() ? file : programDir_ / file);
}

// An unknown id gives 0, the first language. An empty list gives 0 too, so the result is no proof
// that languages_ has an entry there.
std::int32_t cPatchManager::FindLanguageIndex(std::int32_t id) const
{
    for (std::size_t i = 0; i < languages_.size(); ++i) {
        if (languages_[i].id == id)
            return static_cast<std::int32_t>(i);
    }
    return 0;
}

// ---- boxes, progress, messages ------------------------------------------------------------------

void cPatchManager::ShowErrorBox(const std::string& key, const std::string& detail)
{
    MessageBoxDlg box;
    box.SetText(Text("TXT_Error"), Text(key) + detail);
    box.UseErrorColor();
    box.SetOkOnly();
    // A box closed with any other result posts nothing.
    if (box.DoModal() == kIdOk)
        Post(BootstrapMessage::AppExit);
}

void cPatchManager::ShowChoiceBox(const std::string& key, const std::string& detail)
{
    MessageBoxDlg box;
    box.SetText(Text("TXT_Error"), Text(key) + detail);
    box.SetCancelText("TXT_Launcher_Quit");
    box.SetOkText("TXT_Launcher_File_Recovery");
    box.UseErrorColor();
    box.SetTwoButtons();
    const int answer = box.DoModal();
    // The box only posts the choice. The caller still returns false, and recovery starts when the
    // window handles the message.
    if (answer == kIdOk)
        Post(BootstrapMessage::StartRecovery);
    else if (answer == kIdCancel)
        Post(BootstrapMessage::AppExit);
}

void cPatchManager::ShowSwapFailure()
{
    ShowErrorBox("TXT_Launcher_PatchFail", "\n[ File Copy Error ] /  " + std::string(LauncherConst::BootstrapperExe));
}

// Without a window the step is dropped. SetProgressPos and Post do the same, so the update can run
// with window_ null.
void cPatchManager::BeginProgress(std::int32_t count)
{
    if (window_)
        window_->BeginProgress(count);
}

void cPatchManager::SetProgressPos(std::int32_t position)
{
    if (window_)
        window_->SetProgressPos(position);
}

void cPatchManager::Post(BootstrapMessage message)
{
    if (window_)
        window_->Post(message);
}

// ---- downloads ------------------------------------------------------------------------------------

cPatchManager::Download cPatchManager::DownloadStep(const std::string& url, const fs::path& local,
                                                    std::uint64_t maxBytes,
                                                    std::chrono::steady_clock::time_point deadline)
{
    Download d;
    const TransferResult first = UrlDownloadToFile(url, local.string(), nullptr, maxBytes, deadline);
    if (first.ok) {
        d.ok = true;
        return d;
    }
    // An HTTP status outside 200..299 explains the failure best, so it wins: a 404 is reported as
    // 404. When the server answered 200 and the transfer then broke, or no answer came at all, the
    // curl code is used.
    d.code =
        first.httpStatus != 0 && (first.httpStatus < 200 || first.httpStatus > 299) ? first.httpStatus : first.curlCode;
    d.error = first.error;
    if (first.noDiskRoom)
        return d;  // a second attempt would only fill the disk again
    // The second attempt with the threaded downloader's core, on this thread, without resume.
    cResDownloader retry;
    // The second attempt gets the same deadline and so only the time that is left. code and error
    // keep the values of the first attempt even when this one succeeds, so they mean something
    // only while ok is false.
    if (retry.Download(url, local.string(), 0, maxBytes, deadline) > 0)
        d.ok = true;
    return d;
}

cPatchManager::Download cPatchManager::DownloadDocument(const std::string& url, const fs::path& local,
                                                        std::chrono::milliseconds time)
{
    // An optional hook that can replace the time allowed for a document, chosen by its URL.
    if (documentTime)
        time = documentTime(url, time);
    // Turned into a fixed point in time here, so that the limit covers both attempts of
    // DownloadStep together.
    return DownloadStep(url, local, kListLimit, std::chrono::steady_clock::now() + time);
}

void cPatchManager::ReportDownloadError(const std::string& url, const Download& d)
{
    SendWebhookText(FormatDownloadErrorReport(url, d.code, d.error, ipText_));
}

std::string cPatchManager::FileMd5Hex(const fs::path& file) { return Md5HexOfFile(file); }

bool cPatchManager::IsProgramOrLibrary(const std::string& listKey, const fs::path& installed)
{
    const std::string base = BaseName(listKey);
    const std::string lower = LowerCase(base);
    // The last test catches versioned libraries: "libfoo.so.1" does not end in ".so" but contains
    // ".so.".
    if (IsProgramName(base) || EndsWith(lower, ".dll") || EndsWith(lower, ".so") ||
        lower.find(".so.") != std::string::npos)
        return true;
    // Other names are judged by the installed file: a regular file with any execute bit counts as
    // a program. lstat does not follow links, and a file not yet installed gives false.
    struct stat st {};
    return ::lstat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// ---- registry ----------------------------------------------------------------------------------------

bool cPatchManager::ReadInstallRegistry()
{
    const std::string key = RegistryKey();
    if (Registry().KeyExists(RegistryRoot::HKCU, key)) {
        restartProgram_ = Registry().ReadString(RegistryRoot::HKCU, key, "FILENAME").value_or("");
        installPath_ = Registry().ReadString(RegistryRoot::HKCU, key, "PATH").value_or("");
        const auto version = Registry().ReadDword(RegistryRoot::HKCU, key, "VERSION");
        const auto value = static_cast<std::int32_t>(version.value_or(0));
        // A missing version or one below 100 becomes 99, so that PatchIncremental starts with
        // version 100 as the oldest update.
        localVersion_ = value < 100 ? 99 : value;
        return true;
    }
    MessageBoxDlg box;
    box.SetText(Text("TXT_Error"), Text("TXT_LAUNCHER_INSTALL_ERROR"));
    box.SetOkOnly();
    if (box.DoModal() == kIdOk)
        Post(BootstrapMessage::AppExit);
    return false;
}

bool cPatchManager::CommitVersion()
{
    // A negative value means that no update is waiting, which is a success. A second call after a
    // commit therefore writes nothing.
    if (pendingVersion_ < 0)
        return true;
    const std::string key = RegistryKey();
    // On failure pendingVersion_ and localVersion_ stay as they were, so the call can be repeated.
    if (!Registry().WriteDword(RegistryRoot::HKCU, key, "VERSION", static_cast<std::uint32_t>(pendingVersion_)))
        return false;
    localVersion_ = pendingVersion_;
    pendingVersion_ = -1;
    return true;
}

// ---- version, digest list ------------------------------------------------------------------------------

bool cPatchManager::CheckServerVersion()
{
    const std::string url = BaseUrl() + "/" + kVersionInfo;
    const fs::path local = WorkFolder() / kVersionInfo;
    const Download d = DownloadDocument(url, local, kVersionInfoTime);
    if (!d.ok) {
        ReportDownloadError(url, d);
        ShowErrorBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(d.code) + " ] / " + d.error + " / " + kVersionInfo);
        return false;
    }
    if (const auto text = platform::ReadWholeFile(local, kListLimit))
        serverVersion_ = ParseVersionInfo(*text);
    std::error_code ec;
    // The number now lives in serverVersion_ and the file has done its work. A failed removal is
    // ignored.
    fs::remove(local, ec);
    return true;
}

bool cPatchManager::LoadVersionHashes()
{
    // Emptied first, so that a failed load cannot leave digests of an earlier list behind.
    hashes_.clear();
    const std::string url = BaseUrl() + "/" + kVersionHash;
    const fs::path local = WorkFolder() / kVersionHash;
    Download d = DownloadDocument(url, local, kDocumentTime);
    std::optional<std::vector<VersionHashEntry>> list;
    if (d.ok) {
        const auto bytes = platform::ReadWholeFile(local, kListLimit);
        // Stands when the file itself cannot be read; the parser replaces it with its own reason.
        std::string why = "the list cannot be read";
        if (bytes)
            list = ParseVersionHashList(*bytes, &why);
        if (!list) {
            // A list that does not read is no list: the update cannot check its files.
            d.ok = false;
            d.error = "malformed " + std::string(kVersionHash) + ": " + why;
        }
    }
    if (!d.ok) {
        KLOG("VersionHash.inf: %s", d.error.c_str());
        ReportDownloadError(url, d);
        ShowChoiceBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(d.code) + " ] / " + d.error + " / " + kVersionHash);
        return false;
    }
    // Keys take the ListKey form because HashKey looks them up that way; otherwise "a\b" in one
    // list would miss "a/b" in the other.
    for (const auto& e : *list)
        hashes_.emplace(ListKey(e.name), e.digestHex);  // the first record of a name wins
    return true;
}

// ---- install --------------------------------------------------------------------------------------------

bool cPatchManager::InstallFiles(const std::vector<InstallItem>& items)
{
    struct Staged {
        fs::path temp;
        fs::path target;
        std::string path;
    };
    // The install has two passes: every file is first copied beside its target, then all are
    // renamed. Errors such as a full disk thus show up while the installed files are still
    // untouched.
    std::vector<Staged> staged;
    const auto discard = [&staged] {
        for (const auto& s : staged)
            ::unlink(s.temp.c_str());
    };
    for (const auto& item : items) {
        std::string error;
        const fs::path folder = item.target.parent_path();
        // The folder must exist before StageCopy, which creates its temporary file there.
        if (!platform::MakeFolderChain(folder)) {
            error = "no folder " + folder.string();
        } else {
            struct stat st {};
            // Applies only to a file that is new in the folder: programs become executable, the
            // rest do not.
            unsigned mode = IsProgramName(BaseName(ListKey(item.path))) ? 0755 : 0644;
            // lstat looks at the name itself, so a link, a folder or a device in the target's
            // place is refused instead of followed or replaced.
            if (::lstat(item.target.c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode))
                    mode = st.st_mode & 07777;  // the replaced file's mode
                else
                    error = "'" + item.target.string() + "' is not a file";
            }
            if (error.empty()) {
                const fs::path temp = StageCopy(item.source, item.target, mode, error);
                if (!temp.empty())
                    staged.push_back({temp, item.target, item.path});
            }
        }
        if (!error.empty()) {
            KLOG("Install: %s", error.c_str());
            // Removes the copies staged so far. Folders created on the way remain.
            discard();
            ShowErrorBox("TXT_Launcher_PatchFail", "\n[ File Copy Error ] /  " + item.path);
            return false;
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        // Replaces the name in one step. A process that has the old file open or is running it
        // keeps the old contents.
        if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
            KLOG("Install: %s", platform::ErrnoText("replace", staged[i].target, errno).c_str());
            // Starts at i because the earlier temporary files have already become their targets.
            // If index 2 of 5 fails, the copies 2, 3 and 4 are removed, while 0 and 1 stay
            // installed in their new form.
            for (std::size_t j = i; j < staged.size(); ++j)
                ::unlink(staged[j].temp.c_str());
            ShowErrorBox("TXT_Launcher_PatchFail", "\n[ File Copy Error ] /  " + staged[i].path);
            return false;
        }
        SyncFolder(staged[i].target.parent_path());
        // Tested only after the rename, so restartFlag_ tells of files that really arrived. It is
        // raised here and not lowered again by later items.
        const std::string lower = LowerCase(BaseName(ListKey(staged[i].path)));
        if (lower == LowerCase(std::string(LauncherConst::BootstrapperNewExe)) ||
            lower == LowerCase(std::string(LauncherConst::BootstrapperNewExe)) + ".exe" || lower == "movefiles.inf")
            restartFlag_ = true;
    }
    return true;
}

// ---- incremental update ----------------------------------------------------------------------------------

bool cPatchManager::PatchIncremental()
{
    // Read once, so that every URL of this run belongs to the same mode even if the marker file
    // changes meanwhile.
    const std::string base = BaseUrl();
    struct Entry {
        std::int32_t version;
        std::string url;
        std::string path;  // as listed
        fs::path local;
        fs::path target;
    };
    std::map<std::string, Entry> updates;  // ListKey(path) -> the newest version's entry

    // Runs from the newest version down. With 99 installed and 102 published it visits 102, 101
    // and 100. When the published version is not above the local one, the loop does not run and
    // the method ends in success without a change.
    for (std::int32_t v = serverVersion_; v > localVersion_; --v) {
        const std::string url = base + "/" + std::to_string(v) + "/" + kDownloadInfo;
        // The version in the name, as in "102_download_info.txt", keeps the lists of different
        // versions from overwriting each other.
        const fs::path local = WorkFolder() / (std::to_string(v) + "_" + kDownloadInfo);
        Download d = DownloadDocument(url, local, kDocumentTime);
        std::vector<std::string> lines;
        if (d.ok) {
            const auto text = platform::ReadWholeFile(local, kListLimit);
            if (!text) {
                d.ok = false;
                d.error = "the list cannot be read";
            } else {
                lines = ParseDownloadInfo(*text);
                for (const auto& line : lines) {
                    // All lines are tested before one is used, so a single bad name stops the
                    // update. The text rule comes first; SafeJoin then also judges where the name
                    // leads on disk.
                    if (!IsSafeListName(line) || !SafeJoin(programDir_, line)) {
                        d.ok = false;
                        d.error = "unsafe name '" + line + "' in " + kDownloadInfo;
                        break;
                    }
                }
            }
        }
        if (!d.ok) {
            ReportDownloadError(url, d);
            ShowErrorBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(d.code) + " ] / " + d.error + " / " +
                                                       std::to_string(v) + " / " + kDownloadInfo);
            return false;
        }
        for (const auto& line : lines) {
            const std::string key = ListKey(line);
            // A newer version has already claimed this file: listed in both 102 and 100, it is
            // fetched from 102 alone.
            if (updates.count(key))
                continue;
            updates.emplace(key, Entry{v, HttpTransfer::JoinUrl(base + "/" + std::to_string(v), key), line,
                                       *SafeJoin(WorkFolder() / "download", key), *SafeJoin(programDir_, key)});
        }
    }

    // The digest list is fetched only when there are files to check. It must be loaded before the
    // loop below, which looks each file up in hashes_.
    if (!updates.empty() && !LoadVersionHashes())
        return false;
    BeginProgress(static_cast<std::int32_t>(updates.size()));

    std::int32_t n = 0;
    // Goes through the map in key order, not in version order; with one entry per file the order
    // does not affect the result.
    for (const auto& [key, e] : updates) {
        const Download d = DownloadStep(e.url, e.local, kFileLimit);
        if (!d.ok) {
            ReportDownloadError(e.url, d);
            ShowChoiceBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(d.code) + " ] / " + d.error + " / " +
                                                        std::to_string(e.version) + " / " + e.path);
            return false;
        }
        const auto listed = hashes_.find(HashKey(e.path));
        // Programs and libraries must have a matching digest, so one missing from the list stops
        // the update: expected stays empty and no 32-digit digest equals it. Other files are
        // compared when the list names them.
        const bool mustMatch = IsProgramOrLibrary(key, e.target);
        if (listed != hashes_.end() || mustMatch) {
            const std::string digest = FileMd5Hex(e.local);
            const std::string expected = listed != hashes_.end() ? listed->second : std::string();
            if (digest != expected) {
                SendWebhookText(FormatHashErrorReport(e.url, expected, digest, ipText_));
                ShowChoiceBox("TXT_File_Hash_Error", "\n/ " + e.path + " /");
                return false;
            }
        }
        SetProgressPos(++n);
    }

    // Reached once every file is downloaded and checked, so a failure up to here leaves the
    // installed files as they were.
    std::vector<InstallItem> items;
    for (const auto& [key, e] : updates)
        items.push_back({e.path, e.local, e.target});
    if (!InstallFiles(items))
        return false;

    // Only noted here. The registry keeps the old version until CommitVersion, so an update that
    // stops in between is found again on the next run.
    if (!updates.empty() && localVersion_ < serverVersion_)
        pendingVersion_ = serverVersion_;
    return true;
}

// ---- full recovery ----------------------------------------------------------------------------------------

bool cPatchManager::RecoverAllFiles()
{
    const std::string base = BaseUrl();
    const std::string listUrl = base + "/" + kFullPatchInfo;
    const fs::path listLocal = WorkFolder() / kFullPatchInfo;
    Download d = DownloadDocument(listUrl, listLocal, kFullPatchInfoTime);
    std::optional<std::vector<RecoveryFileEntry>> records;
    if (d.ok) {
        std::string why = "the list cannot be read";
        if (const auto bytes = platform::ReadWholeFile(listLocal, kListLimit))
            records = ParseFullPatchInfo(*bytes, &why);
        // One refused path drops the whole list. The reset also ends the loop, because its
        // condition tests records first.
        for (std::size_t i = 0; records && i < records->size(); ++i) {
            if (!SafeJoin(programDir_, (*records)[i].path)) {
                why = "unsafe path '" + (*records)[i].path + "'";
                records.reset();
            }
        }
        if (!records) {
            d.ok = false;
            d.error = "malformed " + std::string(kFullPatchInfo) + ": " + why;
        }
    }
    if (!d.ok) {
        ReportDownloadError(listUrl, d);
        ShowErrorBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(d.code) + " ] / " + d.error + " / " + kFullPatchInfo);
        return false;
    }
    // An empty list leaves nothing to restore: the window is told to close, and pendingVersion_
    // stays unchanged.
    if (records->empty()) {
        Post(BootstrapMessage::Close);
        return true;
    }

    BeginProgress(static_cast<std::int32_t>(records->size()));
    SetProgressPos(0);
    std::vector<InstallItem> items;
    std::int32_t n = 0;
    for (const auto& r : *records) {
        // The dereference relies on the check of every path above.
        const fs::path target = *SafeJoin(programDir_, r.path);
        const fs::path copy = *SafeJoin(WorkFolder() / "download", r.path);
        // The installed file of a delivered new bootstrapper is the running one.
        const fs::path installed =
            LowerCase(BaseName(ListKey(r.path))) == LowerCase(std::string(LauncherConst::BootstrapperNewExe))
                ? programDir_ / LauncherConst::BootstrapperExe
                : target;
        // A file that already matches is not downloaded but still moves the bar. Both sides are
        // compared as text, so FileMd5Hex has to give lower-case digits like the list.
        if (FileMd5Hex(installed) != r.digestHex) {
            const std::string url = HttpTransfer::JoinUrl(base, ListKey(r.urlPath));
            bool done = false;
            bool digestWrong = false;
            std::string computed;
            Download last;
            // A failed download and a wrong digest each use up one attempt. The loop ends early
            // only when a copy arrived and its digest matched.
            for (int attempt = 0; attempt < kRecoveryAttempts && !done; ++attempt) {
                last = DownloadStep(url, copy, kFileLimit);
                if (!last.ok)
                    continue;
                computed = FileMd5Hex(copy);
                digestWrong = computed != r.digestHex;
                done = !digestWrong;
            }
            if (!done) {
                // The last attempt decides which failure is reported. If the second copy had a
                // wrong digest and the third download failed, digestWrong is still true but
                // last.ok is false, so the download error is shown.
                if (last.ok && digestWrong) {
                    SendWebhookText(FormatHashErrorReport(url, r.digestHex, computed, ipText_));
                    ShowErrorBox("TXT_File_Hash_Error", "\n/ " + r.path + " /");
                } else {
                    ReportDownloadError(url, last);
                    ShowErrorBox("TXT_Launcher_PatchFail", "\n[ " + CodeText(last.code) + " ] / " + last.error +
                                                               " / Output/Launcher/download/" + r.path);
                }
                return false;
            }
            items.push_back({r.path, copy, target});
        }
        SetProgressPos(++n);
    }
    // With no differing file the items are empty and this succeeds without touching the folder.
    if (!InstallFiles(items))
        return false;
    // Set even when every file already matched: the folder now agrees with the full list, so the
    // published version can be recorded.
    pendingVersion_ = serverVersion_;
    return true;
}

// ---- self-swap ----------------------------------------------------------------------------------------------

cPatchManager::SwapResult cPatchManager::SwapInNewBootstrapper()
{
    const fs::path fresh = programDir_ / LauncherConst::BootstrapperNewExe;
    const fs::path current = programDir_ / LauncherConst::BootstrapperExe;
    const fs::path old = programDir_ / LauncherConst::BootstrapperOldExe;
    struct stat st {};
    // No delivered file means no work, which callers can tell apart from a failure.
    if (::lstat(fresh.c_str(), &st) != 0)
        return SwapResult::Nothing;
    // Keep the running bootstrapper under its old name without ever taking the name away: a second
    // link to it (or a copy), then the new file renamed over the name.
    ::unlink(old.c_str());
    // The old name has to be free, as link refuses an existing one. The lstat also refills st, so
    // that the fallback copy gets the mode of the running file and not that of the new one. If
    // there is no current file, there is nothing to keep and the step is skipped.
    if (::lstat(current.c_str(), &st) == 0 && ::link(current.c_str(), old.c_str()) != 0) {
        std::string error;
        const fs::path temp = StageCopy(current, old, st.st_mode & 07777, error);
        if (temp.empty() || ::rename(temp.c_str(), old.c_str()) != 0) {
            KLOG("Swap: %s", error.c_str());
            if (!temp.empty())
                ::unlink(temp.c_str());
            return SwapResult::Failed;
        }
    }
    // Only this step changes what the bootstrapper's name refers to. If it fails, the name still
    // leads to the previous file.
    if (::rename(fresh.c_str(), current.c_str()) != 0) {
        KLOG("Swap: %s", platform::ErrnoText("replace", current, errno).c_str());
        return SwapResult::Failed;
    }
    SyncFolder(programDir_);
    return SwapResult::Swapped;
}

// The downloaded copies are the sources InstallFiles reads, so this must not run before the
// install has finished.
void cPatchManager::DeleteWorkFolder()
{
    std::error_code ec;
    if (fs::exists(WorkFolder(), ec))
        platform::RemoveTree(WorkFolder());
}
