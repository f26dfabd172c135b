/*
 * Implements the progress sinks: a terminal bar redrawn in place, one summary line per list, and a
 * JSON snapshot file that other processes read back with progressFromJson. Steps on the bar and
 * the file are throttled to one per 100 ms. finished() resets that throttle so the next list's
 * first step shows at once.
 */
#include "UpdateProgress.h"

#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "FileIo.h"

namespace hushgate::update {

namespace {
constexpr auto redrawInterval = std::chrono::milliseconds(100);
}

void TerminalProgress::step(const std::string& name, ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total, std::uint64_t names) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < redrawInterval) return;
    lastDraw_ = now;
    // A carriage return plus the erase-line escape redraws the bar over the previous one on the
    // same terminal line.
    std::fprintf(out_, "\r\033[K%s", progressBar(name, phase, done, total, names, width_).c_str());
    std::fflush(out_);
}

void TerminalProgress::finished(const std::string& name, const FetchState& state) {
    lastDraw_ = {};
    // The summary clears the bar and ends the line, so the next list starts on a fresh line.
    std::fprintf(out_, "\r\033[K%s\n", summaryLine(name, state).c_str());
    std::fflush(out_);
}

void LineProgress::finished(const std::string& name, const FetchState& state) {
    std::fprintf(out_, "%s\n", summaryLine(name, state).c_str());
    std::fflush(out_);
}

// The snapshot file exists only as long as this object does.
ProgressFile::~ProgressFile() {
    ::unlink(path_.c_str());
}

void ProgressFile::step(const std::string& name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                        std::uint64_t names) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastWrite_ < redrawInterval) return;
    lastWrite_ = now;
    write(name, phase == ProgressPhase::downloading ? "downloading" : "parsing", done, total, names);
}

void ProgressFile::finished(const std::string& name, const FetchState& state) {
    lastWrite_ = {};
    // "done" reuses the state's byte and name counts. On an unchanged or failed run, these are
    // whatever the loaded previous state held.
    write(name, "done", state.bytes, state.bytes, state.names);
}

void ProgressFile::write(const std::string& name, const char* phase, std::uint64_t done, std::uint64_t total,
                         std::uint64_t names) {
    const nlohmann::json snapshot = {
        {"name", name}, {"phase", phase}, {"done", done}, {"total", total}, {"names", names}};
    // Best effort: progress is a courtesy, the state files are the record.
    const std::string temporary = path_ + ".new";
    // The snapshot is written to path.new and renamed into place only when every byte went out and
    // the close succeeded, so a reader sees either a whole snapshot or the previous one. Under
    // glibc, "e" opens the file close-on-exec.
    if (std::FILE* file = std::fopen(temporary.c_str(), "we")) {
        const std::string text = snapshot.dump();
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), path_.c_str());
    }
}

std::optional<ProgressSnapshot> progressFromJson(std::string_view text) try {
    // Parsing with exceptions off turns malformed text into a discarded value. value() still
    // throws when a field has the wrong type, which the function try block catches.
    const auto in = nlohmann::json::parse(text, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return std::nullopt;
    ProgressSnapshot out;
    out.name = in.value("name", std::string{});
    out.phase = in.value("phase", std::string{});
    out.done = in.value("done", std::uint64_t{0});
    out.total = in.value("total", std::uint64_t{0});
    out.names = in.value("names", std::uint64_t{0});
    return out;
} catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a field of the wrong type
}

}  // namespace hushgate::update
