// The small state files of ours - saved accounts, user options, a game's Patch.ini, a crash report's try count - are
// never written or chmod-ed through a symbolic link planted at their name: the link is moved aside
// as it is, its target keeps its bytes and mode, and the file is written as a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "core/CrashHandler.h"
#include "core/ProfileFile.h"
#include "core/UserAccounts.h"
#include "core/UserOptions.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(OwnFiles, ALinkAtTheNameIsMovedAsideAndItsTargetKept)
{
    const struct {
        const char* what;
        const char* name;
        std::function<bool(const fs::path&)> save;
    } writers[] = {
        {"saved accounts", "UserAccount.dat", [](const fs::path& file) { return SaveUserAccounts(file, {"player"}); }},
        {"user options", "kesu_Option.dat",
         [](const fs::path& file) { return WriteUserOptionsFile(file, UserOptions{}); }},
        {"a game's Patch.ini (language code, version stamp)", "Patch.ini",
         [](const fs::path& file) { return WriteProfileString(file, "patch", "version", "3"); }},
        {"crash report tries", "KeLauncher 20240305090703.dmp.tries",
         [](const fs::path& file) {
             const fs::path record = file.parent_path() / file.stem();
             return CountCrashReportTry(record) == 1;
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        const fs::path victim = dir.Write("victim", "theirs");
        ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
        fs::create_directories(dir / "own");
        fs::create_symlink("../victim", dir / "own" / w.name);

        EXPECT_TRUE(w.save(dir / "own" / w.name));
        EXPECT_EQ(TempDir::Read(victim), "theirs");
        EXPECT_EQ(TempDir::OctalMode(victim), "644");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "own" / w.name)));
        EXPECT_NE(TempDir::Read(dir / "own" / w.name), "theirs");
        int kept = 0;
        for (const auto& e : fs::directory_iterator(dir / "own"))
            kept += e.path().filename().string().starts_with(std::string(w.name) + ".corrupt-") && e.is_symlink();
        EXPECT_EQ(kept, 1);
    }
}

}  // namespace
