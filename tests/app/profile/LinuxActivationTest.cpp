#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FakeElevation.h"
#include "IsolatedEnvironment.h"
#include "NftablesProxyManager.h"
#include "PrivilegedRunner.h"
#include "SystemdExtensionManager.h"

namespace {

using IsolatedEnvironment::waitUntil;

// Collects the verdict of one request.
class Verdicts : public ExtensionRequestDelegate {
public:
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

TEST_P(SystemdExtensionManagerTest, EnablesAndStartsTheUnitWithAdministratorRights) {
    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", GetParam().elevation);
    FakeElevation::setMode("HUSHGATE_FAKE_SYSTEMCTL", GetParam().systemctl);
    SystemdExtensionManager manager;
    Verdicts verdicts;
    manager.submitActivationRequest(QStringLiteral("com.tarnwick.hushgate.proxy"), verdicts);
    EXPECT_FALSE(verdicts.answered()) << "the verdict comes later, on the main thread";
    ASSERT_TRUE(waitUntil([&] { return verdicts.answered(); }));

    EXPECT_EQ(verdicts.result, GetParam().result);
    EXPECT_EQ(verdicts.error, GetParam().error);
    EXPECT_EQ(FakeElevation::calls().value(0),
              QStringLiteral("elevate: systemctl enable --now com.tarnwick.hushgate.proxy.service"));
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
                        PlatformError{
                            "systemd", 1,
                            "Failed to enable unit: Unit file com.tarnwick.hushgate.proxy.service does not "
                            "exist."}},
                    SystemdCase{"FailsWithoutText", "run", "silent-fail", std::nullopt,
                                PlatformError{"systemd", 4, "systemctl exited with status 4"}}),
    [](const testing::TestParamInfo<SystemdCase>& row) { return std::string(row.param.name); });

