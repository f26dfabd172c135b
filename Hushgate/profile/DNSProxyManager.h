#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "PlatformError.h"

// The system's DNS proxy configuration: which provider gets the machine's DNS queries, and whether
// that is switched on. Completions may arrive on any thread.

struct DNSProxyProviderProtocol {
    QString providerBundleIdentifier;

    friend bool operator==(const DNSProxyProviderProtocol&, const DNSProxyProviderProtocol&) = default;
};

class DNSProxyManager {
public:
    using Completion = std::function<void(std::optional<PlatformError>)>;

    virtual ~DNSProxyManager() = default;

    virtual void loadFromPreferences(Completion completion) = 0;
    virtual void saveToPreferences(Completion completion) = 0;

    virtual std::optional<DNSProxyProviderProtocol> providerProtocol() const = 0;
    virtual void setProviderProtocol(std::optional<DNSProxyProviderProtocol> protocol) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};
