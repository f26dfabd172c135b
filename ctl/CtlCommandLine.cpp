/*
 * Turns hushgatectl's arguments into a CtlCommand or a message saying what is wrong.
 * parseCtlCommandLine walks the arguments once: options may appear anywhere before "--", the first
 * non-option is the command, and the rest are operands. It then checks that the options suit the
 * command, counts the operands, and validates them as domain names, a subscription URL or a list
 * name. quoted makes user text printable for messages. domainProblem and comparableName are the
 * name rules used here and elsewhere.
 */
#include "CtlCommandLine.h"

#include "DomainName.h"
#include "SubscriptionConfig.h"

namespace hushgate::ctl {

const std::string_view ctlUsageText =
    "Usage: hushgatectl [--json] COMMAND [ARGUMENT]...\n"
    "Administration and diagnosis of Hushgate's DNS filter.\n"
    "\n"
    "Reading (no rights needed):\n"
    "  status                  the proxy's unit, redirect, lists, upstream and guards\n"
    "  check NAME              whether NAME is blocked, and by which entry of which list\n"
    "  list                    the administrator's list\n"
    "  subscriptions           each subscription with its URL, names and last fetch\n"
    "Changing (through the administrator's authentication):\n"
    "  block NAME...           add names to the administrator's list\n"
    "  unblock NAME...         remove names from the administrator's list\n"
    "  list-off LIST           turn a built-in list off (e.g. doh)\n"
    "  list-on LIST            turn a built-in list back on\n"
    "  subscribe URL [--name NAME] [--insecure] [--no-fetch]\n"
    "                          subscribe to a blocklist by its https:// URL, and fetch it\n"
    "  unsubscribe NAME        end a subscription and delete its list\n"
    "  update [NAME]           fetch every subscription, or NAME, now\n"
    "  reload                  make the proxy read every list again\n"
    "\n"
    "Options:\n"
    "  --json                  machine-readable output\n"
    "  --insecure              subscribe: accept a plain http:// URL (anyone on the way can change the "
    "list)\n"
    "  --help                  show this text\n"
    "\n"
    "Exit status: 0 done (check: blocked; status: every guard in force); 1 check: not blocked, status:\n"
    "some protection is missing, update: a list could not be fetched; 2 usage error; 3 the proxy is not\n"
    "running; 4 not authorized; 5 the change was refused or failed; 6 a file could not be read.\n"
    "See hushgatectl(1).\n";

namespace {

struct VerbName {
    std::string_view text;
    Verb verb;
};
// Searched in order for an exact match. Each command word appears once.
constexpr VerbName verbs[] = {
    {"help", Verb::help},
    {"status", Verb::status},
    {"check", Verb::check},
    {"block", Verb::block},
    {"unblock", Verb::unblock},
    {"list", Verb::list},
    {"list-off", Verb::listOff},
    {"list-on", Verb::listOn},
    {"reload", Verb::reload},
    {"subscribe", Verb::subscribe},
    {"unsubscribe", Verb::unsubscribe},
    {"subscriptions", Verb::subscriptions},
    {"update", Verb::update},
};

// An error result: no command, only the message.
CtlCommandLineResult failure(std::string why) {
    return {std::nullopt, std::move(why)};
}

// An argument as it may be shown in a message: control characters and non-ASCII bytes escaped.
std::string quoted(std::string_view text) {
    // Keeps the first 80 bytes. Printable ASCII is copied as is and every other byte becomes \xHH
    // in lowercase. Example: a tab in "a<TAB>b" gives "a\x09b". Longer text ends with "…" before
    // the closing quote.
    std::string out = "\"";
    for (const char c : text.substr(0, 80)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out + (text.size() > 80 ? "…\"" : "\"");
}

}  // namespace

// Drops one trailing dot, but not from "." alone, then lowercases with proxy::lowerCase. Example:
// "Example.COM." gives the lowercase form of "Example.COM".
std::string comparableName(std::string_view text) {
    if (text.size() > 1 && text.back() == '.') text.remove_suffix(1);
    return proxy::lowerCase(text);
}

std::string domainProblem(std::string_view text) {
    if (text.empty()) return "an empty name";
    if (text.size() > 253) return "a name longer than 253 bytes";
    if (!proxy::isValidUtf8(text)) return "a name that is not UTF-8";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return "a name with a space or a control character";
        if (c == '/' || c == ':' || c == '#' || c == '*' || c == '@')
            return "not a bare name (write example.com, without a scheme, path, port or wildcard)";
    }
    if (text.find('.') == std::string_view::npos) return "a name without a \".\"";
    if (text.find("..") != std::string_view::npos || text.front() == '.') return "a name with an empty label";
    return {};
}

CtlCommandLineResult parseCtlCommandLine(std::span<const std::string_view> args) {
    CtlCommand command;
    std::optional<Verb> verb;
    std::vector<std::string_view> operands;
    std::optional<std::string_view> subscriptionName;
    bool help = false;
    bool onlyOperands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" counts as a command word or operand. After "--", even "--json" is taken as
        // one.
        if (!onlyOperands && arg.starts_with("-") && arg.size() > 1) {
            if (arg == "--") {
                onlyOperands = true;
            } else if (arg == "--json") {
                command.json = true;
            } else if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--insecure") {
                command.insecure = true;
            } else if (arg == "--no-fetch") {
                command.fetchNow = false;
            } else if (arg == "--name") {
                if (i + 1 >= args.size()) return failure("--name needs a name");
                // --name takes the next argument even when it begins with "-".
                subscriptionName = args[++i];
            } else {
                return failure("unknown option " + quoted(arg));
            }
            continue;
        }
        // An unknown command fails at once, even if --help appears elsewhere on the line.
        if (!verb) {
            for (const auto& known : verbs) {
                if (known.text == arg) verb = known.verb;
            }
            if (!verb) return failure("unknown command " + quoted(arg));
            continue;
        }
        operands.push_back(arg);
    }
    // --help anywhere, or no command at all, yields help. Operands and subscribe options are then
    // ignored.
    if (help || !verb) {
        command.verb = Verb::help;
        return {command, {}};
    }
    command.verb = *verb;
    const bool subscribing = command.verb == Verb::subscribe;
    // --insecure, --name, or --no-fetch (which clears fetchNow) on any command but subscribe is an
    // error.
    if ((command.insecure || subscriptionName || !command.fetchNow) && !subscribing)
        return failure("--name, --insecure and --no-fetch belong to subscribe");

    // Returns `what` when the operand count lies outside least..most. SIZE_MAX means no upper
    // limit.
    auto wantOperands = [&](std::size_t least, std::size_t most, std::string_view what) -> std::string {
        if (operands.size() < least || operands.size() > most) return std::string(what);
        return {};
    };
    std::string problem;
    switch (command.verb) {
        case Verb::help:
        case Verb::status:
        case Verb::list:
        case Verb::reload:
        case Verb::subscriptions:
            problem = wantOperands(0, 0, "this command takes no argument");
            break;
        case Verb::check:
            problem = wantOperands(1, 1, "check takes one name");
            break;
        case Verb::block:
        case Verb::unblock:
            problem = wantOperands(1, SIZE_MAX, "give at least one name");
            break;
        case Verb::listOff:
        case Verb::listOn:
        case Verb::unsubscribe:
            problem = wantOperands(1, 1, "give one list name");
            break;
        case Verb::update:
            problem = wantOperands(0, 1, "update takes at most one subscription name");
            break;
        case Verb::subscribe:
            problem = wantOperands(1, 1, "subscribe takes one URL");
            break;
    }
    if (!problem.empty()) return failure(problem);

    // Names are stored as given. The first bad name fails the whole command, so "block a.com bad"
    // adds nothing.
    if (command.verb == Verb::check || command.verb == Verb::block || command.verb == Verb::unblock) {
        for (const auto operand : operands) {
            if (const std::string why = domainProblem(operand); !why.empty())
                return failure(quoted(operand) + " is " + why);
            command.names.emplace_back(operand);
        }
    } else if (command.verb == Verb::subscribe) {
        command.url = std::string(operands.front());
        // The URL is judged together with the --insecure flag.
        if (const std::string why = update::urlProblem(command.url, command.insecure); !why.empty())
            return failure("cannot subscribe: " + why);
        if (subscriptionName) {
            if (!update::isValidSubscriptionName(*subscriptionName))
                return failure(
                    "a subscription name is 1 to 32 of a-z, 0-9 and \"-\", starting with a letter or digit");
            command.names.emplace_back(*subscriptionName);
        }
    } else if (!operands.empty()) {  // a list or subscription name
        if (!update::isValidSubscriptionName(operands.front()))
            return failure(quoted(operands.front()) + " is not a list name (1 to 32 of a-z, 0-9 and \"-\")");
        command.names.emplace_back(operands.front());
    }
    return {command, {}};
}

}  // namespace hushgate::ctl
