// VCDIFF decoding against deltas made by Debian's xdelta3 (the oracle) at test time, plus small
// hand-made deltas for the forms xdelta3 never writes and for hostile input.
#include "codec/VcdiffDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// Hand-made windows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using codec_test::RunProgram;
using codec_test::RunTool;

std::string RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// A source of mixed random and repetitive bytes, and a target that overwrites, inserts (a
// marker text the tests look for in the delta), deletes, and adds long runs and short-period
// repeats and word text, so that the delta holds ADD, RUN, paired ADD+COPY, source COPYs and
// overlapping target COPYs.
struct Pair {
    std::string source;
    std::string target;
};

constexpr const char* kMarker = "INSERTED-MARKER-0123456789";

Pair MakePair(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Pair p;
    while (p.source.size() < size) {
        p.source += RandomBytes(rng, 3000);
        for (int i = 0; i < 40; ++i)
            p.source += "line " + std::to_string(rng() % 1000) + " of the game data\n";
    }
    p.source.resize(size);
    p.target = p.source;
    for (std::size_t at = 1000; at + 2000 < p.target.size(); at += 9000) {
        p.target.replace(at, 100, RandomBytes(rng, 100));
        p.target.erase(at + 500, 300);
    }
    p.target.insert(p.target.size() / 3, kMarker);
    p.target.insert(p.target.size() / 2, std::string(5000, 'x'));
    std::string repeat;
    for (int i = 0; i < 700; ++i)
        repeat += "abc";
    p.target.insert(p.target.size() * 2 / 3, repeat);
    // Text of short words: many short ADDs next to short COPYs, encoded with the paired opcodes.
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        for (unsigned k = 2 + rng() % 5; k; --k)
            w += static_cast<char>('a' + rng() % 10);
        words.push_back(w);
    }
    std::string text;
    while (text.size() < 30000)
        text += words[rng() % words.size()] + ' ';
    p.target.insert(p.target.size() / 4, text);
    return p;
}

struct Decoded {
    bool ok = false;
    std::string error;
    std::string output;
    bool outputExists = false;
    std::vector<std::string> leftovers;  // files in the folder other than the inputs and output
};

// Decodes `delta` against `source` (none when nullopt) in `dir` and gathers the results.
Decoded DecodeIn(const TempDir& dir, const std::optional<std::string>& source, const std::string& delta,
                 const fs::path& output)
{
    const auto deltaPath = dir.Write("delta.vcdiff", delta);
    std::string sourcePath;
    if (source)
        sourcePath = dir.Write("source.bin", *source).string();
    Decoded d;
    d.ok = RunVcdiffDecode(sourcePath, deltaPath.string(), output.string(), &d.error);
    d.outputExists = fs::exists(output);
    if (d.outputExists)
        d.output = TempDir::Read(output);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const auto name = e.path().filename().string();
        if (name != "delta.vcdiff" && name != "source.bin" && e.path() != output)
            d.leftovers.push_back(name);
    }
    return d;
}

Decoded Decode(const std::optional<std::string>& source, const std::string& delta)
{
    TempDir dir;
    return DecodeIn(dir, source, delta, dir / "out.bin");
}

