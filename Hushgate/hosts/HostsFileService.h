#pragma once

#include "HostsSections.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Keeps the blocked-sites and SafeSearch sections of the hosts file. Each update reads the file, merges
// its section and installs the whole text with administrator rights. Lives on the main thread; the
// privileged copy runs on a thread of its own, so the main thread never waits for the password dialog.
class HostsFileService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWriting READ isWriting NOTIFY isWritingChanged)

public:
    explicit HostsFileService(QString hostsPath = QStringLiteral("/etc/hosts"), QObject* parent = nullptr);

    // Message of the latest failure; cleared when an update starts.
    std::optional<QString> lastError() const { return lastError_; }
    // True while an update runs. A status for observers, not a lock.
    bool isWriting() const { return isWriting_; }
    const QString& hostsPath() const { return hostsPath_; }

    // Rewrites the blocked-sites section with these domains (normalized when written).
    void applyBlockedDomains(const QStringList& domains, std::function<void()> completion = {});
    // Rewrites the SafeSearch section from every SafeSearch entry.
    void enableSafeSearch(std::function<void()> completion = {});
    // Writes the text to a temporary file and copies it over the hosts file with administrator rights.
    // completion gets true exactly when the copy succeeded; a failure is recorded in lastError.
    void installHostsContent(const QString& text, std::function<void(bool)> completion);

signals:
    void lastErrorChanged();
    void isWritingChanged();

private:
    void updateSection(const QString& section, const QString& start, const QString& end,
                       std::function<void()> completion);
    void setLastError(const std::optional<QString>& error);
    void setIsWriting(bool writing);

    QString hostsPath_;
    std::optional<QString> lastError_;
    bool isWriting_ = false;
};
