// hushgate-update as installed, run against an HTTP server on loopback, with test folders in place of
// /etc/hushgate, /var/lib/hushgate and /run/hushgate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FetchState.h"
#include "LoopbackServers.h"
#include "TestSupport.h"
#include "hushgate/HushgatePaths.h"

namespace hushgate::test {
namespace {

// Four lines in CRLF form: the comment line is neither kept nor skipped, the hosts line and the
// AdBlock line each give one name, and the three-word line is the one skipped, which is where the
// tests' counts of 2 names and 1 skipped come from.
constexpr const char* listBody =
    "# a list\r\n0.0.0.0 a.example.com\r\n||b.example.com^\r\nweird line here\r\n";

class Fetcher : public testing::Test {
protected:
    void SetUp() override {
        // Without the seams the HUSHGATE_*_DIR variables that fetch() sets would not redirect the
        // program, so it would work on the machine's own folders.
        if (!paths::testSeams) GTEST_SKIP() << "a build without test seams reads the real system folders";
    }

    // Each line is a name, a URL and an optional insecure flag; every test here serves over plain
    // HTTP, so a test that wants a fetch to happen has to add insecure.
    void subscribe(const std::string& lines) { writeFile(folder_.file("etc/subscriptions.conf"), lines); }
    std::string listPath(const std::string& name) const {
        return folder_.file("state/subscriptions/" + name + ".txt");
    }
    std::string statePath(const std::string& name) const {
        return folder_.file("state/subscriptions/" + name + ".state.json");
    }
    // A missing or unreadable state file gives a default FetchState, so a test's checks fail on
    // its fields rather than on the read itself.
    update::FetchState state(const std::string& name) const {
        return update::fetchStateFromJson(readFile(statePath(name))).value_or(update::FetchState{});
    }

