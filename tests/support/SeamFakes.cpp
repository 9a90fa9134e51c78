#include "support/SeamFakes.h"

RecordingBox::RecordingBox(std::shared_ptr<EventLog> log_) : log(std::move(log_)) {}

// Returns the preset answer at once, without waiting for a user. The lock ends before the log is
// written, so the two are not held together.
int RecordingBox::ShowMessageBox(const MessageBoxDlg& box)
{
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(box);
    }
    log->Add("box:" + box.message);
    return answer.load();
}

std::vector<MessageBoxDlg> RecordingBox::Shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::string> RecordingBox::Messages() const
{
    std::vector<std::string> out;
    // Shown returns a copy made under the lock, so the loop runs without holding it.
    for (const auto& box : Shown())
        out.push_back(box.message);
    return out;
}

// Forgets the boxes only; the event log and the preset answer stay as they are.
void RecordingBox::Clear()
{
    std::lock_guard lock(mutex_);
    shown_.clear();
}

RecordingPage::RecordingPage(std::shared_ptr<EventLog> log_) : log(std::move(log_)) {}

void RecordingPage::ExecuteJavaScript(const std::string& script)
{
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
    }
    log->Add("script:" + script);
}

void RecordingPage::CloseMainWindow()
{
    // Closing is counted and logged, and nothing is really closed.
    ++closes;
    log->Add("close");
}

std::vector<std::string> RecordingPage::Scripts() const
{
    std::lock_guard lock(mutex_);
    return scripts_;
}

RecordingGameView::RecordingGameView(std::shared_ptr<EventLog> log_) : log(std::move(log_)) {}

// Adds up the bytes of all games in one total and leaves no line in the log.
void RecordingGameView::AddGameDownloadedBytes(std::int32_t, const std::string&, std::uint64_t bytes)
{
    downloaded += bytes;
}

// The one flag applies to every game index.
bool RecordingGameView::IsGameDownloadCancelled(std::int32_t) { return cancel.load(); }

void RecordingGameView::AddGame(std::int32_t gameIndex) { log->Add("AddGame " + std::to_string(gameIndex)); }

void RecordingGameView::RemoveGame(std::int32_t gameIndex) { log->Add("RemoveGame " + std::to_string(gameIndex)); }

void RecordingGameView::LayoutTiles() { log->Add("LayoutTiles"); }

// The log line leaves out the game index and shows the mode as a number, for example
// "BeginGameProgress 2048 1".
void RecordingGameView::BeginGameProgress(std::int32_t, std::uint64_t totalBytes, TileState mode)
{
    log->Add("BeginGameProgress " + std::to_string(totalBytes) + " " + std::to_string(mode));
}

void RecordingGameView::SetGamePatchProgress(std::int32_t, std::int32_t done, std::int32_t total)
{
    log->Add("Progress " + std::to_string(done) + "/" + std::to_string(total));
}

void RecordingGameView::SetGameFileCopying(std::int32_t) { log->Add("FileCopying"); }

void RecordingGameView::SetGameMerging(std::int32_t) { log->Add("Merging"); }

void RecordingGameView::SetGameReady(std::int32_t) { log->Add("Ready"); }

// Code and text are joined by " | ", so empty ones still leave a line. PatchGameView calls this
// before it decides whether to drop the task.
void RecordingGameView::SetGameError(std::int32_t, const std::string& code, const std::string& description)
{
    log->Add("Error " + code + " | " + description);
}
