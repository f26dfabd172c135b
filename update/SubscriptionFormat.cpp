/*
 * Turns a downloaded blocklist body into distinct, valid names. parseSubscription lower-cases the
 * body, pins it in ParsedList::text and feeds it to a Parser one line at a time. The Parser splits
 * each line into pieces and sorts each piece as a comment, a hosts entry, an AdBlock ||name^ rule
 * or a bare name. Every candidate then goes through one name check: machine names are dropped,
 * invalid names are rejected with a reason, and duplicates are removed through NameSet. Each name
 * kept is a view into the pinned body; each rejection bumps a counter and, for the first few,
 * records an example.
 */
#include "SubscriptionFormat.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <bit>

#include "DomainName.h"
#include "PlainText.h"

namespace hushgate::update {

namespace {

using proxy::forEachBlocklistPiece;
using proxy::trimBlocklistSpace;

constexpr std::size_t maxNameLength = 253;
constexpr std::size_t maxLabelLength = 63;
// Longest escaped text kept in a skipped-line example, used both for the raw line and for an
// offending token.
constexpr std::size_t exampleLength = 80;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Splits at runs of spaces and tabs; `trimmed` has none at either end.
template <class OnToken>
void forEachToken(std::string_view trimmed, OnToken&& onToken) {
    std::size_t i = 0;
    while (i < trimmed.size()) {
        while (i < trimmed.size() && isSpace(trimmed[i])) ++i;
        const std::size_t start = i;
        while (i < trimmed.size() && !isSpace(trimmed[i])) ++i;
        // Only a non-empty run becomes a token, so leading, trailing or doubled separators yield
        // nothing: "a", a tab, a space and "b" give just "a" then "b".
        if (i > start) onToken(trimmed.substr(start, i - start));
    }
}

// Only these four exact spellings count as the sink column of a hosts file; any other address is
// left to isAddress.
bool isSinkAddress(std::string_view token) {
    return token == "0.0.0.0" || token == "127.0.0.1" || token == "::" || token == "::1";
}

// inet_pton needs a terminated string, so the token is copied into a zeroed 46-byte buffer after
// the 45-character cap, leaving the last byte as the terminator. The result is true when the text
// parses as either an IPv4 or an IPv6 address.
bool isAddress(std::string_view token) {
    if (token.size() > 45) return false;
    std::array<char, 46> text{};
    std::copy(token.begin(), token.end(), text.begin());
    std::array<unsigned char, 16> bytes{};
    return inet_pton(AF_INET, text.data(), bytes.data()) == 1 ||
           inet_pton(AF_INET6, text.data(), bytes.data()) == 1;
}

// The distinct names seen so far: an open-addressing table of (hash, index into the names) slots kept at
// most half full. A million names cost 16 MiB and one slot visit each, where a node-based set cost an
// allocation and several cache misses per name.
class NameSet {
public:
    // Capacity is a power of two, at least twice the expected count and at least 64, so the table
    // starts at most half full: 1,000 expected names give 2,048 slots.
    explicit NameSet(std::size_t expected) { grow(std::bit_ceil(std::max<std::size_t>(2 * expected, 64))); }

    // True when `name` is new. `names` holds every name added so far; the caller appends `name` after.
    bool insert(std::string_view name, const std::vector<std::string_view>& names) {
        // The tag is the high 32 bits of the hash. Slots store it beside the index, so most
        // mismatches are rejected without touching the string.
        const auto tag = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name) >> 32);
        // Linear probing from the home slot, wrapping through mask_. The loop always ends, because
        // the table is kept at most half full and so always holds an empty slot.
        for (std::size_t pos = home(tag);; pos = (pos + 1) & mask_) {
            const std::uint64_t slot = slots_[pos];
            if (slot == 0) {
                // Storing names.size() + 1 keeps an occupied slot nonzero even for the first name,
                // since zero marks an empty slot. The caller must push the name straight after, so
                // that this index points at it.
                slots_[pos] = (std::uint64_t{tag} << 32) | (names.size() + 1);
                // Doubling as soon as size_ passes half the slots keeps the load at or below one
                // half.
                if (2 * ++size_ > slots_.size()) grow(2 * slots_.size());
                return true;
            }
            // Equal tags are not enough: the stored index is turned back to 0-based and the names
            // are compared in full.
            if ((slot >> 32) == tag && names[(slot & 0xFFFFFFFFu) - 1] == name) return false;
        }
    }

private:
    // Multiplies the tag by an odd 64-bit constant and keeps the top log2(capacity) bits. With 64
    // slots shift_ is 58, giving a home in 0..63.
    std::size_t home(std::uint32_t tag) const { return (tag * 0x9E3779B97F4A7C15ULL) >> shift_; }

