// VCDIFF decoding against deltas made by Debian's xdelta3 (the oracle) at test time, plus small
// hand-made deltas for the forms xdelta3 never writes and for hostile input.
#include "codec/VcdiffDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "codec/VcdiffDjw.h"
#include "codec/VcdiffFgk.h"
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

// A delta whose header names the secondary compressor `id`.
std::string SecondaryDelta(std::uint8_t id, const std::vector<Win>& windows)
{
    std::string s = Delta(windows, 0x01);
    s.insert(5, 1, static_cast<char>(id));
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

// --- secondary compressors DJW and FGK -----------------------------------------------------------

// Content of the secondary-compression cases: the source (empty: encoded without one) and target.
Pair HelloText()
{
    return {"", "hello hello world, this is a tiny test of the djw secondary compressor; "
                "aaaaaaaaaabbbbbbbbbbcccccccccc the end\n"};
}

Pair Seq500()
{
    Pair p;
    for (int i = 1; i <= 500; ++i)
        p.target += std::to_string(i) + '\n';
    return p;
}

// `n` random base64 characters.
std::string Base64Chars(std::mt19937& rng, std::size_t n)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, '\0');
    for (auto& c : s)
        c = kAlphabet[rng() % 64];
    return s;
}

// Fresh text with no useful source: random bytes written as base64 lines.
Pair NovelText()
{
    std::mt19937 rng(21);
    Pair p;
    while (p.target.size() < 400000)
        p.target += Base64Chars(rng, 76) + '\n';
    return p;
}

// A source of base64 text and a target with 40 new characters after every 300 bytes of it: every
// window's sections are either compressed or too short to be tried, so xdelta3's FGK encoder and
// decoder stay in step across windows.
Pair InterleavedText()
{
    std::mt19937 rng(22);
    Pair p;
    p.source = Base64Chars(rng, 1500000);
    for (std::size_t at = 0; at < p.source.size(); at += 300)
        p.target += p.source.substr(at, 300) + Base64Chars(rng, 40);
    return p;
}

// Bytes of every value, small ones far more often than large ones: the FGK model sees all 256
// values early and keeps one node at the bottom of its rank order from then on.
Pair SkewedBinary()
{
    std::mt19937 rng(5);
    Pair p;
    p.target.resize(300000);
    for (auto& c : p.target)
        c = static_cast<char>(rng() % 4 ? rng() % 12 : rng() % 256);
    return p;
}

