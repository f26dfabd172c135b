/*
 * Tests for parsing a downloaded block list into names. Each line format is checked by one
 * parameterised case, and multi-line texts then cover line endings, duplicates, a byte order mark,
 * how skipped lines are reported and HTML pages. A case compares the names kept, in order, with
 * the counts of skipped lines and of machine names found in a ParsedList. Machine names such as
 * localhost are counted apart and are neither kept nor counted as skipped.
 */
#include "SubscriptionFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushgate::update {
namespace {

// The names are copied in iteration order, so the comparisons check order as well as contents.
std::vector<std::string> namesOf(const ParsedList& list) {
    return {list.names.begin(), list.names.end()};
}

struct LineCase {
    const char* label;
    std::string line;
    std::vector<std::string> names;
    std::size_t skipped;
    // machine counts names such as localhost that are dropped without counting the line as
    // skipped.
    std::size_t machine;
};

class SubscriptionLine : public testing::TestWithParam<LineCase> {};

TEST_P(SubscriptionLine, KeepsExactlyTheNamesItMeans) {
    const LineCase& c = GetParam();
    const ParsedList list = parseSubscription(c.line);
    EXPECT_EQ(namesOf(list), c.names);
    EXPECT_EQ(list.skipped, c.skipped);
    EXPECT_EQ(list.machineNames, c.machine);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SubscriptionLine,
    testing::Values(
        LineCase{"hosts_zero", "0.0.0.0 ads.example.com", {"ads.example.com"}, 0, 0},
        LineCase{"hosts_loopback", "127.0.0.1\tads.example.com", {"ads.example.com"}, 0, 0},
        LineCase{"hosts_ipv6_unspecified", ":: ads.example.com", {"ads.example.com"}, 0, 0},
        LineCase{"hosts_ipv6_loopback", "::1 ads.example.com", {"ads.example.com"}, 0, 0},
        LineCase{"hosts_many_names",
                 "0.0.0.0 a.example.com  b.example.com\tc.example.com",
                 {"a.example.com", "b.example.com", "c.example.com"},
                 0,
                 0},
        LineCase{"hosts_inline_comment", "0.0.0.0 a.example.com # tracker", {"a.example.com"}, 0, 0},
        LineCase{"hosts_other_address", "192.168.1.1 router.example.com", {}, 1, 0},
        LineCase{"hosts_address_only", "0.0.0.0", {}, 1, 0},
        LineCase{"hosts_one_bad_name_of_two",
                 "0.0.0.0 good.example.com bad!.example.com",
                 {"good.example.com"},
                 1,
                 0},
        LineCase{"plain", "tracker.example.net", {"tracker.example.net"}, 0, 0},
        LineCase{"plain_upper_case", "Tracker.EXAMPLE.net", {"tracker.example.net"}, 0, 0},
        LineCase{"plain_absolute", "tracker.example.net.", {"tracker.example.net"}, 0, 0},
        LineCase{"plain_padded", " \ttracker.example.net \t", {"tracker.example.net"}, 0, 0},
        LineCase{"plain_underscore", "ad_server.example.net", {"ad_server.example.net"}, 0, 0},
        LineCase{"plain_two_words", "tracker.example.net extra", {}, 1, 0},
        LineCase{"adblock", "||ads.example.org^", {"ads.example.org"}, 0, 0},
        LineCase{"adblock_options", "||ads.example.org^$third-party", {}, 1, 0},
        LineCase{"adblock_path", "||ads.example.org/banner^", {}, 1, 0},
        LineCase{"adblock_no_caret", "||ads.example.org", {}, 1, 0},
        LineCase{"adblock_exception", "@@||good.example.org^", {}, 1, 0},
        LineCase{"adblock_cosmetic", "example.org##.banner", {}, 1, 0},
        LineCase{"adblock_header", "[Adblock Plus 2.0]", {}, 0, 0},
        LineCase{"hash_comment", "# 0.0.0.0 ads.example.com", {}, 0, 0},
        LineCase{"bang_comment", "! Title: a list", {}, 0, 0}, LineCase{"blank", "   \t ", {}, 0, 0},
        LineCase{"empty_label", "ads..example.com", {}, 1, 0}, LineCase{"single_label", "example", {}, 1, 0},
        LineCase{"leading_dash", "-ads.example.com", {}, 1, 0},
        LineCase{"wildcard", "*.example.com", {}, 1, 0},
        LineCase{"url", "https://ads.example.com/x", {}, 1, 0},
        LineCase{"address_as_name", "10.0.0.1", {}, 1, 0},
        LineCase{"label_too_long", std::string(64, 'a') + ".example.com", {}, 1, 0},
        LineCase{"name_too_long",
                 std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".") +
                     ".example.com",
                 {},
                 1,
                 0},
        LineCase{"unicode_name",
                 "b\xC3\xBC"
                 "cher.example",
                 {},
                 1,
                 0},
        LineCase{"punycode_name", "xn--bcher-kva.example", {"xn--bcher-kva.example"}, 0, 0},
        LineCase{"not_utf8", "ads.\xFF.example.com", {}, 1, 0},
        LineCase{
            "no_break_space_padding", "\xC2\xA0tracker.example.net\xC2\xA0", {"tracker.example.net"}, 0, 0},
        LineCase{"machine_localhost", "127.0.0.1 localhost", {}, 0, 1},
        LineCase{"machine_many", "127.0.0.1 localhost localhost.localdomain local", {}, 0, 3},
        LineCase{"machine_broadcast", "255.255.255.255 broadcasthost", {}, 1, 0},
        LineCase{"machine_ipv6", "::1 ip6-localhost ip6-loopback", {}, 0, 2},
        LineCase{"machine_zero", "0.0.0.0 0.0.0.0", {}, 0, 1},
        LineCase{"machine_below_localhost", "0.0.0.0 app.localhost", {}, 0, 1},
        LineCase{"machine_plain", "localhost", {}, 0, 1}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.label); });

