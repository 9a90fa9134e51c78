/*
 * Runs the helpers for text, registry values, files and system facts, mostly by passing tables of
 * inputs and expected results through one function at a time. The registry tests point
 * XDG_CONFIG_HOME at a temporary folder, and the file tests work inside a sandbox that is the
 * current directory, so relative paths such as log/Watch.log land there. Some checks compare with
 * the live system: the clock, the process list and the program's own folder, which requires the
 * test binary to be named test_utilities. Tests do not restore the environment variables they set,
 * so each one that depends on a variable sets it first.
 */
#include "core/Utilities.h"
#include "platform/Autostart.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <unistd.h>

namespace {

// ---- text ---------------------------------------------------------------------------------------

TEST(Utilities, UrlEncodeAndDecode)
{
    // Every byte is escaped, even letters and digits that a URL could carry as they are.
    EXPECT_EQ(UrlEncode("abc"), "%61%62%63");
    // The explicit length 4 keeps the leading NUL in the input.
    EXPECT_EQ(UrlEncode(std::string("\x00\xff +", 4)), "%00%FF%20%2B");
    EXPECT_EQ(UrlEncode(""), "");

    // clang-format off
    const std::pair<const char*, std::string> cases[] = {
        {"a%2Bb", "a+b"},   {"50%25", "50%"},       {"a+b", "a+b"},         {"%e2%82%AC", "\xe2\x82\xac"},
        {"%", "%"},         {"%4", "%4"},           {"x%4", "x%4"},         {"%zz", "%zz"},
        {"%4g", "%4g"},     {"%%41", "%A"},         {"", ""},               {"%00", std::string(1, '\0')},
    };
    // clang-format on
    for (const auto& [text, decoded] : cases) {
        // The old content must be replaced even when the text decodes to nothing.
        std::string out = "stale";
        // The return value is the decoded length in bytes: "%e2%82%AC" gives 3. A '%' without two
        // hex digits after it is copied as it stands, and reading goes on at the next character,
        // so "%%41" keeps the first '%' and turns "%41" into "A".
        EXPECT_EQ(UrlDecode(text, out), static_cast<std::int32_t>(decoded.size())) << text;
        EXPECT_EQ(out, decoded) << text;
    }
}

TEST(Utilities, RedactUrlMasksEverySecretParameterAndThePassword)
{
    // Names are decoded only for the comparison and shown as written, so "%73ig=S" is matched as
    // sig but printed as "%73ig=***". The match is a substring test, which is why "monkey" is
    // masked for its "key". Values are not searched: "x=%74oken" stays. The user part ends at the
    // last '@' before the path or query, so in "u:p@ss@h" the whole "p@ss" is hidden.
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://h/p", "https://h/p"},
        {"https://h/send?key=K", "https://h/send?key=***"},
        {"https://h/up?key=K&type=file", "https://h/up?key=***&type=file"},
        {"https://h/g?a=1&tesmar_web_token=T&key=K&b", "https://h/g?a=1&tesmar_web_token=***&key=***&b"},
        {"https://h/g?key=", "https://h/g?key=***"},
        // Every name that holds token, key, secret, password, otp or sig, in any case.
        {"https://h/g?token=T&access_Token=A&page=2", "https://h/g?token=***&access_Token=***&page=2"},
        {"https://h/g?api_key=K&monkey=1&key", "https://h/g?api_key=***&monkey=***&key"},
        {"https://h/g?client_secret=S&Password=P&user=u", "https://h/g?client_secret=***&Password=***&user=u"},
        {"https://h/g?otp=123456&X-Amz-Signature=abc&sig=s&x=1", "https://h/g?otp=***&X-Amz-Signature=***&sig=***&x=1"},
        {"https://h/g?t=1&lang=ko", "https://h/g?t=1&lang=ko"},
        // Names as the server reads them: %-encoded, and ';' as a separator.
        {"https://h/g?%74oken=T&%4B%45%59=K&p%61ssword=P", "https://h/g?%74oken=***&%4B%45%59=***&p%61ssword=***"},
        {"https://h/g?a=1;token=T;b=2", "https://h/g?a=1;token=***;b=2"},
        {"https://h/g?a=1;%73ig=S&x=%74oken", "https://h/g?a=1;%73ig=***&x=%74oken"},
        {"https://h/g?to%6Ben", "https://h/g?to%6Ben"},  // a name without a value
        {"https://h/g?%zzoken=T", "https://h/g?%zzoken=T"},
        // The password of the user part, with every query secret too.
        {"http://user:SECRET@h/p", "http://user:***@h/p"},
        {"https://u:S@h:8080/p?key=K&a=1", "https://u:***@h:8080/p?key=***&a=1"},
        {"ftp://u:p@ss@h/", "ftp://u:***@h/"},
        {"http://u:S@h", "http://u:***@h"},
        {"http://u:S@h?a=1", "http://u:***@h?a=1"},
        {"http://:S@h/", "http://:***@h/"},
        {"http://user@h/p", "http://user@h/p"},          // a user without a password
        {"http://h:8080/p@x:y", "http://h:8080/p@x:y"},  // '@' and ':' in the path, not in a user part
        {"https://h/p?u=http://a:b@c", "https://h/p?u=http://a:b@c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactUrl(c.url), c.shown) << c.url;
}

// Splitting keeps empty pieces at the start and in the middle but drops one empty piece at the
// end: "a,b," gives two pieces, "," gives a single empty one, and an empty text gives none.
TEST(Utilities, ReplaceTrimDigitsSplit)
{
    // Inserted text is not searched again, so replacing "a" by "aa" in "aaa" ends with six letters
    // instead of running forever. An empty search text changes nothing.
    const std::tuple<const char*, const char*, const char*, const char*> replaces[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abcabc", "bc", "", "aa"},
        {"abc", "", "x", "abc"},
        {"a\\\\b\\\\c", "\\\\", "\\", "a\\b\\c"},
        {"KeLauncher KeLauncher", "KeLauncher", "KESUStart", "KESUStart KESUStart"},
    };
    for (const auto& [text, from, to, result] : replaces) {
        std::string s = text;
        ReplaceAll(s, from, to);
        EXPECT_EQ(s, result) << text << " / " << from;
        // Given a temporary, the call hands the result back; it must agree with the in-place form
        // above.
        EXPECT_EQ(ReplaceAll(std::string(text), from, to), result);
    }

    const std::pair<const char*, const char*> trims[] = {
        {"   ", ""}, {"", ""}, {" \t\n a b \r\n\f\v", "a b"}, {"x", "x"}, {"\vx\f", "x"},
    };
    for (const auto& [text, trimmed] : trims)
        EXPECT_EQ(TrimString(text), trimmed) << text;
    // The second argument takes the place of the whitespace set, and the '-' between the letters
    // stays because only the ends are trimmed.
    EXPECT_EQ(TrimString("--a-b--", "-"), "a-b");

    // Only ASCII 0 to 9 count: the last entry is an Arabic-Indic digit in UTF-8 and fails, as do a
    // sign, a blank and an empty text.
    const std::pair<const char*, bool> digits[] = {
        {"", false}, {"0123", true}, {"12a", false}, {"-1", false}, {" 1", false}, {"\xd9\xa1", false},
    };
    for (const auto& [text, all] : digits)
        EXPECT_EQ(IsAllDigits(text), all) << text;

    using V = std::vector<std::string>;
    // clang-format off
    const std::pair<const char*, V> splits[] = {
        {"a,b,c", {"a", "b", "c"}}, {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},          {"", {}},                 {",", {""}},
        {"abc", {"abc"}},
    };
    // clang-format on
    for (const auto& [text, pieces] : splits)
        EXPECT_EQ(SplitString(text, ','), pieces) << text;
}

TEST(Utilities, ParseSnsQueryPair)
{
    struct Case {
        const char* token;
        const char* key;
        const char* otp;
    };
    // Order does not matter, and a repeated key overwrites the earlier one, so
    // "user_key=A&user_key=B" gives "B".
    const Case cases[] = {
        {"user_key=K1&user_otp=O1&result_code=0", "K1", "O1"},
        {"result_code=0&user_otp=O1&user_key=K1", "K1", "O1"},
        {"result_code=1", "", ""},
        {"user_otp=O1", "", "O1"},
        {"user_key=A&user_key=B", "B", ""},
        {"a&b&c&user_key=K", "", ""},  // only the first three pieces count
        {"?user_key=K&x", "?K", ""},   // the key text is removed from the piece
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start filled, so the rows that expect "" also prove that a value not found
        // is cleared and not left from an earlier call.
        std::string key = "old", otp = "old";
        ParseSnsQueryPair(c.token, key, otp);
        EXPECT_EQ(key, c.key) << c.token;
        EXPECT_EQ(otp, c.otp) << c.token;
    }
}

TEST(Utilities, TextConversionKeepsTheCapacityRule)
{
    const std::string korean = "\xed\x95\x9c";     // one UTF-16 unit, three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units, four bytes
    // The capacity must leave room for a terminator. The two conversions to wide text count UTF-16
    // units, so the emoji needs 2 + 1 = 3; WideToAnsi counts UTF-8 bytes, so the Korean character
    // needs 3 + 1 = 4.
    struct Case {
        // A plain function pointer lets one table drive all three converters, which share this
        // signature.
        bool (*convert)(std::string_view, std::string&, std::size_t);
        std::string text;
        std::size_t capacity;
        bool ok;
    };
    // clang-format off
    const Case cases[] = {
        {AnsiToWide, "abc", 4, true},    {AnsiToWide, "abc", 3, false}, {AnsiToWide, "", 1, true},
        {AnsiToWide, "", 0, false},      {Utf8ToWide, korean, 2, true}, {Utf8ToWide, emoji, 3, true},
        {Utf8ToWide, emoji, 2, false},   {WideToAnsi, korean, 4, true}, {WideToAnsi, korean, 3, false},
        {WideToAnsi, "\xff", 2, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(c.convert(c.text, out, c.capacity), c.ok) << c.text << " in " << c.capacity;
        // On success the text comes through byte for byte, even the invalid "\xff"; on failure the
        // output is not touched, not even with a shortened text.
        EXPECT_EQ(out, c.ok ? c.text : "untouched") << c.text;
    }
    // One unit for "a", one for the Korean character, two for the emoji's surrogate pair and one
    // for the invalid byte make 5.
    EXPECT_EQ(Utf16Length("a\xed\x95\x9c\xf0\x9f\x98\x80\xff"), 5u);
}

// The unit is picked from the byte count before rounding: 1048575 is still below 1 MB, so it
// prints as "1024.00 KB". GB is the largest unit, hence 5 * 1024 = 5120 GB for 5 << 40 bytes.
TEST(Utilities, Formats)
{
    // clang-format off
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 Byte"},
        {1023, "1023 Byte"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {5ull << 40, "5120.00 GB"},
    };
    // clang-format on
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;

    EXPECT_EQ(FormatErrorMessage(ENOENT), "No such file or directory");
    // The same error as an HRESULT: its low 16 bits hold the code 2, which is also the number of
    // ENOENT on Linux.
    EXPECT_EQ(FormatErrorMessage(static_cast<std::int32_t>(0x80070002u)), "No such file or directory");
    EXPECT_EQ(FormatErrorMessage(99999), "");

    std::string utc = GetUtcTimeString();
    EXPECT_TRUE(std::regex_match(utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << utc;
    std::tm tm{};
    ASSERT_TRUE(strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
    // timegm reads the fields as UTC, where mktime would apply the local zone and be off by hours.
    // Five seconds allow for a slow run.
    EXPECT_LT(std::llabs(static_cast<long long>(timegm(&tm) - std::time(nullptr))), 5);
}

// ---- registry -----------------------------------------------------------------------------------

class UtilitiesRegistry : public ::testing::Test {
protected:
    // Must run before the first registry call. GoogleTest builds a new fixture for each test, so
    // each gets an empty folder and no key carries over.
    void SetUp() override { setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
    TempDir dir;
    const std::string key = "SOFTWARE\\Tesmar\\Game29";
};

// The steps build on each other: first the key is absent, then CreateGameRegistryKey makes it,
// then single values are read, missed and overwritten.
TEST_F(UtilitiesRegistry, ReadsLeaveOutputsAsTheOriginalDid)
{
    std::string text = "kept";
    std::uint32_t dword = 7;
    std::uint64_t qword = 9;
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::HKCU, key, "PATH", text));
    EXPECT_EQ(text, "kept");  // no key: unchanged
    EXPECT_FALSE(ReadRegistryDword(RegistryRoot::HKCU, key, "VERSION", dword));
    EXPECT_FALSE(ReadRegistryQword(RegistryRoot::HKCU, key, "ESUTIME", qword));
    EXPECT_EQ(dword, 7u);
    EXPECT_EQ(qword, 9u);
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, key));

    // Writers need the key; nothing is created behind the caller's back.
    EXPECT_FALSE(WriteRegistryString(RegistryRoot::HKCU, key, "PATH", "/x"));
    EXPECT_FALSE(WriteVersionValue(RegistryRoot::HKCU, key, 3));
    EXPECT_FALSE(WriteLanguageValue(RegistryRoot::HKCU, key, 3));
    EXPECT_FALSE(WriteLastRunTime(RegistryRoot::HKCU, key));
    // Checked after all four failed writes, so none of them may have created the key on its way to
    // failing.
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, key));

    const std::string longPath = "/games/" + std::string(3000, 'p');  // no 1023-character cut
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, key, longPath, "Game.exe", 12));
    // Key paths are matched without regard to letter case.
    EXPECT_TRUE(RegistryKeyExists(RegistryRoot::HKCU, "software\\tesmar\\GAME29"));
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, key, "PATH", text));
    EXPECT_EQ(text, longPath);
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, key, "FILENAME", text));
    EXPECT_EQ(text, "Game.exe");
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, key, "VERSION", dword));
    EXPECT_EQ(dword, 12u);

    // Key exists, value missing or another type: the string reads as empty, numbers keep theirs.
    text = "kept";
    // Unlike the read without a key, this one clears the string. A caller that wants to keep a
    // default must therefore look at the return value and not at the text.
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::HKCU, key, "Missing", text));
    EXPECT_EQ(text, "");
    text = "kept";
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::HKCU, key, "VERSION", text));
    EXPECT_EQ(text, "");
    dword = 7;
    EXPECT_FALSE(ReadRegistryDword(RegistryRoot::HKCU, key, "PATH", dword));
    EXPECT_EQ(dword, 7u);

    // The value is stored as an unsigned 32-bit number, so -1 reads back as 0xFFFFFFFF.
    ASSERT_TRUE(WriteVersionValue(RegistryRoot::HKCU, key, -1));
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, key, "VERSION", dword));
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    ASSERT_TRUE(WriteLanguageValue(RegistryRoot::HKCU, key, 2));
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, key, "Language", dword));
    EXPECT_EQ(dword, 2u);
    ASSERT_TRUE(WriteLastRunTime(RegistryRoot::HKCU, key));
    EXPECT_TRUE(ReadRegistryQword(RegistryRoot::HKCU, key, "ESUTIME", qword));
    // The run time is in seconds since 1970. Both sides are made signed before subtracting, since
    // an unsigned difference would wrap to a huge number if the stored time were the later one.
    EXPECT_LE(std::llabs(static_cast<long long>(qword) - static_cast<long long>(std::time(nullptr))), 5);
}

