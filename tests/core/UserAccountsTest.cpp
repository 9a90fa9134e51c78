// Saved sign-in IDs: the exact file bytes, the five-entry limit, bounded reading, atomic 0600 writes.
#include "core/UserAccounts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::string_literals;

TEST(UserAccounts, FileBytes)
{
    // Two IDs of two characters and one character: 4 + (4 + 4) + (4 + 2) = 18 bytes.
    const std::string twoIds = "\x02\0\0\0"s
                               "\x04\0\0\0"s
                               "a\0b\0"s
                               "\x02\0\0\0"s
                               "c\0"s;
    EXPECT_EQ(EncodeUserAccounts({"ab", "c"}), twoIds);
    EXPECT_EQ(DecodeUserAccounts(twoIds), (std::vector<std::string>{"ab", "c"}));
    // Non-ASCII IDs are UTF-16LE on disk (U+D55C, and U+1F600 as a surrogate pair).
    const std::string wide = "\x01\0\0\0"s
                             "\x06\0\0\0"s
                             "\x5C\xD5\x3D\xD8\x00\xDE"s;
    EXPECT_EQ(EncodeUserAccounts({"\xED\x95\x9C\xF0\x9F\x98\x80"}), wide);
    EXPECT_EQ(DecodeUserAccounts(wide), std::vector<std::string>{"\xED\x95\x9C\xF0\x9F\x98\x80"});
    EXPECT_EQ(EncodeUserAccounts({}), "\0\0\0\0"s);
    // A sixth ID is never written.
    EXPECT_EQ(EncodeUserAccounts({"1", "2", "3", "4", "5", "6"}), EncodeUserAccounts({"1", "2", "3", "4", "5"}));
}

TEST(UserAccounts, MalformedFilesKeepTheIdsReadSoFar)
{
    const std::string first = "\x04\0\0\0"s
                              "a\0b\0"s;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> ids;
    };
    // clang-format off
    const Case cases[] = {
        {"empty file", "", {}},
        {"count cut short", "\x01\0"s, {}},
        {"count larger than the entries", "\x03\0\0\0"s + first, {"ab"}},
        {"length runs past the end", "\x02\0\0\0"s + first + "\x08\0\0\0x\0"s, {"ab"}},
        {"negative length", "\x02\0\0\0"s + first + "\xFF\xFF\xFF\xFF"s, {"ab"}},
        {"length beyond the entry room", "\x02\0\0\0"s + first + "\x00\x10\0\0"s + std::string(4096, 'x'), {"ab"}},
        {"length field cut short", "\x02\0\0\0"s + first + "\x02\0"s, {"ab"}},
        {"negative count", "\xFF\xFF\xFF\xFF"s + first, {}},
        {"text up to the first NUL unit", "\x01\0\0\0\x06\0\0\0"s "a\0\0\0b\0"s, {"a"}},
        {"odd length: the last byte is a low half", "\x01\0\0\0\x03\0\0\0"s "a\0b"s, {"ab"}},
        {"more than five entries are all read", "\x06\0\0\0"s + first + first + first + first + first + first,
         {"ab", "ab", "ab", "ab", "ab", "ab"}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUserAccounts(c.bytes), c.ids) << c.what;
    // The largest entry that fits: 2047 units.
    const std::string longest = "\x01\0\0\0"s
                                "\xFE\x0F\0\0"s +
                                std::string(4094, 'A');
    ASSERT_EQ(DecodeUserAccounts(longest).size(), 1u);
}

TEST(UserAccounts, ListRules)
{
    std::vector<std::string> ids{"alice"};
    EXPECT_FALSE(AddUserAccount(ids, "alice"));
    EXPECT_TRUE(AddUserAccount(ids, "Alice"));  // letter case makes a new entry
    for (const char* id : {"c", "d", "e"})
        EXPECT_TRUE(AddUserAccount(ids, id));
    EXPECT_FALSE(AddUserAccount(ids, "sixth"));
    EXPECT_EQ(ids, (std::vector<std::string>{"alice", "Alice", "c", "d", "e"}));
    EXPECT_FALSE(RemoveUserAccount(ids, 5));
    EXPECT_TRUE(RemoveUserAccount(ids, 1));
    EXPECT_EQ(ids, (std::vector<std::string>{"alice", "c", "d", "e"}));
}

TEST(UserAccounts, SavedAtomicallyForTheUserOnly)
{
    TempDir dir;
    const auto file = dir / "UserOption/UserAccount.dat";
    EXPECT_TRUE(LoadUserAccounts(file).empty());
    ASSERT_TRUE(SaveUserAccounts(file, {"ab", "c"}));  // the folder is made
    EXPECT_EQ(TempDir::Read(file).size(), 18u);
    EXPECT_EQ(LoadUserAccounts(file), (std::vector<std::string>{"ab", "c"}));

    // An existing file readable by others is replaced by one that is not.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(SaveUserAccounts(file, {"c"}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadUserAccounts(file), std::vector<std::string>{"c"});
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);

    // A folder that cannot be written keeps the old file and reports why.
    ::chmod(file.parent_path().c_str(), 0500);
    std::string error;
    if (::geteuid() != 0) {
        EXPECT_FALSE(SaveUserAccounts(file, {"x"}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(LoadUserAccounts(file), std::vector<std::string>{"c"});
    }
    ::chmod(file.parent_path().c_str(), 0700);
}

}  // namespace
