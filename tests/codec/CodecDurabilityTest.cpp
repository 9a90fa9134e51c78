// Every codec writes its output through the atomic-file facility: a finished output is synced to
// disk before it takes the final name, and its folder after.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/BsPatch.h"
#include "codec/DeltaPatch.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"
#include "platform/AtomicFile.h"
#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

using namespace codec_test;

// One edited file is turned by external tools into an LZMA file, a BSDIFF40 patch and a VCDIFF
// delta, and each codec then has to rebuild it. The counters of platform::AtomicFileSyncs are read
// just before and just after each run, and both the file count and the folder count must have
// grown. The content is compared as well, so a sync of wrong output does not pass.
TEST(CodecDurability, EveryCodecSyncsItsOutputAndItsFolder)
{
    TempDir dir;
    const std::string old = MixedBytes(5, 60000);
    std::string edited = old;
    edited.insert(300, "edited");
    const auto source = dir.Write("source", old);
    const auto target = dir.Write("target", edited);
    // With -c xz writes to standard output, which RunTool stores in target.lzma.
    ASSERT_TRUE(RunTool({"xz", "--format=lzma", "-k", "-c", target.string()}, dir / "target.lzma"));
    ASSERT_TRUE(RunTool({"bsdiff", source.string(), target.string(), (dir / "patch.bsdiff").string()}));
    ASSERT_TRUE(RunTool(
        {"xdelta3", "-q", "-f", "-e", "-s", source.string(), target.string(), (dir / "patch.vcdiff").string()}));

    const struct {
        const char* codec;
        std::function<bool(const std::string& out)> run;
    } cases[] = {
        {"LZMA",
         [&](const std::string& out) {
             NCompress front;
             // Passing true hands the codec to `front`, which deletes it.
             front.SetMethod(new NCompress_Method_Lzma, true);
             return front.Uncompress((dir / "target.lzma").string(), out, nullptr);
         }},
        {"BSDIFF40",
         [&](const std::string& out) { return BsPatch(source.string(), out, (dir / "patch.bsdiff").string()) == 0; }},
        {"VCDIFF",
         [&](const std::string& out) {
             return ApplyDeltaPatch(source.string(), (dir / "patch.vcdiff").string(), out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string out = (dir / (std::string("out-") + c.codec)).string();
        // The counters add up over the cases, so just the difference tells what this codec did.
        const auto before = platform::AtomicFileSyncs();
        ASSERT_TRUE(c.run(out));
        const auto after = platform::AtomicFileSyncs();
        EXPECT_TRUE(TempDir::Read(out) == edited);
        // A lower bound, so a codec may sync more than one file or folder.
        EXPECT_GE(after.files - before.files, 1u);
        EXPECT_GE(after.folders - before.folders, 1u);
    }
}

}  // namespace
