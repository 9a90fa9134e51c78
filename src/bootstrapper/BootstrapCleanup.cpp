/*
 * Clears leftovers in the program folder with plain POSIX calls, so a symbolic link is handled as
 * an entry of its own and not entered while a tree is walked. The recursive deleters first collect
 * a folder's entries and then act on them, so removals do not disturb a running directory
 * iteration. The remove list works in two phases: every entry is resolved and judged first, and
 * deletion starts only if none was refused. Errors are mostly swallowed, because a leftover that
 * stays must not stop the start. No state is kept between calls.
 */
#include "bootstrapper/BootstrapCleanup.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bootstrapper/PatchLists.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link to a folder yields false and callers unlink the link instead of descending
// into its target. A path that cannot be examined also yields false.
bool IsRealFolder(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name needs at least one character before the suffix: "a.old" matches, ".old" alone does not.
// Case matters here.
bool EndsWithOld(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0; }

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The existing entry of `folder` named like `name` without regard to letter case: the exact name
// when it exists, else the first case-insensitive match, else `name` itself.
std::string MatchNoCase(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as an existing exact
    // match.
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found)
        return name;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (LowerCase(candidate) == LowerCase(name))
            return candidate;
    }
    return name;
}

// `entry` (safe, relative) resolved below `root` component by component, without regard to case.
fs::path ResolveNoCase(const fs::path& root, const std::string& entry)
{
    // Each part is looked up in the folder resolved so far. Once a part is missing it is appended
    // as written, and the parts after it stay as written too.
    fs::path result = root;
    for (const auto& part : SplitString(ToNativePath(entry), '/')) {
        if (part.empty() || part == ".")
            continue;
        result /= MatchNoCase(result, part);
    }
    return result;
}

// ".<name>.tmp-XXXXXX" as mkostemp makes it from the stager's template.
bool IsStagedName(const std::string& name)
{
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kRandom = 6;
    // The shortest match has 13 characters: ".a.tmp-Ab12Cd" gives mark = 13 - 6 - 5 = 2, where
    // ".tmp-" starts, and the six random characters begin at index 7.
    if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.')
        return false;
    const std::size_t mark = name.size() - kRandom - kMark.size();
    if (name.compare(mark, kMark.size(), kMark) != 0)
        return false;
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

void DeleteStagedFilesBelow(const fs::path& folder, bool top)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0)
            continue;
        const std::string name = entry.filename().string();
        if (S_ISDIR(st.st_mode)) {
            // `top` is true only for the outermost call, so a folder named "Output" deeper down is
            // still searched.
            if (!(top && name == "Output"))
                DeleteStagedFilesBelow(entry, false);
        } else if (S_ISREG(st.st_mode) && IsStagedName(name)) {
            if (::unlink(entry.c_str()) == 0)
                KLOG("Removed the staged file '%s' of an interrupted update", entry.c_str());
        }
    }
}

}  // namespace

void DeleteStagedFiles(const fs::path& programDir) { DeleteStagedFilesBelow(programDir, true); }

void DeleteFilesOlderThan(const fs::path& folder, const std::string& bound)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        if (IsRealFolder(entry))
            DeleteFilesOlderThan(entry, bound);
        else if (entry.filename().string() < bound)
            ::unlink(entry.c_str());
    }
    ::rmdir(folder.c_str());  // only when empty
}

void DeleteOldFiles(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (EndsWithOld(it->path().filename().string()))
            entries.push_back(it->path());
    }
    // A matching folder only loses its own "*.old" entries; the folder and its other contents
    // stay.
    for (const auto& entry : entries) {
        if (IsRealFolder(entry))
            DeleteOldFiles(entry);
        else
            ::unlink(entry.c_str());
    }
}

bool ApplyRemoveList(const fs::path& programDir)
{
    const fs::path listFile = programDir / "RemoveFiles.inf";
    const auto text = platform::ReadWholeFile(listFile, 16ull * 1024 * 1024);
    // A list that is absent or cannot be read counts as nothing to do, not as a refusal.
    if (!text)
        return true;
    const std::vector<RemoveEntry> entries = ParseRemoveList(*text);
    std::vector<std::pair<bool, fs::path>> targets;
    bool refused = false;
    for (const auto& e : entries) {
        // Judged as written, then as found on the disk (a link must not lead out).
        const auto joined = IsSafeListName(e.path) ? SafeJoin(programDir, e.path) : std::nullopt;
        const fs::path target = joined ? ResolveNoCase(programDir, e.path) : fs::path();
        if (!joined || !SafeJoin(programDir, fs::relative(target, programDir).string()) ||
            fs::path(target).lexically_normal() == fs::path(programDir).lexically_normal()) {
            KLOG("RemoveFiles.inf: refused entry '%s'", e.path.c_str());
            refused = true;
            // One bad entry is enough to stop, since nothing has been deleted yet.
            break;
        }
        targets.emplace_back(e.isFolder, target);
    }
    if (!refused) {
        // An entry whose kind differs from what is on the disk is skipped. A link listed as a file
        // is unlinked itself.
        for (const auto& [isFolder, target] : targets) {
            if (isFolder && IsRealFolder(target))
                platform::RemoveTree(target);
            else if (!isFolder && !IsRealFolder(target))
                ::unlink(target.c_str());
        }
    }
    ::unlink(listFile.c_str());
    // The list was unlinked after a refusal too, so it is not judged again at the next start.
    return !refused;
}

void CleanLogsAndDumps(const fs::path& programDir, int days, std::time_t now)
{
    std::tm local{};
    ::localtime_r(&now, &local);
    // mktime normalises a day outside the month: 3 March with -7 days becomes day -4, which is 24
    // February in a common year. With tm_isdst at -1 it works out daylight saving for the new date
    // itself.
    local.tm_mday += days;
    local.tm_isdst = -1;
    const std::time_t cutoff = std::mktime(&local);
    ::localtime_r(&cutoff, &local);
    char stamp14[32];
    // Zero-padded fields from year to second make byte order equal time order, which the name
    // comparison relies on.
    std::snprintf(stamp14, sizeof stamp14, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Dropping the century turns "20240305101500" into "240305101500", the form used in log names.
    const std::string stamp12 = std::string(stamp14).substr(2);
    DeleteFilesOlderThan(programDir / "log", "KeLauncher " + stamp12 + ".log");
    DeleteFilesOlderThan(programDir / "dmp", "KeLauncher " + std::string(stamp14) + ".dmp");
    std::error_code ec;
    if (fs::exists(programDir / "Output" / "Launcher", ec))
        platform::RemoveTree(programDir / "Output" / "Launcher");
}