// 832039 bytes of 28 values whose counts are the Fibonacci numbers 1, 1, 2, 3, 5, ..., shuffled:
// with several DJW tables a code grows past 20 bits.
Pair FibonacciCounts()
{
    Pair p;
    std::uint32_t a = 1, b = 1;
    for (int v = 0; v < 28; ++v) {
        p.target.append(a, static_cast<char>('A' + v));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(p.target.begin(), p.target.end(), std::mt19937(9));
    return p;
}

Pair EditedPair() { return MakePair(300000, 12); }
Pair LargeEditedPair() { return MakePair(1500000, 13); }
Pair SmallPair() { return {"abc", "abcd"}; }
Pair EmptyTarget() { return {MakePair(20000, 14).source, ""}; }

// What the header and each window of an xdelta3 delta say about secondary compression.
struct DeltaShape {
    int secondaryId = 0;                // 0: none
    std::vector<std::uint8_t> flagged;  // each window's delta indicator
};

DeltaShape ShapeOf(const std::string& delta)
{
    DeltaShape shape;
    const auto* p = reinterpret_cast<const std::uint8_t*>(delta.data());
    const auto* end = p + delta.size();
    auto varint = [&] {
        std::uint64_t v = 0;
        while (p < end) {
            const std::uint8_t b = *p++;
            v = v << 7 | (b & 0x7f);
            if (!(b & 0x80))
                break;
        }
        return v;
    };
    if (delta.size() < 5)
        return shape;
    p += 4;
    const std::uint8_t indicator = *p++;
    if (indicator & 1)
        shape.secondaryId = *p++;
    if (indicator & 4)
        p += varint();
    while (p < end) {
        if (*p++ & 3) {
            varint();
            varint();
        }
        const std::uint64_t encLen = varint();
        const auto* enc = p;
        varint();
        shape.flagged.push_back(*p);
        p = enc + encLen;
    }
    return shape;
}

constexpr unsigned kData = 1, kInst = 2, kAddr = 4;

// Whether Debian's xdelta3 -d decodes the delta: most cases must; the encoder's two known defects
// write deltas that it rejects, and some multi-window FGK deltas hit one only now and then.
enum class Reference { Decodes, Rejects, Decides };

struct SecondaryCase {
    const char* name;
    Pair (*content)();
    std::vector<std::string> options;
    unsigned compressed;  // section kinds that must be compressed in at least one window
    bool manyWindows = false;
    Reference reference = Reference::Decodes;
};

void PrintTo(const SecondaryCase& c, std::ostream* os) { *os << c.name; }

class XdeltaSecondary : public ::testing::TestWithParam<SecondaryCase> {};

// Our output equals xdelta3 -d's byte for byte when it decodes the delta; when it refuses, so do we.
TEST_P(XdeltaSecondary, DecodesAsTheReference)
{
    const auto& c = GetParam();
    const Pair pair = c.content();
    const bool withSource = !pair.source.empty();
    const std::string delta = Encode(pair, c.options, withSource);
    const DeltaShape shape = ShapeOf(delta);
    const bool fgk = std::find(c.options.begin(), c.options.end(), "fgk") != c.options.end();
    EXPECT_EQ(shape.secondaryId, fgk ? 16 : 1);
    unsigned compressed = 0;
    for (const auto flags : shape.flagged)
        compressed |= flags;
    EXPECT_EQ(compressed & c.compressed, c.compressed) << "sections compressed: " << compressed;
    if (c.manyWindows) {
        EXPECT_GT(shape.flagged.size(), 20u);
    }

    TempDir dir;
    const auto deltaPath = dir.Write("delta", delta);
    std::vector<std::string> argv = {"xdelta3", "-q", "-f", "-d"};
    if (withSource)
        argv.insert(argv.end(), {"-s", dir.Write("source", pair.source).string()});
    argv.insert(argv.end(), {deltaPath.string(), (dir / "reference").string()});
    const bool referenceOk = RunProgram(argv, {}, dir / "reference-errors") == 0;
    if (c.reference != Reference::Decides) {
        ASSERT_EQ(referenceOk, c.reference == Reference::Decodes) << TempDir::Read(dir / "reference-errors");
    }

    const Decoded d = Decode(withSource ? std::optional<std::string>(pair.source) : std::nullopt, delta);
    if (referenceOk) {
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.output == TempDir::Read(dir / "reference"));
        EXPECT_TRUE(d.output == pair.target);
    } else {
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.outputExists);
    }
    EXPECT_TRUE(d.leftovers.empty());
}

