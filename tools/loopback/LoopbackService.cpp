#include "LoopbackService.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <httplib.h>

#ifndef KE_LOOPBACK_CERT_DIR
#error "KE_LOOPBACK_CERT_DIR must name the folder of the generated test certificates"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// HTTP header names ignore case, so Header("range") has to find "Range".
bool IEquals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A body source: bytes in memory or a file on disk (streamed, never loaded whole).
struct Body {
    // When set, the body is in memory and `file` is ignored. The shared pointer keeps the bytes
    // alive for a reply in progress even if File() replaces the entry.
    std::shared_ptr<const std::string> bytes;
    std::filesystem::path file;
    // Fixed when the body is looked up; ranges and the announced length are worked out from it, so
    // a file that shrinks later makes Read fail.
    std::uint64_t size = 0;

    // Reads [offset, offset+length) into `out`; false on a read error.
    bool Read(std::uint64_t offset, std::size_t length, std::string& out) const
    {
        if (bytes) {
            // `offset` must not lie past the end, or assign throws; callers stay below `size`.
            out.assign(*bytes, offset, length);
            return true;
        }
        out.resize(length);
        // The file is opened anew for each piece, so a slow or stalled reply holds no descriptor
        // between pieces.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        std::size_t got = 0;
        while (got < length) {
            // pread may return less than asked, hence the loop. A return of 0 means the file ended
            // early, and the short count then makes the result false.
            const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        out.resize(got);
        return got == length;
    }
};

// Parsed single range [first, last] against a size; nullopt = no (usable) Range header.
struct RangeAsk {
    // False means the header is absent or unusable and the whole body is sent; true with
    // `satisfiable` false leads to a 416.
    bool present = false;
    bool satisfiable = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// With a size of 1000, "bytes=-200" gives 800 to 999, "bytes=500-" gives 500 to 999 and
// "bytes=900-2000" is clipped to 900 to 999. "bytes=1000-" starts past the end and is present but
// not satisfiable.
RangeAsk ParseRange(const std::string& header, std::uint64_t size)
{
    RangeAsk r;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return r;
    const std::string rangeText = header.substr(prefix.size());
    if (rangeText.find(',') != std::string::npos)
        return r;  // several ranges: answered with the whole body
    const auto dash = rangeText.find('-');
    if (dash == std::string::npos)
        return r;
    r.present = true;
    const std::string a = rangeText.substr(0, dash);
    const std::string b = rangeText.substr(dash + 1);
    try {
        if (a.empty()) {
            if (b.empty())
                return r;
            const std::uint64_t n = std::stoull(b);
            if (n == 0 || size == 0)
                return r;
            // A suffix longer than the body means the whole body: the last 5000 bytes of 1000
            // start at 0.
            r.first = n >= size ? 0 : size - n;
            r.last = size - 1;
        } else {
            r.first = std::stoull(a);
            r.last = b.empty() ? size - 1 : std::min<std::uint64_t>(std::stoull(b), size - 1);
            if (r.first >= size || (!b.empty() && std::stoull(b) < r.first))
                return r;
        }
    } catch (...) {
        // stoull throws on text that isn't a number and on one that is too large; such a header is
        // treated as if it weren't there.
        r.present = false;
        return r;
    }
    r.satisfiable = true;
    return r;
}

// The ending is compared as written, so "A.JSON" counts as unknown and gets the octet-stream type,
// as does a path without a dot.
std::string ContentTypeFor(const std::string& path)
{
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "json")
        return "application/json";
    if (ext == "htm" || ext == "html")
        return "text/html";
    if (ext == "txt" || ext == "lst" || ext == "inf")
        return "text/plain";
    if (ext == "png")
        return "image/png";
    return "application/octet-stream";
}

}  // namespace

