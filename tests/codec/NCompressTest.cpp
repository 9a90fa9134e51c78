// The LZMA file codec against files made by Debian's xz (the oracle) at test time, files edited
// from them for the header forms xz does not write, and the generic chunk loop with a test codec.
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace codec_test;

// The LZMA codec and the generic chunk loop of NCompress::Method are tested here through the
// NCompress front. Made builds one content and two packed forms of it, and the header tests edit
// copies of those files with WithSize and WithDictionary. CopyCodec drives the generic loop with a
// plain copy or a chosen fault, and CountedCodec shows which codecs the front deletes. Failing
// runs are mostly checked against a destination that already has content, which must survive.
constexpr std::size_t kContentSize = 300000;

// One content and its LZMA files: xz's (no size, end mark) and our packer's (size, no end mark).
struct Fixtures {
    std::string content;
    std::string xzFile;
    std::string ownFile;
};

// The static is filled on the first call, so xz runs once per process however many tests use it.
// The result is shared and const; a test that wants another form edits a copy.
const Fixtures& Made()
{
    static const Fixtures fixtures = [] {
        TempDir dir;
        Fixtures f;
        f.content = MixedBytes(7, kContentSize);
        const auto plain = dir.Write("plain", f.content);
        EXPECT_TRUE(RunTool({"xz", "--format=lzma", "-c", plain.string()}, dir / "xz.lzma")) << "xz failed";
        f.xzFile = TempDir::Read(dir / "xz.lzma");
        NCompress front;
        NCompress_Method_Lzma codec;
        front.SetMethod(&codec, false);
        EXPECT_TRUE(front.Compress(plain.string(), (dir / "own.lzma").string()));
        f.ownFile = TempDir::Read(dir / "own.lzma");
        return f;
    }();
    return fixtures;
}

// Overwrites bytes 5 to 12 of the header, the unpacked size in little-endian order, and leaves the
// stream alone. 300000 is 0x493E0, so it becomes E0 93 04 and five zero bytes. The file must have
// at least 13 bytes.
std::string WithSize(std::string file, std::uint64_t size)
{
    for (int i = 0; i < 8; ++i)
        file[5 + i] = static_cast<char>(size >> (8 * i));
    return file;
}

// Overwrites bytes 1 to 4, the dictionary size. The stream was still packed with the old
// dictionary, so a larger value does not change what it decodes to.
std::string WithDictionary(std::string file, std::uint32_t dictionary)
{
    for (int i = 0; i < 4; ++i)
        file[1 + i] = static_cast<char>(dictionary >> (8 * i));
    return file;
}

// A new front and codec for each call, so no state passes from one file to the next.
bool Unpack(const fs::path& source, const fs::path& destination, const FileTime* time = nullptr,
            NCompress::ProgressCallback callback = nullptr, void* userData = nullptr)
{
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    front.progressCallback = callback;
    front.userData = userData;
    return front.Uncompress(source.string(), destination.string(), time);
}

// `file` is a plain function pointer, so the lambdas of the table can't capture; they get the
// fixtures as an argument, which lets the table exist before Made has run xz.
struct UnpackCase {
    const char* name;
    std::string (*file)(const Fixtures&);
    bool ok;
};