const std::vector<std::string> kManyWindows = {"-W", "16384", "-B", "524288"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Vcdiff, XdeltaSecondary,
    ::testing::Values(
        // One table, DATA compressed, INST and ADDR too short to be tried.
        SecondaryCase{"djw_small_text", HelloText, {"-S", "djw"}, kData},
        SecondaryCase{"djw_edited", EditedPair, {"-S", "djw"}, kData | kInst},
        // Two tables with sectors of 10 bytes and 190 selectors.
        SecondaryCase{"djw_two_tables", Seq500, {"-0", "-S", "djw7"}, kData},
        // Four tables (sectors of 10 bytes) and eight tables (sectors of 70 bytes).
        SecondaryCase{"djw_tables_auto_edited", EditedPair, {"-S", "djw9"}, kData | kInst},
        SecondaryCase{"djw_tables_auto_text", NovelText, {"-S", "djw9"}, kData},
        SecondaryCase{"djw_large_section", NovelText, {"-0", "-S", "djw"}, kData},
        SecondaryCase{"djw_data_only", EditedPair, {"-S", "djw1"}, kData},
        SecondaryCase{"djw_data_and_instructions", EditedPair, {"-S", "djw3"}, kData | kInst},
        SecondaryCase{"djw_no_checksum", EditedPair, {"-n", "-S", "djw"}, kData | kInst},
        SecondaryCase{"djw_binary", SkewedBinary, {"-S", "djw9"}, kData},
        SecondaryCase{"djw_many_windows", LargeEditedPair, With({"-S", "djw"}, kManyWindows), kData | kInst, true},
        SecondaryCase{"djw_many_windows_no_checksum", LargeEditedPair, With({"-n", "-S", "djw9"}, kManyWindows),
                      kData | kInst, true},
        SecondaryCase{"djw_tiny_target", SmallPair, {"-S", "djw"}, 0},
        SecondaryCase{"djw_empty_target", EmptyTarget, {"-S", "djw"}, 0},
        // A code longer than 20 bits in one of several tables: xdelta3 writes a delta it cannot
        // decode itself.
        SecondaryCase{"djw_defect_long_code", FibonacciCounts, {"-0", "-S", "djw9"}, kData, false, Reference::Rejects},
        SecondaryCase{"djw_long_code_one_table", FibonacciCounts, {"-0", "-S", "djw"}, kData},
        SecondaryCase{"fgk_small_text", HelloText, {"-S", "fgk"}, kData},
        SecondaryCase{"fgk_edited", EditedPair, {"-S", "fgk"}, kData | kInst},
        SecondaryCase{"fgk_text", NovelText, {"-S", "fgk"}, kData},
        SecondaryCase{"fgk_binary_all_values", SkewedBinary, {"-0", "-S", "fgk"}, kData},
        SecondaryCase{"fgk_no_checksum", EditedPair, {"-n", "-S", "fgk"}, kData | kInst},
        // Each section kind's model carries on from window to window.
        SecondaryCase{"fgk_many_windows_text", NovelText, {"-0", "-S", "fgk", "-W", "16384"}, kData, true},
        SecondaryCase{"fgk_many_windows_source", InterleavedText, With({"-S", "fgk"}, kManyWindows),
                      kData | kInst | kAddr, true},
        // xdelta3's encoder advances its model for sections it then stores raw; whether a delta
        // hits that depends on the content, and xdelta3 -d then refuses it.
        SecondaryCase{"fgk_many_windows_edited", LargeEditedPair, With({"-S", "fgk"}, kManyWindows), kData, true,
                      Reference::Decides},
        SecondaryCase{"fgk_many_windows_no_checksum", LargeEditedPair, With({"-n", "-S", "fgk"}, kManyWindows), kData,
                      true, Reference::Decides},
        SecondaryCase{"fgk_tiny_target", SmallPair, {"-S", "fgk"}, 0},
        SecondaryCase{"fgk_empty_target", EmptyTarget, {"-S", "fgk"}, 0}),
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

// Bytes of a delta's file header: magic, indicator, secondary compressor id, application header.
std::size_t HeaderSize(const std::string& delta)
{
    std::size_t at = 5;
    const auto indicator = static_cast<std::uint8_t>(delta.at(4));
    if (indicator & 0x01)
        ++at;
    if (indicator & 0x04) {
        std::uint64_t length = 0;
        std::uint8_t b = 0;
        do {
            b = static_cast<std::uint8_t>(delta.at(at++));
            length = (length << 7) | (b & 0x7F);
        } while (b & 0x80);
        at += length;
    }
    return at;
}

TEST(VcdiffDecoder, TruncatedDeltaFailsAtEveryCut)
{
    const Pair pair = MakePair(200000, 9);
    const std::string delta = Encode(pair, {"-W", "16384"});
    // Right after the file header: the cut leaves a whole header and no window.
    const std::size_t header = HeaderSize(delta);
    ASSERT_LT(header, delta.size());
    for (std::size_t cut :
         {std::size_t{3}, std::size_t{5}, header, std::size_t{20}, delta.size() / 2, delta.size() - 1}) {
        SCOPED_TRACE(cut);
        const Decoded d = Decode(pair.source, delta.substr(0, cut));
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.error.empty());
        EXPECT_FALSE(d.outputExists);
        EXPECT_TRUE(d.leftovers.empty());
    }
}

// --- hand-made DJW and FGK payloads --------------------------------------------------------------

// Bits as the secondary decoders read them: each byte filled from bit 0 up.
struct BitWriter {
    std::string bytes;
    std::size_t bits = 0;

