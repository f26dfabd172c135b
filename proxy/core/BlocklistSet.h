#pragma once
// The blocked domains as one immutable, compact set: every entry's text back to back in one arena,
// each behind a length prefix, and an open-addressing table of (hash, arena offset) slots kept at most
// half full. About 17 bytes per entry beyond the text; a hit touches one slot and one arena spot.
//
// A set holds one or more lists, each a run of the arena in order. A name in several lists has its
// text once per list but one slot, so a lookup stays one probe per label over the union, and a list
// can be copied into the next set without its file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LargeBuffer.h"

namespace hushgate::proxy {

class BlocklistSet {
public:
    BlocklistSet() = default;  // empty, no lists
    BlocklistSet(BlocklistSet&&) noexcept = default;
    BlocklistSet& operator=(BlocklistSet&&) noexcept = default;

    // The set of one blocklist file's text: every kept line, trimmed and lower-cased, duplicates
    // collapsed. Absent when the text is not valid UTF-8 (the file cannot be read) or is larger than
    // maxTextBytes.
    static constexpr std::size_t maxTextBytes = std::size_t{1} << 30;
    static std::optional<BlocklistSet> parse(std::string_view text);

    // Exact entry test; ASCII case does not matter since every entry is lower-case.
    bool contains(std::string_view name) const;

    // Distinct names over every list.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t listCount() const { return lists_.size(); }
    // Distinct names of one list.
    std::size_t listSize(std::size_t list) const { return lists_[list].count; }
    // Every entry of every list, list after list, each list in file order of first appearance.
    std::vector<std::string_view> entries() const;
    std::vector<std::string_view> entries(std::size_t list) const;
    // The index-th entry of entries(). Walks the arena from its start: for tests and tools only.
    std::string_view entry(std::size_t index) const;
    // Heap bytes held, for sizing reports.
    std::size_t memoryBytes() const;

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry;  // arena offset of the entry's length prefix + 1; 0 marks an empty slot
    };
    struct ListRun {
        std::uint32_t begin;  // arena offsets
        std::uint32_t end;
        std::size_t count;
    };
    friend bool isBlocked(const BlocklistSet& set, std::string_view name);
    friend class BlocklistSetBuilder;

    Slot* slots() { return reinterpret_cast<Slot*>(slots_.data()); }
    const Slot* slots() const { return reinterpret_cast<const Slot*>(slots_.data()); }
    std::size_t home(std::uint32_t hash) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * capacity_) >> 32);
    }
    std::string_view entryAt(std::uint32_t prefixOffset) const;
    bool containsHashed(std::string_view name, std::uint32_t hash) const;
    template <class OnEntry>
    void forEachIn(std::uint32_t begin, std::uint32_t end, OnEntry&& onEntry) const;

    LargeBuffer arena_;
    LargeBuffer slots_;  // capacity_ Slots
    std::uint32_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<ListRun> lists_;
};

// Builds a set list by list. Lists from text are parsed; lists of an earlier set are copied without
// their files. A stop flag, once set, makes every later step return at once (the result is then
// incomplete and meant to be dropped).
class BlocklistSetBuilder {
public:
    // Sizing hints: the lists' entries and arena bytes together (see estimateFor and bytesOf).
    BlocklistSetBuilder(std::size_t expectedEntries, std::size_t arenaBytes,
                        const std::atomic<bool>* stop = nullptr);
    ~BlocklistSetBuilder();
    BlocklistSetBuilder(const BlocklistSetBuilder&) = delete;
    BlocklistSetBuilder& operator=(const BlocklistSetBuilder&) = delete;

    enum class Result { added, notUtf8, tooLarge, stopped };
    // Adds the text's entries as the next list. Adds nothing unless the result is `added`.
    Result addText(std::string_view text);
    // Adds list `list` of `from` as the next list.
    Result addList(const BlocklistSet& from, std::size_t list);
    BlocklistSet finish() &&;

    // Upper bounds for the sizing hints.
    static std::size_t entriesEstimate(std::string_view text);
    static std::size_t arenaEstimate(std::string_view text);
    static std::size_t arenaBytesOf(const BlocklistSet& set, std::size_t list);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when the name, or any tail of it that begins right after one of its "." characters, is an entry:
// an entry blocks its own name and every name below it, on label boundaries only. One lookup per label.
bool isBlocked(const BlocklistSet& set, std::string_view name);

}  // namespace hushgate::proxy
