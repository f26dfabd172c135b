// hushgatectl as installed, with test folders in place of /etc/hushgate, /var/lib/hushgate and
// /run/hushgate, and stand-ins for pkexec (and the helper) and systemctl.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CtlExit.h"
#include "FetchState.h"
#include "LoopbackServers.h"
#include "TestSupport.h"
#include "hushgate/HushgatePaths.h"

namespace hushgate::ctl {
namespace {

using test::ProgramRun;
using test::readFile;
using test::writeFile;

class Ctl : public testing::Test {
protected:
    void SetUp() override {
        if (!paths::testSeams) GTEST_SKIP() << "a build without test seams reads the real system folders";
        // Records its arguments and standard input, counts its runs, and exits as told.
        writeFile(folder_.file("bin/elevate"),
                  "#!/bin/sh\n"
                  "echo run >> \"$STANDIN_RECORD.count\"\n"
                  "printf '%s\\n' \"$@\" > \"$STANDIN_RECORD.argv\"\n"
                  "cat > \"$STANDIN_RECORD.stdin\"\n"
                  "exit \"${STANDIN_STATUS:-0}\"\n",
                  0755);
        // Unconditionally prints the unit as enabled and active in key=value lines, so status can
        // describe the unit without a real service manager.
        writeFile(folder_.file("bin/systemctl"),
                  "#!/bin/sh\nprintf 'UnitFileState=enabled\\nActiveState=active\\n'\n", 0755);
        // The runtime folder has to exist for status.json and the notification socket. No status
        // file is written here, so tests that skip publishStatus see no proxy.
        std::filesystem::create_directories(folder_.file("run"));
        // Puts one name in each list kind: the built-in doh list, the administrator's list and the
        // family subscription. The check cases below match against these names.
        writeFile(folder_.file("lists/doh.txt"), "dns.example\n");
        writeFile(folder_.file("etc/admin.txt"), "ads.example\n");
        // The subscribe and update refusals further down rely on family and its URL already being
        // taken and on nosuch being absent.
        writeFile(folder_.file("etc/subscriptions.conf"), "family https://example.org/hosts.txt\n");
        writeFile(folder_.file("state/subscriptions/family.txt"), "family.example\n");
    }

    // A status file as a running proxy writes it, listening where the test's responder answers.
    void publishStatus(std::uint16_t port = 1) {
        // The doh list is marked enabled false, which status must report as the DoH guard not in
        // force. The subscription carries an error that status must show, and entries is the sum
        // of the three lists' counts, 1 + 1 + 1.
        const nlohmann::json status = {{"version", 1},
                                       {"pid", ::getpid()},
                                       {"startedAt", "2026-12-16T06:00:00Z"},
                                       {"writtenAt", "2026-12-16T06:00:01Z"},
                                       {"listen", {"127.0.0.1:" + std::to_string(port)}},
                                       {"upstream", "1.1.1.3:53"},
                                       {"canary", "use-application-dns.net"},
                                       {"entries", 3},
                                       {"lists",
                                        {{{"kind", "builtin"},
                                          {"name", "doh"},
                                          {"path", folder_.file("lists/doh.txt")},
                                          {"entries", 1},
                                          {"loadedAt", "2026-12-16T06:00:00Z"},
                                          {"error", ""},
                                          {"enabled", false}},
                                         {{"kind", "admin"},
                                          {"name", "admin"},
                                          {"path", folder_.file("etc/admin.txt")},
                                          {"entries", 1},
                                          {"loadedAt", "2026-12-16T06:00:00Z"},
                                          {"error", ""}},
                                         {{"kind", "subscription"},
                                          {"name", "family"},
                                          {"path", folder_.file("state/subscriptions/family.txt")},
                                          {"entries", 1},
                                          {"loadedAt", "2026-12-16T06:00:00Z"},
                                          {"error", "cannot be read"}}}}};
        writeFile(folder_.file("run/status.json"), status.dump());
    }

    // One script serves as both the elevation command and the helper, so either route ends in
    // exactly one recorded run. helperStatus becomes that script's exit status.
    ProgramRun ctl(std::vector<std::string> args, int helperStatus = 0) {
        args.insert(args.begin(), HUSHGATECTL_EXECUTABLE);
        return test::runProgram(args, {{"HUSHGATE_SYSCONF_DIR", folder_.file("etc")},
                                       {"HUSHGATE_STATE_DIR", folder_.file("state")},
                                       {"HUSHGATE_RUNTIME_DIR", folder_.file("run")},
                                       {"HUSHGATE_ELEVATE", folder_.file("bin/elevate")},
                                       {"HUSHGATE_ADMIN_HELPER", folder_.file("bin/elevate")},
                                       {"HUSHGATE_SYSTEMCTL", folder_.file("bin/systemctl")},
                                       {"STANDIN_RECORD", folder_.file("helper")},
                                       {"STANDIN_STATUS", std::to_string(helperStatus)}});
    }

