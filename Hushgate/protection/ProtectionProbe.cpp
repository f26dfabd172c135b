/*
 * Checks from the outside, as an ordinary user, whether DNS protection is in force.
 * probeProtection takes the proxy's listen address from its status file, or defaultListen, and
 * sends a canary query there. It then asks systemctl for the unit's state, and only if the proxy
 * answered sends the same canary to the redirect probe address. installed() supplies the real
 * places; builds with test seams may take two of them from the environment. Each network step is
 * bounded by settings.timeout.
 */
#include "ProtectionProbe.h"

#include <hushgate/HushgatePaths.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace {

// The status file is a few kilobytes; anything far larger is not it.
constexpr qint64 kStatusFileLimit = 1 << 20;
constexpr quint16 kDnsPort = 53;

// Always empty when testSeams is off, so installed() falls back to the fixed paths; with seams on
// it is also empty when the variable is unset.
QString fromSeam(const char* name) {
    if constexpr (hushgate::paths::testSeams) {
        return qEnvironmentVariable(name);
    }
    return {};
}

// Reads one byte past the limit so an oversized file can be told apart: reading 1048577 bytes
// means larger than 1 MiB, which gives nullopt just like a file that cannot be opened.
std::optional<QByteArray> readStatusFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.read(kStatusFileLimit + 1);
    if (bytes.size() > kStatusFileLimit) return std::nullopt;
    return bytes;
}

std::optional<UnitState> askUnitState(const ProbeSettings& settings) {
    QProcess systemctl;
    // Stdin comes from the null device so systemctl cannot wait for input, and stdout is kept
    // apart from stderr so only the properties reach parseUnitState.
    systemctl.setProcessChannelMode(QProcess::SeparateChannels);
    systemctl.setStandardInputFile(QProcess::nullDevice());
    systemctl.start(settings.systemctl, {QStringLiteral("show"), QStringLiteral("-p"),
                                         QStringLiteral("UnitFileState,ActiveState"), settings.unit});
    // With the default 1000 ms timeout this waits 2000 ms. After a kill it waits as long again so
    // the killed process can end before the QProcess goes out of scope.
    const int waitMs = static_cast<int>(settings.timeout.count()) * 2;
    if (!systemctl.waitForFinished(waitMs)) {
        systemctl.kill();
        systemctl.waitForFinished(waitMs);
        return std::nullopt;
    }
    if (systemctl.exitStatus() != QProcess::NormalExit || systemctl.exitCode() != 0) return std::nullopt;
    // This parseUnitState gives nullopt when the output has no ActiveState line.
    return parseUnitState(systemctl.readAllStandardOutput());
}

}  // namespace

ProbeSettings ProbeSettings::installed() {
    ProbeSettings settings;
    const QString runtimeDir = fromSeam("HUSHGATE_RUNTIME_DIR");
    settings.statusFile = runtimeDir.isEmpty() ? QString::fromLatin1(hushgate::paths::statusFile)
                                               : runtimeDir + QStringLiteral("/status.json");
    const QString systemctl = fromSeam("HUSHGATE_SYSTEMCTL");
    settings.systemctl = systemctl.isEmpty() ? QStringLiteral("/usr/bin/systemctl") : systemctl;
    settings.unit = QString::fromLatin1(hushgate::paths::proxyUnit);
    // Used whenever the status file is missing, too large or has no usable first listen entry.
    settings.defaultListen = {QHostAddress(QHostAddress::LocalHost), kDnsPort};
    settings.redirectProbe = {QHostAddress(QString::fromLatin1(hushgate::paths::redirectProbeAddress)),
                              kDnsPort};
    return settings;
}

ProtectionState::Check probeCanary(const SocketAddress& server, std::chrono::milliseconds timeout) {
    QUdpSocket socket;
    // Connected, so that only the server's datagrams count and an ICMP refusal ends the wait early.
    socket.connectToHost(server.address, server.port);
    if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return ProtectionState::Check::failed;
    // The id lies between 1 and 65535 and is drawn fresh for each probe, so a reply to an earlier
    // probe is unlikely to match.
    const auto id = static_cast<quint16>(QRandomGenerator::global()->bounded(1, 0x10000));
    const QByteArray query = canaryQuery(id);
    if (socket.write(query) != query.size()) return ProtectionState::Check::failed;
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        // Clamped to at least 1 ms because remainingTime can reach 0 just before expiry, and a 0
        // ms wait would return at once without waiting.
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
        while (socket.hasPendingDatagrams()) {
            // pendingDatagramSize is -1 when nothing is pending, so it is clamped to 0 to keep the
            // buffer size valid.
            QByteArray reply(static_cast<qsizetype>(std::max<qint64>(0, socket.pendingDatagramSize())), '\0');
            const qint64 size = socket.readDatagram(reply.data(), reply.size());
            // A datagram with another id, or one that is not NXDOMAIN, is skipped and the wait
            // goes on until the deadline.
            if (size >= 0 && isCanaryRefusal(reply.left(size), id)) return ProtectionState::Check::passed;
        }
    }
    return ProtectionState::Check::failed;
}

ProtectionState probeProtection(const ProbeSettings& settings) {
    ProtectionState state;
    std::optional<SocketAddress> listen;
    if (const std::optional<QByteArray> status = readStatusFile(settings.statusFile)) {
        listen = firstListenAddress(*status);
    }
    state.proxyAnswering = probeCanary(listen.value_or(settings.defaultListen), settings.timeout);
    // Only asked once the proxy has been queried: with socket activation the query starts the service.
    state.unit = askUnitState(settings);
    // The probe address is reached only through the redirect into the proxy, so it is checked only
    // once the proxy has answered; otherwise redirectLoaded stays unknown and raises no warning.
    if (state.proxyAnswering == ProtectionState::Check::passed) {
        state.redirectLoaded = probeCanary(settings.redirectProbe, settings.timeout);
    }
    return state;
}
