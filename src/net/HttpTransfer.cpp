#include "net/HttpTransfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "net/NetworkWeb.h"
#include "net/NetworkWebDetail.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_settingsMutex;
TransferOptions g_defaults;

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return s.substr(i);
}

std::uint64_t FileSize(const std::filesystem::path& p, bool* exists = nullptr)
{
    struct stat st {};
    const bool ok = ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists)
        *exists = ok;
    return ok ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

ContentRange ParseContentRange(const std::string& value)
{
    ContentRange r;
    if (!StartsWithNoCase(value, "bytes "))
        return r;
    const std::string rangeText = Trim(value.substr(6));
    const auto slash = rangeText.find('/');
    if (slash == std::string::npos)
        return r;
    const std::string range = rangeText.substr(0, slash);
    const std::string total = rangeText.substr(slash + 1);
    try {
        if (total != "*")
            r.total = std::stoll(total);
        if (range == "*") {
            r.valid = r.total >= 0;
            return r;
        }
        const auto dash = range.find('-');
        if (dash == std::string::npos)
            return r;
        r.first = std::stoll(range.substr(0, dash));
        r.last = std::stoll(range.substr(dash + 1));
        r.valid = r.first >= 0 && r.last >= r.first && (r.total < 0 || r.last < r.total);
    } catch (...) {
        r.valid = false;
    }
    return r;
}

namespace {

// State of one libcurl perform.
struct Pass {
    const HttpTransfer::Request* request = nullptr;
    TransferObserver* observer = nullptr;
    std::filesystem::path part;
    bool adoptTarget = false;  // the bytes so far are in the real file, not in .part
    std::uint64_t offset = 0;  // bytes asked to skip (Range), 0 = whole body

    // Reply headers of the last response (after redirects).
    std::string contentRange;
    // Decided at the first body byte.
    bool decided = false;
    bool accepted = false;
    bool rangeMismatch = false;
    bool tooLarge = false;  // the file would pass request->maxBytes
    bool noRoom = false;    // the file would take its disk below the reserve
    bool cancelled = false;
    int fd = -1;
    std::string writeError;
    std::uint64_t startOffset = 0;
    std::uint64_t written = 0;  // bytes written in this pass
    std::uint64_t pending = 0;  // bytes not yet reported
    Clock::time_point lastReport = Clock::now();
    CURL* curl = nullptr;
    std::optional<platform::DiskRoom> room;

    platform::DiskRoom& Room()
    {
        if (!room)
            room.emplace(part);
        return *room;
    }

    // True (and tooLarge set) when a file of `size` bytes would pass the request's bound.
    bool Exceeds(std::uint64_t size)
    {
        if (request->maxBytes && size > request->maxBytes)
            tooLarge = true;
        return tooLarge;
    }

    bool Cancelled()
    {
        if (!cancelled && (NetworkWeb::RequestsAborted() || (observer && observer->IsTransferCancelled())))
            cancelled = true;
        return cancelled;
    }

    void Flush()
    {
        if (pending && observer)
            observer->OnTransferBytes(pending);
        pending = 0;
        lastReport = Clock::now();
    }