    void Bit(unsigned b)
    {
        if (bits % 8 == 0)
            bytes.push_back('\0');
        if (b)
            bytes.back() = static_cast<char>(bytes.back() | 1 << bits % 8);
        ++bits;
    }
    // An `n`-bit field or code, most significant bit first.
    void Field(std::uint32_t value, unsigned n)
    {
        while (n--)
            Bit((value >> n) & 1);
    }
    // "0110 1" (spaces ignored).
    void Text(const char* s)
    {
        for (; *s; ++s)
            if (*s != ' ')
                Bit(*s == '1');
    }
};

std::string PackBits(const char* s)
{
    BitWriter w;
    w.Text(s);
    return w.bytes;
}

// Lengths of a complete code over `n` >= 2 symbols: as even as it gets.
std::vector<std::uint8_t> CompleteLengths(unsigned n)
{
    unsigned k = 0;
    while ((2u << k) <= n)
        ++k;
    const unsigned longer = 2 * (n - (1u << k));
    std::vector<std::uint8_t> lengths(n, static_cast<std::uint8_t>(k));
    for (unsigned i = n - longer; i < n; ++i)
        lengths[i] = static_cast<std::uint8_t>(k + 1);
    return lengths;
}

// Canonical codes of `lengths` (shortest first, ties by symbol), as (code, length); codes that
// overflow their length (over-subscribed codes) are left as they come.
std::vector<std::pair<std::uint32_t, unsigned>> CanonicalCodes(const std::vector<std::uint8_t>& lengths)
{
    std::vector<std::pair<std::uint32_t, unsigned>> codes(lengths.size());
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= 20; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len)
                codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

// The runs and move-to-front positions of `values` (each in `list`), in the symbols of the
// list-and-runs coding; `extraRun` more repeats are added to the last run (or make one).
std::vector<unsigned> ListAndRuns(const std::vector<std::uint8_t>& values, std::vector<std::uint8_t> list,
                                  unsigned extraRun = 0)
{
    std::vector<unsigned> symbols;
    unsigned run = 0;
    auto flush = [&] {
        for (; run; run = (run - 1) / 2)  // bijective base 2, least significant digit first
            symbols.push_back(run % 2 ? 0 : 1);
    };
    for (const auto v : values) {
        if (v == list[0]) {
            ++run;
            continue;
        }
        flush();
        const auto at = std::find(list.begin(), list.end(), v);
        symbols.push_back(static_cast<unsigned>(at - list.begin()) + 1);
        list.erase(at);
        list.insert(list.begin(), v);
    }
    run += extraRun;
    flush();
    return symbols;
}

struct DjwPayload {
    std::vector<std::vector<std::uint8_t>> tables;  // 256 code lengths each
    unsigned sectorField = 0;                       // sector size (field + 1) * 5, with 2 tables or more
    std::vector<std::uint8_t> selectors;
    std::string data;
    unsigned extraLengthRun = 0;
    unsigned extraSelectorRun = 0;
    std::vector<std::uint8_t> selectorLengths;  // empty: a complete code
};

