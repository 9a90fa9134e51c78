#include "engine/patch/PatchJournal.h"

#include "core/Utilities.h"
#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "KEPATCHJOURNAL 1";
constexpr std::uint64_t kJournalLimit = 16u << 20;

std::string JournalPath(const std::string& patchFolder) { return (fs::path(patchFolder) / kPatchJournalName).string(); }

bool ParseInt(std::string_view text, std::int32_t& value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

void SyncParentFolder(const std::string& file)
{
    fs::path folder = fs::path(file).parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void RemoveCreatedFolders(const std::vector<std::string>& folders)
{
    // rmdir removes nothing but an empty folder: what the player put there meanwhile stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (::rmdir(it->c_str()) == 0)
            SyncParentFolder(*it);
}

void RemoveReplacementLeftovers(const std::string& file)
{
    const fs::path target(file);
    const std::string prefix = target.filename().string() + ".~";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->is_regular_file(ec))
            fs::remove(it->path(), ec);
    }
}

namespace {
std::atomic<PatchStepProbe> probe{nullptr};
}  // namespace

void SetPatchStepProbe(PatchStepProbe p) { probe.store(p); }

void ReachPatchStep(PatchStep step)
{
    if (const PatchStepProbe p = probe.load())
        p(step);
}

bool WritePatchJournal(const std::string& patchFolder, const PatchJournal& journal)
{
    std::string text = std::string(kHeader) + " " + std::to_string(journal.installedVersion) + " " +
                       std::to_string(journal.newestVersion) + "\n";
    for (const auto& e : journal.entries) {
        if (e.path.find_first_of("\t\n") != std::string::npos)
            return false;
        text += (e.replaced ? "R\t" : "N\t") + e.path + "\n";
    }
    for (const auto& folder : journal.createdFolders) {
        if (folder.find_first_of("\t\n") != std::string::npos)
            return false;
        text += "D\t" + folder + "\n";
    }
    text += "END\n";
    return platform::WriteFileAtomically(JournalPath(patchFolder), text).ok;
}

std::optional<PatchJournal> ReadPatchJournal(const std::string& patchFolder)
{
    const auto bytes = platform::ReadWholeFile(JournalPath(patchFolder), kJournalLimit);
    if (!bytes)
        return std::nullopt;
    std::istringstream in(*bytes);
    std::string line;
    PatchJournal journal;
    if (!std::getline(in, line) || line.rfind(std::string(kHeader) + " ", 0) != 0)
        return std::nullopt;
    const std::string versions = line.substr(std::string(kHeader).size() + 1);
    const auto space = versions.find(' ');
    if (space == std::string::npos ||
        !ParseInt(std::string_view(versions).substr(0, space), journal.installedVersion) ||
        !ParseInt(std::string_view(versions).substr(space + 1), journal.newestVersion))
        return std::nullopt;
    while (std::getline(in, line)) {
        if (line == "END")
            return journal;
        if (line.size() < 3 || (line[0] != 'R' && line[0] != 'N' && line[0] != 'D') || line[1] != '\t')
            return std::nullopt;
        if (line[0] == 'D')
            journal.createdFolders.push_back(line.substr(2));
        else
            journal.entries.push_back({line.substr(2), line[0] == 'R'});
    }
    return std::nullopt;  // no last line: not a whole journal
}

bool RemovePatchJournal(const std::string& patchFolder)
{
    const std::string path = JournalPath(patchFolder);
    std::error_code ec;
    fs::remove(path, ec);
    SyncParentFolder(path);
    return !fs::exists(path, ec);
}

PatchRecovery RecoverPatchJournal(const std::string& gameFolder, const std::string& patchFolder, std::int32_t version)
{
    std::error_code ec;
    if (!fs::exists(JournalPath(patchFolder), ec))
        return PatchRecovery::NoJournal;
    const auto journal = ReadPatchJournal(patchFolder);
    // A journal that is not whole names no backups we could trust; they stay where they are (the
    // copy phase never removes an existing backup), and so does the journal.
    if (!journal || gameFolder.empty())
        return PatchRecovery::Failed;
    std::vector<std::string> files;
    for (const auto& e : journal->entries) {
        const auto file = SafeJoin(gameFolder, e.path);
        if (!file)
            return PatchRecovery::Failed;
        files.push_back(file->string());
    }
    std::vector<std::string> folders;
    for (const auto& relative : journal->createdFolders) {
        const auto folder = SafeJoin(gameFolder, relative);
        if (!folder)
            return PatchRecovery::Failed;
        folders.push_back(folder->string());
    }
    const bool committed = version == journal->newestVersion;
    bool whole = true;
    for (std::size_t i = files.size(); i-- > 0;) {
        const std::string& file = files[i];
        const std::string backup = file + kPatchBackupSuffix;
        if (committed) {
            fs::remove(backup, ec);
        } else if (journal->entries[i].replaced) {
            if (fs::exists(backup, ec)) {
                fs::rename(backup, file, ec);
                if (ec) {
                    whole = false;
                    continue;
                }
                SyncParentFolder(file);
                ReachPatchStep(PatchStep::Restored);
            }
        } else {
            fs::remove(file, ec);
            SyncParentFolder(file);
        }
        RemoveReplacementLeftovers(file);
    }
    if (!committed)
        RemoveCreatedFolders(folders);
    if (!whole || !RemovePatchJournal(patchFolder))
        return PatchRecovery::Failed;
    return committed ? PatchRecovery::Committed : PatchRecovery::RolledBack;
}
