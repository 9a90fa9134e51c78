// ".diff2" deltas: a delta made by Debian's xdelta3 applies; missing inputs fail before anything
// is written.
#include "codec/DeltaPatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace codec_test;

// ApplyDeltaPatch and the check DeltaInputsExist are tested from both sides. A delta made by
// xdelta3 must rebuild the target byte for byte, and a missing source or delta must make both
// functions return false.
TEST(DeltaPatch, AppliesAVcdiffDelta)
{
    TempDir dir;
    std::string target = MixedBytes(11, 100000);
    const auto source = dir.Write("source", target);
    // The source was written before this insertion, so the same string now serves as the longer
    // target.
    target.insert(5000, "a new line in the middle\n");
    const auto wanted = dir.Write("target", target);
    ASSERT_TRUE(
        RunTool({"xdelta3", "-q", "-f", "-e", "-s", source.string(), wanted.string(), (dir / "delta").string()}));
    EXPECT_TRUE(DeltaInputsExist(source.string(), (dir / "delta").string()));
    ASSERT_TRUE(ApplyDeltaPatch(source.string(), (dir / "delta").string(), (dir / "source_New").string()));
    EXPECT_TRUE(TempDir::Read(dir / "source_New") == target);
}

// The cases miss the source, the delta, and then both. No valid delta is needed, since at least
// one path is absent in each case.
TEST(DeltaPatch, MissingSourceOrDeltaFailsWithoutOutput)
{
    TempDir dir;
    const auto source = dir.Write("source", "content");
    const auto delta = dir.Write("delta", "not read");
    const struct {
        fs::path source, delta;
    } cases[] = {{dir / "none", delta}, {source, dir / "none"}, {dir / "none", dir / "none2"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(DeltaInputsExist(c.source.string(), c.delta.string()));
        EXPECT_FALSE(ApplyDeltaPatch(c.source.string(), c.delta.string(), (dir / "out").string()));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

}  // namespace
