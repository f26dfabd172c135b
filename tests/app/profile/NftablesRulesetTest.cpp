/*
 * Checks NftablesRuleset from both sides. parseListing turns nft's JSON listing into a TableState
 * whose redirectsTo says whether a user is exempted before UDP and TCP port 53 are redirected. The
 * generated text must match the packaged file and, under root, load and unload in real nft inside
 * a private network namespace.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "NftablesRuleset.h"

namespace {

using NftablesRuleset::parseListing;
using NftablesRuleset::TableState;

// Builds a listing of the inet hushgate table with its nat output chain; each appended rule string
// begins with a comma, so they join without separators of their own.
QByteArray listing(const QString& rules) {
    return (QStringLiteral(R"({"nftables": [{"metainfo": {"version": "1.0.6"}},
        {"table": {"family": "inet", "name": "hushgate", "handle": 2}},
        {"chain": {"family": "inet", "table": "hushgate", "name": "output", "handle": 1, "type": "nat",
                   "hook": "output", "prio": -100, "policy": "accept"}})") +
            rules + QStringLiteral("]}"))
        .toUtf8();
}

QString rule(const QString& expressions) {
    return QStringLiteral(
               R"(, {"rule": {"family": "inet", "table": "hushgate", "chain": "output", "expr": [)") +
           expressions + QStringLiteral("]}}");
}

// Exemption rule: a socket owned by skuid 65534 matches and returns before any later rule of the
// chain.
const QString exemptNobody =
    rule(R"({"match": {"op": "==", "left": {"meta": {"key": "skuid"}}, "right": 65534}}, {"return": null})");
// Always matches destination port 53; the argument only sets where traffic is redirected, filling
// %2 after the protocol fills %1.
QString redirect(const char* protocol, int port) {
    return rule(
        QStringLiteral(R"({"match": {"op": "==", "left": {"payload": {"protocol": "%1", "field": "dport"}},
        "right": 53}}, {"redirect": {"port": %2}})")
            .arg(QLatin1String(protocol))
            .arg(port));
}

struct ListingCase {
    const char* name;
    QByteArray json;
    std::optional<bool> redirectsToPort53ForNobody;  // nullopt: not a listing of the table
};

class ListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ReadsTheRedirectState) {
    const std::optional<TableState> state = parseListing(GetParam().json);
    // Any listing of the hushgate table, even an empty one, must give a state; another table or
    // non-JSON text must give none.
    ASSERT_EQ(state.has_value(), GetParam().redirectsToPort53ForNobody.has_value());
    if (state) {
        EXPECT_EQ(state->redirectsTo(53, 65534), *GetParam().redirectsToPort53ForNobody);
    }
}

// Only Complete answers true: the exemption must name 65534 and come before the redirects, and
// both UDP and TCP must go to port 53.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListingTest,
    testing::Values(ListingCase{"Complete", listing(exemptNobody + redirect("udp", 53) + redirect("tcp", 53)),
                                true},
                    ListingCase{"OtherPort",
                                listing(exemptNobody + redirect("udp", 5300) + redirect("tcp", 5300)), false},
                    ListingCase{"UdpOnly", listing(exemptNobody + redirect("udp", 53)), false},
                    ListingCase{"NoExemption", listing(redirect("udp", 53) + redirect("tcp", 53)), false},
                    ListingCase{"ExemptionAfterRedirects",
                                listing(redirect("udp", 53) + redirect("tcp", 53) + exemptNobody), false},
                    ListingCase{"OtherUserExempt",
                                listing(QString(exemptNobody).replace("65534", "0") + redirect("udp", 53) +
                                        redirect("tcp", 53)),
                                false},
                    ListingCase{"EmptyTable", listing({}), false},
                    ListingCase{"OtherTable", R"({"nftables": [{"table": {"family": "ip", "name": "nat"}}]})",
                                std::nullopt},
                    ListingCase{"ErrorText", "Error: No such file or directory", std::nullopt},
                    ListingCase{"NoBytes", "", std::nullopt}),
    [](const testing::TestParamInfo<ListingCase>& row) { return std::string(row.param.name); });

// rulesetText() with no arguments must equal the packaged file character for character, so a
// change to either needs the same change in the other.
TEST(NftablesRulesetTest, PackagedRulesetIsTheOneTheApplicationInstalls) {
    QFile packaged(QStringLiteral(HUSHGATE_SOURCE_DIR "/packaging/hushgate.nft"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(packaged.readAll()), NftablesRuleset::rulesetText());
}

// Real nft in a network namespace of its own, so the machine's rules stay untouched.
class RealNftTest : public testing::Test {
protected:
    void SetUp() override {
        // QProcess::execute gives a negative value when the program cannot start or crashes, so
        // any nonzero result skips, as does a non-root user.
        if (geteuid() != 0 ||
            QProcess::execute(QStringLiteral("unshare"), {"--net", "nft", "list", "ruleset"}) != 0) {
            GTEST_SKIP() << "needs root and unshare --net for a private nftables";
        }
    }
    // Runs the script in a fresh namespace; returns its standard output, or nullopt when it failed.
    std::optional<QByteArray> inFreshNamespace(const QString& script) {
        QProcess process;
        // Each call starts a new network namespace, so nothing carries over between calls, while
        // all commands of one script share the same one.
        process.start(QStringLiteral("unshare"), {"--net", "/bin/sh", "-c", script});
        process.waitForFinished(10'000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ADD_FAILURE() << process.readAllStandardError().toStdString();
            return std::nullopt;
        }
        return process.readAllStandardOutput();
    }
    // Writes the text into the temporary folder and returns the path even when opening failed,
    // leaving that failure to the recorded expectation.
    QString file(const QString& name, const QString& text) {
        const QString path = folder.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(RealNftTest, RulesetLoadsAndItsListingReadsBackAsTheRedirect) {
    // Port 5300 checks that the port argument reaches the redirect, not just 53.
    for (const int port : {53, 5300}) {
        const QString ruleset =
            file(QStringLiteral("ruleset.nft"), NftablesRuleset::rulesetText(port, "nobody"));
        // Loaded twice: replacing an existing table must work as well as creating it.
        const std::optional<QByteArray> json = inFreshNamespace(
            QStringLiteral("nft -f '%1' && nft -f '%1' && nft -j list table inet hushgate").arg(ruleset));
        ASSERT_TRUE(json.has_value());
        const std::optional<TableState> state = parseListing(*json);
        ASSERT_TRUE(state.has_value()) << json->toStdString();
        EXPECT_TRUE(state->redirectsTo(port, 65534)) << json->toStdString();
    }
}

TEST_F(RealNftTest, RemovalWorksWithAndWithoutTheTable) {
    const QString ruleset = file(QStringLiteral("ruleset.nft"), NftablesRuleset::rulesetText(53, "nobody"));
    const QString removal = file(QStringLiteral("removal.nft"), NftablesRuleset::removalText());
    // Removal runs first on a namespace without the table and must still succeed; after a load,
    // removal must leave no table, so nft list tables prints nothing. %1 is the ruleset, %2 the
    // removal file.
    const std::optional<QByteArray> tables = inFreshNamespace(
        QStringLiteral("nft -f '%2' && nft -f '%1' && nft -f '%2' && nft list tables").arg(ruleset, removal));
    ASSERT_TRUE(tables.has_value());
    EXPECT_EQ(*tables, QByteArray());
}

}  // namespace