// A DJW payload as xdelta3 lays it out: every code-length-code symbol is sent (4 bits each, a
// complete code of 10 four-bit and 12 five-bit codes).
BitWriter WriteDjw(const DjwPayload& p)
{
    BitWriter w;
    const unsigned groups = static_cast<unsigned>(p.tables.size());
    w.Field(groups - 1, 3);
    if (groups >= 2)
        w.Field(p.sectorField, 5);
    w.Field(15, 4);
    std::vector<std::uint8_t> clLengths(22, 5);
    std::fill_n(clLengths.begin(), 10, 4);
    for (const auto len : clLengths)
        w.Field(len, 4);
    const auto clCodes = CanonicalCodes(clLengths);
    // Slots of table g >= 1 whose byte value table g - 1 leaves out are not sent.
    std::vector<std::uint8_t> sent;
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned v = 0; v < 256; ++v)
            if (g == 0 || p.tables[g - 1][v])
                sent.push_back(p.tables[g][v]);
    for (const auto s : ListAndRuns(sent, {0, 4, 5, 6, 7, 8, 9, 10, 3, 11, 2, 12, 13, 1, 14, 15, 16, 17, 18, 19, 20},
                                    p.extraLengthRun))
        w.Field(clCodes[s].first, clCodes[s].second);
    if (groups >= 2) {
        const auto slLengths = p.selectorLengths.empty() ? CompleteLengths(groups + 1) : p.selectorLengths;
        for (const auto len : slLengths)
            w.Field(len, 3);
        const auto slCodes = CanonicalCodes(slLengths);
        std::vector<std::uint8_t> list(groups);
        for (unsigned g = 0; g < groups; ++g)
            list[g] = static_cast<std::uint8_t>(g);
        for (const auto s : ListAndRuns(p.selectors, list, p.extraSelectorRun))
            w.Field(slCodes[s].first, slCodes[s].second);
    }
    std::vector<std::vector<std::pair<std::uint32_t, unsigned>>> codes;
    for (const auto& t : p.tables)
        codes.push_back(CanonicalCodes(t));
    const std::size_t sector = groups >= 2 ? (p.sectorField + 1) * 5 : p.data.size();
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        const auto& code = codes[groups >= 2 ? p.selectors[i / sector] : 0][static_cast<std::uint8_t>(p.data[i])];
        w.Field(code.first, code.second);
    }
    return w;
}

struct SectionResult {
    bool ok;
    std::string output;
    std::string error;
};

SectionResult DecodeDjw(const std::string& payload, std::size_t size)
{
    SectionResult r{false, std::string(size, '\0'), {}};
    r.ok = VcdiffDjw::Decode(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                             reinterpret_cast<std::uint8_t*>(r.output.data()), size, r.error);
    return r;
}

// Decodes the sections in turn with one model, as the sections of one kind in a delta.
SectionResult DecodeFgk(const std::vector<std::pair<std::string, std::size_t>>& sections)
{
    VcdiffFgk model;
    SectionResult all{true, {}, {}};
    for (const auto& [payload, size] : sections) {
        std::string out(size, '\0');
        all.ok = model.Decode(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), size, all.error);
        if (!all.ok)
            return all;
        all.output += out;
    }
    return all;
}

std::vector<std::uint8_t> FlatTable() { return std::vector<std::uint8_t>(256, 8); }

// Table lengths from a complete code over the byte values `present` holds (the others absent).
std::vector<std::uint8_t> TableOver(const std::vector<bool>& present)
{
    const auto complete = CompleteLengths(static_cast<unsigned>(std::count(present.begin(), present.end(), true)));
    std::vector<std::uint8_t> lengths(256, 0);
    for (unsigned v = 0, k = 0; v < 256; ++v)
        if (present[v])
            lengths[v] = complete[k++];
    return lengths;
}

// Three tables where each one after the first lacks a value more (table 1: 'a'; table 2: 'a' and
// 'b'), so the code lengths of table 2 leave out what table 1 lacks; sectors of 5 bytes.
DjwPayload ThreeTables()
{
    std::vector<bool> present(256, true);
    DjwPayload p;
    p.tables.push_back(FlatTable());
    present['a'] = false;
    p.tables.push_back(TableOver(present));
    present['b'] = false;
    p.tables.push_back(TableOver(present));
    p.sectorField = 0;
    p.data = "aaaab"
             "bbcxy"
             "aabab"
             "ccdde"
             "zzzz";
    p.selectors = {0, 1, 0, 2, 2};
    return p;
}

TEST(VcdiffDjw, DecodesHandMadePayloads)
{
    DjwPayload one;
    one.tables = {FlatTable()};
    one.data = std::string("hand-made \x00\xff payload", 20);
    // Codes of 1 to 20 bits: 'e' 1 bit, the values 100 + n (n = 2..19) n bits, 'x' and 'y' 20.
    DjwPayload longCodes;
    longCodes.tables = {std::vector<std::uint8_t>(256, 0)};
    longCodes.tables[0]['e'] = 1;
    for (unsigned len = 2; len <= 19; ++len)
        longCodes.tables[0][100 + len] = static_cast<std::uint8_t>(len);
    longCodes.tables[0]['x'] = 20;
    longCodes.tables[0]['y'] = 20;
    longCodes.data = "eeeeefnxeywu";
    for (const auto& [name, payload] :
         {std::pair{"one_table", one}, std::pair{"long_codes", longCodes}, std::pair{"three_tables", ThreeTables()}}) {
        SCOPED_TRACE(name);
        const auto r = DecodeDjw(WriteDjw(payload).bytes, payload.data.size());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.output, payload.data);
    }
}

