// The game list's data as the engine's workers see it: unknown games, ordering, one coalesced
// refresh, the text throttle, cancelling and the download-failure box.
#include "ui/model/GameViewModel.h"
#include "engine/EngineSeam.h"
#include "support/SeamFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    GameViewModel::Clock Get()
    {
        // The returned clock reads `now` through this object, so a later change of `now` takes
        // effect at the model's next reading. The FakeClock must stay in place and outlive the
        // model.
        return [this] { return now; };
    }
};

GameViewModel::LastStartReader Starts(std::map<std::int32_t, std::int64_t> times)
{
    // The map is captured by value, so the reader stays valid after Starts has returned. A game
    // not in the map reads as 0.
    return [times](std::int32_t g) {
        auto it = times.find(g);
        return it == times.end() ? 0 : it->second;
    };
}

// A call for an unknown index must neither create a tile nor ask for a refresh, and the queries
// answer false or 0. Even RemoveGame and SetExpanded accept such an index.
TEST(GameViewModel, CallsForAGameWithoutTileDoNothing)
{
    GameViewModel model({}, Starts({}));
    int refreshes = 0;
    model.SetRefreshCallback([&] { ++refreshes; });
    model.BeginGameProgress(5, 100, kTileInstalling);
    model.AddGameDownloadedBytes(5, "a.bin", 10);
    model.SetGamePatchProgress(5, 1, 2);
    model.SetGameFileCopying(5);
    model.SetGameMerging(5);
    model.SetGameReady(5);
    model.SetGameError(5, "E1", "broken");
    model.SetGameInstalling(5);
    model.SetGameRunningInstaller(5);
    model.SetGameIdle(5);
    model.SetGameStatusText(5, "TXT_GameInstall");
    model.RemoveGame(5);
    model.SetExpanded(5, true);
    EXPECT_FALSE(model.RequestCancel(5));
    EXPECT_FALSE(model.IsGameDownloadCancelled(5));
    EXPECT_FALSE(model.IsGamePatching(5));
    EXPECT_EQ(model.GetGameProgress(5), 0);
    EXPECT_TRUE(model.Tiles().empty());
    EXPECT_EQ(refreshes, 0);
}

TEST(GameViewModel, AddIsOncePerGame)
{
    // Counts how often the last start is read. Three AddGame calls for two games make two reads,
    // so the repeated one stops before reading.
    int reads = 0;
    GameViewModel model({}, [&](std::int32_t) { return ++reads, std::int64_t{1700000000}; });
    model.AddGame(3);
    model.AddGame(3);
    model.AddGame(4);
    const auto tiles = model.Tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].gameIndex, 3);
    EXPECT_EQ(tiles[0].lastStart, 1700000000);
    EXPECT_FALSE(tiles[0].busy);
    EXPECT_EQ(tiles[0].state, kTileReady);
    EXPECT_EQ(reads, 2);
    model.RemoveGame(3);
    ASSERT_EQ(model.Tiles().size(), 1u);
    EXPECT_EQ(model.Tiles()[0].gameIndex, 4);
}

// The worker's 10000 calls of 100 bytes add up to the announced 1,000,000. Just the first may ask
// for a refresh; the rest are covered by the request still open, so a fast download cannot swamp
// the window.
TEST(GameViewModel, AWorkerFloodAsksForOneRefreshUntilTheWindowTookIt)
{
    GameViewModel model({}, Starts({}));
    model.AddGame(1);
    model.BeginGameProgress(1, 1'000'000, kTileInstalling);
    std::atomic<int> refreshes{0};
    // The callback is set after AddGame and BeginGameProgress, so the count covers the flood
    // alone.
    model.SetRefreshCallback([&] { ++refreshes; });
    std::thread worker([&] {
        for (int i = 0; i < 10000; ++i)
            model.AddGameDownloadedBytes(1, "data.pak", 100);
    });
    worker.join();
    EXPECT_EQ(refreshes.load(), 1);
    // Taking the snapshot closes the open request. That is why SetGameIdle below can ask again and
    // the count reaches 2.
    const auto snapshot = model.TakeSnapshot();
    ASSERT_EQ(snapshot.tiles.size(), 1u);
    EXPECT_EQ(snapshot.tiles[0].doneBytes, 1'000'000u);
    EXPECT_EQ(snapshot.tiles[0].barPercent, 100);
    EXPECT_EQ(snapshot.tiles[0].currentFile, "data.pak");
    model.SetGameIdle(1);
    EXPECT_EQ(refreshes.load(), 2);
}

