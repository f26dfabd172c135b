/*
 * Binds a nonblocking Unix datagram socket at a path for tests to drain. A path that does not fit
 * sun_path with its closing zero, or a failed socket or bind, leaves fd_ at -1.
 */
#include "NotifySocket.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

NotifySocket::NotifySocket(QString path) : path_(std::move(path)) {
    const QByteArray name = QFile::encodeName(path_);
    sockaddr_un address{};
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path)) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0) {
        ::close(fd_);
        QFile::remove(path_);
    }
}

QByteArrayList NotifySocket::take() {
    QByteArrayList datagrams;
    char buffer[512];
    // Reads until recv fails, which on this nonblocking socket includes having nothing left; a
    // datagram over 512 bytes is cut to 512.
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof(buffer), 0)) >= 0;) {
        datagrams.append(QByteArray(buffer, n));
    }
    return datagrams;
}
