/*
 * Runs a loopback HTTP service whose replies come from files read at start-up and a small
 * in-memory sign-in state. The constructor reads the configuration, installs a request hook that
 * logs and may delay requests, and then registers the handlers. Handlers run on server threads, so
 * they hold the State by shared_ptr and lock its mutex around accounts, one-time passwords, the
 * tour flag and holds. A sign-in goes from login_check, which sets a web token, through
 * makeOTP_v2, which issues a key and password pair, to checkOTP, which uses the pair up. The
 * destructor has to end the holds before it stops the service.
 */
#include "DemoService.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <json/json.h>

#include "core/MD5.h"

namespace fs = std::filesystem;

namespace {

using Request = LoopbackService::Request;
using Reply = LoopbackService::Reply;

// LoadFiles applies this limit only where ContentType returns an empty string, so a listed type
// such as .html is loaded whole at any size. A file of exactly 4 MiB is still read.
constexpr std::uintmax_t kTemplateLimit = 4 * 1024 * 1024;  // text files larger than this are served as they are
constexpr std::size_t kLoggedBody = 4096;
constexpr const char* kListenerUrl = "http://127.0.0.1:5096/";  // the launcher's social sign-in listener

// Gives an empty string when the file cannot be opened. The constructor relies on this: a missing
// service.json then fails to parse and is reported by the same error as a malformed one.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `from` must not be empty, since an empty pattern matches at every position and the loop would
// not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The result also steers LoadFiles: an empty string means the extension is not listed, and the
// file is then registered with File() instead of a page handler. The lookup is case-sensitive, so
// ".HTML" counts as unlisted.
std::string ContentType(const fs::path& file)
{
    // clang-format off
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
    };
    // clang-format on
    const auto it = types.find(file.extension().string());
    return it == types.end() ? "" : it->second;
}

// Decodes form text: "a%20b+c" becomes "a b c". A '%' without two hex digits behind it, as in
// "50%" or "%4", is kept as it stands.
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both digits were checked above, so stoi cannot throw here. For "%41" it yields 65,
            // the letter 'A', and the index then skips the two digits.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Form body "a=1&b=2" (values %-decoded).
std::map<std::string, std::string> ParseForm(const std::string& body)
{
    // The body is split at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays inside
    // its value. Parts without '=' are dropped, and emplace keeps the first of two equal names:
    // "a=1&a=2" gives a=1.
    std::map<std::string, std::string> fields;
    std::stringstream parts(body);
    std::string part;
    while (std::getline(parts, part, '&')) {
        const auto eq = part.find('=');
        if (eq != std::string::npos)
            fields.emplace(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
    }
    return fields;
}

// The JSON object of a "req={...}" body; null when there is none.
Json::Value ParseReq(const std::string& body)
{
    // The JSON arrives as one percent-encoded form field, so it has to be decoded as a form before
    // the reader sees it. Arrays, plain values and syntax errors come back as null, which Text()
    // reads as an object with no fields.
    const auto fields = ParseForm(body);
    const auto it = fields.find("req");
    Json::Value value;
    if (it == fields.end())
        return value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& text = it->second;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject())
        return Json::Value();
    return value;
}

std::string Text(const Json::Value& object, const char* name)
{
    // Indexing a const value does not add the name, and a missing member reads as null. Numbers
    // are not converted: a user_id sent as 17 instead of "17" comes out empty.
    const Json::Value& v = object[name];
    return v.isString() ? v.asString() : std::string();
}

Reply JsonReply(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    Reply reply;
    reply.body = Json::writeString(builder, value);
    reply.contentType = "application/json";
    return reply;
}

std::string Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below a second: 5042 ms since the epoch gives 42, printed
    // as "042".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form is needed because several server threads can write log lines at the same
    // time, and gmtime shares one static buffer.
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buffer;
}

}  // namespace

// Everything the handlers share. It is held by shared_ptr so that a handler can keep it without
// pointing back at the DemoService.
struct DemoService::State {
    struct Account {
        std::string id;
        std::string passwordMd5;
        std::string nickname;
        std::string webToken;  // of the last sign-in
    };
    struct Otp {
        std::string userId;
        std::string otp;
    };

