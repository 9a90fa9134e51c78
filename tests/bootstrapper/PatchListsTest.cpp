/*
 * Checks the readers and writers of the patch lists, mostly on byte strings assembled by hand. A
 * binary list is a 32-bit count followed by records of length-prefixed strings and a raw 16-byte
 * digest, which the parsed entries hold as 32 hex digits. Record and List build such bytes without
 * checking them, so that the tests can also forge lists the writers would refuse. The text formats
 * are covered last, with their rules for line ends, blank lines and section headers.
 */
#include <gtest/gtest.h>

#include "bootstrapper/PatchLists.h"
#include "core/ScrambledString.h"

namespace {

const std::string kDigest = "00112233445566778899aabbccddeeff";

// Gives one digest-list record: Record("abc") is 4 length bytes, 3 name bytes and 16 digest bytes,
// 23 in all. The malformed cases cut it at offsets counted from this layout.
std::string Record(const std::string& name, const std::string& digestBytes = std::string(16, '\x11'))
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(name.size()));
    return out + name + digestBytes;
}

// The count is written as given, even if it disagrees with the records.
std::string List(std::int32_t count, const std::string& records)
{
    std::string out;
    AppendInt32(out, count);
    return out + records;
}

}  // namespace

TEST(PatchLists, BinaryListsRoundTripWithEachNameExactlyItsBytes)
{
    // Two names of very different length show that no padding or leftover bytes get into the
    // shorter one.
    const std::vector<VersionHashEntry> hashes = {{"Info\\a-long-folder-name\\file.txt", kDigest}, {"b", kDigest}};
    const auto bytes = SerializeVersionHashList(hashes);
    ASSERT_TRUE(bytes);
    const auto read = ParseVersionHashList(*bytes);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].name, hashes[0].name);
    EXPECT_EQ((*read)[1].name, "b");
    EXPECT_EQ((*read)[1].digestHex, kDigest);

    const std::vector<RecoveryFileEntry> full = {{"KeLauncher", "full/KeLauncher", kDigest}, {"x/y", "z", kDigest}};
    const auto fullBytes = SerializeFullPatchInfo(full);
    ASSERT_TRUE(fullBytes);
    const auto fullRead = ParseFullPatchInfo(*fullBytes);
    ASSERT_TRUE(fullRead);
    ASSERT_EQ(fullRead->size(), 2u);
    EXPECT_EQ((*fullRead)[1].path, "x/y");
    EXPECT_EQ((*fullRead)[1].urlPath, "z");
    EXPECT_EQ((*fullRead)[0].digestHex, kDigest);
}

