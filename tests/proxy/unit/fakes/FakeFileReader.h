/*
 * Serves list files from an in-memory map, answering readListFile with the statuses a real reader
 * gives and recording each path and trust it is asked with. Tests set state with put,
 * putUnreadable, putUnsafe and remove, then inspect askedPaths, askedTrusts and reads. Every
 * member takes one mutex, so provider threads can read while the test changes files.
 */
#pragma once
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PlatformServices.h"

namespace hushgate::proxy::testing {

// Files in memory. A file can exist and still be unreadable, or be refused as writable by others.
// Each put() makes a new version (a new stamp). Every path asked about is recorded.
class FakeFileReader : public FileReader {
public:
    // Checks run in a fixed order: missing, unsafe, unreadable, unchanged, too large, then read.
    // So an unsafe file that is also unreadable reports unsafe, and a file whose stamp is known
    // reports unchanged even if it now exceeds maxBytes.
    ListFileRead readListFile(const std::string& path, FileTrust trust, std::size_t maxBytes,
                              std::span<const FileStamp> known) override {
        const std::lock_guard lock(mutex_);
        // Recorded before any check, so missing and refused paths appear in askedPaths too.
        asked_.push_back(path);
        trusts_.push_back(trust);
        const auto it = files_.find(path);
        if (it == files_.end()) return {ListFileRead::Status::missing, {}, {}};
        const File& file = it->second;
        if (file.unsafe) return {ListFileRead::Status::unsafe, {}, {}};
        if (!file.text) return {ListFileRead::Status::unreadable, {}, {}};
        // The stamp changes only with the file's version and size; its other fields are fixed.
        const FileStamp stamp{1, file.version, file.text->size(), 0, 0};
        if (std::find(known.begin(), known.end(), stamp) != known.end())
            return {ListFileRead::Status::unchanged, {}, stamp};
        if (file.text->size() > maxBytes) return {ListFileRead::Status::tooLarge, {}, {}};
        // Counted only here, so unchanged and failed reads leave reads() as it was.
        ++reads_;
        return {ListFileRead::Status::read, LargeBuffer(*file.text), stamp};
    }

    // Returns only ".txt" names directly inside the folder, without the folder prefix. A folder
    // with no such files gives an empty list, while an unreadable one gives nullopt.
    std::optional<std::vector<std::string>> listFolder(const std::string& folder) override {
        const std::lock_guard lock(mutex_);
        if (unreadableFolders_.count(folder)) return std::nullopt;
        std::vector<std::string> names;
        const std::string prefix = folder + "/";
        for (const auto& [path, file] : files_) {
            if (!path.starts_with(prefix) || !path.ends_with(".txt")) continue;
            const std::string name = path.substr(prefix.size());
            if (name.find('/') == std::string::npos) names.push_back(name);
        }
        return names;  // sorted: the map is
    }

    // Each put bumps version_, so putting the same text again still yields a new stamp and a full
    // read.
    void put(const std::string& path, std::string text) {
        const std::lock_guard lock(mutex_);
        files_[path] = {std::move(text), false, ++version_};
    }
    void putUnreadable(const std::string& path) {
        const std::lock_guard lock(mutex_);
        files_[path] = {std::nullopt, false, ++version_};
    }
    void putUnsafe(const std::string& path, std::string text) {
        const std::lock_guard lock(mutex_);
        files_[path] = {std::move(text), true, ++version_};
    }
    // Removal leaves version_ alone, so a later put still gets a higher version than any before
    // it.
    void remove(const std::string& path) {
        const std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    void makeFolderUnreadable(const std::string& folder) {
        const std::lock_guard lock(mutex_);
        unreadableFolders_.insert(folder);
    }
    void makeFolderReadable(const std::string& folder) {
        const std::lock_guard lock(mutex_);
        unreadableFolders_.erase(folder);
    }
    std::vector<std::string> askedPaths() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<FileTrust> askedTrusts() const {
        const std::lock_guard lock(mutex_);
        return trusts_;
    }
    // Files read whole (not answered "unchanged").
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    struct File {
        std::optional<std::string> text;
        bool unsafe = false;
        std::uint64_t version = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::set<std::string> unreadableFolders_;
    std::vector<std::string> asked_;
    std::vector<FileTrust> trusts_;
    // Shared by all paths and starting at 0, so the first file stored gets version 1.
    std::uint64_t version_ = 0;
    int reads_ = 0;
};

}  // namespace hushgate::proxy::testing