// Worker threads and the owner's thread both use this state. `mutex` guards everything from
// `stopping` down, while `server`, `thread` and `ok` are set up by the constructor alone. The
// mutex isn't recursive, so no callback may be run while it is held.
struct LoopbackService::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    bool ok = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // new request recorded, or stopping
    bool stopping = false;

    std::map<std::pair<std::string, std::string>, Handler> routes;  // (method, path)
    // Keyed by the exact request path; an entry here wins over any folder.
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::vector<std::pair<std::string, std::filesystem::path>> dirs;  // prefix, folder
    // Keyed by path alone, so a fault hits every method on that path.
    std::map<std::string, std::pair<FaultKind, FaultOptions>> faults;
    // Grows in the order of arrival until ClearRequests empties it.
    std::vector<Recorded> recorded;
    std::function<void(const Request&)> observer;

    // Waits until the service stops or `d` passes; true when stopping.
    bool SleepUnlessStopping(std::chrono::milliseconds d)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // `changed` is also notified for each recorded request; the predicate sends such a wake-up
        // back to sleep for the rest of the time.
        return changed.wait_for(lock, d, [this] { return stopping; });
    }
    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Looks for an in-memory file first, then for a regular file in the folder with the longest
    // matching prefix. With "/" and "/full/" registered, "/full/Info/a.txt" is looked up as
    // Info/a.txt in the second folder, and a miss there doesn't fall back to the first.
    std::optional<Body> FindBody(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = files.find(path); it != files.end())
            return Body{it->second, {}, it->second->size()};
        const std::pair<std::string, std::filesystem::path>* best = nullptr;
        for (const auto& d : dirs) {
            // The strict comparison means that of two folders with the same prefix the one
            // registered first is used.
            if (path.compare(0, d.first.size(), d.first) == 0 && (!best || d.first.size() > best->first.size()))
                best = &d;
        }
        if (!best)
            return std::nullopt;
        const std::string rest = path.substr(best->first.size());
        std::filesystem::path file = best->second;
        std::stringstream parts(rest);
        std::string part;
        bool any = false;
        while (std::getline(parts, part, '/')) {
            if (part.empty())
                continue;
            // Dot segments would let a request name something outside the folder, so they count as
            // not found.
            if (part == "." || part == ".." || part.find('\0') != std::string::npos)
                return std::nullopt;
            file /= part;
            any = true;
        }
        struct stat st {};
        // `any` is false when the path names just the prefix itself; there is no folder listing or
        // index page.
        if (!any || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return Body{nullptr, file, static_cast<std::uint64_t>(st.st_size)};
    }

    // Copies the request before any reply is made, so Requests and WaitForRequests can see it
    // while its answer is still pending, also when a fault breaks that answer.
    Recorded Record(const httplib::Request& req)
    {
        Recorded r;
        r.method = req.method;
        r.path = req.path;
        const auto q = req.target.find('?');
        r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        for (const auto& p : req.params)
            r.params.emplace(p.first, p.second);
        for (const auto& h : req.headers)
            r.headers.emplace_back(h.first, h.second);
        r.body = req.body;
        for (const auto& f : req.files)
            r.parts.push_back({f.second.name, f.second.filename, f.second.content_type, f.second.content});
        r.remoteAddr = req.remote_addr;
        std::function<void(const Request&)> observe;
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(r);
            // The observer is copied under the lock and called after it is released, so it may
            // call Requests, Fault and the like, which take the same mutex.
            observe = observer;
        }
        changed.notify_all();
        if (observe)
            observe(r);
        return r;
    }

    static void SetReply(httplib::Response& res, const Reply& reply)
    {
        res.status = reply.status;
        for (const auto& h : reply.headers)
            res.set_header(h.first, h.second);
        res.set_content(reply.body, reply.contentType);
    }

    // Streams `body` bytes [first, first+count) with an optional cut (close after `cut` bytes)
    // and an optional stall / rate limit.
    void Stream(httplib::Response& res, const Body& body, std::uint64_t first, std::uint64_t count,
                const std::string& type, std::optional<std::uint64_t> cut, bool stallAfterCut,
                std::chrono::milliseconds stall, std::size_t rate)
    {
        // The announced length is `count` even if a cut is set, so a client can notice the missing
        // rest. The lambda runs after this function has returned and thus holds copies of
        // everything except the service state.
        res.set_content_provider(count, type,
                                 [this, body, first, cut, stallAfterCut, stall, rate](size_t offset, size_t length,
                                                                                      httplib::DataSink& sink) {
                                     // `offset` counts from the start of this reply, not of the
                                     // file; `first` is added only when reading.
                                     if (cut && offset >= *cut) {
                                         if (stallAfterCut)
                                             SleepUnlessStopping(stall);
                                         return false;  // close the connection without the rest
                                     }
                                     // The library asks for all that is left, so the cap keeps a
                                     // large file from being read into memory at once.
                                     std::size_t n = std::min<std::size_t>(length, 256 * 1024);
                                     if (cut)
                                         n = std::min<std::size_t>(n, *cut - offset);
                                     if (rate) {
                                         // A tenth of the rate is sent after each wait of 100 ms:
                                         // at 50000 bytes per second that is 5000 bytes a time.
                                         // The lower bound of 1 keeps a tiny rate from giving
                                         // empty pieces that never advance.
                                         n = std::max<std::size_t>(1, std::min<std::size_t>(n, rate / 10));
                                         if (SleepUnlessStopping(std::chrono::milliseconds(100)))
                                             return false;
                                     }
                                     if (Stopping())
                                         return false;
                                     std::string chunk;
                                     if (!body.Read(first + offset, n, chunk))
                                         return false;
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    }

    // A body with the Range rules of a CDN file.
    // `sendBytes`: break the reply off after this many body bytes (0 = half of it); nullopt: whole.
    void ServeBody(const httplib::Request& req, httplib::Response& res, const Body& body, const std::string& type,
                   bool honourRange, std::size_t rate, std::optional<std::uint64_t> sendBytes = std::nullopt)
    {
        res.set_header("Accept-Ranges", "bytes");
        RangeAsk r;
        if (honourRange && req.has_header("Range"))
            r = ParseRange(req.get_header_value("Range"), body.size);
        // Has to come before the 200 or 206 is chosen, since `first` and `last` mean nothing for
        // an unsatisfiable range.
        if (r.present && !r.satisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body.size));
            res.set_content("", "text/plain");
            return;
        }
        std::uint64_t first = 0, count = body.size;
        res.status = 200;
        if (r.present) {
            first = r.first;
            // Both ends are included: 500 to 999 of 1000 bytes is a count of 500, sent with "bytes
            // 500-999/1000".
            count = r.last - r.first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
                                                std::to_string(body.size));
        }
        if (count == 0) {
            res.set_content("", type);
            return;
        }
        std::optional<std::uint64_t> cut;
        // The cut is measured within the part being sent. With `sendBytes` 0, a reply of 500 bytes
        // breaks off after 250; a value above the count sends everything.
        if (sendBytes)
            cut = *sendBytes ? std::min(*sendBytes, count) : count / 2;
        Stream(res, body, first, count, type, cut, false, {}, rate);
    }

    // Makes the reply for one faulty request. Some kinds replace the answer outright, others send
    // the real body in a broken way through ServeBody or Stream. Routes aren't asked, so a body
    // comes from the files and folders or from the options.
    void ApplyFault(const httplib::Request& req, httplib::Response& res, FaultKind kind, const FaultOptions& o)
    {
        // Falls back to the text in the options when nothing is stored under the path, so a fault
        // works without a file behind it.
        auto bodyOf = [&]() {
            if (auto b = FindBody(req.path))
                return *b;
            auto s = std::make_shared<const std::string>(o.body);
            return Body{s, {}, s->size()};
        };
        const std::string type = ContentTypeFor(req.path);
        switch (kind) {
        // Sends the given body even when it is empty, whereas the next two kinds put in a default
        // page.
        case FaultKind::Status:
            res.status = o.status ? o.status : 500;
            res.set_content(o.body, "text/html");
            return;
        case FaultKind::NotFound:
            res.status = o.status ? o.status : 404;
            res.set_content(o.body.empty() ? "<html><body>404 Not Found</body></html>" : o.body, "text/html");
            return;
        case FaultKind::ServerError:
            res.status = o.status ? o.status : 500;
            res.set_content(o.body.empty() ? "<html><body>500 Internal Server Error</body></html>" : o.body,
                            "text/html");
            return;
        case FaultKind::Truncated: ServeBody(req, res, bodyOf(), type, true, 0, o.sendBytes); return;
        // A Range header is answered with 200 and the whole body, which a resuming client must not
        // append to what it has.
        case FaultKind::IgnoreRange: ServeBody(req, res, bodyOf(), type, false, 0); return;
        case FaultKind::Slow:
            ServeBody(req, res, bodyOf(), type, true, o.bytesPerSecond ? o.bytesPerSecond : 1);
            return;
        case FaultKind::Chunked: {
            const Body b = bodyOf();
            res.status = 200;
            // Chunked replies carry no total length. A body of 2500 bytes goes out as 1000, 1000
            // and 500, and the call at offset 2500 ends it.
            res.set_chunked_content_provider(type, [this, b](size_t offset, httplib::DataSink& sink) {
                if (offset >= b.size || Stopping()) {
                    sink.done();
                    return true;
                }
                std::string chunk;
                const std::size_t n = std::min<std::uint64_t>(b.size - offset, 1000);
                if (!b.Read(offset, n, chunk))
                    return false;
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        }
        case FaultKind::StallBeforeHeaders:
            // The library sends nothing until the handler returns, so waiting here holds back the
            // status line too. Stopping the service cuts the wait short.
            SleepUnlessStopping(o.stall);
            res.status = 503;
            res.set_content("stalled", "text/plain");
            return;
        case FaultKind::StallAfterHeaders: {
            const Body b = bodyOf();
            res.status = 200;
            // Here 0 really means no body bytes before the stall, unlike in ServeBody, where it
            // means half.
            const std::uint64_t cut = std::min<std::uint64_t>(o.sendBytes, b.size);
            if (b.size == 0) {
                SleepUnlessStopping(o.stall);
                res.set_content("", type);
                return;
            }
            Stream(res, b, 0, b.size, type, cut, true, o.stall, 0);
            return;
        }
        case FaultKind::Redirect: res.set_redirect(o.location, o.status ? o.status : 302); return;
        // Points back at the full request target with its query, so a client that follows it asks
        // for the same thing again.
        case FaultKind::RedirectLoop: res.set_redirect(req.target, o.status ? o.status : 302); return;
        case FaultKind::Endless: {
            auto chunk = std::make_shared<const std::string>(o.body.empty() ? std::string(64 * 1024, 'x') : o.body);
            res.status = 200;
            // 0 means no end: the chunk repeats until the client leaves or the service stops. With
            // 100000 and the default chunk, 65536 bytes are followed by 34464.
            const std::size_t end = o.sendBytes;
            res.set_chunked_content_provider(type, [this, chunk, end](size_t offset, httplib::DataSink& sink) {
                if (Stopping() || (end && offset >= end)) {
                    sink.done();
                    return true;
                }
                const std::size_t n = end ? std::min(chunk->size(), end - offset) : chunk->size();
                return sink.write(chunk->data(), n);  // false once the client is gone
            });
            return;
        }
        }
    }

    // A fault hides a route, and a route hides a file of the same path. Fault and handler are
    // copied under the lock and used after it, because they may wait for long or call back into
    // the service.
    void Dispatch(const httplib::Request& req, httplib::Response& res)
    {
        // Ranges are answered here, never by the library (faults must be able to ignore them).
        const_cast<httplib::Request&>(req).ranges.clear();
        const Recorded record = Record(req);

        std::optional<std::pair<FaultKind, FaultOptions>> fault;
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (auto it = faults.find(req.path); it != faults.end()) {
                fault = it->second;
                // A count of 2 spoils two requests: it drops to 1, then to 0, where the entry is
                // removed and the third request is answered normally. A count that starts at 0 is
                // never lowered, so the fault stays until ClearFault.
                if (it->second.second.count > 0 && --it->second.second.count == 0)
                    faults.erase(it);
            }
            // HEAD is answered by the GET route, so handlers for it have to be registered under
            // "GET".
            const std::string method = req.method == "HEAD" ? "GET" : req.method;
            if (auto it = routes.find({method, req.path}); it != routes.end())
                handler = it->second;
        }
        if (fault) {
            ApplyFault(req, res, fault->first, fault->second);
            return;
        }
        if (handler) {
            SetReply(res, handler(record));
            return;
        }
        if (req.method == "GET" || req.method == "HEAD") {
            if (auto body = FindBody(req.path)) {
                ServeBody(req, res, *body, ContentTypeFor(req.path), true, 0);
                return;
            }
        }
        res.status = 404;
        res.set_content("<html><body>404 Not Found</body></html>", "text/html");
    }
};

