/*
 * Checks the JSON text written for proxy status. jsonString must turn any byte string into a JSON
 * string literal that both equals an exact expected form and parses. statusJson must render every
 * field of a ProxyStatus as version 1.
 */
#include "StatusJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hushgate::proxy {
namespace {

using namespace std::chrono_literals;

struct EscapeCase {
    const char* label;
    std::string text;
    std::string json;
};

class JsonStringEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscaping, GivesValidJsonForAnyBytes) {
    const std::string out = jsonString(GetParam().text);
    EXPECT_EQ(out, GetParam().json);
    // The parse catches output that matches a mistaken expectation but is not valid JSON.
    EXPECT_NO_THROW((void)nlohmann::json::parse(out)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStringEscaping,
    ::testing::Values(
        EscapeCase{"plain", "/etc/hushgate/admin.txt", "\"/etc/hushgate/admin.txt\""},
        EscapeCase{"quoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        EscapeCase{"controls", std::string("\n\t\x01\x1f\x7f", 5), "\"\\n\\t\\u0001\\u001f\\u007f\""},
        EscapeCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        EscapeCase{"utf8Kept", "/home/j\xC3\xBCrgen", "\"/home/j\xC3\xBCrgen\""},
        EscapeCase{"lineSeparators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        EscapeCase{"invalidBytesReplaced", "a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"overlongReplaced", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"surrogateReplaced", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(StatusJson, HasEveryFieldOfVersionOne) {
    ProxyStatus status;
    status.pid = 1234;
    status.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1797400800));
    // One second later, so the two timestamps must come out one second apart in the text.
    status.writtenAt = status.startedAt + 1s;
    status.listen = {"127.0.0.1:53", "[::1]:53"};
    status.upstream = "1.1.1.3:53";
    status.canary = "use-application-dns.net";
    status.lists.entries = 4;
    status.lists.lists = {
        {ListKind::user, "alice", "/home/alice/x\"y.txt", 3, status.startedAt, "", true},
        {ListKind::builtin, "doh", "/usr/share/hushgate/lists/doh.txt", 0, std::nullopt, "", false},
        {ListKind::subscription, "oisd", "/var/lib/s/oisd.txt", 1, status.startedAt, "too large", true}};
    // Parsed back, so the checks compare values rather than spacing or key order.
    const auto json = nlohmann::json::parse(statusJson(status));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["pid"], 1234);
    EXPECT_EQ(json["startedAt"], "2026-12-16T06:00:00Z");
    EXPECT_EQ(json["writtenAt"], "2026-12-16T06:00:01Z");
    EXPECT_EQ(json["listen"], nlohmann::json::array({"127.0.0.1:53", "[::1]:53"}));
    EXPECT_EQ(json["upstream"], "1.1.1.3:53");
    EXPECT_EQ(json["canary"], "use-application-dns.net");
    EXPECT_EQ(json["entries"], 4);
    ASSERT_EQ(json["lists"].size(), 3u);
    // The path's embedded quote must survive escaping and parsing intact.
    EXPECT_EQ(json["lists"][0], nlohmann::json::parse(R"({"kind": "user", "name": "alice",
        "path": "/home/alice/x\"y.txt", "entries": 3, "loadedAt": "2026-12-16T06:00:00Z", "error": "",
        "enabled": true})"));
    // A list with no load time (nullopt) gets loadedAt as an empty string rather than losing the
    // key.
    EXPECT_EQ(json["lists"][1]["loadedAt"], "");
    EXPECT_EQ(json["lists"][1]["enabled"], false);
    EXPECT_EQ(json["lists"][2]["kind"], "subscription");
    EXPECT_EQ(json["lists"][2]["error"], "too large");
}

}  // namespace
}  // namespace hushgate::proxy
