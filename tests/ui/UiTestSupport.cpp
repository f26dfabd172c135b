/*
 * Provides the fixtures that the UI tests and the screenshot program share. IsolatedEnvironment
 * points the home, config, data, cache and temp folders into one temporary folder and picks the
 * offscreen platform unless the caller has chosen one. UiServices wires a real data store, hosts
 * service and DNS profile service into an AppDelegate over files in its own temporary folder. Its
 * helpers add records, read and write the blocklist, and make saves or hosts updates fail on
 * demand, so tests can reach error states.
 */
#include "UiTestSupport.h"

#include "AppDelegate.h"
#include "BlockedDomain.h"
#include "DNSProfileService.h"
#include "DataStoreManager.h"
#include "HostsFileService.h"
#include "ModelContext.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <stdexcept>

IsolatedEnvironment::IsolatedEnvironment() {
    if (!root_.isValid()) throw std::runtime_error("no temporary folder");
    // Each variable gets a lower-cased subfolder, e.g. XDG_CONFIG_HOME becomes
    // ROOT/xdg_config_home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        const QString folder = root_.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    // A platform the caller has set is kept, so the tests can still run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

namespace {

// The proxy service is never started from a test: requests stay unanswered.
class IdleExtensionManager : public ExtensionManager {
public:
    // The request is dropped, and its delegate is never called back.
    void submitActivationRequest(const QString&, ExtensionRequestDelegate&) override {}
};

// A DNS redirect that only remembers what it was told.
class MemoryProxyManager : public DNSProxyManager {
public:
    // Load and save complete at once with no error; the settings live only in this object.
    void loadFromPreferences(Completion completion) override { completion(std::nullopt); }
    void saveToPreferences(Completion completion) override { completion(std::nullopt); }
    std::optional<DNSProxyProviderProtocol> providerProtocol() const override { return protocol_; }
    void setProviderProtocol(std::optional<DNSProxyProviderProtocol> protocol) override {
        protocol_ = protocol;
    }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

private:
    std::optional<DNSProxyProviderProtocol> protocol_;
    bool enabled_ = false;
};

}  // namespace

// store_ is built from dir_ in the initializer list, so dir_ has to be declared before store_ for
// its path to exist.
UiServices::UiServices()
    : store_(std::make_unique<DataStoreManager>(dir_.filePath(QStringLiteral("store.sqlite")))) {
    // Stand-ins for pkexec and the helper that report success and change nothing.
    qputenv("HUSHGATE_ELEVATE", "/bin/true");
    qputenv("HUSHGATE_ADMIN_HELPER", "/bin/true");
    // A minimal hosts file in the private folder, whose path is the one given to the hosts
    // service.
    QFile hostsFile(dir_.filePath(QStringLiteral("hosts")));
    if (!hostsFile.open(QIODevice::WriteOnly) || hostsFile.write("127.0.0.1 localhost\n") < 0) {
        throw std::runtime_error("cannot write the hosts file");
    }
    // The DNS service keeps its files under dir_/Hushgate, where blocklistPath looks, and reloads
    // through a notify socket in dir_.
    auto dns = std::make_unique<DNSProfileService>(
        std::make_unique<IdleExtensionManager>(), std::make_unique<MemoryProxyManager>(),
        dir_.filePath(QStringLiteral("Hushgate")),
        ReloadNotifier(dir_.filePath(QStringLiteral("notify.sock"))));
    // Log lines are discarded.
    dns->setLogSink([](const QString&) {});
    // The hosts and DNS services are handed over to the delegate, while the store stays owned here
    // and is passed as a raw pointer.
    delegate_ = std::make_unique<AppDelegate>(std::make_unique<HostsFileService>(hostsFile.fileName()),
                                              std::move(dns), store_.get(),
                                              LoginItem(dir_.filePath(QStringLiteral("hushgate"))));
}

UiServices::~UiServices() = default;

HostsFileService& UiServices::hosts() {
    return delegate_->hostsFileService();
}

DNSProfileService& UiServices::dns() {
    return delegate_->dnsProfileService();
}

QString UiServices::blocklistPath() const {
    return dir_.filePath(QStringLiteral("Hushgate/blocklist.txt"));
}

std::optional<QByteArray> UiServices::blocklistBytes() const {
    QFile file(blocklistPath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void UiServices::writeBlocklist(const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(blocklistPath()).path());
    QFile file(blocklistPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write the blocklist");
    }
}

void UiServices::addStored(const QString& domain, const QDateTime& dateAdded, bool isPreloaded) {
    // create sets the preloaded flag; the name and date are overwritten next, so the stored values
    // are exactly the arguments.
    BlockedDomain record = BlockedDomain::create(domain, isPreloaded);
    record.domain = domain;  // kept exactly as given, like a record written by an earlier version
    record.dateAdded = dateAdded;
    store_->context().insert(record);
    // Saved at once; a save error becomes an exception carrying the store's message.
    if (const auto error = store_->context().save()) throw std::runtime_error(error->toStdString());
}

QStringList UiServices::storedDomains() {
    QStringList domains;
    for (const BlockedDomain& record : store_->fetchStoredDomains()) domains.append(record.domain);
    return domains;
}

void UiServices::refuseSaves(const QString& reason) {
    // The folder path in the connection name keeps fixtures in different folders from sharing a Qt
    // connection.
    const QString name = QStringLiteral("refuse-saves-") + dir_.path();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store_->storePath());
        QSqlQuery query(db);
        // A trigger in the store's database file aborts every insert into BlockedDomain with
        // `reason` as its message, so the application's own connection fails on its next save.
        if (!db.open() || !query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON BlockedDomain "
                                                     "BEGIN SELECT RAISE(ABORT, '%1'); END")
                                          .arg(reason))) {
            throw std::runtime_error(query.lastError().text().toStdString());
        }
        db.close();
    }
    // removeDatabase runs after the block, once the QSqlDatabase and QSqlQuery handles are gone,
    // because Qt warns when a connection is still in use.
    QSqlDatabase::removeDatabase(name);
}

void UiServices::allowSaves() {
    const QString name = QStringLiteral("allow-saves-") + dir_.path();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store_->storePath());
        QSqlQuery query(db);
        // Dropping the trigger undoes refuseSaves; IF EXISTS makes it harmless when no trigger was
        // added.
        if (!db.open() || !query.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"))) {
            throw std::runtime_error(query.lastError().text().toStdString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString UiServices::failHostsUpdate() {
    // With the hosts file deleted, the next update fails.
    QFile::remove(dir_.filePath(QStringLiteral("hosts")));
    bool done = false;
    hosts().applyBlockedDomains({}, [&done] { done = true; });
    // Waits up to ten seconds for the update; a timeout, or an update that recorded no error,
    // throws.
    if (!QTest::qWaitFor([&] { return done; }, 10000) || !hosts().lastError()) {
        throw std::runtime_error("the hosts update did not fail");
    }
    // Returns the error text the service recorded, so tests can compare it with what the window
    // shows.
    return *hosts().lastError();
}