TEST_F(UtilitiesRegistry, TheAutorunValueAlsoWritesTheAutostartEntry)
{
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string program = "/home/u/KESU Games/KESUStart";
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::HKCU, run, "KESULauncher", program));
    // The entry is returned as a list of arguments. The path has a blank in "KESU Games" and must
    // still come back as one argument.
    EXPECT_EQ(platform::QueryAutostart("KESULauncher"), std::vector<std::string>{program});
    std::string value;
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, run, "KESULauncher", value));
    EXPECT_EQ(value, program);

    // Turned off: the value stays, empty; the entry goes.
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::HKCU, "SOFTWARE\\microsoft\\windows\\currentversion\\run",
                                    "KESULauncher", ""));
    // The empty value was written under another spelling of the key, so the Run key must be
    // recognised in any letter case for the entry to go.
    EXPECT_FALSE(platform::QueryAutostart("KESULauncher"));
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::HKCU, run, "KESULauncher", value));
    EXPECT_EQ(value, "");
}

// ---- files and folders ----------------------------------------------------------------------------

class UtilitiesFiles : public ::testing::Test {
protected:
    TempSandbox dir;  // the current directory
};

TEST_F(UtilitiesFiles, PathTexts)
{
    EXPECT_EQ(GetModuleDirectory(), platform::ProgramDir().string() + "/");
    // The result ends with "/", so a file name can be appended directly.
    EXPECT_TRUE(std::filesystem::exists(GetModuleDirectory() + "test_utilities"));
    EXPECT_EQ(JoinDirectory("/a", "b"), "/a/b/");
    // Separators are swapped one for one; the doubled backslash becomes "//" and is not collapsed.
    EXPECT_EQ(ToNativePath("Output\\Install\\\\x/y"), "Output/Install//x/y");

    // The test looks for the folder's text anywhere in the path, with either separator, and
    // respects letter case. That is why the path on D: counts and the lower-case one does not.
    const std::pair<const char*, bool> programFiles[] = {
        {"C:\\Program Files\\KESU", true},
        {"C:\\Program Files (x86)\\KESU\\Game", true},
        {"D:\\Games\\C:/Program Files", true},
        {"c:\\program files\\KESU", false},
        {"/opt/KESU", false},
        {"", false},
    };
    for (const auto& [path, inside] : programFiles)
        EXPECT_EQ(IsProgramFilesPath(path), inside) << path;

    dir.Write("five.bin", "12345");
    EXPECT_EQ(GetFileSize64((dir.path() / "five.bin").string()), 5u);
    // A missing file and a folder both give 0, the same as an empty file, so the size alone cannot
    // tell whether the file exists.
    EXPECT_EQ(GetFileSize64((dir.path() / "missing").string()), 0u);
    EXPECT_EQ(GetFileSize64(dir.path().string()), 0u);
}