// A stream needs a size or an end mark to tell where it stops. A size of all ones means "unknown",
// so it makes ownFile, which has no mark, fail. A declared size must match the stream exactly,
// while bytes behind a finished stream are ignored. The 4 GiB dictionary is accepted just where a
// size is known.
const UnpackCase kUnpackCases[] = {
    {"xz file: no size, end mark", [](const Fixtures& f) { return f.xzFile; }, true},
    {"known size and an end mark", [](const Fixtures& f) { return WithSize(f.xzFile, kContentSize); }, true},
    {"known size, no end mark", [](const Fixtures& f) { return f.ownFile; }, true},
    {"bytes after the end of the stream", [](const Fixtures& f) { return f.xzFile + "trailing bytes"; }, true},
    {"4 GiB dictionary with a known size", [](const Fixtures& f) { return WithDictionary(f.ownFile, 0xFFFFFFFF); },
     true},
    {"no size and no end mark", [](const Fixtures& f) { return WithSize(f.ownFile, ~0ull); }, false},
    {"size one short of the stream", [](const Fixtures& f) { return WithSize(f.xzFile, kContentSize - 1); }, false},
    {"size one beyond the stream (end mark)", [](const Fixtures& f) { return WithSize(f.xzFile, kContentSize + 1); },
     false},
    {"size one beyond the stream (no end mark)",
     [](const Fixtures& f) { return WithSize(f.ownFile, kContentSize + 1); }, false},
    {"truncated stream, no size", [](const Fixtures& f) { return f.xzFile.substr(0, f.xzFile.size() - 64); }, false},
    {"truncated stream, known size", [](const Fixtures& f) { return f.ownFile.substr(0, f.ownFile.size() - 64); },
     false},
    {"empty file", [](const Fixtures&) { return std::string(); }, false},
    {"header only", [](const Fixtures& f) { return f.xzFile.substr(0, 13); }, false},
    {"short header", [](const Fixtures& f) { return f.xzFile.substr(0, 7); }, false},
    {"4 GiB dictionary without a size", [](const Fixtures& f) { return WithDictionary(f.xzFile, 0xFFFFFFFF); }, false},
    {"properties byte out of range",
     [](const Fixtures& f) {
         std::string s = f.xzFile;
         // The properties byte is (pb * 5 + lp) * 9 + lc with a highest value of 224, so 225 is
         // the first one out of range.
         s[0] = static_cast<char>(225);
         return s;
     },
     false},
};

TEST(LzmaUnpack, FilesOfEveryHeaderForm)
{
    for (const auto& c : kUnpackCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto source = dir.Write("in.lzma", c.file(Made()));
        // The destination exists beforehand, so success proves that it is replaced and failure
        // that it is kept.
        const auto destination = dir.Write("out.bin", "previous content");
        ASSERT_EQ(Unpack(source, destination), c.ok);
        if (c.ok) {
            EXPECT_TRUE(TempDir::Read(destination) == Made().content);
        } else {
            EXPECT_EQ(TempDir::Read(destination), "previous content");
            // A failed run must not leave a temporary file either.
            EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"in.lzma", "out.bin"}));
        }
    }
}

// The size a file's header declares counts (for the disk space a patch needs) only when the
// stream behind the header decodes: any bytes read as a header declare some size.
TEST(LzmaDeclaredSize, BelievedOnlyWhenTheStreamBehindTheHeaderDecodes)
{
    TempDir dir;
    const std::string small = MixedBytes(9, 1000);
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    ASSERT_TRUE(front.Compress(dir.Write("small", small).string(), (dir / "small.lzma").string()));
    const std::string smallPacked = TempDir::Read(dir / "small.lzma");
    // The text case shows why the header alone is not enough: its first byte 't' is 116, a valid
    // properties byte, and bytes 5 to 12, "is not a", would read as a size. Cutting ownFile to 13
    // bytes leaves its true header with no stream behind it.
    const struct {
        const char* name;
        std::string file;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"known size, longer than the probe", Made().ownFile, kContentSize},
        {"known size, within the probe", smallPacked, small.size()},
        {"within the probe, its header overstating", WithSize(smallPacked, 1ull << 40), std::nullopt},
        {"no size (end mark)", Made().xzFile, std::nullopt},
        {"text, not a packed file", "this is not a packed delta", std::nullopt},
        {"a header and no stream", Made().ownFile.substr(0, 13), std::nullopt},
        {"a size its stream could never hold", WithSize(Made().ownFile, 1ull << 50), std::nullopt},
        {"a header before bytes that are no stream", Made().ownFile.substr(0, 13) + "\x01\x02 no stream here",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Write reuses the name in.lzma, so each case replaces the file of the one before.
        EXPECT_EQ(LzmaDeclaredSize(dir.Write("in.lzma", c.file).string()), c.size);
    }
    EXPECT_EQ(LzmaDeclaredSize((dir / "missing.lzma").string()), std::nullopt);
}

