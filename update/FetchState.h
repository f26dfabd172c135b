#pragma once
// What the fetcher knows about one subscription, kept beside its list as NAME.state.json.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SubscriptionFormat.h"

namespace hushgate::update {

struct FetchState {
    // Validators of the copy in force, sent back on the next fetch.
    std::string etag;
    std::string lastModified;
    std::string lastAttemptAt;  // UTC ISO-8601, "" before the first attempt
    std::string lastSuccessAt;  // the copy in force was fetched or confirmed unchanged then
    std::string lastChangeAt;   // the list file was last replaced then
    std::string result;         // "updated", "unchanged" or "failed"; "" before the first attempt
    std::string error;          // why the last attempt failed, "" when it did not
    long httpStatus = 0;
    // Of the copy in force.
    std::uint64_t names = 0;
    std::uint64_t skipped = 0;
    std::uint64_t machineNames = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t bytes = 0;
    // Of the last attempt.
    std::uint64_t durationMs = 0;
    std::vector<SkippedLine> skippedExamples;

    friend bool operator==(const FetchState&, const FetchState&) = default;
};

std::string toJson(const FetchState& state);
// Absent when the text is not a state file; fields it lacks keep their defaults.
std::optional<FetchState> fetchStateFromJson(std::string_view text);

// "2026-12-16T06:00:00Z"
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// "12,345"
std::string groupedNumber(std::uint64_t value);
// "850 ms", "2.4 s"
std::string durationText(std::uint64_t milliseconds);

}  // namespace hushgate::update
