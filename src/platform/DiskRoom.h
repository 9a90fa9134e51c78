#pragma once
// DiskRoom: the disk rule of every file written from the network, by a codec or by a copy of a
// patch or repair. Such a writer stops before the free space of its disk would fall below
// kDiskReserveBytes, whatever the file, its list or the game claims to need; a size known before
// the first byte (a listed size, an announced length) that does not fit fails at once (Fits). The
// writer asks before each write (Take). The disk is probed when the writer starts and again after
// every kDiskProbeInterval bytes, since other writers share the disk; between probes the writer
// spends the room it was told about, so it never writes past the reserve by more than what others
// wrote meanwhile.
//
// A size a file format declares (an LZMA header's size, a BSDIFF40 new size) is its decoder's
// own check; DiskRoom is only the disk.
//
// Every refusal for want of room (and every write the device refused as full, NoteWriteError) is
// also counted for the calling thread, with the refused file: whoever ran a download or a codec
// compares DiskShortageOnThisThread before and after to tell a full disk from a damaged file, and
// shows the disk-space text, naming that file's disk, instead of "try again later".
//
// Thread contract: a DiskRoom belongs to one thread. SetFreeSpaceProbe and ProbeFreeSpace may be
// called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Free space, in bytes, that downloads and codec output always leave on their disk: enough for
// the logs, settings and journals written meanwhile, small beside any disk a game fits on.
inline constexpr std::uint64_t kDiskReserveBytes = std::uint64_t{32} << 20;

// Bytes a writer writes between two probes of the free space.
inline constexpr std::uint64_t kDiskProbeInterval = std::uint64_t{1} << 20;

// Bytes available to an unprivileged user on the file system holding `path` (statvfs); nullopt
// when that cannot be told.
std::optional<std::uint64_t> FreeDiskSpace(const std::filesystem::path& path);

// Free bytes for the user on the file system holding the path; nullopt when that cannot be told.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Replaces the probe every DiskRoom asks (FreeDiskSpace, statvfs); an empty probe restores it.
// Tests give the writers a small disk this way. Returns the probe it replaces.
FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe);

// Free bytes on the file system of `path`, asked of the probe for the nearest existing folder
// of the path (a file about to be made, in folders about to be made, is judged by its disk).
std::optional<std::uint64_t> ProbeFreeSpace(const std::filesystem::path& path);

// Bytes the file system holding `path` (its nearest existing folder) holds in all, used or free
// (statvfs); nullopt when that cannot be told. No file on it can be larger.
std::optional<std::uint64_t> DiskCapacity(const std::filesystem::path& path);

// The mount folder of the file system holding `path`: from the path's nearest existing folder (made
// absolute), the highest folder above it on the same device. Empty when no folder of it exists.
// Two paths are on one disk when their mount folders are equal.
std::filesystem::path MountPointOf(const std::filesystem::path& path);

// The mount folder of the file system that holds an existing absolute folder.
using MountPointProbe = std::function<std::filesystem::path(const std::filesystem::path& folder)>;

// Replaces how MountPointOf finds a folder's mount (the device walk); an empty probe restores it.
// Tests that give two folders of one disk their own free space (SetFreeSpaceProbe) make them two
// file systems this way. Returns the probe it replaces.
MountPointProbe SetMountPointProbe(MountPointProbe probe);

class DiskRoom {
public:
    // `where`: the file that is written (or any path on its disk).
    explicit DiskRoom(std::filesystem::path where);

    // True when `n` more bytes may be written: the disk keeps the reserve after them. False
    // (errno ENOSPC) otherwise; the writer must then stop.
    bool Take(std::uint64_t n);

    // Whether `total` more bytes would fit now, without taking them. A no is a refusal as Take's.
    bool Fits(std::uint64_t total);

    // Tells about a failed write of the file: ENOSPC and EDQUOT count as a refusal for want of
    // room. errno is kept.
    void NoteWriteError(int err);

    // The writer was refused (or the device was full) at least once.
    bool OutOfRoom() const { return outOfRoom_; }
    // Bytes taken so far.
    std::uint64_t taken() const { return taken_; }

private:
    void Probe();
    // Records a refusal; `wanted`: the bytes the file needed in all.
    void Refuse(std::uint64_t wanted);

    std::filesystem::path where_;
    bool probed_ = false;
    bool outOfRoom_ = false;
    std::uint64_t room_ = 0;        // bytes that may still be taken before the next probe
    std::uint64_t sinceProbe_ = 0;  // bytes taken since the last probe
    std::uint64_t taken_ = 0;
};

// The refusals for want of disk room on the calling thread.
struct DiskShortage {
    std::uint64_t count = 0;      // refusals so far
    std::uint64_t needed = 0;     // free bytes the last refused file needed: its bytes and the reserve
    std::filesystem::path where;  // the last refused file (a path on its disk); empty when not told
};
DiskShortage DiskShortageOnThisThread();

// The refusals for want of disk room on the calling thread from the watch's making on: a caller
// tells a write that failed for want of room from one that failed otherwise.
class DiskShortageWatch {
public:
    DiskShortageWatch() : start_(DiskShortageOnThisThread().count) {}
    // When a refusal came since: the free bytes the last refused file needed; else nullopt.
    std::optional<std::uint64_t> Refused() const
    {
        const DiskShortage now = DiskShortageOnThisThread();
        return now.count != start_ ? std::optional<std::uint64_t>(now.needed) : std::nullopt;
    }
    // When a refusal came since: the last refused file, whose disk lacked the room; else empty.
    std::filesystem::path RefusedWhere() const
    {
        const DiskShortage now = DiskShortageOnThisThread();
        return now.count != start_ ? now.where : std::filesystem::path();
    }
    // The disk to name for a refusal since: its file, or `fallback` (a path on the disk the writer
    // used) where the refusal named none.
    std::string RefusedWhereOr(const std::string& fallback) const
    {
        const std::filesystem::path where = RefusedWhere();
        return where.empty() ? fallback : where.string();
    }

private:
    std::uint64_t start_;
};

// a + b in bytes, the largest count where the sum would wrap: a size a player is told never wraps
// to a small one.
std::uint64_t SaturatedAdd(std::uint64_t a, std::uint64_t b);

// Counts a refusal another thread met (`needed`: the free bytes its file needed; `where`: that
// file) for the calling thread too: a caller that runs a write on a helper thread and joins it
// tells a full disk from another failure as if it had written itself.
void NoteDiskShortage(std::uint64_t needed, const std::filesystem::path& where = {});

}  // namespace platform
