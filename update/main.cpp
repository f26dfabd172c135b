// hushgate-update: fetches the blocklist subscriptions, keeps each list whole, and asks the proxy to reload.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FileIo.h"
#include "SubscriptionConfig.h"
#include "SubscriptionUpdater.h"
#include "SystemPaths.h"
#include "UpdateCommandLine.h"
#include "UpdateProgress.h"
#include "hushgate/HushgatePaths.h"

using namespace hushgate::update;

namespace {

// Exit 1 means at least one list failed while the others were still tried; 2 covers usage and
// configuration problems; 3 means the list folder could not be made or locked.
constexpr int exitListFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitFolder = 3;

// Falls back to 80 columns when stdout is not a terminal or reports 20 columns or fewer.
std::size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

// Creates the list folder when missing; a fetch of the timer's and one asked for by hand take turns.
int lockFolder(const std::string& dir) {
    // Only the one folder above the list folder is created, and EEXIST counts as success so
    // repeated runs pass.
    const std::string parent = dir.substr(0, dir.rfind('/'));
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    // A read-only descriptor is enough for flock, and O_NOFOLLOW refuses a symlink put in place of
    // the lock file.
    const int fd = ::open((dir + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    // flock blocks until the other run releases the lock; a signal interrupting the wait retries
    // it, while any other error closes the descriptor and fails.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    // The caller holds the lock for as long as this descriptor stays open.
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = parseUpdateCommandLine(args);
    if (!parsed.commandLine) {
        std::fprintf(stderr, "hushgate-update: %s\nTry 'hushgate-update --help'.\n", parsed.error.c_str());
        return exitUsage;
    }
    const UpdateCommandLine& options = *parsed.commandLine;
    if (options.help) {
        std::fwrite(updateUsageText.data(), 1, updateUsageText.size(), stdout);
        return 0;
    }
    // Files root made under /var/lib/hushgate would be out of the unit's reach on the next run.
    if (::geteuid() == 0 && !hushgate::paths::testSeams) {
        std::fprintf(
            stderr,
            "hushgate-update: runs as the proxy's user, not as root; start it with 'hushgatectl update' "
            "or 'systemctl start hushgate-update.service'\n");
        return exitUsage;
    }
    ::umask(022);  // the lists and their state are for everyone to read

    const SystemPaths paths = SystemPaths::fromEnvironment();
    // The configuration is read whole, capped at 1 MiB (1 << 20 bytes).
    const auto confText = readWholeFile(paths.subscriptionsConf(), 1 << 20);
    if (!confText) {
        if (errno == ENOENT) {
            std::printf("No subscriptions (%s does not exist).\n", paths.subscriptionsConf().c_str());
            // Having no configuration is fine for a full update, but asking for a named list that
            // cannot exist is a usage error.
            return options.name.empty() ? 0 : exitUsage;
        }
        std::fprintf(stderr, "hushgate-update: cannot read %s: %s\n", paths.subscriptionsConf().c_str(),
                     std::strerror(errno));
        return exitUsage;
    }
    // Bad entries are reported and skipped; the valid subscriptions still run.
    const SubscriptionConfig config = parseSubscriptionConfig(*confText);
    for (const auto& error : config.errors) {
        std::fprintf(stderr, "hushgate-update: %s: %s (ignored)\n", paths.subscriptionsConf().c_str(),
                     error.c_str());
    }
    std::vector<Subscription> selected;
    for (const auto& subscription : config.subscriptions) {
        // An empty name selects every subscription.
        if (options.name.empty() || subscription.name == options.name) selected.push_back(subscription);
    }
    if (!options.name.empty() && selected.empty()) {
        std::fprintf(stderr, "hushgate-update: no subscription named %s\n", options.name.c_str());
        return exitUsage;
    }

    // The lock is taken before any progress sink or download starts, so two runs never write the
    // same lists at once.
    const int lock = lockFolder(paths.subscriptionDir());
    if (lock < 0) {
        std::fprintf(stderr, "hushgate-update: cannot use %s: %s\n", paths.subscriptionDir().c_str(),
                     std::strerror(errno));
        return exitFolder;
    }

    ProgressFanOut progress;
    // A bar is drawn when asked for, or in automatic mode when stdout is a terminal; otherwise one
    // line per list is printed.
    const bool bar = options.progress == UpdateCommandLine::Progress::bar ||
                     (options.progress == UpdateCommandLine::Progress::automatic && ::isatty(STDOUT_FILENO));
    if (bar) {
        progress.add(std::make_unique<TerminalProgress>(stdout, terminalWidth()));
    } else {
        progress.add(std::make_unique<LineProgress>(stdout));
    }
    // The progress file is written in every mode, so the control tool can follow runs it did not
    // start.
    progress.add(std::make_unique<ProgressFile>(paths.stateDir + "/update-progress.json"));

    SubscriptionUpdater updater(paths.subscriptionDir(), options.limits, progress);
    bool changed = false;
    bool failed = false;
    // Every selected list is tried even after one fails; changed and failed only ever go from
    // false to true.
    for (const auto& subscription : selected) {
        const UpdateOutcome outcome = updater.update(subscription);
        changed = changed || outcome.changed;
        failed = failed || outcome.failed;
    }
    if (changed && options.reload) {
        // An empty string from postReload means the reload was sent; a non-empty reason is only
        // reported and does not change the exit status.
        if (const std::string why = postReload(paths.notifySocket()); !why.empty()) {
            std::printf("Lists written; %s, so it reads them when it starts.\n", why.c_str());
        }
    }
    ::close(lock);
    return failed ? exitListFailed : 0;
}