    // Opens the body file for a reply whose body continues at `at` (0 = from scratch).
    bool OpenBody(std::uint64_t at)
    {
        if (adoptTarget) {
            // Continue the real file: move it to the .part name first, so it is never half
            // written under its real name.
            std::error_code ec;
            std::filesystem::rename(request->localPath, part, ec);
            if (ec) {
                writeError = "Couldn't move '" + request->localPath.string() + "': " + ec.message();
                return false;
            }
            adoptTarget = false;
        }
        // Opened without waiting: a FIFO or device planted at the .part name must not hold the
        // transfer; only a regular file is written.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        if (at == 0)
            flags |= O_TRUNC;
        fd = ::open(part.c_str(), flags, 0644);
        if (fd < 0) {
            writeError = "Couldn't save '" + part.string() + "': " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            writeError = "Couldn't save '" + part.string() + "': not a regular file";
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (at && (::ftruncate(fd, static_cast<off_t>(at)) != 0 || ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0)) {
            writeError = "Couldn't save '" + part.string() + "': " + std::strerror(errno);
            return false;
        }
        startOffset = at;
        if (observer)
            observer->OnTransferStart(at);
        return true;
    }

    // Decides at the start of a 2xx body whether it is usable and where it goes.
    bool Decide()
    {
        decided = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            return false;  // error page: never written
        if (request->require200 && status != 200)
            return false;
        // The announced length is refused before a byte of its body is written.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && Exceeds((status == 206 ? offset : 0) + static_cast<std::uint64_t>(length)))
            return false;
        if (length >= 0 && !Room().Fits(static_cast<std::uint64_t>(length))) {
            noRoom = true;
            return false;
        }
        if (status == 206) {
            const ContentRange cr = ParseContentRange(contentRange);
            // The range must start at the local size and, when the total is known, run to its end:
            // a shorter range would be published as a whole file.
            if (!cr.valid || cr.first < 0 || static_cast<std::uint64_t>(cr.first) != offset || offset == 0 ||
                (cr.total >= 0 && cr.last != cr.total - 1)) {
                rangeMismatch = true;
                return false;
            }
            if (cr.total >= 0 && Exceeds(static_cast<std::uint64_t>(cr.total)))
                return false;
            accepted = OpenBody(offset);
            return accepted;
        }
        // 200 (also to a Range request: the server ignored it) restarts the file from zero.
        if (offset)
            adoptTarget = false;  // the real file stays untouched until the new one is whole
        accepted = OpenBody(0);
        return accepted;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* p = static_cast<Pass*>(self);
        const std::string line(data, size * count);
        if (StartsWithNoCase(line, "HTTP/"))
            p->contentRange.clear();  // a new response (redirect, 100 Continue) begins
        else if (StartsWithNoCase(line, "Content-Range:"))
            p->contentRange = Trim(line.substr(14));
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        auto* p = static_cast<Pass*>(self);
        const size_t n = size * count;
        if (p->Cancelled())
            return 0;
        if (!p->decided && !p->Decide())
            return 0;
        if (!p->accepted || p->Exceeds(p->startOffset + p->written + n))
            return 0;
        if (!p->Room().Take(n)) {
            p->noRoom = true;
            return 0;
        }
        if (!platform::WriteAllToFd(p->fd, data, n)) {
            p->writeError = platform::ErrnoText("save", p->part, errno);
            p->Room().NoteWriteError(errno);
            p->noRoom = p->Room().OutOfRoom();
            return 0;
        }
        p->written += n;
        p->pending += n;
        // The first bytes are reported at once, so a receiver that aborts does so early.
        if (p->written == n || p->pending >= (4u << 20) ||
            Clock::now() - p->lastReport >= std::chrono::milliseconds(100))
            p->Flush();
        return n;
    }

    static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Pass*>(self)->Cancelled() ? 1 : 0;
    }
};

void Configure(CURL* curl, const std::string& url, const TransferOptions& o, Pass& pass, char* errbuf)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that started on https never continues over plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, StartsWithNoCase(url, "https:") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, o.lowSpeedLimit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowSpeedTime.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = o.caFile.empty() ? NetworkWeb::CaBundlePath() : o.caFile;
    if (!ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());  // copied by libcurl
    if (!o.userAgent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, o.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Pass::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &pass);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Pass::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &pass);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Pass::OnXferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &pass);
    if (pass.offset) {
        const std::string range = std::to_string(pass.offset) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());  // copied by libcurl
    }
}

// Renames the finished .part file over the real file; false (with the error) when that fails.
bool Publish(const std::filesystem::path& part, const std::filesystem::path& target, TransferResult& result)
{
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec)
        result.error = "Couldn't save '" + target.string() + "': " + ec.message();
    return !ec;
}

// The result of a download whose deadline passed.
TransferResult& DeadlinePassed(TransferResult& result)
{
    result.deadlinePassed = true;
    result.curlCode = CURLE_OPERATION_TIMEDOUT;
    result.error = "The download did not end by its deadline";
    return result;
}

void RemoveQuietly(const std::filesystem::path& p)
{
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Downloads into the same local file take turns within the process: they share "<file>.part",
// and two writers there (a tile's version check and the page's, say) would truncate each other's
// bytes and fail each other's rename. The second one waits for the first, still cancellable.
std::mutex g_turnMutex;
std::condition_variable g_turnFreed;
std::set<std::string> g_busyTargets;  // absolute paths of the local files being downloaded

class TargetTurn {
public:
    // Waits for the turn; false when the transfer was cancelled or aborted while waiting, or its
    // deadline passed (`late`).
    bool Take(const std::filesystem::path& localPath, TransferObserver* observer, Clock::time_point deadline,
              bool& late)
    {
        key_ = std::filesystem::absolute(localPath).lexically_normal().string();
        std::unique_lock<std::mutex> lock(g_turnMutex);
        while (g_busyTargets.count(key_)) {
            if (NetworkWeb::RequestsAborted() || (observer && observer->IsTransferCancelled()))
                return false;
            late = Clock::now() >= deadline;
            if (late)
                return false;
            g_turnFreed.wait_for(lock,
                                 std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now()));
        }
        held_ = g_busyTargets.insert(key_).second;
        return true;
    }
    ~TargetTurn()
    {
        if (!held_)
            return;
        {
            std::lock_guard<std::mutex> lock(g_turnMutex);
            g_busyTargets.erase(key_);
        }
        g_turnFreed.notify_all();
    }

private:
    std::string key_;
    bool held_ = false;
};

}  // namespace

