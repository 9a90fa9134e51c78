// Codec output under the disk rule: small LZMA, BSDIFF40 and VCDIFF files that expand far beyond
// a small disk stop before its reserve and fail cleanly; honest output on the same disk is whole.
#include "codec/BsPatch.h"
#include "codec/DeltaPatch.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"
#include "platform/DiskRoom.h"
#include "support/CodecFixtures.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using codec_test::Entries;

// A table of three codecs is run against a folder that SmallDisk limits to 2 MiB of room, once
// with 1 MiB of output and once with 32 MiB. Each table entry pairs a maker of a small packed
// input with a function that decodes it, so one loop holds the checks for all three. Around the
// decoding, the loop compares the most bytes added to the folder and the thread's count of disk
// shortages with what the size should cause.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kRoom = 2 * kMiB;
constexpr std::uint64_t kBomb = 32 * kMiB;

// `make` returns the packed bytes, where an empty string counts as a failure. `run` returns true
// on success, whatever the codec's own convention is.
struct Codec {
    const char* name;
    // The codec's input for `size` bytes of output.
    std::function<std::string(std::uint64_t size, const fs::path& work)> make;
    // Decodes `input` (beside the old file "old") into `output`.
    std::function<bool(const fs::path& folder, const fs::path& input, const fs::path& output)> run;
};

TEST(CodecDiskRoom, OutputStopsAtTheReserveOfASmallDisk)
{
    const Codec codecs[] = {
        {"LZMA", codec_test::ZeroLzmaFile,
         [](const fs::path&, const fs::path& input, const fs::path& output) {
             NCompress front;
             NCompress_Method_Lzma method;
             // The codec lives on the stack, so false keeps `front` from deleting it.
             front.SetMethod(&method, false);
             return front.Uncompress(input.string(), output.string(), nullptr);
         }},
        {"BSDIFF40", [](std::uint64_t size, const fs::path&) { return codec_test::ZeroBsdiffPatch(size); },
         [](const fs::path& folder, const fs::path& input, const fs::path& output) {
             // BsPatch takes the output before the patch and returns 0 for success;
             // ApplyDeltaPatch below takes the delta before the output and returns a bool.
             return BsPatch((folder / "old").string(), output.string(), input.string()) == 0;
         }},
        {"VCDIFF", [](std::uint64_t size, const fs::path&) { return codec_test::ZeroVcdiffDelta(size); },
         [](const fs::path& folder, const fs::path& input, const fs::path& output) {
             return ApplyDeltaPatch((folder / "old").string(), input.string(), output.string());
         }},
    };
    for (const Codec& codec : codecs) {
        for (const std::uint64_t size : {kRoom / 2, kBomb}) {
            const bool fits = size <= kRoom;
            SCOPED_TRACE(std::string(codec.name) + (fits ? ", honest output" : ", bomb"));
            TempDir dir;
            // The work folder and the inputs lie outside "out", the folder whose growth is
            // measured.
            const std::string input = codec.make(size, dir / "work");
            ASSERT_FALSE(input.empty());
            ASSERT_LT(input.size(), 64 * 1024u) << "a bomb is small";
            dir.Write("in/patch", input);
            dir.Write("in/old", "old");
            fs::create_directories(dir / "out");
            SmallDisk disk(dir / "out", kRoom);
            // The count carries over from one case to the next, so the checks below use the
            // difference from this value.
            const std::uint64_t shortages = platform::DiskShortageOnThisThread().count;

            const bool ok = codec.run(dir / "in", dir / "in" / "patch", dir / "out" / "new");

            // Holds for both sizes: a decoder may not pass the limit for a moment and then clean
            // up.
            EXPECT_LE(disk.MostAdded(), kRoom) << "the disk fell below its reserve";
            if (fits) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(TempDir::Read(dir / "out" / "new"), std::string(size, '\0'));
                // Output that fits must not be reported as a shortage.
                EXPECT_EQ(platform::DiskShortageOnThisThread().count, shortages);
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_TRUE(Entries(dir / "out").empty()) << "a failed output leaves nothing";
            // Exactly one shortage per failed run, recorded on the thread that called the codec.
            EXPECT_EQ(platform::DiskShortageOnThisThread().count, shortages + 1) << "the failure tells a full disk";
        }
    }
}

}  // namespace
