// The codec subcommands of kesutool as a person runs them: exit 0 on success, non-zero on failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

using namespace codec_test;

// The built kesutool is run as a command from KE_TOOLS_DIR and judged by its success and the files
// it leaves. A file is packed and unpacked again, then patched in place, and last come calls that
// must fail.
const std::string kKesutool = std::string(KE_TOOLS_DIR) + "/kesutool";

TEST(KesutoolCodec, LzmaAndBspatchSubcommands)
{
    TempDir dir;
    const std::string content = MixedBytes(9, 50000);
    const auto plain = dir.Write("plain", content);
    const std::string packed = (dir / "packed.lzma").string();
    ASSERT_TRUE(RunTool({kKesutool, "lzma", "pack", plain.string(), packed}, dir / "stdout"));
    ASSERT_TRUE(RunTool({kKesutool, "lzma", "unpack", packed, (dir / "back").string()}, dir / "stdout"));
    EXPECT_TRUE(TempDir::Read(dir / "back") == content);

    std::string edited = content;
    edited.insert(100, "inserted");
    const auto newer = dir.Write("newer", edited);
    ASSERT_TRUE(RunTool({"bsdiff", plain.string(), newer.string(), (dir / "patch").string()}));
    // Old and new are one path, so `plain` holds the edited text from here on; the LZMA round trip
    // had to come before.
    ASSERT_TRUE(RunTool({kKesutool, "bspatch", plain.string(), plain.string(), (dir / "patch").string()}));
    EXPECT_TRUE(TempDir::Read(plain) == edited);

    // Covers input of the wrong format, an unknown lzma action and missing arguments. The failing
    // calls that name an output share "x", so one check at the end covers them.
    const std::vector<std::vector<std::string>> failing = {
        {kKesutool, "lzma", "unpack", plain.string(), (dir / "x").string()},  // not an LZMA file
        {kKesutool, "lzma", "squeeze", plain.string(), (dir / "x").string()},
        {kKesutool, "lzma", "unpack", packed},
        {kKesutool, "bspatch", plain.string(), (dir / "x").string(), plain.string()},  // not a patch
        {kKesutool, "bspatch", plain.string()},
    };
    for (const auto& argv : failing)
        EXPECT_FALSE(RunTool(argv, dir / "stdout")) << argv[1] << " " << argv[2];
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

}  // namespace
