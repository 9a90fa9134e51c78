#pragma once
// Fault options of the loopback service with one field set.
#include <chrono>
#include <string>

#include "LoopbackService.h"

inline LoopbackService::FaultOptions RedirectTo(const std::string& location)
{
    LoopbackService::FaultOptions o;
    o.status = 302;
    o.location = location;
    return o;
}

inline LoopbackService::FaultOptions StallFor(std::chrono::milliseconds stall)
{
    LoopbackService::FaultOptions o;
    o.stall = stall;
    return o;
}

inline LoopbackService::FaultOptions WithBody(const std::string& body)
{
    LoopbackService::FaultOptions o;
    o.body = body;
    return o;
}

// A Slow fault's rate: `bytesPerSecond` at most.
inline LoopbackService::FaultOptions TrickleAt(std::size_t bytesPerSecond)
{
    LoopbackService::FaultOptions o;
    o.bytesPerSecond = bytesPerSecond;
    return o;
}
