/*
 * Turns the plan of a patch into a small text file and back, and uses that file, or failing it the
 * backups found on disk, to undo or finish an interrupted patch. Recovery first reads the journal.
 * A whole one gives the exact files and folders to treat, while one that does not parse leads to a
 * walk of the game folder. Each path changes the game's files first and the journal last, so a run
 * that stops halfway finds the journal again. The only shared state is the atomic probe pointer.
 */
#include "engine/patch/PatchJournal.h"

#include "core/Logger.h"
#include "core/Utilities.h"
#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "KEPATCHJOURNAL 1";
// 16 * 1,048,576 = 16,777,216 bytes, handed to ReadWholeFile as the bound for a journal.
constexpr std::uint64_t kJournalLimit = 16u << 20;

std::string JournalPath(const std::string& patchFolder) { return (fs::path(patchFolder) / kPatchJournalName).string(); }

// The whole text must be the number: "12" parses, while "12x" stops at the "x" and fails the end
// check, and empty text fails with an error code. The value may be written even when the result is
// false.
bool ParseInt(std::string_view text, std::int32_t& value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// Best effort: a folder that cannot be opened is passed over and the caller is not told.
void SyncParentFolder(const std::string& file)
{
    fs::path folder = fs::path(file).parent_path();
    // A bare name such as "a.txt" has an empty parent path, which open would refuse; the file then
    // lies in the current folder.
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Walks backwards because parents come first in the list: for "a", "a/b" the inner folder goes
// first, which is what can leave "a" empty for its own rmdir.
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
    // For "data.pak" the prefix is "data.pak.~", so "data.pak.~1" matches while "data.pak" itself
    // and its backup do not.
    const std::string prefix = target.filename().string() + ".~";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // rfind with position 0 tests only the start of the name, so a name holding the prefix
        // further on is kept.
        if (name.rfind(prefix, 0) == 0 && it->is_regular_file(ec))
            fs::remove(it->path(), ec);
    }
}

bool DropPatchBackup(const std::string& file)
{
    const std::string backup = file + kPatchBackupSuffix;
    std::error_code ec;
    // symlink_status looks at the name itself, so a dangling link still counts as present. Having
    // no backup is success, which lets a repeated recovery pass over files it has already handled.
    if (fs::symlink_status(backup, ec).type() == fs::file_type::not_found)
        return true;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        fs::remove(backup, ec);
    } else {
        // A patch ended between the rename to the backup and the copy: the backup is the file.
        KLOG("The patch backup '%s' is the only copy of its file: put back in its place", backup.c_str());
        fs::rename(backup, file, ec);
    }
    if (ec) {
        KLOG("Couldn't drop the patch backup '%s': %s", backup.c_str(), ec.message().c_str());
        return false;
    }
    // Reached after a removal or a rename alike, since both change the folder's entries.
    SyncParentFolder(file);
    return true;
}

namespace {
std::atomic<PatchStepProbe> probe{nullptr};
}  // namespace

void SetPatchStepProbe(PatchStepProbe p) { probe.store(p); }

void ReachPatchStep(PatchStep step)
{
    // The pointer is loaded once, so the one tested for null is the one called even if
    // SetPatchStepProbe runs in between.
    if (const PatchStepProbe p = probe.load())
        p(step);
}

