/*
 * Turns an activation request into enabling the proxy's systemd unit through the administrator
 * helper, reporting the outcome to the delegate on this object's thread. The unit state is queried
 * first in the background, and the helper is asked only when the unit is not already enabled and
 * active.
 */
#include "SystemdExtensionManager.h"

#include <QFile>

#include <hushgate/HushgatePaths.h>

#include "AdminHelper.h"
#include "AdminProtocol.h"
#include "BackgroundTask.h"
#include "UnitState.h"

namespace {
const QString errorDomain = QStringLiteral("systemd");
}  // namespace

std::optional<PlatformError> SystemdExtensionManager::verdict(const AdminHelperResult& result) {
    return privilegedCommandError(errorDomain, QStringLiteral("systemctl"),
                                  QStringLiteral("Authorization to start the DNS proxy service was refused"),
                                  result);
}

void SystemdExtensionManager::submitActivationRequest(const QString& identifier,
                                                      ExtensionRequestDelegate& delegate) {
    ExtensionRequestDelegate* target = &delegate;
    // The helper enables the one unit it knows; any other identifier is not ours to start.
    const QString unit = identifier + QStringLiteral(".service");
    if (unit != QLatin1StringView(hushgate::paths::proxyUnit)) {
        const PlatformError error{errorDomain, -1, QStringLiteral("Not the proxy's service: ") + identifier};
        // Queued so the delegate hears of the failure after submitActivationRequest has returned,
        // like the other outcomes.
        QMetaObject::invokeMethod(
            this, [target, error] { target->requestDidFailWithError(error); }, Qt::QueuedConnection);
        return;
    }
    runInBackground<AdminHelperResult>(
        this,
        [unit] {
            // A unit that already runs needs no administrator: no password prompt at every launch.
            const std::optional<UnitState> state = queryUnitState(unit);
            // Skips the helper by handing verdict a launched result with exit code 0; an unknown
            // state also goes on to the helper.
            if (state && state->enabledAndActive()) return AdminHelperResult{true, {}, 0, {}};
            return AdminHelper::run(
                AdminHelper::requestText(QString::fromLatin1(AdminProtocol::enableUnitOperation)));
        },
        [target](AdminHelperResult result) {
            if (const std::optional<PlatformError> error = verdict(result)) {
                target->requestDidFailWithError(*error);
            } else {
                // Success is always reported as completed, never as needing a reboot.
                target->requestDidFinishWithResult(ExtensionRequestResult::completed);
            }
        });
}
