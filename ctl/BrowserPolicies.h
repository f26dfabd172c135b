#pragma once
// Whether each browser's system policy file is the copy Hushgate ships. The package writes a table
// `targets` beside its copies: BROWSER<TAB>TARGET_PATH<TAB>SOURCE_FILE_NAME per line.
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::ctl {

struct BrowserTarget {
    std::string browser;
    std::string target;  // absolute path of the browser's policy file
    std::string source;  // file name of the shipped copy
    friend bool operator==(const BrowserTarget&, const BrowserTarget&) = default;
};

struct BrowserCoverage {
    std::string browser;
    std::string target;
    bool covered = false;
    std::string reason;  // why not, when not covered
};

// Lines that are not three tab-separated fields, with an absolute target and a plain file name, are left out.
std::vector<BrowserTarget> parseBrowserTargets(std::string_view text);

// Compares the browser's file with the shipped copy in `policyDir`.
BrowserCoverage checkBrowser(const BrowserTarget& target, const std::string& policyDir);

}  // namespace hushgate::ctl
