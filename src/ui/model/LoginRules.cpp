/*
 * Turns result codes, click times and browser settings into answers without keeping any state. One
 * failed sign-in is looked up in both code tables, and a code that gives no box still gets an
 * error line.
 */
#include "ui/model/LoginRules.h"

namespace LoginRules {

const char* ErrorLineKey(std::int32_t code)
{
    switch (code) {
    case 100:
    case -100:
    case -94: return "TXT_blockIP";
    case -99: return "TXT_FailLogin";
    case -95: return "TXT_LOGIN_EMAIL_ERROR";
    default: return "TXT_WrongPW";  // -96 and every code the dialog does not know
    }
}

const char* FailBoxKey(std::int32_t code)
{
    // -94 and -99 show no box although ErrorLineKey knows them: -94 gives nullptr here and
    // "TXT_blockIP" there.
    switch (code) {
    case 100:
    case -100: return "TXT_blockIP";
    case -95: return "TXT_LOGIN_EMAIL_ERROR";
    default: return nullptr;
    }
}

SnsClick DecideSnsClick(bool listenerRunning, std::chrono::steady_clock::time_point lastClick,
                        std::chrono::steady_clock::time_point now)
{
    if (!listenerRunning)
        return SnsClick::Start;
    // Strictly more: a click exactly 4000 ms after the last one is still refused.
    return now - lastClick > kSnsRestartAfter ? SnsClick::Restart : SnsClick::Refuse;
}

std::vector<std::string> BrowserCommand(const std::string& executable, const std::string& privateSwitch,
                                        const std::string& url)
{
    if (executable.empty())
        return {};
    std::vector<std::string> argv{executable};
    std::string flag = privateSwitch;
    while (!flag.empty() && flag.back() == ' ')
        flag.pop_back();
    // A switch of blanks only has shrunk to nothing; pushing it would put an empty argument before
    // the address.
    if (!flag.empty())
        argv.push_back(flag);
    argv.push_back(url);
    return argv;
}

}  // namespace LoginRules
