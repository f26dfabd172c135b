/*
 * Handles the application's side of DNS filtering: it writes the blocklist file into a per-user
 * folder, tells the proxy to reload through the notifier, and drives activation as a chain of
 * asynchronous steps. installAndActivate first submits an extension request, whose answer arrives
 * through the delegate callbacks and resumes a stored continuation. It then runs load, configure,
 * save and load again on the proxy manager, each answer rerouted to the main thread. Failures
 * become lastError (short text) and a log line (full description); setters emit their signal only
 * on a real change.
 */
#include "DNSProfileService.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "SystemdExtensionManager.h"
#include "SystemdProxyManager.h"

namespace {

const QString logPrefix = QStringLiteral("[Hushgate] ");

// Builds the shared error type from a POSIX errno, the message joining the path and the strerror
// text.
PlatformError fileError(const QString& path, int code) {
    return PlatformError{QStringLiteral("POSIX"), code,
                         path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))};
}

// Replaces the file as a whole: a temporary file beside it, renamed into place.
std::optional<PlatformError> writeAtomically(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and only commit renames it over the path; on any
    // failure the old file stays and the temporary is discarded.
    QSaveFile file(path);
    // A short write counts as failure, so a partial blocklist never replaces a complete one.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return PlatformError{QStringLiteral("QFileDevice"), static_cast<int>(file.error()),
                             path + QStringLiteral(": ") + file.errorString()};
    }
    return std::nullopt;
}

void writeToStandardError(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    // Flushing after each line makes it visible at once, whatever buffering standard error has.
    std::fflush(stderr);
}

}  // namespace

// Passing nulls and empty values selects every default in the main constructor.
DNSProfileService::DNSProfileService(QObject* parent) : DNSProfileService(nullptr, nullptr, {}, {}, parent) {}

DNSProfileService::DNSProfileService(std::unique_ptr<ExtensionManager> extensionManager,
                                     std::unique_ptr<DNSProxyManager> proxyManager,
                                     QString blocklistDirectory, std::optional<ReloadNotifier> notifier,
                                     QObject* parent)
    : QObject(parent),
      extensionManager_(extensionManager ? std::move(extensionManager)
                                         : std::make_unique<SystemdExtensionManager>()),
      proxyManager_(proxyManager ? std::move(proxyManager)
                                 : std::make_unique<SystemdProxyManager>(proxyBundleIdentifier)),
      blocklistDirectory_(blocklistDirectory.isEmpty() ? defaultBlocklistDirectory()
                                                       : std::move(blocklistDirectory)),
      notifier_(notifier ? std::move(*notifier) : ReloadNotifier::fromSettings()),
      logSink_(writeToStandardError) {}

DNSProfileService::~DNSProfileService() = default;

QString DNSProfileService::defaultBlocklistDirectory() {
    // The function-local static is initialized once, thread-safely, on the first call; later
    // changes to the data location within the process are not picked up.
    static const QString directory =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Hushgate");
    return directory;
}

void DNSProfileService::setLogSink(LogSink sink) {
    // An empty sink is replaced by standard error, so log never calls an empty std::function,
    // which would throw bad_function_call.
    logSink_ = sink ? std::move(sink) : writeToStandardError;
}

void DNSProfileService::log(const QString& line) const {
    // Every line gets the prefix here; callers pass bare text.
    logSink_(logPrefix + line);
}

void DNSProfileService::fail(const QString& context, const QString& localizedDescription,
                             const QString& description) {
    // The visible error keeps the short text and the log the fuller description; both carry the
    // same context, such as "Failed to write blocklist: ".
    setLastError(context + localizedDescription);
    log(context + description);
}

void DNSProfileService::postReloadNotification() {
    notifier_.post();  // no proxy listening is fine: it reads the file when it starts
    log(QStringLiteral("Posted reload notification to DNS extension"));
}

// Blocklist file

std::optional<QString> DNSProfileService::blocklistURL() {
    // The file name is fixed; only the folder varies with the constructor.
    const QString file = blocklistDirectory_ + QStringLiteral("/blocklist.txt");
    // Anything at the folder's path counts as present; a plain file there makes the write fail later.
    if (QFileInfo::exists(blocklistDirectory_)) {
        return file;
    }
    std::error_code code;
    // create_directories also makes missing parents; the error_code overload reports failure
    // instead of throwing.
    std::filesystem::create_directories(QFile::encodeName(blocklistDirectory_).toStdString(), code);
    if (code) {
        const PlatformError error = fileError(blocklistDirectory_, code.value());
        fail(QStringLiteral("Failed to create blocklist directory: "), error.localizedDescription,
             error.description());
        return std::nullopt;
    }
    return file;
}

