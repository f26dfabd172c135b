#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "DNSProxyManager.h"
#include "ExtensionManager.h"
#include "PlatformError.h"
#include "ReloadNotifier.h"

// Everything the application does towards the DNS proxy: the blocklist file it reads, the reload
// notification, the activation of its service and the DNS redirect that feeds it. Main thread only.
class DNSProfileService : public QObject, public ExtensionRequestDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isProxyActive READ isProxyActive NOTIFY isProxyActiveChanged)
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY isInstallingChanged)
    Q_PROPERTY(bool isExtensionInstalled READ isExtensionInstalled NOTIFY isExtensionInstalledChanged)
public:
    using LogSink = std::function<void(const QString& line)>;
    using Completion = std::function<void(std::optional<PlatformError>)>;

    inline static const QString proxyBundleIdentifier = QStringLiteral("com.tarnwick.hushgate.proxy");

    // The Linux parts: the proxy unit's activation and state (the unit loads the DNS redirect itself),
    // ~/.local/share/Hushgate, the notify socket named by the setting "notifySocket".
    explicit DNSProfileService(QObject* parent = nullptr);
    // Any part left null (or empty) gets its Linux default.
    DNSProfileService(std::unique_ptr<ExtensionManager> extensionManager,
                      std::unique_ptr<DNSProxyManager> proxyManager, QString blocklistDirectory = {},
                      std::optional<ReloadNotifier> notifier = std::nullopt, QObject* parent = nullptr);
    ~DNSProfileService() override;

    // The user's blocklist folder, ~/.local/share/Hushgate, computed once per process.
    static QString defaultBlocklistDirectory();

    // "[Hushgate] " lines go here as finished text; standard error by default.
    void setLogSink(LogSink sink);

    std::optional<QString> lastError() const { return lastError_; }
    bool isProxyActive() const { return isProxyActive_; }
    bool isInstalling() const { return isInstalling_; }
    bool isExtensionInstalled() const { return isExtensionInstalled_; }
    bool hasInstallationContinuation() const { return installationContinuation_.has_value(); }

    // Blocklist file: the path, creating its folder when missing; nullopt (and a report) on failure.
    std::optional<QString> blocklistURL();
    void writeBlocklist(const QStringList& domains);
    void appendToBlocklist(const QString& domain);

    // Activates the proxy service, then configures the redirect; the outcome lands in the state and log.
    void installAndActivate();
    void installSystemExtension(Completion completion);
    void configureDNSProxy(Completion completion);

    ReplacementAction requestActionForReplacingExtension(const ExtensionProperties& existing,
                                                         const ExtensionProperties& replacement) override;
    void requestNeedsUserApproval() override;
    void requestDidFinishWithResult(int result) override;
    void requestDidFailWithError(const PlatformError& error) override;

signals:
    void lastErrorChanged();
    void isProxyActiveChanged();
    void isInstallingChanged();
    void isExtensionInstalledChanged();

private:
    void log(const QString& line) const;
    void fail(const QString& context, const QString& localizedDescription, const QString& description);
    void postReloadNotification();
    void resumeInstallation(std::optional<PlatformError> error);
    void finishInstallAndActivate(std::optional<PlatformError> error);
    Completion onMainThread(Completion completion);

    void setLastError(std::optional<QString> value);
    void setIsProxyActive(bool value);
    void setIsInstalling(bool value);
    void setIsExtensionInstalled(bool value);

    std::unique_ptr<ExtensionManager> extensionManager_;
    std::unique_ptr<DNSProxyManager> proxyManager_;
    QString blocklistDirectory_;
    ReloadNotifier notifier_;
    LogSink logSink_;

    std::optional<QString> lastError_;
    bool isProxyActive_ = false;
    bool isInstalling_ = false;
    bool isExtensionInstalled_ = false;
    std::optional<Completion> installationContinuation_;
};