// Encodes `pair` with xdelta3 and the given options; the delta's bytes.
std::string Encode(const Pair& pair, const std::vector<std::string>& options, bool withSource = true)
{
    TempDir dir;
    const auto src = dir.Write("src", pair.source);
    const auto tgt = dir.Write("tgt", pair.target);
    std::vector<std::string> argv = {"xdelta3", "-q", "-f", "-e"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (withSource) {
        argv.push_back("-s");
        argv.push_back(src.string());
    }
    argv.push_back(tgt.string());
    argv.push_back((dir / "delta").string());
    EXPECT_TRUE(RunTool(argv)) << "xdelta3 failed";
    return TempDir::Read(dir / "delta");
}

// --- hand-made deltas --------------------------------------------------------------------------

std::string Varint(std::uint64_t v)
{
    std::string s(1, static_cast<char>(v & 0x7f));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    return s;
}

struct Win {
    std::uint8_t indicator = 0;  // VCD_SOURCE 1, VCD_TARGET 2
    std::uint64_t segLen = 0, segPos = 0;
    std::uint64_t targetLen = 0;
    std::string data, inst, addr;
    std::uint8_t deltaIndicator = 0;
};

std::string Window(const Win& w)
{
    std::string enc = Varint(w.targetLen) + static_cast<char>(w.deltaIndicator) + Varint(w.data.size()) +
                      Varint(w.inst.size()) + Varint(w.addr.size()) + w.data + w.inst + w.addr;
    std::string s(1, static_cast<char>(w.indicator));
    if (w.indicator & 3)
        s += Varint(w.segLen) + Varint(w.segPos);
    return s + Varint(enc.size()) + enc;
}

const std::string kMagic("\xD6\xC3\xC4\x00", 4);
std::string Delta(const std::vector<Win>& windows, char headerIndicator = 0)
{
    std::string s = kMagic + headerIndicator;
    for (const auto& w : windows)
        s += Window(w);
    return s;
}

// Opcodes of the default code table.
std::string Op(int code) { return std::string(1, static_cast<char>(code)); }
std::string AddOp(int size) { return Op(size + 1); }                              // ADD 1..17; 0: size follows
const std::string kRunOp = Op(0);                                                 // RUN, size follows
std::string CopyOp(int mode) { return Op(19 + 16 * mode); }                       // COPY, size follows
std::string CopyOp(int mode, int size) { return Op(19 + 16 * mode + size - 3); }  // COPY 4..18

// --- tests ---------------------------------------------------------------------------------------

struct EncodeCase {
    const char* name;
    std::vector<std::string> options;
    bool withSource;
    std::size_t size;
    bool emptyTarget = false;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class XdeltaRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(XdeltaRoundTrip, OutputEqualsTarget)
{
    const auto& c = GetParam();
    Pair pair = MakePair(c.size, 11);
    if (c.emptyTarget)
        pair.target.clear();
    const std::string delta = Encode(pair, c.options, c.withSource);
    ASSERT_FALSE(delta.empty());
    const Decoded d = Decode(c.withSource ? std::optional<std::string>(pair.source) : std::nullopt, delta);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.output == pair.target) << "decoded " << d.output.size() << " bytes, want " << pair.target.size();
    EXPECT_TRUE(d.leftovers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Vcdiff, XdeltaRoundTrip,
    ::testing::Values(
        EncodeCase{"lzma_default", {}, true, 300000}, EncodeCase{"lzma_explicit", {"-S", "lzma"}, true, 300000},
        EncodeCase{"no_secondary", {"-S", "none"}, true, 300000}, EncodeCase{"no_app_header", {"-A"}, true, 300000},
        EncodeCase{"no_checksum", {"-n"}, true, 300000}, EncodeCase{"plain", {"-S", "none", "-A", "-n"}, true, 300000},
        // Smallest window over a larger source: many windows, the LZMA streams
        // continue from window to window.
        EncodeCase{"many_windows_lzma", {"-W", "16384"}, true, 1500000},
        EncodeCase{"many_windows_plain", {"-W", "16384", "-S", "none"}, true, 1500000},
        // A source window (xdelta3's smallest) shorter than the source: the
        // windows' source segments move through it.
        EncodeCase{"small_source_window", {"-B", "524288", "-W", "16384"}, true, 1500000},
        EncodeCase{"no_source", {}, false, 300000}, EncodeCase{"no_source_plain", {"-S", "none"}, false, 300000},
        EncodeCase{"empty_source", {}, true, 0}, EncodeCase{"empty_target", {}, true, 300000, true},
        EncodeCase{"empty_target_no_source", {}, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcdiffDecoder, FlippedDataByteFailsTheChecksum)
{
    const Pair pair = MakePair(100000, 3);
    std::string delta = Encode(pair, {"-S", "none"});
    const auto at = delta.find(kMarker);
    ASSERT_NE(at, std::string::npos) << "the marker must be an ADD in the data section";
    delta[at + 3] ^= 0x20;
    const Decoded d = Decode(pair.source, delta);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("checksum"), std::string::npos) << d.error;
    EXPECT_FALSE(d.outputExists);
    EXPECT_TRUE(d.leftovers.empty());
}

TEST(VcdiffDecoder, OtherSecondaryCompressorsFailCleanly)
{
    const Pair pair = MakePair(100000, 5);
    for (const char* name : {"djw", "fgk"}) {
        SCOPED_TRACE(name);
        const Decoded d = Decode(pair.source, Encode(pair, {"-S", name}));
        EXPECT_FALSE(d.ok);
        std::string upper(name);
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(d.error.find("secondary compressor " + upper), std::string::npos) << d.error;
        EXPECT_FALSE(d.outputExists);
        EXPECT_TRUE(d.leftovers.empty());
    }
}

TEST(VcdiffDecoder, TruncatedDeltaFailsAtEveryCut)
{
    const Pair pair = MakePair(200000, 9);
    const std::string delta = Encode(pair, {"-W", "16384"});
    for (std::size_t cut : {std::size_t{3}, std::size_t{5}, std::size_t{20}, delta.size() / 2, delta.size() - 1}) {
        SCOPED_TRACE(cut);
        const Decoded d = Decode(pair.source, delta.substr(0, cut));
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.error.empty());
        EXPECT_FALSE(d.outputExists);
        EXPECT_TRUE(d.leftovers.empty());
    }
}

struct CraftedCase {
    const char* name;
    std::optional<std::string> source;
    std::string delta;
    const char* expected;   // output, or nullptr when decoding must fail
    const char* errorPart;  // part of the error text when it fails
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

class CraftedDelta : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedDelta, DecodesOrFailsCleanly)
{
    const auto& c = GetParam();
    const Decoded d = Decode(c.source, c.delta);
    if (c.expected) {
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.output, c.expected);
    } else {
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.errorPart), std::string::npos) << d.error;
        EXPECT_FALSE(d.outputExists);
    }
    EXPECT_TRUE(d.leftovers.empty());
}