    // Guards the fields that change while requests are served: web tokens, issued passwords, the
    // counter, the tour flag, the holds and `ending`. The helpers FindAccount, SignIn and IssueOtp
    // do not lock; their caller must already hold it.
    std::mutex mutex;
    std::vector<Account> accounts;
    std::string platformKey;
    std::vector<std::string> maintenance;  // service codes under maintenance (playable for white IPs)
    std::vector<std::string> closed;       // service codes not open for play
    std::map<std::string, Otp> otps;       // user key -> issued one-time password
    // Counts web tokens and one-time passwords together, so the numbers within either kind can
    // have gaps but no number is used twice.
    int issued = 0;
    bool tour = false;
    std::set<std::string> held;        // paths whose requests wait (DemoService::Hold)
    std::condition_variable released;  // a hold ended, or the service is ending
    bool ending = false;

    std::ofstream log;
    // Separate from `mutex`, so a slow disk write does not block handlers that need the sign-in
    // state.
    std::mutex logMutex;

    // The pointer leads into the vector and stays valid because accounts are added only in the
    // constructor, before the handlers are registered. Adding accounts later could move them and
    // leave such pointers dangling.
    Account* FindAccount(const std::string& id)
    {
        for (auto& a : accounts)
            if (a.id == id)
                return &a;
        return nullptr;
    }

    // A new web token for the account (the service's session).
    std::string SignIn(Account& account)
    {
        // Overwrites the previous token, so a client still holding an older one gets -90 from
        // makeOTP_v2.
        account.webToken = "demo-web-token-" + std::to_string(++issued);
        return account.webToken;
    }

    // A new user key and one-time password for the account.
    std::pair<std::string, std::string> IssueOtp(const Account& account)
    {
        ++issued;
        const std::string key = "demo-user-key-" + std::to_string(issued);
        // The remainder lies between 0 and 899999, so the password has six digits. With issued = 1
        // it is 107919; with issued = 114 the product 902766 wraps to 2766 and gives 102766.
        const std::string otp = std::to_string(100000 + (issued * 7919) % 900000);
        otps[key] = {account.id, otp};
        return {key, otp};
    }

    // On a server thread: returns once `path` is not held (or the service ends, or the limit passes).
    void WaitWhileHeld(const std::string& path)
    {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex while it sleeps, so other handlers and Release() can go on.
        // The limit counts for each request: when it passes, the path stays in `held` and the next
        // request for it waits anew.
        released.wait_for(lock, kHoldLimit, [&] { return ending || held.count(path) == 0; });
    }

    void Release(const std::string& path)
    {
        {
            std::lock_guard lock(mutex);
            held.erase(path);
        }
        // Waiters for different paths share this one condition variable, so all must wake and
        // check their own path; waking just one could pick a request that is still held.
        released.notify_all();
    }

    void Log(const Request& r)
    {
        Json::Value line;
        line["time"] = Now();
        line["method"] = r.method;
        line["path"] = r.path;
        line["query"] = r.query;
        // A body of 5000 bytes is logged as its first 4096 and "...", so the dots show that it was
        // cut.
        line["body"] = r.body.size() > kLoggedBody ? r.body.substr(0, kLoggedBody) + "..." : r.body;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::string text = Json::writeString(builder, line);
        // The line is built before the lock is taken and written whole under it, so lines of
        // parallel requests do not mix. Flushing each line lets a reader follow the log while the
        // service runs.
        std::lock_guard lock(logMutex);
        if (log.is_open())
            log << text << '\n' << std::flush;
    }
};

