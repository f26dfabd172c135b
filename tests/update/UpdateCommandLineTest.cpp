/*
 * Tests for reading the hushgate-update command line into limits, a reload choice and an optional
 * list name. parse wraps the arguments in string_views and returns the UpdateCommandLineResult,
 * where an absent commandLine means refusal and error says why.
 */
#include "UpdateCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushgate::update {
namespace {

UpdateCommandLineResult parse(std::vector<std::string_view> args) {
    return parseUpdateCommandLine(args);
}

TEST(UpdateCommandLineOptions, SetLimitsAndTheList) {
    const auto result =
        parse({"--timeout", "5", "--low-speed-time", "2", "--max-bytes", "1000", "--no-reload", "oisd"});
    ASSERT_TRUE(result.commandLine) << result.error;
    EXPECT_EQ(result.commandLine->limits.total, std::chrono::seconds(5));
    EXPECT_EQ(result.commandLine->limits.lowSpeedTime, std::chrono::seconds(2));
    EXPECT_EQ(result.commandLine->limits.maxBytes, 1000u);
    EXPECT_FALSE(result.commandLine->reload);
    EXPECT_EQ(result.commandLine->name, "oisd");
}

TEST(UpdateCommandLineOptions, RefuseWhatTheyCannotMean) {
    // Refused: an option with no value, a zero timeout, a unit suffix, an oversized byte cap, an
    // unknown progress mode, an unknown option, an invalid or path-like name, and two names.
    for (const auto& args : std::vector<std::vector<std::string_view>>{{"--timeout"},
                                                                       {"--timeout", "0"},
                                                                       {"--timeout", "5s"},
                                                                       {"--max-bytes", "2000000000"},
                                                                       {"--progress", "fancy"},
                                                                       {"--frobnicate"},
                                                                       {"Bad_Name"},
                                                                       {"a", "b"},
                                                                       {"../../etc/passwd"}}) {
        EXPECT_FALSE(parse(args).commandLine) << args.front();
    }
}

}  // namespace
}  // namespace hushgate::update