// Builds the whole text in memory before writing, so a refused path leaves whatever journal is on
// disk untouched.
bool WritePatchJournal(const std::string& patchFolder, const PatchJournal& journal)
{
    // Versions 5 and 7 give "KEPATCHJOURNAL 1 5 7".
    std::string text = std::string(kHeader) + " " + std::to_string(journal.installedVersion) + " " +
                       std::to_string(journal.newestVersion) + "\n";
    for (const auto& e : journal.entries) {
        // Tab and newline are the format's separators. A path holding "\nEND" would otherwise read
        // back as the end of the journal and hide the entries after it.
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
    return platform::WriteFileAtomically(JournalPath(patchFolder), text, 0644, platform::FileLinks::Refuse).ok;
}

std::optional<PatchJournal> ReadPatchJournal(const std::string& patchFolder)
{
    const auto bytes = platform::ReadWholeFile(JournalPath(patchFolder), kJournalLimit, platform::FileLinks::Refuse);
    if (!bytes)
        return std::nullopt;
    std::istringstream in(*bytes);
    std::string line;
    PatchJournal journal;
    // The space is part of the test, so a first line starting "KEPATCHJOURNAL 12" is refused
    // instead of passing as format 1.
    if (!std::getline(in, line) || line.rfind(std::string(kHeader) + " ", 0) != 0)
        return std::nullopt;
    // The header is 16 characters, so the numbers start at index 17: "KEPATCHJOURNAL 1 5 7" leaves
    // "5 7", split at its first space. A third number stays in the second part and makes ParseInt
    // fail.
    const std::string versions = line.substr(std::string(kHeader).size() + 1);
    const auto space = versions.find(' ');
    if (space == std::string::npos ||
        !ParseInt(std::string_view(versions).substr(0, space), journal.installedVersion) ||
        !ParseInt(std::string_view(versions).substr(space + 1), journal.newestVersion))
        return std::nullopt;
    while (std::getline(in, line)) {
        // The only successful way out; lines after it are not looked at.
        if (line == "END")
            return journal;
        // Three characters are the least a line can have: the letter, the tab and one character of
        // path. One bad line rejects the whole journal, so recovery never works from a partial
        // list.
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
    // The answer comes from looking again, not from remove's result, so a journal that was already
    // absent gives true.
    return !fs::exists(path, ec);
}

namespace {

// The backups of replaced files anywhere below `gameFolder` (symbolic links neither followed nor
// counted). A folder that cannot be read (opened or listed to its end) may hold more of them:
// without `unreadable` the walk then ends with nullopt; with it the folder is noted there (and
// logged) and the walk goes on with the others.
std::optional<std::vector<fs::path>> FindPatchBackups(const std::string& gameFolder,
                                                      std::vector<fs::path>* unreadable = nullptr)
{
    std::vector<fs::path> backups;
    const std::string_view suffix = kPatchBackupSuffix;
    // An explicit stack of folders instead of recursion: an error ends the listing of one folder
    // only, and the rest can still be visited.
    std::vector<fs::path> folders{fs::path(gameFolder)};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Its own error code: the next increment would clear one it shared with the walk.
            std::error_code statusError;
            // A symbolic link has its own type here, neither directory nor regular, so it matches
            // neither branch below and a link cycle cannot trap the walk.
            const fs::file_type type = it->symlink_status(statusError).type();
            if (statusError) {
                ec = statusError;
                break;
            }
            const std::string name = it->path().filename().string();
            // The suffix has 14 characters. "a.pak.00000##11.bak" has 19 and is taken; a file
            // named exactly like the suffix is not, as cutting it off would leave no file name.
            if (type == fs::file_type::directory)
                folders.push_back(it->path());
            else if (type == fs::file_type::regular && name.size() > suffix.size() && name.ends_with(suffix))
                backups.push_back(it->path());
        }
        if (!ec)
            continue;
        KLOG("Couldn't look through '%s' for patch backups: %s", folder.c_str(), ec.message().c_str());
        if (!unreadable)
            return std::nullopt;
        // Backups found in this folder before the error stay in the result.
        unreadable->push_back(folder);
    }
    return backups;
}

// The rule for a journal that cannot be read (see the header): the backups in the game folder
// and the version asked decide; the journal is moved aside once the files stand at VERSION.
PatchRecovery RecoverUnreadableJournal(const std::string& gameFolder, const std::string& patchFolder,
                                       std::int32_t version, std::optional<std::int32_t> askedVersion)
{
    const std::string journal = JournalPath(patchFolder);
    const auto found = FindPatchBackups(gameFolder);
    if (!found)
        return PatchRecovery::Failed;  // a partial walk decides nothing: the journal stays
    const std::vector<fs::path>& backups = *found;
    // Asked for 7, a game at 7 or 8 counts as committed and one at 6 does not. Without an asked
    // version this is false, which matters only when there are backups, and that case returns just
    // below.
    const bool committed = askedVersion && version >= *askedVersion;
    if (!backups.empty() && !askedVersion) {
        KLOG("The patch journal '%s' cannot be read and the version its patch was asked for is unknown: "
             "the backups in '%s' stay",
             journal.c_str(), gameFolder.c_str());
        return PatchRecovery::Failed;
    }
    bool whole = true;
    std::error_code ec;
    for (const fs::path& backup : backups) {
        const std::string backupName = backup.string();
        const std::string file = backupName.substr(0, backupName.size() - std::strlen(kPatchBackupSuffix));
        if (committed) {
            DropPatchBackup(file);
        } else {
            // The rename replaces a half-copied or new file at the destination in one step.
            fs::rename(backup, file, ec);
            if (ec) {
                whole = false;
                // The other backups are still put back. The next attempt finds only those that
                // remain, because a restored one no longer has its backup name.
                continue;
            }
            ReachPatchStep(PatchStep::Restored);
        }
        SyncParentFolder(file);
        RemoveReplacementLeftovers(file);
    }
    if (!whole)
        return PatchRecovery::Failed;
    KLOG("The patch journal '%s' cannot be read: %zu backup(s) %s; the game stands at version %d", journal.c_str(),
         backups.size(),
         backups.empty() ? "found"
         : committed     ? "removed"
                         : "put back",
         version);
    if (!platform::MoveAsideFile(journal))
        return PatchRecovery::Failed;
    SyncParentFolder(journal);
    if (backups.empty())
        return PatchRecovery::SetAside;
    return committed ? PatchRecovery::Committed : PatchRecovery::RolledBack;
}

}  // namespace

