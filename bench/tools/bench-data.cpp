// hushgate-bench-data: writes the comparison's deterministic data into one folder.
//
//   hushgate-bench-data OUTDIR
//
// blocklist-{100k,1m}.txt    the proxy's list (one name a line, LF, no final LF; 100k is a prefix of 1m)
// dnsmasq-{100k,1m}.conf     the same names for dnsmasq (address=/name/# : 0.0.0.0 and ::, subdomains too)
// unbound-{100k,1m}.conf     the same names for unbound (local-zone always_null: the same answers)
// queries-blocked-{100k,1m}.txt, queries-forwarded.txt, queries-mixed-{100k,1m}.txt
//                            dnsperf input: half exact hits, half sub-domains of a hit; A and AAAA 50/50
// samples.txt                a few names per kind, for the answer checks
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "NameGenerator.h"

namespace {

using hushgate::bench::NameGenerator;

// The 100k list is a prefix of the 1m one, because both files write the first size entries of the
// same ordered vector.
constexpr std::size_t smallList = 100'000;
constexpr std::size_t largeList = 1'000'000;
constexpr std::size_t queriesPerFile = 200'000;
// With the same deduplication as in main, this seed yields the same million names, in the same
// order, as the subscription micro-benchmark's hosts list.
constexpr std::uint64_t listSeed = 0x4855534847415445ULL;  // the micro-benchmarks use the same seeds
constexpr std::uint64_t querySeed = 20261216;
constexpr std::uint64_t forwardSeed = 0xF0F0'1234'5678'9ABCULL;

// Returns true when the name or any of its parents is in the set: "a.b.com" checks "a.b.com", then
// "b.com", then "com".
bool blockedBy(const std::unordered_set<std::string>& set, std::string_view name) {
    for (;;) {
        if (set.contains(std::string(name))) {
            return true;
        }
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        name.remove_prefix(dot + 1);
    }
}

// Owns one output file. Its destructor flushes and ends the whole program with status 1 when any
// write to the file failed.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : path_(path), out_(path, std::ios::binary) {}
    ~Writer() {
        out_.flush();
        if (!out_) {
            std::fprintf(stderr, "hushgate-bench-data: cannot write %s\n", path_.c_str());
            std::exit(1);
        }
    }
    std::ofstream& stream() { return out_; }

private:
    std::filesystem::path path_;
    std::ofstream out_;
};

void writeQueries(const std::filesystem::path& path, const std::vector<std::string>& names) {
    // The A/AAAA choice is seeded only by the name count. Every query file holds queriesPerFile
    // names, so all of them get the same type sequence.
    NameGenerator types(querySeed ^ names.size());
    Writer file(path);
    for (const auto& name : names) {
        file.stream() << name << (types.below(2) == 0 ? " A\n" : " AAAA\n");
    }
}

std::vector<std::string> blockedQueries(const std::vector<std::string>& list, std::size_t size,
                                        std::uint64_t seed) {
    NameGenerator pick(seed);
    std::vector<std::string> out;
    out.reserve(queriesPerFile);
    for (std::size_t i = 0; i < queriesPerFile; ++i) {
        const std::string& entry = list[pick.below(size)];
        out.push_back(pick.below(2) == 0 ? entry
                                         : (pick.below(2) == 0 ? "www." : pick.label() + ".") + entry);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: hushgate-bench-data OUTDIR\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    NameGenerator generator(listSeed);
    std::vector<std::string> list;
    std::unordered_set<std::string> set;
    list.reserve(largeList);
    set.reserve(largeList * 2);
    // The generator can repeat a name, so only first occurrences are kept; the set also serves
    // blockedBy later.
    while (list.size() < largeList) {
        auto name = generator.next();
        if (set.insert(name).second) {
            list.push_back(std::move(name));
        }
    }

    for (const auto& [size, tag] : {std::pair{smallList, "100k"}, std::pair{largeList, "1m"}}) {
        const std::string suffix = std::string(tag);
        {
            // The inner scope destroys the three Writers, which flushes and checks them, before
            // the query file is written.
            Writer blocklist(dir / ("blocklist-" + suffix + ".txt"));
            Writer dnsmasq(dir / ("dnsmasq-" + suffix + ".conf"));
            Writer unbound(dir / ("unbound-" + suffix + ".conf"));
            for (std::size_t i = 0; i < size; ++i) {
                // No line feed after the last name.
                blocklist.stream() << list[i] << (i + 1 < size ? "\n" : "");
                dnsmasq.stream() << "address=/" << list[i] << "/#\n";
                unbound.stream() << "local-zone: \"" << list[i] << ".\" always_null\n";
            }
        }
        // The seed depends on the list size. The mixed files below reuse it to regenerate the very
        // same blocked queries.
        writeQueries(dir / ("queries-blocked-" + suffix + ".txt"),
                     blockedQueries(list, size, querySeed + size));
    }

    // Names that neither list blocks, not even through a parent.
    NameGenerator other(forwardSeed);
    std::vector<std::string> forwarded;
    forwarded.reserve(queriesPerFile);
    // Names that are blocked, directly or through a parent, are drawn again.
    while (forwarded.size() < queriesPerFile) {
        auto name = other.next();
        if (!blockedBy(set, name)) {
            forwarded.push_back(std::move(name));
        }
    }
    writeQueries(dir / "queries-forwarded.txt", forwarded);

    for (const auto& [size, tag] : {std::pair{smallList, "100k"}, std::pair{largeList, "1m"}}) {
        const auto blocked = blockedQueries(list, size, querySeed + size);
        NameGenerator mix(querySeed + 7 * size);
        std::vector<std::string> mixed;
        mixed.reserve(queriesPerFile);
        std::size_t b = 0, f = 0;
        // Together b and f grow by one per query, so neither reaches queriesPerFile and both index
        // their vectors in range.
        for (std::size_t i = 0; i < queriesPerFile; ++i) {
            mixed.push_back(mix.below(2) == 0 ? blocked[b++] : forwarded[f++]);
        }
        writeQueries(dir / ("queries-mixed-" + std::string(tag) + ".txt"), mixed);
    }

    Writer samples(dir / "samples.txt");
    // list[smallList - 1] is the last name of the 100k list and is in both lists; list[largeList -
    // 1] is only in the 1m one. The blocked-sub line checks matching through a parent.
    samples.stream() << "blocked " << list[0] << "\nblocked " << list[smallList - 1] << "\nblocked-sub www."
                     << list[42] << "\nblocked-large " << list[largeList - 1] << "\nforwarded "
                     << forwarded[0] << "\nforwarded " << forwarded[1] << "\n";
    std::printf("hushgate-bench-data: wrote %zu names and query files to %s\n", list.size(), dir.c_str());
    return 0;
}