TEST_F(UtilitiesFiles, MakeAndEnsureDirectories)
{
    namespace fs = std::filesystem;
    // The text after the last separator is taken as a file name, so a caller can pass the path of
    // a file it is about to write. The second argument names the separator used in the path.
    EXPECT_TRUE(MakeDirectories("UserOption/kesu_Option.dat", '/'));
    EXPECT_TRUE(fs::is_directory("UserOption"));
    EXPECT_FALSE(fs::exists("UserOption/kesu_Option.dat"));
    EXPECT_TRUE(MakeDirectories("a\\b\\c\\file.txt", '\\'));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    EXPECT_FALSE(fs::exists("a/b/c/file.txt"));
    EXPECT_TRUE(MakeDirectories((dir.path() / "abs" / "x" / "f").string(), '/'));
    EXPECT_TRUE(fs::is_directory(dir.path() / "abs" / "x"));
    EXPECT_TRUE(MakeDirectories("a/b/c/file.txt", '/'));  // existing folders are fine
    // Without a separator there is no folder to make, which counts as success.
    EXPECT_TRUE(MakeDirectories("just-a-file", '/'));
    EXPECT_FALSE(fs::exists("just-a-file"));

    // Takes both separators mixed in one path. The trailing one matters: it makes the last piece,
    // G29, a folder too.
    EXPECT_TRUE(EnsureDirectory("Output\\Install/G29\\"));
    EXPECT_TRUE(fs::is_directory("Output/Install/G29"));
    EXPECT_TRUE(EnsureDirectory("p/q/last"));
    EXPECT_TRUE(fs::is_directory("p/q"));
    EXPECT_FALSE(fs::exists("p/q/last"));  // no separator after the last piece

    dir.Write("blocker", "file");
    // A regular file stands where a parent folder is needed, so both functions must fail.
    EXPECT_FALSE(EnsureDirectory("blocker/sub/"));
    EXPECT_FALSE(MakeDirectories("blocker/sub/f", '/'));
}

