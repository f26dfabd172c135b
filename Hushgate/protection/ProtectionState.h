#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

// What the tray knows about protection, and the plain-text rules that turn it into words. No I/O here.

// The proxy unit as `systemctl show -p UnitFileState,ActiveState` reports it.
struct UnitState {
    QString unitFileState;  // "enabled", "disabled", "masked", ... ; empty when the unit is not installed
    QString activeState;    // "active", "inactive", "failed", "activating", ...

    bool operator==(const UnitState&) const = default;
};

struct ProtectionState {
    enum class Check { unknown, passed, failed };

    // A canary query to the proxy's first listen address got its NXDOMAIN reply.
    Check proxyAnswering = Check::unknown;
    // The same query to the probe address nothing listens on got it: the redirect is loaded.
    Check redirectLoaded = Check::unknown;
    std::optional<UnitState> unit;

    bool operator==(const ProtectionState&) const = default;

    // Nothing is known to be wrong (also while nothing has been checked yet).
    bool inForce() const { return proxyAnswering != Check::failed && redirectLoaded != Check::failed; }
};

// The line under the header when protection is not in force, or nothing when it is.
std::optional<QString> protectionWarning(const ProtectionState& state);
// The tray icon's tooltip: the warning, "protected", or the bare name before the first check.
QString protectionToolTip(const ProtectionState& state);

struct SocketAddress {
    QHostAddress address;
    quint16 port = 0;

    bool operator==(const SocketAddress&) const = default;
};

// "127.0.0.1:53" or "[::1]:53"; nothing for anything else.
std::optional<SocketAddress> parseSocketAddress(const QString& text);
// The first "listen" entry of the proxy's status file, or nothing when the text is not that shape.
std::optional<SocketAddress> firstListenAddress(const QByteArray& statusJson);
// The two properties from `systemctl show` output ("Key=value" lines); nothing without ActiveState.
std::optional<UnitState> parseUnitState(const QByteArray& output);

// A DNS query for the canary name, type A, class IN, recursion desired, with the given id.
QByteArray canaryQuery(quint16 id);
// True for a reply to that query: same id, a response, NXDOMAIN.
bool isCanaryRefusal(const QByteArray& reply, quint16 id);
