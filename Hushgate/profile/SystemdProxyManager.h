#pragma once

#include <QObject>

#include <optional>

#include "DNSProxyManager.h"
#include "UnitState.h"

// The DNS proxy configuration as the proxy unit's state. The unit loads the redirect table ("inet
// hushgate") when it starts and deletes it when it stops, so a configuration that names the proxy and is
// enabled means: the unit is enabled and active. Load reads that without administrator rights; saving it
// enabled sends an `enable-unit` request only when the unit is not so already. Turning it off is left to
// an administrator. A load right after a save checks that the unit is what was saved. Completions arrive
// on this object's thread.
class SystemdProxyManager : public QObject, public DNSProxyManager {
    Q_OBJECT
public:
    explicit SystemdProxyManager(QString providerBundleIdentifier, QObject* parent = nullptr);

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    std::optional<DNSProxyProviderProtocol> providerProtocol() const override { return providerProtocol_; }
    void setProviderProtocol(std::optional<DNSProxyProviderProtocol> protocol) override {
        providerProtocol_ = std::move(protocol);
    }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

private:
    std::optional<PlatformError> applyState(const std::optional<UnitState>& state);

    QString providerBundleIdentifier_;
    QString unit_;
    std::optional<DNSProxyProviderProtocol> providerProtocol_;
    bool enabled_ = false;
    bool running_ = false;              // the unit was enabled and active at the last load
    std::optional<bool> savedEnabled_;  // what the last save put in place, until the next load checks it
};