TEST(SubscriptionText, CrLfLinesGiveTheSameNamesAsLf) {
    const ParsedList crlf =
        parseSubscription("# list\r\n0.0.0.0 a.example.com\r\n||b.example.com^\r\nc.example.com\r\n");
    const ParsedList lf =
        parseSubscription("# list\n0.0.0.0 a.example.com\n||b.example.com^\nc.example.com\n");
    // The carriage returns must not reach the names.
    EXPECT_EQ(namesOf(crlf), (std::vector<std::string>{"a.example.com", "b.example.com", "c.example.com"}));
    EXPECT_EQ(namesOf(crlf), namesOf(lf));
    EXPECT_EQ(crlf.skipped, 0u);
}

TEST(SubscriptionText, DuplicatesAreKeptOnceInFirstOrder) {
    // B.example.com lower-cases into a repeat, and the AdBlock line repeats a.example.com, which
    // gives 2 duplicates; the first spelling and position win.
    const ParsedList list =
        parseSubscription("b.example.com\na.example.com\n0.0.0.0 B.example.com\n||a.example.com^\n");
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"b.example.com", "a.example.com"}));
    EXPECT_EQ(list.duplicates, 2u);
    // listText writes each kept name followed by a newline.
    EXPECT_EQ(list.listText(), "b.example.com\na.example.com\n");
}

TEST(SubscriptionText, AByteOrderMarkIsNoPartOfTheFirstName) {
    EXPECT_EQ(namesOf(parseSubscription("\xEF\xBB\xBF"
                                        "first.example.com\n")),
              (std::vector<std::string>{"first.example.com"}));
}

TEST(SubscriptionText, SkippedLinesAreReportedWithTheirNumberAndAPrintableText) {
    const ParsedList list =
        parseSubscription("good.example.com\nwhat is this\x1B[31m\n||x.example.com^$important\n");
    ASSERT_EQ(list.skippedExamples.size(), 2u);
    EXPECT_EQ(list.skippedExamples[0].lineNumber, 2u);
    EXPECT_EQ(list.skippedExamples[0].text, "what is this\\x1b[31m");
    EXPECT_EQ(list.skippedExamples[1].lineNumber, 3u);
    EXPECT_EQ(list.skippedExamples[1].reason, "AdBlock rule with options");
    EXPECT_EQ(list.lines, 3u);
}

TEST(SubscriptionText, AWebPageYieldsNoName) {
    // Every one of the four HTML lines is skipped, which is what lets the fetcher tell a web page
    // from a list.
    const ParsedList list =
        parseSubscription("<html>\n<head><title>Not Found</title></head>\n<body>gone</body>\n</html>\n");
    EXPECT_TRUE(list.names.empty());
    EXPECT_EQ(list.skipped, 4u);
}

}  // namespace
}  // namespace hushgate::update
