// kesutool reg and the binary lists of kesutool inf, read back by the code the programs use.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "bootstrapper/PatchLists.h"
#include "core/MD5.h"
#include "platform/RegistryStore.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs kesutool with `args` (quoted by the caller); exit code, stdout in `out`.
int Tool(const std::string& args, const TempDir& dir, std::string* out = nullptr)
{
    // Both output streams go to files in dir that the next call overwrites, so output is only
    // available through `out` of the same call. The single quotes keep a path with spaces in one
    // piece, as long as no path contains a single quote itself.
    const std::string cmd = "'" + (fs::path(KE_TOOLS_DIR) / "kesutool").string() + "' " + args + " > '" +
                            (dir / "tool.out").string() + "' 2> '" + (dir / "tool.err").string() + "'";
    const int status = std::system(cmd.c_str());
    if (out)
        *out = TempDir::Read(dir / "tool.out");
    // std::system returns a wait status, not the exit code. A tool ended by a signal gives -1,
    // which matches none of the codes 0, 1 and 2 expected below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(KesutoolBootstrap, RegSeedsTheStoreTheProgramsRead)
{
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The tool is a child process and inherits XDG_CONFIG_HOME, so the variable must be set before
    // the first Tool call for both sides to use the same store.
    const platform::RegistryStore store(dir / "kesu" / "registry");
    // The inner single quotes stop the shell from consuming the backslashes.
    const std::string key = "'HKCU\\SOFTWARE\\Tesmar\\Kelauncher'";

    EXPECT_EQ(Tool("reg set " + key + " VERSION dword:100", dir), 0);
    EXPECT_EQ(Tool("reg set " + key + " FILENAME KESUStart", dir), 0);
    // The root, path, type and value may also be separate arguments, with forward slashes in the
    // path. 5000000000 is above 4294967295, so it needs a qword.
    EXPECT_EQ(Tool("reg set HKCU SOFTWARE/Tesmar/Kelauncher ESUTIME qword 5000000000", dir), 0);
    EXPECT_EQ(store.ReadDword(platform::RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher", "VERSION"), 100u);
    EXPECT_EQ(store.ReadString(platform::RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher", "FILENAME"), "KESUStart");

    std::string out;
    // The lower-case name finds VERSION: value names are looked up without regard to case.
    EXPECT_EQ(Tool("reg get " + key + " version", dir, &out), 0);
    EXPECT_EQ(out, "100\n");
    EXPECT_EQ(Tool("reg get " + key, dir, &out), 0);
    EXPECT_EQ(out, "VERSION (dword) = 100\nFILENAME (string) = KESUStart\nESUTIME (qword) = 5000000000\n");

    EXPECT_EQ(Tool("reg set " + key + " VERSION dword:4294967296", dir), 1) << "a dword holds 32 bits";
    EXPECT_EQ(Tool("reg delete " + key + " VERSION", dir), 0);
    EXPECT_EQ(Tool("reg get " + key + " VERSION", dir), 1);
    // Unquoted, the shell turns the two backslashes into one. FILENAME and ESUTIME are still
    // stored below this key, so the delete has to take the whole subtree.
    EXPECT_EQ(Tool("reg delete HKEY_CURRENT_USER\\\\SOFTWARE", dir), 0);
    EXPECT_FALSE(store.KeyExists(platform::RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher"));
    // An unknown subcommand exits with 2, a refused or failed operation with 1.
    EXPECT_EQ(Tool("reg frob x", dir), 2);
}

TEST(KesutoolBootstrap, InfWritesAndReadsTheBinaryListsWithTheProgramsReader)
{
    TempDir dir;
    const auto file = dir.Write("KeLauncher", "program bytes");
    const std::string digest = Md5HexOfString("program bytes");
    // The first entry names a file for the tool to hash, the second brings its digest along. The
    // four backslashes become two in the JSON and one in the parsed name.
    dir.Write("hash.json", "[{\"name\":\"KeLauncher\",\"file\":\"" + file.string() +
                               "\"},{\"name\":\"Info\\\\a.txt\",\"md5\":\"00112233445566778899aabbccddeeff\"}]");
    ASSERT_EQ(Tool("inf write versionhash " + Q(dir / "hash.json") + " " + Q(dir / "VersionHash.inf"), dir), 0);
    const auto hashes = ParseVersionHashList(TempDir::Read(dir / "VersionHash.inf"));
    ASSERT_TRUE(hashes);
    ASSERT_EQ(hashes->size(), 2u);
    EXPECT_EQ((*hashes)[0].digestHex, digest);
    EXPECT_EQ((*hashes)[1].name, "Info\\a.txt");

    dir.Write("full.json", "[{\"path\":\"KeLauncher\",\"url\":\"full/KeLauncher\",\"md5\":\"" + digest + "\"}]");
    ASSERT_EQ(Tool("inf write fullpatchinfo " + Q(dir / "full.json") + " " + Q(dir / "FullPatchInfo.inf"), dir), 0);
    std::string out;
    ASSERT_EQ(Tool("inf read fullpatchinfo " + Q(dir / "FullPatchInfo.inf"), dir, &out), 0);
    EXPECT_NE(out.find("\"url\" : \"full/KeLauncher\""), std::string::npos) << out;

    // What the programs would refuse, the tool refuses too.
    dir.Write("bad.json", "[{\"name\":\"../x\",\"md5\":\"" + digest + "\"}]");
    EXPECT_EQ(Tool("inf write versionhash " + Q(dir / "bad.json") + " " + Q(dir / "bad.inf"), dir), 1);
    EXPECT_FALSE(fs::exists(dir / "bad.inf"));
    // The first record ends at byte 34: 4 for the count, 4 for the name length, 10 for the name
    // and 16 for the digest. Cutting at 30 leaves its digest four bytes short.
    dir.Write("cut.inf", TempDir::Read(dir / "VersionHash.inf").substr(0, 30));
    EXPECT_EQ(Tool("inf read versionhash " + Q(dir / "cut.inf"), dir), 1);
    dir.Write("short.json", "[{\"name\":\"a\",\"md5\":\"0011\"}]");
    EXPECT_EQ(Tool("inf write versionhash " + Q(dir / "short.json") + " " + Q(dir / "x.inf"), dir), 1);
}
