// BSDIFF40 patches made by Debian's bsdiff (the oracle) at test time, and hand-made patches for the
// forms bsdiff never writes and for hostile input.
#include "codec/BsPatch.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace codec_test;

// Two sources of patches feed these tests: the bsdiff tool run on generated file pairs, and
// MakePatch, which assembles a patch in memory so that single fields can be made wrong. MakePatch
// encodes its numbers with OffOut as eight little-endian bytes of magnitude plus a sign bit, and
// packs its three blocks with Bzip2. The tests apply patches inside a TempDir and check the return
// code, 0 for success and 1 for failure. They also compare file contents and folder listings, so
// an output that should not exist is noticed.
std::string OffOut(std::int64_t value)
{
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, where
    // a signed negation would overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(magnitude >> (8 * i));
    // The sign is the top bit of the last byte, not two's complement: -2 becomes 02 00 00 00 00 00
    // 00 80.
    if (value < 0)
        s[7] = static_cast<char>(s[7] | 0x80);
    return s;
}

// Returns one complete bzip2 stream. Empty data also gives a valid, non-empty stream, so a patch
// without diff or extra bytes still has three blocks.
std::string Bzip2(const std::string& data)
{
    // bzlib asks for one percent more than the input plus 600 bytes to be sure that the result
    // fits.
    std::vector<char> out(data.size() + data.size() / 100 + 600);
    unsigned length = static_cast<unsigned>(out.size());
    // `length` goes in as the capacity and comes back as the compressed size. The cast is needed
    // because bzlib takes a non-const source, which it does not modify.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    return std::string(out.data(), length);
}

// One control entry; MakePatch writes it as 24 bytes, in the order x, y, z.
struct Triple {
    std::int64_t x, y, z;
};

// A patch with the given control triples, diff and extra bytes; the header lengths follow the
// blocks unless given.
std::string MakePatch(const std::vector<Triple>& triples, const std::string& diff, const std::string& extra,
                      std::int64_t newSize)
{
    std::string control;
    for (const auto& t : triples)
        control += OffOut(t.x) + OffOut(t.y) + OffOut(t.z);
    // The blocks are compressed separately because the header gives the packed lengths of the
    // first two; the third runs to the end of the patch.
    const std::string c = Bzip2(control), d = Bzip2(diff), e = Bzip2(extra);
    // Header layout: magic at 0, control length at 8, diff length at 16, new size at 24, blocks
    // from 32. The cases of BadPatchesFailAndWriteNothing cut the patch at these offsets, so both
    // must change together.
    return "BSDIFF40" + OffOut(static_cast<std::int64_t>(c.size())) + OffOut(static_cast<std::int64_t>(d.size())) +
           OffOut(newSize) + c + d + e;
}

// Old and new contents of one oracle case.
struct Pair {
    const char* name;
    std::string oldContent;
    std::string newContent;
};

std::vector<Pair> OraclePairs()
{
    std::vector<Pair> pairs;
    pairs.push_back({"random, unrelated", RandomBytes(1, 20000), RandomBytes(2, 25000)});
    std::string text = MixedBytes(3, 200000);
    std::string edited = text;
    // The edits run one after another, so later offsets count in the text already edited: this one
    // replaces 50 bytes by 23 and moves what follows 27 bytes forward.
    edited.replace(1000, 50, "an edited line of text\n");
    edited.insert(90000, "inserted paragraph, not in the old file at all\n");
    edited.erase(150000, 3000);
    pairs.push_back({"text with edits", text, edited});
    // Binary blocks moved around, with a few bytes changed in each.
    std::string bin = RandomBytes(4, 256 * 1024);
    // The first 64 KiB move to the end, behind 4096 new bytes. A patch that reuses them has to
    // move the old position backwards.
    std::string shifted = bin.substr(64 * 1024) + RandomBytes(5, 4096) + bin.substr(0, 64 * 1024);
    // Changing one byte in 7919 makes the blocks near matches instead of exact copies, so adding
    // diff bytes to old bytes matters.
    for (std::size_t i = 0; i < shifted.size(); i += 7919)
        shifted[i] = static_cast<char>(shifted[i] + 1);
    pairs.push_back({"binary with shifted blocks", bin, shifted});
    return pairs;
}

// Each patch is applied twice. The run into a separate file must come first, because the second
// run replaces the old file that both need.
TEST(BsPatch, AppliesPatchesMadeByBsdiff)
{
    for (const auto& p : OraclePairs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const auto oldFile = dir.Write("old", p.oldContent);
        const auto newFile = dir.Write("new", p.newContent);
        ASSERT_TRUE(RunTool({"bsdiff", oldFile.string(), newFile.string(), (dir / "patch").string()}));

        std::string error;
        ASSERT_EQ(BsPatch(oldFile.string(), (dir / "out").string(), (dir / "patch").string(), &error), 0) << error;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which reach
        // hundreds of kilobytes.
        EXPECT_TRUE(TempDir::Read(dir / "out") == p.newContent);

        // Old and new as one path: the file becomes the new content.
        ASSERT_EQ(BsPatch(oldFile.string(), oldFile.string(), (dir / "patch").string()), 0);
        EXPECT_TRUE(TempDir::Read(oldFile) == p.newContent);
        // The exact listing also catches a temporary file left behind.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old", "new", "patch", "out"}));
    }
}