const std::string kSrc = "abcdef";

INSTANTIATE_TEST_SUITE_P(
    Vcdiff, CraftedDelta,
    ::testing::Values(
        // A target-segment window copies from the target decoded by the window before it.
        CraftedCase{"target_segment", std::nullopt,
                    Delta({{.targetLen = 11, .data = "hello world", .inst = AddOp(11)},
                           {.indicator = 2,
                            .segLen = 5,
                            .segPos = 6,
                            .targetLen = 6,
                            .data = "!",
                            .inst = CopyOp(0, 5) + AddOp(1),
                            .addr = Varint(0)}}),
                    "hello worldworld!", ""},
        // A COPY may start in the source segment and run on into the target.
        CraftedCase{"copy_from_source_into_target", kSrc,
                    Delta({{.indicator = 1, .segLen = 6, .targetLen = 6, .inst = CopyOp(0, 6), .addr = Varint(4)}}),
                    "efefef", ""},
        // Overlapping COPY of the target just written (VCD_HERE mode), and a RUN.
        CraftedCase{"overlapping_copy_and_run", std::nullopt,
                    Delta({{.targetLen = 13,
                            .data = "abz",
                            .inst = AddOp(2) + CopyOp(1) + Varint(7) + kRunOp + Varint(4),
                            .addr = Varint(2)}}),
                    "ababababazzzz", ""},
        // Paired ADD 1 + COPY 4 through the same cache (opcode 235), which xdelta3 seldom writes.
        CraftedCase{"paired_add_copy_same_cache", std::nullopt,
                    Delta({{.targetLen = 13,
                            .data = "abcdx",
                            .inst = AddOp(4) + CopyOp(0, 4) + Op(235),
                            .addr = Varint(0) + std::string(1, '\0')}}),
                    "abcdabcdxabcd", ""},
        // An empty window holding zero-size instructions.
        CraftedCase{"empty_window_zero_size_add", std::nullopt, Delta({{.inst = AddOp(0) + Varint(0)}}), "", ""},
        CraftedCase{
            "source_segment_at_offset", kSrc,
            Delta(
                {{.indicator = 1, .segLen = 4, .segPos = 2, .targetLen = 4, .inst = CopyOp(0, 4), .addr = Varint(0)}}),
            "cdef", ""},
        CraftedCase{"bad_magic", kSrc, "\xD6\xC3\xC5" + std::string(1, '\0') + std::string(1, '\0'), nullptr,
                    "bad magic"},
        CraftedCase{"copy_address_past_source", kSrc,
                    Delta({{.indicator = 1, .segLen = 6, .targetLen = 4, .inst = CopyOp(0, 4), .addr = Varint(6)}}),
                    nullptr, "COPY address"},
        CraftedCase{
            "source_segment_past_end", kSrc,
            Delta(
                {{.indicator = 1, .segLen = 4, .segPos = 3, .targetLen = 4, .inst = CopyOp(0, 4), .addr = Varint(0)}}),
            nullptr, "beyond the end of the source"},
        CraftedCase{"source_segment_offset_overflow", kSrc,
                    Delta({{.indicator = 1,
                            .segLen = 4,
                            .segPos = ~std::uint64_t{0} >> 1,
                            .targetLen = 4,
                            .inst = CopyOp(0, 4),
                            .addr = Varint(0)}}),
                    nullptr, "beyond the end of the source"},
        CraftedCase{"target_segment_past_decoded", std::nullopt,
                    Delta({{.targetLen = 2, .data = "ab", .inst = AddOp(2)},
                           {.indicator = 2,
                            .segLen = 3,
                            .segPos = 0,
                            .targetLen = 3,
                            .inst = CopyOp(0) + Varint(3),
                            .addr = Varint(0)}}),
                    nullptr, "target segment"},
        CraftedCase{"source_needed_but_none", std::nullopt,
                    Delta({{.indicator = 1, .segLen = 4, .targetLen = 4, .inst = CopyOp(0, 4), .addr = Varint(0)}}),
                    nullptr, "needs a source"},
        CraftedCase{"custom_code_table", kSrc, Delta({}, 0x02), nullptr, "code table"},
        CraftedCase{"window_too_large", kSrc,
                    Delta({{.targetLen = VcdiffDecoder::kMaxWindowSize + 1, .data = "x", .inst = kRunOp + Varint(5)}}),
                    nullptr, "target window larger"},
        CraftedCase{"add_past_data", kSrc, Delta({{.targetLen = 5, .data = "ab", .inst = AddOp(5)}}), nullptr,
                    "past the data section"},
        CraftedCase{"instruction_past_window", kSrc, Delta({{.targetLen = 2, .data = "abc", .inst = AddOp(3)}}),
                    nullptr, "past the target window"},
        CraftedCase{"short_instructions", kSrc, Delta({{.targetLen = 4, .data = "ab", .inst = AddOp(2)}}), nullptr,
                    "before the target window is complete"},
        CraftedCase{"unused_data_bytes", kSrc, Delta({{.targetLen = 1, .data = "ab", .inst = AddOp(1)}}), nullptr,
                    "unused bytes"},
        CraftedCase{"compressed_without_compressor", kSrc,
                    Delta({{.targetLen = 2, .data = "ab", .inst = AddOp(2), .deltaIndicator = 1}}), nullptr,
                    "without a secondary compressor"},
        CraftedCase{"section_lengths_disagree", kSrc,
                    kMagic + '\0' + '\0' + Varint(6) + Varint(2) + '\0' + Varint(2) + Varint(1) + Varint(0) + "ab",
                    nullptr, "section lengths"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcdiffDecoder, UnwritableOutputFolderFails)
{
    const Pair pair = MakePair(50000, 1);
    const std::string delta = Encode(pair, {});
    for (const char* kind : {"file_as_folder", "missing_folder", "read_only_folder"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const fs::path folder = dir / "out-folder";
        if (kind == std::string("file_as_folder")) {
            dir.Write("out-folder", "x");
        } else if (kind == std::string("read_only_folder")) {
            if (geteuid() == 0)
                continue;  // root writes into read-only folders
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        const Decoded d = DecodeIn(dir, pair.source, delta, folder / "out.bin");
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find("out.bin"), std::string::npos) << d.error;
        EXPECT_FALSE(d.outputExists);
        if (fs::is_directory(folder)) {
            EXPECT_TRUE(fs::is_empty(folder));
            fs::permissions(folder, fs::perms::owner_all);
        }
    }
}

TEST(VcdiffDecoder, KesutoolExitsZeroOrNamesTheFault)
{
    TempDir dir;
    const Pair pair = MakePair(60000, 8);
    const auto src = dir.Write("src", pair.source);
    const auto good = dir.Write("good.vcdiff", Encode(pair, {}));
    const auto bad = dir.Write("bad.vcdiff", "not a delta at all");
    const std::string tool = KE_TOOLS_DIR "/kesutool";
    EXPECT_EQ(RunProgram({tool, "vcdiff", src.string(), good.string(), (dir / "out").string()}, {}, dir / "err1"), 0)
        << TempDir::Read(dir / "err1");
    EXPECT_TRUE(TempDir::Read(dir / "out") == pair.target);
    EXPECT_NE(RunProgram({tool, "vcdiff", src.string(), bad.string(), (dir / "out2").string()}, {}, dir / "err2"), 0);
    EXPECT_NE(TempDir::Read(dir / "err2").find("bad magic"), std::string::npos) << TempDir::Read(dir / "err2");
    EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(VcdiffDecoder, FailureKeepsAnExistingOutputAndSuccessReplacesIt)
{
    TempDir dir;
    const Pair pair = MakePair(50000, 2);
    std::string delta = Encode(pair, {});
    const auto out = dir.Write("out.bin", "previous");
    Decoded d = DecodeIn(dir, pair.source, delta.substr(0, delta.size() - 3), out);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.output, "previous");
    d = DecodeIn(dir, pair.source, delta, out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.output == pair.target);
    EXPECT_TRUE(d.leftovers.empty());
}

TEST(VcdiffDecoder, OutputNameAtTheFileSystemLimit)
{
    TempDir dir;
    const Pair pair = MakePair(50000, 6);
    const std::string name(255, 'n');
    const Decoded d = DecodeIn(dir, pair.source, Encode(pair, {}), dir / name);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.output == pair.target);
    EXPECT_TRUE(d.leftovers.empty());
}

TEST(VcdiffDecoder, MissingInputsFail)
{
    TempDir dir;
    const auto delta = dir.Write("delta", Delta({{.targetLen = 1, .data = "a", .inst = AddOp(1)}}));
    std::string error;
    EXPECT_FALSE(RunVcdiffDecode((dir / "missing-source").string(), delta.string(), (dir / "o1").string(), &error));
    EXPECT_NE(error.find("missing-source"), std::string::npos) << error;
    EXPECT_FALSE(RunVcdiffDecode("", (dir / "missing-delta").string(), (dir / "o2").string(), &error));
    EXPECT_NE(error.find("missing-delta"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "o1"));
    EXPECT_FALSE(fs::exists(dir / "o2"));
}

TEST(VcdiffDecoder, DecodesFromSeveralThreadsAtOnce)
{
    const Pair pair = MakePair(400000, 4);
    const std::string delta = Encode(pair, {"-W", "16384"});
    TempDir dir;
    const auto src = dir.Write("src", pair.source);
    const auto del = dir.Write("delta", delta);
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ok[i] = RunVcdiffDecode(src.string(), del.string(), (dir / ("out" + std::to_string(i))).string());
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ok[i]);
        EXPECT_TRUE(TempDir::Read(dir / ("out" + std::to_string(i))) == pair.target) << i;
    }
}

}  // namespace