PatchRecovery RecoverPatchJournal(const std::string& gameFolder, const std::string& patchFolder, std::int32_t version,
                                  std::optional<std::int32_t> askedVersion)
{
    std::error_code ec;
    // Looks at the name without following it, so a link there goes on to the read, which refuses
    // links, and is handled as an unreadable journal instead of as none.
    if (fs::symlink_status(JournalPath(patchFolder), ec).type() == fs::file_type::not_found)
        return PatchRecovery::NoJournal;
    if (gameFolder.empty())
        return PatchRecovery::Failed;
    const auto journal = ReadPatchJournal(patchFolder);
    if (!journal)
        return RecoverUnreadableJournal(gameFolder, patchFolder, version, askedVersion);
    // All paths are joined before any file is touched: one that SafeJoin refuses fails the
    // recovery with the game unchanged.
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
    // Counts down safely with an unsigned index: three files give 2, 1, 0, and an empty list skips
    // the loop.
    for (std::size_t i = files.size(); i-- > 0;) {
        const std::string& file = files[i];
        const std::string backup = file + kPatchBackupSuffix;
        if (committed) {
            DropPatchBackup(file);
        } else if (journal->entries[i].replaced) {
            // A missing backup is no failure: the patch stopped before it reached this file, or an
            // earlier recovery already put it back. What stands at the name is then left alone.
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
            // An added file may not have been copied yet; removing an absent file is not an error.
            fs::remove(file, ec);
            SyncParentFolder(file);
        }
        RemoveReplacementLeftovers(file);
    }
    // Comes after the loop because rmdir needs the added files gone from these folders.
    if (!committed)
        RemoveCreatedFolders(folders);
    // The short circuit keeps the journal when a file could not be put back.
    if (!whole || !RemovePatchJournal(patchFolder))
        return PatchRecovery::Failed;
    return committed ? PatchRecovery::Committed : PatchRecovery::RolledBack;
}

bool DropPatchLeftovers(const std::string& gameFolder, const std::string& patchFolder)
{
    if (gameFolder.empty())
        return false;
    // The files whose backups go. A whole journal names the files its patch replaced; without
    // one every backup below the game folder is a leftover, as for the recovery of an unreadable
    // journal. The files are in place: a folder the walk cannot read keeps what it holds, and
    // the patch is ended all the same.
    std::vector<std::string> files;
    // Each entry's path is checked, though only replaced files are collected: an added file has no
    // backup to drop.
    if (const auto journal = ReadPatchJournal(patchFolder)) {
        for (const auto& e : journal->entries) {
            const auto file = SafeJoin(gameFolder, e.path);
            if (!file)
                return false;
            if (e.replaced)
                files.push_back(file->string());
        }
    } else {
        std::vector<fs::path> unreadable;
        // With `unreadable` the walk always answers.
        const auto backups = FindPatchBackups(gameFolder, &unreadable).value_or(std::vector<fs::path>{});
        for (const fs::path& backup : backups) {
            const std::string name = backup.string();
            files.push_back(name.substr(0, name.size() - std::strlen(kPatchBackupSuffix)));
        }
        for (const fs::path& folder : unreadable)
            KLOG("The repair ends the interrupted patch without looking through '%s'", folder.c_str());
    }
    bool whole = true;
    for (const std::string& file : files)
        whole = DropPatchBackup(file) && whole;
    // The journal goes last, so that an interrupted drop is done again.
    const std::string journal = JournalPath(patchFolder);
    std::error_code ec;
    // Covers two cases with one value: false when a backup is left, which keeps the journal, and
    // true when the backups went and there is no journal to move.
    if (!whole || fs::symlink_status(journal, ec).type() == fs::file_type::not_found)
        return whole;
    KLOG("The patch journal '%s' is set aside: the game's files were repaired", journal.c_str());
    if (!platform::MoveAsideFile(journal))
        return false;
    SyncParentFolder(journal);
    return true;
}
