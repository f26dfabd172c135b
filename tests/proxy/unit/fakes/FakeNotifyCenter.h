/*
 * Keeps (observer, callback, name) registrations and, on post, calls each one whose name matches.
 */
#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformServices.h"

namespace hushgate::proxy::testing {

// Delivers a post to every observer registered for its name, on the posting thread.
class FakeNotifyCenter : public NotifyCenter {
public:
    // Duplicates are kept, so registering twice for one name means two calls per post.
    void addObserver(void* observer, NotifyCallback callback, std::string_view name) override {
        const std::lock_guard lock(mutex_);
        registrations_.push_back({observer, callback, std::string(name)});
    }
    void removeEveryObserver(void* observer) override {
        const std::lock_guard lock(mutex_);
        std::erase_if(registrations_, [&](const Registration& r) { return r.observer == observer; });
    }

    // Matches are copied under the lock and called after it is released, so a callback may add or
    // remove observers. An observer removed during a post still gets that post.
    void post(std::string_view name) {
        std::vector<Registration> matching;
        {
            const std::lock_guard lock(mutex_);
            for (const auto& r : registrations_) {
                if (r.name == name) matching.push_back(r);
            }
        }
        // The last two arguments are always null here.
        for (const auto& r : matching) r.callback(this, r.observer, name, nullptr, nullptr);
    }
    bool isObserving(const void* observer) const {
        const std::lock_guard lock(mutex_);
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return r.observer == observer; });
    }

private:
    struct Registration {
        void* observer;
        NotifyCallback callback;
        std::string name;
    };
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

}  // namespace hushgate::proxy::testing
