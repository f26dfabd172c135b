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
#include "NftablesRuleset.h"
#include "NotifySocket.h"

namespace {

using IsolatedEnvironment::waitUntil;

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The whole launch with the real services: the store, blocklist file and notification in the user's
// folders, the hosts file (a temporary one), the proxy unit and the redirect through the elevation
// program, whose fake runs every command against fake system tools.
class LaunchSequenceTest : public testing::Test {
protected:
    void SetUp() override {
        FakeElevation::install();
        QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
            .setValue("notifySocket", socket.path());
        QFile hosts(hostsPath);
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write(initialHosts.toUtf8());
    }

    // One launch of the application; returns the profile service's log.
    QStringList launch() {
        AppDelegate delegate(std::make_unique<HostsFileService>(hostsPath),
                             std::make_unique<DNSProfileService>());
        QStringList log;
        const auto hostsCopies = [] {
            return FakeElevation::calls()
                .filter(QRegularExpression(QStringLiteral("^elevate: [{ ]*cp -- ")))
                .size();
        };
        const qsizetype copiesBefore = hostsCopies();
        delegate.dnsProfileService().setLogSink([&](const QString& line) { log.append(line); });
        delegate.applicationDidFinishLaunching();
        const bool settled = waitUntil([&] {
            return !delegate.dnsProfileService().isInstalling() && !delegate.hostsFileService().isWriting() &&
                   hostsCopies() == copiesBefore + 2;
        });
        EXPECT_TRUE(settled);
        EXPECT_EQ(delegate.hostsFileService().lastError(), std::nullopt);
        EXPECT_EQ(delegate.dnsProfileService().lastError(), std::nullopt);
        EXPECT_TRUE(delegate.dnsProfileService().isProxyActive());
        return log;
    }

    static QString expectedHosts(const QStringList& domains) {
        const QString blocked =
            mergeSection(initialHosts, blockedSectionText(domains), markerStart, markerEnd);
        return mergeSection(blocked, safeSearchSectionText(SafeSearchEntries::allEntries()),
                            safeSearchMarkerStart, safeSearchMarkerEnd);
    }

    inline static const QString initialHosts = QStringLiteral("127.0.0.1\tlocalhost\n::1\tlocalhost\n");
    QTemporaryDir temp;
    const QString hostsPath = temp.path() + "/hosts";
    NotifySocket socket{temp.path() + "/notify.sock"};
};

TEST_F(LaunchSequenceTest, BringsBlocklistHostsProxyAndLoginItemIntoLine) {
    ASSERT_TRUE(socket.isBound());
    const QString blocklist = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Hushgate/blocklist.txt";

    // First launch, empty store: exactly the built-in list.
    const QStringList log = launch();
    EXPECT_EQ(read(blocklist), builtInBlocklist().join('\n').toUtf8());
    EXPECT_EQ(socket.take(), QByteArrayList{"com.tarnwick.hushgate.blocklistUpdated"});
    EXPECT_EQ(QString::fromUtf8(read(hostsPath)), expectedHosts(builtInBlocklist()));
    EXPECT_EQ(log, (QStringList{"[Hushgate] Wrote " + QString::number(builtInBlocklist().size()) +
                                    " domains to " + blocklist,
                                "[Hushgate] Posted reload notification to DNS extension",
                                "[Hushgate] Submitted system extension activation request",
                                "[Hushgate] System extension request finished with result: 0",
                                "[Hushgate] System extension installed successfully",
                                "[Hushgate] DNS proxy activated successfully"}));
    const QStringList calls = FakeElevation::calls();
    EXPECT_TRUE(calls.contains("systemctl enable --now com.tarnwick.hushgate.proxy.service"));
    EXPECT_EQ(QString::fromUtf8(read(FakeElevation::nftStatePath())), NftablesRuleset::rulesetText());
    EXPECT_EQ(read(LoginItem::userEntryPath()),
              DesktopEntry::autostartEntry(LoginItem::mainApp().executablePath()));

    // A domain added since: the next launch rewrites both in place.
    DataStoreManager::shared().mainContext().insert(
        BlockedDomain::create(QStringLiteral("Added.Test"), false));
    ASSERT_EQ(DataStoreManager::shared().mainContext().save(), std::nullopt);
    launch();
    const QStringList withAdded = builtInBlocklist() + QStringList{"added.test"};
    EXPECT_EQ(read(blocklist), withAdded.join('\n').toUtf8());
    EXPECT_EQ(QString::fromUtf8(read(hostsPath)), expectedHosts(withAdded));
    EXPECT_EQ(socket.take().size(), 1);
}

}  // namespace
