/*
 * Table-driven tests of the command-line parser. Each case gives the arguments and says whether
 * they must be accepted. Accepted cases also give the verb, the names and the JSON flag they must
 * yield. A refusal must carry a non-empty error with no line break, so it prints as a single line.
 * A last test pins how names are folded before they are compared.
 */
#include "CtlCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushgate::ctl {
namespace {

struct ParseCase {
    const char* label;
    std::vector<std::string_view> args;
    bool accepted;
    // These defaults let refused cases give only a label, the arguments and false. Accepted cases
    // with no names or without --json also rely on them.
    Verb verb = Verb::help;
    std::vector<std::string> names = {};
    bool json = false;
};

class CtlArguments : public testing::TestWithParam<ParseCase> {};

TEST_P(CtlArguments, ParseToOneCommandOrOneReason) {
    const ParseCase& c = GetParam();
    const auto result = parseCtlCommandLine(c.args);
    // Streaming the error shows the parser's reason when a case meant to be accepted is refused.
    ASSERT_EQ(result.command.has_value(), c.accepted) << result.error;
    if (!c.accepted) {
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
        return;
    }
    EXPECT_EQ(result.command->verb, c.verb);
    EXPECT_EQ(result.command->names, c.names);
    EXPECT_EQ(result.command->json, c.json);
}

// Notable rows. --json works before or after the verb, and --help after a verb yields help. check
// takes exactly one dotted name and keeps its case and trailing dot as typed. A name holding a
// line break or space is refused, while -- lets a name start with a dash. A list name containing
// ../ is refused. subscribe needs https unless --insecure is given, which admits http but not file
// and is refused on other verbs. --name must be lowercase, and update takes zero or one name.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlArguments,
    testing::Values(
        ParseCase{"nothing_is_help", {}, true, Verb::help},
        ParseCase{"help_option", {"status", "--help"}, true, Verb::help},
        ParseCase{"status", {"status"}, true, Verb::status},
        ParseCase{"status_json_after", {"status", "--json"}, true, Verb::status, {}, true},
        ParseCase{"status_json_before", {"--json", "status"}, true, Verb::status, {}, true},
        ParseCase{"status_extra", {"status", "now"}, false},
        ParseCase{"check", {"check", "www.Example.com."}, true, Verb::check, {"www.Example.com."}},
        ParseCase{"check_two", {"check", "a.example", "b.example"}, false},
        ParseCase{"check_none", {"check"}, false},
        ParseCase{"check_url", {"check", "https://example.com/"}, false},
        ParseCase{"check_single_label", {"check", "localhost"}, false},
        ParseCase{
            "block_many", {"block", "a.example", "b.example"}, true, Verb::block, {"a.example", "b.example"}},
        ParseCase{"block_none", {"block"}, false},
        ParseCase{"block_line_break", {"block", "a.example\nenable-unit"}, false},
        ParseCase{"block_space", {"block", "a.example b.example"}, false},
        ParseCase{"block_dash_name_after_separator",
                  {"block", "--", "-x.example"},
                  true,
                  Verb::block,
                  {"-x.example"}},
        ParseCase{"unblock", {"unblock", "a.example"}, true, Verb::unblock, {"a.example"}},
        ParseCase{"list", {"list"}, true, Verb::list},
        ParseCase{"list_off", {"list-off", "doh"}, true, Verb::listOff, {"doh"}},
        ParseCase{"list_on", {"list-on", "doh"}, true, Verb::listOn, {"doh"}},
        ParseCase{"list_off_path", {"list-off", "../doh"}, false},
        ParseCase{"list_off_none", {"list-off"}, false}, ParseCase{"reload", {"reload"}, true, Verb::reload},
        ParseCase{"subscribe", {"subscribe", "https://example.org/hosts"}, true, Verb::subscribe},
        ParseCase{"subscribe_named",
                  {"subscribe", "https://example.org/hosts", "--name", "family"},
                  true,
                  Verb::subscribe,
                  {"family"}},
        ParseCase{
            "subscribe_bad_name", {"subscribe", "https://example.org/hosts", "--name", "Family"}, false},
        ParseCase{"subscribe_http", {"subscribe", "http://example.org/hosts"}, false},
        ParseCase{"subscribe_http_insecure",
                  {"subscribe", "--insecure", "http://example.org/hosts"},
                  true,
                  Verb::subscribe},
        ParseCase{"subscribe_file", {"subscribe", "--insecure", "file:///etc/passwd"}, false},
        ParseCase{"insecure_elsewhere", {"status", "--insecure"}, false},
        ParseCase{"unsubscribe", {"unsubscribe", "family"}, true, Verb::unsubscribe, {"family"}},
        ParseCase{"subscriptions", {"subscriptions"}, true, Verb::subscriptions},
        ParseCase{"update_all", {"update"}, true, Verb::update},
        ParseCase{"update_one", {"update", "family"}, true, Verb::update, {"family"}},
        ParseCase{"update_two", {"update", "a", "b"}, false},
        ParseCase{"unknown_command", {"frobnicate"}, false},
        ParseCase{"unknown_option", {"--verbose", "status"}, false}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.label); });

TEST(CtlNames, AreComparedAsTheProxyComparesThem) {
    EXPECT_EQ(comparableName("WWW.Example.COM."), "www.example.com");
    // The non-ASCII bytes are left as they are. The literal is split so the hex escape does not
    // swallow the c that follows, since c is a hex digit.
    EXPECT_EQ(comparableName("b\xC3\x9C"
                             "cher.example"),
              "b\xC3\x9C"
              "cher.example");  // only ASCII folds
}

}  // namespace
}  // namespace hushgate::ctl