// A file whose header declares no size (the end-mark form packers write from a stream) still has
// one: its stream is decoded into nothing to learn it, up to a limit, past which the result only
// says "more than the limit". A declared size is believed as LzmaDeclaredSize believes it.
TEST(LzmaUnpackedSize, TheEndMarkFormIsDecodedToItsRealSize)
{
    TempDir dir;
    const std::string& xz = Made().xzFile;
    const struct {
        const char* name;
        std::string file;
        // Limits just the decoding. The "known size" case has a limit of 10 and still gets 300000,
        // because that size comes from the header.
        std::uint64_t limit;
        std::optional<std::uint64_t> size;  // exact
        bool aboveLimit;                    // else: the size above
    } cases[] = {
        {"no size (end mark), beyond the decoder's first 64 KiB", xz, 1ull << 40, kContentSize, false},
        {"no size, the limit just holds it", xz, kContentSize, kContentSize, false},
        {"no size, more than the limit", xz, kContentSize / 3, std::nullopt, true},
        {"no size, cut short", xz.substr(0, xz.size() / 2), 1ull << 40, std::nullopt, false},
        {"known size", Made().ownFile, 10, kContentSize, false},
        {"text, not a packed file", "this is not a packed file at all", 1ull << 40, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = LzmaUnpackedSize(dir.Write("in.lzma", c.file).string(), c.limit);
        if (c.aboveLimit) {
            // With a limit of 100000 and a content of 300000, the result must lie strictly between
            // them: enough to say "more than the limit", yet proof that decoding stopped early.
            ASSERT_TRUE(size.has_value());
            EXPECT_GT(*size, c.limit);
            EXPECT_LT(*size, kContentSize) << "decoded past the limit to the end";
        } else {
            EXPECT_EQ(size, c.size);
        }
    }
    EXPECT_EQ(LzmaUnpackedSize((dir / "missing.lzma").string(), 1ull << 40), std::nullopt);
    // A worker asked to end is not held up by the decoding.
    const std::atomic<bool> stop{true};
    // Without the stop flag this file and limit give 300000, as the first case shows, so the empty
    // result comes from the flag.
    EXPECT_EQ(LzmaUnpackedSize(dir.Write("in.lzma", xz).string(), 1ull << 40, &stop), std::nullopt);
}

TEST(LzmaUnpack, MissingSourceFails)
{
    TempDir dir;
    EXPECT_FALSE(Unpack(dir / "none.lzma", dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// Packs and unpacks an empty file, one byte, and one full buffer plus 4097 bytes. xz decodes the
// packed file too, so an error that our packer and unpacker share would still show.
TEST(LzmaPack, RoundTripsAndXzReadsIt)
{
    // Sizes around the 4 MiB read buffer of the codec.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4194304 + 4097}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string content = MixedBytes(static_cast<std::uint32_t>(size), size);
        const auto plain = dir.Write("plain", content);
        NCompress front;
        NCompress_Method_Lzma codec;
        front.SetMethod(&codec, false);
        ASSERT_TRUE(front.Compress(plain.string(), (dir / "packed.lzma").string()));
        const std::string packed = TempDir::Read(dir / "packed.lzma");
        // inSize counts the bytes read and outSize the bytes written, header included.
        EXPECT_EQ(front.inSize, static_cast<std::int64_t>(size));
        EXPECT_EQ(front.outSize, static_cast<std::int64_t>(packed.size()));
        ASSERT_GE(packed.size(), 13u);
        // The size field must hold the real size, also for the empty file; WithSize builds the
        // expected eight bytes on a blank header.
        EXPECT_EQ(packed.substr(5, 8), WithSize(std::string(13, '\0'), size).substr(5, 8));

        ASSERT_TRUE(RunTool({"xz", "-d", "--format=lzma", "-c", (dir / "packed.lzma").string()}, dir / "by-xz"));
        EXPECT_TRUE(TempDir::Read(dir / "by-xz") == content);

        ASSERT_TRUE(front.Uncompress((dir / "packed.lzma").string(), (dir / "back").string(), nullptr));
        EXPECT_TRUE(TempDir::Read(dir / "back") == content);
        // The same front now reports the opposite direction, so the counts start anew with each
        // run instead of adding up.
        EXPECT_EQ(front.inSize, static_cast<std::int64_t>(packed.size()));
        EXPECT_EQ(front.outSize, static_cast<std::int64_t>(size));
    }
}

TEST(LzmaUnpack, MakesEveryMissingFolderOfTheDestination)
{
    TempDir dir;
    const auto source = dir.Write("in.lzma", Made().xzFile);
    ASSERT_TRUE(Unpack(source, dir / "a" / "b" / "c" / "out.bin"));
    EXPECT_TRUE(TempDir::Read(dir / "a" / "b" / "c" / "out.bin") == Made().content);
}

TEST(LzmaUnpack, DestinationNameAtTheFileSystemLimit)
{
    TempDir dir;
    const auto source = dir.Write("in.lzma", Made().xzFile);
    // Linux file systems commonly allow 255 bytes in a name. With 250 used, a temporary name made
    // by adding more than five characters to it would not fit.
    const std::string name(250, 'n');
    ASSERT_TRUE(Unpack(source, dir / name));
    EXPECT_TRUE(TempDir::Read(dir / name) == Made().content);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"in.lzma", name}));
}