// Every fault of a DJW payload, each made from a payload that decodes.
TEST(VcdiffDjw, RefusesMalformedPayloads)
{
    DjwPayload base = ThreeTables();
    const BitWriter good = WriteDjw(base);
    ASSERT_NE(good.bits % 8, 0u) << "the payload needs padding bits for the padding case";
    const std::size_t size = base.data.size();

    struct Case {
        const char* name;
        std::string payload;
        std::size_t size;
        const char* errorPart;
    };
    std::vector<Case> cases;
    {
        std::string padded = good.bytes;
        padded.back() = static_cast<char>(padded.back() | 0x80);
        cases.push_back({"padding_bit_set", padded, size, "padding"});
    }
    cases.push_back({"extra_byte", good.bytes + '\0', size, "unused input"});
    cases.push_back({"last_byte_missing", good.bytes.substr(0, good.bytes.size() - 1), size, "ends inside"});
    cases.push_back({"size_one_too_small", good.bytes, size - 1, ""});
    cases.push_back({"size_one_too_large", good.bytes, size + 1, ""});
    {
        DjwPayload p = base;
        p.extraLengthRun = 5;
        cases.push_back({"length_run_past_the_tables", WriteDjw(p).bytes, size, "repeat"});
    }
    {
        DjwPayload p = base;
        p.extraSelectorRun = 1;
        cases.push_back({"selector_run_past_the_sectors", WriteDjw(p).bytes, size, "repeat"});
    }
    {
        // Value 0 takes 7 bits beside 255 values of 8: the last canonical code cannot exist.
        DjwPayload p;
        p.tables = {FlatTable()};
        p.tables[0][0] = 7;
        p.data = "abc";
        cases.push_back({"over_subscribed_table", WriteDjw(p).bytes, 3, "over-subscribed"});
    }
    {
        DjwPayload p;
        p.tables = {FlatTable()};
        p.tables[0][255] = 0;
        p.data = "abc";
        cases.push_back({"incomplete_table", WriteDjw(p).bytes, 3, "incomplete"});
    }
    {
        DjwPayload p;
        p.tables = {std::vector<std::uint8_t>(256, 0)};
        cases.push_back({"empty_table", WriteDjw(p).bytes + PackBits("0101 0101"), 1, "empty"});
    }
    {
        DjwPayload p = base;
        p.selectorLengths = {1, 1, 2, 2};
        cases.push_back({"over_subscribed_selector_code", WriteDjw(p).bytes, size, "selector code"});
    }
    {
        // Seven code-length-code lengths of 3 bits: 7/8 of a code.
        BitWriter w;
        w.Field(0, 3);
        w.Field(0, 4);
        for (int i = 0; i < 7; ++i)
            w.Field(3, 4);
        w.Field(0, 16);
        cases.push_back({"incomplete_code_length_code", w.bytes, 4, "code-length code"});
    }
    for (std::size_t cut = 0; cut < good.bytes.size(); ++cut)
        cases.push_back({"truncated", good.bytes.substr(0, cut), size, ""});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = DecodeDjw(c.payload, c.size);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    }
}

// The first five symbols of a section, each value's path from the root and, for a value not seen
// before, its index among the unseen values (8 bits while more than 128 are unseen).
constexpr const char* kHelloBits = "01101000 0 01100101 00 01101010 101 100 01101100";

TEST(VcdiffFgk, DecodesAndCarriesTheModelAcrossSections)
{
    EXPECT_EQ(DecodeFgk({{PackBits(kHelloBits), 5}}).output, "hello");
    // The same symbols split over three sections: each section starts at the root with a new
    // byte; the padding of the one before is dropped.
    const auto split = DecodeFgk(
        {{PackBits("01101000 0 01100101"), 2}, {PackBits("00 01101010 101"), 2}, {PackBits("100 01101100"), 1}});
    ASSERT_TRUE(split.ok) << split.error;
    EXPECT_EQ(split.output, "hello");
}

