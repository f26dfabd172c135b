/*
 * Steers the fake elevation scripts through environment variables and reads what they did from a
 * log under the isolated environment's root. install deletes the log, its .unit and .release
 * files, and unsets every mode, so setMode only holds after it. calls splits the log into nonempty
 * lines, and release creates the .release file.
 */
#include "FakeElevation.h"

#include <QFile>

#include "IsolatedEnvironment.h"

namespace {
QString logPath() {
    return IsolatedEnvironment::root() + QStringLiteral("/fake-elevation.log");
}
}  // namespace

void FakeElevation::install() {
    qputenv("HUSHGATE_ELEVATE", HUSHGATE_FAKE_ELEVATION_DIR "/pkexec");
    qputenv("HUSHGATE_ADMIN_HELPER", HUSHGATE_ADMIN_HELPER_PATH);
    qputenv("HUSHGATE_SYSTEMCTL", HUSHGATE_FAKE_ELEVATION_DIR "/bin/systemctl");
    for (const QString& file :
         {logPath(), logPath() + QStringLiteral(".unit"), logPath() + QStringLiteral(".release")}) {
        QFile::remove(file);
    }
    qputenv("HUSHGATE_FAKE_LOG", QFile::encodeName(logPath()));
    for (const char* variable :
         {"HUSHGATE_FAKE_ELEVATION", "HUSHGATE_FAKE_SYSTEMCTL", "HUSHGATE_FAKE_UNIT_STATE"}) {
        qunsetenv(variable);
    }
}

void FakeElevation::setMode(const char* variable, const QString& mode) {
    qputenv(variable, mode.toUtf8());
}

QStringList FakeElevation::calls() {
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FakeElevation::elevations() {
    QStringList operations;
    for (const QString& call : calls()) {
        // section(u' ', 2) keeps everything from the third space-separated field on: "pkexec 4242
        // enable-unit" gives "enable-unit".
        if (call.startsWith(QLatin1StringView("pkexec "))) operations.append(call.section(u' ', 2));
    }
    return operations;
}

void FakeElevation::release() {
    QFile file(logPath() + QStringLiteral(".release"));
    file.open(QIODevice::WriteOnly);
}
