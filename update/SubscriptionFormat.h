#pragma once
// The line formats of public blocklists, turned into the proxy's own list format (one name per line).
// Recognised per line: hosts format ("0.0.0.0 name…", "127.0.0.1 name…", "::" and "::1" likewise),
// a plain name, and AdBlock "||name^" with nothing after it. "#" and "!" comments and blank lines are
// ignored; every other line is skipped and counted, never guessed at.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::update {

struct SkippedLine {
    std::size_t lineNumber = 0;  // 1-based
    std::string text;            // printable form, cut to a few dozen characters
    std::string reason;
    friend bool operator==(const SkippedLine&, const SkippedLine&) = default;
};

struct ParsedList {
    // Distinct names in order of first appearance; views into `text`.
    std::vector<std::string_view> names;
    std::size_t duplicates = 0;
    std::size_t skipped = 0;       // lines (or names on a hosts line) not taken
    std::size_t machineNames = 0;  // localhost and its like, never blocked
    std::size_t lines = 0;
    std::vector<SkippedLine> skippedExamples;  // the first few, for the state file and the report
    std::unique_ptr<std::string> text;         // the lower-cased body the names point into

    // The proxy's list format: each name on its own line.
    std::string listText() const;
};

inline constexpr std::size_t maxSkippedExamples = 5;

// Why a token is not a name the proxy can block, or empty when it is one. `name` is lower-cased already.
// A name: ASCII letters, digits, "-" and "_" in labels of 1 to 63 bytes, at most 253 bytes, at least two
// labels, no label starting or ending with "-", and a last label that is not all digits (no addresses).
std::string_view invalidNameReason(std::string_view name);

// The names hosts files use for the machine itself (localhost, broadcasthost, ip6-loopback, 0.0.0.0, …).
bool isMachineName(std::string_view name);

// `onProgress(bytesDone, namesSoFar)` is called now and then during long parses.
ParsedList parseSubscription(std::string body,
                             const std::function<void(std::size_t, std::size_t)>& onProgress = {});

}  // namespace hushgate::update
