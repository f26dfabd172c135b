/*
 * Dispatches each hushgatectl verb to a local handler and returns one of the exit statuses from
 * CtlExit.h. Read-only verbs (status, check, list, subscriptions) read files that the proxy and
 * the fetcher publish under SystemPaths. Verbs that change something send a newline-separated
 * request to the administrator helper through runHelper, and helperOutcome turns the helper's exit
 * status into a status and a message. Each handler writes either text or, with --json, one JSON
 * object to `out`, and fail and succeed keep those two forms matched. readPublishedStatus is
 * shared by status and check; readConfig feeds subscribe, unsubscribe, update and
 * loadSubscriptions, which also reports lists after a fetch.
 */
#include "CtlCommands.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>

#include <nlohmann/json.hpp>

#include "CtlExit.h"
#include "DnsProbe.h"
#include "DomainName.h"
#include "FileIo.h"
#include "ListMatch.h"
#include "ProgressText.h"
#include "SubscriptionConfig.h"
#include "UpdateProgress.h"
#include "hushgate/HushgatePaths.h"

namespace hushgate::ctl {

namespace {

using nlohmann::json;

// Upper bound, 1 MiB, on how much of subscriptions.conf is read.
constexpr std::uint64_t maxConfigBytes = 1 << 20;

// Indents by two spaces and replaces invalid UTF-8 instead of throwing, so a garbled name from a
// file cannot abort JSON output; the trailing newline ends the object for line-based readers.
std::string dump(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// One line to `err`, or a JSON object to `out` for scripts.
int fail(const CtlCommand& command, std::ostream& out, std::ostream& err, int status,
         const std::string& message) {
    // In JSON mode even a failure goes to `out`, carrying the exit status, so a script reads one
    // stream and gets one object per run.
    if (command.json) {
        out << dump({{"ok", false}, {"exitStatus", status}, {"message", message}});
    } else {
        err << "hushgatectl: " << message << "\n";
    }
    return status;
}

int succeed(const CtlCommand& command, std::ostream& out, const std::string& message) {
    if (command.json) {
        out << dump({{"ok", true}, {"exitStatus", exitOk}, {"message", message}});
    } else {
        out << message << "\n";
    }
    return exitOk;
}

// `status` is absent when the file is missing or unparsable; `problem` stays empty only when the
// status parsed and its writer is still alive.
struct PublishedStatus {
    std::optional<ProxyStatus> status;
    std::string problem;
    bool processAlive = false;
};

// Reads the proxy's status file, parses it, then checks that the pid it names still exists; the
// first failing step sets `problem` and returns.
PublishedStatus readPublishedStatus(const update::SystemPaths& paths) {
    PublishedStatus published;
    // Cleared so that the ENOENT test after a failed read refers to this read and not to an
    // earlier call.
    errno = 0;
    const auto text = update::readWholeFile(paths.statusFile(), 16 << 20);
    if (!text) {
        published.problem = errno == ENOENT ? "no " + paths.statusFile() + ": the proxy is not running"
                                            : paths.statusFile() + " cannot be read";
        return published;
    }
    published.status = parseProxyStatus(*text);
    if (!published.status) {
        published.problem = paths.statusFile() + " is not a status file this hushgatectl knows";
        return published;
    }
    const auto pid = published.status->pid;
    // Signal 0 only tests whether the process exists; EPERM means it exists but belongs to another
    // user, so it still counts as alive. A pid of zero or below is never signalled, because kill
    // would then address a process group.
    published.processAlive = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!published.processAlive)
        published.problem = "the proxy that wrote " + paths.statusFile() + " has stopped";
    return published;
}

// Falls back to paths::canaryName when no status was read or the status names no canary.
std::string canaryOf(const PublishedStatus& published) {
    return published.status && !published.status->canary.empty() ? published.status->canary
                                                                 : paths::canaryName;
}

int status(const CtlCommand& command, const CtlContext& context, std::ostream& out) {
    StatusReport report;
    const PublishedStatus published = readPublishedStatus(context.paths);
    report.proxy = published.status;
    report.statusProblem = published.problem;
    report.proxyProcessAlive = published.processAlive;
    report.probeAddress = published.status && !published.status->listen.empty()
                              ? published.status->listen.front()
                              : "127.0.0.1:53";
    const std::string canary = canaryOf(published);
    // The two probes wait up to a second each: side by side.
    auto answering = std::async(std::launch::async, [&] { return probeDns(report.probeAddress, canary); });
    auto redirect = std::async(std::launch::async, [&] {
        // The second probe asks paths::redirectProbeAddress on port 53 for the same canary name.
        return probeDns(std::string(paths::redirectProbeAddress) + ":53", canary);
    });
    report.unit = queryUnitState(paths::proxyUnit);
    // A missing targets table is recorded as browserProblem rather than failing the command.
    if (const auto targets = update::readWholeFile(context.paths.browserPolicyDir + "/targets", 1 << 20)) {
        for (const auto& target : parseBrowserTargets(*targets)) {
            report.browsers.push_back(checkBrowser(target, context.paths.browserPolicyDir));
        }
    } else {
        report.browserProblem =
            "the package's table " + context.paths.browserPolicyDir + "/targets is missing";
    }
    // When subscriptions.conf cannot be read, the report keeps its default subscription list.
    if (auto subscriptions = loadSubscriptions(context.paths))
        report.subscriptions = std::move(*subscriptions);
    // A probe counts only if an NXDOMAIN reply came back; a timeout or any other RCODE leaves the
    // flag false.
    report.proxyAnswering = answering.get().nameError();
    report.redirectLoaded = redirect.get().nameError();
    out << (command.json ? statusJson(report) : statusText(report));
    // statusExit turns the report into the exit status.
    return statusExit(report);
}

// For example kind "subscription" and name "ads" give: the subscription "ads" (followed by its
// path in parentheses); an unknown kind "extra" becomes "extra list".
std::string describe(const ListSource& list) {
    const std::string kind = list.kind == "builtin"        ? "built-in list"
                             : list.kind == "admin"        ? "administrator's list"
                             : list.kind == "subscription" ? "subscription"
                             : list.kind == "user"         ? "user's list"
                                                           : list.kind + " list";
    return "the " + kind + " \"" + list.name + "\" (" + list.path + ")";
}

// Prefers the list set recorded in the status file, even when the writer has stopped; only without
// a status are the lists found on disk.
int check(const CtlCommand& command, const CtlContext& context, std::ostream& out) {
    const PublishedStatus published = readPublishedStatus(context.paths);
    const bool running = published.status && published.processAlive;
    const std::vector<ListSource> lists =
        published.status ? listsFromStatus(*published.status) : listsOnDisk(context.paths);
    const CheckResult result = checkName(comparableName(command.names.front()), lists, canaryOf(published));
    // Not running wins over the match: a blocked name with no live proxy exits 3; with the proxy
    // alive, blocked gives 0 and not blocked gives 1.
    const int exit = !running ? exitNotRunning : result.blocked() ? exitOk : exitIncomplete;

    if (command.json) {
        // Turns each hit into an object naming its list kind, list name, path and the matching
        // entry.
        auto hits = [](const std::vector<ListHit>& from) {
            json array = json::array();
            for (const auto& hit : from) {
                array.push_back({{"kind", hit.list.kind},
                                 {"list", hit.list.name},
                                 {"path", hit.list.path},
                                 {"entry", hit.entry}});
            }
            return array;
        };
        json unreadable = json::array();
        for (const auto& [list, why] : result.unreadable) {
            unreadable.push_back(
                {{"kind", list.kind}, {"list", list.name}, {"path", list.path}, {"why", why}});
        }
        out << dump({{"name", result.name},
                     {"blocked", result.blocked()},
                     {"canary", result.canary},
                     {"matches", hits(result.hits)},
                     {"offMatches", hits(result.offHits)},
                     {"unreadable", unreadable},
                     {"proxyRunning", running},
                     {"exitStatus", exit}});
        return exit;
    }
    // Tense follows whether the proxy is live, so the text states what happens now or what the
    // lists on disk would do.
    const std::string verb = running ? "is" : "would be";
    if (result.canary) {
        out << result.name << " " << verb
            << " answered NXDOMAIN by the proxy's canary rule (browsers read it to keep "
            << "their own encrypted DNS off).\n";
    }
    for (const auto& hit : result.hits) {
        out << result.name << " " << verb << " blocked by the entry \"" << hit.entry << "\" of "
            << describe(hit.list) << ".\n";
    }
    if (!result.blocked())
        out << result.name << " " << (running ? "is not" : "would not be") << " blocked.\n";
    for (const auto& hit : result.offHits) {
        out << "  The entry \"" << hit.entry << "\" of " << describe(hit.list)
            << " would block it, but that list is off.\n";
    }
    for (const auto& [list, why] : result.unreadable) {
        // The reason "absent" is worded as "is absent"; any other reason is printed as given.
        out << "  Not checked: " << describe(list) << " " << (why == "absent" ? "is absent" : why) << ".\n";
    }
    if (!running) {
        out << "Nothing is blocked now (" << published.problem
            << "); this is what the lists on disk would block.\n";
    }
    return exit;
}

// Prints the administrator's list; a file that does not exist is shown as an empty list, not an
// error.
int list(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err) {
    errno = 0;
    const std::string path = context.paths.adminList();
    // Capped at the proxy's own limit for list text.
    const auto text = update::readWholeFile(path, proxy::BlocklistSet::maxTextBytes);
    std::vector<std::string> entries;
    if (text) {
        // An absent result is reported as non-UTF-8 text, the case in which the proxy cannot read
        // the file.
        auto parsed = proxy::blocklistEntries(*text);
        if (!parsed)
            return fail(command, out, err, exitUnreadable,
                        path + " is not UTF-8, so the proxy cannot read it.");
        entries = std::move(*parsed);
    } else if (errno != ENOENT) {
        return fail(command, out, err, exitUnreadable, "cannot read " + path + ".");
    }
    if (command.json) {
        out << dump({{"list", "admin"}, {"path", path}, {"entries", entries}});
    } else if (entries.empty()) {
        out << "The administrator's list (" << path << ") is empty. Add names with: hushgatectl block NAME\n";
    } else {
        for (const auto& entry : entries) out << entry << "\n";
    }
    return exitOk;
}

int reload(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err) {
    // postReload returns an empty string on success and a reason otherwise.
    if (const std::string why = update::postReload(context.paths.notifySocket()); !why.empty()) {
        // A reason starting with this exact text exits 3 instead of 5, so the wording must stay in
        // step with postReload.
        const bool notRunning = why.starts_with("the proxy is not running");
        return fail(command, out, err, notRunning ? exitNotRunning : exitRefused,
                    "cannot reload: " + why + ".");
    }
    return succeed(command, out, "Asked the proxy to read every list again.");
}

// Follows the fetcher's progress file while the helper runs the fetch, drawing a bar per list.
class ProgressFollower {
public:
    // `width` is passed to progressBar as the room one bar may take.
    ProgressFollower(std::string path, std::ostream& out, std::size_t width)
        : path_(std::move(path)), out_(out), width_(width) {}
    // A missing, half-written or unnamed snapshot skips this frame silently, leaving the previous
    // bar on screen until the next poll.
    void poll() {
        const auto text = update::readWholeFile(path_, 1 << 16);
        if (!text) return;
        const auto snapshot = update::progressFromJson(*text);
        if (!snapshot || snapshot->name.empty()) return;
        // Every phase other than "downloading" is drawn as parsing.
        const auto phase = snapshot->phase == "downloading" ? update::ProgressPhase::downloading
                                                            : update::ProgressPhase::parsing;
        // Carriage return plus erase-to-end-of-line redraws the bar in place on a single terminal
        // line.
        out_ << "\r\033[K"
             << update::progressBar(snapshot->name, phase, snapshot->done, snapshot->total, snapshot->names,
                                    width_)
             << std::flush;
        drawn_ = true;
    }
    // Erases the bar only if one was drawn, so nothing stray is written when the file never
    // appeared.
    void clear() {
        if (drawn_) out_ << "\r\033[K" << std::flush;
    }

private:
    std::string path_;
    std::ostream& out_;
    std::size_t width_;
    bool drawn_ = false;
};

// Three outcomes: a missing file gives an empty configuration, a file that cannot be read gives
// nothing with `unreadable` set, and otherwise the parse result, which is absent with `unreadable`
// false when the text does not parse.
std::optional<update::SubscriptionConfig> readConfig(const update::SystemPaths& paths, bool& unreadable) {
    errno = 0;
    unreadable = false;
    const auto text = update::readWholeFile(paths.subscriptionsConf(), maxConfigBytes);
    if (!text) {
        unreadable = errno != ENOENT;
        if (unreadable) return std::nullopt;
        return update::SubscriptionConfig{};
    }
    return update::parseSubscriptionConfig(*text);
}

// An empty `name` fetches every subscription; otherwise only that one.
int runUpdate(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err,
              const std::string& name) {
    bool unreadable = false;
    const auto config = readConfig(context.paths, unreadable);
    // Validation needs a readable configuration; when it is not, the request goes to the helper
    // unchecked.
    if (config && !name.empty()) {
        bool known = false;
        for (const auto& subscription : config->subscriptions) known = known || subscription.name == name;
        if (!known) return fail(command, out, err, exitUsage, "no subscription named " + name + ".");
    }
    if (config && config->subscriptions.empty()) {
        return fail(command, out, err, exitUsage, "there are no subscriptions to fetch.");
    }
    // Bars are drawn only to a terminal and never in JSON mode, so the JSON stream stays a single
    // object.
    const bool bars = context.terminal && !command.json;
    ProgressFollower follower(context.paths.stateDir + "/update-progress.json", out, context.width);
    // The callback runs while the helper is waiting; without bars an empty function is passed.
    const auto result = runHelper(
        context.helper,
        helperRequest("update", name.empty() ? std::vector<std::string>{} : std::vector<std::string>{name}),
        bars ? std::function<void()>([&] { follower.poll(); }) : std::function<void()>{});
    // The bar is erased before any summary line, which would otherwise be printed on the bar's
    // line.
    if (bars) follower.clear();
    const HelperOutcome outcome = helperOutcome(result, true);
    // Helper status 6 means the fetch ran but a list failed, so the per-list report still follows;
    // any other nonzero status stops here.
    if (!result.started || (result.exitStatus != 0 && result.exitStatus != 6)) {
        return fail(command, out, err, outcome.exitStatus, outcome.message);
    }
    // The fetch ran: report each list from its state file.
    const auto subscriptions = loadSubscriptions(context.paths).value_or(std::vector<SubscriptionHealth>{});
    json lists = json::array();
    bool anyFailed = false;
    for (const auto& subscription : subscriptions) {
        if (!name.empty() && subscription.name != name) continue;
        anyFailed = anyFailed || subscription.state.result == "failed";
        if (command.json) {
            lists.push_back({{"name", subscription.name},
                             {"result", subscription.state.result},
                             {"error", subscription.state.error},
                             {"names", subscription.state.names},
                             {"skipped", subscription.state.skipped},
                             {"durationMs", subscription.state.durationMs}});
        } else {
            out << update::summaryLine(subscription.name, subscription.state) << "\n";
        }
    }
    // Status 6 maps to exitIncomplete through helperOutcome, so it also makes the run incomplete
    // even if no state file says "failed".
    const int exit = (anyFailed || outcome.exitStatus != exitOk) ? exitIncomplete : exitOk;
    if (command.json) out << dump({{"ok", exit == exitOk}, {"exitStatus", exit}, {"lists", lists}});
    return exit;
}

// Sends `operation` with `arguments` to the helper and prints `done` only when the helper exits 0.
int change(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err,
           const std::string& operation, const std::vector<std::string>& arguments, const std::string& done) {
    const auto result = runHelper(context.helper, helperRequest(operation, arguments));
    const HelperOutcome outcome = helperOutcome(result, false);
    if (outcome.exitStatus != exitOk) return fail(command, out, err, outcome.exitStatus, outcome.message);
    return succeed(command, out, done);
}

// Picks a name, refuses duplicates, asks the helper to subscribe, then fetches at once unless
// fetchNow is off.
int subscribe(const CtlCommand& command, const CtlContext& context, std::ostream& out, std::ostream& err) {
    std::string name;
    // A name given on the command line wins; otherwise one is derived from the URL, and a URL that
    // yields none is a usage error.
    if (!command.names.empty()) {
        name = command.names.front();
    } else if (auto derived = update::nameForUrl(command.url)) {
        name = *derived;
    } else {
        return fail(command, out, err, exitUsage,
                    "cannot make a name from this URL; give one with --name NAME.");
    }
    bool unreadable = false;
    // Both duplicate checks are skipped when the configuration cannot be read.
    if (const auto config = readConfig(context.paths, unreadable)) {
        for (const auto& subscription : config->subscriptions) {
            if (subscription.name == name)
                return fail(command, out, err, exitUsage,
                            "a subscription named " + name + " exists already (" + subscription.url +
                                "); choose another name with --name.");
            if (subscription.url == command.url)
                return fail(command, out, err, exitUsage,
                            "already subscribed to this URL as " + subscription.name + ".");
        }
    }
    std::vector<std::string> arguments = {name, command.url};
    // The helper request is the name, the URL and, when plain HTTP is allowed, a third line
    // "insecure".
    if (command.insecure) arguments.emplace_back("insecure");
    const auto result = runHelper(context.helper, helperRequest("subscribe", arguments));
    const HelperOutcome outcome = helperOutcome(result, false);
    if (outcome.exitStatus != exitOk) return fail(command, out, err, outcome.exitStatus, outcome.message);
    std::string message = "Subscribed to " + command.url + " as " + name + ".";
    // The warning is added only when the URL really is plain HTTP.
    if (command.insecure && command.url.starts_with("http://"))
        message += " It is fetched over plain HTTP: anyone on the network path can change it.";
    if (!command.fetchNow)
        return succeed(command, out, message + " It is fetched with the next daily update.");
    // In JSON mode the message is not printed, so runUpdate's object is the only output.
    if (!command.json) out << message << "\n";
    // The exit status then reflects the first fetch of the new list.
    return runUpdate(command, context, out, err, name);
}

}  // namespace

// Reads paths and helper setup from the environment and sizes progress bars to the terminal.
CtlContext CtlContext::fromEnvironment() {
    CtlContext context;
    context.paths = update::SystemPaths::fromEnvironment();
    context.helper = HelperSetup::fromEnvironment();
    context.terminal = ::isatty(STDOUT_FILENO) == 1;
    winsize size{};
    // Uses the terminal's width only when the query succeeds and reports more than 20 columns;
    // otherwise the default 80 stays.
    if (context.terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        context.width = size.ws_col;
    return context;
}

// One entry per configured subscription, in configuration order; absent whenever readConfig
// returns nothing, either from a read failure or a parse failure.
std::optional<std::vector<SubscriptionHealth>> loadSubscriptions(const update::SystemPaths& paths) {
    bool unreadable = false;
    const auto config = readConfig(paths, unreadable);
    if (!config) return std::nullopt;
    std::vector<SubscriptionHealth> out;
    for (const auto& subscription : config->subscriptions) {
        // A missing or unparsable state file leaves `fetched` false with an empty state.
        SubscriptionHealth health{subscription.name, subscription.url, false, {}};
        if (const auto text = update::readWholeFile(
                paths.subscriptionDir() + "/" + subscription.name + ".state.json", 1 << 20)) {
            if (auto state = update::fetchStateFromJson(*text)) {
                health.fetched = true;
                health.state = std::move(*state);
            }
        }
        out.push_back(std::move(health));
    }
    return out;
}

// Shared entry point: each verb goes to its handler, and every path returns an exit status.
int runCtlCommand(const CtlCommand& command, const CtlContext& context, std::ostream& out,
                  std::ostream& err) {
    const std::vector<std::string>& names = command.names;
    // For example 1 name gives "1 name" and 3 names give "3 names".
    const std::string count = std::to_string(names.size()) + (names.size() == 1 ? " name" : " names");
    switch (command.verb) {
        case Verb::help:
            out << ctlUsageText;
            return exitOk;
        case Verb::status:
            return status(command, context, out);
        case Verb::check:
            return check(command, context, out);
        case Verb::list:
            return list(command, context, out, err);
        case Verb::reload:
            return reload(command, context, out, err);
        case Verb::block:
            return change(command, context, out, err, "block", names,
                          "Blocked " + count + " on the administrator's list.");
        case Verb::unblock:
            return change(command, context, out, err, "unblock", names,
                          "Removed " + count + " from the administrator's list.");
        case Verb::listOff:
            // These verbs read names.front() and so require at least one name.
            return change(command, context, out, err, "list-off", names,
                          "The built-in list " + names.front() + " is off.");
        case Verb::listOn:
            return change(command, context, out, err, "list-on", names,
                          "The built-in list " + names.front() + " is on.");
        case Verb::subscribe:
            return subscribe(command, context, out, err);
        case Verb::unsubscribe: {
            bool unreadable = false;
            // The name is checked only against a readable configuration; otherwise the helper
            // decides.
            if (const auto config = readConfig(context.paths, unreadable)) {
                bool known = false;
                for (const auto& subscription : config->subscriptions)
                    known = known || subscription.name == names.front();
                if (!known)
                    return fail(command, out, err, exitUsage, "no subscription named " + names.front() + ".");
            }
            return change(command, context, out, err, "unsubscribe", names,
                          "Unsubscribed from " + names.front() + "; its list is deleted.");
        }
        case Verb::subscriptions: {
            const auto subscriptions = loadSubscriptions(context.paths);
            if (!subscriptions)
                return fail(command, out, err, exitUnreadable,
                            "cannot read " + context.paths.subscriptionsConf() + ".");
            out << (command.json ? subscriptionsJson(*subscriptions) : subscriptionsText(*subscriptions));
            return exitOk;
        }
        case Verb::update:
            return runUpdate(command, context, out, err, names.empty() ? std::string{} : names.front());
    }
    // Reached only for a verb value outside the enumerators.
    return exitUsage;
}

}  // namespace hushgate::ctl
