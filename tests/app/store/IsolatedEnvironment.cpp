/*
 * Provides the test binary's main. Before Qt and GoogleTest start, it points HOME, the XDG base
 * folders and TMPDIR into a fresh temporary folder, so every test touches only files there. root()
 * returns that folder, and waitUntil lets asynchronous tests pump the event loop until a condition
 * holds.
 */
#include "IsolatedEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
QString rootPath;

// Sets owner-only permissions, as XDG_RUNTIME_DIR requires, and encodeName turns the path into the
// local 8-bit form the environment takes.
void setFolder(const char* variable, const QString& path) {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(variable, QFile::encodeName(path));
}
}  // namespace

QString IsolatedEnvironment::root() {
    return rootPath;
}

bool IsolatedEnvironment::waitUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Waits at most 10 ms for events, so a quiet loop neither spins nor overruns the
        // five-second deadline by much.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

int main(int argc, char** argv) {
    // QTemporaryDir fills in the XXXXXX suffix and deletes the whole tree when main returns.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/hushgate-test-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder: %s\n", qPrintable(root.errorString()));
        return EXIT_FAILURE;
    }
    rootPath = root.path();
    setFolder("HOME", rootPath + QStringLiteral("/home"));
    setFolder("XDG_CONFIG_HOME", rootPath + QStringLiteral("/home/.config"));
    setFolder("XDG_DATA_HOME", rootPath + QStringLiteral("/home/.local/share"));
    setFolder("XDG_CACHE_HOME", rootPath + QStringLiteral("/home/.cache"));
    setFolder("XDG_STATE_HOME", rootPath + QStringLiteral("/home/.local/state"));
    setFolder("XDG_RUNTIME_DIR", rootPath + QStringLiteral("/run"));
    setFolder("XDG_CONFIG_DIRS", rootPath + QStringLiteral("/etc/xdg"));
    setFolder("TMPDIR", rootPath + QStringLiteral("/tmp"));

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Hushgate"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
