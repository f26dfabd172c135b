#pragma once

#include <QString>

#include "PlatformError.h"

// Activation of the DNS proxy as a system service, after the system-extension request model: a request
// is submitted for an identifier and the verdict comes back through the delegate, on the main thread.

struct ExtensionProperties {
    QString bundleIdentifier;
    QString bundleVersion;
    QString bundleShortVersion;
};

enum class ReplacementAction { cancel = 0, replace = 1 };

namespace ExtensionRequestResult {
inline constexpr int completed = 0;
inline constexpr int willCompleteAfterReboot = 1;
}  // namespace ExtensionRequestResult

class ExtensionRequestDelegate {
public:
    virtual ~ExtensionRequestDelegate() = default;
    virtual ReplacementAction requestActionForReplacingExtension(const ExtensionProperties& existing,
                                                                 const ExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval() = 0;
    virtual void requestDidFinishWithResult(int result) = 0;
    virtual void requestDidFailWithError(const PlatformError& error) = 0;
};

class ExtensionManager {
public:
    virtual ~ExtensionManager() = default;
    // The delegate must outlive the request; every delegate call arrives on the main thread.
    virtual void submitActivationRequest(const QString& identifier, ExtensionRequestDelegate& delegate) = 0;
};
