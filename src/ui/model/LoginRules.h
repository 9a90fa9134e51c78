#pragma once
// The sign-in dialog's decisions, free of windows: what a sign-in result code shows, whether a
// social sign-in click may start a listener, and how the default browser is started.
//
// Thread contract: pure functions; any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace LoginRules {

// Text-table key of the dialog's error line after a failed sign-in with `code`.
const char* ErrorLineKey(std::int32_t code);
// Message key of the box shown before the error line ("TXT_FailLogin" title), or nullptr when the
// code shows no box.
const char* FailBoxKey(std::int32_t code);

// A social sign-in click: start a listener (none runs), restart it (one runs and the click that
// started it lies more than kSnsRestartAfter back) or refuse with "TXT_SNS_LoginStateError".
enum class SnsClick { Start, Restart, Refuse };
inline constexpr std::chrono::milliseconds kSnsRestartAfter{4000};
SnsClick DecideSnsClick(bool listenerRunning, std::chrono::steady_clock::time_point lastClick,
                        std::chrono::steady_clock::time_point now);

// The argv that opens `url` in a private window of the default browser: {executable, switch, url}
// when the browser is known (its switch without the trailing blank), else empty (the caller then
// opens the address through the desktop's handler).
std::vector<std::string> BrowserCommand(const std::string& executable, const std::string& privateSwitch,
                                        const std::string& url);

}  // namespace LoginRules