TEST(VcdiffFgk, RefusesMalformedPayloads)
{
    // 'h' twice: the escape of 'h', then its leaf, the 1-child of the root; 7 padding bits.
    const std::string hh = PackBits("01101000 1");
    ASSERT_EQ(DecodeFgk({{hh, 2}}).output, "hh");
    const std::string hello = PackBits(kHelloBits);
    struct Case {
        const char* name;
        std::string payload;
        std::size_t size;
        const char* errorPart;
    };
    const Case cases[] = {
        {"padding_bit_set", hh.substr(0, 1) + static_cast<char>(hh[1] | 0x40), 2, "padding"},
        {"extra_byte", hh + '\0', 2, "unused input"},
        {"last_byte_missing", hh.substr(0, 1), 2, "ends inside"},
        {"size_one_too_small", hello, 4, "unused input"},
        // After 'h' the root's 0-child is the 0-node: 255 values are unseen, index 255 names none.
        {"escape_index_out_of_range", PackBits("01101000 0 11111111"), 2, "escape index"},
        {"empty_payload", "", 1, "ends inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = DecodeFgk({{c.payload, c.size}});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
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
        // A header and no window is a cut delta: an empty target is still written as one window.
        CraftedCase{"header_without_window", kSrc, Delta({}), nullptr, "no window"},
        CraftedCase{"header_without_window_no_source", std::nullopt, Delta({}), nullptr, "no window"},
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
        // FGK: the data model carries over a raw data section of the same kind and a window between.
        CraftedCase{"fgk_model_skips_raw_sections", std::nullopt,
                    SecondaryDelta(16, {{.targetLen = 3,
                                         .data = Varint(3) + PackBits("01101000 0 01100101 00 01101010"),
                                         .inst = AddOp(3),
                                         .deltaIndicator = 1},
                                        {.targetLen = 3, .data = "xyz", .inst = AddOp(3)},
                                        {.targetLen = 2,
                                         .data = Varint(2) + PackBits("101 100 01101100"),
                                         .inst = AddOp(2),
                                         .deltaIndicator = 1}}),
                    "helxyzlo", ""},
        // "hell" leaves two zero padding bits; the first is the path of 'l' (the root's 0-child),
        // so one more decoded byte fits the payload but not the instructions.
        CraftedCase{"fgk_section", std::nullopt,
                    SecondaryDelta(16, {{.targetLen = 4,
                                         .data = Varint(4) + PackBits("01101000 0 01100101 00 01101010 101"),
                                         .inst = AddOp(4),
                                         .deltaIndicator = 1}}),
                    "hell", ""},
        CraftedCase{"fgk_decoded_size_one_too_large", std::nullopt,
                    SecondaryDelta(16, {{.targetLen = 4,
                                         .data = Varint(5) + PackBits("01101000 0 01100101 00 01101010 101"),
                                         .inst = AddOp(4),
                                         .deltaIndicator = 1}}),
                    nullptr, "data section too large"},
        CraftedCase{"decoded_size_zero", std::nullopt,
                    SecondaryDelta(1, {{.data = Varint(0) + '\0', .inst = AddOp(0) + Varint(0), .deltaIndicator = 1}}),
                    nullptr, "bad decoded size"},
        CraftedCase{"compressed_section_empty", std::nullopt,
                    SecondaryDelta(16, {{.inst = AddOp(0) + Varint(0), .deltaIndicator = 1}}), nullptr,
                    "bad decoded size"},
        // 17 bytes cannot come out of 16 bits: refused before anything is allocated or decoded.
        CraftedCase{
            "decoded_size_past_payload", std::nullopt,
            SecondaryDelta(1, {{.targetLen = 17, .data = Varint(17) + "ab", .inst = AddOp(17), .deltaIndicator = 1}}),
            nullptr, "bad decoded size"},
        CraftedCase{"unknown_secondary_compressor", kSrc, SecondaryDelta(3, {}), nullptr,
                    "unsupported secondary compressor"},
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
