// The UTF-16 unpack log: exact bytes on disk, the dated file name, buffering, and the error line.
#include "codec/NLogFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "support/CodecFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using codec_test::Entries;

std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

const std::string kBom("\xFF\xFE", 2);

// UTF-16LE bytes of ASCII text.
std::string Wide(const std::string& ascii)
{
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(NLogFileW, WritesUtf16LittleEndianWithOneByteOrderMark)
{
    TempDir dir;
    const std::string path = (dir / "logs" / "x.txt").string();
    {
        NLogFileW log;
        ASSERT_TRUE(log.Open(path, true, false));
        EXPECT_EQ(log.FullPath(), (dir / "logs" / ("x" + Today() + ".txt")).string());
        // A, e-acute (2 UTF-8 bytes), euro sign (3), G clef (4: a surrogate pair), an invalid byte.
        ASSERT_TRUE(log.Write("A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xFF"));
    }
    const fs::path file = dir / "logs" / ("x" + Today() + ".txt");
    EXPECT_EQ(TempDir::Read(file), kBom + std::string("A\0\xE9\0\xAC\x20\x34\xD8\x1E\xDD\xFD\xFF", 12));

    // Reopened without truncation: the content stays, still one byte-order mark.
    {
        NLogFileW log;
        ASSERT_TRUE(log.Open(path, false, false));
        EXPECT_FALSE(log.Open(path, false, false));  // already open
        ASSERT_TRUE(log.Write("B"));
    }
    EXPECT_EQ(TempDir::Read(file), kBom + std::string("A\0\xE9\0\xAC\x20\x34\xD8\x1E\xDD\xFD\xFF", 12) + Wide("B"));

    // Reopened with truncation: only the mark and the new text.
    {
        NLogFileW log;
        ASSERT_TRUE(log.Open(path, true, false));
        ASSERT_TRUE(log.Write("C"));
    }
    EXPECT_EQ(TempDir::Read(file), kBom + Wide("C"));
}

TEST(NLogFileW, DatePutInFrontOfTheExtension)
{
    const struct {
        const char* given;
        std::string expected;
    } cases[] = {
        {"log.txt", "log" + Today() + ".txt"},
        {"log", "log" + Today()},
        {"a.b/log", "a.b/log" + Today()},
        {"a\\b\\log.txt", "a/b/log" + Today() + ".txt"},
        {"a/log.old.txt", "a/log.old" + Today() + ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        TempDir dir;
        NLogFileW log;
        ASSERT_TRUE(log.Open((dir.path().string() + "/") + c.given, true, false));
        EXPECT_EQ(log.FullPath(), (dir.path() / c.expected).string());
        EXPECT_TRUE(fs::exists(dir.path() / c.expected));
    }
}

TEST(NLogFileW, BufferedTextReachesTheFileInOrder)
{
    TempDir dir;
    NLogFileW log;
    ASSERT_TRUE(log.Open((dir / "b.log").string(), true, true));
    const fs::path file = log.FullPath();
    ASSERT_TRUE(log.Write("first "));
    EXPECT_EQ(TempDir::Read(file), kBom);  // still in the buffer
    log.Flush();
    EXPECT_EQ(TempDir::Read(file), kBom + Wide("first "));

    // Filling the buffer flushes what waits before the text that does not fit; a text larger than
    // the whole buffer goes straight to the file.
    const std::string big(NLogFileW::kBufferUnits - 10, 'x');
    const std::string huge(NLogFileW::kBufferUnits + 10, 'y');
    ASSERT_TRUE(log.Write("second "));
    ASSERT_TRUE(log.Write(big));
    ASSERT_TRUE(log.Write(huge));
    ASSERT_TRUE(log.Write("last"));
    log.Close();
    EXPECT_TRUE(TempDir::Read(file) == kBom + Wide("first second " + big + huge + "last"));
    EXPECT_FALSE(log.Write("closed"));
}

TEST(NLogFileW, UnopenableFileFails)
{
    TempDir dir;
    dir.Write("blocker", "x");
    NLogFileW log;
    EXPECT_FALSE(log.Open((dir / "blocker" / "log.txt").string(), true, false));
    EXPECT_FALSE(log.Write("nothing"));
}

// The dated name is predictable: a link planted there is refused, not written or emptied through;
// the log itself is readable by its user only.
TEST(NLogFileW, RefusesALinkAtItsNameAndKeepsItsFilePrivate)
{
    TempDir dir;
    const auto victim = dir.Write("victim", "mine\n");
    fs::create_symlink(victim, dir / ("planted" + Today() + ".txt"));
    for (const bool truncate : {false, true}) {
        NLogFileW log;
        EXPECT_FALSE(log.Open((dir / "planted.txt").string(), truncate, false));
    }
    EXPECT_EQ(TempDir::Read(victim), "mine\n");

    NLogFileW own;
    ASSERT_TRUE(own.Open((dir / "own.txt").string(), true, false));
    EXPECT_EQ(fs::status(own.FullPath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(NLogFile, UncompressErrorLinesShareOneDatedFile)
{
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const std::string longName(3000, 'n');
    NLogFile().LogUncompressError("%s (ErrorCode:%d, APIError:%d line:%d)", "a.lzma", -2, 13, 665);
    NLogFile().LogUncompressError("%s", longName.c_str());
    fs::current_path(previous);

    const std::string name = "log_NUncompressFile" + Today() + ".txt";
    ASSERT_EQ(Entries(dir.path()), std::set<std::string>{name});
    const std::string bytes = TempDir::Read(dir / name);
    ASSERT_EQ(bytes.substr(0, 2), kBom);
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        ASSERT_EQ(bytes[i + 1], '\0');
        text.push_back(bytes[i]);
    }
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp +
                                                  R"( - NUncompressError : a\.lzma \(ErrorCode:-2, )"
                                                  R"(APIError:13 line:665\)\r\n)" +
                                                  stamp + " - NUncompressError : n{3000}\r\n")))
        << text.substr(0, 200);
}

}  // namespace
