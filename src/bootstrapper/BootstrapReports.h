#pragma once
// The bootstrapper's reports to the operators' group-chat robot: a failed download and a digest
// that does not match, each one line of text, sent at once on the worker that hit the failure
// (through the request layer's webhook send: time-outs, TLS checks, the robot's text envelope
// with the text JSON-escaped). Nothing is sent when the deployment has no webhook key. The
// outcome is not examined: a report that cannot be delivered is lost.
//
// Every report carries the IP information fetched once at the start of each worker, and the
// address with its secrets masked (RedactUrl).
//
// Thread contract: any thread. A report blocks for at most kWebhookReportLimit (its box waits for
// it); FetchIpInfo for at most the general request time-outs.
#include <chrono>
#include <cstdint>
#include <string>

// The whole webhook request of one report, connect and transfer included.
inline constexpr std::chrono::seconds kWebhookReportLimit{10};

// "KESULauncher Error / <url> / <code> / <error text> / <ip text> / OS  : <os> / OS Language :
// <language> / Country : <country>".
std::string FormatDownloadErrorReport(const std::string& url, std::int64_t code, const std::string& errorText,
                                      const std::string& ipText);
// "KESULauncher File Hash Error / <url> / <listed digest> / <computed digest> / <ip text>" and the
// same tail.
std::string FormatHashErrorReport(const std::string& url, const std::string& listedDigest,
                                  const std::string& computedDigest, const std::string& ipText);

// Posts the text to the robot within kWebhookReportLimit; returns the request layer's result code
// (0 = delivered).
int SendWebhookText(const std::string& text);

// The reply of the web API host's "/ipinfo" (its first 2047 bytes), "" when the request fails.
std::string FetchIpInfo();
