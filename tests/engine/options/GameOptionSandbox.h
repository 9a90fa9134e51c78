#pragma once
// Sandbox of the per-game option tests: the state sandbox with an empty catalog, and catalog records
// and installs of the games a test names.
#include "core/Utilities.h"
#include "support/Sandbox.h"

class GameOptionSandbox : public StateSandbox {
protected:
    void SetUp() override
    {
        StateSandbox::SetUp();
        LoadCatalog({});
    }
    void TearDown() override { GameInfoList::GetInstance().Load("none"); }

    // A catalog record with the fields these tests use; live key "Soft\G<n>", stage key "Soft\S<n>".
    static GameInfo Game(std::int32_t index, std::string optionFileName = {}, std::string settingsProgram = {})
    {
        GameInfo g;
        g.gameIndex = index;
        g.displayName = "game " + std::to_string(index);
        g.optionFileName = std::move(optionFileName);
        g.settingsProgram = std::move(settingsProgram);
        g.live.registryKey = "Soft\\G" + std::to_string(index);
        g.stage.registryKey = "Soft\\S" + std::to_string(index);
        return g;
    }

    // Creates the game's HKCU key of `live` mode with "PATH" = `folder`.
    static void Install(std::int32_t index, const std::string& folder, bool live = true)
    {
        const std::string key = (live ? "Soft\\G" : "Soft\\S") + std::to_string(index);
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, key, folder, "game.bin", 1));
    }
};