void DNSProfileService::writeBlocklist(const QStringList& domains) {
    const std::optional<QString> path = blocklistURL();
    if (!path) {
        return;
    }
    // Domains are joined by line feeds with none at the end: {a.test, b.test} becomes
    // "a.test\nb.test", and an empty list writes an empty file.
    if (const std::optional<PlatformError> error =
            writeAtomically(*path, domains.join(QLatin1Char('\n')).toUtf8())) {
        fail(QStringLiteral("Failed to write blocklist: "), error->localizedDescription,
             error->description());
        return;
    }
    log(QStringLiteral("Wrote ") + QString::number(domains.size()) + QStringLiteral(" domains to ") + *path);
    // The reload is posted only once the new file is in place, so the proxy never rereads a
    // half-written list.
    postReloadNotification();
}

void DNSProfileService::appendToBlocklist(const QString& domain) {
    const std::optional<QString> path = blocklistURL();
    if (!path) {
        return;
    }
    const QString context = QStringLiteral("Failed to append to blocklist: ");
    const QByteArray encodedPath = QFile::encodeName(*path);
    // Opened without O_CREAT, so a missing file shows as ENOENT and is created holding only the
    // domain instead of starting with a line feed.
    const int fd = ::open(encodedPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // A new file holds just the domain, the same shape writeBlocklist produces for a one-entry
        // list.
        if (const std::optional<PlatformError> error = writeAtomically(*path, domain.toUtf8())) {
            fail(context, error->localizedDescription, error->description());
            return;
        }
        log(QStringLiteral("Created blocklist with ") + domain);
        postReloadNotification();
        return;
    }
    if (fd < 0) {
        const PlatformError error = fileError(*path, errno);
        fail(context, error.localizedDescription, error.description());
        return;
    }
    // One write of LF + domain: with O_APPEND it lands whole at the end.
    const QByteArray line = '\n' + domain.toUtf8();
    qsizetype written = 0;
    int writeErrno = 0;
    // Loops over partial writes; EINTR retries, and a zero-byte write is recorded as EIO so the
    // loop cannot spin. Appending c.test to "a.test\nb.test" gives "a.test\nb.test\nc.test".
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, static_cast<size_t>(line.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            writeErrno = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    // A close error is kept only when the writes succeeded, so the first error wins; EINTR from
    // close is ignored because Linux releases the descriptor regardless.
    if (::close(fd) != 0 && writeErrno == 0 && errno != EINTR) {
        writeErrno = errno;
    }
    if (writeErrno != 0) {
        const PlatformError error = fileError(*path, writeErrno);
        fail(context, error.localizedDescription, error.description());
        return;
    }
    log(QStringLiteral("Appended ") + domain + QStringLiteral(" to blocklist"));
    postReloadNotification();
}

// Activation

void DNSProfileService::installAndActivate() {
    // isInstalling rises and any earlier error is cleared before the first asynchronous step, so
    // observers see a fresh attempt.
    setIsInstalling(true);
    setLastError(std::nullopt);
    // The steps nest: configuration starts only after the extension step succeeds, and every path
    // ends in finishInstallAndActivate, the one place that lowers isInstalling.
    installSystemExtension([this](std::optional<PlatformError> error) {
        if (error) {
            return finishInstallAndActivate(error);
        }
        setIsExtensionInstalled(true);
        log(QStringLiteral("System extension installed successfully"));
        configureDNSProxy([this](std::optional<PlatformError> configureError) {
            if (configureError) {
                return finishInstallAndActivate(configureError);
            }
            setIsProxyActive(true);
            log(QStringLiteral("DNS proxy activated successfully"));
            finishInstallAndActivate(std::nullopt);
        });
    });
}

void DNSProfileService::finishInstallAndActivate(std::optional<PlatformError> error) {
    // On success nothing is reported beyond the log lines already written, and lastError stays
    // cleared.
    if (error) {
        fail(QStringLiteral("Failed to install/activate: "), error->localizedDescription,
             error->description());
    }
    setIsInstalling(false);
}

void DNSProfileService::installSystemExtension(Completion completion) {
    // The continuation is stored before submitting because the delegate callbacks resume it; a
    // second call before the answer replaces the pending one.
    installationContinuation_ = std::move(completion);
    // *this is handed over as the ExtensionRequestDelegate that receives the manager's verdict.
    extensionManager_->submitActivationRequest(proxyBundleIdentifier, *this);
    log(QStringLiteral("Submitted system extension activation request"));
}

void DNSProfileService::configureDNSProxy(Completion completion) {
    // Wrapping done here means the final completion also runs queued on the main thread.
    const Completion done = onMainThread(std::move(completion));
    // Order: load, set the provider protocol and enable, save, then load again; any error skips
    // the rest and goes straight to done.
    proxyManager_->loadFromPreferences(onMainThread([this, done](std::optional<PlatformError> loadError) {
        if (loadError) {
            return done(loadError);
        }
        proxyManager_->setProviderProtocol(DNSProxyProviderProtocol{proxyBundleIdentifier});
        proxyManager_->setEnabled(true);
        proxyManager_->saveToPreferences(onMainThread([this, done](std::optional<PlatformError> saveError) {
            if (saveError) {
                return done(saveError);
            }
            // The last load gets done directly, which is already wrapped, so it too lands on the
            // main thread.
            proxyManager_->loadFromPreferences(done);
        }));
    }));
}

DNSProfileService::Completion DNSProfileService::onMainThread(Completion completion) {
    // The manager may answer on any thread; the flow goes on on the service's own, if it still exists.
    QPointer<DNSProfileService> self(this);
    return [self, completion = std::move(completion)](std::optional<PlatformError> error) {
        // Posting to the application object queues the call on the main thread's event loop,
        // whichever thread calls the wrapper.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, completion, error] {
                if (self) {
                    completion(error);
                }
            },
            Qt::QueuedConnection);
    };
}

