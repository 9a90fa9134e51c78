// The readers of the launcher's own files (saved accounts, options, deployment settings, INI and
// PatchInfo files, Info files, text tables, crash records, file digests) meet a FIFO, a folder, a
// socket or a device at their file's name: each returns at once, logs one line and goes on as
// with a missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CrashHandler.h"
#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LanguageInfo.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/MD5.h"
#include "core/ProfileFile.h"
#include "core/TextTable.h"
#include "core/UserAccounts.h"
#include "core/UserOptions.h"
#include "platform/RegistryStore.h"
#include "support/OddFiles.h"
#include "support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

class FileReaders : public StateSandbox {
protected:
    void SetUp() override
    {
        StateSandbox::SetUp();
        // What the options reader falls back to when the options file is missing.
        const auto& reg = platform::Registry();
        ASSERT_TRUE(reg.CreateKey(platform::RegistryRoot::HKCU, LauncherConst::RegistryKey));
        ASSERT_TRUE(reg.WriteDword(platform::RegistryRoot::HKCU, LauncherConst::RegistryKey, "Language", 7));
    }
};

struct Reader {
    const char* name;
    const char* file;  // below the program folder
    // Read the way the launcher reads it; the outcome as text.
    std::function<std::string(const fs::path& file)> read;
    // Its writer replaces a link at the name (never writes through it): the reader refuses links,
    // also one to a regular file with this good content.
    std::optional<std::string> contentThroughLink;
};

std::vector<Reader> Readers()
{
    return {
        {"saved accounts", "UserOption/kesu_Account.dat",
         [](const fs::path& f) {
             std::string ids;
             for (const auto& id : LoadUserAccounts(f))
                 ids += id + ";";
             return ids;
         },
         EncodeUserAccounts({"player1"})},
        {"user options", kUserOptionsFile,
         [](const fs::path&) {
             LauncherContext context;
             context.LoadUserOptions();
             return std::to_string(context.GetLanguageId()) + "/" + std::to_string(context.GetCloseAction());
         },
         EncodeUserOptions(UserOptions{2, 1, 2, 0})},
        {"deployment settings", "deployment.json",
         [](const fs::path& f) {
             std::string error;
             const auto settings = DeploymentSettings::WithOverrides(f, &error);
             return settings.Text("webhook_key") + "|" + error;
         },
         std::nullopt},
        {"INI file", "KSG01/PatchInfo/Patch.ini",
         [](const fs::path& f) { return ReadProfileString(f, "Patch", "version").value_or("<none>"); },
         "[Patch]\nversion=7\n"},
        {"PatchInfo version", "KSG02/PatchInfo/Patch.inf",
         [](const fs::path& f) {
             return std::to_string(
                 GameInfoList::ReadPatchInfoVersion(f.parent_path().parent_path().string(), "Patch.inf"));
         },
         std::nullopt},
        {"Info file", "Info/LanguageInfo.inf",
         [](const fs::path& f) { return std::to_string(ReadLanguageInfoFile(f).size()); }, std::nullopt},
        {"text table", "texttable_en.txt",
         [](const fs::path& f) {
             TextTable table;
             table.Load("en", f.parent_path().string());
             return table.GetText("TXT_Error");
         },
         std::nullopt},
        {"file digest", "KSG03/data.pak", [](const fs::path& f) { return Md5HexOfFile(f); }, std::nullopt},
        {"crash record", "dmp/KeLauncher 20261217041500.dmp",
         [](const fs::path& f) {
             CrashRecord record;
             return std::string(ReadCrashRecord(f, record) ? "read" : "none");
         },
         "KESU crash record\nsignal: 11 SIGSEGV\n"},
    };
}

TEST_F(FileReaders, ReturnAtOnceLogAndGoOnAsWithAMissingFile)
{
    RefusalLines lines;
    for (const auto& reader : Readers()) {
        const fs::path file = Dir() / reader.file;
        const std::string missing = reader.read(file);
        ASSERT_TRUE(lines.Take().empty()) << reader.name;
        if (reader.contentThroughLink) {  // the content is good: read as a regular file, it counts
            Write(reader.file, *reader.contentThroughLink);
            EXPECT_NE(reader.read(file), missing) << reader.name;
            fs::remove(file);
        }
        for (const auto& odd : kOddCases) {
            if (odd.kind == OddKind::FileLink && !reader.contentThroughLink)
                continue;  // written through its link, so read through it
            SCOPED_TRACE(std::string(reader.name) + " at a " + odd.name);
            const OddFile planted(file, odd.kind, reader.contentThroughLink.value_or(""));
            std::string outcome;
            ASSERT_TRUE(ReturnsPromptly([&] { outcome = reader.read(file); }, file));
            EXPECT_EQ(outcome, missing);
            const auto logged = lines.Take();
            ASSERT_EQ(logged.size(), 1u);
            const std::string kind = odd.isLink && reader.contentThroughLink ? "a symbolic link" : odd.kindText;
            EXPECT_NE(logged[0].find(std::string(reader.file) + "': it is " + kind), std::string::npos) << logged[0];
        }
    }
}

// The refusal reaches the program's log, with the file's path and its kind.
TEST_F(FileReaders, ARefusalIsLogged)
{
    ASSERT_TRUE(StartLogging(Dir() / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    struct StopLogAtEnd {
        ~StopLogAtEnd() { StopDiagnostics(); }
    } stopLog;
    const fs::path file = Dir() / "UserOption/kesu_Account.dat";
    const OddFile fifo(file, OddKind::Fifo);
    ASSERT_TRUE(ReturnsPromptly([&] { EXPECT_TRUE(LoadUserAccounts(file).empty()); }, file));
    StopDiagnostics();
    std::string log;
    for (const auto& entry : fs::directory_iterator(Dir() / "log"))
        log += Read(entry.path());
    EXPECT_NE(log.find("Couldn't read '" + file.string() + "': it is a FIFO, not a regular file; treated as missing"),
              std::string::npos)
        << log;
}

}  // namespace