// Each failure sets error_ and returns before the hook and the routes are installed, so check Ok()
// before using the service.
DemoService::DemoService(const fs::path& dataFolder, int port, const fs::path& requestLog)
    : loopback_(std::make_unique<LoopbackService>(port)), state_(std::make_shared<State>())
{
    if (!loopback_->Ok()) {
        error_ = "cannot listen on 127.0.0.1:" + std::to_string(port);
        return;
    }
    std::error_code ec;
    const fs::path www = dataFolder / "www";
    if (!fs::is_directory(www, ec)) {
        error_ = "'" + www.string() + "' is not a folder (generate the demo data first)";
        return;
    }
    Json::Value config;
    {
        const std::string text = ReadFile(dataFolder / "service.json");
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // When the text parses but is not an object, `errors` is empty and the message ends after
        // the colon.
        if (!reader->parse(text.data(), text.data() + text.size(), &config, &errors) || !config.isObject()) {
            error_ = "'" + (dataFolder / "service.json").string() + "' is not a JSON object: " + errors;
            return;
        }
    }
    // A missing "accounts" list reads as null and loops zero times, leaving no accounts. Only the
    // MD5 of each password is kept, in the form that login_check compares with.
    for (const auto& a : config["accounts"])
        state_->accounts.push_back({Text(a, "id"), Md5HexOfString(Text(a, "password")), Text(a, "nickname"), {}});
    state_->platformKey = Text(config, "platform_key");
    for (const auto& code : config["maintenance"])
        state_->maintenance.push_back(code.asString());
    for (const auto& code : config["closed"])
        state_->closed.push_back(code.asString());

    if (!requestLog.empty()) {
        // The error code is not looked at here, because a folder that could not be made shows up
        // as a failed open just below.
        fs::create_directories(requestLog.parent_path(), ec);
        state_->log.open(requestLog, std::ios::app);
        if (!state_->log) {
            error_ = "cannot write the request log '" + requestLog.string() + "'";
            return;
        }
    }
    std::shared_ptr<State> state = state_;
    // Logging comes first, so a held request is in the log while it is still waiting. The lambda
    // copies the shared_ptr and does not capture `this`.
    loopback_->OnRequest([state](const Request& r) {
        state->Log(r);
        state->WaitWhileHeld(r.path);
    });
    LoadFiles(www);
    AddApiRoutes();
    AddSiteRoutes();
    AddTelemetryRoutes();
    AddDemoRoutes();
}