LoopbackService::LoopbackService() : LoopbackService(false, 0) {}

LoopbackService::LoopbackService(int port) : LoopbackService(false, port) {}

// Returns null when the server couldn't be set up or started, for example because the certificate
// files can't be loaded, so callers test the pointer instead of Ok().
std::unique_ptr<LoopbackService> LoopbackService::Tls()
{
    std::unique_ptr<LoopbackService> s(new LoopbackService(true, 0));
    if (!s->Ok())
        return nullptr;
    return s;
}

std::string LoopbackService::TestCaFile() { return std::string(KE_LOOPBACK_CERT_DIR) + "/ca.pem"; }

// Every early return leaves `ok` false and the thread unstarted, which the destructor allows for.
LoopbackService::LoopbackService(bool tls, int port) : impl_(std::make_unique<Impl>()), tls_(tls)
{
    if (tls) {
        const std::string dir = KE_LOOPBACK_CERT_DIR;
        impl_->server =
            std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(), (dir + "/server.key").c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& svr = *impl_->server;
    if (!svr.is_valid())
        return;
    // Stalled replies hold a thread each; keep enough for the rest.
    svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // These are seconds. An idle kept-alive connection occupies a worker, so it is dropped after
    // one.
    svr.set_keep_alive_timeout(1);
    svr.set_read_timeout(5);
    svr.set_write_timeout(5);
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second service bind a port
    // that one already serves and silently share its requests.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The handlers keep a plain pointer; it stays valid because the destructor joins the listening
    // thread before Impl goes away.
    Impl* impl = impl_.get();
    const std::string all = ".*";
    auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->Dispatch(req, res); };
    // One pattern takes every path, so Dispatch does all the routing. The library passes HEAD
    // requests to the Get handlers.
    svr.Get(all, h);
    svr.Post(all, h);
    svr.Put(all, h);
    svr.Patch(all, h);
    svr.Delete(all, h);
    svr.Options(all, h);

    if (port == 0) {
        // Port 0 lets the system choose a free port, and the chosen one is kept for BaseUrl.
        port_ = svr.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            return;
    } else {
        if (!svr.bind_to_port("127.0.0.1", port))
            return;
        port_ = port;
    }
    // The port is bound before the thread starts, so a bind failure shows up in the constructor
    // and not on the thread.
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits up to five seconds until the accept loop runs, so that a true Ok() means requests are
    // being taken.
    while (!svr.is_running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->ok = svr.is_running();
}

LoopbackService::~LoopbackService()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Has to be set and notified before the join, or a stalled reply would sit out its full
        // time and the join would wait for it.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // There is no thread to stop when the constructor gave up early.
    if (impl_->thread.joinable()) {
        impl_->server->stop();
        impl_->thread.join();
    }
}

