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
    const std::string_view names =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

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

    // The same text as two lists (split at its middle line break) in one set, then the second copied
    // into a set of its own: the union and the copy hold exactly what each list's text holds.
    const std::size_t middle = text.find('\n', text.size() / 2);
    if (middle != std::string_view::npos) {
        const std::string_view first = text.substr(0, middle), second = text.substr(middle + 1);
        const auto firstEntries = hushgate::fuzz::blocklistEntries(first);
        const auto secondEntries = hushgate::fuzz::blocklistEntries(second);
        using Builder = hushgate::proxy::BlocklistSetBuilder;
        Builder both(Builder::entriesEstimate(text), Builder::arenaEstimate(text));
        FUZZ_CHECK((both.addText(first) == Builder::Result::added) == firstEntries.has_value());
        FUZZ_CHECK((both.addText(second) == Builder::Result::added) == secondEntries.has_value());
        const BlocklistSet pair = std::move(both).finish();
        if (firstEntries && secondEntries) {
            std::set<std::string> all = *firstEntries;
            all.insert(secondEntries->begin(), secondEntries->end());
            FUZZ_CHECK(pair.size() == all.size());
            FUZZ_CHECK(pair.listSize(1) == secondEntries->size());
            for (const std::string& entry : all) FUZZ_CHECK(pair.contains(entry));
            Builder copy(pair.listSize(1), Builder::arenaBytesOf(pair, 1));
            FUZZ_CHECK(copy.addList(pair, 1) == Builder::Result::added);
            const BlocklistSet copied = std::move(copy).finish();
            FUZZ_CHECK(copied.size() == secondEntries->size());
            for (const std::string_view entry : copied.entries())
                FUZZ_CHECK(secondEntries->contains(std::string(entry)));
        }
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
