// Path helpers of the codec: separators, lexical normalization and folder trees on real folders.
#include "codec/PathUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Backslashes count as separators before dots are resolved, so "a\\b/../c" drops b and gives
// "a/c". A ".." with nothing left to remove stays in a relative path but vanishes at the root.
TEST(PathUtil, NormalizePath)
{
    const struct {
        const char* in;
        const char* out;
        // clang-format off
    } cases[] = {
        {"", ""},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"a\\b/../c", "a/c"},
        {"./a//b/.", "a/b/"},
        {"/x/../..", "/"},
        {"..\\up", "../up"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
}

// Either separator ends the cut and the rest keeps its backslashes. A separator at index 0 is no
// cut point, so "/file" stays whole instead of becoming empty.
TEST(PathUtil, CutAtLastSeparator)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\b\\c.txt", "a\\b"}, {"a/b/c.txt", "a/b"}, {"dir/", "dir"}, {"/file", "/file"}, {"file", "file"}, {"", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        CutAtLastSeparator(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(PathUtil, MakeAbsolutePath)
{
    EXPECT_EQ(MakeAbsolutePath("b\\..\\c.txt", "/base/dir"), "/base/dir/c.txt");
    // An absolute input ignores the base but is still normalized.
    EXPECT_EQ(MakeAbsolutePath("/abs/./x", "/base"), "/abs/x");
    EXPECT_EQ(MakeAbsolutePath("rel"), (fs::current_path() / "rel").string());
}

TEST(PathUtil, CreateDirectoryTreeAndPathExists)
{
    TempDir dir;
    // Backslash is a legal name character on Linux, so without conversion this would not create
    // the nested folders checked below.
    const std::string deep = dir.path().string() + "\\one\\two/three";
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_TRUE(fs::is_directory(dir / "one" / "two" / "three"));
    EXPECT_TRUE(CreateDirectoryTree(deep + "/"));  // exists already
    EXPECT_TRUE(CreateDirectoryTree("/"));
    EXPECT_FALSE(CreateDirectoryTree(""));

    // A regular file in the middle of the path must make the call fail.
    dir.Write("file", "x");
    EXPECT_FALSE(CreateDirectoryTree((dir / "file" / "sub" / "deeper").string()));
    EXPECT_FALSE(fs::exists(dir / "file" / "sub"));

    EXPECT_FALSE(PathExists(""));
    EXPECT_TRUE(PathExists(dir.path().string() + "\\one\\..\\file"));
    EXPECT_FALSE(PathExists(dir.path().string() + "/missing"));
    // The working directory belongs to the whole process, so it is put back before the temporary
    // folder goes away.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(PathExists(".\\one\\two"));
    fs::current_path(previous);
}

TEST(PathUtil, FormatKeepsWholeText)
{
    // Long enough to expose truncation by a fixed-size buffer: the result must hold 5002
    // characters.
    const std::string longText(5000, 'p');
    EXPECT_EQ(FormatPath("%s/%d", longText.c_str(), 7), longText + "/7");
    std::string text = "x";
    AppendFormat(text, "%s-%03d", "y", 5);
    EXPECT_EQ(text, "xy-005");
}

}  // namespace
