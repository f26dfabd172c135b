#pragma once

#include <QObject>

#include <optional>

#include "DNSProxyManager.h"
#include "NftablesRuleset.h"

struct PrivilegedResult;

// The DNS proxy configuration as the nftables table "inet hushgate": enabled with a provider means the
// table redirects the machine's DNS to the proxy. Load reads the table, save replaces (or removes) it;
// both through the elevation program, since nftables answers administrators only. A load right after a
// save checks that the table is what was saved. Completions arrive on this object's thread.
class NftablesProxyManager : public QObject, public DNSProxyManager {
    Q_OBJECT
public:
    NftablesProxyManager(QString providerBundleIdentifier,
                         int listenPort = NftablesRuleset::defaultListenPort,
                         QString proxyUser = NftablesRuleset::defaultProxyUser, QObject* parent = nullptr);

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    std::optional<DNSProxyProviderProtocol> providerProtocol() const override { return providerProtocol_; }
    void setProviderProtocol(std::optional<DNSProxyProviderProtocol> protocol) override {
        providerProtocol_ = std::move(protocol);
    }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    static QString listCommand();

private:
    std::optional<PlatformError> applyListing(const QString& program, const PrivilegedResult& result);

    QString providerBundleIdentifier_;
    int listenPort_;
    QString proxyUser_;
    std::optional<DNSProxyProviderProtocol> providerProtocol_;
    bool enabled_ = false;
    std::optional<bool> savedEnabled_;  // what the last save put in place, until the next load checks it
};
