#include "HostsFileService.h"

#include "AdminHelper.h"
#include "AdminProtocol.h"
#include "HostsRequest.h"

#include <QFile>
#include <QPointer>
#include <QThread>

#include <memory>
#include <utility>

HostsFileService::HostsFileService(QString hostsPath, QObject* parent)
    : QObject(parent), hostsPath_(std::move(hostsPath)) {}

QString HostsFileService::defaultHostsPath() {
    return AdminHelper::hostsFilePath();
}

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
    const QStringList names = hostsRequestNames(domains);

    // Read as the user: a file that already reads as the helper would write it needs no password.
    QFile file(hostsPath_);
    if (!file.exists()) {
        setLastError(QStringLiteral("Failed to read /etc/hosts: No such file or directory"));
        return finish(completion);
    }
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray current = file.readAll();
        if (file.error() == QFileDevice::NoError && hostsWithSections(current, names) == current) {
            return finish(completion);
        }
    }  // a file the user cannot read goes to the helper as it is

    // The worker outlives a service destroyed meanwhile (the application quitting); its outcome is then
    // dropped. The helper holds the whole request already, so it finishes or changes nothing.
    auto outcome = std::make_shared<HostsInstallOutcome>();
    const QByteArray request =
        AdminHelper::requestText(QString::fromLatin1(AdminProtocol::hostsOperation), names);
    QThread* worker =
        QThread::create([outcome, request] { *outcome = hostsInstallOutcome(AdminHelper::run(request)); });
    connect(worker, &QThread::finished, this, [this, outcome, completion = std::move(completion)] {
        if (outcome->message) setLastError(outcome->message);
        finish(completion);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void HostsFileService::finish(const std::function<void()>& completion) {
    setIsWriting(false);
    if (completion) completion();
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
