/*
 * Turns a StatusReport into the outputs of `hushgatectl status` (a text report, a JSON document
 * and an exit status), plus the text and JSON of `hushgatectl subscriptions`. Filtering means only
 * that the proxy answered the canary query. everyGuardInForce further needs an active unit, a
 * loaded redirect, the built-in doh list in force and every browser policy covering. The text and
 * JSON renderers each list the guards on their own, apart from everyGuardInForce.
 */
#include "StatusReport.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "CtlExit.h"
#include "ProgressText.h"
#include "hushgate/HushgatePaths.h"

namespace hushgate::ctl {

namespace {

using nlohmann::json;
using update::groupedNumber;

// Pads with spaces and never truncates, so a longer text pushes later columns right.
// padded("KIND", 13) is "KIND" followed by nine spaces.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string yesNo(bool inForce) {
    return inForce ? "in force" : "NOT in force";
}

std::string subscriptionLine(const SubscriptionHealth& subscription) {
    // With a state file and a last success, the line is the grouped name count, then " names,
    // fetched " and the success time.
    if (!subscription.fetched) return "not fetched yet";
    const auto& state = subscription.state;
    std::string line = state.lastSuccessAt.empty()
                           ? std::string("no list yet")
                           : groupedNumber(state.names) + " names, fetched " + state.lastSuccessAt;
    // The note about the previous copy appears only after an earlier success; with none, no copy
    // exists to stay in force.
    if (state.result == "failed") {
        line += "; last attempt " + state.lastAttemptAt + " failed: " + state.error;
        if (!state.lastSuccessAt.empty()) line += " (the previous copy stays in force)";
    }
    return line;
}

// Shared by statusJson and subscriptionsJson; only subscriptionsJson adds skippedExamples.
json subscriptionJson(const SubscriptionHealth& subscription) {
    const auto& state = subscription.state;
    return {{"name", subscription.name},
            {"url", subscription.url},
            {"fetched", subscription.fetched},
            {"names", state.names},
            {"skipped", state.skipped},
            {"lastAttemptAt", state.lastAttemptAt},
            {"lastSuccessAt", state.lastSuccessAt},
            {"lastChangeAt", state.lastChangeAt},
            {"result", state.result},
            {"error", state.error}};
}

}  // namespace

bool StatusReport::dohListInForce() const {
    if (!proxy) return false;
    // A doh list that loaded but holds zero entries counts as not in force, just like one that is
    // off or failed to load.
    return std::any_of(proxy->lists.begin(), proxy->lists.end(), [](const ListStatus& list) {
        return list.kind == "builtin" && list.name == "doh" && list.enabled && list.error.empty() &&
               list.entries > 0;
    });
}

bool StatusReport::everyGuardInForce() const {
    // all_of is true for an empty vector, so no browsers and no problem counts as covered, while a
    // non-empty browserProblem fails this guard on its own.
    const bool browsersCovered =
        browserProblem.empty() &&
        std::all_of(browsers.begin(), browsers.end(), [](const BrowserCoverage& b) { return b.covered; });
    // A proxy that answers while the unit is not active still makes the report incomplete.
    return unit.activeState == "active" && proxyAnswering && redirectLoaded && dohListInForce() &&
           browsersCovered;
}

int statusExit(const StatusReport& report) {
    // When not running, everyGuardInForce is false anyway; checking this first picks
    // exitNotRunning over exitIncomplete.
    if (!report.running()) return exitNotRunning;
    return report.everyGuardInForce() ? exitOk : exitIncomplete;
}

std::string statusText(const StatusReport& report) {
    std::string out;
    if (!report.running()) {
        out += "Hushgate is not filtering: the proxy does not answer on " + report.probeAddress + ".\n";
    } else if (report.everyGuardInForce()) {
        out += "Hushgate is filtering, and every guard is in force.\n";
    } else {
        out += "Hushgate is filtering, but some protection is missing (marked NOT below).\n";
    }
    // An empty activeState is what queryUnitState returns when systemctl cannot be asked. A known
    // active state with an empty file state is shown as "not installed".
    const std::string unitState =
        report.unit.activeState.empty()
            ? std::string("unknown (systemctl cannot be asked)")
            : (report.unit.unitFileState.empty() ? "not installed" : report.unit.unitFileState) + ", " +
                  report.unit.activeState;
    out += "Unit:      " + std::string(paths::proxyUnit) + " " + unitState + "\n";
    out += "Proxy:     " + std::string(report.proxyAnswering ? "answering" : "NOT answering") + " on " +
           report.probeAddress;
    // The pid and start time are known only from a parsed status file.
    if (report.proxy)
        out += " (pid " + std::to_string(report.proxy->pid) + ", started " + report.proxy->startedAt + ")";
    out += "\n";
    out += "Redirect:  " +
           std::string(report.redirectLoaded ? "loaded: every DNS query of this machine goes to the proxy"
                                             : "NOT loaded: programs can ask other resolvers directly") +
           "\n";
    if (!report.proxy) {
        out += "Lists:     unknown (" + report.statusProblem + ")\n";
    } else {
        const auto& proxy = *report.proxy;
        out += "Upstream:  " + proxy.upstream + "\n";
        out += "Lists:     " + groupedNumber(proxy.entries) + " distinct names in force (status of " +
               proxy.writtenAt + ")\n";
        out += "  " + padded("KIND", 13) + padded("NAME", 20) + padded("ENTRIES", 12) + padded("LOADED", 22) +
               "ERROR\n";
        for (const auto& list : proxy.lists) {
            // A disabled list shows "off" in the entries column in place of its count.
            std::string entries = list.enabled ? groupedNumber(list.entries) : "off";
            std::string row = "  " + padded(list.kind, 13) + padded(list.name, 20) + padded(entries, 12) +
                              padded(list.loadedAt.empty() ? "-" : list.loadedAt, 22) + list.error;
            while (row.back() == ' ') row.pop_back();
            out += row + "\n";
        }
    }
    out += "Guards:\n";
    // Uses the canary the proxy reports, falling back to the package's paths::canaryName when
    // there is no status or it is empty.
    const std::string canary =
        report.proxy && !report.proxy->canary.empty() ? report.proxy->canary : paths::canaryName;
    // The canary guard repeats proxyAnswering and the port 853 guard repeats redirectLoaded; they
    // are the same booleans shown as separate guards.
    out += "  " + padded("canary " + canary + " answered NXDOMAIN", 50) + yesNo(report.proxyAnswering) + "\n";
    out += "  " + padded("DNS-over-HTTPS endpoint list (doh)", 50) + yesNo(report.dohListInForce()) + "\n";
    out += "  " + padded("DNS over TLS/QUIC refused (port 853)", 50) + yesNo(report.redirectLoaded) + "\n";
    if (!report.browserProblem.empty()) {
        out += "  " + padded("browser policies", 50) + "NOT in force: " + report.browserProblem + "\n";
    }
    for (const auto& browser : report.browsers) {
        out += "  " + padded(browser.browser + " policy", 50) + yesNo(browser.covered);
        // Only an uncovered browser gets its reason and target appended.
        if (!browser.covered) out += ": " + browser.reason + " (" + browser.target + ")";
        out += "\n";
    }
    if (!report.subscriptions.empty()) {
        out += "Subscriptions:\n";
        for (const auto& subscription : report.subscriptions) {
            out += "  " + padded(subscription.name, 20) + subscriptionLine(subscription) + "\n";
        }
    }
    return out;
}

