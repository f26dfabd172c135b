#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "PlatformServices.h"

namespace hushgate::proxy::testing {

// The session at the console, as the test sets it (none by default). set() takes a user name, with
// "loginwindow" for a greeter session.
class FakeConsoleUser : public ConsoleUserSource {
public:
    std::optional<ConsoleSession> activeSession() override {
        const std::lock_guard lock(mutex_);
        ++calls_;
        return session_;
    }
    void set(std::optional<std::string> user) {
        const std::lock_guard lock(mutex_);
        if (!user) {
            session_.reset();
        } else if (*user == "loginwindow") {
            session_ = ConsoleSession{"greeter", "lightdm"};
        } else {
            session_ = ConsoleSession{"user", std::move(*user)};
        }
    }
    void setSession(std::optional<ConsoleSession> session) {
        const std::lock_guard lock(mutex_);
        session_ = std::move(session);
    }
    int calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ConsoleSession> session_;
    int calls_ = 0;
};

}  // namespace hushgate::proxy::testing
