#pragma once

#include <QObject>

#include <memory>

#include "LoginItem.h"

class DataStoreManager;
class DNSProfileService;
class HostsFileService;

// Owns the application's two services and brings the machine into line at launch: blocklist file,
// hosts sections, proxy activation, login item. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };

    // The real services: /etc/hosts, the Linux proxy activation, the shared store.
    explicit AppDelegate(QObject* parent = nullptr);
    // For tests and tools: given services; store null means DataStoreManager::shared() on first use.
    AppDelegate(std::unique_ptr<HostsFileService> hostsFileService,
                std::unique_ptr<DNSProfileService> dnsProfileService, DataStoreManager* store = nullptr,
                LoginItem loginItem = LoginItem::mainApp(), QObject* parent = nullptr);
    ~AppDelegate() override;

    HostsFileService& hostsFileService() { return *hostsFileService_; }
    DNSProfileService& dnsProfileService() { return *dnsProfileService_; }
    LoginItem& loginItem() { return loginItem_; }

    // The launch sequence: blocklist export (hosts update queued), activation queued, login item check.
    void applicationDidFinishLaunching();
    void applyBlocklistAtLaunch();
    void setLaunchAtLogin(bool enabled);

    TerminateReply applicationShouldTerminate() const { return TerminateReply::terminateNow; }
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

private:
    DataStoreManager& store();

    std::unique_ptr<HostsFileService> hostsFileService_;
    std::unique_ptr<DNSProfileService> dnsProfileService_;
    DataStoreManager* store_;
    LoginItem loginItem_;
};
