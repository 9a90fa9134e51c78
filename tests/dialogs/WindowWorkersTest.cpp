// Windows never wait for their workers: against the loopback service holding a reply, the restore
// window ignores Escape, Enter and its close while its worker runs and reports a failure that comes
// later; a quit lets it go at once; the sign-in window's EXIT during a held check and a stopped
// social sign-in during a held one-time-password check return at once and change nothing after.
#include "support/NetFixture.h"
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "net/HttpTransfer.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "platform/RegistryStore.h"
#include "support/MaintenanceCheck.h"
#include "support/RestoreList.h"
#include "ui/CImageButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/MessageBoxService.h"
#include "ui/MessageBoxWindow.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameRestoreDlg.h"
#include "ui/dialogs/LoginDlg.h"
#include "ui/model/DialogWorkers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int32_t kGame = 3;
constexpr const char* kGameKey = "Soft\\G3";
constexpr const char* kFilePath = "/restore/Data/level1.pak";
constexpr const char* kLoginPath = "/v1/kelauncher/login_check";
constexpr const char* kOtpPath = "/member/checkOTP";
// Bounds that turn a hang into a failure; the waits they bound end in well under a second.
constexpr auto kWorkersEnd = 20s;

std::string Text(const char* key) { return TextTable::GetInstance().GetText(key); }

std::vector<std::string> Messages(const std::vector<MessageBoxDlg>& boxes)
{
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.message);
    return out;
}

class WindowWorkersTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        // Time-outs far beyond the held replies: a window that waited for its worker would wait
        // until the service answers, which these tests see (replied_).
        NetworkWeb::RequestTimeouts t = NetworkWeb::GetRequestTimeouts();
        t.totalMs = 120000;
        t.lowSpeedSeconds = 120;
        NetworkWeb::SetRequestTimeouts(t);
        TransferOptions transfers = HttpTransfer::Defaults();
        transfers.lowSpeedTime = std::chrono::seconds(120);
        HttpTransfer::SetDefaults(transfers);
        LauncherContext::GetInstance().SetNetwork(std::make_shared<LauncherContextNetwork>());
        svc.AddApiRoutes();
        EngineSeam::SetMessageBox(boxes_);
        Host() = DialogHost{};
        Host().webApi = std::make_shared<NetworkWebApi>();
        Host().updateLoginState = [this](const std::string& code) { loginStates_.push_back(code); };
    }
    void TearDown() override
    {
        gate_->Open();
        EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd)) << "a window's worker is left running";
        HttpTransfer::SetDefaults(transfers_);
        EngineSeam::SetMessageBox(nullptr);
        Host() = DialogHost{};
        LauncherContext::GetInstance().Logout();
        GameInfoList::GetInstance().Load("none");
        NetFixture::TearDown();
    }

    // Game 3 installed with a damaged file; the restore list names its good copy, whose download
    // the service holds until the gate opens and then answers `fileStatus`.
    void RestoreWithHeldFile(int fileStatus)
    {
        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "Game 3";
        g.serviceCode = "KSG03";
        for (GameModeInfo* mode : {&g.live, &g.stage}) {
            mode->registryKey = kGameKey;
            mode->restoreUrl = svc.Url("/restore/");
            mode->restoreListUrl = svc.Url("/restore/RestoreInfo.inf");
        }
        LoadCatalog({g});
        const fs::path folder = dir / "games" / "g3";
        fs::create_directories(folder / "Data");
        std::ofstream(folder / "Data" / "level1.pak") << "damaged";
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, kGameKey, folder.string() + "/", "game.bin", 1));
        svc.File("/restore/RestoreInfo.inf", MakeList({{"Data\\level1.pak", "good level"}}));
        Hold("GET", kFilePath, {fileStatus, fileStatus == 200 ? "good level" : "gone", "text/plain", {}});
    }
    // The service answers `reply` on (method, path) only once the gate opens; `replied_` counts
    // the answers it gave.
    void Hold(const std::string& method, const std::string& path, LoopbackService::Reply reply)
    {
        svc.Handle(method, path, [gate = gate_, replied = replied_, reply](const LoopbackService::Request&) {
            gate->Wait();
            ++*replied;
            return reply;
        });
    }
    bool WaitForRequest(const char* path) { return svc.WaitForRequests(path, 1, std::chrono::seconds(30)); }

    const TransferOptions transfers_ = HttpTransfer::Defaults();
    std::shared_ptr<MessageBoxService> boxes_ = std::make_shared<MessageBoxService>();
    std::shared_ptr<ReplyGate> gate_ = std::make_shared<ReplyGate>();
    std::shared_ptr<std::atomic<int>> replied_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> loginStates_;
};

// Escape, Enter and the window's close leave a running restore alone; its failure, once the held
// download fails, is reported in its box and ends the window.
TEST_F(WindowWorkersTest, RestoreWindowStaysWhileItsWorkerRunsAndReportsALaterFailure)
{
    RestoreWithHeldFile(500);
    GameRestoreDlg restore(kGame);
    restore.show();
    ASSERT_TRUE(WaitForRequest(kFilePath));

    // The worker named the file and its step before it asked for the file.
    restore.Refresh();
    EXPECT_EQ(restore.FileName()->WindowText(), QStringLiteral("level1.pak"));
    EXPECT_EQ(restore.ProgressBar()->LeftText().toStdString(), Text("TXT_GameRestore_downloading"));
    EXPECT_FALSE(restore.ProgressBar()->LeftText().isEmpty());

    QTest::keyClick(&restore, Qt::Key_Escape);
    QTest::keyClick(&restore, Qt::Key_Return);
    restore.close();
    restore.reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(restore.isVisible());
    EXPECT_TRUE(restore.WorkerHoldsWindow());

    MessageBoxWindow::SetNextAnswer(kIdOk);
    gate_->Open();
    ASSERT_TRUE(WaitFor([&] { return !restore.isVisible(); }, 30000));
    const std::vector<MessageBoxDlg> shown = MessageBoxWindow::TakeAnsweredBoxes();
    EXPECT_EQ(Messages(shown), std::vector<std::string>{Text("TXT_GameRestore_Fail")});
    // Over the launcher's window, as every engine box, not in the middle of the screen.
    EXPECT_TRUE(!shown.empty() && shown.back().centerOnMainWindow);
    EXPECT_EQ(restore.result(), kIdOk);
    EXPECT_EQ(TempDir::Read(dir / "games" / "g3" / "Data" / "level1.pak"), "damaged");
}

