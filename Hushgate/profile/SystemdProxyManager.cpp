/*
 * Treats the proxy's systemd unit as the DNS proxy configuration: load queries the unit's state in
 * the background, and save can only turn it on, through an enable-unit request to the
 * administrator helper. A save records savedEnabled_, which the next load consumes to check that
 * the unit is enabled and active.
 */
#include "SystemdProxyManager.h"

#include "AdminHelper.h"
#include "AdminProtocol.h"
#include "BackgroundTask.h"

namespace {
const QString proxyManagerDomain = QStringLiteral("systemd");
}  // namespace

SystemdProxyManager::SystemdProxyManager(QString providerBundleIdentifier, QObject* parent)
    : QObject(parent),
      providerBundleIdentifier_(std::move(providerBundleIdentifier)),
      unit_(providerBundleIdentifier_ + QStringLiteral(".service")) {}

void SystemdProxyManager::loadFromPreferences(Completion completion) {
    runInBackground<std::optional<UnitState>>(
        this, [unit = unit_] { return queryUnitState(unit); },
        [this, completion = std::move(completion)](std::optional<UnitState> state) {
            completion(applyState(state));
        });
}

std::optional<PlatformError> SystemdProxyManager::applyState(const std::optional<UnitState>& state) {
    // Cleared first, so only the first load after a save checks it, even when this load fails.
    const std::optional<bool> expected = std::exchange(savedEnabled_, std::nullopt);
    if (!state) {
        return PlatformError{proxyManagerDomain, 0,
                             QStringLiteral("systemctl could not tell the state of ") + unit_};
    }
    // running_ is updated before the check, so even a failed check leaves the next save with the
    // unit's real state.
    running_ = state->enabledAndActive();
    if (expected && *expected != running_) {
        // For instance, a unit that failed to start reports "(enabled/failed)".
        return PlatformError{
            proxyManagerDomain, 0,
            QStringLiteral("The DNS proxy service is not enabled and running after saving (") +
                state->unitFileState + u'/' + state->activeState + u')'};
    }
    // A unit that exists names this provider even when it is stopped, and then loads as disabled.
    providerProtocol_ =
        state->exists() ? std::optional(DNSProxyProviderProtocol{providerBundleIdentifier_}) : std::nullopt;
    enabled_ = running_;
    return std::nullopt;
}

void SystemdProxyManager::saveToPreferences(Completion completion) {
    const auto answer = [this, &completion](std::optional<PlatformError> error) {
        QMetaObject::invokeMethod(
            this, [completion, error] { completion(error); }, Qt::QueuedConnection);
    };
    if (enabled_ && !providerProtocol_) {
        return answer(PlatformError{proxyManagerDomain, 0, QStringLiteral("No DNS proxy provider is set")});
    }
    if (providerProtocol_ && providerProtocol_->providerBundleIdentifier != providerBundleIdentifier_) {
        return answer(PlatformError{
            proxyManagerDomain, 0,
            QStringLiteral("Unknown DNS proxy provider ") + providerProtocol_->providerBundleIdentifier});
    }
    // Turning the proxy off is never done here: once the provider checks pass, enabled_ false
    // always fails.
    if (!enabled_) {
        return answer(PlatformError{
            proxyManagerDomain, 0,
            QStringLiteral(
                "The DNS redirect is turned off by an administrator, with systemctl disable --now")});
    }
    // savedEnabled_ is still set, so the next load verifies the unit.
    if (running_) {  // already in place: nothing to ask the administrator for
        savedEnabled_ = true;
        return answer(std::nullopt);
    }
    runInBackground<AdminHelperResult>(
        this,
        [] {
            return AdminHelper::run(
                AdminHelper::requestText(QString::fromLatin1(AdminProtocol::enableUnitOperation)));
        },
        [this, completion = std::move(completion)](AdminHelperResult result) {
            std::optional<PlatformError> error = privilegedCommandError(
                proxyManagerDomain, QStringLiteral("systemctl"),
                QStringLiteral("Authorization to start the DNS proxy service was refused"), result);
            // Only success arms the check in the next load; a failed request clears it.
            savedEnabled_ = error ? std::nullopt : std::optional(true);
            completion(error);
        });
}
