#pragma once
// One environment variable set (or unset) for a scope and put back as it was however the scope
// ends, a failed ASSERT included: a test leaves no environment to the tests after it in the same
// process.
#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
public:
    // `value` nullptr: unset.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the variable again within the scope; nullptr unsets it.
    void Set(const char* value)
    {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};
