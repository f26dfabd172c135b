#pragma once

#include <QObject>

#include "ExtensionManager.h"

struct AdminHelperResult;

// Activates the proxy as its systemd unit (<identifier>.service): a unit already enabled and running
// completes at once; otherwise one `enable-unit` request to the administrator helper enables and starts
// it, the polkit prompt standing for the user's approval.
class SystemdExtensionManager : public QObject, public ExtensionManager {
    Q_OBJECT
public:
    using QObject::QObject;

    void submitActivationRequest(const QString& identifier, ExtensionRequestDelegate& delegate) override;

    // How the helper's answer reads as the request's verdict: nullopt means completed.
    static std::optional<PlatformError> verdict(const AdminHelperResult& result);
};
