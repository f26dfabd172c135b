#include "BlocklistSet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "DomainName.h"

namespace hushgate::proxy {

namespace {

// Names are hashed from their last byte to their first, so every label tail of a query name gets its
// hash on the way through one pass. Case is folded as the bytes go in.
constexpr std::uint64_t hashMultiplier = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t hashStep(std::uint64_t state, char c) {
    return (state + static_cast<unsigned char>(lowerCaseByte(c))) * hashMultiplier;
}

constexpr std::uint32_t hashFinish(std::uint64_t state, std::size_t length) {
    std::uint64_t h = state ^ (static_cast<std::uint64_t>(length) * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h >> 32);
}

std::uint32_t hashName(std::string_view text) {
    std::uint64_t state = 0;
    for (std::size_t i = text.size(); i-- > 0;) state = hashStep(state, text[i]);
    return hashFinish(state, text.size());
}

// `entry` is lower-case already; `name` may not be.
bool equalsFolded(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size()) return false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != lowerCaseByte(name[i])) return false;
    }
    return true;
}

// Half full at most: an absent name then costs about two and a half slots on average.
std::uint32_t capacityFor(std::size_t entries) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(2 * entries, 8));
}

// Entries shorter than this carry a one-byte length; longer ones 0xFF and four bytes.
constexpr unsigned char longEntry = 0xFF;

inline void prefetch(const void* p) {
    __builtin_prefetch(p);
}

// Exact count of "\n" bytes, eight at a time: sizes the table before the build.
std::size_t countLineFeeds(std::string_view text) {
    constexpr std::uint64_t lowBits = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t lineFeeds = 0x0A0A0A0A0A0A0A0AULL;
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t x = word ^ lineFeeds;  // a zero byte wherever "\n" was
        const std::uint64_t marks = ~(((x & lowBits) + lowBits) | x | lowBits);  // 0x80 per "\n"
        // Summed by one multiply: a popcount without the instruction enabled is a library call.
        count += static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; i < text.size(); ++i) count += text[i] == '\n';
    return count;
}

}  // namespace

std::string_view BlocklistSet::entryAt(std::uint32_t prefixOffset) const {
    const char* p = arena_.data() + prefixOffset;
    std::size_t length = static_cast<unsigned char>(*p++);
    if (length == longEntry) {
        std::uint32_t longLength;
        std::memcpy(&longLength, p, sizeof longLength);
        length = longLength;
        p += sizeof longLength;
    }
    return {p, length};
}

namespace {
// Slots hold offset + 1 in 32 bits.
constexpr std::size_t maxArenaBytes = std::numeric_limits<std::uint32_t>::max() - 1;
}  // namespace

// Builds in file order, so the first of equal entries is the one kept. Pieces are hashed a chunk at a
// time and their slots prefetched ahead of the inserts: the table is far larger than the caches, and
// waiting on each slot in turn made the build several times slower.
struct BlocklistSetBuilder::Impl {
    Impl(std::size_t expectedEntries, std::size_t arenaBytes, const std::atomic<bool>* stopFlag)
        : stop(stopFlag) {
        set.arena_.reserve(std::max<std::size_t>(std::min(arenaBytes, maxArenaBytes), 1));
        rehash(capacityFor(expectedEntries));
    }

    struct Piece {
        std::string_view text;
        std::uint32_t hash;
    };
    static constexpr std::size_t prefetchDistance = 16;

    bool stopped() {
        if (!halted && stop && stop->load(std::memory_order_relaxed)) halted = true;
        return halted;
    }

    void beginList() {
        listBegin = static_cast<std::uint32_t>(set.arena_.size());
        listCount = 0;
    }
    void endList() {
        flush();
        set.lists_.push_back({listBegin, static_cast<std::uint32_t>(set.arena_.size()), listCount});
    }

    // `text` is a kept line (or a copied entry), not yet lower-cased.
    void add(std::string_view text) {
        pending[pendingCount++] = {text, hashName(text)};
        if (pendingCount == pending.size()) flush();
    }

    void flush() {
        if (stopped()) {
            pendingCount = 0;
            return;
        }
        for (std::size_t i = 0; i < std::min(prefetchDistance, pendingCount); ++i) {
            prefetch(&set.slots()[set.home(pending[i].hash)]);
        }
        for (std::size_t i = 0; i < pendingCount; ++i) {
            if (i + prefetchDistance < pendingCount) {
                prefetch(&set.slots()[set.home(pending[i + prefetchDistance].hash)]);
            }
            insert(pending[i]);
        }
        pendingCount = 0;
    }

