#include "BlocklistSet.h"

#include <algorithm>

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

}  // namespace

class BlocklistSetBuilder {
public:
    explicit BlocklistSetBuilder(std::size_t expectedEntries, std::size_t textBytes) {
        set_.arena_.reserve(textBytes);
        set_.offsets_.reserve(expectedEntries + 1);
        set_.offsets_.push_back(0);
        rehash(capacityFor(expectedEntries));
    }

    // `trimmed` is a kept line, not yet lower-cased.
    void add(std::string_view trimmed) {
        const std::size_t start = set_.arena_.size();
        appendLowerCase(set_.arena_, trimmed);
        const std::string_view text(set_.arena_.data() + start, trimmed.size());
        const std::uint32_t hash = hashName(text);
        std::size_t pos = set_.home(hash);
        for (;;) {
            const BlocklistSet::Slot& slot = set_.slots_[pos];
            if (slot.entry == 0) break;
            if (slot.hash == hash && set_.entry(slot.entry - 1) == text) {
                set_.arena_.resize(start);  // a duplicate: keep the first
                return;
            }
            if (++pos == set_.capacity_) pos = 0;
        }
        set_.offsets_.push_back(static_cast<std::uint32_t>(set_.arena_.size()));
        const auto count = static_cast<std::uint32_t>(set_.size());
        set_.slots_[pos] = {hash, count};
        if (2 * static_cast<std::size_t>(count) > set_.capacity_) rehash(capacityFor(2 * count));
    }

    BlocklistSet finish() && {
        // The first guess counts lines; comments and blank pieces may leave the table roomier than needed.
        if (set_.capacity_ > capacityFor(set_.size()) + capacityFor(set_.size()) / 4) {
            rehash(capacityFor(set_.size()));
        }
        set_.arena_.shrink_to_fit();
        set_.offsets_.shrink_to_fit();
        return std::move(set_);
    }

private:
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
};

std::optional<BlocklistSet> BlocklistSet::parse(std::string_view text) {
    text = withoutByteOrderMark(text);
    // Offsets and slots are 32-bit; a text this large is no blocklist.
    if (text.size() > maxTextBytes) return std::nullopt;
    if (!isValidUtf8(text)) return std::nullopt;

    // Sized up front from the line count, but never more than the text's own size in table bytes, so a
    // file of blank lines cannot ask for a huge table.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    BlocklistSetBuilder builder(std::min(lines, text.size() / 8 + 1), text.size());
    forEachBlocklistPiece(text, [&](std::string_view piece) {
        const std::string_view trimmed = trimBlocklistSpace(piece);
        if (isKeptBlocklistLine(trimmed)) builder.add(trimmed);
    });
    return std::move(builder).finish();
}

bool BlocklistSet::containsHashed(std::string_view name, std::uint32_t hash) const {
    std::size_t pos = home(hash);
    for (;;) {
        const Slot& slot = slots_[pos];
        if (slot.entry == 0) return false;
        if (slot.hash == hash && equalsFolded(entry(slot.entry - 1), name)) return true;
        if (++pos == capacity_) pos = 0;
    }
}

bool BlocklistSet::contains(std::string_view name) const {
    if (capacity_ == 0) return false;
    return containsHashed(name, hashName(name));
}

std::size_t BlocklistSet::memoryBytes() const {
    return arena_.capacity() + offsets_.capacity() * sizeof(std::uint32_t) +
           static_cast<std::size_t>(capacity_) * sizeof(Slot);
}

bool isBlocked(const BlocklistSet& set, std::string_view name) {
    if (set.capacity_ == 0) return false;
    std::uint64_t state = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        state = hashStep(state, name[i]);
        if (i == 0 || name[i - 1] == '.') {
            const std::string_view tail = name.substr(i);
            if (set.containsHashed(tail, hashFinish(state, tail.size()))) return true;
        }
    }
    return false;
}

}  // namespace hushgate::proxy
