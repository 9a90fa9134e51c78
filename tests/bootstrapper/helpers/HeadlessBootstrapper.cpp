// Test program that runs the bootstrapper's whole logic without its window: copied into a program
// folder as "KESULauncher", it behaves like the real one, with a queue for the window's messages.
// Settings come from the environment:
//   KESU_TEST_DEPLOYMENT   deployment settings file (JSON) replacing the built-in addresses
//   KESU_TEST_BOX_ANSWERS  answers of the message boxes in order, "ok" or "cancel" (then "ok")
//   KESU_TEST_BOX_LOG      file that gets one line per box: "<title>|<message>|<answer>"
//   KESU_TEST_PROGRESS_LOG file that gets "begin N" and "pos N" lines
// The registry store and the lock folder follow XDG_CONFIG_HOME, the message sockets XDG_RUNTIME_DIR.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "bootstrapper/CKESULauncherApp.h"
#include "core/Deployment.h"
#include "engine/EngineSeam.h"
#include "platform/ProgramFolder.h"

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void AppendLine(const std::string& file, const std::string& line)
{
    if (file.empty())
        return;
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
    out.flush();
}

class ScriptedBox : public IMessageBox {
public:
    ScriptedBox()
    {
        std::stringstream list(Env("KESU_TEST_BOX_ANSWERS"));
        for (std::string a; std::getline(list, a, ',');)
            answers_.push_back(a);
    }
    int ShowMessageBox(const MessageBoxDlg& box) override
    {
        std::lock_guard lock(mutex_);
        std::string answer = "ok";
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        std::string message = box.message;
        for (char& c : message) {
            if (c == '\n')
                c = ' ';
        }
        AppendLine(Env("KESU_TEST_BOX_LOG"), box.title + "|" + message + "|" + answer);
        return answer == "cancel" ? kIdCancel : kIdOk;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> answers_;
};

class QueueWindow : public IBootstrapWindow {
public:
    void BeginProgress(std::int32_t count) override
    {
        AppendLine(Env("KESU_TEST_PROGRESS_LOG"), "begin " + std::to_string(count));
    }
    void SetProgressPos(std::int32_t position) override
    {
        AppendLine(Env("KESU_TEST_PROGRESS_LOG"), "pos " + std::to_string(position));
    }
    void Post(BootstrapMessage message) override
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(message);
        cv_.notify_one();
    }
    // The next message; nullopt when none arrived within `ms`.
    std::optional<BootstrapMessage> Next(int ms)
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !queue_.empty(); }))
            return std::nullopt;
        const auto m = queue_.front();
        queue_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<BootstrapMessage> queue_;
};

}  // namespace

int main(int argc, char** argv)
{
    platform::EnterProgramDir();
    if (const std::string file = Env("KESU_TEST_DEPLOYMENT"); !file.empty())
        OverrideDeployment(DeploymentSettings::WithOverrides(file));
    EngineSeam::SetMessageBox(std::make_shared<ScriptedBox>());

    CKESULauncherApp app({platform::ProgramDir(), std::vector<std::string>(argv + 1, argv + argc), nullptr, {}});
    app.LoadLanguageText();
    QueueWindow window;
    app.InitDialog(&window);
    for (;;) {
        // Read "finished" before looking at the queue: a finished worker has posted everything.
        const bool finished = app.WorkerFinished();
        if (const auto m = window.Next(finished ? 0 : 50)) {
            if (app.HandleMessage(*m))
                break;
        } else if (finished) {
            break;  // nothing can arrive any more (a box answered without a follow-up)
        }
    }
    app.Shutdown();
    EngineSeam::SetMessageBox(nullptr);
    return 0;
}