TEST_F(UtilitiesFiles, DeleteDirectoryTreeRefusesWhatMustStay)
{
    namespace fs = std::filesystem;
    // A home of our own, so a refusal that failed would cost nothing.
    auto home = dir.path() / "home" / "user";
    fs::create_directories(home / "stuff");
    // Set before the first check, because the refusals for the home folder and its parents are
    // expected to follow HOME.
    setenv("HOME", home.c_str(), 1);
    const std::string program = platform::ProgramDir().string();
    const std::pair<std::string, const char*> refused[] = {
        {"", "empty"},
        {"/", "root"},
        {"//", "root"},
        {home.string(), "home"},
        {home.string() + "/", "home"},
        {(dir.path() / "home").string(), "parent of home"},
        {(home / "stuff" / "..").string(), "home through .."},
        {program, "program folder"},
        {program + "/", "program folder"},
        {fs::path(program).parent_path().string(), "parent of the program folder"},
    };
    // Only the question is asked here, nothing is deleted; the list contains the real program
    // folder. A result that holds a value means refused.
    for (const auto& [path, why] : refused)
        EXPECT_TRUE(platform::RemoveTreeRefusal(path)) << why << ": " << path;
    EXPECT_FALSE(DeleteDirectoryTree(home.string()));
    EXPECT_FALSE(DeleteDirectoryTree(""));
    EXPECT_TRUE(fs::is_directory(home / "stuff"));
    // The guard covers the home folder and what contains it, not the folders below it.
    EXPECT_FALSE(platform::RemoveTreeRefusal((home / "stuff").string()));

    // A link is removed, its target stays, also a link to a guarded folder.
    fs::create_directory_symlink(home, dir.path() / "home-link");
    EXPECT_FALSE(platform::RemoveTreeRefusal(dir.path() / "home-link"));
    // With a trailing "/" the system would resolve the link to its target, so the separator has to
    // be dropped for the link itself to be removed.
    EXPECT_TRUE(DeleteDirectoryTree((dir.path() / "home-link").string() + "/"));
    // symlink_status looks at the link itself. A plain exists() follows it and would be true or
    // false depending on the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "home-link")));
    EXPECT_TRUE(fs::is_directory(home / "stuff"));
}