    // Moves every occupied slot into a fresh zeroed table, keeping its tag and index as they are,
    // so no string is hashed again.
    void grow(std::size_t capacity) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        // countr_zero of a power of two is its log2, so 2,048 slots give a shift of 53.
        shift_ = 64 - std::countr_zero(capacity);
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t pos = home(static_cast<std::uint32_t>(slot >> 32));
            while (slots_[pos] != 0) pos = (pos + 1) & mask_;
            slots_[pos] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t size_ = 0;
};

class Parser {
public:
    // out_.names is reserved for the same expected count, so the push_back calls in name() rarely
    // reallocate.
    Parser(ParsedList& out, std::size_t expectedNames) : out_(out), seen_(expectedNames) {
        out_.names.reserve(expectedNames);
    }

    void line(std::string_view text, std::size_t lineNumber) {
        lineNumber_ = lineNumber;
        // The raw line is kept for skip() examples before its carriage return is stripped, so the
        // example shows the line as it arrived.
        rawLine_ = text;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // A line that is not valid UTF-8 is skipped whole, before any of its pieces is looked at.
        if (!proxy::isValidUtf8(text)) {
            skip("not UTF-8");
            return;
        }
        forEachBlocklistPiece(text, [&](std::string_view piece) { this->piece(trimBlocklistSpace(piece)); });
    }

private:
    void piece(std::string_view trimmed) {
        // Blank pieces and comments starting with # or ! are ignored without counting as skipped.
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '!') return;
        if (trimmed.starts_with("[adblock") && trimmed.back() == ']') return;  // the format's header line
        if (trimmed.starts_with("||")) {
            adBlock(trimmed);
            return;
        }
        if (trimmed.starts_with("@@")) {
            skip("AdBlock exception rule");
            return;
        }
        std::string_view first = trimmed;
        bool single = true;
        if (const auto space = trimmed.find_first_of(" \t"); space != std::string_view::npos) {
            first = trimmed.substr(0, space);
            single = false;
        }
        if (isSinkAddress(first)) {
            hosts(trimmed.substr(first.size()));
        } else if (isAddress(first)) {
            skip("maps names to an address, not a block");
        } else if (single) {
            name(trimmed, true);
        } else {
            skip("not a hosts, domain or ||name^ line");
        }
    }

    // rest begins at the separator after the address; forEachToken steps over it, and each later
    // token is checked as a name on its own.
    void hosts(std::string_view rest) {
        // hosts(5): a "#" starts a comment that runs to the end of the line.
        if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
        bool any = false;
        forEachToken(rest, [&](std::string_view token) {
            any = true;
            name(token, false);
        });
        // A line whose names all fail has each of them counted in name(); only a line with no
        // token at all is skipped here.
        if (!any) skip("hosts line without a name");
    }

    void adBlock(std::string_view rule) {
        // Any $ rejects the rule, wherever it stands.
        if (rule.find('$') != std::string_view::npos) {
            skip("AdBlock rule with options");
            return;
        }
        const std::string_view body = rule.substr(2);
        const auto caret = body.find('^');
        // The caret must be the last character: "||ads.example.com^" yields ads.example.com, while
        // "||ads.example.com^/x" or a rule with no caret is skipped.
        if (caret == std::string_view::npos || caret + 1 != body.size()) {
            skip("AdBlock rule other than ||name^");
            return;
        }
        name(body.substr(0, caret), true);
    }

    // `wholeLine`: the name is the line's only content, so a bad name skips the line.
    void name(std::string_view token, bool wholeLine) {
        // One trailing dot is dropped, so "example.com." and "example.com" count as one name. A
        // lone "." is kept and then fails as an empty label.
        if (token.size() > 1 && token.back() == '.') token.remove_suffix(1);  // absolute form
        // Machine names are counted and dropped before validation, so localhost never appears as a
        // skipped line.
        if (isMachineName(token)) {
            ++out_.machineNames;
            return;
        }
        if (const std::string_view reason = invalidNameReason(token); !reason.empty()) {
            // For a bare name or an AdBlock rule, the raw line already shows the bad name. On a
            // hosts line, which may hold several names, the token itself is added as detail.
            skip(reason, wholeLine ? std::string_view{} : token);
            return;
        }
        // A repeat counts as a duplicate, not a skip, and the first occurrence keeps its place in
        // the order.
        if (seen_.insert(token, out_.names)) {
            out_.names.push_back(token);
        } else {
            ++out_.duplicates;
        }
    }

    void skip(std::string_view reason, std::string_view detail = {}) {
        ++out_.skipped;
        // Every skip is counted, but only the first maxSkippedExamples get an example with line
        // number, escaped line and reason.
        if (out_.skippedExamples.size() < maxSkippedExamples) {
            std::string why(reason);
            if (!detail.empty()) why += ": " + escapedText(detail, exampleLength);
            out_.skippedExamples.push_back({lineNumber_, escapedText(rawLine_, exampleLength), std::move(why)});
        }
    }

    ParsedList& out_;
    NameSet seen_;
    std::size_t lineNumber_ = 0;
    std::string_view rawLine_;
};

}  // namespace

