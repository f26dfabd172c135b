/*
 * Keeps one running copy per user and display by way of a local socket. A launch first calls
 * handOff, which connects, writes a one-line request and reports success once it is sent. Only
 * when that fails does main call listen, making this copy the one that answers. Requests are
 * "show" or "show TOKEN" lines, built and read by the SingleInstanceMessage functions. Each
 * well-formed request is acknowledged and turned into activationRequested with its token.
 */
#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <unistd.h>

#include <optional>

namespace {

// These bound a request line, the display part of the socket name, and a passed-on token.
constexpr qsizetype kMaxRequest = 1024;
constexpr qsizetype kMaxDisplayName = 32;
constexpr qsizetype kMaxToken = 512;
const QByteArray kShow = QByteArrayLiteral("show");
const QByteArray kReply = QByteArrayLiteral("ok\n");

QString sessionDisplay() {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    // Without either variable, all such launches share this one name.
    if (display.isEmpty()) display = QStringLiteral("none");
    QString safe;
    // Only ASCII letters, digits and '-' are kept and anything else becomes '_', so ":0" gives
    // "_0" and the name never gains a path separator.
    for (const QChar c : display.left(kMaxDisplayName)) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        safe.append(plain ? c : QLatin1Char('_'));
    }
    return safe;
}

// Activation tokens are short printable ASCII; anything else is not passed on.
bool isPlausibleToken(const QByteArray& token) {
    if (token.size() > kMaxToken) return false;
    for (const char c : token) {
        // Whether char is signed or not, bytes above 0x7E fail one test or the other, and spaces
        // and control bytes fail the first; only 0x21 to 0x7E pass.
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace

namespace SingleInstanceMessage {

QByteArray request(const QByteArray& activationToken) {
    QByteArray message = kShow;
    // A token that fails the check is dropped rather than refusing the request, so the window
    // still comes forward, only without it.
    if (!activationToken.isEmpty() && isPlausibleToken(activationToken)) {
        message += ' ' + activationToken;
    }
    return message + '\n';
}

std::optional<QByteArray> parseRequest(const QByteArray& message) {
    if (!message.endsWith('\n')) return std::nullopt;
    const QByteArray line = message.chopped(1);
    // A bare "show" yields an engaged but empty token, which callers must tell apart from nullopt.
    if (line == kShow) return QByteArray();
    if (!line.startsWith(kShow + ' ')) return std::nullopt;
    const QByteArray token = line.mid(kShow.size() + 1);
    // "show \n", with nothing after the space, is refused.
    if (token.isEmpty() || !isPlausibleToken(token)) return std::nullopt;
    return token;
}

}  // namespace SingleInstanceMessage

QString SingleInstance::defaultServerName() {
    // Qt checks that the folder is the user's own and private (and falls back to one it creates so).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // For uid 1000 on display ":0", the name ends in ".1000._0".
    return runtime + QStringLiteral("/com.tarnwick.hushgate.%1.%2").arg(::getuid()).arg(sessionDisplay());
}

QByteArray SingleInstance::launchToken() {
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    // The Wayland token wins and the X11 startup id is the fallback; both are empty when no
    // launcher set them.
    if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
    return token;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOff(const QByteArray& activationToken, std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    // Failing to connect within the timeout means no copy is answering, so the caller goes on to
    // listen().
    if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return false;
    socket.write(SingleInstanceMessage::request(activationToken));
    if (!socket.waitForBytesWritten(static_cast<int>(timeout.count()))) return false;
    // The reply only tells that the request was read; a running copy that is slow to answer is still
    // the running copy.
    socket.waitForReadyRead(static_cast<int>(timeout.count()));
    return true;
}

bool SingleInstance::listen() {
    // The server is created once, so a second listen() reuses it and its connection.
    if (!server_) {
        server_ = new QLocalServer(this);
        // UserAccessOption limits connections to the same user.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
    }
    if (server_->listen(serverName_)) return true;
    if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered handOff(), so the socket file is a crashed copy's leftover.
    QLocalServer::removeServer(serverName_);
    // If this second attempt fails too, false goes back to the caller.
    return server_->listen(serverName_);
}

void SingleInstance::answer() {
    // Every pending connection is drained, since one newConnection signal may stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Waits for a full line, or for enough bytes that no acceptable line can still arrive,
            // before reading.
            if (!socket->canReadLine() && socket->bytesAvailable() < kMaxRequest) return;
            const QByteArray message = socket->readLine(kMaxRequest);
            // Dropping this object's connections on the socket means only the first line is ever
            // handled; the deleteLater hookup targets the socket itself and stays.
            socket->disconnect(this);
            if (const std::optional<QByteArray> token = SingleInstanceMessage::parseRequest(message)) {
                // A malformed request gets no reply, only the disconnect below.
                socket->write(kReply);
                socket->flush();
                emit activationRequested(*token);
            }
            socket->disconnectFromServer();
        });
    }
}