// A restore that succeeds: the held download arrives, the file is put in place, and the bar's step
// text is the worker's last step, the text of the apply step.
TEST_F(WindowWorkersTest, RestoreWindowShowsTheApplyStepOfASuccessfulRestore)
{
    RestoreWithHeldFile(200);
    GameRestoreDlg restore(kGame);
    restore.show();
    ASSERT_TRUE(WaitForRequest(kFilePath));

    MessageBoxWindow::SetNextAnswer(kIdOk);
    gate_->Open();
    ASSERT_TRUE(WaitFor([&] { return !restore.isVisible(); }, 30000));
    const std::vector<MessageBoxDlg> shown = MessageBoxWindow::TakeAnsweredBoxes();
    EXPECT_EQ(Messages(shown), std::vector<std::string>{Text("TXT_GameRestore_Success")});
    EXPECT_TRUE(!shown.empty() && shown.back().centerOnMainWindow);
    EXPECT_EQ(TempDir::Read(dir / "games" / "g3" / "Data" / "level1.pak"), "good level");
    restore.Refresh();
    EXPECT_EQ(restore.FileName()->WindowText(), QStringLiteral("level1.pak"));
    EXPECT_EQ(restore.ProgressBar()->LeftText().toStdString(), Text("TXT_GameRestore_Appling"));
    EXPECT_FALSE(restore.ProgressBar()->LeftText().isEmpty());
}

// A quit during a restore (the teardown cancels the windows' workers) lets the window close and go
// at once, while the service still holds the download: the download is aborted, the worker ends
// on its own, and no box follows.
TEST_F(WindowWorkersTest, QuitDuringARestoreLetsTheWindowGoAtOnce)
{
    RestoreWithHeldFile(200);
    {
        GameRestoreDlg restore(kGame);
        restore.show();
        ASSERT_TRUE(WaitForRequest(kFilePath));
        EXPECT_FALSE(DialogWorkers::AbandonAll(0ms));  // the worker is still in its download
        restore.reject();
        EXPECT_FALSE(restore.isVisible());
    }
    EXPECT_EQ(*replied_, 0) << "the window waited for the held download";
    EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd)) << "the download was not aborted";
    EXPECT_EQ(*replied_, 0);
    gate_->Open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
    EXPECT_EQ(TempDir::Read(dir / "games" / "g3" / "Data" / "level1.pak"), "damaged");
}

// EXIT while the service holds the sign-in check: the window goes at once, the check's request is
// aborted, and the late success signs nobody in and shows nothing.
TEST_F(WindowWorkersTest, SignInExitDuringAHeldCheckAbandonsIt)
{
    Hold("POST", kLoginPath,
         {200, R"({"result_code":1,"web_token":"late-token","nickname":"late"})", "application/json", {}});
    {
        LoginDlg dlg;
        dlg.show();
        dlg.IdEdit()->setText("player1");
        dlg.PasswordEdit()->setText("secret");
        QTest::mouseClick(dlg.LoginButton(), Qt::LeftButton, {}, {5, 5});
        ASSERT_TRUE(WaitForRequest(kLoginPath));
        QTest::mouseClick(dlg.ExitButton(), Qt::LeftButton, {}, {5, 5});
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), kIdCancel);
    }
    EXPECT_EQ(*replied_, 0) << "the window waited for the held check";
    EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd)) << "the check's request was not aborted";
    gate_->Open();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(LauncherContext::GetInstance().IsSignedIn());
    EXPECT_TRUE(loginStates_.empty());
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

// The browser came back and the service holds the one-time-password check: stopping the listener
// returns at once, and the check's later success changes no sign-in state and reaches no window.
TEST_F(WindowWorkersTest, StoppedSocialSignInNeverSignsIn)
{
    Hold("POST", kOtpPath,
         {200, R"({"result_code":1,"user_id":"late-user","web_token":"late-token"})", "application/json", {}});
    LoginDlg dlg;
    dlg.snsSettings.port = 0;
    dlg.snsSettings.closePageUrl = svc.Url("/close.html");
    dlg.browserOpener = [](const std::string&) {};
    dlg.show();
    dlg.OnBnClickedSocial(kServerLoginGoogle);
    ASSERT_NE(dlg.ListenerPort(), 0);
    const std::string callback =
        "http://127.0.0.1:" + std::to_string(dlg.ListenerPort()) + "/?user_key=KEY&user_otp=OTP";
    // The browser's return; the listener answers it before the check starts.
    ASSERT_EQ(std::system(("curl -s -m 30 -o /dev/null '" + callback + "'").c_str()), 0);
    ASSERT_TRUE(WaitForRequest(kOtpPath));

    dlg.StopSnsListener();
    EXPECT_EQ(*replied_, 0) << "Stop waited for the held check";
    EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd)) << "the check's request was not aborted";
    gate_->Open();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(LauncherContext::GetInstance().IsSignedIn());
    EXPECT_TRUE(LauncherContext::GetInstance().GetUserKey().empty());
    EXPECT_TRUE(loginStates_.empty());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

}  // namespace
