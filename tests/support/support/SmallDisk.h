#pragma once
// A small disk for the disk rule (platform/DiskRoom.h). While it lives, every free-space probe of
// the process answers as if the disk held the reserve, `room` more bytes than the files below
// `folder` held at the start, and nothing else: writers below the folder see the free space
// shrink as they write. It remembers the most bytes a probe found added below the folder. The
// previous probe comes back at the end of the scope.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/DiskRoom.h"

class SmallDisk {
public:
    SmallDisk(std::filesystem::path folder, std::uint64_t room);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Bytes in the regular files below `folder` now (apparent sizes, links not followed).
    static std::uint64_t BytesBelow(const std::filesystem::path& folder);

    // The most bytes a probe found added below the folder since the start.
    std::uint64_t MostAdded() const { return mostAdded_.load(); }
    // How many times the writers asked.
    std::uint64_t Probes() const { return probes_.load(); }

private:
    std::filesystem::path folder_;
    std::uint64_t room_;
    std::uint64_t start_;
    std::atomic<std::uint64_t> mostAdded_{0};
    std::atomic<std::uint64_t> probes_{0};
    platform::FreeSpaceProbe previous_;
};

// Two file systems for the disk rule: `mounted`, a folder below `folder`, stands for a second file
// system mounted there (a game's data folder on another disk). While it lives, each answers the
// free-space probe as a SmallDisk of its own room (files below `mounted` count for it alone), and
// platform::MountPointOf names `mounted` for the paths below it and `folder` for the others. Both
// probes come back at the end of the scope.
class SplitDisk {
public:
    SplitDisk(std::filesystem::path folder, std::uint64_t room, std::filesystem::path mounted,
              std::uint64_t mountedRoom);
    ~SplitDisk();
    SplitDisk(const SplitDisk&) = delete;
    SplitDisk& operator=(const SplitDisk&) = delete;

private:
    bool BelowMounted(const std::filesystem::path& path) const;
    std::uint64_t Added(bool mounted) const;

    std::filesystem::path folder_, mounted_;
    std::uint64_t room_, mountedRoom_;
    std::uint64_t start_, mountedStart_;
    platform::FreeSpaceProbe previousFree_;
    platform::MountPointProbe previousMount_;
};

// The size a disk-space text ends with ("... 41MB", "... 1000 B"), in bytes; 0 when it ends with
// none. The sandboxes' text table puts the size ("{1}") last.
std::uint64_t SizeNamedAtEnd(const std::string& text);
