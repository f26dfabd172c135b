#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "PlatformServices.h"

namespace hushgate::proxy::testing {

// The user at the console, as the test sets it (nothing by default).
class FakeConsoleUser : public ConsoleUserSource {
public:
    std::optional<std::string> consoleUser() override {
        const std::lock_guard lock(mutex_);
        ++calls_;
        return user_;
    }
    void set(std::optional<std::string> user) {
        const std::lock_guard lock(mutex_);
        user_ = std::move(user);
    }
    int calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> user_;
    int calls_ = 0;
};

}  // namespace hushgate::proxy::testing
