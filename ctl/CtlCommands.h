#pragma once
// Each hushgatectl command, against the system (or the stand-ins a test build allows).
#include <iosfwd>
#include <string>
#include <vector>

#include "CtlCommandLine.h"
#include "HelperClient.h"
#include "StatusReport.h"
#include "SystemPaths.h"

namespace hushgate::ctl {

struct CtlContext {
    update::SystemPaths paths;
    HelperSetup helper;
    bool terminal = false;  // standard output is a terminal: progress bars
    std::size_t width = 80;

    static CtlContext fromEnvironment();
};

// Returns the exit status; results go to `out`, the one-line reasons for failure to `err`.
int runCtlCommand(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err);

// subscriptions.conf with each list's state; absent when the configuration exists but cannot be read.
std::optional<std::vector<SubscriptionHealth>> loadSubscriptions(const update::SystemPaths& paths);

}  // namespace hushgate::ctl
