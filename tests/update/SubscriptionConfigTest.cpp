/*
 * Tests for reading the subscriptions file, and for the rules that accept or refuse a
 * subscription's URL and name. Each rule is tested on its own, through parseSubscriptionConfig,
 * urlProblem, isValidSubscriptionName and nameForUrl, with no files and no network. Every problem
 * with a line is reported with a "line N:" prefix, and a bad line is left out while the lines
 * around it are still kept.
 */
#include "SubscriptionConfig.h"

#include <gtest/gtest.h>

namespace hushgate::update {
namespace {

TEST(SubscriptionConfigFile, TakesWellFormedLinesAndNamesTheOthers) {
    const SubscriptionConfig config = parseSubscriptionConfig(
        "# subscriptions\n"
        "oisd https://big.oisd.nl/domains\n"
        "local http://192.168.1.2/list.txt insecure\n"
        "plain http://example.com/list.txt\n"
        "Bad https://example.com/a\n"
        "oisd https://example.com/again\n"
        "two  https://example.com/double-space\n"
        "extra https://example.com/b secure\n"
        "\n"
        "alone\n");
    ASSERT_EQ(config.subscriptions.size(), 2u);
    EXPECT_EQ(config.subscriptions[0], (Subscription{"oisd", "https://big.oisd.nl/domains", false}));
    EXPECT_EQ(config.subscriptions[1], (Subscription{"local", "http://192.168.1.2/list.txt", true}));
    ASSERT_EQ(config.errors.size(), 6u);
    EXPECT_EQ(config.errors[0].rfind("line 4:", 0), 0u);
    EXPECT_EQ(config.errors[5].rfind("line 10:", 0), 0u);
    // formatting a subscription writes the insecure flag back, so a kept line turns back into the
    // text it came from.
    EXPECT_EQ(formatSubscriptionLine(config.subscriptions[1]), "local http://192.168.1.2/list.txt insecure");
}

struct UrlCase {
    const char* label;
    std::string url;
    bool insecure;
    bool accepted;
};

class SubscriptionUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(SubscriptionUrl, IsAcceptedOnlyWhenSafeToFetch) {
    // An empty problem string means accepted.
    EXPECT_EQ(urlProblem(GetParam().url, GetParam().insecure).empty(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SubscriptionUrl,
    testing::Values(UrlCase{"https", "https://example.com/list.txt", false, true},
                    UrlCase{"http_refused", "http://example.com/list.txt", false, false},
                    UrlCase{"http_insecure", "http://example.com/list.txt", true, true},
                    UrlCase{"ftp", "ftp://example.com/list.txt", true, false},
                    UrlCase{"file", "file:///etc/shadow", true, false},
                    UrlCase{"no_host", "https:///list.txt", false, false},
                    UrlCase{"space", "https://example.com/a list.txt", false, false},
                    UrlCase{"newline", "https://example.com/a\nb", false, false},
                    UrlCase{"too_long", "https://example.com/" + std::string(2048, 'a'), false, false},
                    UrlCase{"ipv6_host", "https://[2001:db8::1]/list", false, true}),
    [](const testing::TestParamInfo<UrlCase>& param) { return std::string(param.param.label); });

TEST(SubscriptionName, FollowsTheConfigurationsPattern) {
    // The longest good name has 32 characters; a leading digit is allowed but a leading dash is
    // not.
    for (const char* good : {"a", "oisd", "big-oisd-nl", "0list", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(isValidSubscriptionName(good)) << good;
    }
    for (const char* bad : {"", "-a", "A", "a_b", "a.b", "abcdefghijklmnopqrstuvwxyz0123456", "../x"}) {
        EXPECT_FALSE(isValidSubscriptionName(bad)) << bad;
    }
}

TEST(SubscriptionName, ComesFromTheUrlsHost) {
    EXPECT_EQ(nameForUrl("https://big.oisd.nl/domains"), "big-oisd-nl");
    EXPECT_EQ(nameForUrl("https://www.Example.com:8443/x"), "example-com");
    EXPECT_EQ(nameForUrl("https://user@lists.example.org/a"), "lists-example-org");
    EXPECT_EQ(nameForUrl("https:///nothing"), std::nullopt);
}

}  // namespace
}  // namespace hushgate::update
