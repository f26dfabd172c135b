#pragma once
// Where the fetcher reports what it is doing: a terminal, a log, and a file hushgatectl follows.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FetchState.h"
#include "ProgressText.h"

namespace hushgate::update {

class UpdateProgress {
public:
    virtual ~UpdateProgress() = default;
    virtual void step(const std::string& name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                      std::uint64_t names) = 0;
    virtual void finished(const std::string& name, const FetchState& state) = 0;
};

// A bar per list, redrawn in place, then its summary line.
class TerminalProgress final : public UpdateProgress {
public:
    explicit TerminalProgress(std::FILE* out, std::size_t width) : out_(out), width_(width) {}
    void step(const std::string& name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
              std::uint64_t names) override;
    void finished(const std::string& name, const FetchState& state) override;

private:
    std::FILE* out_;
    std::size_t width_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// One line per list once it is done: for the journal and for pipes.
class LineProgress final : public UpdateProgress {
public:
    explicit LineProgress(std::FILE* out) : out_(out) {}
    void step(const std::string&, ProgressPhase, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void finished(const std::string& name, const FetchState& state) override;

private:
    std::FILE* out_;
};

// A small JSON file, rewritten a few times a second, that hushgatectl update reads to draw its bars:
// {"name": …, "phase": "downloading"|"parsing"|"done", "done": …, "total": …, "names": …}.
class ProgressFile final : public UpdateProgress {
public:
    explicit ProgressFile(std::string path) : path_(std::move(path)) {}
    ~ProgressFile() override;
    void step(const std::string& name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
              std::uint64_t names) override;
    void finished(const std::string& name, const FetchState& state) override;

private:
    void write(const std::string& name, const char* phase, std::uint64_t done, std::uint64_t total,
               std::uint64_t names);
    std::string path_;
    std::chrono::steady_clock::time_point lastWrite_{};
};

class ProgressFanOut final : public UpdateProgress {
public:
    void add(std::unique_ptr<UpdateProgress> sink) { sinks_.push_back(std::move(sink)); }
    void step(const std::string& name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
              std::uint64_t names) override {
        for (auto& sink : sinks_) sink->step(name, phase, done, total, names);
    }
    void finished(const std::string& name, const FetchState& state) override {
        for (auto& sink : sinks_) sink->finished(name, state);
    }

private:
    std::vector<std::unique_ptr<UpdateProgress>> sinks_;
};

struct ProgressSnapshot {
    std::string name;
    std::string phase;  // "downloading", "parsing" or "done"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t names = 0;
};
std::optional<ProgressSnapshot> progressFromJson(std::string_view text);

}  // namespace hushgate::update
