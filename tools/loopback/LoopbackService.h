#pragma once
// LoopbackService: a local HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port that plays
// the service's site, web API, watch server, CDN and webhook for tests and the demo. It records
// every request and can inject faults per route.
//
// Thread contract: the server answers on its own threads. Every public method may be called from
// any thread at any time; routes added while the server runs apply to the next request. Handlers
// run on server threads and must not call back into the destructor. The destructor stops the
// server and returns promptly, also while a stalled reply is open.
//
// Routing order for a request: a fault on its path, then an exact (method, path) route (HEAD uses
// the GET route), then the longest matching ServeDir prefix, else 404. A later registration for
// the same key replaces the earlier one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LoopbackService {
public:
    // One multipart/form-data part of a request.
    struct Part {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };

    // A request as received (also the record kept for Requests()).
    struct Request {
        std::string method;
        std::string path;                                          // decoded path, without the query
        std::string query;                                         // raw query text after '?', "" when none
        std::multimap<std::string, std::string> params;            // decoded query parameters
        std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
        std::string body;
        std::vector<Part> parts;  // multipart/form-data parts
        std::string remoteAddr;

        // First header of that name (case-insensitive), "" when absent.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
        // First query parameter of that name, "" when absent.
        std::string Param(const std::string& name) const;
    };
    using Recorded = Request;

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain";
        std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    };
    using Handler = std::function<Reply(const Request&)>;

    enum class FaultKind {
        Status,              // `status` (default 500) with `body`
        NotFound,            // 404 with `body`
        ServerError,         // 500 with `body`
        Truncated,           // Range honoured; Content-Length of the whole reply, only `sendBytes`
                             // bytes of it (default half), then close
        IgnoreRange,         // always 200 with the whole body, whatever Range asks
        Chunked,             // 200, the whole body in chunked transfer coding (Range ignored)
        StallBeforeHeaders,  // accepts the request, sends nothing until `stall` passes or the stop
        StallAfterHeaders,   // headers (whole Content-Length) + `sendBytes` bytes, then waits
        Slow,                // 200 (Range honoured), `bytesPerSecond` at most
        Redirect,            // `status` (default 302) with Location: `location`
        RedirectLoop,        // 302 to the same path, forever
        Endless,             // 200, chunked, `body` (default 64 KiB of 'x', no line end) repeated
                             // until the client goes away or the service stops (Range ignored);
                             // with `sendBytes`, the reply ends properly once that many bytes
                             // went out (a reply too long for the client, yet with an end)
    };
    // Designated initializers read best ({.body = "x"}); GCC 12 warns about the members they
    // skip under -Wextra, which tests may silence with -Wno-missing-field-initializers.
    struct FaultOptions {
        int status = 0;             // 0: the kind's default
        std::string body;           // error page; for body faults, used when no File()/ServeDir has the path
        std::string location;       // Redirect target (absolute URL or path)
        std::size_t sendBytes = 0;  // Truncated: default half the reply; StallAfterHeaders: default 0;
                                    // Endless: 0 = without end
        std::chrono::milliseconds stall{std::chrono::seconds(30)};
        std::size_t bytesPerSecond = 64 * 1024;
        int count = 0;  // 0: every request; N: the next N requests, then the fault clears itself
    };

    // Plain HTTP on 127.0.0.1, ephemeral port. Started when the constructor returns.
    LoopbackService();
    // HTTPS with the test CA's server certificate (valid for 127.0.0.1 and localhost);
    // nullptr when the TLS server cannot start.
    static std::unique_ptr<LoopbackService> Tls();
    // Plain HTTP on a given port (0 = ephemeral); Ok() tells whether it listens.
    explicit LoopbackService(int port);
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    bool Ok() const;
    bool IsTls() const { return tls_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
    std::string BaseUrl() const;
    // BaseUrl() + path (path starts with '/').
    std::string Url(const std::string& path) const;
    int Port() const { return port_; }

    // The test CA certificate (PEM) that signed the TLS server's certificate.
    static std::string TestCaFile();

    void Handle(const std::string& method, const std::string& path, Handler h);
    // Canned reply with Content-Type application/json.
    void Json(const std::string& method, const std::string& path, int status, const std::string& body);
    // Canned text reply.
    void Text(const std::string& method, const std::string& path, int status, const std::string& body,
              const std::string& contentType = "text/plain");
    // A static CDN file: GET and HEAD, single Range "bytes=a-b" / "a-" / "-n" answered 206 with
    // Content-Range, an unsatisfiable range 416.
    void File(const std::string& path, const std::string& bytes);
    // Files below `dir` under the URL prefix (streamed from disk, same Range rules as File).
    // Names with "..", empty or hidden-escape components are refused with 404.
    void ServeDir(const std::filesystem::path& dir, const std::string& prefix = "/");
    void Fault(const std::string& path, FaultKind kind);
    void Fault(const std::string& path, FaultKind kind, FaultOptions options);
    void ClearFault(const std::string& path);

    // Built-in routes, on demand.
    // Watch server: POST "/api/v1/launcher/{download,start,heartbeat,install,patch,login,anonymous}"
    // answered 200 with `reply`.
    void AddWatchRoutes(const std::string& reply = "{\"result\":\"ok\"}");
    // Web API: POST `prefix` + "/v1/kelauncher/check_maintenance" (playable, no maintenance),
    // "/v1/kelauncher/login_check" (signed in with web token `webToken`, any password),
    // "/member/makeOTP_v2" (user key `userKey`, one-time password "123456"),
    // "/v1/KesuAuthenticator/checkUseOTP" (not enabled) and "/member/checkOTP" (accepted for user
    // "loopback-user"). Replace a route with Json() to answer otherwise.
    void AddApiRoutes(const std::string& prefix = "", const std::string& webToken = "loopback-web-token",
                      const std::string& userKey = "loopback-user-key");
    // Group-chat robot: POST "/cgi-bin/webhook/send" answers {"errcode":0,"errmsg":"ok"};
    // POST "/cgi-bin/webhook/upload_media" answers the same plus "media_id": `mediaId`.
    void AddWebhookRoutes(const std::string& mediaId = "loopback-media-1");
    // GET "/ipinfo": `text`, or the client's address when `text` is empty.
    void AddIpInfo(const std::string& text = "");

    // Called on the server thread with every request as it is recorded, before it is answered
    // (request logs). Replaces an earlier observer; an empty function removes it.
    void OnRequest(std::function<void(const Request&)> observer);

    // Every request so far in arrival order (only those for `path` when it is not empty).
    std::vector<Recorded> Requests(const std::string& path = "") const;
    void ClearRequests();
    // Waits until at least `count` requests for `path` ("" = any) have arrived; false on timeout.
    bool WaitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    LoopbackService(bool tls, int port);
    std::unique_ptr<Impl> impl_;
    bool tls_ = false;
    int port_ = 0;
};