bool LoopbackService::Ok() const { return impl_->ok; }

std::string LoopbackService::BaseUrl() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackService::Url(const std::string& path) const { return BaseUrl() + path; }

// A second call for the same method and path replaces the handler. Handlers run on worker threads
// without the lock, possibly several at once, so any data they share needs its own protection.
void LoopbackService::Handle(const std::string& method, const std::string& path, Handler h)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(h);
}

void LoopbackService::Json(const std::string& method, const std::string& path, int status, const std::string& body)
{
    Text(method, path, status, body, "application/json");
}

void LoopbackService::Text(const std::string& method, const std::string& path, int status, const std::string& body,
                           const std::string& contentType)
{
    // The lambda holds copies of the texts, as it is called long after this function has returned.
    Handle(method, path, [status, body, contentType](const Request&) {
        Reply r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    });
}

void LoopbackService::File(const std::string& path, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->files[path] = std::make_shared<const std::string>(bytes);
}

void LoopbackService::ServeDir(const std::filesystem::path& dir, const std::string& prefix)
{
    // The closing slash makes the prefix match whole segments: "/full" becomes "/full/", which
    // "/fullness/a.txt" doesn't match.
    std::string p = prefix.empty() ? "/" : prefix;
    if (p.back() != '/')
        p += '/';
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->dirs.emplace_back(p, dir);
}

