/*
 * Pure functions with no I/O. They turn a ProtectionState into the tray's words and build or read
 * what the probes exchange: the canary DNS query and its reply, the proxy's status JSON and
 * systemctl output. protectionWarning names one problem and checks the proxy before the redirect;
 * protectionToolTip builds on it.
 */
#include "ProtectionState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace {

constexpr char kCanaryName[] = "use-application-dns.net";
constexpr int kHeaderSize = 12;
constexpr int kNameError = 3;

}  // namespace

std::optional<QString> protectionWarning(const ProtectionState& state) {
    using Check = ProtectionState::Check;
    // A failed proxy check outranks a failed redirect check, so at most one message is given.
    if (state.proxyAnswering == Check::failed) {
        // The redirect delivers to the proxy, so its probe cannot pass either: name the cause only.
        if (state.unit && state.unit->activeState == QLatin1String("failed")) {
            return QStringLiteral(
                "The filtering service stopped with an error, so sites are not being blocked.");
        }
        // An empty unitFileState counts as turned off. startsWith also covers masked variants such
        // as "masked-runtime".
        if (state.unit &&
            (state.unit->unitFileState.isEmpty() || state.unit->unitFileState == QLatin1String("disabled") ||
             state.unit->unitFileState.startsWith(QLatin1String("masked")))) {
            return QStringLiteral("The filtering service is turned off, so sites are not being blocked.");
        }
        // Reached when the unit's state is unknown, or the unit is enabled but the proxy still did
        // not reply.
        return QStringLiteral("The filtering service is not answering, so sites are not being blocked.");
    }
    // Reached only when the proxy check passed or is still unknown; an unknown redirect check
    // gives no warning.
    if (state.redirectLoaded == Check::failed) {
        return QStringLiteral(
            "The filter's redirect is not loaded, so programs with their own DNS settings can get around "
            "it.");
    }
    return std::nullopt;
}

QString protectionToolTip(const ProtectionState& state) {
    if (const std::optional<QString> warning = protectionWarning(state)) {
        return QStringLiteral("Hushgate: ") + *warning;
    }
    // With no warning, an unknown proxy check means no probe has finished yet.
    if (state.proxyAnswering == ProtectionState::Check::unknown) return QStringLiteral("Hushgate");
    return QStringLiteral("Hushgate: protected");
}

std::optional<SocketAddress> parseSocketAddress(const QString& text) {
    // The last ':' separates the port, so "[::1]:53" splits into host "[::1]" and port "53". A
    // colon at index 0 means an empty host, as in ":53".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed) host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 10);
    // toUInt fails on an empty or non-digit port. Port 0 and values above 65535 are refused as
    // well.
    if (!ok || port == 0 || port > 65535) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(host)) return std::nullopt;
    // An IPv6 address must come in brackets, so that its own colons are not read as the port's.
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !bracketed) return std::nullopt;
    if (address.protocol() == QAbstractSocket::IPv4Protocol && bracketed) return std::nullopt;
    return SocketAddress{address, static_cast<quint16>(port)};
}

std::optional<SocketAddress> firstListenAddress(const QByteArray& statusJson) {
    const QJsonDocument document = QJsonDocument::fromJson(statusJson);
    if (!document.isObject()) return std::nullopt;
    // toArray gives an empty array when the key is missing or is not an array, and the next check
    // catches that.
    const QJsonArray listen = document.object().value(QLatin1String("listen")).toArray();
    // Only the first entry is looked at. If it is not a string or does not parse, later entries
    // are not tried.
    if (listen.isEmpty() || !listen.first().isString()) return std::nullopt;
    return parseSocketAddress(listen.first().toString());
}

// Lines without '=' and unknown keys are skipped, and a later duplicate key overwrites an earlier
// one. ActiveState must appear, even with an empty value, for a result; a missing UnitFileState
// just stays empty.
std::optional<UnitState> parseUnitState(const QByteArray& output) {
    UnitState state;
    bool sawActiveState = false;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
        if (key == "UnitFileState") {
            state.unitFileState = value;
        } else if (key == "ActiveState") {
            state.activeState = value;
            sawActiveState = true;
        }
    }
    if (!sawActiveState) return std::nullopt;
    return state;
}

QByteArray canaryQuery(quint16 id) {
    QByteArray query;
    // The id goes first, high byte then low, so id 0x1234 gives the bytes 0x12, 0x34.
    query.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xff));
    query.append("\x01\x00", 2);                          // recursion desired
    query.append("\x00\x01\x00\x00\x00\x00\x00\x00", 8);  // one question
    for (const QByteArray& label : QByteArray(kCanaryName).split('.')) {
        // Each label goes as its length byte followed by its text: "use-application-dns" as 19 and
        // its 19 characters, then "net" as 3.
        query.append(static_cast<char>(label.size())).append(label);
    }
    query.append("\x00\x00\x01\x00\x01", 5);  // root, type A, class IN
    return query;
}

bool isCanaryRefusal(const QByteArray& reply, quint16 id) {
    // Fewer than 12 bytes cannot hold a DNS header. Only the header is examined, not the question
    // or answer sections.
    if (reply.size() < kHeaderSize) return false;
    const auto byte = [&reply](int i) { return static_cast<quint8>(reply[i]); };
    const bool sameId = (byte(0) << 8 | byte(1)) == id;
    const bool isResponse = (byte(2) & 0x80) != 0;
    // The response flag is the top bit of the third byte, and the result code is the low four bits
    // of the fourth.
    return sameId && isResponse && (byte(3) & 0x0f) == kNameError;
}