TEST(BsPatch, HandMadePatchesApply)
{
    // In the first case the diff bytes for old indexes -2, -1 and 3 come out as 01, 01 and FF,
    // while indexes 0 to 2 give 10+01=11, 21 and 31. In the wrapping case F0+20=110 keeps its low
    // byte, 10.
    const struct {
        const char* name;
        std::string oldContent;
        std::string patch;
        std::string expected;
    } cases[] = {
        // Old position moved to -2, then 6 diff bytes: old indexes -2..3, only 0..2 exist.
        {"diff bytes outside the old file are copied unchanged", "\x10\x20\x30",
         MakePatch({{0, 0, -2}, {6, 0, 0}}, "\x01\x01\x01\x01\x01\xFF", "", 6),
         std::string("\x01\x01\x11\x21\x31\xFF", 6)},
        {"bytes wrap modulo 256", "\xF0", MakePatch({{1, 0, 0}}, "\x20", "", 1), "\x10"},
        {"empty old file", "", MakePatch({{0, 3, 0}}, "", "xyz", 3), "xyz"},
        {"empty new file, no triples", "old", MakePatch({}, "", "", 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto oldFile = dir.Write("old", c.oldContent);
        const auto patch = dir.Write("patch", c.patch);
        ASSERT_EQ(BsPatch(oldFile.string(), (dir / "out").string(), patch.string()), 0);
        EXPECT_EQ(TempDir::Read(dir / "out"), c.expected);
    }
}

TEST(BsPatch, BadPatchesFailAndWriteNothing)
{
    // Applied to "abcdefgh", three zero diff bytes leave "abc" as it is and the two extra bytes
    // append "de", which makes the declared five bytes.
    const std::string good = MakePatch({{3, 2, 0}}, std::string(3, '\0'), "de", 5);
    struct Case {
        const char* name;
        std::string patch;
    };
    // Most header cases replace one eight-byte field and keep the rest of the good patch. For 2^32
    // + 5, a reader that kept just the low 32 bits would see 5, the true size, and wrongly
    // succeed. The damaged bytes 40 to 47 lie inside the control block, which starts at 32.
    const Case cases[] = {
        {"short header", good.substr(0, 20)},
        {"wrong magic", "BSDIFF41" + good.substr(8)},
        {"negative control length", good.substr(0, 8) + OffOut(-1) + good.substr(16)},
        {"negative new size", good.substr(0, 24) + OffOut(-5) + good.substr(32)},
        {"control block past the end", good.substr(0, 8) + OffOut(1 << 20) + good.substr(16)},
        {"new size above the bound", good.substr(0, 24) + OffOut(kBsPatchMaxNewSize + 1) + good.substr(32)},
        {"sign-magnitude read whole (2^32 + 5)",
         good.substr(0, 24) + OffOut((std::int64_t{1} << 32) + 5) + good.substr(32)},
        {"control writes past the new size", MakePatch({{6, 0, 0}}, std::string(6, '\0'), "", 5)},
        {"extra writes past the new size", MakePatch({{3, 3, 0}}, std::string(3, '\0'), "def", 5)},
        {"negative diff length", MakePatch({{-1, 0, 0}, {5, 0, 0}}, std::string(5, '\0'), "", 5)},
        {"negative extra length", MakePatch({{0, -1, 0}, {5, 0, 0}}, std::string(5, '\0'), "", 5)},
        {"old position overflows",
         MakePatch({{1, 0, INT64_MAX}, {1, 0, INT64_MAX}, {3, 0, 0}}, std::string(5, '\0'), "", 5)},
        {"control block ends early", MakePatch({{3, 0, 0}}, std::string(3, '\0'), "", 5)},
        {"diff block ends early", MakePatch({{5, 0, 0}}, std::string(3, '\0'), "", 5)},
        {"truncated bzip2 block", good.substr(0, good.size() - Bzip2("de").size() - 10)},
        {"damaged bzip2 block", good.substr(0, 40) + std::string(8, 'x') + good.substr(48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto oldFile = dir.Write("old", "abcdefgh");
        const auto patch = dir.Write("patch", c.patch);
        const auto newFile = dir.Write("new", "previous");
        EXPECT_EQ(BsPatch(oldFile.string(), newFile.string(), patch.string()), 1);
        // Here the old file is also the output, so a failure must leave even the input as it was.
        EXPECT_EQ(BsPatch(oldFile.string(), oldFile.string(), patch.string()), 1);
        EXPECT_EQ(TempDir::Read(newFile), "previous");
        EXPECT_EQ(TempDir::Read(oldFile), "abcdefgh");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old", "patch", "new"}));
    }
    // The unchanged fixture applies, so each case fails for its own reason.
    TempDir dir;
    const auto oldFile = dir.Write("old", "abcdefgh");
    const auto patch = dir.Write("patch", good);
    ASSERT_EQ(BsPatch(oldFile.string(), (dir / "new").string(), patch.string()), 0);
    EXPECT_EQ(TempDir::Read(dir / "new"), "abcde");
}

// The patch itself is good, so the failures come from the paths alone: no old file, no patch, and
// an output folder that does not exist.
TEST(BsPatch, MissingFilesFail)
{
    TempDir dir;
    const auto oldFile = dir.Write("old", "abcdefgh");
    const auto patch = dir.Write("patch", MakePatch({{3, 2, 0}}, std::string(3, '\0'), "de", 5));
    EXPECT_EQ(BsPatch((dir / "none").string(), (dir / "new").string(), patch.string()), 1);
    EXPECT_EQ(BsPatch(oldFile.string(), (dir / "new").string(), (dir / "none").string()), 1);
    EXPECT_EQ(BsPatch(oldFile.string(), (dir / "no-folder" / "new").string(), patch.string()), 1);
    // "no-folder" must be absent too: BsPatch does not make the folder of its output, unlike the
    // LZMA unpacking.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old", "patch"}));
}

}  // namespace
