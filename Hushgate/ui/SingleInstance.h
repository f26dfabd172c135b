#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

// One running copy per user and graphical session. The first copy listens on a local socket in the
// user's runtime folder; a later launch connects, asks the first copy to bring its window forward
// (passing on the launcher's activation token, which Wayland needs to raise a window), and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // $XDG_RUNTIME_DIR/com.tarnwick.hushgate.<uid>.<display>: the runtime folder is the user's own
    // (mode 0700), and the display tells two graphical sessions of the same user apart.
    static QString defaultServerName();
    // The token a launcher handed to this process, if any.
    static QByteArray launchToken();

    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running copy took the request: this process should exit.
    bool handOff(const QByteArray& activationToken,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Starts answering later launches. A socket left behind by a copy that crashed is replaced.
    bool listen();

    const QString& serverName() const { return serverName_; }

signals:
    // A later launch asked for the window; `activationToken` may be empty.
    void activationRequested(const QByteArray& activationToken);

private:
    void answer();

    QString serverName_;
    QLocalServer* server_ = nullptr;
};

// The request's text and its reading, kept apart from the sockets.
namespace SingleInstanceMessage {
QByteArray request(const QByteArray& activationToken);
// The token of a well-formed request (possibly empty), or nothing for anything else.
std::optional<QByteArray> parseRequest(const QByteArray& message);
}  // namespace SingleInstanceMessage
