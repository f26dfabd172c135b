#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The nftables table "inet hushgate" that sends every DNS query sent from this machine (UDP and TCP
// port 53) to the proxy's port on loopback, except those of the proxy's own user. Pure text rules.
namespace NftablesRuleset {

inline constexpr int defaultListenPort = 53;
inline const QString defaultProxyUser = QStringLiteral("hushgate");

// A ruleset for `nft -f` that replaces the table as a whole, in one transaction.
QString rulesetText(int listenPort = defaultListenPort, const QString& proxyUser = defaultProxyUser);
// A ruleset for `nft -f` that removes the table, present or not.
QString removalText();

// What `nft -j list table inet hushgate` shows of the redirect.
struct TableState {
    bool natOutputChain = false;
    std::optional<int> udpRedirectPort;
    std::optional<int> tcpRedirectPort;
    std::optional<qint64> exemptUid;  // meta skuid … return

    // The redirect to listenPort is in place, with the exemption for exemptUid when that is known.
    bool redirectsTo(int listenPort, std::optional<qint64> expectedExemptUid) const;
};

// nullopt when the text is not an nftables JSON listing of the table.
std::optional<TableState> parseListing(const QByteArray& json);

}  // namespace NftablesRuleset
