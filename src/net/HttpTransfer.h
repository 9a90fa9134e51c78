#pragma once
// HttpTransfer: the one downloader core (libcurl) under cHttp, UrlDownloadToFile and
// DownloadUrlToFile. It downloads one address into one local file with these rules:
//
// - Only a 2xx reply with its whole body is a download; a 206 only with a Content-Range that
//   starts at the asked offset and runs to the end of the file. Error pages are never written anywhere.
// - The body goes to "<file>.part" beside the file and is renamed over the file on success, so
//   a failure never leaves a damaged file under the real name.
// - Resume continues "<file>.part" (or an existing "<file>") from its size with a Range request.
//   A server that ignores Range (200), or a local file larger than the remote one (416), restarts
//   the file from zero. A 416 whose total equals the local size means the file is complete.
// - Every transfer has a connect time-out and a low-speed time-out, a redirect limit, TLS
//   verification on (CA file: the option, else the web requests' bundle, NetworkWeb::CaBundlePath),
//   and redirects of a request that started on https stay on https.
// - A transfer ends within about a second when its observer reports cancellation, or when the
//   process's requests are aborted at shutdown (NetworkWeb::AbortRequests); new ones then fail.
// - A request with a size bound (maxBytes) fails as soon as the file would pass it: a reply whose
//   announced length is larger is refused before its body, a body that runs on is cut at the
//   bound, and the .part file is removed (it never holds more than the bound).
// - Every body obeys the disk rule (platform::DiskRoom): a reply whose announced length would
//   take the disk below its reserve is refused before its body, and a body stops before it does;
//   such a request fails with `noDiskRoom`.
// - A request with a deadline fails when it passes (CURLE_OPERATION_TIMEDOUT, `deadlinePassed`),
//   while it waits for its turn, connects or receives; nothing is kept of a file it did not finish.
// - Downloads into the same local file take turns within the process (they share the .part file);
//   a waiting one is still ended by cancellation, the abort or its deadline.
//
// Thread contract: Download runs on the calling thread and calls the observer on that thread.
// SetDefaults may be called from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// A reply's Content-Range "bytes a-b/total" or "bytes */total". Fields left at -1 when absent;
// `valid` only when 0 <= first <= last and, with a known total, last < total ("bytes */total":
// a total of 0 or more).
struct ContentRange {
    bool valid = false;
    long long first = -1, last = -1, total = -1;
};
ContentRange ParseContentRange(const std::string& value);

struct TransferOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    long lowSpeedLimit = 1;  // bytes per second; slower than this for lowSpeedTime aborts
    std::chrono::seconds lowSpeedTime{std::chrono::seconds(60)};
    long maxRedirects = 8;
    std::string caFile;     // "" = NetworkWeb::CaBundlePath()
    std::string userAgent;  // "" = libcurl's default
};

struct TransferResult {
    bool ok = false;
    bool cancelled = false;
    long httpStatus = 0;            // status of the last reply (0 when none arrived)
    int curlCode = 0;               // CURLcode of the transfer (0 when it completed)
    std::string error;              // English text for logs and reports; "" on success
    std::uint64_t startOffset = 0;  // where the accepted body began in the file
    std::uint64_t bytesDone = 0;    // bytes in the file (or .part file) at the end
    bool tooLarge = false;          // the file would have passed the request's maxBytes
    bool noDiskRoom = false;        // the file would have taken the disk below its reserve
    bool deadlinePassed = false;    // the request's deadline passed before the file was whole
};

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // Once per transfer, when a reply was accepted: the offset its body continues at.
    virtual void OnTransferStart(std::uint64_t offset) {}
    // Bytes written since the last call; calls are batched (about every 100 ms or 4 MiB) and the
    // rest is delivered before Download returns, so the calls add up to the bytes received.
    virtual void OnTransferBytes(std::uint64_t bytes) {}
    // Polled at least once a second while the transfer runs; true aborts it.
    virtual bool IsTransferCancelled() { return false; }
};

class HttpTransfer {
public:
    struct Request {
        std::string url;
        std::filesystem::path localPath;
        bool resume = false;
        bool require200 = false;  // only a 200 reply counts (one-shot downloads)
        // Most bytes the whole file may hold (its listed size, or the cap of a document's kind);
        // 0 = no bound.
        std::uint64_t maxBytes = 0;
        // When the whole download must have ended (steady clock); the default is none.
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    };

    // Downloads with the process-wide default options.
    static TransferResult Download(const Request& request, TransferObserver* observer = nullptr);
    static TransferResult Download(const Request& request, TransferObserver* observer, const TransferOptions& options);

    // Process-wide options of later downloads (start-up and tests).
    static void SetDefaults(const TransferOptions& options);
    static TransferOptions Defaults();

    // The address with bytes that are never valid in a URL (blank, control characters, '"', '<',
    // '>', '\', '^', '`', '{', '|', '}' and non-ASCII bytes) %-encoded; '%' and reserved
    // characters are kept, so an address that is already encoded stays the same.
    static std::string NormalizeUrl(const std::string& url);
    // `base` + "/" + `name` with the name's path segments %-encoded ('/' kept; '\' taken as '/').
    static std::string JoinUrl(const std::string& base, const std::string& name);

    // "<file>.part": where the body is written before the rename. A file name of over 250 bytes
    // keeps its first bytes and a digest of the whole name instead, so the part file's name fits
    // in 255 bytes too.
    static std::filesystem::path PartPath(const std::filesystem::path& localPath);
};