TEST(GameViewModel, UpdatesOfOneWorkerArriveInOrder)
{
    // The "window" takes a snapshot on every refresh request, on its own thread; what it sees must
    // follow the worker's order: bytes never go back, and the last view is the worker's last call.
    GameViewModel model({}, Starts({}));
    model.AddGame(2);
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
    // The callback just sets a flag and wakes the window thread; reading the model is left to that
    // thread.
    model.SetRefreshCallback([&] {
        std::lock_guard lock(m);
        pending = true;
        cv.notify_all();
    });
    std::atomic<bool> workerDone{false};
    std::vector<GameTileData> seen;
    std::thread window([&] {
        for (;;) {
            std::unique_lock lock(m);
            // The time limit matters at the end: workerDone is set without a notification, so a
            // wait without a limit might never return.
            cv.wait_for(lock, 50ms, [&] { return pending; });
            // Read before the snapshot on purpose. If the worker was done by now, the snapshot
            // below holds its last call; read afterwards, the loop could end on an older view.
            const bool done = workerDone.load();
            // Cleared before the snapshot, so a request that arrives while it is being taken sets
            // the flag again and leads to another round.
            pending = false;
            // Released before the model is read, because the refresh callback needs the same mutex
            // and would otherwise hold up the worker.
            lock.unlock();
            auto snapshot = model.TakeSnapshot();
            if (!snapshot.tiles.empty())
                seen.push_back(snapshot.tiles[0]);
            if (done)
                return;
        }
    });
    std::thread worker([&] {
        model.BeginGameProgress(2, 5000, kTileInstalling);
        for (int i = 0; i < 5000; ++i)
            model.AddGameDownloadedBytes(2, "f" + std::to_string(i), 1);
        model.SetGameInstalling(2);
        model.SetGameIdle(2);
        model.SetGameStatusText(2, "TXT_GameStart");
        workerDone = true;
    });
    worker.join();
    window.join();
    // Both threads are joined, so `seen` can be read here without a lock.
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Ready views are left out because SetGameIdle sets the bytes back to 0, a drop that is
        // intended.
        if (seen[i].state != kTileReady) {
            EXPECT_GE(seen[i].doneBytes, seen[i - 1].doneBytes) << i;
        }
    }
    const auto& last = seen.back();
    EXPECT_EQ(last.state, kTileReady);
    EXPECT_FALSE(last.busy);
    EXPECT_EQ(last.doneBytes, 0u);
    EXPECT_TRUE(last.currentFile.empty());
}

// The time moves only where the test moves it, so each step falls exactly inside or outside the
// 300 ms period. The bar follows each call, while the texts wait for the period.
TEST(GameViewModel, ProgressTextsAreThrottledExceptAtZeroAndHundred)
{
    FakeClock clock;
    GameViewModel model(clock.Get(), Starts({}));
    model.AddGame(1);
    model.BeginGameProgress(1, 1000, kTilePatching);
    // Fetches the tile anew for each check; a copy kept from earlier would not show later changes.
    auto tile = [&] { return model.Tiles()[0]; };
    EXPECT_EQ(tile().leftTextKey, "TXT_InPatch");
    EXPECT_EQ(tile().barColor, kPatchBarColor);

    model.AddGameDownloadedBytes(1, "a", 0);  // 0 %: texts at once
    EXPECT_EQ(tile().detailText, "0 %");
    EXPECT_EQ(tile().rightText, "0 Byte / 1000 Byte");
    clock.now += 100ms;
    model.AddGameDownloadedBytes(1, "a", 500);  // within 300 ms: the bar moves, the texts wait
    EXPECT_EQ(tile().barPercent, 50);
    EXPECT_EQ(tile().detailText, "0 %");
    // True means that a text is still waiting and the caller has to come back. Here 100 ms have
    // passed since the texts were last set; after the next step it is 301 ms, the text appears and
    // the answer is false.
    EXPECT_TRUE(model.FlushStaleTexts());  // held back: the period is not over yet
    EXPECT_EQ(tile().detailText, "0 %");
    clock.now += 201ms;
    EXPECT_FALSE(model.FlushStaleTexts());  // a burst's last step is shown once the period passed
    EXPECT_EQ(tile().detailText, "50 %");
    clock.now += 301ms;
    // 500 + 100 of 1000 bytes is 60 percent, and 301 ms after the flush the text may change again.
    model.AddGameDownloadedBytes(1, "a", 100);
    EXPECT_EQ(tile().detailText, "60 %");
    clock.now += 1ms;
    model.AddGameDownloadedBytes(1, "a", 400);  // 100 %: at once
    EXPECT_EQ(tile().detailText, "100 %");
    EXPECT_EQ(tile().rightText, "1000 Byte / 1000 Byte");

    // File counts of the patch worker: same period, and 100 % always.
    clock.now += 1ms;
    model.SetGamePatchProgress(1, 1, 10);
    EXPECT_EQ(tile().barPercent, 10);
    // The bar has moved to 1 of 10 files, but 1 ms after the last text the byte counts still
    // stand.
    EXPECT_EQ(tile().rightText, "1000 Byte / 1000 Byte");
    model.SetGamePatchProgress(1, 10, 10);
    EXPECT_EQ(tile().rightText, "10 / 10");
    model.SetGamePatchProgress(1, 5, 0);  // no total: nothing
    EXPECT_EQ(tile().barPercent, 100);

    model.SetGameFileCopying(1);
    EXPECT_EQ(tile().leftTextKey, "TXT_InPatchFileCopying");
    model.SetGameMerging(1);
    EXPECT_EQ(tile().leftTextKey, "TXT_InPatchMerging");
    model.SetGameReady(1);
    model.SetGameMerging(1);  // only while patching
    EXPECT_EQ(tile().leftTextKey, "TXT_InPatchMerging");
    EXPECT_EQ(tile().state, kTileReady);
    EXPECT_TRUE(tile().detailText.empty());
}