TEST(LzmaUnpack, LastWriteTimeAppliedOnlyWhenBothHalvesAreSet)
{
    // 2024-05-01 00:00:00 UTC in 100-ns intervals since 1601.
    const std::uint64_t ticks = 1714521600ull * 10000000ull + 116444736000000000ull;
    const FileTime full{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    // The low half alone is set, so the time must be ignored and the file keeps the time of its
    // writing.
    const FileTime halfZero{static_cast<std::uint32_t>(ticks), 0};

    TempDir dir;
    const auto source = dir.Write("in.lzma", Made().xzFile);
    struct stat st;
    ASSERT_TRUE(Unpack(source, dir / "timed", &full));
    ASSERT_EQ(::stat((dir / "timed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1714521600);

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Unpack(source, dir / "untimed", &halfZero));
    ASSERT_EQ(::stat((dir / "untimed").c_str(), &st), 0);
    // A file system's clock can lag slightly behind time(), so a few seconds are allowed.
    EXPECT_GE(st.st_mtim.tv_sec, before - 5);
}

// Renaming over a file needs write permission on the folder, not on the file, so the mode 0444
// alone would not stop a replacement by rename. The generic loop behaves the other way, see
// ReplacesReadOnlyDestination.
TEST(LzmaCodec, ReadOnlyDestinationIsNotReplaced)
{
    TempDir dir;
    const auto source = dir.Write("in.lzma", Made().xzFile);
    const auto destination = dir.Write("out.bin", "read-only");
    ::chmod(destination.c_str(), 0444);
    EXPECT_FALSE(Unpack(source, destination));
    NCompress front;
    front.SetMethod(new NCompress_Method_Lzma, true);
    EXPECT_FALSE(front.Compress(source.string(), destination.string()));
    EXPECT_EQ(TempDir::Read(destination), "read-only");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"in.lzma", "out.bin"}));
}

// Progress callback that collects the percentages; userData must point to a std::vector<int>.
void Record(int percent, void* userData) { static_cast<std::vector<int>*>(userData)->push_back(percent); }

TEST(LzmaCodec, ProgressRisesToOneHundred)
{
    TempDir dir;
    // 5 MiB is more than the 4 MiB read buffer, so packing needs at least two reads and reports at
    // least twice.
    const auto plain = dir.Write("plain", MixedBytes(3, 5 << 20));
    std::vector<int> packed, unpacked;
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    front.progressCallback = Record;
    front.userData = &packed;
    ASSERT_TRUE(front.Compress(plain.string(), (dir / "p.lzma").string()));
    ASSERT_TRUE(Unpack(dir / "p.lzma", dir / "back", nullptr, Record, &unpacked));
    EXPECT_GE(packed.size(), 2u);  // one report per read
    for (const auto* seen : {&packed, &unpacked}) {
        ASSERT_FALSE(seen->empty());
        // Equal neighbours pass; a percentage that falls back does not.
        EXPECT_TRUE(std::is_sorted(seen->begin(), seen->end()));
        EXPECT_GE(seen->front(), 0);
        EXPECT_EQ(seen->back(), 100);
    }
}

// A codec for the generic loops: copies the bytes through in steps of at most `step` bytes,
// with a 10-byte header, or misbehaves as told.
class CopyCodec : public NCompress::Method {
public:
    // ErrorStatus fails from the fourth step on, NoProgress consumes and writes nothing, and
    // OutputTooLarge claims more output than the buffer holds.
    enum class Fault { None, ErrorStatus, NoProgress, OutputTooLarge };
    explicit CopyCodec(Fault fault = Fault::None) : fault_(fault) {}

