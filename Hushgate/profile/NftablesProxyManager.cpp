/*
 * Keeps the DNS proxy configuration in the nftables table "inet hushgate" by running nft through
 * an elevation program off the calling thread. Load lists the table as JSON, parses it with
 * NftablesRuleset and derives the provider and enabled flags from it. Save writes a full ruleset
 * or a removal script to a temporary file for nft to apply, and records the outcome in
 * savedEnabled_; the next load consumes that value to check the listing against it.
 */
#include "NftablesProxyManager.h"

#include <QDir>
#include <QTemporaryFile>

#include <pwd.h>

#include <memory>

#include "BackgroundTask.h"
#include "PrivilegedRunner.h"

namespace {

const QString errorDomain = QStringLiteral("nftables");

// Looks up the proxy user's numeric uid with the reentrant getpwnam_r, to compare with the uid nft
// lists for the skuid exemption; an unknown user or a failed lookup gives nullopt, and redirectsTo
// then accepts any exempt uid.
std::optional<qint64> uidOf(const QString& user) {
    const QByteArray name = user.toLocal8Bit();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name.constData(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return static_cast<qint64>(found->pw_uid);
}

// The outcome of one nft command; nullopt when it succeeded.
std::optional<PlatformError> commandError(const QString& program, const PrivilegedResult& result) {
    return privilegedCommandError(errorDomain, program, QStringLiteral("nft"),
                                  QStringLiteral("Authorization to change the DNS redirect was refused"),
                                  result);
}

// A missing table is not a load error: nft then exits with status 1 and this message, kept in
// English by the LC_ALL=C in listCommand.
bool tableIsMissing(const PrivilegedResult& result) {
    return result.launched && result.exitCode == 1 &&
           result.standardError.contains("No such file or directory");
}

}  // namespace

NftablesProxyManager::NftablesProxyManager(QString providerBundleIdentifier, int listenPort,
                                           QString proxyUser, QObject* parent)
    : QObject(parent),
      providerBundleIdentifier_(std::move(providerBundleIdentifier)),
      listenPort_(listenPort),
      proxyUser_(std::move(proxyUser)) {}

QString NftablesProxyManager::listCommand() {
    // The elevation program hands back the error output only, so the listing goes there.
    return QStringLiteral("LC_ALL=C nft -j list table inet hushgate 1>&2");
}

void NftablesProxyManager::loadFromPreferences(Completion completion) {
    const QString program = elevationProgram();  // settings are read on this thread
    runInBackground<PrivilegedResult>(
        this, [program] { return runPrivileged(program, listCommand()); },
        [this, program, completion = std::move(completion)](PrivilegedResult result) {
            completion(applyListing(program, result));
        });
}

std::optional<PlatformError> NftablesProxyManager::applyListing(const QString& program,
                                                                const PrivilegedResult& result) {
    // Taking the saved value and clearing it means only the first load after a save checks it, and
    // it is cleared even when this load fails.
    const std::optional<bool> expected = std::exchange(savedEnabled_, std::nullopt);
    std::optional<NftablesRuleset::TableState> state;
    if (!tableIsMissing(result)) {
        if (std::optional<PlatformError> error = commandError(program, result)) {
            return error;
        }
        state = NftablesRuleset::parseListing(result.standardError);
        if (!state) {
            return PlatformError{errorDomain, 0,
                                 QStringLiteral("nft listed the table in a form not understood")};
        }
    }
    // Without a table this is false. Example: after saving enabled, a listing that redirects UDP
    // to listenPort_ but has no TCP rule gives false, and the check below reports the redirect as
    // not in place.
    const bool redirecting = state && state->redirectsTo(listenPort_, uidOf(proxyUser_));
    if (expected && *expected != redirecting) {
        return PlatformError{
            errorDomain, 0,
            *expected
                ? QStringLiteral("The DNS redirect to port %1 is not in place after saving").arg(listenPort_)
                : QStringLiteral("The DNS redirect is still in place after removing it")};
    }
    // Only a successful load gets here, so a failed one leaves the previous provider and enabled
    // values as they were; a listed table names this manager's provider even when it does not
    // redirect.
    providerProtocol_ =
        state ? std::optional(DNSProxyProviderProtocol{providerBundleIdentifier_}) : std::nullopt;
    enabled_ = redirecting;
    return std::nullopt;
}

void NftablesProxyManager::saveToPreferences(Completion completion) {
    // Failures are queued, not called directly, so the completion always runs later on this
    // object's thread, as it does after the background command.
    auto fail = [this, &completion](const QString& text) {
        const PlatformError error{errorDomain, 0, text};
        QMetaObject::invokeMethod(
            this, [completion, error] { completion(error); }, Qt::QueuedConnection);
    };
    if (enabled_ && !providerProtocol_) {
        return fail(QStringLiteral("No DNS proxy provider is set"));
    }
    if (providerProtocol_ && providerProtocol_->providerBundleIdentifier != providerBundleIdentifier_) {
        return fail(QStringLiteral("Unknown DNS proxy provider ") +
                    providerProtocol_->providerBundleIdentifier);
    }
    // Owner-only file in the user's temporary folder; it goes when the command has run.
    auto ruleset =
        std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/hushgate_nft_XXXXXX"));
    const QByteArray text =
        (enabled_ ? NftablesRuleset::rulesetText(listenPort_, proxyUser_) : NftablesRuleset::removalText())
            .toUtf8();
    if (!ruleset->open() || ruleset->write(text) != text.size() || !ruleset->flush()) {
        return fail(QStringLiteral("Failed to write the ruleset file: ") + ruleset->errorString());
    }
    ruleset->close();
    const QString command = QStringLiteral("LC_ALL=C nft -f ") + shellQuoted(ruleset->fileName());
    // enabled_ is copied now so a setEnabled call while nft runs cannot change what the save
    // records.
    const bool enabling = enabled_;
    const QString program = elevationProgram();
    runInBackground<PrivilegedResult>(
        this, [program, command] { return runPrivileged(program, command); },
        [this, program, ruleset, enabling, completion = std::move(completion)](PrivilegedResult result) {
            // The shared_ptr captured here keeps the temporary file until nft has read it; the
            // file is deleted before the outcome is reported.
            ruleset->remove();
            std::optional<PlatformError> error = commandError(program, result);
            // Only a successful save arms the check in the next load; a failed one clears any
            // pending expectation.
            savedEnabled_ = error ? std::nullopt : std::optional(enabling);
            completion(error);
        });
}
