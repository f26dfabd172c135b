// Blocklist text parsing and matching: BlocklistSet against a plain set of entries and a linear scan.
// Input: the file's text, then NUL, then query names separated by NUL.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "BlocklistSet.h"
#include "FuzzCheck.h"
#include "ReferenceModel.h"

using hushgate::proxy::BlocklistSet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    const std::string_view names = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    const std::optional<BlocklistSet> set = BlocklistSet::parse(text);
    const std::optional<std::set<std::string>> entries = hushgate::fuzz::blocklistEntries(text);
    FUZZ_CHECK(set.has_value() == entries.has_value());
    if (!set) return 0;

    FUZZ_CHECK(set->size() == entries->size());
    FUZZ_CHECK(set->empty() == entries->empty());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < set->size(); ++i) {
        const std::string entry(set->entry(i));
        FUZZ_CHECK(entries->contains(entry));
        FUZZ_CHECK(seen.insert(entry).second);  // no duplicates
        FUZZ_CHECK(set->contains(entry));
        FUZZ_CHECK(hushgate::proxy::isBlocked(*set, entry));
    }

    // Every entry also matches in upper case and as a parent of a longer name.
    for (const std::string& entry : *entries) {
        std::string upper = entry;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        FUZZ_CHECK(set->contains(upper));
        FUZZ_CHECK(hushgate::proxy::isBlocked(*set, "x." + upper));
    }

    std::size_t start = 0;
    while (start <= names.size() && !names.empty()) {
        const std::size_t stop = std::min(names.find('\0', start), names.size());
        const std::string_view name = names.substr(start, stop - start);
        FUZZ_CHECK(hushgate::proxy::isBlocked(*set, name) == hushgate::fuzz::isBlocked(*entries, name));
        FUZZ_CHECK(set->contains(name) == entries->contains(hushgate::fuzz::lowerAscii(name)));
        start = stop + 1;
    }
    return 0;
}
