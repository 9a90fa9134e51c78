#include "platform/RegistryStore.h"
#include "HelperProcess.h"
#include "SelfCheckingText.h"
#include "support/OddFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <thread>

// Bytes the current thread asks of operator new while a counter below is active. Replacing the
// global operator new is program-wide; it only forwards to malloc and counts when asked to.
namespace {
thread_local std::uint64_t* t_allocatedBytes = nullptr;

void* CountedAllocation(std::size_t size)
{
    if (t_allocatedBytes)
        *t_allocatedBytes += size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return CountedAllocation(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;
using platform::RegistryValue;

namespace {

constexpr std::string_view kKey = "SOFTWARE\\Tesmar\\Kelauncher";

struct TypedCase {
    const char* label;
    RegistryValue value;
};

TEST(RegistryStore, TypedValuesSurviveTheFile)
{
    TempDir dir;
    const TypedCase cases[] = {
        {"empty string", {"PATH", RegistryType::String, "", 0}},
        {"blanks, quotes, backslashes", {"FILENAME", RegistryType::String, " a \"b\" \\c\\ ", 0}},
        {"line breaks and control bytes", {"Multi", RegistryType::String, "one\ntwo\r\n\x01\x7f\t", 0}},
        {"UTF-8", {"Name", RegistryType::String, "\xed\x95\x9c\xea\xb8\x80 \xe2\x82\xac", 0}},
        {"text that looks like a record", {"Fake", RegistryType::String, "\nkey \"X\"\nsz \"a\" \"b\"", 0}},
        {"dword 0", {"Zero", RegistryType::Dword, "", 0}},
        {"dword max", {"VERSION", RegistryType::Dword, "", 0xFFFFFFFFu}},
        {"qword max", {"ESUTIME", RegistryType::Qword, "", ULLONG_MAX}},
        {"default value", {"", RegistryType::String, "default", 0}},
        {"name with blanks and quotes", {"a \"name\"", RegistryType::Dword, "", 7}},
    };
    RegistryStore writer(dir.path());
    ASSERT_TRUE(writer.CreateKey(RegistryRoot::HKCU, kKey));
    for (const auto& c : cases)
        ASSERT_TRUE(writer.WriteValue(RegistryRoot::HKCU, kKey, c.value)) << c.label;

    RegistryStore reader(dir.path());  // a fresh object: everything comes from the file
    for (const auto& c : cases) {
        auto v = reader.ReadValue(RegistryRoot::HKCU, kKey, c.value.name);
        ASSERT_TRUE(v) << c.label;
        EXPECT_EQ(v->type, c.value.type) << c.label;
        EXPECT_EQ(v->text, c.value.text) << c.label;
        EXPECT_EQ(v->number, c.value.number) << c.label;
    }
    EXPECT_EQ(reader.ReadQword(RegistryRoot::HKCU, kKey, "ESUTIME"), ULLONG_MAX);
    EXPECT_EQ(reader.ReadDword(RegistryRoot::HKCU, kKey, "VERSION"), 0xFFFFFFFFu);
    // A typed read of another type is a miss.
    EXPECT_FALSE(reader.ReadDword(RegistryRoot::HKCU, kKey, "ESUTIME"));
    EXPECT_FALSE(reader.ReadQword(RegistryRoot::HKCU, kKey, "VERSION"));
    EXPECT_FALSE(reader.ReadString(RegistryRoot::HKCU, kKey, "VERSION"));
    EXPECT_FALSE(reader.ReadDword(RegistryRoot::HKCU, kKey, "missing"));

    RegistryValue tooBig{"D", RegistryType::Dword, "", 0x100000000ull};
    EXPECT_FALSE(writer.WriteValue(RegistryRoot::HKCU, kKey, tooBig));
}

TEST(RegistryStore, NamesAreCaseInsensitiveAndKeepTheirFirstCase)
{
    TempDir dir;
    RegistryStore store(dir.path());
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, kKey));
    for (const char* spelling :
         {"software\\tesmar\\kelauncher", "SOFTWARE\\TESMAR\\KELAUNCHER", "\\SOFTWARE\\\\Tesmar\\Kelauncher\\"})
        EXPECT_TRUE(store.KeyExists(RegistryRoot::HKCU, spelling)) << spelling;
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher_stage"));

    ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, kKey, "Version", 1));
    ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "software\\TESMAR\\kelauncher", "VERSION", 2));
    auto values = store.ListValues(RegistryRoot::HKCU, kKey);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].name, "Version");
    EXPECT_EQ((*values)[0].number, 2u);
    EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, kKey, "vErSiOn"), 2u);

    // A value of another type replaces the old one under the same name.
    ASSERT_TRUE(store.WriteString(RegistryRoot::HKCU, kKey, "version", "three"));
    EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, kKey, "VERSION"), "three");

    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "software\\tesmar\\Other"));  // parent keeps "Tesmar"
    EXPECT_EQ(store.ListSubKeys(RegistryRoot::HKCU, "SOFTWARE"), std::vector<std::string>{"Tesmar"});
    EXPECT_EQ(store.ListSubKeys(RegistryRoot::HKCU, "Software\\Tesmar"),
              (std::vector<std::string>{"Kelauncher", "Other"}));
}

