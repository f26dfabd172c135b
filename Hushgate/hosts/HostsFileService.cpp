#include "HostsFileService.h"

#include "PrivilegedCopy.h"
#include "SafeSearchEntries.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <QUuid>

#include <memory>
#include <utility>

namespace {

const QString kReadFailed = QStringLiteral("Failed to read /etc/hosts: ");

// The hosts text, or the description of why it cannot be read.
std::pair<std::optional<QString>, QString> readUtf8File(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return {std::nullopt, QStringLiteral("The file is not valid UTF-8 text.")};
    return {std::move(text), QString()};
}

}  // namespace

HostsFileService::HostsFileService(QString hostsPath, QObject* parent)
    : QObject(parent), hostsPath_(std::move(hostsPath)) {}

void HostsFileService::applyBlockedDomains(const QStringList& domains, std::function<void()> completion) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, domains, completion = std::move(completion)] { applyBlockedDomains(domains, completion); },
            Qt::QueuedConnection);
        return;
    }
    setIsWriting(true);
    setLastError(std::nullopt);
    updateSection(blockedSectionText(domains), markerStart, markerEnd, std::move(completion));
}

void HostsFileService::enableSafeSearch(std::function<void()> completion) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, completion = std::move(completion)] { enableSafeSearch(completion); },
            Qt::QueuedConnection);
        return;
    }
    setIsWriting(true);
    setLastError(std::nullopt);
    updateSection(safeSearchSectionText(SafeSearchEntries::allEntries()), safeSearchMarkerStart,
                  safeSearchMarkerEnd, std::move(completion));
}

void HostsFileService::updateSection(const QString& section, const QString& start, const QString& end,
                                     std::function<void()> completion) {
    auto [existing, readError] = readUtf8File(hostsPath_);
    if (!existing) {
        setLastError(kReadFailed + readError);
        setIsWriting(false);
        if (completion) completion();
        return;
    }
    installHostsContent(mergeSection(*existing, section, start, end),
                        [this, completion = std::move(completion)](bool) {
                            setIsWriting(false);
                            if (completion) completion();
                        });
}

void HostsFileService::installHostsContent(const QString& text, std::function<void(bool)> completion) {
    // tempPath() is empty when TMPDIR names a missing folder; the file would land in the working folder.
    const QString tempFolder = QDir::tempPath();
    if (tempFolder.isEmpty()) {
        setLastError(QStringLiteral("Failed to write temp file: The temporary folder does not exist."));
        if (completion) completion(false);
        return;
    }
    const QString tempPath =
        QDir(tempFolder)
            .filePath(QStringLiteral("hushgate_hosts_") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    {
        QSaveFile file(tempPath);
        const QByteArray bytes = text.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            setLastError(QStringLiteral("Failed to write temp file: ") + file.errorString());
            if (completion) completion(false);
            return;
        }
    }

    // The settings are read here, on the service's thread; the worker only runs the tool.
    // The thread outlives a service destroyed meanwhile; its outcome is then dropped.
    auto outcome = std::make_shared<PrivilegedCopyOutcome>();
    QThread* worker =
        QThread::create([outcome, program = elevationProgram(), tempPath, hostsPath = hostsPath_] {
            *outcome = runPrivilegedCopy(program, tempPath, hostsPath);
        });
    connect(worker, &QThread::finished, this, [this, outcome, completion = std::move(completion)] {
        if (outcome->message) setLastError(outcome->message);
        if (completion) completion(outcome->success);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void HostsFileService::setLastError(const std::optional<QString>& error) {
    if (lastError_ == error) return;
    lastError_ = error;
    emit lastErrorChanged();
}

void HostsFileService::setIsWriting(bool writing) {
    if (isWriting_ == writing) return;
    isWriting_ = writing;
    emit isWritingChanged();
}