TEST(SystemdExtensionManagerLaunchTest, RunningUnitCompletesWithoutAskingForAdministratorRights) {
    FakeElevation::install();
    FakeElevation::setMode("HUSHGATE_FAKE_UNIT_STATE", QStringLiteral("running"));
    SystemdExtensionManager manager;
    Verdicts verdicts;
    manager.submitActivationRequest(QStringLiteral("com.tarnwick.hushgate.proxy"), verdicts);
    ASSERT_TRUE(waitUntil([&] { return verdicts.answered(); }));

    EXPECT_EQ(verdicts.result, 0);
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

TEST(SystemdExtensionManagerLaunchTest, MissingElevationProgramIsARequestFailure) {
    FakeElevation::install();
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
        .setValue(QStringLiteral("elevationProgram"), QStringLiteral("/nonexistent/pkexec"));
    SystemdExtensionManager manager;
    Verdicts verdicts;
    manager.submitActivationRequest(QStringLiteral("com.tarnwick.hushgate.proxy"), verdicts);
    ASSERT_TRUE(waitUntil([&] { return verdicts.answered(); }));
    ASSERT_TRUE(verdicts.error.has_value());
    EXPECT_TRUE(verdicts.error->localizedDescription.startsWith(
        QStringLiteral("Failed to run /nonexistent/pkexec: ")));
    FakeElevation::install();
}

TEST(SystemdExtensionManagerLaunchTest, IdentifierThatIsNoUnitNameNeverReachesTheShell) {
    FakeElevation::install();
    SystemdExtensionManager manager;
    Verdicts verdicts;
    manager.submitActivationRequest(QStringLiteral("x; touch /tmp/owned"), verdicts);
    ASSERT_TRUE(waitUntil([&] { return verdicts.answered(); }));
    ASSERT_TRUE(verdicts.error.has_value());
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

// The redirect table through the fake nft: load, change, save, load again.
class NftablesProxyManagerTest : public testing::Test {
protected:
    void SetUp() override { FakeElevation::install(); }

    std::optional<PlatformError> run(void (DNSProxyManager::*operation)(DNSProxyManager::Completion)) {
        std::optional<std::optional<PlatformError>> outcome;
        (manager.*operation)([&](std::optional<PlatformError> error) { outcome = error; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(PlatformError{"test", -1, "no answer"});
    }
    std::optional<PlatformError> load() { return run(&DNSProxyManager::loadFromPreferences); }
    std::optional<PlatformError> save() { return run(&DNSProxyManager::saveToPreferences); }

    NftablesProxyManager manager{QStringLiteral("com.tarnwick.hushgate.proxy"), 53, QStringLiteral("nobody")};
};

TEST_F(NftablesProxyManagerTest, SavingEnabledPutsTheRedirectInPlaceAndTheReloadConfirmsIt) {
    EXPECT_EQ(load(), std::nullopt) << "no table yet is an empty configuration";
    EXPECT_EQ(manager.providerProtocol(), std::nullopt);
    EXPECT_FALSE(manager.isEnabled());

    manager.setProviderProtocol(DNSProxyProviderProtocol{QStringLiteral("com.tarnwick.hushgate.proxy")});
    manager.setEnabled(true);
    EXPECT_EQ(save(), std::nullopt);
    QFile table(FakeElevation::nftStatePath());
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(table.readAll()), NftablesRuleset::rulesetText(53, QStringLiteral("nobody")));

    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(manager.providerProtocol(),
              DNSProxyProviderProtocol{QStringLiteral("com.tarnwick.hushgate.proxy")});
    EXPECT_TRUE(manager.isEnabled());

    const QStringList calls = FakeElevation::calls();
    ASSERT_EQ(calls.size(), 6);
    EXPECT_EQ(calls[0], QStringLiteral("elevate: LC_ALL=C nft -j list table inet hushgate 1>&2"));
    EXPECT_TRUE(calls[2].startsWith(QStringLiteral("elevate: LC_ALL=C nft -f '"))) << calls[2].toStdString();
    const QString rulesetFile = calls[3].mid(QStringLiteral("nft -f ").size());
    EXPECT_FALSE(QFile::exists(rulesetFile)) << "the ruleset file goes once nft has read it";
}

TEST_F(NftablesProxyManagerTest, SavingDisabledRemovesTheTable) {
    manager.setProviderProtocol(DNSProxyProviderProtocol{QStringLiteral("com.tarnwick.hushgate.proxy")});
    manager.setEnabled(true);
    ASSERT_EQ(save(), std::nullopt);
    manager.setEnabled(false);
    EXPECT_EQ(save(), std::nullopt);
    EXPECT_FALSE(QFile::exists(FakeElevation::nftStatePath()));
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_FALSE(manager.isEnabled());
}

TEST_F(NftablesProxyManagerTest, ReloadThatFindsAnotherRedirectFailsTheVerification) {
    manager.setProviderProtocol(DNSProxyProviderProtocol{QStringLiteral("com.tarnwick.hushgate.proxy")});
    manager.setEnabled(true);
    ASSERT_EQ(save(), std::nullopt);
    FakeElevation::setMode("HUSHGATE_FAKE_NFT", QStringLiteral("wrong-port"));
    EXPECT_EQ(load(),
              (PlatformError{"nftables", 0, "The DNS redirect to port 53 is not in place after saving"}));
    EXPECT_EQ(load(), std::nullopt) << "a plain load reports what it finds";
    EXPECT_FALSE(manager.isEnabled());
}

struct NftFailure {
    const char* name;
    const char* variable;
    const char* mode;
    PlatformError error;
};

class NftablesFailureTest : public NftablesProxyManagerTest,
                            public testing::WithParamInterface<NftFailure> {};

TEST_P(NftablesFailureTest, SaveFailsWithTheToolsReason) {
    FakeElevation::setMode(GetParam().variable, GetParam().mode);
    manager.setProviderProtocol(DNSProxyProviderProtocol{QStringLiteral("com.tarnwick.hushgate.proxy")});
    manager.setEnabled(true);
    std::optional<PlatformError> error = save();
    ASSERT_TRUE(error.has_value());
    if (GetParam().error.code == 1) {  // nft names the temporary file; compare what follows it
        EXPECT_TRUE(error->localizedDescription.endsWith(GetParam().error.localizedDescription))
            << error->localizedDescription.toStdString();
        error->localizedDescription = GetParam().error.localizedDescription;
    }
    EXPECT_EQ(*error, GetParam().error);
    EXPECT_FALSE(QFile::exists(FakeElevation::nftStatePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NftablesFailureTest,
    testing::Values(NftFailure{"Refused",
                               "HUSHGATE_FAKE_ELEVATION",
                               "refuse",
                               {"nftables", 126, "Authorization to change the DNS redirect was refused"}},
                    NftFailure{"RulesetRejected",
                               "HUSHGATE_FAKE_NFT",
                               "fail-load",
                               {"nftables", 1, ":6:14-23: Error: User does not exist"}}),
    [](const testing::TestParamInfo<NftFailure>& row) { return std::string(row.param.name); });

TEST_F(NftablesProxyManagerTest, EnabledWithoutProviderIsRefusedBeforeAnyCommand) {
    manager.setEnabled(true);
    EXPECT_EQ(save(), (PlatformError{"nftables", 0, "No DNS proxy provider is set"}));
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

}  // namespace