    // Ten bytes: "CC" and the low byte of the total eight times. ReadHeader does not look at them,
    // so tests may write any ten bytes as a header.
    std::string MakeHeader(std::int64_t total) override { return "CC" + std::string(8, static_cast<char>(total)); }
    // Returns how many bytes the header takes, capped by what was read so that a short file is not
    // overrun.
    std::size_t ReadHeader(const std::uint8_t*, std::size_t length) override
    {
        return std::min<std::size_t>(10, length);
    }
    ChunkResult CompressChunk(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t cap,
                              bool) override
    {
        return Step(in, len, out, cap);
    }
    ChunkResult UncompressChunk(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t cap) override
    {
        return Step(in, len, out, cap);
    }

private:
    // Serves both directions, since a copy is its own inverse. nextInput and inputLeft tell the
    // loop where to go on.
    ChunkResult Step(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t cap)
    {
        ChunkResult r;
        // The counter moves just for this fault, because && skips the increment otherwise. Three
        // calls succeed, so the error arrives when output has already been produced.
        if (fault_ == Fault::ErrorStatus && ++calls_ > 3) {
            r.status = 1;
            return r;
        }
        // Input and output stay where they were; a loop that did not notice this would run
        // forever.
        if (fault_ == Fault::NoProgress) {
            r.nextInput = in;
            r.inputLeft = len;
            return r;
        }
        // At most 100000 bytes a step, so a full 4 MiB buffer takes at least 42 calls and the loop
        // must continue within a buffer.
        const std::size_t n = std::min<std::size_t>({len, cap, 100000});
        std::copy(in, in + n, out);
        r.nextInput = in + n;
        r.inputLeft = len - n;
        // Only the reported count is wrong, n bytes were really copied. The loop must check it
        // against the capacity before it writes that many.
        r.outputBytes = fault_ == Fault::OutputTooLarge ? cap + 1 : n;
        return r;
    }

    Fault fault_;
    // Not reset between files: after a failed Uncompress, a Compress with the same codec fails at
    // its first step.
    int calls_ = 0;
};

TEST(GenericLoop, CopiesThroughChunksWithHeader)
{
    TempDir dir;
    // A little more than 4 MiB, so the loop has to fill its buffer again if it reads in pieces of
    // that size.
    const std::string content = MixedBytes(5, 4194304 + 12345);
    const auto plain = dir.Write("plain", content);
    NCompress front;
    front.SetMethod(new CopyCodec, true);
    ASSERT_TRUE(front.Compress(plain.string(), (dir / "packed").string()));
    const std::string packed = TempDir::Read(dir / "packed");
    ASSERT_EQ(packed.size(), content.size() + 10);
    EXPECT_EQ(packed.substr(0, 2), "CC");
    EXPECT_TRUE(packed.substr(10) == content);

    const std::uint64_t ticks = 1714521600ull * 10000000ull + 116444736000000000ull;
    const FileTime time{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    // "sub" does not exist yet, so the generic loop has to make the destination's folder, and it
    // applies the file time as the LZMA codec does.
    ASSERT_TRUE(front.Uncompress((dir / "packed").string(), (dir / "sub" / "back").string(), &time));
    EXPECT_TRUE(TempDir::Read(dir / "sub" / "back") == content);
    EXPECT_EQ(front.inSize, static_cast<std::int64_t>(packed.size()));
    EXPECT_EQ(front.outSize, static_cast<std::int64_t>(content.size()));
    struct stat st;
    ASSERT_EQ(::stat((dir / "sub" / "back").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1714521600);
}

TEST(GenericLoop, ReplacesReadOnlyDestination)
{
    TempDir dir;
    // The first ten bytes are the header, which leaves "payload".
    const auto packed = dir.Write("packed", "CC12345678payload");
    const auto destination = dir.Write("out", "read-only");
    ::chmod(destination.c_str(), 0444);
    NCompress front;
    front.SetMethod(new CopyCodec, true);
    ASSERT_TRUE(front.Uncompress(packed.string(), destination.string(), nullptr));
    EXPECT_EQ(TempDir::Read(destination), "payload");
}

TEST(GenericLoop, FaultyCodecFailsWithoutWriting)
{
    for (const auto fault :
         {CopyCodec::Fault::ErrorStatus, CopyCodec::Fault::NoProgress, CopyCodec::Fault::OutputTooLarge}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TempDir dir;
        // 1 MiB at 100000 bytes a step takes at least 11 calls, enough to reach the failing fourth
        // one.
        const auto packed = dir.Write("packed", "CC12345678" + MixedBytes(1, 1 << 20));
        const auto destination = dir.Write("out", "previous");
        NCompress front;
        front.SetMethod(new CopyCodec(fault), true);
        EXPECT_FALSE(front.Uncompress(packed.string(), destination.string(), nullptr));
        // The same faulty codec is used for packing, so both directions must keep the old
        // destination.
        EXPECT_FALSE(front.Compress(packed.string(), destination.string()));
        EXPECT_EQ(TempDir::Read(destination), "previous");
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"packed", "out"}));
    }
}

