#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The development build's hushgate-admin run as a test would run it through a stand-in pkexec: the seams
// point every system path into a folder of the test's own, systemctl is the fake one.
class AdminHelperRun {
public:
    AdminHelperRun();

    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString hostsPath() const { return path(QStringLiteral("hosts")); }

    struct Result {
        int status = -1;
        QByteArray standardError;
    };
    // Runs the helper with the request on standard input; `wrapper` runs before it (e.g. unshare).
    Result run(const QByteArray& request, const QStringList& wrapper = {},
               const QMap<QString, QString>& environment = {}) const;

    // Every file under the folder with its bytes, except the fake systemctl's log.
    QMap<QString, QByteArray> snapshot() const;
    // What the fake systemctl was asked, one line per call.
    QStringList systemctlCalls() const;

private:
    QTemporaryDir dir_;
};

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