TEST(RegistryStore, KeysMustExistForValuesAndDeleteTakesTheWholeTree)
{
    TempDir dir;
    RegistryStore store(dir.path());
    auto write = store.WriteString(RegistryRoot::HKCU, "Missing\\Key", "PATH", "x");
    EXPECT_FALSE(write);
    EXPECT_NE(write.error.find("no such key"), std::string::npos);
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "Missing\\Key"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "Missing"));
    EXPECT_FALSE(store.ListValues(RegistryRoot::HKCU, "Missing"));

    for (const char* key : {"A\\B\\C", "A\\BX", "A\\B"})
        ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, key));
    ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "A\\B\\C", "v", 1));
    ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "A\\BX", "v", 2));
    ASSERT_TRUE(store.DeleteKey(RegistryRoot::HKCU, "a\\b"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "A\\B"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "A\\B\\C"));
    EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "A\\BX", "v"), 2u);  // same prefix, other key
    EXPECT_FALSE(store.DeleteKey(RegistryRoot::HKCU, "A\\B"));
    EXPECT_FALSE(store.DeleteKey(RegistryRoot::HKCU, ""));

    ASSERT_TRUE(store.DeleteValue(RegistryRoot::HKCU, "A\\BX", "V"));
    EXPECT_FALSE(store.ReadDword(RegistryRoot::HKCU, "A\\BX", "v"));
    EXPECT_FALSE(store.DeleteValue(RegistryRoot::HKCU, "A\\BX", "v"));

    // Roots are separate.
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCR, "kesu\\Shell\\Open\\Command"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, "kesu"));
    EXPECT_TRUE(store.KeyExists(RegistryRoot::HKCR, "KESU\\shell"));
}

