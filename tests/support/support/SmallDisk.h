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

// The size a disk-space text ends with ("... 41MB", "... 1000 B"), in bytes; 0 when it ends with
// none. The sandboxes' text table puts the size ("{1}") last.
std::uint64_t SizeNamedAtEnd(const std::string& text);
