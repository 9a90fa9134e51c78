/*
 * Gives a test its own configuration folder, deployment and game catalog, so it does not touch the
 * user's settings. TempSandbox changes the process environment and, on request, the working
 * folder, and puts both back when destroyed. Catalog changes go through LoadCatalog, which writes
 * a scrambled file and has the game list read it.
 */
#include "support/Sandbox.h"

#include <algorithm>
#include <cstdlib>

#include "core/Deployment.h"
#include "core/ScrambledString.h"

TempSandbox::TempSandbox(Cwd cwd)
{
    // The old value is copied before setenv can invalidate the pointer. If there was none, the
    // destructor unsets the variable instead of setting it to empty.
    if (const char* home = std::getenv("XDG_CONFIG_HOME"))
        oldConfigHome_ = home;
    const auto config = path() / "config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (cwd == Cwd::Enter) {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(path());
    }
}

TempSandbox::~TempSandbox()
{
    if (oldCwd_) {
        // The old folder may be gone by now, and a destructor must not throw.
        std::error_code ignored;
        std::filesystem::current_path(*oldCwd_, ignored);
    }
    if (oldConfigHome_)
        ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

void StateSandbox::SetUp() { OverrideDeployment(DeploymentSettings::BuiltIn()); }

void StateSandbox::SetStage(bool stage)
{
    if (stage)
        dir.Write("_stagemode.txt", "");
    else
        std::filesystem::remove(dir / "_stagemode.txt");
}

void StateSandbox::Deploy(const std::string& jsonObject)
{
    std::string error;
    OverrideDeployment(DeploymentSettings::WithOverrideText(jsonObject, &error));
    ASSERT_EQ(error, "") << jsonObject;
}

void StateSandbox::LoadCatalog(const std::vector<GameInfo>& games)
{
    const auto file = dir.Write("Info/gl_gameinfo.inf", GameInfoList::Serialize(games, ScrambleKey()));
    GameInfoList::GetInstance().Load(file.string());
}

// Replaces the game with the same index or appends a new one, then rewrites the whole catalog. The
// final check confirms that the entry survived being written and read back.
void StateSandbox::PutCatalogGame(const GameInfo& game)
{
    std::vector<GameInfo> games = GameInfoList::GetInstance().GetGames();
    const auto same =
        std::find_if(games.begin(), games.end(), [&](const GameInfo& g) { return g.gameIndex == game.gameIndex; });
    if (same != games.end())
        *same = game;
    else
        games.push_back(game);
    LoadCatalog(games);
    ASSERT_EQ(GameInfoList::GetInstance().FindGame(game.gameIndex).displayName, game.displayName);
}
