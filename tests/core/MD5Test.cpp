/*
 * Checks MD5 digests against fixed published vectors, against the output of the system's md5sum
 * program, and against the digest of the same bytes taken in one go. The byte strings come from
 * seeded generators, so a failing case repeats with the same data. A default-built MD5_hash needs
 * update, then finalize, before digest2hexstring gives a digest, while one built from a stream can
 * be asked for its digest at once. The last test runs the command line tool as a child process and
 * compares what it prints.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/MD5.h"
#include "helpers/ChildProcess.h"
#include "support/TempDir.h"

namespace {

struct Vector {
    const char* text;
    const char* digest;
};

// RFC 1321, appendix A.5.
constexpr Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// md5sum prints the digest as 32 hex digits followed by the file name, so the first 32 characters
// are the digest alone. With no output the result is an empty string, and the caller's comparison
// fails as well.
std::string Md5sum(const std::filesystem::path& file)
{
    const auto r = RunChild({"/usr/bin/md5sum", file.string()});
    EXPECT_TRUE(r.started);
    return r.output.substr(0, 32);
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
    // The standard fixes the sequence of mt19937 for a given seed, so equal arguments give equal
    // bytes on each run.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

}  // namespace

TEST(MD5, RfcVectorsThroughEveryInterface)
{
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Md5HexOfString(v.text), v.digest) << '"' << v.text << '"';
        std::istringstream stream(v.text);
        EXPECT_EQ(MD5_hash(stream).digest2hexstring(), v.digest) << '"' << v.text << '"';
    }
}

TEST(MD5, UpdatesInPiecesOfAnySizeGiveTheWholeDigest)
{
    const std::string data = RandomBytes(1000, 1);
    const std::string whole = Md5HexOfString(data);
    // MD5 works on 64-byte blocks, so the sizes lie below, at and just above one block, and 127 is
    // one short of two. With 65, fifteen full pieces give 975 bytes and the last one holds 25.
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
        MD5_hash md5;
        for (std::size_t at = 0; at < data.size(); at += piece)
            md5.update(data.data() + at, std::min(piece, data.size() - at));
        md5.finalize();
        EXPECT_EQ(md5.digest2hexstring(), whole) << "piece " << piece;
    }
}

TEST(MD5, TextDigestCoversEveryUtf8Byte)
{
    // 4 characters, 10 bytes: a digest over the character count would stop early.
    const std::string text = "\xea\xb0\x80\xeb\x82\x98\xc3\xa9"
                             "ab";
    TempDir dir;
    EXPECT_EQ(Md5HexOfString(text), Md5sum(dir.Write("text", text)));
    // The first four bytes are one whole character and the lead byte of the next, which is what a
    // digest limited to the character count would have read.
    EXPECT_NE(Md5HexOfString(text), Md5HexOfString(text.substr(0, 4)));
}

TEST(MD5, FilesAndStreamsMatchMd5sum)
{
    TempDir dir;
    // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block,
    // while 56 spills into a second. The larger sizes surround 1024 and 65536, where a reader
    // working in chunks could drop or repeat a byte.
    for (std::size_t size : {0u, 1u, 55u, 56u, 64u, 1023u, 1024u, 1025u, 65535u, 65536u, 65537u, 3000000u}) {
        const auto file = dir.Write("f" + std::to_string(size), RandomBytes(size, static_cast<unsigned>(size)));
        const std::string expected = Md5sum(file);
        EXPECT_EQ(Md5HexOfFile(file), expected) << size << " bytes";
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(MD5_hash(in).digest2hexstring(), expected) << size << " bytes";
    }
}

TEST(MD5, HundredMebibyteFileMatchesMd5sum)
{
    TempDir dir;
    // The inner scope closes the stream, so the buffered bytes are in the file before either
    // digest reads it.
    const auto file = dir / "big";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block = RandomBytes(1 << 20, 7);
        for (int i = 0; i < 100; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.put(static_cast<char>(i));  // no two MiB alike, and an odd total size
        }
    }
    EXPECT_EQ(Md5HexOfFile(file), Md5sum(file));
}

TEST(MD5, UnreadableFileGivesEmptyDigestAndSaysWhy)
{
    TempDir dir;
    // One path does not exist and the other is a directory, which exists but cannot be read as a
    // file. The text after the colon is left open, since the reason differs.
    for (const auto& file : {dir / "missing", dir.path()}) {
        std::string error;
        EXPECT_EQ(Md5HexOfFile(file, &error), "") << file;
        EXPECT_NE(error.find("Couldn't read '" + file.string() + "': "), std::string::npos) << error;
    }
}

TEST(MD5, MisuseIsReportedOnStderrAndChangesNothing)
{
    MD5_hash open;
    // Googletest allows one stderr capture at a time, so each is read back before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open.digest2hexstring(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5_hash::digest2hexstring: Can't get digest if you haven't finalized the digest!\n");

    open.update("abc", 3);
    open.finalize();
    testing::internal::CaptureStderr();
    open.update("more", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MD5_hash::update: Can't update a finalized digest!\n");
    testing::internal::CaptureStderr();
    open.finalize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MD5_hash::finalize:  Already finalized this digest!\n");
    // This is still the digest of "abc", so neither the refused update nor the second finalize
    // touched the state.
    EXPECT_EQ(open.digest2hexstring(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, KesutoolPrintsMd5sumsFirstFieldOrFails)
{
    TempDir dir;
    const auto file = dir.Write("data", RandomBytes(70000, 3));
    const auto ok = RunChild({KE_TOOLS_DIR "/kesutool", "md5", file.string()});
    ASSERT_TRUE(ok.started);
    // WEXITSTATUS has a meaning only when WIFEXITED is true, hence the order.
    EXPECT_TRUE(WIFEXITED(ok.status) && WEXITSTATUS(ok.status) == 0);
    EXPECT_EQ(ok.output, Md5sum(file) + "\n");

    const auto missing = RunChild({KE_TOOLS_DIR "/kesutool", "md5", (dir / "missing").string()});
    ASSERT_TRUE(missing.started);
    EXPECT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) != 0);
    EXPECT_EQ(missing.output, "");
}
