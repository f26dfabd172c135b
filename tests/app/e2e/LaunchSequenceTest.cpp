#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "BuiltInBlocklist.h"
#include "DNSProfileService.h"
#include "DataStoreManager.h"
#include "FakeElevation.h"
#include "HostsFileService.h"
#include "HostsSections.h"
#include "IsolatedEnvironment.h"
#include "NotifySocket.h"

namespace {

using IsolatedEnvironment::waitUntil;

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The whole launch with the real services: the store, blocklist file and notification in the user's
// folders, the hosts file (a temporary one) and the proxy unit through the stand-in pkexec, which runs
// the development build's helper against the fake systemctl and counts the elevations.
class LaunchSequenceTest : public testing::Test {
protected:
    void SetUp() override {
        FakeElevation::install();
        QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
            .setValue("notifySocket", socket.path());
        qputenv("HUSHGATE_HOSTS_FILE", QFile::encodeName(hostsPath));
        QFile hosts(hostsPath);
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write(initialHosts);
    }
    void TearDown() override { qunsetenv("HUSHGATE_HOSTS_FILE"); }

    // One launch of the application; returns the profile service's log.
    QStringList launch() {
        AppDelegate delegate(std::make_unique<HostsFileService>(), std::make_unique<DNSProfileService>());
        QStringList log;
        delegate.dnsProfileService().setLogSink([&](const QString& line) { log.append(line); });
        delegate.applicationDidFinishLaunching();
        const bool settled = waitUntil([&] {
            return delegate.dnsProfileService().isProxyActive() &&
                   !delegate.dnsProfileService().isInstalling() && !delegate.hostsFileService().isWriting();
        });
        EXPECT_TRUE(settled);
        EXPECT_EQ(delegate.hostsFileService().lastError(), std::nullopt);
        EXPECT_EQ(delegate.dnsProfileService().lastError(), std::nullopt);
        return log;
    }

    QByteArray expectedHosts(const QStringList& domains) const {
        return hostsWithSections(initialHosts, domains);
    }
    static QString blocklist() {
        return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Hushgate/blocklist.txt";
    }

    inline static const QByteArray initialHosts = "127.0.0.1\tlocalhost\n::1\tlocalhost\n";
    QTemporaryDir temp;
    const QString hostsPath = temp.path() + "/hosts";
    NotifySocket socket{temp.path() + "/notify.sock"};
};

// As after installing the package: the unit runs, the hosts file has no sections yet.
TEST_F(LaunchSequenceTest, FirstLaunchAsksOnceAndALaunchThatChangesNothingNever) {
    ASSERT_TRUE(socket.isBound());
    FakeElevation::setMode("HUSHGATE_FAKE_UNIT_STATE", "running");

    const QStringList log = launch();
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"hosts"});
    EXPECT_EQ(read(blocklist()), builtInBlocklist().join('\n').toUtf8());
    EXPECT_EQ(socket.take(), QByteArrayList{"com.tarnwick.hushgate.blocklistUpdated"});
    EXPECT_EQ(read(hostsPath), expectedHosts(builtInBlocklist()));
    EXPECT_EQ(log, (QStringList{"[Hushgate] Wrote " + QString::number(builtInBlocklist().size()) +
                                    " domains to " + blocklist(),
                                "[Hushgate] Posted reload notification to DNS extension",
                                "[Hushgate] Submitted system extension activation request",
                                "[Hushgate] System extension request finished with result: 0",
                                "[Hushgate] System extension installed successfully",
                                "[Hushgate] DNS proxy activated successfully"}));
    EXPECT_EQ(read(LoginItem::userEntryPath()),
              DesktopEntry::autostartEntry(LoginItem::mainApp().executablePath()));

    launch();
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"hosts"}) << "nothing to change: no prompt";

    // A domain added since: the next launch asks once more, for the hosts file only.
    DataStoreManager::shared().mainContext().insert(
        BlockedDomain::create(QStringLiteral("Added.Test"), false));
    ASSERT_EQ(DataStoreManager::shared().mainContext().save(), std::nullopt);
    launch();
    const QStringList withAdded = builtInBlocklist() + QStringList{"added.test"};
    EXPECT_EQ(read(blocklist()), withAdded.join('\n').toUtf8());
    EXPECT_EQ(read(hostsPath), expectedHosts(withAdded));
    EXPECT_EQ(FakeElevation::elevations(), (QStringList{"hosts", "hosts"}));
}

// The unit stopped by an administrator: the launch also sends `enable-unit`. The two requests run one
// after the other from the same process, so polkit's kept authorization (auth_admin_keep) covers the
// second and the password is asked once.
TEST_F(LaunchSequenceTest, StoppedUnitIsStartedInTheSamePromptAndTheNextLaunchAsksNothing) {
    launch();
    QStringList operations = FakeElevation::elevations();
    operations.sort();
    EXPECT_EQ(operations, (QStringList{"enable-unit", "hosts"}));
    const QStringList calls = FakeElevation::calls().filter(QRegularExpression("^pkexec "));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].section(u' ', 1, 1), calls[1].section(u' ', 1, 1)) << "one parent process";
    EXPECT_TRUE(FakeElevation::calls().contains(
        "systemctl enable --now com.tarnwick.hushgate.proxy.socket com.tarnwick.hushgate.proxy.service"));

    launch();
    EXPECT_EQ(FakeElevation::elevations().size(), 2);
}

}  // namespace