DemoService::~DemoService()
{
    {
        // The flag is set under the mutex so that a waiter between its check and its sleep cannot
        // miss the wake-up. Without the flag and the notification, the join below could last until
        // the hold limit passes.
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->released.notify_all();
    loopback_.reset();  // joins the server threads before the state goes
}

void DemoService::LoadFiles(const fs::path& www)
{
    const std::string base = BaseUrl();
    // Covers the whole folder, including the large files that the loop below skips.
    loopback_->ServeDir(www, "/");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(www, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const fs::path& file = it->path();
        const std::string path = "/" + fs::relative(file, www, ec).generic_string();
        const std::string type = ContentType(file);
        const std::uintmax_t size = it->file_size(ec);
        if (type.empty() && size > kTemplateLimit)
            continue;  // streamed by ServeDir
        // The content is read once, at construction. Later edits to a file registered from these
        // bytes do not show until a new DemoService is built.
        std::string bytes = ReadFile(file);
        // Text files only: a packed or binary file (it holds NUL bytes) is served as it is.
        if (bytes.find('\0') == std::string::npos && bytes.find("{{BASE}}") != std::string::npos)
            bytes = ReplaceAll(std::move(bytes), "{{BASE}}", base);
        if (type.empty()) {
            loopback_->File(path, bytes);
            continue;
        }
        // The handler owns copies of the bytes and the type, as it runs long after this loop
        // iteration has ended.
        auto page = [bytes, type](const Request&) {
            Reply reply;
            reply.body = bytes;
            reply.contentType = type;
            reply.headers.emplace_back("Cache-Control", "no-store");
            return reply;
        };
        loopback_->Handle("GET", path, page);
        if (file.extension() == ".html") {
            // Cuts the five characters of ".html": "/home.html" is also served as "/home". A .htm
            // page gets no such short path.
            const std::string bare = path.substr(0, path.size() - 5);
            loopback_->Handle("GET", bare, page);
            if (bare == "/home")
                loopback_->Handle("GET", "/", page);
            // "/help/index" loses its last five characters and is also served as "/help/". The
            // size test leaves out a top-level "/index", so "/" gets its handler from home.html
            // alone.
            if (bare.size() > 6 && bare.compare(bare.size() - 6, 6, "/index") == 0)
                loopback_->Handle("GET", bare.substr(0, bare.size() - 5), page);
        }
    }
}

void DemoService::AddApiRoutes()
{
    std::shared_ptr<State> state = state_;
    LoopbackService& s = *loopback_;

    // The two lists are checked independently: a code in neither gives play true and isMT false,
    // and a code in both gives play false and isMT true. An unknown code is not an error.
    s.Handle("POST", "/api/v1/kelauncher/check_maintenance", [state](const Request& r) {
        const std::string code = ParseForm(r.body)["service_code"];
        Json::Value reply;
        reply["result_code"] = 1;
        bool closed = false, maintenance = false;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& c : state->closed)
                closed = closed || c == code;
            for (const auto& c : state->maintenance)
                maintenance = maintenance || c == code;
        }
        reply["play"] = !closed;
        reply["isMT"] = maintenance;
        return JsonReply(reply);
    });

    // Sign-in check: -99 for an unknown ID or a fingerprint of another platform key, -96 for a
    // wrong password (the sign-in dialog's "wrong password" line).
    s.Handle("POST", "/api/v1/kelauncher/login_check", [state](const Request& r) {
        // Not const, because operator[] inserts an empty string for a missing field, which then
        // fails the comparisons like a wrong value.
        auto form = ParseForm(r.body);
        Json::Value reply;
        std::lock_guard lock(state->mutex);
        State::Account* account = state->FindAccount(form["user_id"]);
        // The null test must stand first, since the fingerprint is computed from the account's own
        // id followed by the platform key. It is checked before the password, so a bad fingerprint
        // gives -99 even when the password is right.
        if (account == nullptr || form["fingerprint"] != Md5HexOfString(account->id + state->platformKey)) {
            reply["code"] = -99;
        } else if (form["hash_password"] != account->passwordMd5) {
            reply["code"] = -96;
        } else {
            reply["code"] = 1;
            reply["tesmar_web_token"] = state->SignIn(*account);
            reply["user_nickName"] = account->nickname;
        }
        return JsonReply(reply);
    });

    // Launch arguments / restart hand-over: a fresh user key and one-time password. With a web
    // token (the launch-argument call) the token must be the account's current one.
    s.Handle("POST", "/api/member/makeOTP_v2", [state](const Request& r) {
        const Json::Value req = ParseReq(r.body);
        Json::Value reply;
        std::lock_guard lock(state->mutex);
        State::Account* account = state->FindAccount(Text(req, "user_id"));
        if (account == nullptr) {
            reply["result_code"] = -1;
        } else if (req.isMember("web_token") && Text(req, "web_token") != account->webToken) {
            reply["result_code"] = -90;
        } else {
            // If the first login_check produced "demo-web-token-1", this call moves the counter to
            // 2 and returns "demo-user-key-2" with the password 115838.
            const auto [key, otp] = state->IssueOtp(*account);
            reply["result_code"] = 1;
            reply["user_key"] = key;
            reply["user_otp"] = otp;
        }
        return JsonReply(reply);
    });

    // Gives the same answer for every account; neither the body nor the sign-in state is read.
    s.Handle("POST", "/api/v1/KesuAuthenticator/checkUseOTP", [](const Request&) {
        Json::Value reply;
        reply["result_code"] = 0;
        return JsonReply(reply);
    });

    // OTP sign-in (command-line hand-over, social sign-in): each issued pair signs in once.
    s.Handle("POST", "/api/member/checkOTP", [state](const Request& r) {
        const Json::Value req = ParseReq(r.body);
        Json::Value reply;
        std::lock_guard lock(state->mutex);
        // An unknown key, a wrong password and an account that no longer matches all end in the
        // same -1.
        const auto it = state->otps.find(Text(req, "user_key"));
        State::Account* account = nullptr;
        if (it != state->otps.end() && it->second.otp == Text(req, "user_otp"))
            account = state->FindAccount(it->second.userId);
        if (account == nullptr) {
            reply["result_code"] = -1;
            return JsonReply(reply);
        }
        // Erasing makes a second try with the same pair fail. `account` points into the accounts
        // and not into this map, so it stays valid after the erase.
        state->otps.erase(it);
        reply["result_code"] = 1;
        reply["user_id"] = account->id;
        reply["tesmar_web_token"] = state->SignIn(*account);
        reply["nickname"] = account->nickname;
        return JsonReply(reply);
    });

    s.AddIpInfo();

    // The two game start calls return fixed values and use different field names and success keys,
    // so they cannot share one handler.
    s.Handle("GET", "/game7/launcher/game_start", [](const Request&) {
        Json::Value reply;
        reply["code"] = 1;
        reply["token"] = "demo-game-token";
        reply["countryCode"] = "US";
        return JsonReply(reply);
    });
    s.Handle("GET", "/game8/launcher/game_start_otp", [](const Request&) {
        Json::Value reply;
        reply["RESULT"] = 1;
        reply["lang_code"] = "en";
        reply["user_key"] = "demo-game-user-key";
        return JsonReply(reply);
    });
}