    std::uint32_t append(std::string_view text) {
        const auto offset = static_cast<std::uint32_t>(set.arena_.size());
        if (text.size() < longEntry) {
            set.arena_.push_back(static_cast<char>(text.size()));
        } else {
            const auto length = static_cast<std::uint32_t>(text.size());
            set.arena_.push_back(static_cast<char>(longEntry));
            std::memcpy(set.arena_.extend(sizeof length), &length, sizeof length);
        }
        char* out = set.arena_.extend(text.size());
        for (char c : text) *out++ = lowerCaseByte(c);
        ++listCount;
        return offset;
    }

    void insert(const Piece& piece) {
        std::size_t pos = set.home(piece.hash);
        for (;;) {
            BlocklistSet::Slot& slot = set.slots()[pos];
            if (slot.entry == 0) break;
            if (slot.hash == piece.hash && equalsFolded(set.entryAt(slot.entry - 1), piece.text)) {
                if (slot.entry - 1 >= listBegin) return;  // already in this list
                // From an earlier list: this list gets its own copy, and the slot now points at it so
                // that a repeat within this list is seen as one.
                slot.entry = append(piece.text) + 1;
                return;
            }
            if (++pos == set.capacity_) pos = 0;
        }
        set.slots()[pos] = {piece.hash, append(piece.text) + 1};
        ++set.size_;
        if (2 * set.size_ > set.capacity_) rehash(capacityFor(2 * set.size_));
    }

    void rehash(std::uint32_t capacity) {
        LargeBuffer oldBytes = std::move(set.slots_);
        const auto* old = reinterpret_cast<const BlocklistSet::Slot*>(oldBytes.data());
        const std::uint32_t oldCapacity = set.capacity_;
        set.slots_.resize(std::size_t{capacity} * sizeof(BlocklistSet::Slot));  // zero: all empty
        set.capacity_ = capacity;
        for (std::uint32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].entry == 0) continue;
            std::size_t pos = set.home(old[i].hash);
            while (set.slots()[pos].entry != 0) {
                if (++pos == capacity) pos = 0;
            }
            set.slots()[pos] = old[i];
        }
    }

    BlocklistSet set;
    const std::atomic<bool>* stop;
    bool halted = false;
    std::uint32_t listBegin = 0;
    std::size_t listCount = 0;
    std::array<Piece, 1024> pending;
    std::size_t pendingCount = 0;
};

BlocklistSetBuilder::BlocklistSetBuilder(std::size_t expectedEntries, std::size_t arenaBytes,
                                         const std::atomic<bool>* stop)
    : impl_(std::make_unique<Impl>(expectedEntries, arenaBytes, stop)) {}

BlocklistSetBuilder::~BlocklistSetBuilder() = default;

std::size_t BlocklistSetBuilder::entriesEstimate(std::string_view text) {
    // Every entry is a line, so the table never grows while it is built. Capped by the text's size (a
    // distinct name of one or two characters and its line break are too few to matter), so that a
    // file of blank lines with a few names cannot make the inserts touch a huge table.
    return std::min(countLineFeeds(text) + 1, text.size() / 4 + 1);
}

std::size_t BlocklistSetBuilder::arenaEstimate(std::string_view text) {
    // A prefix byte stands in for each line break; a long entry's prefix is 4 bytes more.
    return text.size() + text.size() / 64 + 1;
}

std::size_t BlocklistSetBuilder::arenaBytesOf(const BlocklistSet& set, std::size_t list) {
    return set.lists_[list].end - set.lists_[list].begin;
}

BlocklistSetBuilder::Result BlocklistSetBuilder::addText(std::string_view text) {
    Impl& b = *impl_;
    if (b.stopped()) return Result::stopped;
    text = withoutByteOrderMark(text);
    // Offsets and slots are 32-bit; a text this large is no blocklist.
    if (text.size() > BlocklistSet::maxTextBytes || b.set.arena_.size() + arenaEstimate(text) > maxArenaBytes)
        return Result::tooLarge;
    if (!isValidUtf8(text)) return Result::notUtf8;
    b.beginList();
    forEachBlocklistPiece(text, [&](std::string_view piece) {
        const std::string_view trimmed = trimBlocklistSpace(piece);
        if (isKeptBlocklistLine(trimmed)) b.add(trimmed);
    });
    b.endList();
    return b.stopped() ? Result::stopped : Result::added;
}

