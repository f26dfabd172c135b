// hushgate-admin: the one program of Hushgate that runs as root on a user's behalf, through pkexec and
// the polkit action com.tarnwick.hushgate.manage. It reads one request on standard input (see
// AdminProtocol.h), checks all of it before it touches anything, does it, and records it in the journal.
#include <QFile>
#include <QString>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <hushgate/HushgatePaths.h>

#include "AdminProtocol.h"
#include "AdminRequest.h"
#include "AuditRecord.h"
#include "DomainText.h"
#include "HostsSections.h"
#include "ListEdits.h"
#include "SystemCommands.h"
#include "SystemFiles.h"

namespace {

using namespace AdminProtocol;

// Only a development or test build reads these; an installed one uses its fixed paths.
QString seam(const char* variable, const QString& installed) {
    // `testSeam` returns null when the variable is not honoured or not set, and then the installed
    // path is used.
    if (const char* value = hushgate::paths::testSeam(variable)) return QFile::decodeName(value);
    return installed;
}

QString sysconfDir() {
    return seam("HUSHGATE_SYSCONF_DIR", QString::fromUtf8(hushgate::paths::adminListDir));
}
QString stateDir() {
    return seam("HUSHGATE_STATE_DIR", QString::fromUtf8(hushgate::paths::stateDir));
}
QString notifySocket() {
    return seam("HUSHGATE_RUNTIME_DIR", QString::fromUtf8(hushgate::paths::runtimeDir)) +
           QStringLiteral("/notify.sock");
}
QString systemctl() {
    // An empty result from `firstExecutable` leads `runSystemctl` to report "systemctl not found".
    return seam("HUSHGATE_SYSTEMCTL",
                firstExecutable({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("/bin/systemctl")}));
}

// `status` is also the process exit code that `finish` returns; `done` marks success.
struct Outcome {
    int status = done;
    QString change;  // what changed, for the journal
    QString detail;  // why it failed, for the caller and the journal
};

// Any failure, whether systemctl is missing, cannot start or exits non-zero, becomes
// `systemctlFailed`. The intended `change` is still passed on, so the journal records what was
// attempted.
Outcome runSystemctl(const QStringList& arguments, const QString& change) {
    const QString program = systemctl();
    if (program.isEmpty()) return {systemctlFailed, change, QStringLiteral("systemctl not found")};
    const CommandResult result = runCommand(program, arguments);
    if (!result.started) return {systemctlFailed, change, result.error};
    if (result.exitCode != 0) {
        return {systemctlFailed, change,
                QStringLiteral("systemctl exited with status %1").arg(result.exitCode)};
    }
    return {done, change, {}};
}

// Best effort: each tool runs only if it is found, and its result is ignored, because a failed
// flush does not undo the hosts change.
void flushResolverCaches() {
    const QString resolvectl =
        firstExecutable({QStringLiteral("/usr/bin/resolvectl"), QStringLiteral("/bin/resolvectl")});
    if (!resolvectl.isEmpty()) runCommand(resolvectl, {QStringLiteral("flush-caches")});
    const QString nscd = firstExecutable({QStringLiteral("/usr/sbin/nscd"), QStringLiteral("/sbin/nscd")});
    if (!nscd.isEmpty()) runCommand(nscd, {QStringLiteral("-i"), QStringLiteral("hosts")});
}

Outcome hosts(const QStringList& names) {
    // With no `HUSHGATE_HOSTS_FILE` seam the real /etc/hosts is rewritten; with one, that path is
    // used and no caches are flushed.
    const QString standIn = seam("HUSHGATE_HOSTS_FILE", QString());
    const QString path = standIn.isEmpty() ? QStringLiteral("/etc/hosts") : standIn;
    const HostsRewrite rewrite =
        rewriteHostsFile(path, [&names](const QByteArray& old) { return hostsWithSections(old, names); });
    // The journal text names the file and the count of blocked names; for example, three names
    // with an unchanged file give "/etc/hosts: both Hushgate sections for 3 blocked names (already
    // in place)".
    const QString change =
        QStringLiteral("%1: both Hushgate sections for %2 blocked names").arg(path).arg(names.size()) +
        (rewrite.changed ? QString() : QStringLiteral(" (already in place)"));
    // Only a read or write error fails the operation; an unchanged file still returns `done`.
    if (rewrite.error) return {hostsFileFailed, change, *rewrite.error};
    // A stand-in hosts file is nothing the machine's resolvers read.
    if (rewrite.changed && standIn.isEmpty()) flushResolverCaches();
    return {done, change, {}};
}

// Reads, edits and replaces one list or configuration file.
Outcome editFile(const QString& path, const std::function<ListEdit(const QByteArray&)>& edit,
                 const QString& verb, bool reload) {
    QString error;
    const std::optional<QByteArray> old = readListFile(path, &error);
    if (!old) return {listFileFailed, path, error};
    const ListEdit result = edit(*old);
    const QString change = result.changed.isEmpty()
                               ? path + QStringLiteral(": nothing to change")
                               : path + u' ' + verb + u' ' + result.changed.join(QStringLiteral(", "));
    if (result.changed.isEmpty()) return {done, change, {}};
    if (const std::optional<QString> failure = writeListFile(path, result.text)) {
        return {listFileFailed, change, *failure};
    }
    if (reload) postReload(notifySocket());
    return {done, change, {}};
}

// The configuration entry is removed before the downloaded files are deleted. A failed edit
// therefore leaves both in place, and a single reload is posted at the end even when the entry was
// already gone.
Outcome unsubscribe(const QString& name) {
    Outcome outcome = editFile(
        sysconfDir() + QStringLiteral("/subscriptions.conf"),
        [&](const QByteArray& conf) { return withoutSubscription(conf, name); }, QStringLiteral("removed"),
        false);
    if (outcome.status != done) return outcome;
    const QString folder = stateDir() + QStringLiteral("/subscriptions/");
    for (const QString& file :
         {folder + name + QStringLiteral(".txt"), folder + name + QStringLiteral(".state.json")}) {
        // A file that is already missing is skipped quietly; any other unlink error stops the
        // operation, with the changes so far in the message.
        if (::unlink(QFile::encodeName(file).constData()) == 0) {
            outcome.change += QStringLiteral("; deleted ") + file;
        } else if (errno != ENOENT) {
            return {listFileFailed, outcome.change, file + QStringLiteral(": ") + qt_error_string(errno)};
        }
    }
    postReload(notifySocket());
    return outcome;
}

Outcome update(const QStringList& arguments) {
    // With no argument every subscription is updated through the fixed update unit; with one, only
    // that name's templated unit is started.
    if (arguments.isEmpty()) {
        return runSystemctl({QStringLiteral("start"), QString::fromUtf8(hushgate::paths::updateUnit)},
                            QStringLiteral("started the update of every subscription"));
    }
    const QString& name = arguments.first();
    QString error;
    const std::optional<QByteArray> conf =
        readListFile(sysconfDir() + QStringLiteral("/subscriptions.conf"), &error);
    if (!conf) return {listFileFailed, {}, error};
    // The name must already be in subscriptions.conf before it is placed into a unit name, so
    // systemctl is never asked to start an instance for an unknown subscription.
    if (!hasSubscription(*conf, name))
        return {invalidArgument, {}, QStringLiteral("no subscription named ") + name};
    return runSystemctl(
        {QStringLiteral("start"), QStringLiteral("hushgate-update@") + name + QStringLiteral(".service")},
        QStringLiteral("started the update of ") + name);
}

// Dispatches on the operation name. Any name not matched by the earlier branches reaches `update`,
// so the request must already have been checked against the known operations.
Outcome execute(const AdminRequest& request) {
    const QString& op = request.operation;
    const QStringList& args = request.arguments;
    const QString adminList = sysconfDir() + QStringLiteral("/admin.txt");
    const QString disabled = sysconfDir() + QStringLiteral("/disabled-lists");
    if (op == QLatin1StringView(hostsOperation)) return hosts(args);
    if (op == QLatin1StringView(enableUnitOperation)) {
        return runSystemctl({QStringLiteral("enable"), QStringLiteral("--now"),
                             QString::fromUtf8(hushgate::paths::proxySocketUnit),
                             QString::fromUtf8(hushgate::paths::proxyUnit)},
                            QStringLiteral("enabled and started the proxy's socket and service"));
    }
    if (op == QLatin1StringView(blockOperation)) {
        return editFile(
            adminList, [&](const QByteArray& list) { return withNames(list, args); }, QStringLiteral("added"),
            true);
    }
    if (op == QLatin1StringView(unblockOperation)) {
        return editFile(
            adminList, [&](const QByteArray& list) { return withoutNames(list, args); },
            QStringLiteral("removed"), true);
    }
    // `args.first()` and `args[0]`/`args[1]` below expect the parsed request to carry those
    // arguments; an empty list here would be undefined behaviour.
    if (op == QLatin1StringView(listOffOperation)) {
        return editFile(
            disabled, [&](const QByteArray& text) { return withStem(text, args.first()); },
            QStringLiteral("turned off"), true);
    }
    if (op == QLatin1StringView(listOnOperation)) {
        return editFile(
            disabled, [&](const QByteArray& text) { return withoutStem(text, args.first()); },
            QStringLiteral("turned on"), true);
    }
    if (op == QLatin1StringView(subscribeOperation)) {
        return editFile(
            sysconfDir() + QStringLiteral("/subscriptions.conf"),
            [&](const QByteArray& conf) {
                // A third argument only acts as a flag through its presence; its value is not read
                // here.
                return withSubscription(conf, args[0], args[1], args.size() == 3);
            },
            QStringLiteral("set"), false);
    }
    if (op == QLatin1StringView(unsubscribeOperation)) return unsubscribe(args.first());
    return update(args);
}

// Returns an empty name when the uid has no passwd entry, the lookup fails, or the entry does not
// fit the 4096-byte buffer.
QString userNameOf(unsigned uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return QString::fromLocal8Bit(found->pw_name);
}

void record(const QString& operation, const Outcome& outcome) {
    // The caller is worked out from pkexec's PKEXEC_UID together with the real uid, and
    // `userNameOf` turns a uid into a name.
    const Caller caller = callerFrom(qgetenv("PKEXEC_UID"), getuid(), userNameOf);
    const QList<QByteArray> fields =
        auditFields(operation, outcome.change, caller, outcome.status, outcome.detail);
    std::vector<iovec> items;
    // Each iovec points into `fields`, which outlives the `sd_journal_sendv` call, so the data is
    // not copied.
    for (const QByteArray& item : fields)
        items.push_back({const_cast<char*>(item.constData()), size_t(item.size())});
    sd_journal_sendv(items.data(), int(items.size()));  // no journal (a container) is no failure
}

// At most one byte past the limit, so a larger request is refused without reading it all.
std::optional<QByteArray> readRequest() {
    // Reading stops once more than `requestSizeLimit` bytes are held. A result longer than the
    // limit therefore marks an oversized request without reading the rest of its input.
    QByteArray bytes;
    char buffer[65536];
    while (static_cast<std::size_t>(bytes.size()) <= requestSizeLimit) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// The journal entry is written before anything is printed, so a failed stderr write cannot lose
// the record. Only failures print their detail.
int finish(const QString& operation, const Outcome& outcome) {
    record(operation, outcome);
    if (outcome.status != done) {
        std::fprintf(stderr, "%s\n", outcome.detail.toLocal8Bit().constData());
    }
    return outcome.status;
}

}  // namespace

int main() {
    // Whoever ran us may be gone: a closed error pipe must not stop a write half way.
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes writes fail (EFBIG) like a full disk, instead of ending us half way.
    ::signal(SIGXFSZ, SIG_IGN);
    ::umask(022);
    // Nothing here uses a relative path; the folder we were started in is not ours to keep busy.
    [[maybe_unused]] const int inRoot = ::chdir("/");

    // The check is skipped only when the seam returns exactly "1"; a null or any other value keeps
    // it.
    const bool skipRootCheck = qstrcmp(hushgate::paths::testSeam("HUSHGATE_SKIP_ROOT_CHECK"), "1") == 0;
    if (::geteuid() != 0 && !skipRootCheck) {
        std::fprintf(stderr, "hushgate-admin must run as root, through pkexec\n");
        return notRoot;
    }
    const std::optional<QByteArray> bytes = readRequest();
    if (!bytes)
        return finish(QStringLiteral("(unread)"),
                      {notInGrammar, {}, QStringLiteral("cannot read the request")});
    const auto parsed = parseAdminRequest(*bytes);
    if (const auto* refusal = std::get_if<AdminRefusal>(&parsed)) {
        // For the journal, a refused request is named by its first line cut to 32 bytes. Without a
        // newline `indexOf` gives -1, `left(-1)` returns the whole array, and the first 32 bytes
        // are used.
        const QString operation = QString::fromUtf8(bytes->left(bytes->indexOf('\n')).left(32));
        return finish(operation.isEmpty() ? QStringLiteral("(empty)") : operation,
                      {refusal->status, QStringLiteral("nothing changed"), refusal->reason});
    }
    const AdminRequest& request = std::get<AdminRequest>(parsed);
    return finish(request.operation, execute(request));
}
