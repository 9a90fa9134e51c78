// The disk rule of downloads and codec output: a writer through an AtomicFile with a DiskRoom, on
// a small disk that shrinks as files below the test folder grow.
#include "platform/DiskRoom.h"
#include "platform/AtomicFile.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(DiskRoom, AWriterStopsBeforeTheReserveAndSeesOtherWriters)
{
    const struct {
        const char* what;
        std::uint64_t room;
        std::size_t chunk;
        std::uint64_t otherWriter;  // bytes another file gets after the first chunk
    } cases[] = {
        {"small writes", 3 * kMiB, 64 * 1024, 0},
        {"one write larger than the room", 3 * kMiB, 3 * kMiB + 1, 0},
        {"writes of the probe interval", 3 * kMiB, kMiB, 0},
        {"disk already at the reserve", 0, 1, 0},
        {"another writer fills the disk meanwhile", 3 * kMiB, 64 * 1024, 3 * kMiB / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SmallDisk disk(dir.path(), c.room);
        const platform::DiskShortage before = platform::DiskShortageOnThisThread();
        platform::DiskRoom room(dir / "out.bin");
        platform::AtomicFile out;
        ASSERT_TRUE(out.Open(dir / "out.bin"));
        out.SetRoom(&room);
        const std::string chunk(c.chunk, 'x');
        std::uint64_t written = 0;
        int err = 0;
        for (;;) {
            if (!out.Write(chunk.data(), chunk.size())) {
                err = errno;
                break;
            }
            written += chunk.size();
            if (written == chunk.size() && c.otherWriter)
                dir.Write("other.bin", std::string(c.otherWriter, 'o'));
            ASSERT_LE(written, c.room) << "wrote past the room without being stopped";
        }
        EXPECT_EQ(err, ENOSPC);
        EXPECT_EQ(out.size(), written);
        EXPECT_LE(disk.MostAdded(), c.room) << "the disk fell below its reserve";
        EXPECT_GT(written + c.otherWriter + chunk.size(), c.room) << "stopped while there was room";
        const platform::DiskShortage after = platform::DiskShortageOnThisThread();
        EXPECT_EQ(after.count, before.count + 1);
        EXPECT_EQ(after.needed, written + chunk.size() + platform::kDiskReserveBytes);
        EXPECT_TRUE(room.OutOfRoom());
    }
}

TEST(DiskRoom, KnownSizesDeviceErrorsAndUnknownDisks)
{
    TempDir dir;
    SmallDisk disk(dir.path(), 2 * kMiB);
    const auto count = [] { return platform::DiskShortageOnThisThread().count; };

    const std::uint64_t start = count();
    platform::DiskRoom room(dir / "file");
    EXPECT_TRUE(room.Fits(2 * kMiB));
    EXPECT_EQ(count(), start);
    EXPECT_FALSE(room.Fits(999999999999ull)) << "a lying listed size";
    EXPECT_EQ(count(), start + 1);
    EXPECT_EQ(platform::DiskShortageOnThisThread().needed, 999999999999ull + platform::kDiskReserveBytes);

    // A device that reports itself full is a shortage too; other write errors are not.
    platform::DiskRoom writer(dir / "file");
    writer.NoteWriteError(EIO);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(writer.OutOfRoom());
    EXPECT_EQ(count(), start + 1);
    for (const int full : {ENOSPC, EDQUOT}) {
        writer.NoteWriteError(full);
        EXPECT_EQ(errno, full);
        EXPECT_TRUE(writer.OutOfRoom());
    }
    EXPECT_EQ(count(), start + 3);
}

TEST(DiskRoom, AsksTheNearestExistingFolderAndLetsTheDeviceDecideWhenNoneAnswers)
{
    TempDir dir;
    std::vector<fs::path> asked;
    auto previous = platform::SetFreeSpaceProbe([&](const fs::path& path) -> std::optional<std::uint64_t> {
        asked.push_back(path);
        return std::nullopt;
    });
    platform::DiskRoom room(dir / "not" / "made" / "yet" / "file.bin");
    EXPECT_TRUE(room.Take(5 * kMiB)) << "a disk that cannot be asked blocks nothing";
    platform::SetFreeSpaceProbe(std::move(previous));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], dir.path());

    // The real probe answers for a file about to be made in folders about to be made.
    EXPECT_TRUE(platform::ProbeFreeSpace(dir / "not" / "made" / "file.bin").has_value());
}

// A refusal tells which file was refused, so the disk-space text names that file's disk; a disk is
// named by the mount folder of its file system, found from the nearest existing folder.
TEST(DiskRoom, ARefusalTellsItsFileAndMountFoldersNameFileSystems)
{
    TempDir dir;
    {
        SmallDisk disk(dir.path(), kMiB);
        const platform::DiskShortageWatch watch;
        EXPECT_TRUE(watch.RefusedWhere().empty());
        platform::DiskRoom room(dir / "data" / "big.pak");
        EXPECT_FALSE(room.Fits(2 * kMiB));
        EXPECT_EQ(watch.RefusedWhere(), dir / "data" / "big.pak");
        platform::NoteDiskShortage(kMiB, dir / "other.bin");  // met on a helper thread
        EXPECT_EQ(watch.RefusedWhere(), dir / "other.bin");
    }
    const fs::path mount = platform::MountPointOf(dir.path());
    ASSERT_FALSE(mount.empty());
    EXPECT_EQ(platform::MountPointOf(dir / "not" / "made" / "file.bin"), mount);
    EXPECT_EQ(platform::MountPointOf("/"), fs::path("/"));
    // /proc is a file system of its own wherever processes run.
    EXPECT_EQ(platform::MountPointOf("/proc/self/status"), fs::path("/proc"));
    EXPECT_TRUE(platform::MountPointOf("").empty());
}

}  // namespace
