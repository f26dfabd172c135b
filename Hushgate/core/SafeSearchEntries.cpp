/*
 * Builds the SafeSearch hosts entries from the domain tables in SafeSearchTables.inc and the
 * address constants here. Each accessor fills a function-local static once, and allEntries
 * concatenates the four lists. Strings point at the static literals instead of copying them, and
 * each list shares one address string across all of its entries.
 */
#include "SafeSearchEntries.h"

#include "SafeSearchTables.inc"

#include <span>
#include <string>

namespace SafeSearchEntries {
namespace {

constexpr char16_t kGoogleIpv4[] = u"216.239.38.120";
constexpr char16_t kGoogleIpv6[] = u"2001:4860:4802:32::78";
constexpr char16_t kBingIpv4[] = u"150.171.27.16";
constexpr char16_t kBingIpv6[] = u"2620:1ec:33::16";
constexpr char16_t kDuckDuckGoIpv4[] = u"40.114.177.246";

// fromRawData does not copy, which is sound only because every argument has static storage; the
// length counts up to the terminating zero.
QString text(const char16_t* literal) {
    // The tables are static literals: let the strings point at them instead of copying.
    return QString::fromRawData(reinterpret_cast<const QChar*>(literal),
                                static_cast<qsizetype>(std::char_traits<char16_t>::length(literal)));
}

// A null ipv6 leaves every entry without an IPv6 address.
QList<HostsEntry> entries(std::span<const char16_t* const> domains, const char16_t* ipv4,
                          const char16_t* ipv6) {
    QList<HostsEntry> list;
    list.reserve(static_cast<qsizetype>(domains.size()));
    const QString v4 = text(ipv4);
    const std::optional<QString> v6 = ipv6 ? std::optional(text(ipv6)) : std::nullopt;
    for (const char16_t* domain : domains) list.append(HostsEntry{v4, v6, text(domain)});
    return list;
}

}  // namespace

const QStringList& googleSearchDomains() {
    static const QStringList domains = [] {
        QStringList list;
        list.reserve(std::size(kGoogleSearchDomains));
        for (const char16_t* domain : kGoogleSearchDomains) list.append(text(domain));
        return list;
    }();
    return domains;
}

const QList<HostsEntry>& googleEntries() {
    static const QList<HostsEntry> list = [] {
        QList<HostsEntry> result;
        result.reserve(2 * googleSearchDomains().size());
        const QString v4 = text(kGoogleIpv4);
        // Google entries always carry an IPv6 address.
        const std::optional<QString> v6 = text(kGoogleIpv6);
        for (const QString& domain : googleSearchDomains()) {
            result.append(HostsEntry{v4, v6, domain});
            result.append(HostsEntry{v4, v6, QStringLiteral("www.") + domain});
        }
        return result;
    }();
    return list;
}

const QList<HostsEntry>& youtubeEntries() {
    static const QList<HostsEntry> list = entries(kYouTubeDomains, kGoogleIpv4, kGoogleIpv6);
    return list;
}

const QList<HostsEntry>& bingEntries() {
    static const QList<HostsEntry> list = entries(kBingDomains, kBingIpv4, kBingIpv6);
    return list;
}

const QList<HostsEntry>& duckDuckGoEntries() {
    static const QList<HostsEntry> list = entries(kDuckDuckGoDomains, kDuckDuckGoIpv4, nullptr);
    return list;
}

// The first call builds all four lists; their order here is the order of lines in the written
// section.
const QList<HostsEntry>& allEntries() {
    static const QList<HostsEntry> list =
        googleEntries() + youtubeEntries() + bingEntries() + duckDuckGoEntries();
    return list;
}

}  // namespace SafeSearchEntries