std::string_view invalidNameReason(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.size() > maxNameLength) return "name longer than 253 bytes";
    std::size_t labels = 0;
    std::size_t start = 0;
    bool lastAllDigits = false;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.empty()) return "empty label";
        if (label.size() > maxLabelLength) return "label longer than 63 bytes";
        if (label.front() == '-' || label.back() == '-') return "label starts or ends with \"-\"";
        lastAllDigits = true;
        for (char c : label) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x80) return "not in ASCII (xn--) form";
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && c != '-' && c != '_')
                return "character not allowed in a name";
            lastAllDigits = lastAllDigits && digit;
        }
        ++labels;
        start = end + 1;
    }
    // These are checked after the walk, so a label fault wins: "-a" reports the dash rather than
    // the single label.
    if (labels < 2) return "a single label";
    if (lastAllDigits) return "an address, not a name";
    return {};
}

// A name matches if it is on the fixed list exactly, or if it lies under .localhost; bare
// "localhost" is on the list itself.
bool isMachineName(std::string_view name) {
    static constexpr std::array<std::string_view, 17> names = {"localhost",       "localhost.localdomain",
                                                               "localdomain",     "local",
                                                               "broadcasthost",   "ip6-localhost",
                                                               "ip6-loopback",    "ip6-localnet",
                                                               "ip6-mcastprefix", "ip6-allnodes",
                                                               "ip6-allrouters",  "ip6-allhosts",
                                                               "localhost4",      "localhost4.localdomain4",
                                                               "localhost6",      "localhost6.localdomain6",
                                                               "0.0.0.0"};
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    return name.ends_with(".localhost");  // reserved for loopback
}

// Sums the lengths first so the output is allocated once. Every name, the last one included, ends
// with a newline.
std::string ParsedList::listText() const {
    std::size_t size = 0;
    for (const auto name : names) size += name.size() + 1;
    std::string out;
    out.reserve(size);
    for (const auto name : names) {
        out += name;
        out += '\n';
    }
    return out;
}

ParsedList parseSubscription(std::string body,
                             const std::function<void(std::size_t, std::size_t)>& onProgress) {
    ParsedList out;
    // The proxy's own lower-casing (ASCII only), done once over the whole body; it keeps UTF-8 valid.
    for (char& c : body) c = proxy::lowerCaseByte(c);
    // The body sits behind a unique_ptr so its characters stay at one address when the ParsedList
    // is moved or returned, which keeps the views in names valid.
    out.text = std::make_unique<std::string>(std::move(body));
    const std::string_view text = proxy::withoutByteOrderMark(*out.text);
    // Sized once from a typical line length, so a large list is not rehashed on the way.
    Parser parser(out, text.size() / 24 + 16);
    // With the sizing above, a 24,000,000-byte body expects 1,000,016 names, so NameSet starts
    // with 2,097,152 slots.
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // A final newline does not start another line: "a", newline, "b", newline counts two lines,
    // and an empty body counts zero.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        parser.line(text.substr(start, end - start), ++lineNumber);
        start = end + 1;
        // Progress is reported every 65,536 lines and once more at the end with the full size, so
        // a listener always sees bytesDone reach the total.
        if (onProgress && lineNumber % 65536 == 0) onProgress(start, out.names.size());
    }
    out.lines = lineNumber;
    if (onProgress) onProgress(text.size(), out.names.size());
    return out;
}

}  // namespace hushgate::update
