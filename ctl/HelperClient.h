#pragma once
// Changes go through hushgate-admin: directly when root, through pkexec otherwise. The request is lines
// on its standard input (operation, then one argument per line); its exit status says what happened.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ProcessRunner.h"

namespace hushgate::ctl {

std::string helperRequest(std::string_view operation, const std::vector<std::string>& arguments);

struct HelperSetup {
    bool root = false;
    std::string elevate;  // pkexec
    std::string helper;   // hushgate-admin

    // The installed programs; HUSHGATE_ELEVATE and HUSHGATE_ADMIN_HELPER in a test build.
    static HelperSetup fromEnvironment();
    std::vector<std::string> argv() const;
};

ProcessResult runHelper(const HelperSetup& setup, const std::string& request,
                        const std::function<void()>& whileWaiting = {});

struct HelperOutcome {
    int exitStatus = 0;   // hushgatectl's
    std::string message;  // one line; empty on success
};

// `fetching`: the request started the fetcher, whose failure for a list is not the helper's.
HelperOutcome helperOutcome(const ProcessResult& result, bool fetching);

}  // namespace hushgate::ctl
