/*
 * Talks to the administrator helper: helperRequest encodes an operation with its arguments as
 * newline-terminated lines, HelperSetup decides whether the helper runs directly or through an
 * elevation program, runHelper starts it with the request, and helperOutcome maps its exit status
 * to a hushgatectl exit status and a one-line message.
 */
#include "HelperClient.h"

#include <unistd.h>

#include <cstring>

#include "CtlExit.h"
#include "SystemPaths.h"
#include "hushgate/HushgatePaths.h"

namespace hushgate::ctl {

// For example operation "block" with "a.test" and "b.test" gives "block\na.test\nb.test\n".
std::string helperRequest(std::string_view operation, const std::vector<std::string>& arguments) {
    std::string request(operation);
    request += '\n';
    for (const auto& argument : arguments) {
        request += argument;
        request += '\n';
    }
    return request;
}

// Root runs the helper directly; anyone else goes through /usr/bin/pkexec.
HelperSetup HelperSetup::fromEnvironment() {
    HelperSetup setup;
    setup.root = ::geteuid() == 0;
    setup.elevate = "/usr/bin/pkexec";
    setup.helper = paths::adminHelper;
    // A non-empty value from update::testSeam replaces the elevation program or the helper path.
    if (auto elevate = update::testSeam("HUSHGATE_ELEVATE"); !elevate.empty()) setup.elevate = elevate;
    if (auto helper = update::testSeam("HUSHGATE_ADMIN_HELPER"); !helper.empty()) setup.helper = helper;
    return setup;
}

// Argument vector to start: the helper alone as root, otherwise the elevation program followed by
// the helper.
std::vector<std::string> HelperSetup::argv() const {
    if (root) return {helper};
    return {elevate, helper};
}

ProcessResult runHelper(const HelperSetup& setup, const std::string& request,
                        const std::function<void()>& whileWaiting) {
    return runProcess(setup.argv(), request, false, whileWaiting, true);
}

// A helper that never started maps to exitNotAuthorized, with the OS reason in the message.
HelperOutcome helperOutcome(const ProcessResult& result, bool fetching) {
    if (!result.started) {
        return {exitNotAuthorized, "Cannot start the administrator helper (" +
                                       std::string(std::strerror(result.startError)) +
                                       "); nothing was changed."};
    }
    switch (result.exitStatus) {
        case 0:
            return {exitOk, {}};
        case 2:
            return {exitRefused,
                    "The helper did not understand the request (hushgatectl and hushgate-admin differ "
                    "in version?); nothing was changed."};
        case 3:
            return {exitRefused, "The helper refused an invalid name or argument; nothing was changed."};
        case 4:
            return {exitRefused, "The request is over the helper's size limit; give fewer names at once."};
        case 5:
            return {exitRefused, "The hosts file could not be read or written."};
        // Status 6 depends on the caller: during a fetch it means a list failed and maps to
        // exitIncomplete; otherwise it is a systemctl failure.
        case 6:
            if (fetching)
                return {exitIncomplete, "A list could not be fetched; its previous copy stays in force."};
            return {exitRefused, "systemctl failed; see 'journalctl -t hushgate-admin'."};
        case 7:
            return {exitRefused, "A list or configuration file under /etc/hushgate could not be written."};
        case 8:
            return {exitRefused, "The helper did not run as root; nothing was changed."};
        // 126 and 127 both map to exitNotAuthorized, with the messages telling a dismissed prompt
        // apart from refused or impossible authentication.
        case 126:
            return {exitNotAuthorized, "Authentication was dismissed; nothing was changed."};
        case 127:
            return {exitNotAuthorized,
                    "Not authorized: administrator authentication failed or no authentication agent "
                    "is running (try sudo hushgatectl); nothing was changed."};
        case -1:
            return {exitRefused, "The administrator helper was stopped by a signal."};
        default:
            return {exitRefused, "The administrator helper failed (exit status " +
                                     std::to_string(result.exitStatus) + ")."};
    }
}

}  // namespace hushgate::ctl
