#pragma once
// The one bounded wait of the tests: polls a condition the test can see (a file, a message, a state)
// until it holds or a generous limit passes. The limit only turns a hang into a failure that says
// what never happened; it is no speed goal (CI runs every suite at once, sanitizers included), so it
// is long. Tests never sleep for a fixed time to let something happen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

// Long enough for a loaded machine under sanitizers.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Polls `ready` (first at once, then at growing intervals up to 20 ms) until it returns true:
// success. When `limit` passes first: a failure whose message names `what` and the limit. `between`,
// when given, takes the place of the pause between two polls (e.g. a few milliseconds of the Qt
// event loop, see QtWait.h, so that widgets and the browser make progress).
// Use as ASSERT_TRUE(WaitUntil(...)) or as a bool.
::testing::AssertionResult WaitUntil(const std::function<bool()>& ready, const std::string& what,
                                     std::chrono::milliseconds limit = kWaitLimit,
                                     const std::function<void()>& between = {});

// WaitUntil `file` exists.
::testing::AssertionResult WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = kWaitLimit);

// WaitUntil the child `pid` ends; `status` := its waitpid status. When the limit passes first, the
// child is killed (SIGKILL) and reaped, and the result is the failure.
::testing::AssertionResult WaitForExit(pid_t pid, int& status, std::chrono::milliseconds limit = kWaitLimit);

// Runs `work` on a thread of its own and waits for it to end, bounded. When the limit passes first,
// `stop` is called to end the work (e.g. abort its transfers), the thread is joined and the result
// is the failure: work that would never end fails the test instead of hanging it.
::testing::AssertionResult RunBounded(const std::function<void()>& work, const std::function<void()>& stop,
                                      const std::string& what, std::chrono::milliseconds limit = kWaitLimit);
