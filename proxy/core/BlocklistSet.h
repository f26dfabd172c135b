#pragma once
// The blocked domains as one immutable, compact set: every entry's text back to back in one arena,
// each behind a length prefix, and an open-addressing table of (hash, arena offset) slots kept at most
// half full. About 17 bytes per entry beyond the text; a hit touches one slot and one arena spot.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::proxy {

class BlocklistSet {
public:
    BlocklistSet() = default;  // empty
    BlocklistSet(BlocklistSet&&) noexcept = default;
    BlocklistSet& operator=(BlocklistSet&&) noexcept = default;

    // The set of a blocklist file's text: every kept line, trimmed and lower-cased, duplicates collapsed.
    // Absent when the text is not valid UTF-8 (the file cannot be read) or is larger than maxTextBytes.
    static constexpr std::size_t maxTextBytes = std::size_t{1} << 30;
    static std::optional<BlocklistSet> parse(std::string_view text);

    // Exact entry test; ASCII case does not matter since every entry is lower-case.
    bool contains(std::string_view name) const;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Every entry, in file order of its first appearance.
    std::vector<std::string_view> entries() const;
    // The index-th entry of entries(). Walks the arena from its start: for tests and tools only.
    std::string_view entry(std::size_t index) const;
    // Heap bytes held, for sizing reports.
    std::size_t memoryBytes() const;

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry;  // arena offset of the entry's length prefix + 1; 0 marks an empty slot
    };
    friend bool isBlocked(const BlocklistSet& set, std::string_view name);
    friend class BlocklistSetBuilder;

    std::size_t home(std::uint32_t hash) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * capacity_) >> 32);
    }
    std::string_view entryAt(std::uint32_t prefixOffset) const;
    bool containsHashed(std::string_view name, std::uint32_t hash) const;

    std::string arena_;
    std::unique_ptr<Slot[]> slots_;
    std::uint32_t capacity_ = 0;
    std::size_t size_ = 0;
};

// True when the name, or any tail of it that begins right after one of its "." characters, is an entry:
// an entry blocks its own name and every name below it, on label boundaries only. One lookup per label.
bool isBlocked(const BlocklistSet& set, std::string_view name);

}  // namespace hushgate::proxy