void DemoService::AddSiteRoutes()
{
    std::shared_ptr<State> state = state_;
    LoopbackService& s = *loopback_;

    // The provider's page: the demo signs the first account in at once and hands the browser to
    // the launcher's listener, as the service's page does after a real provider sign-in.
    for (const char* provider : {"google", "facebook", "apple"}) {
        // `provider` is captured as a pointer, which is fine because it refers to a string literal
        // that lives as long as the program.
        s.Handle("GET", std::string("/sns/") + provider, [state, provider](const Request&) {
            std::string key, otp, nickname;
            {
                std::lock_guard lock(state->mutex);
                // front() must not be called on an empty list, and service.json may hold no
                // accounts.
                if (!state->accounts.empty()) {
                    std::tie(key, otp) = state->IssueOtp(state->accounts.front());
                    nickname = state->accounts.front().nickname;
                }
            }
            // The key and password contain only letters, digits and hyphens, so they go into the
            // query without percent-encoding.
            const std::string target =
                std::string(kListenerUrl) + "?user_key=" + key + "&user_otp=" + otp + "&result_code=1";
            Reply reply;
            reply.contentType = "text/html; charset=utf-8";
            reply.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo sign-in</title>"
                         "<meta http-equiv=\"refresh\" content=\"1;url=" +
                         target +
                         "\"></head><body style=\"font-family:sans-serif;background:#22222a;color:#eee\">"
                         "<p>Signed in with " +
                         std::string(provider) + " as " + nickname +
                         ". Returning to the launcher&hellip;</p>"
                         "<p><a style=\"color:#6cf\" href=\"" +
                         target + "\">Continue</a></p></body></html>";
            return reply;
        });
    }

    auto tokenAuth = [](const Request& r) {
        Reply reply;
        const std::string target = r.Param("returnURL");
        if (target.rfind("http://127.0.0.1", 0) == 0) {
            reply.status = 302;
            reply.headers.emplace_back("Location", target);
        } else {
            reply.status = 400;
            reply.body = "returnURL must stay on 127.0.0.1";
        }
        return reply;
    };
    s.Handle("GET", "/api/auth/token_auth", tokenAuth);
    s.Handle("GET", "/api/auth/token_auth/", tokenAuth);
}

void DemoService::AddTelemetryRoutes()
{
    LoopbackService& s = *loopback_;
    // Two prefixes and seven names make fourteen routes, for example
    // "/stage/watch/api/v1/launcher/heartbeat". The replies are fixed, but the request hook still
    // logs what the client sent.
    for (const char* prefix : {"/watch", "/stage/watch"})
        for (const char* name : {"download", "start", "heartbeat", "install", "patch", "login", "anonymous"})
            s.Json("POST", std::string(prefix) + "/api/v1/launcher/" + name, 200, "{\"result\":\"ok\"}");
    s.Json("POST", "/webhook/cgi-bin/webhook/send", 200, "{\"errcode\":0,\"errmsg\":\"ok\"}");
    s.Json("POST", "/webhook/cgi-bin/webhook/upload_media", 200,
           "{\"errcode\":0,\"errmsg\":\"ok\",\"media_id\":\"demo-media-1\"}");
}

void DemoService::SetTour(bool on)
{
    // Server threads read the flag in the "/demo/tour" handler, so the write needs the same mutex.
    std::lock_guard lock(state_->mutex);
    state_->tour = on;
}

void DemoService::Hold(const std::string& path)
{
    std::lock_guard lock(state_->mutex);
    // Call this before the request is expected, as one already past the hook is not stopped. Holds
    // are a set and do not add up: two calls for one path are ended by a single Release().
    state_->held.insert(path);
}

void DemoService::Release(const std::string& path) { state_->Release(path); }

void DemoService::AddDemoRoutes()
{
    std::shared_ptr<State> state = state_;
    // The handler only answers 204 with no body; the event's name is kept through the query field
    // of the request log.
    auto event = [](const Request&) {
        Reply reply;
        reply.status = 204;
        return reply;
    };
    loopback_->Handle("GET", "/demo/event", event);
    loopback_->Handle("POST", "/demo/event", event);
    loopback_->Handle("POST", "/demo/release", [state](const Request& r) {
        // Calls the State directly, like the public Release(), so both wake the waiting requests
        // in the same way. Releasing a path that is not held changes nothing.
        state->Release(r.Param("path"));
        Reply reply;
        reply.status = 204;
        return reply;
    });
    loopback_->Handle("GET", "/demo/tour", [state](const Request&) {
        Json::Value reply;
        std::lock_guard lock(state->mutex);
        reply["tour"] = state->tour;
        return JsonReply(reply);
    });
}
