/*
 * Exercises the application delegate's launch against real files in a temporary folder. The
 * fixture installs FakeElevation, clears the preload flag and autostart folder, and builds the
 * delegate lazily. Its parts are a recording extension manager, an idle proxy manager, a profile
 * service that writes the blocklist and signals a NotifySocket, a hosts service and a SQLite
 * store. Each test calls applicationDidFinishLaunching, checks what happened before it returned,
 * and polls with waitUntil until the queued hosts update and activation have run.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "BuiltInBlocklist.h"
#include "DNSProfileService.h"
#include "DataStoreManager.h"
#include "FakeElevation.h"
#include "HostsFileService.h"
#include "IsolatedEnvironment.h"
#include "NotifySocket.h"

namespace {

using IsolatedEnvironment::waitUntil;

// Notes each activation request, and whether the hosts update had already started by then.
class RecordingExtensionManager : public ExtensionManager {
public:
    // Holds a reference to the fixture's pointer, not a copy, because the hosts service is created
    // after this manager and the pointer is set only then.
    explicit RecordingExtensionManager(const HostsFileService*& hosts) : hosts_(hosts) {}
    void submitActivationRequest(const QString& identifier, ExtensionRequestDelegate&) override {
        requests.append(identifier);
        // True means the hosts update had already begun when activation was requested, the order
        // the launch must keep.
        hostsWritingAtRequest = hosts_ && hosts_->isWriting();
    }
    QStringList requests;
    bool hostsWritingAtRequest = false;

private:
    const HostsFileService*& hosts_;
};

// Every call is a no-op, and the proxy always reads as disabled with no provider protocol.
class IdleProxyManager : public DNSProxyManager {
public:
    void loadFromPreferences(Completion) override {}
    void saveToPreferences(Completion) override {}
    std::optional<DNSProxyProviderProtocol> providerProtocol() const override { return std::nullopt; }
    void setProviderProtocol(std::optional<DNSProxyProviderProtocol>) override {}
    bool isEnabled() const override { return false; }
    void setEnabled(bool) override {}
};

class AppDelegateTest : public testing::Test {
protected:
    AppDelegateTest() {
        FakeElevation::install();
        // Removing the preload flag makes each test start as a first launch unless it sets the
        // flag itself.
        QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
            .remove(QStringLiteral("hasPreloadedDomains"));
        // The autostart folder under XDG_CONFIG_HOME lies outside the temporary folder, so it is
        // cleared before and after each test.
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/autostart").removeRecursively();
        writeFile(hostsPath(), "127.0.0.1 localhost\n");
        // Points the helper reached through elevation at this test's hosts file.
        qputenv("HUSHGATE_HOSTS_FILE", QFile::encodeName(hostsPath()));  // the helper's file
    }
    ~AppDelegateTest() override {
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/autostart").removeRecursively();
    }

    // Built on first use, so a test can fill the store and the settings first.
    AppDelegate& delegate() {
        if (!delegate_) {
            auto extensions = std::make_unique<RecordingExtensionManager>(hostsService);
            extensionManager = extensions.get();
            auto profile = std::make_unique<DNSProfileService>(
                std::move(extensions), std::make_unique<IdleProxyManager>(), blocklistFolder(),
                ReloadNotifier(socket.path()));
            profile->setLogSink([this](const QString& line) { log.append(line); });
            delegate_ = std::make_unique<AppDelegate>(std::make_unique<HostsFileService>(hostsPath()),
                                                      std::move(profile), &store,
                                                      LoginItem(QStringLiteral("/usr/bin/hushgate")));
            // Set only once the delegate owns the hosts service; the recording manager sees it
            // through its reference.
            hostsService = &delegate_->hostsFileService();
        }
        return *delegate_;
    }
    QString blocklistFolder() const { return temp.path() + "/data/Hushgate"; }
    QString blocklistFile() const { return blocklistFolder() + "/blocklist.txt"; }
    QString hostsPath() const { return temp.path() + "/hosts"; }
    // Gives <missing> for an unreadable file, so a comparison fails with a visible value.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void store_(const QString& domain) {
        store.mainContext().insert(BlockedDomain::create(domain, false));
        // save returns no error on success; a failed ASSERT here leaves only this helper, not the
        // test.
        ASSERT_EQ(store.mainContext().save(), std::nullopt);
    }
    static QStringList hostsRequests() {
        // The anchored pattern keeps only elevations that are exactly hosts.
        return FakeElevation::elevations().filter(QRegularExpression("^hosts$"));
    }
    // Launch has settled once activation was requested, the hosts write has finished and exactly
    // one hosts elevation ran.
    bool launchSettled() {
        return !extensionManager->requests.isEmpty() && !hostsService->isWriting() &&
               hostsRequests().size() == 1;
    }

    QTemporaryDir temp;
    // Declared after temp so its path is ready. delegate_ comes after store, so the delegate,
    // which holds the store's address, is destroyed first.
    NotifySocket socket{temp.path() + "/notify.sock"};
    DataStoreManager store{temp.path() + "/store.sqlite"};
    const HostsFileService* hostsService = nullptr;
    RecordingExtensionManager* extensionManager = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    QStringList log;
};

TEST_F(AppDelegateTest, LaunchWritesBlocklistThenQueuesHostsUpdateThenActivation) {
    ASSERT_FALSE(builtInBlocklist().isEmpty());
    store_(QStringLiteral("Shop.Test"));
    store_(builtInBlocklist().first());

    testing::internal::CaptureStdout();
    delegate().applicationDidFinishLaunching();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Built-in names come first, then stored ones lowercased, and a stored name already built in
    // is written again. The file joins them with line feeds and no final one.
    const QStringList expected = builtInBlocklist() + QStringList{"shop.test", builtInBlocklist().first()};
    EXPECT_EQ(read(blocklistFile()), expected.join('\n').toUtf8()) << "written before the launch returns";
    EXPECT_EQ(socket.take().size(), 1);
    EXPECT_TRUE(hostsRequests().isEmpty()) << "the hosts update is queued";
    EXPECT_TRUE(extensionManager->requests.isEmpty()) << "the activation is queued";
    EXPECT_EQ(delegate().loginItem().status(), LoginItem::Status::enabled);

    ASSERT_TRUE(waitUntil([&] { return launchSettled(); }));
    EXPECT_EQ(extensionManager->requests, QStringList{"com.tarnwick.hushgate.proxy"});
    EXPECT_TRUE(extensionManager->hostsWritingAtRequest) << "the hosts update was queued first";
    EXPECT_EQ(delegate().hostsFileService().lastError(), std::nullopt);
    const QString hosts = QString::fromUtf8(read(hostsPath()));
    EXPECT_TRUE(hosts.contains("# Hushgate START") && hosts.contains("# Hushgate SafeSearch END"));
    // The blocklist section must come before the SafeSearch section.
    EXPECT_LT(hosts.indexOf("# Hushgate START"), hosts.indexOf("# Hushgate SafeSearch START"));
}

TEST_F(AppDelegateTest, PreloadedFlagSkipsBothWritesButStillReadsActivatesAndRegisters) {
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate")).setValue("hasPreloadedDomains", true);
    {
        QSqlQuery query(QSqlDatabase::database(store.context().connectionName()));
        // Dropping the table makes the fetch fail; the launch prints that and carries on.
        ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE BlockedDomain")));
    }
    testing::internal::CaptureStdout();
    delegate().applicationDidFinishLaunching();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Fetch failed for BlockedDomain: ", 0), 0u) << out;

    ASSERT_TRUE(waitUntil([&] { return !extensionManager->requests.isEmpty(); }));
    // Lets any queued work run before checking that nothing was written.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(blocklistFile()));
    EXPECT_TRUE(FakeElevation::calls().isEmpty()) << "no hosts installation";
    EXPECT_EQ(read(hostsPath()), QByteArray("127.0.0.1 localhost\n"));
    EXPECT_EQ(delegate().loginItem().status(), LoginItem::Status::enabled);
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate")).remove("hasPreloadedDomains");
}

TEST_F(AppDelegateTest, FailedBlocklistWriteStillUpdatesTheHostsFile) {
    // A file at the folder's path makes the blocklist write fail; no reload is sent, yet the hosts
    // update still succeeds.
    writeFile(blocklistFolder(), "a file where the folder belongs");
    delegate().applicationDidFinishLaunching();
    EXPECT_TRUE(
        delegate().dnsProfileService().lastError().value_or("").startsWith("Failed to write blocklist: "));
    EXPECT_TRUE(socket.take().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return launchSettled(); }));
    EXPECT_EQ(delegate().hostsFileService().lastError(), std::nullopt);
}

TEST_F(AppDelegateTest, EnabledLoginItemIsLeftAlone) {
    const QString entry = LoginItem::userEntryPath();
    // An existing entry, even one pointing elsewhere, must be left byte for byte.
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/somewhere/else/hushgate\n");
    delegate().applicationDidFinishLaunching();
    EXPECT_EQ(read(entry), QByteArray("[Desktop Entry]\nType=Application\nExec=/somewhere/else/hushgate\n"));
    ASSERT_TRUE(waitUntil([&] { return launchSettled(); }));
}

TEST_F(AppDelegateTest, LoginItemFailureIsPrintedAndTheLaunchGoesOn) {
    writeFile(QFileInfo(LoginItem::userEntryPath()).absolutePath(), "a file where the folder belongs");
    testing::internal::CaptureStdout();
    delegate().applicationDidFinishLaunching();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to enable launch at login: cannot create the folder " +
                  QFileInfo(LoginItem::userEntryPath()).absolutePath().toStdString() + "\n");
    ASSERT_TRUE(waitUntil([&] { return launchSettled(); }));
    // The blocking file lies outside the temporary folder, so the test removes it itself.
    QFile::remove(QFileInfo(LoginItem::userEntryPath()).absolutePath());
}

TEST_F(AppDelegateTest, QuitsWhenAskedAndNeverOnLastWindowClosed) {
    delegate().applicationDidFinishLaunching();
    // Asked while the hosts update and the activation are still pending.
    EXPECT_EQ(delegate().applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
    EXPECT_EQ(static_cast<int>(AppDelegate::TerminateReply::terminateNow), 1);
    EXPECT_FALSE(delegate().applicationShouldTerminateAfterLastWindowClosed());
    // Waiting lets the pending work finish before the fixture is torn down.
    ASSERT_TRUE(waitUntil([&] { return launchSettled(); }));
}

}  // namespace
