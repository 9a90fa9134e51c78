#pragma once
// Sandbox of the per-game option tests: a fresh temporary program folder made the current
// directory, its own registry store ($XDG_CONFIG_HOME), the built-in deployment settings, and a
// catalog of the games a test names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/ScrambledString.h"
#include "core/Utilities.h"
#include "support/TempDir.h"

class GameOptionSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        OverrideDeployment(DeploymentSettings::BuiltIn());
        LoadCatalog({});
    }
    void TearDown() override
    {
        GameInfoList::GetInstance().Load("none");
        std::filesystem::current_path(oldCwd_);
    }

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

    void LoadCatalog(const std::vector<GameInfo>& games)
    {
        dir_.Write("Info/gl_gameinfo.inf", GameInfoList::Serialize(games, ScrambleKey()));
        GameInfoList::GetInstance().Load("Info/gl_gameinfo.inf");
    }

    // Creates the game's HKCU key of `live` mode with "PATH" = `folder`.
    static void Install(std::int32_t index, const std::string& folder, bool live = true)
    {
        const std::string key = (live ? "Soft\\G" : "Soft\\S") + std::to_string(index);
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, key, folder, "game.bin", 1));
    }

    void SetStage(bool stage)
    {
        if (stage)
            dir_.Write("_stagemode.txt", "");
        else
            std::filesystem::remove(dir_ / "_stagemode.txt");
    }

    std::filesystem::path Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }
    static std::string Read(const std::filesystem::path& file) { return TempDir::Read(file); }
    const std::filesystem::path& Dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path oldCwd_;
};