    // The short timeouts keep a run within seconds; the slow failure case relies on its ten-second
    // stall going past both --timeout 5 and --low-speed-time 1.
    ProgramRun fetch(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {
            HUSHGATE_UPDATE_EXECUTABLE, "--progress", "lines", "--timeout", "5", "--connect-timeout", "2",
            "--low-speed-time",         "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // runProgram drops every inherited HUSHGATE_ variable, so only these three folders reach
        // the program.
        return runProgram(argv, {{"HUSHGATE_SYSCONF_DIR", folder_.file("etc")},
                                 {"HUSHGATE_STATE_DIR", folder_.file("state")},
                                 {"HUSHGATE_RUNTIME_DIR", folder_.file("run")}});
    }

    ScratchFolder folder_;
};

TEST_F(Fetcher, WritesTheListWholeRecordsItsStateAndAsksTheProxyToReload) {
    // The receiver has to be bound before the run, or the reload datagram has no socket to land on
    // and the check below would see nothing.
    std::filesystem::create_directories(folder_.file("run"));
    DatagramReceiver proxy(folder_.file("run/notify.sock"));
    HttpTestServer server([](const HttpRequest&) {
        return HttpAnswer{
            200, {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, listBody};
    });
    subscribe("family " + server.url("/hosts.txt") + " insecure\n");

    const ProgramRun run = fetch();

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(listPath("family")), "a.example.com\nb.example.com\n");
    const update::FetchState recorded = state("family");
    EXPECT_EQ(recorded.result, "updated");
    EXPECT_EQ(recorded.names, 2u);
    EXPECT_EQ(recorded.skipped, 1u);
    EXPECT_EQ(recorded.etag, "\"v1\"");
    EXPECT_EQ(recorded.lastModified, "Tue, 15 Dec 2026 10:00:00 GMT");
    EXPECT_NE(run.out.find("family: 2 names kept, 1 skipped, "), std::string::npos) << run.out;
    EXPECT_EQ(proxy.received(), std::vector<std::string>{paths::reloadNotification});
    ASSERT_EQ(server.requests().size(), 1u);
    // With no earlier state the first request must not be conditional, and it must offer gzip.
    EXPECT_FALSE(server.requests()[0].headers.contains("if-none-match"));
    EXPECT_NE(server.requests()[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(Fetcher, NotModifiedKeepsTheListAndSendsBackItsValidators) {
    HttpTestServer server([](const HttpRequest& request) {
        if (request.headers.contains("if-none-match")) return HttpAnswer{304, {{"ETag", "\"v1\""}}, ""};
        return HttpAnswer{
            200, {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, listBody};
    });
    subscribe("family " + server.url("/hosts.txt") + " insecure\n");
    // The first fetch runs before the receiver exists, so its reload notification lands nowhere,
    // and only datagrams from the second run can reach the receiver.
    ASSERT_EQ(fetch().exitStatus, 0);
    std::filesystem::create_directories(folder_.file("run"));
    DatagramReceiver proxy(folder_.file("run/notify.sock"));

    const ProgramRun run = fetch();

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(server.requests().size(), 2u);
    // The server answers 304 whenever if-none-match is present; both validators recorded by the
    // first run must come back unchanged.
    auto headers = server.requests()[1].headers;
    EXPECT_EQ(headers["if-none-match"], "\"v1\"");
    EXPECT_EQ(headers["if-modified-since"], "Tue, 15 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(readFile(listPath("family")), "a.example.com\nb.example.com\n");
    EXPECT_EQ(state("family").result, "unchanged");
    EXPECT_EQ(state("family").names, 2u);
    // A 304 keeps the list and its name count, and no reload is sent; 200 ms is enough to wait for
    // a datagram that should not come.
    EXPECT_TRUE(proxy.received(std::chrono::milliseconds(200)).empty());  // nothing changed
}

TEST_F(Fetcher, WithoutACopyInForceItAsksForTheWholeList) {
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, {{"ETag", "\"v1\""}}, listBody}; });
    subscribe("family " + server.url("/hosts.txt") + " insecure\n");
    ASSERT_EQ(fetch().exitStatus, 0);
    // The state file still holds the ETag, but with the list gone a conditional request could get
    // back a 304 with nothing to keep, so the program has to ask without validators.
    std::filesystem::remove(listPath("family"));

    ASSERT_EQ(fetch().exitStatus, 0);

    EXPECT_FALSE(server.requests()[1].headers.contains("if-none-match"));
    EXPECT_EQ(readFile(listPath("family")), "a.example.com\nb.example.com\n");
}

// label names the generated test, options are extra command-line arguments and error is a piece of
// text the recorded error must contain.
struct FailureCase {
    const char* label;
    HttpAnswer answer;
    std::vector<std::string> options;
    std::string error;
};

class FetchFailure : public Fetcher, public testing::WithParamInterface<FailureCase> {};

TEST_P(FetchFailure, KeepsThePreviousCopyAndRecordsWhy) {
    const FailureCase& c = GetParam();
    HttpTestServer server([&](const HttpRequest&) { return c.answer; });
    subscribe("family " + server.url("/hosts.txt") + " insecure\n");
    // An older copy and a state holding one name and a last success are seeded, so the test can
    // show that a failure keeps both.
    writeFile(listPath("family"), "old.example.com\n");
    update::FetchState previous;
    previous.result = "updated";
    previous.names = 1;
    previous.lastSuccessAt = "2026-12-15T06:00:00Z";
    writeFile(statePath("family"), update::toJson(previous));

    const ProgramRun run = fetch(c.options);

    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(readFile(listPath("family")), "old.example.com\n");
    const update::FetchState recorded = state("family");
    // The previous names count and lastSuccessAt must survive; only result and error change.
    EXPECT_EQ(recorded.result, "failed");
    EXPECT_NE(recorded.error.find(c.error), std::string::npos) << recorded.error;
    EXPECT_EQ(recorded.names, 1u);
    EXPECT_EQ(recorded.lastSuccessAt, "2026-12-15T06:00:00Z");
    EXPECT_NE(run.out.find("family: failed: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stays in force"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FetchFailure,
    testing::Values(
        FailureCase{"not_found", {404, {}, "no such list\n"}, {}, "HTTP 404"},
        FailureCase{
            "html_page",
            {200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body>Sorry</body></html>\n"},
            {},
            "web page"},
        FailureCase{"html_as_text",
                    {200, {{"Content-Type", "text/plain"}}, "\n<!DOCTYPE html>\n<html>\nlogin.example.com\n"},
                    {},
                    "web page"},
        FailureCase{"cut_off",
                    {200, {}, std::string(100, '#') + "\n" + std::string(2000, 'a') + ".example.com\n", 300},
                    {},
                    "cut off"},
        FailureCase{"over_cap",
                    {200, {}, std::string(5000, '#') + "\nz.example.com\n"},
                    {"--max-bytes", "1000"},
                    "cap"},
        FailureCase{"slow",
                    {200, {}, "late.example.com\n", std::string::npos, std::chrono::seconds(10)},
                    {},
                    "timed out"},
        FailureCase{"no_valid_name", {200, {}, "what\nis this\n*.wild.example.com\n"}, {}, "no valid name"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.label); });

// Exit status 1 reports the failure, yet the good list is still fetched and still triggers exactly
// one reload.
TEST_F(Fetcher, OneListFailingLeavesTheOthersToBeFetched) {
    std::filesystem::create_directories(folder_.file("run"));
    DatagramReceiver proxy(folder_.file("run/notify.sock"));
    HttpTestServer server([](const HttpRequest& request) {
        if (request.target == "/gone.txt") return HttpAnswer{404, {}, ""};
        return HttpAnswer{200, {}, listBody};
    });
    // gone is listed first, so a stop at the first failure would leave family unfetched.
    subscribe("gone " + server.url("/gone.txt") + " insecure\nfamily " + server.url("/hosts.txt") +
              " insecure\n");

    const ProgramRun run = fetch();

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(state("gone").result, "failed");
    EXPECT_EQ(state("family").result, "updated");
    EXPECT_EQ(proxy.received(), std::vector<std::string>{paths::reloadNotification});
}

// The refusal shows up only as a message on stderr with exit status 0, and the server must get no
// request at all.
TEST_F(Fetcher, APlainHttpSubscriptionWithoutInsecureIsNotFetched) {
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, {}, listBody}; });
    subscribe("family " + server.url("/hosts.txt") + "\n");

    const ProgramRun run = fetch();

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.err.find("plain HTTP"), std::string::npos) << run.err;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetcher, OnlyTheNamedListIsFetched) {
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, {}, listBody}; });
    subscribe("one " + server.url("/1.txt") + " insecure\ntwo " + server.url("/2.txt") + " insecure\n");

    EXPECT_EQ(fetch({"two"}).exitStatus, 0);
    // A name that is not in the configuration gives exit status 2 and sends no request; the list
    // that was never named is never written.
    EXPECT_EQ(fetch({"three"}).exitStatus, 2);

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/2.txt");
    EXPECT_FALSE(fileExists(listPath("one")));
}

}  // namespace
}  // namespace hushgate::test