TEST_F(UtilitiesFiles, DeleteDirectoryTreeNeverFollowsLinks)
{
    namespace fs = std::filesystem;
    dir.Write("outside/keep.txt", "keep");
    dir.Write("tree/a/b/file.txt", "x");
    dir.Write("tree\\with\\backslash", "x");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree/a/link-to-outside");
    fs::create_symlink(dir.path() / "outside/keep.txt", dir.path() / "tree/file-link");
    // The tree holds a link to a folder and a link to a file, both leading outside. Each must be
    // unlinked as an entry of its own, or keep.txt would be lost.
    EXPECT_TRUE(DeleteDirectoryTree((dir.path() / "tree").string() + "/"));
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    EXPECT_EQ(TempDir::Read(dir.path() / "outside/keep.txt"), "keep");
    // Deleting a path that does not exist reports false, so false does not always mean that
    // something is still there.
    EXPECT_FALSE(DeleteDirectoryTree((dir.path() / "tree").string()));  // already gone
    // "\" separators of the original's paths are accepted.
    dir.Write("w/x/y.txt", "y");
    EXPECT_TRUE(DeleteDirectoryTree((dir.path() / "w").string() + "\\"));
    EXPECT_FALSE(fs::exists(dir.path() / "w"));
}

TEST_F(UtilitiesFiles, AppendLogLine)
{
    EXPECT_FALSE(AppendLogLine("Watch.log", "no folder", false));  // "log" is not created here
    EXPECT_FALSE(std::filesystem::exists("log"));
    std::filesystem::create_directory("log");
    ASSERT_TRUE(AppendLogLine("Watch.log", "first", false));
    ASSERT_TRUE(AppendLogLine("Watch.log", "second line", false));
    std::string text = TempDir::Read(dir.path() / "log" / "Watch.log");
    const std::string stamp = R"( \[\d{4}-\d\d-\d\d,\d\d-\d\d-\d\d\]\n)";
    // regex_match must cover the whole file, so this also proves the order of the lines and that
    // nothing else was written. Each line is the text, a blank, the time in brackets and a
    // newline.
    EXPECT_TRUE(std::regex_match(text, std::regex("first" + stamp + "second line" + stamp))) << text;
    // With true as the last argument the file is emptied and the given text is not written.
    ASSERT_TRUE(AppendLogLine("Watch.log", "ignored", true));
    EXPECT_EQ(TempDir::Read(dir.path() / "log" / "Watch.log"), "");
    EXPECT_EQ(std::filesystem::status(dir.path() / "log" / "Watch.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A link planted at a log's name is neither written through nor emptied through: it is moved
    // aside and the log gets a file of its own.
    const auto victim = dir.Write("victim", "mine\n");
    std::filesystem::create_symlink(victim, dir.path() / "log" / "Planted.log");
    EXPECT_TRUE(AppendLogLine("Planted.log", "line", false));
    std::filesystem::create_symlink(victim, dir.path() / "log" / "Emptied.log");
    EXPECT_TRUE(AppendLogLine("Emptied.log", "", true));
    EXPECT_EQ(TempDir::Read(victim), "mine\n");
    // The blank after "line" is the one before the time stamp, so the new file holds the fresh
    // line and not the victim's "mine".
    EXPECT_TRUE(TempDir::Read(dir.path() / "log" / "Planted.log").starts_with("line "));
    // Asked of the entry itself; following a link would report the victim, which is a regular file
    // as well.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path() / "log" / "Emptied.log")));
}

// Refused are absolute names, drive letters, control characters, names that climb above the root
// and names that end up at the root itself, such as "a/.." and ".". A result must name something
// strictly below the root.
TEST_F(UtilitiesFiles, SafeJoin)
{
    namespace fs = std::filesystem;
    const fs::path root = dir.path() / "game";
    fs::create_directories(root);
    // Only a piece that is exactly ".." climbs, so "..a" and "b.." are ordinary names. Pieces that
    // are "." vanish, and a trailing separator is dropped.
    const std::pair<const char*, const char*> accepted[] = {
        {"a.txt", "a.txt"},
        {"Data\\Sub\\b.pak", "Data/Sub/b.pak"},
        {"Data/Sub/b.pak", "Data/Sub/b.pak"},
        {"./a/./b", "a/b"},
        {"folder\\", "folder"},
        {"..a/b..", "..a/b.."},
        {"with blank/\xed\x95\x9c.txt", "with blank/\xed\x95\x9c.txt"},
        // A run of separators counts as one: lists write doubled backslashes.
        {"a\\\\b", "a/b"},
        {"Data\\\\Sub\\\\\\b.pak", "Data/Sub/b.pak"},
        {"a//b", "a/b"},
        {"a\\/b", "a/b"},
        {"folder//", "folder"},
    };
    for (const auto& [name, rel] : accepted) {
        auto joined = SafeJoin(root, name);
        ASSERT_TRUE(joined) << name;
        EXPECT_EQ(*joined, root / rel) << name;
    }
    // clang-format off
    const char* rejected[] = {
        "",  "/etc/passwd", "\\etc\\passwd", "\\\\server\\share\\x", "C:\\Windows\\x", "c:x", "..", "../x",
        "a/../../x", "a\\..\\..\\x", "a\\\\..\\\\..\\\\x", "a/..", ".", "./", ".//", "a/\x01" "b", "a\nb", "tab\there",
    };
    // clang-format on
    for (const char* name : rejected)
        EXPECT_FALSE(SafeJoin(root, name)) << name;

    // A link inside the root that leads out of it does not count as inside.
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", root / "escape");
    // The name has no ".." in it, so comparing text would accept it; the links have to be resolved
    // to see that it leaves the root.
    EXPECT_FALSE(SafeJoin(root, "escape/x.txt"));
    // Neither the folder nor the file exists. Missing parts are fine, since the name may belong to
    // a file yet to be written.
    EXPECT_TRUE(SafeJoin(root, "inside/x.txt"));

    // A root that does not exist yet (an install folder about to be made), with or without a
    // trailing separator, still takes names below it.
    for (const fs::path& fresh : {dir.path() / "new", fs::path((dir.path() / "new").string() + "/")}) {
        auto joined = SafeJoin(fresh, "a/b.txt");
        ASSERT_TRUE(joined) << fresh;
        // Both sides are normalised so that the root with a trailing "/" and the one without
        // compare equal.
        EXPECT_EQ(joined->lexically_normal(), (dir.path() / "new/a/b.txt").lexically_normal()) << fresh;
        EXPECT_FALSE(SafeJoin(fresh, "../x")) << fresh;
    }
}

TEST_F(UtilitiesFiles, GameFileNamesNeverFallInsideTheEngineWorkFolders)
{
    namespace fs = std::filesystem;
    // The folder is never created here, so these checks rest on the names alone.
    const fs::path root = dir.path() / "game";
    // Every spelling of a name inside "Output" or "TmpRestore" is refused.
    const char* inside[] = {
        "Output\\Patch\\KSG03\\PatchJournal.txt",
        "output/patch/ksg03/PatchJournal.txt",
        "OUTPUT\\\\Patch\\x",
        "./Output/x",
        ".\\Output//x",
        "Output",
        "Output/",
        "TmpRestore\\Info\\RestoreInfo.inf",
        "tmprestore/Restore/a.pak",
        "./TMPRESTORE\\\\Restore\\a.pak",
    };
    for (const char* name : inside) {
        // The first real piece decides, after leading "." pieces and repeated separators are
        // skipped and without regard to letter case. "./TMPRESTORE\\Restore" therefore counts as
        // TmpRestore.
        EXPECT_TRUE(IsInGameWorkFolder(name)) << name;
        EXPECT_FALSE(SafeJoinGameFile(root, name)) << name;
        // Code that handles names of game files must call SafeJoinGameFile; SafeJoin guards only
        // the root.
        EXPECT_TRUE(SafeJoin(root, name)) << name << ": a plain name check still takes it";
    }
    // Names that only look alike are game files; what SafeJoin refuses stays refused.
    const std::pair<const char*, const char*> outside[] = {
        {"Data/Output/x", "Data/Output/x"},
        {"Output2/x", "Output2/x"},
        {"OutputX", "OutputX"},
        {"TmpRestored/a", "TmpRestored/a"},
        {"Data\\\\TmpRestore\\a", "Data/TmpRestore/a"},
    };
    for (const auto& [name, rel] : outside) {
        // The whole first piece must match, so "Output2" passes, and "Data/Output/x" passes
        // because Output comes second.
        EXPECT_FALSE(IsInGameWorkFolder(name)) << name;
        const auto joined = SafeJoinGameFile(root, name);
        ASSERT_TRUE(joined) << name;
        EXPECT_EQ(*joined, root / rel) << name;
    }
    for (const char* name : {"../Output/x", "/Output/x", "", "C:Output"})
        EXPECT_FALSE(SafeJoinGameFile(root, name)) << name;
}

// ---- system and processes -------------------------------------------------------------------------

TEST(Utilities, SystemFactsAndProcesses)
{
    EXPECT_FALSE(GetOsName().empty());
    std::string mac = GetMacAddress();
    // Twelve lower-case hex digits without separators, or empty, which a machine without a usable
    // network card may give.
    EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("[0-9a-f]{12}"))) << mac;

    // LC_ALL outranks LANG and the other locale variables, so the result does not depend on the
    // machine: ko gives the language and KR the country.
    setenv("LC_ALL", "ko_KR.UTF-8", 1);
    EXPECT_EQ(GetLanguageName(), "Korean");
    EXPECT_EQ(GetCountryName(), "Korea");
    setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(GetTimeZoneName(), "Europe/Berlin");

    // The test program serves as the process known to be running. The name must match in full and
    // in letter case, so one missing letter is enough to fail.
    EXPECT_TRUE(IsProcessRunning("test_utilities"));
    EXPECT_FALSE(IsProcessRunning("TEST_UTILITIES"));
    EXPECT_FALSE(IsProcessRunning("test_utilitie"));
    auto check = CheckProcessRunning("test_utilities");
    // listRead keeps "not running" apart from "could not find out"; running alone would be false
    // in both cases.
    EXPECT_TRUE(check.listRead);
    EXPECT_TRUE(check.running);
    check = CheckProcessRunning("kesu-surely-not-running");
    EXPECT_TRUE(check.listRead);
    EXPECT_FALSE(check.running);
}

