#pragma once
// The one shape of an expected failure in the platform layer: ok, or an error text meant for a log
// line or a message ("Couldn't save '{path}': {error}").
#include <string>

namespace platform {

struct Result {
    bool ok = false;
    std::string error;  // empty when ok

    explicit operator bool() const { return ok; }
    static Result Ok() { return {true, {}}; }
    static Result Fail(std::string error) { return {false, std::move(error)}; }
};

}  // namespace platform
