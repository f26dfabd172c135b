/*
 * Google Test cases for a list source's fetch state and its text. A fully filled FetchState must
 * survive toJson and fetchStateFromJson unchanged, and input that is not a JSON object is refused.
 * summaryLine must format counts with thousands separators and durations in seconds or
 * milliseconds, and progressBar must fit within its width.
 */
#include "FetchState.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ProgressText.h"

namespace hushgate::update {
namespace {

TEST(FetchStateFile, RoundTrips) {
    FetchState state;
    state.etag = "\"abc\"";
    state.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
    state.lastAttemptAt = "2026-12-16T06:00:00Z";
    state.lastSuccessAt = "2026-12-16T06:00:00Z";
    state.result = "updated";
    state.httpStatus = 200;
    state.names = 1000000;
    state.skipped = 3;
    state.durationMs = 2400;
    state.skippedExamples = {{12, "what", "not a hosts, domain or ||name^ line"}};
    EXPECT_EQ(fetchStateFromJson(toJson(state)), state);
}

TEST(FetchStateFile, RefusesWhatIsNotAStateFile) {
    EXPECT_EQ(fetchStateFromJson("not json"), std::nullopt);
    EXPECT_EQ(fetchStateFromJson("[1, 2]"), std::nullopt);
    // A JSON object with a mistyped field still yields a state, and only that field keeps its zero
    // default.
    EXPECT_EQ(fetchStateFromJson(R"({"names": "many"})")->names,
              0u);  // a field of the wrong type is left out
}

TEST(FetchStateText, SummaryLinesSayWhatHappened) {
    FetchState updated;
    updated.result = "updated";
    updated.names = 123456;
    updated.skipped = 12;
    updated.durationMs = 2440;
    // 2440 ms is shown as 2.4 s, and 123456 as 123,456.
    EXPECT_EQ(summaryLine("oisd", updated), "oisd: 123,456 names kept, 12 skipped, 2.4 s");

    FetchState failed = updated;
    failed.result = "failed";
    failed.error = "the server answered HTTP 404";
    failed.lastSuccessAt = "2026-12-15T06:00:00Z";
    failed.durationMs = 85;
    // A failed fetch shows the error, then the earlier copy's success time and name count, which
    // stays in force; 85 ms stays in milliseconds.
    EXPECT_EQ(summaryLine("oisd", failed),
              "oisd: failed: the server answered HTTP 404; the copy of 2026-12-15T06:00:00Z (123,456 names) "
              "stays in "
              "force, 85 ms");
}

TEST(FetchStateText, ProgressBarFitsItsWidth) {
    // 512 << 10 bytes is 512 KiB of 1 << 20, which is 1 MiB, as the expected text shows; the last
    // argument, 60, is the width the bar must stay within.
    const std::string bar = progressBar("oisd", ProgressPhase::downloading, 512 << 10, 1 << 20, 0, 60);
    EXPECT_LE(bar.size(), 60u);
    EXPECT_NE(bar.find("512 KiB of 1.0 MiB"), std::string::npos);
    // Half received: as many filled cells as empty ones.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), std::count(bar.begin(), bar.end(), '-'));
    EXPECT_GT(std::count(bar.begin(), bar.end(), '#'), 0);
}

}  // namespace
}  // namespace hushgate::update
