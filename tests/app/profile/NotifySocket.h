#pragma once

#include <QByteArrayList>
#include <QString>

// The proxy's end of the reload notification in tests: a Unix datagram socket bound at a path.
class NotifySocket {
public:
    explicit NotifySocket(QString path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isBound() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    // Every datagram that arrived since the last call.
    QByteArrayList take();

private:
    QString path_;
    int fd_ = -1;
};