    std::string helperInput() const { return readFile(folder_.file("helper.stdin")); }
    // Each run appends one line saying run, so the line count is the number of runs. For example,
    // two runs leave run\nrun\n and give 2.
    std::size_t helperRuns() const {
        const std::string count = readFile(folder_.file("helper.count"));
        return static_cast<std::size_t>(std::count(count.begin(), count.end(), '\n'));
    }

    test::ScratchFolder folder_;
};

TEST_F(Ctl, StatusShowsTheUnitTheProxyEachListAndTheGuards) {
    // Stands in for the proxy on a loopback port, and status must find it answering there.
    test::NameErrorResponder proxy;
    publishStatus(proxy.port());

    const ProgramRun run = ctl({"status"});

    EXPECT_NE(run.exitStatus, exitNotRunning) << run.out;
    EXPECT_NE(run.out.find("Unit:      com.tarnwick.hushgate.proxy.service enabled, active"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Proxy:     answering on 127.0.0.1:" + std::to_string(proxy.port())),
              std::string::npos);
    EXPECT_NE(run.out.find("Upstream:  1.1.1.3:53"), std::string::npos);
    EXPECT_NE(run.out.find("subscription family"), std::string::npos);
    EXPECT_NE(run.out.find("cannot be read"), std::string::npos);
    // The column spacing is asserted exactly, so changing the layout of the status table breaks
    // this check.
    EXPECT_NE(run.out.find("builtin      doh                 off"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("canary use-application-dns.net answered NXDOMAIN  in force"), std::string::npos);
    EXPECT_NE(run.out.find("DNS-over-HTTPS endpoint list (doh)                NOT in force"),
              std::string::npos);
    // Everything else is healthy, so the doh list being off is what turns the exit into
    // exitIncomplete.
    EXPECT_EQ(run.exitStatus, exitIncomplete);  // the DoH list is off

    // The JSON form must report the same state: it must be answering, have three lists and have
    // the dohList guard false.
    const auto json = nlohmann::json::parse(ctl({"--json", "status"}).out);
    EXPECT_TRUE(json["answering"].get<bool>());
    EXPECT_EQ(json["lists"].size(), 3u);
    EXPECT_FALSE(json["guards"]["dohList"].get<bool>());
}

TEST_F(Ctl, StatusWithoutAProxySaysSoFirst) {
    const ProgramRun run = ctl({"status"});
    EXPECT_EQ(run.exitStatus, exitNotRunning);
    // rfind at position 0 tests that the output starts with this sentence, so the not-filtering
    // line must come first.
    EXPECT_EQ(run.out.rfind("Hushgate is not filtering: the proxy does not answer on 127.0.0.1:53.\n", 0), 0u)
        << run.out;
}

struct CheckCase {
    const char* label;
    std::string name;
    int exitStatus;
    std::string says;
};

// Parameterized on top of the fixture, so every name is checked against the same lists and status
// file.
class CtlCheck : public Ctl, public testing::WithParamInterface<CheckCase> {};

TEST_P(CtlCheck, NamesTheEntryAndListThatBlock) {
    // Nothing answers on port 1, yet a published status is enough for a match to exit with exitOk.
    // The test without a status below gets exitNotRunning instead.
    publishStatus();
    const ProgramRun run = ctl({"check", GetParam().name});
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(GetParam().says), std::string::npos) << run.out;
}

// In these rows, a parent entry blocks a subdomain after case folding and dot removal, and
// badads.example shows that matching respects label boundaries. Names under the canary domain are
// credited to the canary rule. A match in the switched-off doh list is reported but exits
// incomplete, and a subdomain of a subscription entry is blocked.
INSTANTIATE_TEST_SUITE_P(
    Names, CtlCheck,
    testing::Values(
        CheckCase{
            "admin_parent", "WWW.Ads.Example.", exitOk,
            "www.ads.example is blocked by the entry \"ads.example\" of the administrator's list \"admin\""},
        CheckCase{"not_blocked", "ads.example.org", exitIncomplete, "ads.example.org is not blocked."},
        CheckCase{"label_boundary", "badads.example", exitIncomplete, "is not blocked."},
        CheckCase{"canary", "x.use-application-dns.net", exitOk,
                  "answered NXDOMAIN by the proxy's canary rule"},
        CheckCase{"list_off", "dns.example", exitIncomplete,
                  "The entry \"dns.example\" of the built-in list \"doh\""},
        CheckCase{"subscription", "a.family.example", exitOk, "of the subscription \"family\""}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.label); });

// With no status file, check still matches against the lists on disk, phrases the result as
// would-be and exits with exitNotRunning.
TEST_F(Ctl, CheckWithoutAProxyReadsTheListsOnDiskAndSaysNothingIsBlockedNow) {
    const ProgramRun run = ctl({"check", "www.ads.example"});
    EXPECT_EQ(run.exitStatus, exitNotRunning);
    EXPECT_NE(run.out.find("would be blocked by the entry \"ads.example\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Nothing is blocked now"), std::string::npos);

    const auto json = nlohmann::json::parse(ctl({"--json", "check", "www.ads.example"}).out);
    EXPECT_TRUE(json["blocked"].get<bool>());
    EXPECT_FALSE(json["proxyRunning"].get<bool>());
    EXPECT_EQ(json["matches"][0]["entry"], "ads.example");
}

struct RequestCase {
    const char* label;
    std::vector<std::string> args;
    // This is the exact text the helper must read on standard input: the verb, then one argument
    // per line.
    std::string request;
    int helperStatus;
    int exitStatus;
    std::string says;  // on standard output when it worked, standard error otherwise
};

class CtlRequest : public Ctl, public testing::WithParamInterface<RequestCase> {};

TEST_P(CtlRequest, GoesToTheHelperAsOneRequestAndMapsItsStatus) {
    const RequestCase& c = GetParam();
    const ProgramRun run = ctl(c.args, c.helperStatus);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
    EXPECT_EQ(helperInput(), c.request);
    // Exactly one helper run per command, so several names travel in one request.
    EXPECT_EQ(helperRuns(), 1u);
    // Root runs the helper itself; anyone else through pkexec, which is given the helper's path only.
    EXPECT_EQ(readFile(folder_.file("helper.argv")),
              ::geteuid() == 0 ? "\n" : folder_.file("bin/elevate") + "\n");
    const std::string& said = c.exitStatus == exitOk ? run.out : run.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // A failure must print exactly one line on standard error.
    if (c.exitStatus != exitOk) {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// subscribe without --name derives the name from the host with dots turned into dashes, so
// lists.example.net becomes lists-example-net. --insecure adds a final insecure line to the
// request. Helper statuses 126 and 127 both map to exitNotAuthorized with different wording, while
// 3 and 7 map to exitRefused. update family says not fetched yet because no state file exists.
INSTANTIATE_TEST_SUITE_P(
    Changes, CtlRequest,
    testing::Values(
        RequestCase{"block",
                    {"block", "a.example", "b.example"},
                    "block\na.example\nb.example\n",
                    0,
                    exitOk,
                    "Blocked 2 names"},
        RequestCase{"unblock", {"unblock", "a.example"}, "unblock\na.example\n", 0, exitOk, "Removed 1 name"},
        RequestCase{
            "list_off", {"list-off", "doh"}, "list-off\ndoh\n", 0, exitOk, "The built-in list doh is off."},
        RequestCase{
            "list_on", {"list-on", "doh"}, "list-on\ndoh\n", 0, exitOk, "The built-in list doh is on."},
        RequestCase{
            "unsubscribe", {"unsubscribe", "family"}, "unsubscribe\nfamily\n", 0, exitOk, "Unsubscribed"},
        RequestCase{"subscribe",
                    {"subscribe", "https://lists.example.net/hosts", "--no-fetch"},
                    "subscribe\nlists-example-net\nhttps://lists.example.net/hosts\n",
                    0,
                    exitOk,
                    "as lists-example-net"},
        RequestCase{"subscribe_insecure",
                    {"subscribe", "--insecure", "http://example.net/x", "--name", "lan", "--no-fetch"},
                    "subscribe\nlan\nhttp://example.net/x\ninsecure\n",
                    0,
                    exitOk,
                    "plain HTTP"},
        RequestCase{
            "update_one", {"update", "family"}, "update\nfamily\n", 0, exitOk, "family: not fetched yet"},
        RequestCase{
            "dismissed", {"block", "a.example"}, "block\na.example\n", 126, exitNotAuthorized, "dismissed"},
        RequestCase{"not_authorized",
                    {"block", "a.example"},
                    "block\na.example\n",
                    127,
                    exitNotAuthorized,
                    "Not authorized"},
        RequestCase{
            "refused_name", {"block", "a.example"}, "block\na.example\n", 3, exitRefused, "invalid name"},
        RequestCase{
            "cannot_write", {"list-off", "doh"}, "list-off\ndoh\n", 7, exitRefused, "could not be written"}),
    [](const testing::TestParamInfo<RequestCase>& param) { return std::string(param.param.label); });

// The program must refuse each of these itself, with exitUsage and one error line, before any
// elevation. They are http without --insecure, a name already used, a URL already subscribed as
// family, unknown subscription names, a name with a line break and a list name that is a path.
TEST_F(Ctl, WhatCannotBeRightNeverReachesTheHelper) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"subscribe", "http://example.net/x"},
                                               {"subscribe", "https://example.net/other", "--name", "family"},
                                               {"subscribe", "https://example.org/hosts.txt"},
                                               {"unsubscribe", "nosuch"},
                                               {"update", "nosuch"},
                                               {"block", "a.example\nenable-unit"},
                                               {"list-off", "../../etc/passwd"}}) {
        const ProgramRun run = ctl(args);
        EXPECT_EQ(run.exitStatus, exitUsage) << args[0] << " " << args[1] << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Checked after all seven runs, so none of them may have started the helper.
    EXPECT_EQ(helperRuns(), 0u);
    // The http refusal must point the user at --insecure.
    const ProgramRun http = ctl({"subscribe", "http://example.net/x"});
    EXPECT_NE(http.err.find("--insecure"), std::string::npos) << http.err;
}

TEST_F(Ctl, UpdateReportsEachListFromItsState) {
    update::FetchState state;
    state.result = "updated";
    state.names = 2;
    state.skipped = 1;
    state.durationMs = 40;
    // The program reads each subscription's report from this state file beside its list; the
    // helper only receives the bare update request.
    writeFile(folder_.file("state/subscriptions/family.state.json"), update::toJson(state));

    const ProgramRun run = ctl({"update"});
    EXPECT_EQ(run.exitStatus, exitOk) << run.err;
    EXPECT_EQ(helperInput(), "update\n");
    // The report line is built from the state's fields: 2 names, 1 skipped, 40 ms.
    EXPECT_EQ(run.out, "family: 2 names kept, 1 skipped, 40 ms\n");

    state.result = "failed";
    state.error = "the server answered HTTP 404";
    state.lastSuccessAt = "2026-12-15T06:00:00Z";
    writeFile(folder_.file("state/subscriptions/family.state.json"), update::toJson(state));
    // A failed state with helper status 6 gives exitIncomplete. The line must name the error and
    // when the kept copy was last fetched.
    const ProgramRun failed = ctl({"update"}, 6);  // the fetcher's unit failed
    EXPECT_EQ(failed.exitStatus, exitIncomplete);
    EXPECT_NE(
        failed.out.find("family: failed: the server answered HTTP 404; the copy of 2026-12-15T06:00:00Z"),
        std::string::npos)
        << failed.out;

    // The subscriptions listing pairs each name with its URL and must say that a failed fetch
    // leaves the previous copy in force.
    const ProgramRun subscriptions = ctl({"subscriptions"});
    EXPECT_EQ(subscriptions.exitStatus, exitOk);
    EXPECT_NE(subscriptions.out.find("family  https://example.org/hosts.txt"), std::string::npos)
        << subscriptions.out;
    EXPECT_NE(
        subscriptions.out.find("failed: the server answered HTTP 404 (the previous copy stays in force)"),
        std::string::npos)
        << subscriptions.out;
}

TEST_F(Ctl, ReloadPostsTheNotificationOrSaysTheProxyIsNotRunning) {
    // Reload gives exitNotRunning while no socket exists. Once a receiver binds notify.sock,
    // reload must send exactly one datagram holding paths::reloadNotification.
    EXPECT_EQ(ctl({"reload"}).exitStatus, exitNotRunning);
    test::DatagramReceiver proxy(folder_.file("run/notify.sock"));
    const ProgramRun run = ctl({"reload"});
    EXPECT_EQ(run.exitStatus, exitOk) << run.err;
    EXPECT_EQ(proxy.received(), std::vector<std::string>{paths::reloadNotification});
}

TEST_F(Ctl, ListPrintsTheAdministratorsEntries) {
    // The list output skips comments, CRLF endings and blank lines and lowercases names. It keeps
    // file order, so B.example stays before a.example.
    writeFile(folder_.file("etc/admin.txt"), "# kept by the administrator\r\nB.example\n\na.example\n");
    const ProgramRun run = ctl({"list"});
    EXPECT_EQ(run.exitStatus, exitOk);
    EXPECT_EQ(run.out, "b.example\na.example\n");
    EXPECT_EQ(nlohmann::json::parse(ctl({"--json", "list"}).out)["entries"].size(), 2u);
}

// With --json even a failure goes to standard output as one object, with ok false and the mapped
// exit status. Here helper status 127 maps to exitNotAuthorized.
TEST_F(Ctl, FailuresInJsonAreOneObject) {
    const ProgramRun run = ctl({"--json", "block", "a.example"}, 127);
    EXPECT_EQ(run.exitStatus, exitNotAuthorized);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_FALSE(json["ok"].get<bool>());
    EXPECT_EQ(json["exitStatus"], exitNotAuthorized);
}

}  // namespace
}  // namespace hushgate::ctl
