#pragma once
// The first rung of the fixture ladder: a temporary program folder with a registry store of its own.
// The loopback service (NetFixture.h) and the patch sandbox (PatchSandbox.h) stand on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/GameInfoList.h"
#include "support/TempDir.h"

// A fresh temporary folder that is, for the life of the object, the home of the registry store of
// this process and of the children it starts (XDG_CONFIG_HOME = <folder>/config) and, with
// Cwd::Enter, the current directory (the program folder of the code under test). Both are put back,
// and the folder removed, at the end.
class TempSandbox : public TempDir {
public:
    enum class Cwd { Enter, Keep };
    explicit TempSandbox(Cwd cwd = Cwd::Enter);
    ~TempSandbox();

private:
    std::optional<std::filesystem::path> oldCwd_;
    std::optional<std::string> oldConfigHome_;
};

// Fixture over a TempSandbox (entered) with the built-in deployment settings.
class StateSandbox : public ::testing::Test {
protected:
    void SetUp() override;

    // Writes a file below the program folder.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) { return dir.Write(name, bytes); }
    static std::string Read(const std::filesystem::path& file) { return TempDir::Read(file); }
    const std::filesystem::path& Dir() const { return dir.path(); }
    // Switches the stage marker file on or off.
    void SetStage(bool stage);
    // Deployment settings: the built-in ones with these members overridden.
    static void Deploy(const std::string& jsonObject);

    // The catalog := `games`, written to "Info/gl_gameinfo.inf" and loaded.
    void LoadCatalog(const std::vector<GameInfo>& games);
    // The loaded catalog with `game` in place of the record of its index (added when missing).
    void PutCatalogGame(const GameInfo& game);

    TempSandbox dir;
};
