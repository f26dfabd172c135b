#include "BlocklistSet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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
        count += static_cast<std::size_t>(std::popcount(~(((x & lowBits) + lowBits) | x | lowBits)));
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

// Builds in file order, so the first of equal entries is the one kept. Pieces are hashed a chunk at a
// time and their slots prefetched ahead of the inserts: the table is far larger than the caches, and
// waiting on each slot in turn made the build several times slower.
class BlocklistSetBuilder {
public:
    BlocklistSetBuilder(std::size_t expectedEntries, std::size_t textBytes) {
        set_.arena_.reserve(textBytes + expectedEntries);
        rehash(capacityFor(expectedEntries));
    }

    // `trimmed` is a kept line, not yet lower-cased.
    void add(std::string_view trimmed) {
        pending_[pendingCount_++] = {trimmed, hashName(trimmed)};
        if (pendingCount_ == pending_.size()) flush();
    }

    BlocklistSet finish() && {
        flush();
        // The first guess counts lines; comments and blank pieces may leave the table roomier than needed.
        if (set_.capacity_ > capacityFor(set_.size_) + capacityFor(set_.size_) / 4)
            rehash(capacityFor(set_.size_));
        set_.arena_.shrink_to_fit();
        return std::move(set_);
    }

private:
    struct Piece {
        std::string_view text;
        std::uint32_t hash;
    };
    static constexpr std::size_t prefetchDistance = 16;

    void flush() {
        for (std::size_t i = 0; i < std::min(prefetchDistance, pendingCount_); ++i) {
            prefetch(&set_.slots_[set_.home(pending_[i].hash)]);
        }
        for (std::size_t i = 0; i < pendingCount_; ++i) {
            if (i + prefetchDistance < pendingCount_) {
                prefetch(&set_.slots_[set_.home(pending_[i + prefetchDistance].hash)]);
            }
            insert(pending_[i]);
        }
        pendingCount_ = 0;
    }

    void insert(const Piece& piece) {
        std::size_t pos = set_.home(piece.hash);
        for (;;) {
            const BlocklistSet::Slot& slot = set_.slots_[pos];
            if (slot.entry == 0) break;
            if (slot.hash == piece.hash && equalsFolded(set_.entryAt(slot.entry - 1), piece.text)) return;
            if (++pos == set_.capacity_) pos = 0;
        }
        const auto offset = static_cast<std::uint32_t>(set_.arena_.size());
        if (piece.text.size() < longEntry) {
            set_.arena_.push_back(static_cast<char>(piece.text.size()));
        } else {
            const auto length = static_cast<std::uint32_t>(piece.text.size());
            set_.arena_.push_back(static_cast<char>(longEntry));
            set_.arena_.append(reinterpret_cast<const char*>(&length), sizeof length);
        }
        appendLowerCase(set_.arena_, piece.text);
        set_.slots_[pos] = {piece.hash, offset + 1};
        ++set_.size_;
        if (2 * set_.size_ > set_.capacity_) rehash(capacityFor(2 * set_.size_));
    }

    void rehash(std::uint32_t capacity) {
        auto old = std::move(set_.slots_);
        const std::uint32_t oldCapacity = set_.capacity_;
        set_.slots_ = std::make_unique<BlocklistSet::Slot[]>(capacity);  // zeroed: all empty
        set_.capacity_ = capacity;
        for (std::uint32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].entry == 0) continue;
            std::size_t pos = set_.home(old[i].hash);
            while (set_.slots_[pos].entry != 0) {
                if (++pos == capacity) pos = 0;
            }
            set_.slots_[pos] = old[i];
        }
    }

    BlocklistSet set_;
    std::array<Piece, 1024> pending_;
    std::size_t pendingCount_ = 0;
};

std::optional<BlocklistSet> BlocklistSet::parse(std::string_view text) {
    text = withoutByteOrderMark(text);
    // Offsets and slots are 32-bit; a text this large is no blocklist.
    if (text.size() > maxTextBytes) return std::nullopt;
    if (!isValidUtf8(text)) return std::nullopt;

    // Sized up front from the line count, but never more than the text's own size in table bytes, so a
    // file of blank lines cannot ask for a huge table.
    const std::size_t lines = countLineFeeds(text) + 1;
    auto builder = std::make_unique<BlocklistSetBuilder>(std::min(lines, text.size() / 8 + 1), text.size());
    forEachBlocklistPiece(text, [&](std::string_view piece) {
        const std::string_view trimmed = trimBlocklistSpace(piece);
        if (isKeptBlocklistLine(trimmed)) builder->add(trimmed);
    });
    return std::move(*builder).finish();
}

bool BlocklistSet::containsHashed(std::string_view name, std::uint32_t hash) const {
    std::size_t pos = home(hash);
    for (;;) {
        const Slot& slot = slots_[pos];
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
    for (std::size_t offset = 0; offset < arena_.size();) {
        const std::string_view entry = entryAt(static_cast<std::uint32_t>(offset));
        out.push_back(entry);
        offset = static_cast<std::size_t>(entry.data() + entry.size() - arena_.data());
    }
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
    return arena_.capacity() + static_cast<std::size_t>(capacity_) * sizeof(Slot);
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
        prefetch(&set.slots_[set.home(hash)]);
        tails[count++] = {i, hash};
    }
    return probe();
}

}  // namespace hushgate::proxy
