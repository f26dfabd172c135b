#pragma once
// hushgatectl's command line, parsed without I/O.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::ctl {

enum class Verb {
    help,
    status,
    check,
    block,
    unblock,
    list,
    listOff,
    listOn,
    reload,
    subscribe,
    unsubscribe,
    subscriptions,
    update,
};

struct CtlCommand {
    Verb verb = Verb::help;
    std::vector<std::string>
        names;              // check, block, unblock: domain names; list-on/off, unsubscribe, update: a list
    std::string url;        // subscribe
    bool insecure = false;  // subscribe: plain HTTP accepted
    bool fetchNow = true;   // subscribe: fetch the new list at once
    bool json = false;
    friend bool operator==(const CtlCommand&, const CtlCommand&) = default;
};

struct CtlCommandLineResult {
    std::optional<CtlCommand> command;
    std::string error;  // one line, when command is absent
};

// `args` excludes the program name.
CtlCommandLineResult parseCtlCommandLine(std::span<const std::string_view> args);

// Why `text` cannot be a domain name for block, unblock or check, or empty. The helper checks again.
std::string domainProblem(std::string_view text);

// The name as the proxy compares it: ASCII lower-cased, one final "." dropped.
std::string comparableName(std::string_view text);

extern const std::string_view ctlUsageText;

}  // namespace hushgate::ctl