TEST(RegistryStore, AFileThatCannotBeReadIsNeverReplaced)
{
    TempDir dir;
    RegistryStore store(dir.path());
    std::filesystem::create_directories(dir.path() / "HKCU.reg" / "inside");  // not a file we can read
    EXPECT_FALSE(store.CreateKey(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "HKCU.reg" / "inside"));
    EXPECT_FALSE(store.KeyExists(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(store.CreateKey(RegistryRoot::HKLM, kKey));  // other roots are other files
}

// Names of the files in `folder` that begin with `prefix`.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, std::string_view prefix)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            out.push_back(entry.path().filename().string());
    return out;
}

constexpr std::string_view kGameKeys = "# KESU registry store, format 1\n"
                                       "key \"SOFTWARE\\\\Tesmar\\\\KSG01\"\n"
                                       "sz \"PATH\" \"/games/one\"\n"
                                       "dword \"VERSION\" 1\n"
                                       "@KSG02@\n"
                                       "sz \"PATH\" \"/games/two\"\n"
                                       "dword \"VERSION\" 2\n"
                                       "key \"SOFTWARE\\\\Tesmar\\\\KSG03\"\n"
                                       "sz \"PATH\" \"/games/three\"\n"
                                       "dword \"VERSION\" 3\n";

// A key line that does not read ends the section before it: the values below it belong to no key
// (they are never moved onto the key above), the other keys keep theirs. The next write keeps the
// file it could not fully read beside the new one, so nothing is lost without a trace.
TEST(RegistryStore, AMalformedKeyLineEndsItsSectionAndTheFileIsKeptBeside)
{
    const struct {
        const char* label;
        const char* line;
    } cases[] = {
        {"unknown escape", "key \"SOFTWARE\\\\Tesmar\\\\KSG02\\q\""},
        {"no closing quote", "key \"SOFTWARE\\\\Tesmar\\\\KSG02"},
        {"cut hex escape", "key \"SOFTWARE\\\\Tesmar\\\\KSG02\\x4\""},
        {"text after the path", "key \"SOFTWARE\\\\Tesmar\\\\KSG02\" x"},
        {"unknown kind", "kye \"SOFTWARE\\\\Tesmar\\\\KSG02\""},
        {"no path", "key"},
        {"binary", "\x01\x02\xff key"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string text(kGameKeys);
        text.replace(text.find("@KSG02@"), 7, c.line);
        dir.Write("HKCU.reg", text);
        RegistryStore store(dir.path());
        EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "PATH"), "/games/one") << c.label;
        EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "VERSION"), 1u) << c.label;
        EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03", "PATH"), "/games/three") << c.label;
        EXPECT_EQ(store.ListSubKeys(RegistryRoot::HKCU, "SOFTWARE\\Tesmar"),
                  (std::vector<std::string>{"KSG01", "KSG03"}))
            << c.label;

        ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03", "VERSION", 4)) << c.label;
        EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "PATH"), "/games/one") << c.label;
        EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "VERSION"), 1u) << c.label;
        EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03", "VERSION"), 4u) << c.label;
        const auto kept = FilesStartingWith(dir.path(), "HKCU.reg.corrupt-");
        ASSERT_EQ(kept.size(), 1u) << c.label;
        EXPECT_TRUE(TempDir::Read(dir.path() / kept[0]) == text) << c.label;
        EXPECT_EQ(TempDir::OctalMode(dir.path() / kept[0]), "600") << c.label;

        // The rewritten file reads whole: later writes keep no more copies.
        ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03", "VERSION", 5)) << c.label;
        EXPECT_EQ(FilesStartingWith(dir.path(), "HKCU.reg.corrupt-").size(), 1u) << c.label;
    }

    // A value line that does not read is skipped alone: its key is clear, the values after it stay.
    TempDir dir;
    std::string text(kGameKeys);
    text.replace(text.find("@KSG02@"), 7, "dword \"Broken\" 4294967296");
    dir.Write("HKCU.reg", text);
    RegistryStore store(dir.path());
    EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "PATH"), "/games/two");
    EXPECT_FALSE(store.ReadDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG01", "Broken"));

    // A file of nothing the store can read is kept beside the new one, not silently emptied.
    TempDir garbage;
    constexpr char kBinary[] = "\x7f"
                               "ELF\x02\x01\x01\0\0\0\nkey\n\xff\xfe";
    const std::string bytes(kBinary, sizeof kBinary - 1);
    garbage.Write("HKCU.reg", bytes);
    RegistryStore fresh(garbage.path());
    ASSERT_TRUE(fresh.CreateKey(RegistryRoot::HKCU, kKey));
    const auto kept = FilesStartingWith(garbage.path(), "HKCU.reg.corrupt-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(HKCU\.reg\.corrupt-\d{8}-\d{6})"))) << kept[0];
    EXPECT_TRUE(TempDir::Read(garbage.path() / kept[0]) == bytes);
    EXPECT_TRUE(fresh.KeyExists(RegistryRoot::HKCU, kKey));

    // A file the store wrote itself is never copied.
    TempDir clean;
    RegistryStore own(clean.path());
    ASSERT_TRUE(own.CreateKey(RegistryRoot::HKCU, kKey));
    ASSERT_TRUE(own.WriteString(RegistryRoot::HKCU, kKey, "PATH", "x"));
    EXPECT_TRUE(FilesStartingWith(clean.path(), "HKCU.reg.corrupt-").empty());
}