std::filesystem::path HttpTransfer::PartPath(const std::filesystem::path& localPath)
{
    // A name the file system takes (up to 255 bytes) must not fail for the suffix alone: a long
    // name keeps its first bytes (whole UTF-8 sequences) and gets a digest of all of it.
    constexpr std::size_t kMaxNameBytes = 255;
    constexpr std::string_view kSuffix = ".part";
    const std::string name = localPath.filename().string();
    if (name.size() + kSuffix.size() <= kMaxNameBytes) {
        std::filesystem::path p = localPath;
        p += std::string(kSuffix);
        return p;
    }
    std::uint32_t hash = 2166136261U;  // FNV-1a: the same name gives the same part file in every run
    for (const char c : name)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619U;
    char digest[10];
    std::snprintf(digest, sizeof digest, "~%08x", hash);
    std::size_t keep = kMaxNameBytes - kSuffix.size() - (sizeof digest - 1);
    while (keep > 0 && (static_cast<std::uint8_t>(name[keep]) & 0xC0) == 0x80)
        --keep;  // not in the middle of a character
    return localPath.parent_path() / (name.substr(0, keep) + digest + std::string(kSuffix));
}

TransferResult HttpTransfer::Download(const Request& request, TransferObserver* observer)
{
    return Download(request, observer, Defaults());
}

