/*
 * Answers how much room a path's disk has and keeps count of refused writes. A DiskRoom probes the
 * nearest existing folder, subtracts the reserve and spends the remainder through Take until a new
 * probe is due; its refusals go through Refuse, which marks the object and updates the calling
 * thread's record. The two replaceable probes are shared by the whole process under one mutex,
 * while the shortage record is per thread and needs no lock.
 */
#include "platform/DiskRoom.h"

#include <sys/stat.h>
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
MountPointProbe g_mountProbe;

thread_local DiskShortage t_shortage;

// The nearest existing folder holding `path` (a file about to be made, in folders about to be
// made, lies on that folder's disk).
std::filesystem::path NearestFolder(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    return folder;
}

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
    const std::filesystem::path folder = NearestFolder(path);
    FreeSpaceProbe probe;
    {
        std::lock_guard lock(g_probeMutex);
        // Copied so that the probe runs without the lock: a slow one holds up no other thread, and
        // one that sets a probe can't deadlock.
        probe = g_probe;
    }
    return probe ? probe(folder) : FreeDiskSpace(folder);
}

std::optional<std::uint64_t> DiskCapacity(const std::filesystem::path& path)
{
    struct statvfs st {};
    if (::statvfs(NearestFolder(path).c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

MountPointProbe SetMountPointProbe(MountPointProbe probe)
{
    std::lock_guard lock(g_probeMutex);
    return std::exchange(g_mountProbe, std::move(probe));
}

std::filesystem::path MountPointOf(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec)
        return {};
    struct stat st {};
    // Unlike in NearestFolder, the path itself counts when it is a folder. The loop leaves st
    // describing the folder found, whose device the walk below compares.
    while (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!folder.has_relative_path())
            return {};
        folder = folder.parent_path();
    }
    // lexically_normal keeps a trailing separator as an empty last part.
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    MountPointProbe probe;
    {
        std::lock_guard lock(g_probeMutex);
        probe = g_mountProbe;
    }
    if (probe)
        return probe(folder);
    // With a disk mounted at /mnt/usb, /mnt/usb/a climbs to /mnt/usb and stops, since /mnt is on
    // another device.
    while (folder.has_relative_path()) {
        struct stat up {};
        if (::stat(folder.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        folder = folder.parent_path();
    }
    return folder;
}

DiskRoom::DiskRoom(std::filesystem::path where) : where_(std::move(where)) {}

// 100 MiB free gives 68 MiB of room, 20 MiB gives none. The new figure replaces what was left of
// the old one.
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
    t_shortage.where = where_;
    // Set last, since copying the path above may change errno.
    errno = ENOSPC;
}

bool DiskRoom::Take(std::uint64_t n)
{
    // A request over the remaining room probes once more before it is refused, as space may have
    // been freed since.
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
    // Refuse sets ENOSPC, so EDQUOT would be lost without this.
    errno = err;
}

DiskShortage DiskShortageOnThisThread() { return t_shortage; }

std::uint64_t SaturatedAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// `needed` is stored as given, so the reserve must already be in it. Unlike Refuse, this doesn't
// set errno.
void NoteDiskShortage(std::uint64_t needed, const std::filesystem::path& where)
{
    ++t_shortage.count;
    t_shortage.needed = needed;
    t_shortage.where = where;
}

}  // namespace platform