// The store's folder and files are the user's alone: a write tightens what an earlier version or the
// user left open.
TEST(RegistryStore, AWriteTightensAnOpenFileAndFolder)
{
    TempDir dir;
    const auto folder = dir.path() / "registry";
    std::filesystem::create_directories(folder);
    dir.Write("registry/HKCU.reg", "# KESU registry store, format 1\nkey \"Test\"\n");
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "HKCU.reg").c_str(), 0644), 0);
    RegistryStore store(folder);
    EXPECT_TRUE(store.KeyExists(RegistryRoot::HKCU, "Test"));
    EXPECT_EQ(TempDir::OctalMode(folder / "HKCU.reg"), "644");  // reading changes nothing
    ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, "Test", "v", 1));
    EXPECT_EQ(TempDir::OctalMode(folder / "HKCU.reg"), "600");
    EXPECT_EQ(TempDir::OctalMode(folder), "700");
    EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "Test", "v"), 1u);
}

// Each key's path is in the file once, so a deep key costs its own length and not the square of its
// depth; rewrites keep the file as it is, and the ancestors keep the case they were made with.
TEST(RegistryStore, ADeepKeyKeepsTheFileSmallThroughRewrites)
{
    TempDir dir;
    RegistryStore store(dir.path());
    std::string deep = "Deep";
    for (int level = 0; level < 500; ++level)
        deep += "\\Level" + std::to_string(level);
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "DEEP\\Level0"));  // keeps "DEEP", "Level0"
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, deep));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(store.WriteDword(RegistryRoot::HKCU, deep, "n" + std::to_string(i % 3), i)) << i;

    const auto file = dir.path() / "HKCU.reg";
    EXPECT_LT(std::filesystem::file_size(file), 2 * deep.size() + 1024);
    RegistryStore reader(dir.path());
    EXPECT_EQ(reader.ReadDword(RegistryRoot::HKCU, deep, "N2"), 29u);
    EXPECT_EQ(reader.ListSubKeys(RegistryRoot::HKCU, ""), std::vector<std::string>{"DEEP"});
    EXPECT_EQ(reader.ListSubKeys(RegistryRoot::HKCU, "deep\\level0"), std::vector<std::string>{"Level1"});
    EXPECT_TRUE(reader.KeyExists(RegistryRoot::HKCU, "Deep\\Level0\\Level1\\Level2"));

    // Keys without values stay: an empty leaf, and an empty parent once its only child goes.
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "Empty\\Leaf"));
    ASSERT_TRUE(store.DeleteKey(RegistryRoot::HKCU, "Deep\\Level0\\Level1"));
    EXPECT_TRUE(reader.KeyExists(RegistryRoot::HKCU, "Empty\\Leaf"));
    EXPECT_TRUE(reader.KeyExists(RegistryRoot::HKCU, "Deep\\Level0"));
    EXPECT_EQ(reader.ListSubKeys(RegistryRoot::HKCU, "Deep\\Level0"), std::vector<std::string>{});
}

// Bytes allocated on this thread while `work` runs.
template <typename Work> std::uint64_t BytesAllocatedBy(Work&& work)
{
    std::uint64_t bytes = 0;
    t_allocatedBytes = &bytes;
    work();
    t_allocatedBytes = nullptr;
    return bytes;
}

