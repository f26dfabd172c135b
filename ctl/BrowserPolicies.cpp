/*
 * Reads the package's targets table into browser/target/source triples, and for each one decides
 * whether the browser's installed policy file is byte for byte the copy Hushgate ships. When it is
 * not, a reason is given. Both files are read with a 1 MiB cap. When the installed file cannot be
 * read, the reason comes from the error and from checks on its folder: present, a directory,
 * writable.
 */
#include "BrowserPolicies.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "FileIo.h"
#include "PlainText.h"

namespace hushgate::ctl {

namespace {
constexpr std::uint64_t maxPolicyBytes = 1 << 20;
}

// Example line: "x<TAB>/etc/x/p.json<TAB>x.json". Lines with two or four tabs are dropped and a
// trailing CR is stripped. A source containing "/" or starting with "." is rejected, so it stays a
// plain name inside policyDir.
std::vector<BrowserTarget> parseBrowserTargets(std::string_view text) {
    std::vector<BrowserTarget> targets;
    update::forEachLine(text, [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') return;
        const auto first = line.find('\t');
        const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos || line.find('\t', second + 1) != std::string_view::npos)
            return;
        BrowserTarget target{std::string(line.substr(0, first)),
                             std::string(line.substr(first + 1, second - first - 1)),
                             std::string(line.substr(second + 1))};
        if (target.browser.empty() || !target.target.starts_with("/") || target.source.empty() ||
            target.source.find('/') != std::string::npos || target.source.starts_with("."))
            return;
        targets.push_back(std::move(target));
    });
    return targets;
}

BrowserCoverage checkBrowser(const BrowserTarget& target, const std::string& policyDir) {
    BrowserCoverage coverage{target.browser, target.target, false, {}};
    const auto shipped = update::readWholeFile(policyDir + "/" + target.source, maxPolicyBytes);
    if (!shipped) {
        coverage.reason = "Hushgate's copy " + policyDir + "/" + target.source + " is missing";
        return coverage;
    }
    // errno is reset so that the ENOENT test below sees only a value set during this read.
    errno = 0;
    const auto installed = update::readWholeFile(target.target, maxPolicyBytes);
    if (installed) {
        // Identical bytes alone mean covered. JSON validity only changes the wording of the
        // reason.
        if (*installed == *shipped) {
            coverage.covered = true;
        } else if (nlohmann::json::accept(*installed)) {
            coverage.reason = "another policy file is in place";
        } else {
            coverage.reason = "another policy file is in place, and it is not valid JSON";
        }
        return coverage;
    }
    // Any read failure other than a missing file is reported as unreadable.
    if (errno != ENOENT) {
        coverage.reason = "the policy file cannot be read";
        return coverage;
    }
    // The target always starts with "/", so the folder is everything before its last slash.
    const std::string folder = target.target.substr(0, target.target.rfind('/'));
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        coverage.reason = "the policy folder " + folder + " is absent";
    } else if (!S_ISDIR(info.st_mode)) {
        coverage.reason = folder + " is not a folder";
    } else {
        struct statvfs volume {};
        // A read-only volume, or, when running as root, a folder that access reports as not
        // writable, makes the file impossible to install.
        const bool readOnly = ::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY);
        if (readOnly || (::geteuid() == 0 && ::access(folder.c_str(), W_OK) != 0)) {
            coverage.reason = "the policy folder is not writable";
        } else {
            coverage.reason = "the policy file is absent";
        }
    }
    return coverage;
}

}  // namespace hushgate::ctl
