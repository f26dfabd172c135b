#include "SafeSearchEntries.h"

#include <gtest/gtest.h>

namespace {

using SafeSearchEntries::HostsEntry;

// Google and YouTube entries share these two addresses.
const QString kGoogleV4 = QStringLiteral("216.239.38.120");
const QString kGoogleV6 = QStringLiteral("2001:4860:4802:32::78");

TEST(SafeSearchEntriesTest, CountsAndAddresses) {
    const QList<HostsEntry>& all = SafeSearchEntries::allEntries();
    EXPECT_EQ(SafeSearchEntries::googleSearchDomains().size(), 192);
    EXPECT_EQ(SafeSearchEntries::googleEntries().size(), 384);
    EXPECT_EQ(SafeSearchEntries::youtubeEntries().size(), 7);
    EXPECT_EQ(SafeSearchEntries::bingEntries().size(), 2);
    EXPECT_EQ(SafeSearchEntries::duckDuckGoEntries().size(), 2);
    ASSERT_EQ(all.size(), 395);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const HostsEntry& e) { return e.ipv6.has_value(); }),
              393);
    for (const HostsEntry& entry : SafeSearchEntries::youtubeEntries()) {
        EXPECT_EQ(entry.ipv4, kGoogleV4);
        EXPECT_EQ(entry.ipv6, kGoogleV6);
    }
}

TEST(SafeSearchEntriesTest, FixedPositions) {
    const QList<HostsEntry>& all = SafeSearchEntries::allEntries();
    ASSERT_EQ(all.size(), 395);
    // Positions count from 1.
    EXPECT_EQ(all[0], (HostsEntry{kGoogleV4, kGoogleV6, u"google.com"_qs}));
    EXPECT_EQ(all[1], (HostsEntry{kGoogleV4, kGoogleV6, u"www.google.com"_qs}));
    // Index 384 is the first entry after the 384 Google ones, and Bing begins at 384 + 7 = 391.
    EXPECT_EQ(all[384], (HostsEntry{kGoogleV4, kGoogleV6, u"youtube.com"_qs}));
    EXPECT_EQ(all[391], (HostsEntry{u"150.171.27.16"_qs, u"2620:1ec:33::16"_qs, u"bing.com"_qs}));
    EXPECT_EQ(all[392], (HostsEntry{u"150.171.27.16"_qs, u"2620:1ec:33::16"_qs, u"www.bing.com"_qs}));
    EXPECT_EQ(all[393], (HostsEntry{u"40.114.177.246"_qs, std::nullopt, u"duckduckgo.com"_qs}));
    EXPECT_EQ(all[394], (HostsEntry{u"40.114.177.246"_qs, std::nullopt, u"www.duckduckgo.com"_qs}));
}

TEST(SafeSearchEntriesTest, GoogleEntriesAlternateBareAndWww) {
    const QStringList& domains = SafeSearchEntries::googleSearchDomains();
    const QList<HostsEntry>& entries = SafeSearchEntries::googleEntries();
    for (qsizetype i = 0; i < domains.size(); ++i) {
        EXPECT_FALSE(domains[i].startsWith(u"www."_qs)) << domains[i].toStdString();
        EXPECT_EQ(entries[2 * i].domain, domains[i]);
        EXPECT_EQ(entries[2 * i + 1].domain, u"www."_qs + domains[i]);
    }
    EXPECT_EQ(domains.last(), u"google.com.vn"_qs);
}

TEST(SafeSearchEntriesTest, BuiltOnce) {
    // The same list address and the same string data pointer on both calls show that the list is
    // built once and its strings are shared, not rebuilt per call.
    EXPECT_EQ(&SafeSearchEntries::allEntries(), &SafeSearchEntries::allEntries());
    EXPECT_EQ(SafeSearchEntries::allEntries()[0].domain.constData(),
              SafeSearchEntries::allEntries()[0].domain.constData());
}

}  // namespace
