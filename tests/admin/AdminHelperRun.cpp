/*
 * Test harness that runs the admin helper as a child process against a private folder tree. The
 * constructor lays out etc, state/subscriptions, run and a hosts file. run points the helper at
 * them through environment variables and feeds it a request on standard input. snapshot and
 * systemctlCalls let a test compare the tree and the logged systemctl calls before and after a
 * run.
 */
#include "AdminHelperRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

AdminHelperRun::AdminHelperRun() {
    for (const char* folder : {"etc", "state/subscriptions", "run"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(folder));
    // Seeds the hosts file so it exists before the first run.
    writeFile(hostsPath(), "127.0.0.1 localhost\n");
}

AdminHelperRun::Result AdminHelperRun::run(const QByteArray& request, const QStringList& wrapper,
                                           const QMap<QString, QString>& environment) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Defaults first; the caller's `environment` below may override any of these or remove one.
    env.insert(QStringLiteral("HUSHGATE_SKIP_ROOT_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("HUSHGATE_SYSCONF_DIR"), path(QStringLiteral("etc")));
    env.insert(QStringLiteral("HUSHGATE_STATE_DIR"), path(QStringLiteral("state")));
    env.insert(QStringLiteral("HUSHGATE_RUNTIME_DIR"), path(QStringLiteral("run")));
    env.insert(QStringLiteral("HUSHGATE_HOSTS_FILE"), hostsPath());
    env.insert(QStringLiteral("HUSHGATE_SYSTEMCTL"), QStringLiteral(HUSHGATE_FAKE_SYSTEMCTL));
    env.insert(QStringLiteral("HUSHGATE_FAKE_LOG"), path(QStringLiteral("systemctl.log")));
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        // A null QString removes the variable, while an empty but non-null value sets it to empty.
        if (it.value().isNull()) {
            env.remove(it.key());
        } else {
            env.insert(it.key(), it.value());
        }
    }
    // `wrapper` is a prefix command and the helper's path becomes its last word; with an empty
    // wrapper the helper itself is the program.
    QStringList command = wrapper;
    command << QStringLiteral(HUSHGATE_ADMIN_HELPER_PATH);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(command.first(), command.mid(1));
    Result result;
    // The program could not be started: the Result goes back with its defaults.
    if (!process.waitForStarted()) return result;
    process.write(request);
    // Closing standard input tells the helper the request has ended.
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    result.standardError = process.readAllStandardError();
    // status is set only on a normal exit, so a crash or a helper still running after 60 seconds
    // leaves the Result's default.
    if (process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
    return result;
}

QMap<QString, QByteArray> AdminHelperRun::snapshot() const {
    QMap<QString, QByteArray> files;
    QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The systemctl log is skipped so snapshots hold only the helper's files; systemctlCalls
        // reads it instead.
        if (QFileInfo(file).fileName().startsWith(QLatin1StringView("systemctl.log"))) continue;
        files.insert(QDir(dir_.path()).relativeFilePath(file), readFile(file));
    }
    return files;
}

QStringList AdminHelperRun::systemctlCalls() const {
    // One entry per logged line; a missing log reads as empty and yields no calls.
    return QString::fromUtf8(readFile(path(QStringLiteral("systemctl.log"))))
        .split(u'\n', Qt::SkipEmptyParts);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An open failure is silent; WriteOnly truncates an existing file.
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