BlocklistSetBuilder::Result BlocklistSetBuilder::addList(const BlocklistSet& from, std::size_t list) {
    Impl& b = *impl_;
    if (b.stopped()) return Result::stopped;
    const BlocklistSet::ListRun run = from.lists_[list];
    if (b.set.arena_.size() + (run.end - run.begin) > maxArenaBytes) return Result::tooLarge;
    b.beginList();
    from.forEachIn(run.begin, run.end, [&](std::string_view entry) { b.add(entry); });
    b.endList();
    return b.stopped() ? Result::stopped : Result::added;
}

BlocklistSet BlocklistSetBuilder::finish() && {
    Impl& b = *impl_;
    b.flush();
    BlocklistSet& set = b.set;
    // The first guess counts lines; comments and blank pieces may leave the table roomier than needed.
    if (set.capacity_ > capacityFor(set.size_) + capacityFor(set.size_) / 4) b.rehash(capacityFor(set.size_));
    // Only a clearly short guess is worth a copy of the whole arena.
    set.arena_.shrinkToFit();  // unmaps the tail: no copy
    return std::move(set);
}

std::optional<BlocklistSet> BlocklistSet::parse(std::string_view text) {
    BlocklistSetBuilder builder(BlocklistSetBuilder::entriesEstimate(text),
                                BlocklistSetBuilder::arenaEstimate(text));
    if (builder.addText(text) != BlocklistSetBuilder::Result::added) return std::nullopt;
    return std::move(builder).finish();
}

template <class OnEntry>
void BlocklistSet::forEachIn(std::uint32_t begin, std::uint32_t end, OnEntry&& onEntry) const {
    for (std::size_t offset = begin; offset < end;) {
        const std::string_view entry = entryAt(static_cast<std::uint32_t>(offset));
        onEntry(entry);
        offset = static_cast<std::size_t>(entry.data() + entry.size() - arena_.data());
    }
}

bool BlocklistSet::containsHashed(std::string_view name, std::uint32_t hash) const {
    std::size_t pos = home(hash);
    for (;;) {
        const Slot& slot = slots()[pos];
        if (slot.entry == 0) return false;
        if (slot.hash == hash && equalsFolded(entryAt(slot.entry - 1), name)) return true;
        if (++pos == capacity_) pos = 0;
    }
}

bool BlocklistSet::contains(std::string_view name) const {
    if (capacity_ == 0) return false;
    return containsHashed(name, hashName(name));
}

std::vector<std::string_view> BlocklistSet::entries() const {
    std::vector<std::string_view> out;
    out.reserve(size_);
    forEachIn(0, static_cast<std::uint32_t>(arena_.size()),
              [&](std::string_view entry) { out.push_back(entry); });
    return out;
}

std::vector<std::string_view> BlocklistSet::entries(std::size_t list) const {
    std::vector<std::string_view> out;
    out.reserve(lists_[list].count);
    forEachIn(lists_[list].begin, lists_[list].end, [&](std::string_view entry) { out.push_back(entry); });
    return out;
}

std::string_view BlocklistSet::entry(std::size_t index) const {
    std::size_t offset = 0;
    for (;;) {
        const std::string_view text = entryAt(static_cast<std::uint32_t>(offset));
        if (index-- == 0) return text;
        offset = static_cast<std::size_t>(text.data() + text.size() - arena_.data());
    }
}

std::size_t BlocklistSet::memoryBytes() const {
    return arena_.capacity() + slots_.capacity() + lists_.capacity() * sizeof(ListRun);
}

bool isBlocked(const BlocklistSet& set, std::string_view name) {
    if (set.capacity_ == 0) return false;
    // Every tail's slot is fetched before the first is probed, so their cache misses overlap.
    struct Tail {
        std::size_t start;
        std::uint32_t hash;
    };
    std::array<Tail, 16> tails;
    std::size_t count = 0;
    auto probe = [&] {
        for (std::size_t k = 0; k < count; ++k) {
            if (set.containsHashed(name.substr(tails[k].start), tails[k].hash)) return true;
        }
        count = 0;
        return false;
    };
    std::uint64_t state = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        state = hashStep(state, name[i]);
        if (i != 0 && name[i - 1] != '.') continue;
        if (count == tails.size() && probe()) return true;
        const std::uint32_t hash = hashFinish(state, name.size() - i);
        prefetch(&set.slots()[set.home(hash)]);
        tails[count++] = {i, hash};
    }
    return probe();
}

}  // namespace hushgate::proxy
