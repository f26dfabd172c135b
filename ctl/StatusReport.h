#pragma once
// What `hushgatectl status` found, and how it is told: text for people, JSON for scripts.
#include <optional>
#include <string>
#include <vector>

#include "BrowserPolicies.h"
#include "FetchState.h"
#include "ProxyStatus.h"
#include "UnitState.h"

namespace hushgate::ctl {

struct SubscriptionHealth {
    std::string name;
    std::string url;
    bool fetched = false;  // a state file exists
    update::FetchState state;
};

struct StatusReport {
    UnitState unit;
    std::optional<ProxyStatus> proxy;  // absent: no status file
    std::string statusProblem;         // why there is no status, when there is none
    bool proxyProcessAlive = false;
    std::string probeAddress;
    bool proxyAnswering = false;  // the canary query got an NXDOMAIN reply from the proxy
    bool redirectLoaded = false;  // …and through the redirect
    std::vector<BrowserCoverage> browsers;
    std::string browserProblem;  // the package's table of policy files is missing
    std::vector<SubscriptionHealth> subscriptions;

    bool running() const { return proxyAnswering; }
    // The built-in DoH list is on, loaded without error and not empty.
    bool dohListInForce() const;
    bool everyGuardInForce() const;
};

std::string statusText(const StatusReport& report);
std::string statusJson(const StatusReport& report);
int statusExit(const StatusReport& report);

// The subscriptions with their fetch results, for `hushgatectl subscriptions`.
std::string subscriptionsText(const std::vector<SubscriptionHealth>& subscriptions);
std::string subscriptionsJson(const std::vector<SubscriptionHealth>& subscriptions);

}  // namespace hushgate::ctl