TransferResult HttpTransfer::Download(const Request& request, TransferObserver* observer,
                                      const TransferOptions& options)
{
    TransferResult result;
    if (request.url.empty() || request.localPath.empty()) {
        result.error = request.url.empty() ? "No address to download" : "No file to download to";
        return result;
    }
    const std::string url = NormalizeUrl(request.url);
    const std::filesystem::path part = PartPath(request.localPath);
    TargetTurn turn;
    bool late = false;
    if (!turn.Take(request.localPath, observer, request.deadline, late)) {
        if (late)
            return DeadlinePassed(result);
        result.cancelled = true;
        result.error = NetworkWeb::RequestsAborted() ? "Download aborted" : "Download cancelled";
        return result;
    }

    std::uint64_t offset = 0;
    bool adoptTarget = false;
    if (request.resume) {
        bool partExists = false, targetExists = false;
        const std::uint64_t partSize = FileSize(part, &partExists);
        const std::uint64_t targetSize = FileSize(request.localPath, &targetExists);
        if (partExists) {
            offset = partSize;
        } else if (targetExists) {
            offset = targetSize;
            adoptTarget = true;
        }
        if (request.maxBytes && offset > request.maxBytes) {
            // More than the file may hold: start from zero; the real file stays until the new one is whole.
            offset = 0;
            adoptTarget = false;
        }
    }

    // At most two passes: the second one restarts from zero after a 416 for a local file larger
    // than the remote one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (NetworkWeb::RequestsAborted()) {
            result.cancelled = true;
            result.error = "Download aborted";
            return result;
        }
        const auto left = request.deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return DeadlinePassed(result);
        CURL* curl = NetworkWeb::detail::NewHandle();
        if (!curl) {
            result.error = "Couldn't start a transfer";
            return result;
        }
        Pass pass;
        pass.request = &request;
        pass.observer = observer;
        pass.part = part;
        pass.adoptTarget = adoptTarget;
        pass.offset = offset;
        pass.curl = curl;
        char errbuf[CURL_ERROR_SIZE] = {0};
        Configure(curl, url, options, pass, errbuf);
        if (request.deadline != Clock::time_point::max()) {
            // Rounded up, so that libcurl's time-out never comes before the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(ms, LONG_MAX)));
        }
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        pass.Flush();
        pass.Cancelled();  // a receiver may abort on the last bytes

        result.httpStatus = status;
        result.curlCode = code;
        bool fileOk = true;
        if (pass.fd >= 0 && ::close(pass.fd) != 0) {
            fileOk = false;
            pass.writeError = "Couldn't save '" + part.string() + "': " + std::strerror(errno);
        }
        const bool wroteHere = pass.accepted;  // .part now holds this pass's body
        auto dropPartUnlessResumable = [&] {
            if (!request.resume && wroteHere)
                RemoveQuietly(part);
        };
        result.startOffset = pass.startOffset;
        result.bytesDone = wroteHere ? pass.startOffset + pass.written : offset;

        if (pass.cancelled || (code == CURLE_ABORTED_BY_CALLBACK && pass.Cancelled())) {
            result.cancelled = true;
            result.error = "Download cancelled";
            dropPartUnlessResumable();
            return result;
        }
        if (pass.noRoom) {
            // What was written is a true prefix: a resumable download keeps it for later.
            result.noDiskRoom = true;
            result.error = "Not enough disk space for '" + request.localPath.string() + "': the disk keeps " +
                           std::to_string(platform::kDiskReserveBytes >> 20) + " MiB free";
            dropPartUnlessResumable();
            return result;
        }
        if (!pass.writeError.empty()) {
            result.error = pass.writeError;
            dropPartUnlessResumable();
            return result;
        }
        // A low-speed time-out ends with the same code; it is the deadline's when that is (about)
        // due, libcurl's clock and ours being read a moment apart.
        if (code == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(50) >= request.deadline) {
            dropPartUnlessResumable();
            DeadlinePassed(result);
            result.httpStatus = status;
            return result;
        }
        if (pass.tooLarge) {
            // Bytes beyond the bound are no prefix of the wanted file: nothing is kept to resume.
            result.tooLarge = true;
            result.error = "The reply is larger than the " + std::to_string(request.maxBytes) + " bytes expected";
            RemoveQuietly(part);
            result.bytesDone = 0;
            return result;
        }
        if (pass.rangeMismatch) {
            result.error = "The reply's Content-Range does not match the requested offset " + std::to_string(offset);
            return result;
        }
        // A 416 usually carries an error page, which the body callback refused (a write error).
        const bool refusedPage = code == CURLE_WRITE_ERROR && pass.decided && !pass.accepted;
        if ((code == CURLE_OK || refusedPage) && status == 416 && offset > 0) {
            const ContentRange cr = ParseContentRange(pass.contentRange);
            if (cr.valid && cr.total >= 0 && static_cast<std::uint64_t>(cr.total) == offset) {
                // Already complete.
                if (observer)
                    observer->OnTransferStart(offset);
                if (!adoptTarget && !Publish(part, request.localPath, result))
                    return result;
                result.ok = true;
                result.startOffset = offset;
                result.bytesDone = offset;
                return result;
            }
            // The local file is larger than the remote one (or unverifiable): start from zero.
            offset = 0;
            adoptTarget = false;
            continue;
        }
        if (code != CURLE_OK) {
            result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
            if (code == CURLE_WRITE_ERROR && status && (status < 200 || status > 299))
                result.error = "HTTP " + std::to_string(status);
            dropPartUnlessResumable();
            return result;
        }
        if (status < 200 || status > 299 || (request.require200 && status != 200)) {
            result.error = "HTTP " + std::to_string(status);
            return result;
        }
        if (!pass.decided) {
            // A 2xx reply without a body byte: an empty file (a 206 always carries bytes).
            if (!pass.Decide()) {
                result.error = pass.rangeMismatch ? "Empty reply to a range request" : pass.writeError;
                return result;
            }
            if (pass.fd >= 0)
                ::close(pass.fd);
            result.startOffset = pass.startOffset;
            result.bytesDone = pass.startOffset;
        }
        if (!fileOk) {
            result.error = pass.writeError;
            return result;
        }
        result.ok = Publish(part, request.localPath, result);
        return result;
    }
    result.error = "The server keeps refusing the range of the local file";
    return result;
}

void HttpTransfer::SetDefaults(const TransferOptions& options)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_defaults = options;
}

TransferOptions HttpTransfer::Defaults()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_defaults;
}

std::string HttpTransfer::NormalizeUrl(const std::string& url)
{
    return NetworkWeb::detail::PercentEncode(
        url, [](unsigned char c) { return c > 0x20 && c < 0x7F && std::strchr("\"<>\\^`{|}", c) == nullptr; });
}

std::string HttpTransfer::JoinUrl(const std::string& base, const std::string& name)
{
    std::string out = base;
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    std::string path = name.substr(std::min(name.find_first_not_of("/\\"), name.size()));
    std::replace(path.begin(), path.end(), '\\', '/');
    return out + '/' + NetworkWeb::detail::PercentEncode(path, [](unsigned char c) {
               return c == '/' || NetworkWeb::detail::IsAsciiAlnum(c) ||
                      (c != 0 && std::strchr("-._~!$&'()*+,;=:@", c) != nullptr);
           });
}
