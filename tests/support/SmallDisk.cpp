/*
 * Simulates nearly full disks by answering the platform's free-space probe from the sizes of the
 * files below a folder. Each constructor measures a starting size and installs its probe; every
 * later query walks the folder again and takes the growth off the allowed room. SplitDisk also
 * answers the mount-point probe, so one subfolder acts as a disk with room of its own. The
 * destructors put the earlier probes back, so nested objects must die in reverse order of
 * creation.
 */
#include "support/SmallDisk.h"

#include <algorithm>
#include <system_error>

SmallDisk::SmallDisk(std::filesystem::path folder, std::uint64_t room)
    : folder_(std::move(folder)), room_(room), start_(BytesBelow(folder_))
{
    // The probe captures this, so the object must stay at its address until the destructor
    // replaces the probe.
    previous_ = platform::SetFreeSpaceProbe([this](const std::filesystem::path&) -> std::optional<std::uint64_t> {
        ++probes_;
        const std::uint64_t now = BytesBelow(folder_);
        const std::uint64_t added = now > start_ ? now - start_ : 0;
        std::uint64_t most = mostAdded_.load();
        // Keeps the maximum across threads: a failed exchange reloads most, and the loop ends once
        // the stored value is at least as large.
        while (added > most && !mostAdded_.compare_exchange_weak(most, added)) {
        }
        // The min stops the unsigned subtraction from wrapping: with room 100 and 30 added the
        // answer is the reserve plus 70, and it bottoms out at 0.
        return platform::kDiskReserveBytes + room_ - std::min(added, room_ + platform::kDiskReserveBytes);
    });
}

SmallDisk::~SmallDisk() { platform::SetFreeSpaceProbe(std::move(previous_)); }

std::uint64_t SmallDisk::BytesBelow(const std::filesystem::path& folder)
{
    std::uint64_t total = 0;
    std::error_code ec;
    // An error ends the walk and leaves the sum reached so far, so a missing folder counts as 0.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        // is_regular_file follows links, hence the second test; a file that vanishes during the
        // walk is skipped.
        if (it->is_regular_file(fileEc) && !it->is_symlink(fileEc)) {
            const auto size = it->file_size(fileEc);
            if (!fileEc)
                total += size;
        }
    }
    return total;
}

SplitDisk::SplitDisk(std::filesystem::path folder, std::uint64_t room, std::filesystem::path mounted,
                     std::uint64_t mountedRoom)
    : folder_(std::filesystem::absolute(folder).lexically_normal()),
      mounted_(std::filesystem::absolute(mounted).lexically_normal()),
      room_(room),
      mountedRoom_(mountedRoom),
      start_(SmallDisk::BytesBelow(folder_) - SmallDisk::BytesBelow(mounted_)),
      mountedStart_(SmallDisk::BytesBelow(mounted_))
{
    previousFree_ = platform::SetFreeSpaceProbe([this](const std::filesystem::path& path) {
        const bool mounted = BelowMounted(path);
        const std::uint64_t room = mounted ? mountedRoom_ : room_;
        return std::optional<std::uint64_t>(platform::kDiskReserveBytes + room -
                                            std::min(Added(mounted), room + platform::kDiskReserveBytes));
    });
    previousMount_ = platform::SetMountPointProbe(
        [this](const std::filesystem::path& path) { return BelowMounted(path) ? mounted_ : folder_; });
}

SplitDisk::~SplitDisk()
{
    platform::SetMountPointProbe(std::move(previousMount_));
    platform::SetFreeSpaceProbe(std::move(previousFree_));
}

bool SplitDisk::BelowMounted(const std::filesystem::path& path) const
{
    const std::filesystem::path relative =
        std::filesystem::absolute(path).lexically_normal().lexically_relative(mounted_);
    // With mounted_ "/d/m", "/d/m/x" gives "x" and counts as below, while "/d/mx" gives "../mx"
    // and does not.
    return !relative.empty() && *relative.begin() != "..";
}

std::uint64_t SplitDisk::Added(bool mounted) const
{
    // Files come and go between the two walks: the outer count never wraps below zero.
    const std::uint64_t inMounted = SmallDisk::BytesBelow(mounted_);
    const std::uint64_t outer = SmallDisk::BytesBelow(folder_);
    const std::uint64_t now = mounted ? inMounted : outer > inMounted ? outer - inMounted : 0;
    const std::uint64_t start = mounted ? mountedStart_ : start_;
    return now > start ? now - start : 0;
}

std::uint64_t SizeNamedAtEnd(const std::string& text)
{
    // "<digits><unit>B" with the unit ' ' (bytes), 'K', 'M' or 'G'.
    if (text.size() < 3 || text.back() != 'B')
        return 0;
    const char unit = text[text.size() - 2];
    const std::size_t shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    std::size_t start = text.size() - 2;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    // An unknown unit also has shift 0, so "5TB" returns 0 while "5 B" returns 5 and "12KB"
    // returns 12288.
    if (start == text.size() - 2 || (unit != ' ' && shift == 0))
        return 0;
    return std::stoull(text.substr(start, text.size() - 2 - start)) << shift;
}
