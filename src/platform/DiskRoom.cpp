#include "platform/DiskRoom.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

namespace platform {

namespace {

std::mutex g_probeMutex;
FreeSpaceProbe g_probe;

thread_local DiskShortage t_shortage;

}  // namespace

std::optional<std::uint64_t> FreeDiskSpace(const std::filesystem::path& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe)
{
    std::lock_guard lock(g_probeMutex);
    return std::exchange(g_probe, std::move(probe));
}

std::optional<std::uint64_t> ProbeFreeSpace(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    FreeSpaceProbe probe;
    {
        std::lock_guard lock(g_probeMutex);
        probe = g_probe;
    }
    return probe ? probe(folder) : FreeDiskSpace(folder);
}

std::optional<std::uint64_t> DiskCapacity(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

DiskRoom::DiskRoom(std::filesystem::path where) : where_(std::move(where)) {}

void DiskRoom::Probe()
{
    const std::optional<std::uint64_t> free = ProbeFreeSpace(where_);
    // A disk that cannot be asked leaves the decision to the device's own errors.
    room_ =
        !free ? std::numeric_limits<std::uint64_t>::max() : (*free > kDiskReserveBytes ? *free - kDiskReserveBytes : 0);
    sinceProbe_ = 0;
    probed_ = true;
}

void DiskRoom::Refuse(std::uint64_t wanted)
{
    outOfRoom_ = true;
    ++t_shortage.count;
    t_shortage.needed = SaturatedAdd(wanted, kDiskReserveBytes);
    errno = ENOSPC;
}

bool DiskRoom::Take(std::uint64_t n)
{
    if (!probed_ || sinceProbe_ >= kDiskProbeInterval || n > room_)
        Probe();
    if (n > room_) {
        Refuse(taken_ + n);
        return false;
    }
    room_ -= n;
    sinceProbe_ += n;
    taken_ += n;
    return true;
}

bool DiskRoom::Fits(std::uint64_t total)
{
    Probe();
    if (total <= room_)
        return true;
    Refuse(taken_ + total);
    return false;
}

void DiskRoom::NoteWriteError(int err)
{
    if (err == ENOSPC || err == EDQUOT)
        Refuse(taken_);
    errno = err;
}

DiskShortage DiskShortageOnThisThread() { return t_shortage; }

std::uint64_t SaturatedAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void NoteDiskShortage(std::uint64_t needed)
{
    ++t_shortage.count;
    t_shortage.needed = needed;
}

}  // namespace platform
