/*
 * Tests two things: the parser for the tab-separated table of browser policy targets, and the
 * check that says whether a browser's installed policy file is the shipped one. The parser test
 * mixes two good rows with malformed ones. Each coverage case builds a scratch folder with the
 * shipped file under share. It then installs a copy, another file or nothing, and expects a
 * covered flag plus a fragment of the reason.
 */
#include "BrowserPolicies.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hushgate::ctl {
namespace {

TEST(BrowserTargets, TakeOnlyWellFormedRows) {
    const auto targets = parseBrowserTargets(
        "# browser\ttarget\tsource\n"
        "firefox\t/usr/lib/firefox-esr/distribution/policies.json\tfirefox.json\n"
        "chromium\t/etc/chromium/policies/managed/hushgate.json\tchromium.json\r\n"
        "relative\tetc/x.json\tx.json\n"
        "escape\t/etc/x.json\t../x.json\n"
        "short\t/etc/x.json\n"
        "long\t/etc/x.json\tx.json\textra\n");
    // Of the six data rows only the first two survive, while the comment line is skipped. The rows
    // dropped are a relative target, a source with .., and rows with two or four fields.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0],
              (BrowserTarget{"firefox", "/usr/lib/firefox-esr/distribution/policies.json", "firefox.json"}));
    // The chromium row ends in CRLF, and its source still compares equal to chromium.json, so the
    // carriage return is not kept.
    EXPECT_EQ(targets[1].source, "chromium.json");
}

struct CoverageCase {
    const char* label;
    std::optional<std::string> installed;  // absent: no file
    // Says whether the distribution folder exists, so a missing file and a missing folder give
    // different reasons.
    bool folder;
    bool covered;
    std::string reason;
};

class BrowserCoverageCheck : public testing::TestWithParam<CoverageCase> {};

TEST_P(BrowserCoverageCheck, SaysWhyABrowserIsNotCovered) {
    const CoverageCase& c = GetParam();
    test::ScratchFolder folder;
    const std::string shipped = R"({"policies": {"DNSOverHTTPS": {"Enabled": false, "Locked": true}}})"
                                "\n";
    test::writeFile(folder.file("share/firefox.json"), shipped);
    if (c.folder) std::filesystem::create_directories(folder.file("firefox/distribution"));
    // The value "=" means a byte-identical copy of the shipped policy, and any other string is
    // written as it stands.
    if (c.installed)
        test::writeFile(folder.file("firefox/distribution/policies.json"),
                        *c.installed == "=" ? shipped : *c.installed);

    const BrowserCoverage coverage = checkBrowser(
        {"firefox", folder.file("firefox/distribution/policies.json"), "firefox.json"}, folder.file("share"));

    EXPECT_EQ(coverage.covered, c.covered);
    // The reason is matched as a substring, so the covered case's empty fragment is always found
    // and only the covered flag is really checked there.
    EXPECT_NE(coverage.reason.find(c.reason), std::string::npos) << coverage.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrowserCoverageCheck,
    testing::Values(CoverageCase{"shipped_copy", "=", true, true, ""},
                    CoverageCase{"absent", std::nullopt, true, false, "absent"},
                    CoverageCase{"no_folder", std::nullopt, false, false, "folder"},
                    CoverageCase{"another_policy", R"({"policies": {}})", true, false, "another policy file"},
                    CoverageCase{"invalid_json", "{policies", true, false, "not valid JSON"}),
    [](const testing::TestParamInfo<CoverageCase>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace hushgate::ctl
