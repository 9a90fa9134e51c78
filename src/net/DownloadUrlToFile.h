#pragma once
// The one-shot downloads of one address into one file, both on the HttpTransfer core (.part file
// renamed on success, so a failure leaves no partial file; time-outs; TLS checks):
// - UrlDownloadToFile: the first attempt of the launcher's file fetch; reports the bytes received
//   so far to an optional CDownloadCallback, which can abort it.
// - DownloadUrlToFile: the fallback; only a 200 reply counts; reports each block to the game's tile
//   (unless the tile was cancelled, which stops only the reporting) or to the restore dialog.
//
// Thread contract: both run on the calling thread and call the receivers on it.
#include <chrono>
#include <cstdint>
#include <string>

#include "net/HttpTransfer.h"

class CDownloadCallback;

using DownloadDeadline = std::chrono::steady_clock::time_point;
inline constexpr DownloadDeadline kNoDownloadDeadline = DownloadDeadline::max();

// Creates the folders of `localPath`. The result says why a download failed (cancelled when the
// callback aborted it). `maxBytes` bounds the file and `deadline` the time
// (HttpTransfer::Request::maxBytes and deadline; 0 and kNoDownloadDeadline = none).
TransferResult UrlDownloadToFile(const std::string& url, const std::string& localPath,
                                 CDownloadCallback* callback = nullptr, std::uint64_t maxBytes = 0,
                                 DownloadDeadline deadline = kNoDownloadDeadline);

// True when the file was downloaded; `error` (optional) receives the reason of a failure.
bool DownloadUrlToFile(std::int32_t gameIndex, const std::string& url, const std::string& localPath,
                       bool reportProgress = true, std::string* error = nullptr, std::uint64_t maxBytes = 0,
                       DownloadDeadline deadline = kNoDownloadDeadline);
