/*
 * Keeps the installed game view, message box and page script as shared owners in one mutex-guarded
 * registry and passes the engine's calls to whichever is installed at that moment. The getters
 * copy the owner under the lock and the call itself runs after the lock is released, so a message
 * box waiting for its answer does not hold up other threads. Downloaders reach the game view
 * through a permanent forwarder instead of a direct pointer. The script helpers escape their
 * values before placing them between quotes.
 */
#include "engine/EngineSeam.h"

#include "core/TextTable.h"

#include <cstdio>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<IGameView> gameView;
    std::shared_ptr<IMessageBox> messageBox;
    std::shared_ptr<IPageScript> pageScript;
};

// Created on first use, which C++ makes thread-safe, so a static initializer in another source
// file may already register an implementation.
Registry& Seams()
{
    static Registry registry;
    return registry;
}

}  // namespace

int MessageBoxDlg::DoModal() const
{
    const auto box = EngineSeam::MessageBox();
    return box ? box->ShowMessageBox(*this) : kIdCancel;
}

namespace {

// The replaced owner is released while the mutex is held. If it was the last one, its destructor
// runs here and must not call back into EngineSeam, because std::mutex is not recursive.
template <typename T> void Store(std::shared_ptr<T> Registry::*slot, std::shared_ptr<T> value)
{
    auto& r = Seams();
    std::lock_guard lock(r.mutex);
    r.*slot = std::move(value);
}

template <typename T> std::shared_ptr<T> Load(std::shared_ptr<T> Registry::*slot)
{
    auto& r = Seams();
    std::lock_guard lock(r.mutex);
    return r.*slot;
}

}  // namespace

namespace EngineSeam {

namespace {

// The downloaders keep a plain pointer to their receiver. They get this forwarder, which never
// dies and holds the installed view for the length of each call, so a view removed while a
// download reports to it lives until that call returns.
class DownloadViewForwarder : public IGameDownloadView {
public:
    void AddGameDownloadedBytes(std::int32_t gameIndex, const std::string& fileName, std::uint64_t bytes) override
    {
        if (const auto view = GameView())
            view->AddGameDownloadedBytes(gameIndex, fileName, bytes);
    }
    bool IsGameDownloadCancelled(std::int32_t gameIndex) override
    {
        // Without a view the answer is false, so removing the view does not cancel a running
        // download.
        const auto view = GameView();
        return view && view->IsGameDownloadCancelled(gameIndex);
    }
};

IGameDownloadView* Forwarder()
{
    static auto* const forwarder = new DownloadViewForwarder;  // never destroyed: downloads may outlive main
    return forwarder;
}

}  // namespace

void SetGameView(std::shared_ptr<IGameView> view)
{
    auto& r = Seams();
    std::lock_guard lock(r.mutex);
    // Receiver and view change under one lock, so two concurrent calls cannot leave the forwarder
    // set with no view behind it, or the reverse.
    DownloadReceivers::SetGameView(view ? Forwarder() : nullptr);
    r.gameView = std::move(view);
}

std::shared_ptr<IGameView> GameView() { return Load(&Registry::gameView); }
void SetMessageBox(std::shared_ptr<IMessageBox> box) { Store(&Registry::messageBox, std::move(box)); }
std::shared_ptr<IMessageBox> MessageBox() { return Load(&Registry::messageBox); }
void SetPageScript(std::shared_ptr<IPageScript> page) { Store(&Registry::pageScript, std::move(page)); }
std::shared_ptr<IPageScript> PageScript() { return Load(&Registry::pageScript); }

void ExecuteJavaScript(const std::string& script)
{
    if (const auto page = PageScript())
        page->ExecuteJavaScript(script);
}

}  // namespace EngineSeam

std::string EscapeJsString(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; bytes from 0x80 up would then be negative and pass the < 0x20
        // test below, which would break UTF-8 text.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '<': out += "\\x3C"; continue;
        default: break;
        }
        // A \x escape takes exactly two digits, so byte 0x01 followed by 'A' gives \x01A, which
        // the script still reads as two characters.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside older script engines' literals.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own ++i this passes the three bytes of the character.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Service code a'b with state x gives kEsuGameButtonChange('a\'b','x').
std::string MakeGameButtonChangeScript(std::string_view serviceCode, std::string_view state)
{
    return "kEsuGameButtonChange('" + EscapeJsString(serviceCode) + "','" + EscapeJsString(state) + "')";
}

namespace EngineSeam {

std::string Text(const std::string& key) { return TextTable::GetInstance().GetText(key); }

int ShowBox(const std::string& title, const std::string& message, bool errorColor, bool okOnly)
{
    MessageBoxDlg box;
    box.CenterOnMainWindow();
    box.SetText(title, message);
    if (okOnly)
        box.SetOkOnly();
    if (errorColor)
        box.UseErrorColor();
    return box.DoModal();
}

}  // namespace EngineSeam
