/*
 * Runs the launch sequence over two owned services, a login item and a store that may be borrowed.
 * applicationDidFinishLaunching calls applyBlocklistAtLaunch first, which joins the built-in list
 * with the stored domains, exports them through the DNS profile service and queues the hosts
 * update. It then queues proxy activation and registers the login item when it is not already
 * enabled. The queued calls run once the event loop turns, and each is dropped if its service
 * object is destroyed before then.
 */
#include "AppDelegate.h"

#include <QSettings>
#include <QTimer>

#include "BuiltInBlocklist.h"
#include "DNSProfileService.h"
#include "DataStoreManager.h"
#include "HostsFileService.h"
#include "StandardOutput.h"

AppDelegate::AppDelegate(QObject* parent)
    : AppDelegate(std::make_unique<HostsFileService>(), std::make_unique<DNSProfileService>(), nullptr,
                  LoginItem::mainApp(), parent) {}

AppDelegate::AppDelegate(std::unique_ptr<HostsFileService> hostsFileService,
                         std::unique_ptr<DNSProfileService> dnsProfileService, DataStoreManager* store,
                         LoginItem loginItem, QObject* parent)
    : QObject(parent),
      hostsFileService_(std::move(hostsFileService)),
      dnsProfileService_(std::move(dnsProfileService)),
      store_(store),
      loginItem_(std::move(loginItem)) {}

AppDelegate::~AppDelegate() = default;

DataStoreManager& AppDelegate::store() {
    // Resolved on every call, so the shared store is only reached when a fetch actually happens.
    return store_ ? *store_ : DataStoreManager::shared();
}

void AppDelegate::applicationDidFinishLaunching() {
    applyBlocklistAtLaunch();
    // The service is the timer's context, so the call runs on its thread and never runs after the
    // service is gone.
    QTimer::singleShot(0, dnsProfileService_.get(), &DNSProfileService::installAndActivate);
    // An enabled entry, whether the user's or a system-wide one, is left untouched rather than
    // rewritten.
    if (loginItem_.status() != LoginItem::Status::enabled) {
        setLaunchAtLogin(true);
    }
}

void AppDelegate::applyBlocklistAtLaunch() {
    const bool hasPreloadedDomains = QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
                                         .value(QStringLiteral("hasPreloadedDomains"), false)
                                         .toBool();

    // Built-in names come first, then stored ones; duplicates between the two lists are not
    // removed here.
    QStringList domains = builtInBlocklist();
    const QList<BlockedDomain> stored = store().fetchStoredDomains();
    domains.reserve(domains.size() + stored.size());
    for (const BlockedDomain& record : stored) {
        domains.append(record.domain);
    }
    if (hasPreloadedDomains) {
        return;
    }

    dnsProfileService_->writeBlocklist(domains);
    // Both sections in one request: one password prompt at most, none when they are in place already.
    QTimer::singleShot(0, hostsFileService_.get(),
                       [hosts = hostsFileService_.get(), domains] { hosts->applyBlockedDomains(domains); });
}

void AppDelegate::setLaunchAtLogin(bool enabled) {
    const std::optional<QString> error = enabled ? loginItem_.registerItem() : loginItem_.unregisterItem();
    // A failure is only logged, and the app keeps running.
    if (error) {
        printLine(QStringLiteral("Failed to ") +
                  (enabled ? QStringLiteral("enable") : QStringLiteral("disable")) +
                  QStringLiteral(" launch at login: ") + *error);
    }
}