ReplacementAction DNSProfileService::requestActionForReplacingExtension(
    const ExtensionProperties& existing, const ExtensionProperties& replacement) {
    log(QStringLiteral("Replacing existing extension ") + existing.bundleIdentifier +
        QStringLiteral(" with ") + replacement.bundleIdentifier);
    // Always chooses to replace an existing extension, logging both identifiers.
    return ReplacementAction::replace;
}

void DNSProfileService::requestNeedsUserApproval() {
    log(
        QStringLiteral("System extension needs user approval - check System Settings → Privacy & Security → "
                       "Network Extensions"));
}

void DNSProfileService::requestDidFinishWithResult(int result) {
    log(QStringLiteral("System extension request finished with result: ") + QString::number(result));
    // The verdict is queued onto this object's thread because the manager may call from another;
    // with this as context, Qt discards the queued call if the object is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            // Only willCompleteAfterReboot counts as failure, with code 1; every other result
            // number resumes as success.
            if (result == ExtensionRequestResult::willCompleteAfterReboot) {
                resumeInstallation(
                    PlatformError{QStringLiteral("DNSProfileService"), 1,
                                  QStringLiteral("System extension will be available after reboot")});
            } else {
                resumeInstallation(std::nullopt);
            }
        },
        Qt::QueuedConnection);
}

void DNSProfileService::requestDidFailWithError(const PlatformError& error) {
    log(QStringLiteral("System extension request failed: ") + error.description());
    QMetaObject::invokeMethod(
        this, [this, error] { resumeInstallation(error); }, Qt::QueuedConnection);
}

void DNSProfileService::resumeInstallation(std::optional<PlatformError> error) {
    // A second verdict for the same request finds nothing pending and is dropped.
    if (!installationContinuation_) {
        return;
    }
    // The continuation is moved out and reset before it runs, so a new installSystemExtension
    // called from inside it can store a fresh one without having it wiped.
    const Completion continuation = std::move(*installationContinuation_);
    installationContinuation_.reset();
    continuation(std::move(error));
}

// Observable state

void DNSProfileService::setLastError(std::optional<QString> value) {
    // Comparing first keeps lastErrorChanged quiet when nothing changes, as when clearing an error
    // that is already empty.
    if (lastError_ != value) {
        lastError_ = std::move(value);
        emit lastErrorChanged();
    }
}

void DNSProfileService::setIsProxyActive(bool value) {
    if (isProxyActive_ != value) {
        isProxyActive_ = value;
        emit isProxyActiveChanged();
    }
}

void DNSProfileService::setIsInstalling(bool value) {
    if (isInstalling_ != value) {
        isInstalling_ = value;
        emit isInstallingChanged();
    }
}

void DNSProfileService::setIsExtensionInstalled(bool value) {
    if (isExtensionInstalled_ != value) {
        isExtensionInstalled_ = value;
        emit isExtensionInstalledChanged();
    }
}
