#pragma once

#include <QString>

// Tells the proxy to read the blocklist again: one datagram, the notification name, to the proxy's
// Unix datagram socket. A proxy that is not running is not an error of the caller.
class ReloadNotifier {
public:
    inline static const QString notificationName = QStringLiteral("com.tarnwick.hushgate.blocklistUpdated");
    inline static const QString defaultSocketPath = QStringLiteral("/run/hushgate/notify.sock");

    explicit ReloadNotifier(QString socketPath) : socketPath_(std::move(socketPath)) {}
    // The socket named by the setting "notifySocket", or the default.
    static ReloadNotifier fromSettings();

    // Never blocks; returns false when the datagram could not be handed over.
    bool post() const;
    const QString& socketPath() const { return socketPath_; }

private:
    QString socketPath_;
};