// The cancel flag outlives the download it stopped, so a worker that asks late still learns of it.
// BeginGameProgress clears it; otherwise the next download would count as cancelled from the
// start.
TEST(GameViewModel, CancelIsClearedByTheNextDownloadAndProgressNeedsAnOpenBusyTile)
{
    GameViewModel model({}, Starts({}));
    model.AddGame(1);
    EXPECT_FALSE(model.RequestCancel(1));  // ready: the click goes on
    model.BeginGameProgress(1, 200, kTileInstalling);
    model.AddGameDownloadedBytes(1, "a", 50);
    EXPECT_EQ(model.GetGameProgress(1), 0);  // collapsed
    model.SetExpanded(1, true);
    // 50 of 200 bytes is 25 percent. The same bytes read as 0 above, while the tile was closed.
    EXPECT_EQ(model.GetGameProgress(1), 25);
    EXPECT_TRUE(model.RequestCancel(1));
    EXPECT_TRUE(model.IsGameDownloadCancelled(1));
    model.SetGameIdle(1);
    EXPECT_TRUE(model.IsGameDownloadCancelled(1));  // stays until a new download or a ready click
    model.BeginGameProgress(1, 200, kTileInstalling);
    EXPECT_FALSE(model.IsGameDownloadCancelled(1));
    // The tile is still open, so this 0 comes from the byte count starting again.
    EXPECT_EQ(model.GetGameProgress(1), 0);

    // Opening one tile closes the others.
    model.AddGame(2);
    model.SetExpanded(2, true);
    EXPECT_FALSE(model.Tiles()[0].expanded);
    EXPECT_TRUE(model.Tiles()[1].expanded);
}

TEST(GameViewModel, ErrorNeedsBothTextsAndInstallingFillsTheBar)
{
    GameViewModel model({}, Starts({}));
    model.AddGame(1);
    model.BeginGameProgress(1, 100, kTilePatching);
    model.AddGameDownloadedBytes(1, "a", 30);
    // With either text empty the call is ignored and the tile goes on patching. With both it
    // returns to ready and its bytes go back to 0.
    model.SetGameError(1, "", "description");
    model.SetGameError(1, "E1", "");
    EXPECT_TRUE(model.IsGamePatching(1));
    model.SetGameError(1, "E1", "description");
    auto t = model.Tiles()[0];
    EXPECT_EQ(t.state, kTileReady);
    EXPECT_FALSE(t.busy);
    EXPECT_EQ(t.doneBytes, 0u);
    EXPECT_EQ(t.detailColor, kDefaultBarColor);

    // Installing starts here from a ready tile and fills the bar at once, with no bytes reported.
    model.SetGameInstalling(1);
    t = model.Tiles()[0];
    EXPECT_TRUE(t.busy);
    EXPECT_EQ(t.state, kTileInstalling);
    EXPECT_EQ(t.barPercent, 100);
    EXPECT_EQ(t.barColor, kInstallBarColor);
    model.SetGameStatusText(1, "TXT_GameInstall");
    EXPECT_EQ(model.Tiles()[0].executeCaptionKey, "TXT_GameInstall");
}

TEST(GameViewModel, DownloadFailureBoxReturnsAfterTheAnswer)
{
    auto box = std::make_shared<RecordingBox>();
    // The box is set before the worker starts and taken away after it has ended, so the call
    // cannot miss it and later tests do not inherit it.
    EngineSeam::SetMessageBox(box);
    GameViewModel model({}, Starts({}));
    std::thread worker([&] { model.ShowDownloadFailMessage(); });
    worker.join();
    EngineSeam::SetMessageBox(nullptr);
    const auto shown = box->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].twoButtons);
    EXPECT_TRUE(shown[0].centerOnMainWindow);
}

}  // namespace