TEST(Utilities, DefaultBrowserMapsTheDesktopEntry)
{
    TempDir dir;
    // Only this folder will hold a mimeapps.list. The other three variables name a folder that is
    // never made, so the machine's own browser setting cannot answer instead.
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir.path() / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() / "none").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
    struct Case {
        const char* desktopId;
        const char* executable;
        const char* privateSwitch;
    };
    // The desktop ID is matched in full and by letter case, so "Firefox.desktop" is unknown. The
    // private switch carries its own trailing blank.
    const Case cases[] = {
        {"firefox.desktop", "firefox", "-private-window "},
        {"firefox-esr.desktop", "firefox-esr", "-private-window "},
        {"chromium.desktop", "chromium", "--incognito "},
        {"google-chrome.desktop", "google-chrome", "--incognito "},
        {"Firefox.desktop", "", ""},
        {"epiphany.desktop", "", ""},
        {nullptr, "", ""},
    };
    // The order counts: the last row has no ID and removes the list that the row before it wrote.
    for (const auto& c : cases) {
        if (c.desktopId)
            dir.Write("config/mimeapps.list",
                      std::string("[Default Applications]\nx-scheme-handler/http=") + c.desktopId + "\n");
        else
            std::filesystem::remove(dir.path() / "config/mimeapps.list");
        // Filled beforehand to prove that an unknown or missing browser clears both outputs.
        std::string exe = "old", sw = "old";
        GetDefaultBrowser(exe, sw);
        EXPECT_EQ(exe, c.executable) << (c.desktopId ? c.desktopId : "(none)");
        EXPECT_EQ(sw, c.privateSwitch) << (c.desktopId ? c.desktopId : "(none)");
    }
}

}  // namespace
