#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformServices.h"

namespace hushgate::proxy::testing {

// Files in memory. A file can exist and still be unreadable. Every path asked about is recorded.
class FakeFileReader : public FileReader {
public:
    bool fileExists(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        asked_.push_back(path);
        return files_.count(path) == 1;
    }
    std::optional<std::string> readFile(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        ++reads_;
        const auto it = files_.find(path);
        return it == files_.end() ? std::nullopt : it->second;
    }

    void put(const std::string& path, std::string text) {
        const std::lock_guard lock(mutex_);
        files_[path] = std::move(text);
    }
    void putUnreadable(const std::string& path) {
        const std::lock_guard lock(mutex_);
        files_[path] = std::nullopt;
    }
    void remove(const std::string& path) {
        const std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    std::vector<std::string> askedPaths() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> files_;
    std::vector<std::string> asked_;
    int reads_ = 0;
};

}  // namespace hushgate::proxy::testing