// Runs a test inside its own temporary folder (the unpack error log goes to the current directory).
class InTempDir : public ::testing::Test {
protected:
    // The old folder must be remembered before the change, because TearDown returns to it.
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Runs before dir_ is destroyed, so later tests do not stay in this test's folder.
    void TearDown() override { fs::current_path(previous_); }

    // The unpack error log of today, as ASCII text.
    std::string LogText() const
    {
        for (const auto& name : Entries(dir_.path())) {
            if (name.rfind("log_NUncompressFile", 0) == 0) {
                const std::string bytes = TempDir::Read(dir_ / name);
                std::string text;
                // Skips the two-byte mark at the start and keeps the low byte of each UTF-16
                // little-endian unit, which is enough for ASCII. A single byte left at the end is
                // ignored.
                for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
                    text.push_back(bytes[i]);
                return text;
            }
        }
        // No log file gives an empty text, which the test below uses to show that nothing was
        // logged.
        return {};
    }

    TempDir dir_;
    fs::path previous_;
};

// Calls the codec without the front. A missing source sets the error code and logs nothing, while
// a destination that can't be opened sets it and writes a log.
TEST_F(InTempDir, OpenFailuresOfTheGenericLoopSetErrorCodeAndLog)
{
    CopyCodec codec;
    EXPECT_FALSE(codec.UncompressFile("missing", "out", nullptr));
    EXPECT_EQ(codec.errorCode, NCompress::Method::kSourceNotOpened);
    EXPECT_EQ(LogText(), "");

    dir_.Write("packed", "CC12345678payload");
    dir_.Write("blocker", "a file where a folder is wanted");
    // "blocker" is a file, so the folder "blocker/sub" can't be made and the output can't be
    // opened.
    EXPECT_FALSE(codec.UncompressFile("packed", "blocker/sub/out", nullptr));
    EXPECT_EQ(codec.errorCode, NCompress::Method::kDestinationNotOpened);
    // This one failure must leave two records, with the codes -2 and -4. The log was empty before,
    // so both come from this call.
    const std::string log = LogText();
    EXPECT_NE(log.find(" - NUncompressError : packed (ErrorCode:-2, APIError:"), std::string::npos) << log;
    EXPECT_NE(log.find(" line:665)\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - NUncompressError : packed (ErrorCode:-4, APIError:"), std::string::npos) << log;
    EXPECT_NE(log.find(" line:683)\r\n"), std::string::npos) << log;
}

// Counts living codecs through a reference to the test's own variable, which must therefore
// outlive them.
class CountedCodec : public NCompress::Method {
public:
    explicit CountedCodec(int& alive) : alive_(alive) { ++alive_; }
    ~CountedCodec() override { --alive_; }

private:
    int& alive_;
};

TEST(NCompressFront, DeletesOnlyOwnedCodecs)
{
    int alive = 0;
    CountedCodec borrowed(alive);
    {
        NCompress front;
        // `alive` is 1 for `borrowed`, rises to 2 here and to 3 when the next codec is
        // constructed, and drops back to 2 when SetMethod deletes the one it replaces.
        front.SetMethod(new CountedCodec(alive), true);
        front.SetMethod(new CountedCodec(alive), true);
        EXPECT_EQ(alive, 2);  // the first owned one is gone
        // Replacing an owned codec by a borrowed one deletes the owned one, which leaves
        // `borrowed` alone.
        front.SetMethod(&borrowed, false);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(borrowed.owner, &front);
    }
    // The front is gone and `borrowed` still counts; deleting it would have freed an object on the
    // stack.
    EXPECT_EQ(alive, 1);
    NCompress empty;
    // A front without a codec reports failure instead of using a null method.
    EXPECT_FALSE(empty.Uncompress("a", "b", nullptr));
}

}  // namespace
