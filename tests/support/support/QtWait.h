#pragma once
// WaitUntil for tests with a Qt event loop: a real event loop runs between two polls, not
// processEvents with sleeps in between, since the browser's own work arrives as a stream of posted
// tasks that a sleeping thread would hold up.
#include <QEventLoop>
#include <QTimer>

#include "support/Wait.h"

inline ::testing::AssertionResult WaitUntilQt(const std::function<bool()>& ready, const std::string& what,
                                              std::chrono::milliseconds limit = kWaitLimit)
{
    return WaitUntil(ready, what, limit, [] {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    });
}
