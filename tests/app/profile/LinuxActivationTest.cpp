/*
 * Runs the Linux activation path against the fake pkexec and systemctl that FakeElevation
 * installs. Each test sets the scripts' modes and lets SystemdExtensionManager or
 * SystemdProxyManager act. It then waits for the asynchronous answer and checks both the verdict
 * and the log of calls. Unit property parsing and the helper's request layout are checked
 * alongside.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AdminHelper.h"
#include "FakeElevation.h"
#include "IsolatedEnvironment.h"
#include "SystemdExtensionManager.h"
#include "SystemdProxyManager.h"
#include "UnitState.h"

namespace {

using IsolatedEnvironment::waitUntil;

// The unit names the tests expect are this identifier followed by .socket and .service, as in the
// systemctl line checked after saving.
const QString proxy = QStringLiteral("com.tarnwick.hushgate.proxy");

// Collects the verdict of one request.
class Verdicts : public ExtensionRequestDelegate {
public:
    // Always answers replace, so a replacement question never holds up an activation in these
    // tests.
    ReplacementAction requestActionForReplacingExtension(const ExtensionProperties&,
                                                         const ExtensionProperties&) override {
        return ReplacementAction::replace;
    }
    void requestNeedsUserApproval() override { ++approvals; }
    void requestDidFinishWithResult(int value) override { result = value; }
    void requestDidFailWithError(const PlatformError& value) override { error = value; }
    bool answered() const { return result.has_value() || error.has_value(); }

    int approvals = 0;
    std::optional<int> result;
    std::optional<PlatformError> error;
};

// The manager must not answer inside submitActivationRequest: the verdict arrives later through
// the loop waitUntil runs. On a timeout the returned Verdicts holds neither result nor error, so
// the caller's comparisons fail.
Verdicts activate(const QString& identifier = proxy) {
    SystemdExtensionManager manager;
    Verdicts verdicts;
    manager.submitActivationRequest(identifier, verdicts);
    EXPECT_FALSE(verdicts.answered()) << "the verdict comes later, on the main thread";
    EXPECT_TRUE(waitUntil([&] { return verdicts.answered(); }));
    return verdicts;
}

// One outcome row: the two modes handed to the fake scripts and the result or error the verdict
// must then carry.
struct SystemdCase {
    const char* name;
    const char* elevation;  // HUSHGATE_FAKE_ELEVATION
    const char* systemctl;  // HUSHGATE_FAKE_SYSTEMCTL
    std::optional<int> result;
    std::optional<PlatformError> error;
};

class SystemdExtensionManagerTest : public testing::TestWithParam<SystemdCase> {
protected:
    void SetUp() override { FakeElevation::install(); }
};

TEST_P(SystemdExtensionManagerTest, EnablesAndStartsTheUnitThroughTheHelper) {
    // Modes are set after SetUp, since install unsets them.
    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", GetParam().elevation);
    FakeElevation::setMode("HUSHGATE_FAKE_SYSTEMCTL", GetParam().systemctl);
    const Verdicts verdicts = activate();
    EXPECT_EQ(verdicts.result, GetParam().result);
    EXPECT_EQ(verdicts.error, GetParam().error);
    // Every row, refusals and failures included, expects exactly one logged elevation,
    // enable-unit, so each outcome comes after one pkexec run.
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"enable-unit"});
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SystemdExtensionManagerTest,
    testing::Values(SystemdCase{"Started", "run", "ok", 0, std::nullopt},
                    SystemdCase{"DialogDismissed", "refuse", "ok", std::nullopt,
                                PlatformError{"systemd", 126,
                                              "Authorization to start the DNS proxy service was refused"}},
                    SystemdCase{"NotAuthorized", "deny", "ok", std::nullopt,
                                PlatformError{"systemd", 127,
                                              "Authorization to start the DNS proxy service was refused"}},
                    SystemdCase{
                        "UnitMissing", "run", "fail", std::nullopt,
                        PlatformError{"systemd", 6,
                                      "Failed to enable unit: Unit file com.tarnwick.hushgate.proxy.service "
                                      "does not exist.\nsystemctl exited with status 1"}},
                    SystemdCase{"FailsWithoutText", "garble", "ok", std::nullopt,
                                PlatformError{"systemd", 1, QString::fromUtf8("bad \xFF\xFE bytes")}}),
    [](const testing::TestParamInfo<SystemdCase>& row) { return std::string(row.param.name); });

// With the fake unit already running, the answer is 0 and the log stays empty: neither pkexec nor
// systemctl wrote a line.
TEST(SystemdExtensionManagerLaunchTest, RunningUnitCompletesWithoutAskingForAdministratorRights) {
    FakeElevation::install();
    FakeElevation::setMode("HUSHGATE_FAKE_UNIT_STATE", QStringLiteral("running"));
    const Verdicts verdicts = activate();
    EXPECT_EQ(verdicts.result, 0);
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

// A missing pkexec or helper is reported as missing, never as a refused password.
TEST(SystemdExtensionManagerLaunchTest, MissingToolIsNamed) {
    const struct {
        const char* variable;
        const char* path;
        const char* message;
    } cases[] = {
        {"HUSHGATE_ELEVATE", "/nonexistent/pkexec",
         "Failed to run privileged command: /nonexistent/pkexec is missing: No such file or directory"},
        {"HUSHGATE_ADMIN_HELPER", "/nonexistent/hushgate-admin",
         "Failed to run privileged command: the administrator helper /nonexistent/hushgate-admin is "
         "missing: No such file or directory"}};
    // install at the top of each pass restores the seam the previous case broke, so only one tool
    // is missing at a time.
    for (const auto& c : cases) {
        FakeElevation::install();
        qputenv(c.variable, c.path);
        const Verdicts verdicts = activate();
        ASSERT_TRUE(verdicts.error.has_value());
        EXPECT_EQ(verdicts.error->localizedDescription, QString::fromUtf8(c.message));
        // The list is empty for the missing helper too, so that failure is found before a pkexec
        // call is logged.
        EXPECT_TRUE(FakeElevation::elevations().isEmpty());
    }
    // Restores the seams after the last case so later tests in the process find the fake tools
    // again.
    FakeElevation::install();
}

TEST(SystemdExtensionManagerLaunchTest, OnlyTheProxysUnitIsActivated) {
    FakeElevation::install();
    // An identifier carrying shell syntax must end in an error with no logged call at all, not
    // even of systemctl.
    const Verdicts verdicts = activate(QStringLiteral("x; touch /tmp/owned"));
    ASSERT_TRUE(verdicts.error.has_value());
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

TEST(UnitStateTest, ReadsTheProperties) {
    const UnitState running = parseUnitState("LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n");
    EXPECT_TRUE(running.exists());
    EXPECT_TRUE(running.enabledAndActive());
    const UnitState missing = parseUnitState("LoadState=not-found\nUnitFileState=\nActiveState=inactive\n");
    EXPECT_FALSE(missing.exists());
    // An enabled unit whose ActiveState is failed is not enabled and active; the input has no
    // LoadState line at all.
    EXPECT_FALSE(parseUnitState("UnitFileState=enabled\nActiveState=failed\n").enabledAndActive());
}

// The configuration as the unit's state, through the fake systemctl.
class SystemdProxyManagerTest : public testing::Test {
protected:
    void SetUp() override { FakeElevation::install(); }

    // Calls one asynchronous operation through a member pointer and waits for its completion. The
    // outer optional records whether the completion ran; if not, "no answer" is returned so a
    // timeout cannot pass for success, nullopt.
    std::optional<PlatformError> run(void (DNSProxyManager::*operation)(DNSProxyManager::Completion)) {
        std::optional<std::optional<PlatformError>> outcome;
        (manager.*operation)([&](std::optional<PlatformError> error) { outcome = error; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(PlatformError{"test", -1, "no answer"});
    }
    std::optional<PlatformError> load() { return run(&DNSProxyManager::loadFromPreferences); }
    std::optional<PlatformError> save() { return run(&DNSProxyManager::saveToPreferences); }
    void enable() {
        manager.setProviderProtocol(DNSProxyProviderProtocol{proxy});
        manager.setEnabled(true);
    }

    SystemdProxyManager manager{proxy};
};

TEST_F(SystemdProxyManagerTest, SavingEnabledStartsTheUnitAndTheReloadConfirmsIt) {
    EXPECT_EQ(load(), std::nullopt);
    // Loading finds the provider protocol but reports it disabled, since install emptied the fake
    // unit's state.
    EXPECT_EQ(manager.providerProtocol(), DNSProxyProviderProtocol{proxy}) << "the unit is installed";
    EXPECT_FALSE(manager.isEnabled());

    enable();
    EXPECT_EQ(save(), std::nullopt);
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(manager.isEnabled());
    // A save that turns the unit on costs exactly one elevation, and the helper enables socket and
    // service together with --now.
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"enable-unit"});
    EXPECT_TRUE(FakeElevation::calls().contains(
        "systemctl enable --now com.tarnwick.hushgate.proxy.socket com.tarnwick.hushgate.proxy.service"));
}

TEST_F(SystemdProxyManagerTest, RunningUnitIsSavedWithoutAskingForAdministratorRights) {
    FakeElevation::setMode("HUSHGATE_FAKE_UNIT_STATE", QStringLiteral("running"));
    // With the unit already running, the first load reports it enabled and the later save logs no
    // call at all.
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(manager.isEnabled());
    enable();
    EXPECT_EQ(save(), std::nullopt);
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

TEST_F(SystemdProxyManagerTest, ReloadThatFindsTheUnitStoppedFailsTheVerification) {
    ASSERT_EQ(load(), std::nullopt);
    enable();
    FakeElevation::setMode("HUSHGATE_FAKE_SYSTEMCTL", QStringLiteral("silent-fail"));
    // In silent-fail mode systemctl exits with status 4 and prints nothing, so the error holds
    // only the status line, unlike the UnitMissing row.
    EXPECT_EQ(save(), (PlatformError{"systemd", 6, "systemctl exited with status 4"}));
    EXPECT_EQ(load(), std::nullopt) << "a failed save leaves nothing to verify";

    FakeElevation::setMode("HUSHGATE_FAKE_SYSTEMCTL", QStringLiteral("ok"));
    enable();
    ASSERT_EQ(save(), std::nullopt);
    // The fake unit's state lives in the log path plus .unit; deleting it makes the unit look
    // disabled and inactive to the verifying load.
    QFile::remove(QString::fromLocal8Bit(qgetenv("HUSHGATE_FAKE_LOG")) + ".unit");  // stopped meanwhile
    EXPECT_EQ(
        load(),
        (PlatformError{"systemd", 0,
                       "The DNS proxy service is not enabled and running after saving (disabled/inactive)"}));
}

TEST_F(SystemdProxyManagerTest, RefusedBeforeAnyRequest) {
    manager.setEnabled(true);
    EXPECT_EQ(save(), (PlatformError{"systemd", 0, "No DNS proxy provider is set"}));
    manager.setProviderProtocol(DNSProxyProviderProtocol{proxy});
    manager.setEnabled(false);
    EXPECT_TRUE(save().has_value()) << "turning the redirect off is an administrator's work";
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

// The request is the operation on the first line and each argument on its own line, every line
// ending in a newline, even with no arguments.
TEST(AdminHelperTest, RequestIsTheOperationThenOneLinePerArgument) {
    EXPECT_EQ(AdminHelper::requestText("hosts", {"a.test", "b.test"}), QByteArray("hosts\na.test\nb.test\n"));
    EXPECT_EQ(AdminHelper::requestText("enable-unit"), QByteArray("enable-unit\n"));
}

}  // namespace