// Reading and rewriting a file cost memory in proportion to its size, whatever the depth of its
// keys: a file with one key of thousands of components costs about what a file of the same size
// with thousands of keys side by side does.
TEST(RegistryStore, ADeepKeyCostsWhatAFlatFileOfTheSameSizeCosts)
{
    constexpr int kParts = 4000;
    std::string deepKey, deepKeyInFile;
    for (int i = 0; i < kParts; ++i) {
        deepKey += (i ? "\\" : "") + ("Part" + std::to_string(100000 + i));
        deepKeyInFile += (i ? "\\\\" : "") + ("Part" + std::to_string(100000 + i));
    }
    const std::string deep = "# KESU registry store, format 1\nkey \"" + deepKeyInFile + "\"\ndword \"v\" 1\n";
    std::string flat = "# KESU registry store, format 1\n";
    for (int i = 0; flat.size() < deep.size(); ++i)
        flat += "key \"Part" + std::to_string(100000 + i) + "\"\n";
    flat += "dword \"v\" 1\n";

    struct Cost {
        std::uint64_t read = 0, write = 0;
    };
    auto costOf = [](const std::string& text, const std::string& key) {
        TempDir dir;
        dir.Write("HKCU.reg", text);
        RegistryStore store(dir.path());
        Cost cost;
        cost.read = BytesAllocatedBy([&] { EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, key, "v"), 1u); });
        cost.write = BytesAllocatedBy([&] { EXPECT_TRUE(store.WriteDword(RegistryRoot::HKCU, key, "v", 2)); });
        EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, key, "v"), 2u);
        return cost;
    };
    std::string lastFlatKey = flat.substr(flat.rfind("key \"") + 5);
    lastFlatKey = lastFlatKey.substr(0, lastFlatKey.find('"'));
    const Cost deepCost = costOf(deep, deepKey), flatCost = costOf(flat, lastFlatKey);
    ASSERT_GT(flatCost.read, 0u);  // the counter works
    EXPECT_LT(deepCost.read, 4 * flatCost.read) << "deep " << deepCost.read << " bytes, flat " << flatCost.read;
    EXPECT_LT(deepCost.write, 4 * flatCost.write) << "deep " << deepCost.write << " bytes, flat " << flatCost.write;
}

// The reader takes a root's file up to 64 MiB. A write that would make it larger fails with a
// reason of its own and keeps the old file; a file that is already too large is reported as such
// (not with whatever an earlier call left in errno).
TEST(RegistryStore, AWriteNeverMakesAFileTheReaderRefuses)
{
    TempDir dir;
    RegistryStore store(dir.path());
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, kKey));
    ASSERT_TRUE(store.WriteString(RegistryRoot::HKCU, kKey, "PATH", "/games/one"));
    const std::string before = TempDir::Read(dir.path() / "HKCU.reg");

    const std::string huge(64u * 1024 * 1024, 'x');
    auto write = store.WriteString(RegistryRoot::HKCU, kKey, "Huge", huge);
    EXPECT_FALSE(write);
    EXPECT_NE(write.error.find(std::strerror(EFBIG)), std::string::npos) << write.error;
    EXPECT_TRUE(TempDir::Read(dir.path() / "HKCU.reg") == before);  // no 64 MiB failure message
    EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, kKey, "PATH"), "/games/one");
    ASSERT_TRUE(store.WriteString(RegistryRoot::HKCU, kKey, "PATH", "/games/two"));  // still writable

    // A file grown past the limit by other means (sparse, so it costs no disk) reads as no key;
    // the next write keeps it aside whole and starts a new file, so the store works again.
    TempDir other;
    std::filesystem::resize_file(other.Write("HKCU.reg", "# KESU registry store, format 1\n"), 64ull * 1024 * 1024 + 1);
    RegistryStore tooLarge(other.path());
    EXPECT_FALSE(tooLarge.KeyExists(RegistryRoot::HKCU, ""));
    ASSERT_TRUE(tooLarge.CreateKey(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(tooLarge.KeyExists(RegistryRoot::HKCU, kKey));
    EXPECT_LT(std::filesystem::file_size(other.path() / "HKCU.reg"), 1024u);
    const auto kept = FilesStartingWith(other.path(), "HKCU.reg.corrupt-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(other.path() / kept[0]), 64ull * 1024 * 1024 + 1);
}

// A symbolic link at a root file's name is never written, read or chmod-ed through: it reads as no
// key, and the next write moves the link aside (its target untouched) and makes a file of its own.
TEST(RegistryStore, ALinkAtARootFileIsMovedAsideAndItsTargetKept)
{
    namespace fs = std::filesystem;
    const struct {
        const char* label;
        const char* target;  // relative to the sandbox; "" none
        const char* link;    // where the root file's link points
    } cases[] = {
        {"a file of the user", "victim", "../victim"},
        {"a store file elsewhere", "other/HKCU.reg", "../other/HKCU.reg"},
        {"nothing yet", "", "../made-through-the-link"},
        {"a chain of links", "victim", "../chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string victimText = "# KESU registry store, format 1\nkey \"Test\"\nsz \"v\" \"theirs\"\n";
        if (*c.target) {
            dir.Write(c.target, victimText);
            ASSERT_EQ(::chmod((dir / c.target).c_str(), 0644), 0);
        }
        fs::create_symlink("victim", dir / "chain");
        fs::create_directories(dir / "registry");
        fs::create_symlink(c.link, dir / "registry/HKCU.reg");
        RegistryStore store(dir / "registry");
        EXPECT_FALSE(store.ReadString(RegistryRoot::HKCU, "Test", "v"));

        ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "Test"));
        ASSERT_TRUE(store.WriteString(RegistryRoot::HKCU, "Test", "v", "ours"));
        EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, "Test", "v"), "ours");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "registry/HKCU.reg")));
        EXPECT_EQ(TempDir::OctalMode(dir / "registry/HKCU.reg"), "600");
        if (*c.target) {
            EXPECT_EQ(TempDir::Read(dir / c.target), victimText);
            EXPECT_EQ(TempDir::OctalMode(dir / c.target), "644");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made-through-the-link")));
        const auto kept = FilesStartingWith(dir / "registry", "HKCU.reg.corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(fs::is_symlink(dir / "registry" / kept[0]));
        EXPECT_EQ(fs::read_symlink(dir / "registry" / kept[0]), c.link);
    }
}

