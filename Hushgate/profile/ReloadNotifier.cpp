/*
 * Sends the reload notification as one datagram to the proxy's socket path, taken from settings or
 * the default.
 */
#include "ReloadNotifier.h"

#include <QFile>
#include <QSettings>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

ReloadNotifier ReloadNotifier::fromSettings() {
    const QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"));
    const QString path = settings.value(QStringLiteral("notifySocket")).toString();
    return ReloadNotifier(path.isEmpty() ? defaultSocketPath : path);
}

bool ReloadNotifier::post() const {
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    // sun_path must also hold the terminating zero byte, which the zeroed address supplies, so a
    // path of its full size is refused.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    static const QByteArray payload = notificationName.toUtf8();
    // Non-blocking: a proxy that is busy or gone must never stall the caller.
    const ssize_t sent = ::sendto(fd, payload.constData(), static_cast<size_t>(payload.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    // A failed or partial send returns false.
    return sent == payload.size();
}
