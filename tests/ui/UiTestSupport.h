#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "ProtectionStateSource.h"

class AppDelegate;
class DataStoreManager;
class DNSProfileService;
class HostsFileService;

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR at one temporary folder and
// picks the offscreen platform unless one is named. Create it before the QApplication.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    QString path() const { return root_.path(); }

private:
    QTemporaryDir root_;
};

// The store and an application delegate with its two services, all in a fresh temporary folder: the
// hosts file, the blocklist, the proxy socket and the login item live there; the proxy service and its
// DNS redirect are stand-ins that do nothing; the elevation program is /bin/true.
class UiServices {
public:
    UiServices();
    ~UiServices();

    DataStoreManager& store() { return *store_; }
    AppDelegate& delegate() { return *delegate_; }
    HostsFileService& hosts();
    DNSProfileService& dns();
    QString folder() const { return dir_.path(); }

    QString blocklistPath() const;
    // The blocklist file's bytes, or nothing when there is no file.
    std::optional<QByteArray> blocklistBytes() const;
    void writeBlocklist(const QByteArray& bytes) const;

    // Saves a record through the store's own context, as another part of the program would.
    void addStored(const QString& domain, const QDateTime& dateAdded = QDateTime::currentDateTimeUtc(),
                   bool isPreloaded = false);
    // Domains of every record in the store, in the store's order.
    QStringList storedDomains();

    // From now on every write to the store fails with `reason`, until allowSaves().
    void refuseSaves(const QString& reason);
    void allowSaves();
    // Leaves the hosts service holding a read failure; returns the message.
    QString failHostsUpdate();

private:
    QTemporaryDir dir_;
    std::unique_ptr<DataStoreManager> store_;
    std::unique_ptr<AppDelegate> delegate_;
};

// A protection state that the test publishes; counts the refreshes asked of it.
class FakeProtectionStateSource : public ProtectionStateSource {
    Q_OBJECT
public:
    const ProtectionState& state() const override { return state_; }
    void refresh() override { ++refreshes; }
    void publish(const ProtectionState& state) {
        state_ = state;
        emit stateChanged(state_);
    }

    int refreshes = 0;

private:
    ProtectionState state_;
};

// A test program under an isolated environment with a QApplication.
#define HUSHGATE_UI_TEST_MAIN(TestObject)                  \
    int main(int argc, char** argv) {                      \
        IsolatedEnvironment environment;                   \
        QCoreApplication::setOrganizationName("tarnwick"); \
        QCoreApplication::setApplicationName("Hushgate");  \
        QApplication application(argc, argv);              \
        QApplication::setQuitOnLastWindowClosed(false);    \
        TestObject test;                                   \
        return QTest::qExec(&test, argc, argv);            \
    }
