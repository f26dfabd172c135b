/*
 * Builds the nft scripts for the redirect table and reads back nft's JSON listing of it.
 * rulesetText and removalText produce input for nft -f; parseListing walks the listing's flat
 * array of table, chain and rule items into a TableState, which redirectsTo judges against the
 * expected port and exempt uid.
 */
#include "NftablesRuleset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace NftablesRuleset {

QString rulesetText(int listenPort, const QString& proxyUser) {
    const QString port = QString::number(listenPort);
    // Declaring the table before deleting it lets the delete succeed whether or not the table
    // existed, so one script both installs and replaces. The skuid rule comes first so the proxy's
    // own queries leave the chain before the redirects.
    return QStringLiteral(
               "#!/usr/sbin/nft -f\n"
               "# Hushgate: every DNS query sent from this machine goes to hushgate-proxy on loopback port "
               "%1,\n"
               "# except the proxy's own (user %2), which go out to its upstream resolver.\n"
               "table inet hushgate\n"
               "delete table inet hushgate\n"
               "\n"
               "table inet hushgate {\n"
               "\tchain output {\n"
               "\t\ttype nat hook output priority -100; policy accept;\n"
               "\t\tmeta skuid \"%2\" return\n"
               "\t\tudp dport 53 redirect to :%1\n"
               "\t\ttcp dport 53 redirect to :%1\n"
               "\t}\n"
               "}\n")
        .arg(port, proxyUser);
}

QString removalText() {
    return QStringLiteral("table inet hushgate\ndelete table inet hushgate\n");
}

// Both protocols must redirect to listenPort and some exemption must be present; its uid is
// compared only when the expected one is known. Example: ports 5353/5353 with exemptUid 980 pass
// for listenPort 5353 with expected 980 or nullopt, and fail with expected 981.
bool TableState::redirectsTo(int listenPort, std::optional<qint64> expectedExemptUid) const {
    return natOutputChain && udpRedirectPort == listenPort && tcpRedirectPort == listenPort &&
           exemptUid.has_value() && (!expectedExemptUid || exemptUid == expectedExemptUid);
}

namespace {

// {"match": {"op": "==", "left": <left>, "right": <number>}}
std::optional<qint64> matchedNumber(const QJsonObject& expression, const QJsonObject& left) {
    // Only an exact equality test counts: the left side must equal the given object key for key,
    // and the right side must be a JSON number, converted through double to qint64.
    const QJsonObject match = expression.value(QStringLiteral("match")).toObject();
    if (match.value(QStringLiteral("op")).toString() != QStringLiteral("==") ||
        match.value(QStringLiteral("left")).toObject() != left ||
        !match.value(QStringLiteral("right")).isDouble()) {
        return std::nullopt;
    }
    return static_cast<qint64>(match.value(QStringLiteral("right")).toDouble());
}

QJsonObject destinationPort(const QString& protocol) {
    return {{QStringLiteral("payload"), QJsonObject{{QStringLiteral("protocol"), protocol},
                                                    {QStringLiteral("field"), QStringLiteral("dport")}}}};
}

void readRule(const QJsonArray& expressions, TableState& state) {
    // Both rule forms read here have exactly two expressions, a match and a verdict; any other
    // rule is ignored.
    if (expressions.size() != 2) {
        return;
    }
    const QJsonObject first = expressions[0].toObject();
    const QJsonObject second = expressions[1].toObject();
    if (second.contains(QStringLiteral("return"))) {
        const QJsonObject skuid{
            {QStringLiteral("meta"), QJsonObject{{QStringLiteral("key"), QStringLiteral("skuid")}}}};
        // An exemption behind a redirect would loop the proxy's own queries back to itself.
        const std::optional<qint64> uid = matchedNumber(first, skuid);
        // A redirect already recorded means this exemption comes after it in the chain, so it is
        // not counted.
        if (uid && !state.udpRedirectPort && !state.tcpRedirectPort) {
            state.exemptUid = uid;
        }
        return;
    }
    const QJsonObject redirect = second.value(QStringLiteral("redirect")).toObject();
    if (!redirect.value(QStringLiteral("port")).isDouble()) {
        return;
    }
    const int port = redirect.value(QStringLiteral("port")).toInt();
    // A rule records its port for UDP or TCP only when its match is that protocol's dport == 53; a
    // later matching rule overwrites an earlier one.
    for (const QString& protocol : {QStringLiteral("udp"), QStringLiteral("tcp")}) {
        if (matchedNumber(first, destinationPort(protocol)) == 53) {
            (protocol == QStringLiteral("udp") ? state.udpRedirectPort : state.tcpRedirectPort) = port;
        }
    }
}

}  // namespace

std::optional<TableState> parseListing(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonValue items = document.object().value(QStringLiteral("nftables"));
    // Invalid JSON, or a document without an "nftables" array, is not a listing.
    if (error.error != QJsonParseError::NoError || !items.isArray()) {
        return std::nullopt;
    }
    auto ours = [](const QJsonObject& object) {
        return object.value(QStringLiteral("family")).toString() == QStringLiteral("inet") &&
               object.value(QStringLiteral("table")).toString() == QStringLiteral("hushgate");
    };
    TableState state;
    bool tableListed = false;
    QString natOutputChain;
    for (const QJsonValue& item : items.toArray()) {
        const QJsonObject object = item.toObject();
        // Items are read in listing order, so a rule is taken only when its nat output chain came
        // before it; if several chains qualify, the last one named wins.
        if (object.contains(QStringLiteral("table"))) {
            const QJsonObject table = object.value(QStringLiteral("table")).toObject();
            tableListed =
                tableListed || (table.value(QStringLiteral("family")).toString() == QStringLiteral("inet") &&
                                table.value(QStringLiteral("name")).toString() == QStringLiteral("hushgate"));
        } else if (object.contains(QStringLiteral("chain"))) {
            const QJsonObject chain = object.value(QStringLiteral("chain")).toObject();
            if (ours(chain) && chain.value(QStringLiteral("type")).toString() == QStringLiteral("nat") &&
                chain.value(QStringLiteral("hook")).toString() == QStringLiteral("output")) {
                natOutputChain = chain.value(QStringLiteral("name")).toString();
            }
        } else if (object.contains(QStringLiteral("rule"))) {
            const QJsonObject rule = object.value(QStringLiteral("rule")).toObject();
            if (ours(rule) && !natOutputChain.isEmpty() &&
                rule.value(QStringLiteral("chain")).toString() == natOutputChain) {
                readRule(rule.value(QStringLiteral("expr")).toArray(), state);
            }
        }
    }
    // Without the table item the text is not a listing of this table, even if chains or rules of
    // it appear.
    if (!tableListed) {
        return std::nullopt;
    }
    state.natOutputChain = !natOutputChain.isEmpty();
    return state;
}

}  // namespace NftablesRuleset
