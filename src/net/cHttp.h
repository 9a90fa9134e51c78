#pragma once
// cHttp: downloads one address to one local file, on its own cThread worker (StartDownload) or on
// the caller's thread (Download), through the HttpTransfer core (resume from the local size, range
// checks, .part file renamed on success, time-outs, TLS checks; see HttpTransfer.h). Progress goes
// to the virtual OnStart / OnProgress / OnComplete.
//
// A failure is a result (LastResult, Status), never a process exit. A threaded run whose transfer
// broke off after making progress starts over (resuming when the resume flag is set), at most
// kMaxRestarts times. Nothing is reported to the webhook here: the owner sees the result.
//
// Thread contract: StartDownload, Download, Cancel and the destructor are called by the owner.
// The virtual callbacks run on the transfer's thread (the worker, or the caller of Download).
// The owner polls cThread::IsRunning to learn that a threaded transfer has ended; the getters
// may be read from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Thread.h"
#include "net/HttpTransfer.h"

// The per-server connection limit of the downloaders (computed once for the process).
std::int32_t GetMaxConnections();

class cHttp : public cThread {
public:
    static constexpr std::size_t kMaxUrlLength = 1023;
    static constexpr std::size_t kMaxPathLength = 255;
    static constexpr int kMaxRestarts = 5;

    // `threadName` doubles as the agent name (User-Agent) of the object's requests.
    explicit cHttp(std::string threadName);
    ~cHttp() override;

    // Starts the download on one worker thread and returns. False when the address or path is
    // empty or too long (over kMaxUrlLength / kMaxPathLength characters, counted in UTF-16 units;
    // then LastResult says why and names the path) or the thread could not start. `maxBytes`
    // bounds the file (HttpTransfer::Request::maxBytes; 0 = none).
    bool StartDownload(const std::string& url, const std::string& localPath, std::int32_t resume,
                       std::uint64_t maxBytes = 0);
    // Runs the download on the calling thread. Returns the bytes in the file when it is complete
    // (the resumed offset included), 0 when the download failed, was cancelled or was still running
    // at `deadline` (HttpTransfer::Request::deadline; max() = none).
    std::int64_t
    Download(const std::string& url, const std::string& localPath, std::int32_t resume, std::uint64_t maxBytes = 0,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Aborts the transfer in flight (within about a second); any thread.
    void Cancel();

    std::int64_t StartOffset() const;
    std::int64_t BytesDone() const;
    // 0, or -5 after a transfer that failed.
    std::int32_t Status() const;
    TransferResult LastResult() const;
    const std::string& Url() const { return url_; }
    const std::string& LocalPath() const { return localPath_; }

protected:
    void Run() override;
    // Bytes just written to `localPath`.
    virtual void OnProgress(std::int32_t bytes, const std::string& localPath) = 0;
    // The body continues at `offset` (not called again when a threaded run starts over).
    virtual void OnStart(std::int64_t offset) {}
    // The file is complete: `bytesDone` bytes, of which the transfer began at `startOffset`.
    virtual void OnComplete(std::int64_t startOffset, std::int64_t bytesDone) {}
    // Polled during the transfer; true aborts it (e.g. the game's tile was cancelled).
    virtual bool IsCancelledByOwner() { return false; }

private:
    class Observer;
    bool Prepare(const std::string& url, const std::string& localPath, std::int32_t resume, std::uint64_t maxBytes,
                 std::chrono::steady_clock::time_point deadline);

    std::string url_;
    std::string localPath_;
    std::int32_t resume_ = 0;
    std::uint64_t maxBytes_ = 0;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool threaded_ = false;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;  // guards the results below
    std::int64_t startOffset_ = 0;
    std::int64_t bytesDone_ = 0;
    std::int32_t status_ = 0;
    TransferResult last_;
};
