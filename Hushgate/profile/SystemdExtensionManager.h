#pragma once

#include <QObject>

#include "ExtensionManager.h"

struct PrivilegedResult;

// Activates the proxy as its systemd unit (<identifier>.service), enabled and started with
// administrator rights; the polkit prompt stands for the user's approval.
class SystemdExtensionManager : public QObject, public ExtensionManager {
    Q_OBJECT
public:
    using QObject::QObject;

    void submitActivationRequest(const QString& identifier, ExtensionRequestDelegate& delegate) override;

    // The shell command that activates the unit of identifier.
    static QString activationCommand(const QString& identifier);
    // True when the unit is already enabled and running, asked without administrator rights through
    // `program` (setting "systemctlProgram", default "systemctl"). Blocking.
    static bool isUnitEnabledAndActive(const QString& program, const QString& unit);
    // How the elevation program's outcome answers the request: nullopt means completed.
    static std::optional<PlatformError> verdict(const QString& program, const PrivilegedResult& result);
};
