/*
 * Drives DNSProfileService's install-and-activate flow with fake extension and proxy managers.
 * installAndActivate submits one activation request and keeps the delegate, and the test then
 * answers through that delegate and waits until isInstalling turns false. A completed verdict
 * leads to load, provider set, enable, save and a second load on the proxy manager, whose
 * completions come back on other threads. A failure at any step ends the flow with a message in
 * lastError and a log line. The fixture hands both managers to the service as owned pointers and
 * keeps raw pointers to inspect them.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include "DNSProfileService.h"
#include "IsolatedEnvironment.h"

namespace {

using IsolatedEnvironment::waitUntil;

class FakeExtensionManager : public ExtensionManager {
public:
    // Only records the request; the stored pointer is how tests deliver the verdict later.
    void submitActivationRequest(const QString& identifier, ExtensionRequestDelegate& requester) override {
        identifiers.append(identifier);
        delegate = &requester;
    }
    QStringList identifiers;
    ExtensionRequestDelegate* delegate = nullptr;
};

// Records the calls; each completion answers from a thread of its own, with the error set for that step.
class FakeProxyManager : public DNSProxyManager {
public:
    void loadFromPreferences(Completion completion) override {
        calls.append(QStringLiteral("load"));
        // calls already holds this load, so the first load sees a count of 1 and takes loadError;
        // every later load, the one after saving, takes reloadError.
        answer(calls.count(QStringLiteral("load")) == 1 ? loadError : reloadError, std::move(completion));
    }
    void saveToPreferences(Completion completion) override {
        calls.append(QStringLiteral("save"));
        answer(saveError, std::move(completion));
    }
    std::optional<DNSProxyProviderProtocol> providerProtocol() const override { return protocol; }
    void setProviderProtocol(std::optional<DNSProxyProviderProtocol> value) override {
        calls.append(QStringLiteral("setProviderProtocol ") +
                     (value ? value->providerBundleIdentifier : "none"));
        protocol = value;
    }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        calls.append(QStringLiteral("setEnabled ") + (value ? "true" : "false"));
        enabled = value;
    }

    // Preset error for each step; nullopt makes that step succeed.
    std::optional<PlatformError> loadError, saveError, reloadError;
    bool holdCompletions = false;  // keep them for the test to release
    QList<std::function<void()>> held;
    QStringList calls;
    std::optional<DNSProxyProviderProtocol> protocol;
    bool enabled = false;

private:
    // The completion runs on a new thread that is joined at once, so the caller still waits for it
    // while the service gets its callback off its own thread. With holdCompletions the call is
    // stored instead, and the test decides when to run it.
    void answer(std::optional<PlatformError> error, Completion completion) {
        auto run = [error, completion = std::move(completion)] {
            std::thread([&] { completion(error); }).join();
        };
        if (holdCompletions) {
            held.append(run);
        } else {
            run();
        }
    }
};

// Error values for the tables; only their descriptions and messages are compared.
const PlatformError saveFailure{QStringLiteral("NEConfigurationErrorDomain"), 5,
                                QStringLiteral("permission denied")};
const PlatformError requestFailure{QStringLiteral("OSSystemExtensionErrorDomain"), 4,
                                   QStringLiteral("Extension not found in App bundle")};

class ActivationTest : public testing::Test {
protected:
    ActivationTest() {
        auto extensions = std::make_unique<FakeExtensionManager>();
        auto proxy = std::make_unique<FakeProxyManager>();
        extensionManager = extensions.get();
        proxyManager = proxy.get();
        // The service owns both managers, and the raw pointers stay valid as long as service
        // lives. The notifier path names no socket.
        service = std::make_unique<DNSProfileService>(std::move(extensions), std::move(proxy), temp.path(),
                                                      ReloadNotifier(temp.path() + QStringLiteral("/none")));
        // Every log line is collected so tests compare the full sequence.
        service->setLogSink([this](const QString& line) { log.append(line); });
    }

    // Starts the flow and checks the state while the verdict is awaited.
    void startAndAwaitVerdict() {
        // Checked before any verdict: exactly one request for the proxy extension, a delegate
        // held, installing with a continuation waiting, nothing installed and no error.
        service->installAndActivate();
        ASSERT_EQ(extensionManager->identifiers, QStringList{"com.tarnwick.hushgate.proxy"});
        ASSERT_NE(extensionManager->delegate, nullptr);
        EXPECT_TRUE(service->isInstalling());
        EXPECT_TRUE(service->hasInstallationContinuation());
        EXPECT_FALSE(service->isExtensionInstalled());
        EXPECT_EQ(service->lastError(), std::nullopt);
    }
    // The flow counts as over once isInstalling is false again.
    bool finished() const { return !service->isInstalling(); }

    QTemporaryDir temp;
    FakeExtensionManager* extensionManager = nullptr;
    FakeProxyManager* proxyManager = nullptr;
    std::unique_ptr<DNSProfileService> service;
    QStringList log;
};

const QString submitted = QStringLiteral("[Hushgate] Submitted system extension activation request");
const QString installed = QStringLiteral("[Hushgate] System extension installed successfully");
const QString activated = QStringLiteral("[Hushgate] DNS proxy activated successfully");
// Proxy calls of a fully successful configuration: first load, provider set, enable, save, then a
// second load.
const QStringList fullConfiguration{"load", "setProviderProtocol com.tarnwick.hushgate.proxy",
                                    "setEnabled true", "save", "load"};

// One run of the flow: the verdict, then what the proxy configuration answers.
struct FlowCase {
    const char* name;
    std::optional<int> result;             // request finished with this result ...
    std::optional<PlatformError> failure;  // ... or failed with this error
    // Errors preset on the proxy manager for the first load, the save and the later load.
    std::optional<PlatformError> loadError, saveError, reloadError;
    bool extensionInstalled;
    bool proxyActive;
    std::optional<QString> lastError;
    QStringList configuration;
    QStringList log;
};

class FlowTest : public ActivationTest, public testing::WithParamInterface<FlowCase> {};

TEST_P(FlowTest, EndsInTheStateAndLogOfItsVerdict) {
    const FlowCase& flow = GetParam();
    proxyManager->loadError = flow.loadError;
    proxyManager->saveError = flow.saveError;
    proxyManager->reloadError = flow.reloadError;
    // Attached before starting, so both the rise and the fall of isInstalling are counted.
    QSignalSpy installing(service.get(), &DNSProfileService::isInstallingChanged);
    startAndAwaitVerdict();

    if (flow.result) {
        extensionManager->delegate->requestDidFinishWithResult(*flow.result);
    } else {
        extensionManager->delegate->requestDidFailWithError(*flow.failure);
    }
    // Configuration finishes on other threads, so the test polls instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return finished(); }));

    EXPECT_EQ(service->isExtensionInstalled(), flow.extensionInstalled);
    EXPECT_EQ(service->isProxyActive(), flow.proxyActive);
    EXPECT_EQ(service->lastError(), flow.lastError);
    EXPECT_FALSE(service->hasInstallationContinuation());
    EXPECT_EQ(proxyManager->calls, flow.configuration);
    EXPECT_EQ(log, flow.log);
    EXPECT_EQ(installing.size(), 2) << "true at the start, false at the end";
}

const QString rebootReason = QStringLiteral("System extension will be available after reboot");

// Results 0 and 2 both install and activate, while result 1 means a reboot is needed and stops
// before any proxy call. A request error is reported through its description. A load, save or
// reload failure keeps the extension installed but the proxy inactive, with the calls cut off
// right after the failing step: SaveFails stops after the first four.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, FlowTest,
    testing::Values(
        FlowCase{
            "Completed",
            0,
            {},
            {},
            {},
            {},
            true,
            true,
            std::nullopt,
            fullConfiguration,
            {submitted, "[Hushgate] System extension request finished with result: 0", installed, activated}},
        FlowCase{
            "OtherResultCountsAsCompleted",
            2,
            {},
            {},
            {},
            {},
            true,
            true,
            std::nullopt,
            fullConfiguration,
            {submitted, "[Hushgate] System extension request finished with result: 2", installed, activated}},
        FlowCase{"NeedsReboot",
                 1,
                 {},
                 {},
                 {},
                 {},
                 false,
                 false,
                 QStringLiteral("Failed to install/activate: ") + rebootReason,
                 {},
                 {submitted, "[Hushgate] System extension request finished with result: 1",
                  "[Hushgate] Failed to install/activate: Error Domain=DNSProfileService Code=1 \"" +
                      rebootReason + "\""}},
        FlowCase{"RequestFailed",
                 {},
                 requestFailure,
                 {},
                 {},
                 {},
                 false,
                 false,
                 QStringLiteral("Failed to install/activate: Extension not found in App bundle"),
                 {},
                 {submitted, "[Hushgate] System extension request failed: " + requestFailure.description(),
                  "[Hushgate] Failed to install/activate: " + requestFailure.description()}},
        FlowCase{"LoadFails",
                 0,
                 {},
                 saveFailure,
                 {},
                 {},
                 true,
                 false,
                 QStringLiteral("Failed to install/activate: permission denied"),
                 {"load"},
                 {submitted, "[Hushgate] System extension request finished with result: 0", installed,
                  "[Hushgate] Failed to install/activate: " + saveFailure.description()}},
        FlowCase{"SaveFails",
                 0,
                 {},
                 {},
                 saveFailure,
                 {},
                 true,
                 false,
                 QStringLiteral("Failed to install/activate: permission denied"),
                 fullConfiguration.mid(0, 4),
                 {submitted, "[Hushgate] System extension request finished with result: 0", installed,
                  "[Hushgate] Failed to install/activate: " + saveFailure.description()}},
        FlowCase{"ReloadFails",
                 0,
                 {},
                 {},
                 {},
                 saveFailure,
                 true,
                 false,
                 QStringLiteral("Failed to install/activate: permission denied"),
                 fullConfiguration,
                 {submitted, "[Hushgate] System extension request finished with result: 0", installed,
                  "[Hushgate] Failed to install/activate: " + saveFailure.description()}}),
    [](const testing::TestParamInfo<FlowCase>& row) { return std::string(row.param.name); });

// A user-approval callback is only logged: the flow keeps waiting with its continuation and
// touches no proxy setting, and a later verdict still completes it.
TEST_F(ActivationTest, UserApprovalKeepsTheFlowWaitingUntilAVerdictArrives) {
    startAndAwaitVerdict();
    extensionManager->delegate->requestNeedsUserApproval();
    // Lets queued work from the callback run before the log is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList{submitted,
                                "[Hushgate] System extension needs user approval - check System "
                                "Settings → Privacy & Security → Network Extensions"}));
    EXPECT_TRUE(service->isInstalling());
    EXPECT_TRUE(service->hasInstallationContinuation());
    EXPECT_TRUE(proxyManager->calls.isEmpty());

    extensionManager->delegate->requestDidFinishWithResult(0);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    EXPECT_TRUE(service->isProxyActive());
}

// The delegate answers replace even when old and new properties are identical, logs both
// identifiers and keeps waiting for the verdict.
TEST_F(ActivationTest, ReplacementIsAlwaysAnsweredWithReplace) {
    startAndAwaitVerdict();
    const ExtensionProperties same{QStringLiteral("com.tarnwick.hushgate.proxy"), QStringLiteral("1"),
                                   QStringLiteral("1.0")};
    EXPECT_EQ(extensionManager->delegate->requestActionForReplacingExtension(same, same),
              ReplacementAction::replace);
    // Pins the numeric value of replace to 1 as well as its name.
    EXPECT_EQ(static_cast<int>(ReplacementAction::replace), 1);
    EXPECT_EQ(log.last(),
              QStringLiteral("[Hushgate] Replacing existing extension com.tarnwick.hushgate.proxy with "
                             "com.tarnwick.hushgate.proxy"));
    EXPECT_TRUE(service->hasInstallationContinuation());
}

// With completions held, the state between verdict and configuration becomes visible. The
// extension already counts as installed and the continuation is released, but the flow stays
// installing and the proxy inactive until every held step has answered.
TEST_F(ActivationTest, ConfiguringStateHoldsUntilTheProxyConfigurationAnswers) {
    proxyManager->holdCompletions = true;
    startAndAwaitVerdict();
    extensionManager->delegate->requestDidFinishWithResult(0);
    ASSERT_TRUE(waitUntil([&] { return proxyManager->held.size() == 1; }));
    EXPECT_TRUE(service->isInstalling());
    EXPECT_TRUE(service->isExtensionInstalled());
    EXPECT_FALSE(service->isProxyActive());
    EXPECT_FALSE(service->hasInstallationContinuation());

    // Each released completion triggers the next proxy step, which is held again. The wait ends
    // when a new one arrives or the flow finishes, so the steps run one at a time in order.
    while (!proxyManager->held.isEmpty()) {
        proxyManager->held.takeFirst()();
        waitUntil([&] { return !proxyManager->held.isEmpty() || finished(); });
    }
    EXPECT_TRUE(finished());
    EXPECT_TRUE(service->isProxyActive());
    EXPECT_EQ(proxyManager->calls, fullConfiguration);
}

// Only the first verdict counts: result 1 ends the flow with the reboot message. The later result
// 0 is logged once but installs nothing and starts no proxy call.
TEST_F(ActivationTest, SecondVerdictIsLoggedAndIgnored) {
    startAndAwaitVerdict();
    extensionManager->delegate->requestDidFinishWithResult(1);
    extensionManager->delegate->requestDidFinishWithResult(0);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    // Runs anything the ignored verdict queued, so its effects would show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(service->isExtensionInstalled());
    EXPECT_EQ(service->lastError(), QStringLiteral("Failed to install/activate: ") + rebootReason);
    EXPECT_EQ(log.count(QStringLiteral("[Hushgate] System extension request finished with result: 0")), 1);
    EXPECT_TRUE(proxyManager->calls.isEmpty());
}

// A new run clears the previous error as soon as it starts, with exactly one lastErrorChanged.
TEST_F(ActivationTest, NewRunClearsTheLastErrorAtItsStart) {
    startAndAwaitVerdict();
    extensionManager->delegate->requestDidFailWithError(requestFailure);
    ASSERT_TRUE(waitUntil([&] { return finished(); }));
    ASSERT_TRUE(service->lastError().has_value());

    QSignalSpy errorChanges(service.get(), &DNSProfileService::lastErrorChanged);
    service->installAndActivate();
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_EQ(errorChanges.size(), 1);
}

}  // namespace
