/*
 * Produces a reproducible stream of made-up domain names from a 64-bit seed. random() advances a
 * splitmix64 state and below() reduces it to a range; label() and next() then assemble syllables,
 * digits, prefixes and top-level domains. Every name depends on the exact order of random() calls.
 * Changing that order or any table changes every list and query file generated from the same seed.
 */
#include "NameGenerator.h"

#include <array>
#include <string_view>

namespace hushgate::bench {
namespace {

constexpr std::array<std::string_view, 32> syllables = {
    "ba", "be", "bo", "ka", "ke", "ko", "la", "li", "lo", "ma", "me", "mi", "na", "ne", "no", "pa",
    "pe", "ra", "ri", "ro", "sa", "se", "so", "ta", "te", "to", "va", "vi", "xo", "za", "zu", "qui"};

// Weighted roughly like real block lists: mostly .com, then a long tail.
constexpr std::array<std::string_view, 16> topLevel = {"com",   "com", "com", "com", "com", "com",
                                                       "net",   "net", "org", "io",  "xyz", "info",
                                                       "co.uk", "de",  "ru",  "tv"};

constexpr std::array<std::string_view, 8> prefixes = {"www",    "cdn", "ads", "m",
                                                      "static", "img", "api", "media"};

}  // namespace

NameGenerator::NameGenerator(std::uint64_t seed) : state_(seed) {}

// splitmix64: tiny, fast and identical everywhere, unlike the standard distributions.
std::uint64_t NameGenerator::random() {
    // The state moves by a fixed step on every call; the remaining lines only mix that value into
    // the output.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t NameGenerator::below(std::uint64_t bound) {
    return random() % bound;
}

void NameGenerator::appendWord(std::string& out, int count) {
    for (int i = 0; i < count; ++i) {
        out += syllables[below(syllables.size())];
    }
}

std::string NameGenerator::label() {
    std::string out;
    // One or two syllables and a digit, e.g. "ba7" or "kome3".
    appendWord(out, 1 + static_cast<int>(below(2)));
    out += static_cast<char>('0' + below(10));
    return out;
}

std::string NameGenerator::next() {
    std::string name;
    name.reserve(32);
    // Shape 8 or 9 (two in ten) adds a prefix, and shape 7 (one in ten) adds a hyphenated tail, so
    // no name has both; e.g. "cdn.kaboli42.com".
    const auto shape = below(10);
    if (shape >= 8) {  // a fifth of the names carry a service prefix
        name += prefixes[below(prefixes.size())];
        name += '.';
    }
    appendWord(name, 2 + static_cast<int>(below(3)));
    if (below(2) == 0) {
        name += std::to_string(below(1000));
    }
    if (shape == 7) {
        name += '-';
        appendWord(name, 2);
    }
    name += '.';
    name += topLevel[below(topLevel.size())];
    return name;
}

}  // namespace hushgate::bench
