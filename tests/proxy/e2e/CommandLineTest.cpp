/*
 * Checks parseCommandLine against a table: each row gives arguments and either the whole
 * CommandLine expected or the exact single error message. Expected values start from defaults(),
 * and with() applies one row's changes to a copy, so a row names only what differs from the
 * defaults. The hardware thread count is passed in as the second argument, which is why the
 * defaults expect 4 threads. Two small tests check how parsed addresses print and how the default
 * thread count follows that argument.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace hushgate::proxy {
namespace {

// Both loopbacks on port 53; the third field is true for the IPv6 address, as in every row below.
// defaultListen marks that the listen list came from these defaults.
CommandLine defaults() {
    CommandLine line;
    line.listen = {{"127.0.0.1", 53, false}, {"::1", 53, true}};
    line.defaultListen = true;
    // Matches the hardware count of 4 that the table test passes in.
    line.threads = 4;
    return line;
}

// Runs one change on a fresh copy of the defaults, so rows never share or alter each other's
// values.
template <typename Change>
CommandLine with(Change change) {
    CommandLine line = defaults();
    change(line);
    return line;
}

// 5 + 120 = 125 bytes, over the 107-byte limit the error names.
const std::string longSocketPath = "/tmp/" + std::string(120, 'x');

struct ParseCase {
    std::string label;
    std::vector<std::string_view> args;
    std::optional<CommandLine> expected;
    // Empty when expected is set, which the test checks as well.
    std::string error;  // exact message when expected is absent
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, GivesOptionsOrOneError) {
    const ParseCase& c = GetParam();
    // 4 is the hardware thread count used when --threads is absent.
    const CommandLineResult result = parseCommandLine(c.args, 4);
    // Compares the whole optional: no CommandLine at all on any error.
    EXPECT_EQ(result.commandLine, c.expected);
    EXPECT_EQ(result.error, c.expected ? "" : c.error);
}

// Ports 0 and 65536 and a signed port are refused; IPv6 has to be in brackets and IPv4 must not
// be; short dotted addresses and host names are refused. Each row's label becomes its test name,
// so labels must stay unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParse,
    ::testing::Values(
        ParseCase{"NoOptions", {}, defaults(), ""},
        ParseCase{"ListenReplacesBothDefaults",
                  {"--listen", "127.0.0.1:5335"},
                  with([](CommandLine& l) {
                      // One --listen replaces both defaults instead of adding to them.
                      l.listen = {{"127.0.0.1", 5335, false}};
                      l.defaultListen = false;
                  }),
                  ""},
        ParseCase{"ListenRepeatsAndTakesIPv6InBrackets",
                  {"--listen", "0.0.0.0:53", "--listen=[::]:5353", "--listen", "[fe80::1:2]:1"},
                  with([](CommandLine& l) {
                      // Repeated --listen values keep their order, the "--listen=" form works, and
                      // the brackets are not kept in the address.
                      l.listen = {{"0.0.0.0", 53, false}, {"::", 5353, true}, {"fe80::1:2", 1, true}};
                      l.defaultListen = false;
                  }),
                  ""},
        ParseCase{"EveryOption",
                  {"--upstream", "[2606:4700::1113]:53", "--blocklist", "/srv/list.txt", "--notify-socket",
                   "/tmp/n.sock", "--threads", "3"},
                  with([](CommandLine& l) {
                      // An IPv6 upstream is marked like an IPv6 listen address.
                      l.upstream = {"2606:4700::1113", 53, true};
                      l.blocklist = "/srv/list.txt";
                      l.notifySocket = "/tmp/n.sock";
                      l.threads = 3;
                  }),
                  ""},
        ParseCase{"SystemListPlacesAndStatusFile",
                  {"--builtin-lists", "/b", "--disabled-lists=/d", "--admin-lists", "/a",
                   "--subscription-lists", "/s", "--status-file", "/run/s.json"},
                  with([](CommandLine& l) {
                      // The "=" form and the separate-value form give the same result.
                      l.builtinLists = "/b";
                      l.disabledLists = "/d";
                      l.adminLists = "/a";
                      l.subscriptionLists = "/s";
                      l.statusFile = "/run/s.json";
                  }),
                  ""},
        ParseCase{
            "NoSystemLists", {"--no-system-lists"}, with([](CommandLine& l) { l.systemLists = false; }), ""},
        ParseCase{"ListPlaceTwice",
                  {"--admin-lists", "/a", "--admin-lists", "/b"},
                  std::nullopt,
                  "option '--admin-lists' given more than once"},
        ParseCase{"EmptyStatusFile", {"--status-file="}, std::nullopt, "option '--status-file' needs a path"},
        ParseCase{"ListPlaceWithoutValue",
                  {"--builtin-lists"},
                  std::nullopt,
                  "option '--builtin-lists' needs a value"},
        ParseCase{"UnknownOptionBeforeHelp", {"--bogus", "--help"}, std::nullopt, "unknown option '--bogus'"},
        ParseCase{"Help",
                  {"--threads", "2", "-h"},
                  with([](CommandLine& l) {
                      // Options before -h are still applied (threads 2), but a help line has no
                      // listen addresses and no defaults; an unknown option is reported even when
                      // --help follows it.
                      l.help = true;
                      l.threads = 2;
                      l.listen.clear();
                      l.defaultListen = false;
                  }),
                  ""},
        ParseCase{"UnknownOption", {"--listen-all"}, std::nullopt, "unknown option '--listen-all'"},
        ParseCase{"SingleDashOption", {"-l"}, std::nullopt, "unexpected argument '-l'"},
        ParseCase{"Positional", {"example.com"}, std::nullopt, "unexpected argument 'example.com'"},
        ParseCase{"MissingValue", {"--upstream"}, std::nullopt, "option '--upstream' needs a value"},
        ParseCase{"NoPort",
                  {"--listen", "127.0.0.1"},
                  std::nullopt,
                  "invalid address '127.0.0.1' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"PortZero",
                  {"--listen", "127.0.0.1:0"},
                  std::nullopt,
                  "invalid address '127.0.0.1:0' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"PortTooLarge",
                  {"--listen", "[::1]:65536"},
                  std::nullopt,
                  "invalid address '[::1]:65536' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"PortWithSign",
                  {"--listen", "127.0.0.1:+53"},
                  std::nullopt,
                  "invalid address '127.0.0.1:+53' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"IPv6WithoutBrackets",
                  {"--listen", "::1:53"},
                  std::nullopt,
                  "invalid address '::1:53' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"IPv4InBrackets",
                  {"--listen", "[127.0.0.1]:53"},
                  std::nullopt,
                  "invalid address '[127.0.0.1]:53' for --listen (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"ShortIPv4",
                  {"--upstream", "1.1.3:53"},
                  std::nullopt,
                  "invalid address '1.1.3:53' for --upstream (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"HostName",
                  {"--upstream", "dns.example:53"},
                  std::nullopt,
                  "invalid address 'dns.example:53' for --upstream (expected ADDR:PORT or [ADDR]:PORT)"},
        ParseCase{"SameListenTwice",
                  {"--listen", "127.0.0.1:53", "--listen", "127.0.0.1:53"},
                  std::nullopt,
                  "address 127.0.0.1:53 given twice for --listen"},
        ParseCase{"UpstreamTwice",
                  {"--upstream", "1.1.1.3:53", "--upstream", "9.9.9.9:53"},
                  std::nullopt,
                  "option '--upstream' given more than once"},
        ParseCase{"EmptyBlocklist", {"--blocklist="}, std::nullopt, "option '--blocklist' needs a file name"},
        ParseCase{"SocketPathTooLong",
                  {"--notify-socket", longSocketPath},
                  std::nullopt,
                  "notify socket path is longer than 107 bytes"},
        ParseCase{"ThreadsZero",
                  {"--threads", "0"},
                  std::nullopt,
                  "invalid thread count '0' for --threads (expected 1-1024)"},
        ParseCase{"ThreadsNotANumber",
                  {"--threads", "2x"},
                  std::nullopt,
                  "invalid thread count '2x' for --threads (expected 1-1024)"},
        ParseCase{"ThreadsTooMany",
                  {"--threads", "1025"},
                  std::nullopt,
                  "invalid thread count '1025' for --threads (expected 1-1024)"}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return row.param.label; });

// text() puts the brackets back around an IPv6 address.
TEST(CommandLine, AddressesPrintAsWritten) {
    EXPECT_EQ(parseSocketAddress("[::1]:53")->text(), "[::1]:53");
    EXPECT_EQ(parseSocketAddress("127.0.0.1:5335")->text(), "127.0.0.1:5335");
}

TEST(CommandLine, DefaultThreadsFollowTheHardwareAndNeverZero) {
    // A hardware count of 0 still gives one thread.
    EXPECT_EQ(parseCommandLine({}, 0).commandLine->threads, 1u);
    EXPECT_EQ(parseCommandLine({}, 16).commandLine->threads, 16u);
}

}  // namespace
}  // namespace hushgate::proxy
