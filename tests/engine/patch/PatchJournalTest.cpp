// A patch journal that cannot be read never counts as a finished patch: it is moved aside, and the
// backups in the game folder with the version the patch was asked for decide what the files are.
#include <gtest/gtest.h>

#include "engine/patch/PatchJournal.h"
#include "support/TempDir.h"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBackup = std::string("data/music.pak") + kPatchBackupSuffix;

// Names in `folder` that begin with "PatchJournal.txt.corrupt-".
std::vector<fs::path> KeptJournals(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(std::string(kPatchJournalName) + ".corrupt-"))
            out.push_back(e.path());
    return out;
}

TEST(PatchJournal, AnUnreadableJournalWithoutBackupsIsMovedAsideAndTheFilesStay)
{
    const struct {
        const char* name;
        const char* text;  // nullptr: planted as below
        bool link;         // a link to a whole journal elsewhere, which names a game file as added
    } cases[] = {
        {"empty", "", false},
        {"garbage", "\x01\x02 not a journal\n", false},
        {"cut before its last line", "KEPATCHJOURNAL 1 1 3\nN\tdata/music.pak\n", false},
        {"bad versions", "KEPATCHJOURNAL 1 one 3\nEND\n", false},
        {"link", nullptr, true},
        {"folder", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path game = dir / "game", patch = dir / "game/Output/Patch/G";
        dir.Write("game/data/music.pak", "version 1");
        fs::create_directories(patch);
        const fs::path journal = patch / kPatchJournalName;
        const std::string elsewhere = "KEPATCHJOURNAL 1 1 3\nN\tdata/music.pak\nEND\n";
        if (c.text)
            dir.Write("game/Output/Patch/G/PatchJournal.txt", c.text);
        else if (c.link)
            fs::create_symlink(dir.Write("elsewhere.txt", elsewhere), journal);
        else
            fs::create_directory(journal);

        EXPECT_EQ(RecoverPatchJournal(game.string(), patch.string(), 1), PatchRecovery::SetAside);

        EXPECT_EQ(TempDir::Read(game / "data/music.pak"), "version 1") << "nothing read through a link";
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
        const auto kept = KeptJournals(patch);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fs::is_symlink(kept[0]), c.link);
        if (c.link) {
            EXPECT_EQ(TempDir::Read(dir / "elsewhere.txt"), elsewhere);
        }
        EXPECT_EQ(RecoverPatchJournal(game.string(), patch.string(), 1), PatchRecovery::NoJournal);
    }
}

TEST(PatchJournal, BackupsBesideAnUnreadableJournalAreJudgedByTheVersionAsked)
{
    const struct {
        const char* name;
        std::int32_t version;  // the game's VERSION now
        std::optional<std::int32_t> asked;
        PatchRecovery result;
        const char* music;  // data/music.pak afterwards
        bool backupKept;
        bool journalAside;
    } cases[] = {
        {"copy interrupted: put back", 1, 3, PatchRecovery::RolledBack, "version 1", false, true},
        {"version written: committed", 3, 3, PatchRecovery::Committed, "version 3", false, true},
        {"a newer version published since", 3, 2, PatchRecovery::Committed, "version 3", false, true},
        {"version asked unknown: nothing decided", 1, std::nullopt, PatchRecovery::Failed, "version 3", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path game = dir / "game", patch = dir / "game/Output/Patch/G";
        dir.Write("game/data/music.pak", "version 3");
        dir.Write("game/" + kBackup, "version 1");
        dir.Write("game/data/music.pak.~123.4", "a leftover temporary file");
        dir.Write("game/Output/Patch/G/PatchJournal.txt", "garbage");

        EXPECT_EQ(RecoverPatchJournal(game.string(), patch.string(), c.version, c.asked), c.result);

        EXPECT_EQ(TempDir::Read(game / "data/music.pak"), c.music);
        EXPECT_EQ(fs::exists(game / kBackup), c.backupKept);
        EXPECT_EQ(KeptJournals(patch).size(), c.journalAside ? 1u : 0u);
        EXPECT_EQ(fs::exists(patch / kPatchJournalName), !c.journalAside);
        EXPECT_EQ(fs::exists(game / "data/music.pak.~123.4"), c.backupKept);
    }
}

// A backup whose file is absent is the file's only copy (a patch ended between the rename and the
// copy): every drop of a backup puts it back instead, whether a repair ends the patch (its journal
// naming the files, or unreadable) or a recovery finds the patch committed. A backup whose file is
// there goes.
TEST(PatchJournal, ABackupWhoseFileIsAbsentIsPutBackNeverRemoved)
{
    const std::string voiceBackup = std::string("data/voice.pak") + kPatchBackupSuffix;
    const char* whole = "KEPATCHJOURNAL 1 1 3\nR\tdata/music.pak\nR\tdata/voice.pak\nEND\n";
    const struct {
        const char* name;
        const char* journal;
        bool repair;  // DropPatchLeftovers; else the recovery at VERSION 3, the version asked
    } cases[] = {
        {"repair, the journal names the files", whole, true},
        {"repair, the journal cannot be read", "garbage", true},
        {"committed recovery", whole, false},
        {"committed recovery, the journal cannot be read", "garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path game = dir / "game", patch = dir / "game/Output/Patch/G";
        dir.Write("game/" + kBackup, "version 1");  // data/music.pak itself is absent
        dir.Write("game/data/voice.pak", "version 3");
        dir.Write("game/" + voiceBackup, "version 1");
        dir.Write("game/Output/Patch/G/PatchJournal.txt", c.journal);

        if (c.repair)
            EXPECT_TRUE(DropPatchLeftovers(game.string(), patch.string()));
        else
            EXPECT_EQ(RecoverPatchJournal(game.string(), patch.string(), 3, 3), PatchRecovery::Committed);

        EXPECT_EQ(TempDir::Read(game / "data/music.pak"), "version 1");
        EXPECT_FALSE(fs::exists(game / kBackup));
        EXPECT_EQ(TempDir::Read(game / "data/voice.pak"), "version 3");
        EXPECT_FALSE(fs::exists(game / voiceBackup));
        EXPECT_FALSE(fs::exists(patch / kPatchJournalName));
    }
}

}  // namespace