// The store's own lock file planted as a link (or anything but a file) would fail every change
// (a patch rolled back, an install without its key): it is moved aside and a fresh one made.
TEST(RegistryStore, AnythingButAFileAtTheLockIsMovedAsideAndChangesGoOn)
{
    namespace fs = std::filesystem;
    for (const OddCase& c : kOddCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OddFile odd(dir / "registry/.lock", c.kind, "theirs");
        RegistryStore store(dir / "registry");
        ASSERT_TRUE(
            ReturnsPromptly([&] { EXPECT_TRUE(store.CreateKey(RegistryRoot::HKCU, kKey)); }, dir / "registry/.lock"));
        EXPECT_TRUE(store.WriteString(RegistryRoot::HKCU, kKey, "v", "ours"));
        EXPECT_EQ(store.ReadString(RegistryRoot::HKCU, kKey, "v"), "ours");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "registry/.lock")));
        EXPECT_EQ(FilesStartingWith(dir / "registry", ".lock.corrupt-").size(), 1u);
        if (c.kind == OddKind::FileLink)
            EXPECT_EQ(TempDir::Read(dir / "registry/.lock.linked"), "theirs");
    }
}

TEST(RegistryStore, DefaultFolderFollowsXdgConfigHome)
{
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    EXPECT_EQ(platform::Registry().Folder(), dir.path() / "kesu" / "registry");
    ASSERT_TRUE(platform::Registry().CreateKey(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kesu" / "registry" / "HKCU.reg"));

    config.Set("relative/ignored");
    const ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(platform::Registry().Folder(), dir.path() / ".config" / "kesu" / "registry");
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing)
{
    TempDir dir;
    constexpr int kPerWriter = 100;
    const std::vector<std::string> prefixes{"a", "b", "c"};
    std::vector<pid_t> pids;
    for (const auto& p : prefixes)
        pids.push_back(helper::Spawn({"regwrite", dir.path().string(), p, std::to_string(kPerWriter)}));
    for (pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(helper::Wait(pid), 0);
    }
    RegistryStore store(dir.path());
    auto values = store.ListValues(RegistryRoot::HKCU, "Test");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), prefixes.size() * kPerWriter);
    for (const auto& p : prefixes)
        for (int i = 0; i < kPerWriter; ++i)
            EXPECT_EQ(store.ReadDword(RegistryRoot::HKCU, "Test", p + std::to_string(i)), static_cast<uint32_t>(i))
                << p << i;
}