TEST(PatchLists, MalformedDigestListsAreRefusedWhole)
{
    // These prefixes are made separately because Record can only write a name's true length.
    std::string negativeLength;
    AppendInt32(negativeLength, -1);
    std::string longLength;
    AppendInt32(longLength, kMaxListNameBytes + 1);
    // Each case should fail for its own reason. The overlong name therefore comes with all its
    // bytes plus 16 for a digest, so only the length limit can refuse it. Record("abc") cut to 6
    // bytes ends after two letters of the name; cut to 10, it ends after three digest bytes.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"count cut off", std::string("\x01\x00", 2)},
        {"negative count", List(-1, "")},
        {"count beyond the bytes", List(3, Record("a") + Record("b"))},
        {"name length negative", List(1, negativeLength + std::string(16, 'x'))},
        {"name length above 2047", List(1, longLength + std::string(kMaxListNameBytes + 17, 'a'))},
        {"name runs past the end", List(1, Record("abc").substr(0, 6))},
        {"digest cut off", List(1, Record("abc").substr(0, 10))},
        {"parent component", List(1, Record("a\\..\\..\\x"))},
        {"absolute", List(1, Record("/etc/passwd"))},
        {"drive", List(1, Record("C:x"))},
        {"empty component", List(1, Record("a//b"))},
        {"empty name", List(1, Record(""))},
        {"control character", List(1, Record("a\nb"))},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(ParseVersionHashList(c.bytes, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // Both lists are read by their count: bytes after the last record are not looked at, even
    // bytes that would read as a further record, and a count of 0 leaves the rest unread.
    for (const std::string& tail : {std::string("!"), Record("b"), Record("../x"), std::string(3, '\0')}) {
        const auto hashes = ParseVersionHashList(List(1, Record("a")) + tail);
        ASSERT_TRUE(hashes) << tail;
        ASSERT_EQ(hashes->size(), 1u);
        EXPECT_EQ((*hashes)[0].name, "a");
        EXPECT_EQ(ParseVersionHashList(List(0, tail))->size(), 0u);
        // The first five bytes of Record("a") are its length and name without the digest. Followed
        // by Record("b"), they form one full-list record: path "a", URL path "b" and one digest.
        const auto full = ParseFullPatchInfo(List(1, Record("a").substr(0, 5) + Record("b")) + tail);
        ASSERT_TRUE(full) << tail;
        ASSERT_EQ(full->size(), 1u);
        EXPECT_EQ((*full)[0].urlPath, "b");
    }
    // The full list takes a count of 0 or less as "no records".
    EXPECT_EQ(ParseFullPatchInfo(List(0, ""))->size(), 0u);
    // Unlike here, the digest list refuses a negative count, as the "negative count" case above
    // shows.
    EXPECT_EQ(ParseFullPatchInfo(List(-4, "junk"))->size(), 0u);
    // The URL path has to pass the name check too, not just the path.
    EXPECT_FALSE(ParseFullPatchInfo(List(1, Record("a").substr(0, 5) + Record("../b"))));
    EXPECT_FALSE(ParseFullPatchInfo(List(2, Record("a").substr(0, 5) + Record("b")))) << "shorter than its count";
}

TEST(PatchLists, WriterRefusesWhatTheReaderCouldNotRead)
{
    EXPECT_FALSE(SerializeVersionHashList({{std::string(kMaxListNameBytes + 1, 'a'), kDigest}}));
    EXPECT_FALSE(SerializeVersionHashList({{"a", "abc"}}));
    // The digest is well formed here, so the refusal can only come from the name; in the next case
    // the length is right but 'g' is no hex digit.
    EXPECT_FALSE(SerializeVersionHashList({{"a\\..\\..\\b", std::string(32, '0')}}));
    EXPECT_FALSE(SerializeFullPatchInfo({{"a", "b", std::string(32, 'g')}}));
}

TEST(PatchLists, TextDocuments)
{
    // Leading blanks are skipped and reading stops at the first non-digit. Text without a leading
    // number gives 0, which a caller can't tell from a real 0.
    EXPECT_EQ(ParseVersionInfo(" 102abc\nignored"), 102);
    EXPECT_EQ(ParseVersionInfo("-5"), -5);
    EXPECT_EQ(ParseVersionInfo("v102"), 0);
    EXPECT_EQ(ParseVersionInfo(""), 0);

    // The CR before a line feed is dropped, and the first empty line ends the list, so "later" is
    // not returned.
    EXPECT_EQ(ParseDownloadInfo("a\r\nb\\c\n\nlater\n"), (std::vector<std::string>{"a", "b\\c"}));
    EXPECT_EQ(ParseDownloadInfo("last-without-newline"), std::vector<std::string>{"last-without-newline"});

    // Lines before the first header count as folders. Headers match in any case and with blanks
    // around them, empty lines are skipped and paths are lower-cased. Since "[Folders]\r" is taken
    // as a path, the files section goes on and "sub" is still a file.
    const auto entries = ParseRemoveList("Before\n [FILES] \n\nA.TXT\r\n[Folders]\r\nsub\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[0].path, "before");
    EXPECT_FALSE(entries[1].isFolder);
    EXPECT_EQ(entries[1].path, "a.txt\r");  // a CR stays part of the line
    EXPECT_EQ(entries[2].path, "[folders]\r") << "a header ending in CR is no header";
    EXPECT_FALSE(entries[3].isFolder);
    EXPECT_EQ(ListKey("a\\b/c"), "a/b/c");
}
