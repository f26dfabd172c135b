// The lists the package installs, checked line by line against the proxy's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "BlocklistSet.h"
#include "DomainName.h"

namespace hushgate::proxy {
namespace {

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class BuiltInList : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltInList, EveryLineIsOneLowerCaseNameSortedAndUnique) {
    const std::string text = readText(std::string(HUSHGATE_LIST_DIR) + "/" + GetParam() + ".txt");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(text.ends_with("\n"));
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) continue;
        // A host name as the proxy keeps it: nothing to trim or lower-case, letters, digits, "-" and ".".
        EXPECT_EQ(trimBlocklistSpace(line), line);
        EXPECT_EQ(lowerCase(line), line);
        EXPECT_TRUE(!line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        })) << line;
        EXPECT_FALSE(line.starts_with(".") || line.ends_with(".") || line.find("..") != std::string::npos)
            << line;
        names.push_back(line);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const auto set = BlocklistSet::parse(text);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), names.size());
}

// An entry blocks every name below it: the resolver list names each endpoint once, at its top.
TEST(BuiltInLists, NoResolverEntryIsCoveredByAnother) {
    const auto set = BlocklistSet::parse(readText(std::string(HUSHGATE_LIST_DIR) + "/doh.txt"));
    ASSERT_TRUE(set);
    for (const std::string_view name : set->entries()) {
        for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
            EXPECT_FALSE(set->contains(name.substr(dot + 1))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, BuiltInList, ::testing::Values("nsfw", "doh"),
                         [](const auto& row) { return std::string(row.param); });

// The proxy's copy of the adult list is the application's own.
TEST(BuiltInLists, AdultListMatchesTheApplications) {
    const auto proxy = blocklistEntries(readText(std::string(HUSHGATE_LIST_DIR) + "/nsfw.txt"));
    const auto app = blocklistEntries(readText(HUSHGATE_APP_ADULT_LIST));
    ASSERT_TRUE(proxy && app);
    EXPECT_EQ(*proxy, *app);
}

}  // namespace
}  // namespace hushgate::proxy