std::string statusJson(const StatusReport& report) {
    json lists = json::array();
    // "proxy" stays JSON null and "lists" an empty array when there is no status file.
    json proxy = nullptr;
    if (report.proxy) {
        for (const auto& list : report.proxy->lists) {
            lists.push_back({{"kind", list.kind},
                             {"name", list.name},
                             {"path", list.path},
                             {"entries", list.entries},
                             {"loadedAt", list.loadedAt},
                             {"error", list.error},
                             {"enabled", list.enabled}});
        }
        proxy = {{"pid", report.proxy->pid},
                 {"startedAt", report.proxy->startedAt},
                 {"writtenAt", report.proxy->writtenAt},
                 {"listen", report.proxy->listen},
                 {"upstream", report.proxy->upstream},
                 {"entries", report.proxy->entries}};
    }
    json browsers = json::array();
    for (const auto& browser : report.browsers) {
        browsers.push_back({{"browser", browser.browser},
                            {"target", browser.target},
                            {"inForce", browser.covered},
                            {"reason", browser.reason}});
    }
    json subscriptions = json::array();
    for (const auto& subscription : report.subscriptions)
        subscriptions.push_back(subscriptionJson(subscription));
    // "filtering" is running(), which is proxyAnswering.
    const json out = {{"filtering", report.running()},
                      {"everyGuardInForce", report.everyGuardInForce()},
                      {"unit",
                       {{"name", paths::proxyUnit},
                        {"unitFileState", report.unit.unitFileState},
                        {"activeState", report.unit.activeState}}},
                      {"proxy", proxy},
                      {"statusProblem", report.statusProblem},
                      {"probeAddress", report.probeAddress},
                      {"answering", report.proxyAnswering},
                      {"redirectLoaded", report.redirectLoaded},
                      {"lists", lists},
                      {"guards",
                       {{"canary", report.proxyAnswering},
                        {"dohList", report.dohListInForce()},
                        {"port853Refused", report.redirectLoaded},
                        {"browserPolicies", browsers},
                        {"browserPolicyProblem", report.browserProblem}}},
                      {"subscriptions", subscriptions}};
    // The error handler is set to replace, so invalid UTF-8 in any string becomes a replacement
    // character instead of making dump throw.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string subscriptionsText(const std::vector<SubscriptionHealth>& subscriptions) {
    // An empty list prints a hint on how to add a subscription instead of nothing.
    if (subscriptions.empty()) return "No subscriptions. Add one with: hushgatectl subscribe URL\n";
    std::string out;
    for (const auto& subscription : subscriptions) {
        out += subscription.name + "  " + subscription.url + "\n";
        out += "  " + subscriptionLine(subscription) + "\n";
        const auto& state = subscription.state;
        // The skipped count is shown only for fetched subscriptions with skipped > 0; "for
        // example:" is added only when examples exist.
        if (subscription.fetched && state.skipped > 0) {
            out += "  " + groupedNumber(state.skipped) + " lines skipped";
            if (!state.skippedExamples.empty()) out += ", for example:";
            out += "\n";
            for (const auto& example : state.skippedExamples) {
                out += "    line " + std::to_string(example.lineNumber) + ": " + example.text + "  (" +
                       example.reason + ")\n";
            }
        }
    }
    return out;
}

std::string subscriptionsJson(const std::vector<SubscriptionHealth>& subscriptions) {
    json out = json::array();
    for (const auto& subscription : subscriptions) {
        json entry = subscriptionJson(subscription);
        json examples = json::array();
        for (const auto& example : subscription.state.skippedExamples) {
            examples.push_back(
                {{"line", example.lineNumber}, {"text", example.text}, {"reason", example.reason}});
        }
        entry["skippedExamples"] = examples;
        out.push_back(entry);
    }
    // The array is wrapped in an object under "subscriptions", rather than printed bare.
    return json{{"subscriptions", out}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace hushgate::ctl