void LoopbackService::Fault(const std::string& path, FaultKind kind) { Fault(path, kind, FaultOptions()); }

// Replaces a fault already set for the path, along with what was left of its count. Routes and
// files below it stay registered and answer again once it is gone.
void LoopbackService::Fault(const std::string& path, FaultKind kind, FaultOptions options)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[path] = {kind, std::move(options)};
}

void LoopbackService::ClearFault(const std::string& path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.erase(path);
}

void LoopbackService::AddWatchRoutes(const std::string& reply)
{
    for (const char* name : {"download", "start", "heartbeat", "install", "patch", "login", "anonymous"})
        Json("POST", std::string("/api/v1/launcher/") + name, 200, reply);
}

// The token and key go into the JSON text as they are, so they must not contain quotes or
// backslashes.
void LoopbackService::AddApiRoutes(const std::string& prefix, const std::string& webToken, const std::string& userKey)
{
    Json("POST", prefix + "/v1/kelauncher/check_maintenance", 200, "{\"result_code\":1,\"play\":true,\"isMT\":false}");
    Json("POST", prefix + "/v1/kelauncher/login_check", 200,
         "{\"code\":1,\"tesmar_web_token\":\"" + webToken + "\",\"user_nickName\":\"\"}");
    Json("POST", prefix + "/member/makeOTP_v2", 200,
         "{\"result_code\":1,\"user_key\":\"" + userKey + "\",\"user_otp\":\"123456\"}");
    Json("POST", prefix + "/v1/KesuAuthenticator/checkUseOTP", 200, "{\"result_code\":0}");
    Json("POST", prefix + "/member/checkOTP", 200,
         "{\"result_code\":1,\"user_id\":\"loopback-user\",\"tesmar_web_token\":\"" + webToken +
             "\",\"nickname\":\"\"}");
}

