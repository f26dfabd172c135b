#pragma once
// The system folders Hushgate's administration reads and writes. An installed build uses the fixed paths
// of HushgatePaths.h only; a test build lets the environment put stand-in folders in their place.
#include <string>

namespace hushgate::update {

struct SystemPaths {
    std::string sysconfDir;        // /etc/hushgate: admin lists, disabled-lists, subscriptions.conf
    std::string stateDir;          // /var/lib/hushgate
    std::string runtimeDir;        // /run/hushgate: status.json, notify.sock
    std::string builtinListDir;    // /usr/share/hushgate/lists
    std::string browserPolicyDir;  // /usr/share/hushgate/browser-policies

    std::string adminList() const { return sysconfDir + "/admin.txt"; }
    std::string disabledLists() const { return sysconfDir + "/disabled-lists"; }
    std::string subscriptionsConf() const { return sysconfDir + "/subscriptions.conf"; }
    std::string subscriptionDir() const { return stateDir + "/subscriptions"; }
    std::string statusFile() const { return runtimeDir + "/status.json"; }
    std::string notifySocket() const { return runtimeDir + "/notify.sock"; }

    static SystemPaths installed();
    // installed(), with HUSHGATE_SYSCONF_DIR, HUSHGATE_STATE_DIR and HUSHGATE_RUNTIME_DIR honoured in a
    // test build only.
    static SystemPaths fromEnvironment();
};

// The environment variable's value in a test build; empty in an installed build or when unset.
std::string testSeam(const char* variable);

}  // namespace hushgate::update
