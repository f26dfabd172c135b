#pragma once

#include "HostsSections.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Keeps the blocked-sites and SafeSearch sections of the hosts file. An update reads the file without
// administrator rights and, only when the sections do not already read as they should, sends one `hosts`
// request to the administrator helper, which merges and writes both as root. Lives on the main thread;
// the request runs on a thread of its own, so the main thread never waits for the password dialog.
class HostsFileService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWriting READ isWriting NOTIFY isWritingChanged)

public:
    // hostsPath is the file read for the comparison; the helper writes the one AdminHelper names.
    explicit HostsFileService(QString hostsPath = defaultHostsPath(), QObject* parent = nullptr);

    static QString defaultHostsPath();

    // Message of the latest failure; cleared when an update starts.
    std::optional<QString> lastError() const { return lastError_; }
    // True while an update runs. A status for observers, not a lock.
    bool isWriting() const { return isWriting_; }
    const QString& hostsPath() const { return hostsPath_; }

    // Brings both sections in line: the blocked-sites section from the valid ones of these domains
    // (normalized when written), the SafeSearch section from every SafeSearch entry. At most one request,
    // none when the file already holds both sections so.
    void applyBlockedDomains(const QStringList& domains, std::function<void()> completion = {});

signals:
    void lastErrorChanged();
    void isWritingChanged();

private:
    void finish(const std::function<void()>& completion);
    void setLastError(const std::optional<QString>& error);
    void setIsWriting(bool writing);

    QString hostsPath_;
    std::optional<QString> lastError_;
    bool isWriting_ = false;
};
