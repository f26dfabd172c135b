/*
 * Tests for ctl's status report: the exit status that sums up whether every guard is in force, the
 * human text naming what is missing, and the JSON form. A helper builds a fully protected report,
 * and each case changes one field of it to see the effect.
 */
#include "StatusReport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CtlExit.h"

namespace hushgate::ctl {
namespace {

// Baseline with the unit enabled and active, the proxy answering on its probe address, the
// redirect loaded, both lists enabled and the browser policy in place, so statusExit returns
// exitOk.
StatusReport protectedMachine() {
    StatusReport report;
    report.unit = {"enabled", "active"};
    ProxyStatus proxy;
    proxy.pid = 1234;
    proxy.listen = {"127.0.0.1:53"};
    proxy.upstream = "1.1.1.3:53";
    proxy.entries = 41;
    // Both lists are enabled with no error; the tests below flip these fields one at a time.
    proxy.lists = {
        {"builtin", "doh", "/usr/share/hushgate/lists/doh.txt", 40, "2026-12-16T06:00:00Z", "", true},
        {"admin", "admin", "/etc/hushgate/admin.txt", 1, "2026-12-16T06:00:00Z", "", true}};
    report.proxy = proxy;
    report.probeAddress = "127.0.0.1:53";
    report.proxyAnswering = true;
    report.redirectLoaded = true;
    report.browsers = {{"firefox", "/etc/firefox/policies/policies.json", true, ""}};
    return report;
}

// Any missing guard yields exitIncomplete, while a proxy that does not answer yields
// exitNotRunning.
TEST(StatusExit, IsZeroOnlyWhenEveryGuardIsInForce) {
    EXPECT_EQ(statusExit(protectedMachine()), exitOk);

    auto withoutRedirect = protectedMachine();
    withoutRedirect.redirectLoaded = false;
    EXPECT_EQ(statusExit(withoutRedirect), exitIncomplete);

    auto dohOff = protectedMachine();
    dohOff.proxy->lists[0].enabled = false;
    EXPECT_EQ(statusExit(dohOff), exitIncomplete);

    auto dohUnread = protectedMachine();
    // An unreadable list counts as missing even when it is still enabled.
    dohUnread.proxy->lists[0].error = "cannot be read";
    EXPECT_EQ(statusExit(dohUnread), exitIncomplete);

    auto browser = protectedMachine();
    // A browser whose policy is not in place, given with its reason, also makes protection
    // incomplete.
    browser.browsers[0] = {"firefox", "/etc/firefox/policies/policies.json", false,
                           "another policy file is in place"};
    EXPECT_EQ(statusExit(browser), exitIncomplete);

    auto stopped = protectedMachine();
    stopped.proxyAnswering = false;
    EXPECT_EQ(statusExit(stopped), exitNotRunning);
}

// The first line gives the overall verdict, and each missing guard has its own row marked NOT.
TEST(StatusText, NamesWhatIsMissing) {
    auto report = protectedMachine();
    report.proxy->lists[0].enabled = false;
    const std::string text = statusText(report);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Hushgate is filtering, but some protection is missing (marked NOT below).");
    // The padding is part of the expected text, so changing the column width breaks this check.
    EXPECT_NE(text.find("DNS-over-HTTPS endpoint list (doh)                NOT in force"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Upstream:  1.1.1.3:53"), std::string::npos);
}

// The JSON carries the overall flag, one boolean per guard, every list, and each browser's policy
// entry.
TEST(StatusJson, CarriesEveryGuard) {
    const auto json = nlohmann::json::parse(statusJson(protectedMachine()));
    EXPECT_TRUE(json["everyGuardInForce"].get<bool>());
    EXPECT_TRUE(json["guards"]["dohList"].get<bool>());
    EXPECT_TRUE(json["guards"]["port853Refused"].get<bool>());
    EXPECT_EQ(json["lists"].size(), 2u);
    EXPECT_EQ(json["guards"]["browserPolicies"][0]["browser"], "firefox");
}

}  // namespace
}  // namespace hushgate::ctl

namespace hushgate::ctl {
namespace {

// A failed fetch shows the time of the last success and the previous copy that is still in force,
// and name counts are printed with thousands separators, so 120000 becomes 120,000.
TEST(StatusText, ShowsAFailedFetchAndTheCopyInForce) {
    auto report = protectedMachine();
    SubscriptionHealth family{"family", "https://example.org/hosts", true, {}};
    family.state.result = "failed";
    family.state.error = "the download was cut off before its end";
    family.state.names = 120000;
    family.state.lastAttemptAt = "2026-12-16T06:00:00Z";
    family.state.lastSuccessAt = "2026-12-15T06:00:00Z";
    // The second subscription has no state at all, so it is reported as not fetched yet.
    report.subscriptions = {family, {"new", "https://example.net/list", false, {}}};
    const std::string text = statusText(report);
    EXPECT_NE(
        text.find("family              120,000 names, fetched 2026-12-15T06:00:00Z; last attempt "
                  "2026-12-16T06:00:00Z failed: the download was cut off before its end (the previous copy "
                  "stays in force)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("new                 not fetched yet"), std::string::npos) << text;
}

}  // namespace
}  // namespace hushgate::ctl