// A writer killed at any moment leaves the old or the new file, whole: the large value it keeps
// rewriting is never cut, the key never goes missing.
TEST(RegistryStore, AWriterKilledMidWriteLeavesAWholeFile)
{
    TempDir dir;
    RegistryStore store(dir.path());
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "Test"));
    ASSERT_TRUE(store.WriteString(RegistryRoot::HKCU, "Test", "pad", helper::SelfCheckingText(0)));
    std::mt19937 rng(12345);
    unsigned long highest = 0;
    std::string last = helper::SelfCheckingText(0);
    for (int round = 0; round < 15; ++round) {
        pid_t pid = helper::Spawn({"regloop", dir.path().string()});
        ASSERT_GT(pid, 0);
        // The kill comes after the writer's first write has landed (the value changed), at a
        // varying point of a later one.
        const auto wrote = WaitUntil(
            [&] {
                const auto now = store.ListValues(RegistryRoot::HKCU, "Test");
                return now && now->size() == 1 && (*now)[0].text != last;
            },
            "round " + std::to_string(round) + ": the writer's first write");
        if (!wrote) {
            helper::Kill(pid);
            FAIL() << wrote.message();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
        helper::Kill(pid);

        auto values = store.ListValues(RegistryRoot::HKCU, "Test");
        ASSERT_TRUE(values) << "round " << round;
        ASSERT_EQ(values->size(), 1u) << "round " << round;
        ASSERT_TRUE(helper::IsSelfCheckingText((*values)[0].text)) << "round " << round;
        highest = std::max(highest, std::stoul((*values)[0].text));
        last = (*values)[0].text;
    }
    EXPECT_GT(highest, 0u);  // the writers did get through
}

// Runs WaitForChange on a thread and returns once that call is armed, so whatever the test changes
// next happens while it waits.
class ArmedWait {
public:
    ArmedWait(const RegistryStore& store, std::string key, std::chrono::milliseconds timeout,
              const std::atomic<bool>* stop = nullptr)
        : thread_([&store, key, timeout, stop, this] {
              changed_ = store.WaitForChange(RegistryRoot::HKCU, key, timeout, stop);
          })
    {
        armed_ = WaitUntil([] { return RegistryStore::ArmedWaits() > 0; }, "WaitForChange to be armed on " + key);
    }
    ~ArmedWait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    const ::testing::AssertionResult& Armed() const { return armed_; }
    // Waits for the call's end; true when it saw a change.
    bool Changed()
    {
        thread_.join();
        return changed_;
    }

private:
    std::atomic<bool> changed_{false};
    ::testing::AssertionResult armed_ = ::testing::AssertionFailure();
    std::thread thread_;
};

TEST(RegistryStore, WaitForChangeWakesOnAnotherProcessWritingBelowTheKey)
{
    TempDir dir;
    RegistryStore store(dir.path());
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "Test"));
    ASSERT_TRUE(store.CreateKey(RegistryRoot::HKCU, "Other"));

    {
        ArmedWait wait(store, "test", std::chrono::seconds(60));
        EXPECT_TRUE(wait.Armed());
        const pid_t pid = helper::Spawn({"regwrite", dir.path().string(), "x", "1"});
        EXPECT_TRUE(wait.Changed());
        ASSERT_GT(pid, 0);
        EXPECT_EQ(helper::Wait(pid), 0);
    }

    // Changes elsewhere do not count; a key that goes away does.
    {
        ArmedWait wait(store, "Other", std::chrono::milliseconds(400));
        EXPECT_TRUE(wait.Armed());
        EXPECT_TRUE(store.WriteDword(RegistryRoot::HKCU, "Test", "y", 1));
        EXPECT_FALSE(wait.Changed());
    }
    {
        ArmedWait wait(store, "Other", std::chrono::seconds(60));
        EXPECT_TRUE(wait.Armed());
        EXPECT_TRUE(store.DeleteKey(RegistryRoot::HKCU, "Other"));
        EXPECT_TRUE(wait.Changed());
    }
}

TEST(RegistryStore, WaitForChangeEndsOnStop)
{
    TempDir dir;
    RegistryStore store(dir.path());
    std::atomic<bool> stop{false};
    ArmedWait wait(store, "Test", std::chrono::hours(2), &stop);
    EXPECT_TRUE(wait.Armed());
    stop = true;
    EXPECT_FALSE(wait.Changed());
}

}  // namespace
