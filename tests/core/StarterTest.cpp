/*
 * Runs a copy of the starter program in a temporary folder and watches what it does with the
 * launcher beside it. The test and the stub launcher signal each other through files: the stub
 * creates "started", waits for "release", then creates "done".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "helpers/ChildProcess.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Copies only the starter, so a test that wants a launcher has to add one itself.
std::filesystem::path Install(const TempDir& dir)
{
    const auto program = dir / "KESU";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(KE_STARTER, program / "KESUStart");
    return program;
}

}  // namespace

TEST(Starter, StartsTheBootstrapperBesideItWithoutArgumentsAndDoesNotWait)
{
    TempDir dir;
    const auto program = Install(dir);
    std::filesystem::copy_file(KE_STARTER_STUB, program / "KESULauncher");
    std::filesystem::create_directories(dir / "elsewhere");

    // Started with arguments from another folder, as the autorun entry does.
    const auto r =
        RunChild({(program / "KESUStart").string(), "KESU_Restart", "--flag"}, (dir / "elsewhere").string(), false);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);

    ASSERT_TRUE(WaitForFile(program / "started"));
    // The stub waits for "release": the starter has ended while its bootstrapper still runs.
    EXPECT_FALSE(std::filesystem::exists(program / "done"));
    // The expected text is an argument count of 0 and the program folder as working directory. The
    // path is made canonical because the temporary folder may be reached through a symbolic link.
    EXPECT_EQ(TempDir::Read(program / "started"), "0\n" + std::filesystem::canonical(program).string() + "\n");

    std::ofstream(program / "release") << "go\n";
    // Waiting for "done" keeps the temporary folder in place until the stub has finished with it.
    EXPECT_TRUE(WaitForFile(program / "done"));
}

TEST(Starter, MissingBootstrapperIsSilent)
{
    TempDir dir;
    const auto program = Install(dir);
    const auto r = RunChild({(program / "KESUStart").string()}, dir.path().string());
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.output, "");
}