void LoopbackService::AddWebhookRoutes(const std::string& mediaId)
{
    Json("POST", "/cgi-bin/webhook/send", 200, "{\"errcode\":0,\"errmsg\":\"ok\"}");
    Json("POST", "/cgi-bin/webhook/upload_media", 200,
         "{\"errcode\":0,\"errmsg\":\"ok\",\"media_id\":\"" + mediaId + "\"}");
}

void LoopbackService::AddIpInfo(const std::string& text)
{
    Handle("GET", "/ipinfo", [text](const Request& r) {
        Reply reply;
        // An empty text makes the reply the address the request came from.
        reply.body = text.empty() ? r.remoteAddr : text;
        return reply;
    });
}

// Replaces the earlier observer; an empty function turns it off. It runs on the worker thread
// before the reply is made, so a slow observer delays the answer.
void LoopbackService::OnRequest(std::function<void(const Request&)> observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

// An empty path selects all requests. The result is a copy, so later requests or ClearRequests
// don't change it.
std::vector<LoopbackService::Recorded> LoopbackService::Requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<Recorded> out;
    for (const auto& r : impl_->recorded) {
        if (path.empty() || r.path == path)
            out.push_back(r);
    }
    return out;
}

void LoopbackService::ClearRequests()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

// Counts requests already recorded as well as new ones: with one stored and a count of 2, a single
// further request is enough. Call ClearRequests first to wait for fresh ones only.
bool LoopbackService::WaitForRequests(const std::string& path, std::size_t count,
                                      std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& r : impl_->recorded)
            n += path.empty() || r.path == path;
        // Stopping also ends the wait, and the test after it turns that case into false.
        return n >= count || impl_->stopping;
    }) && !impl_->stopping;
}

// Returns the first match when a header is repeated. A missing header and an empty one both give
// ""; HasHeader tells them apart.
std::string LoopbackService::Request::Header(const std::string& name) const
{
    for (const auto& h : headers) {
        if (IEquals(h.first, name))
            return h.second;
    }
    return "";
}

bool LoopbackService::Request::HasHeader(const std::string& name) const
{
    for (const auto& h : headers) {
        if (IEquals(h.first, name))
            return true;
    }
    return false;
}

std::string LoopbackService::Request::Param(const std::string& name) const
{
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}
