// Micro-benchmarks of the proxy's pure core: the query name, the blocked reply, the decision against
// a 1,000,000-entry set, and loading that list. Data comes from NameGenerator with fixed seeds, the
// same names as bench/compare's blocklist-1m.txt.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "BlocklistSet.h"
#include "DnsMessage.h"
#include "DnsWire.h"
#include "NameGenerator.h"
#include "QueryDecision.h"

namespace {

using hushgate::bench::NameGenerator;
using hushgate::proxy::BlocklistSet;

constexpr std::size_t listSize = 1'000'000;
// Matches the seed `launchDomains` uses in the application benchmark.
constexpr std::uint64_t listSeed = 0x4855534847415445ULL;  // as hushgate-bench-data
constexpr std::size_t sampleCount = 4096;                  // names cycled through per benchmark

const std::vector<std::string>& listNames() {
    // Built once on first use. The `seen` set drops repeats from the generator until exactly
    // `listSize` distinct names exist; reserving twice that many buckets avoids rehashing along
    // the way.
    static const std::vector<std::string> names = [] {
        NameGenerator generator(listSeed);
        std::vector<std::string> out;
        std::unordered_set<std::string> seen;
        out.reserve(listSize);
        seen.reserve(2 * listSize);
        while (out.size() < listSize) {
            auto name = generator.next();
            if (seen.insert(name).second) out.push_back(std::move(name));
        }
        return out;
    }();
    return names;
}

// The list as the application writes it: one name a line, LF, no final LF.
const std::string& listText() {
    static const std::string text = [] {
        std::string out;
        for (const auto& name : listNames()) {
            out += name;
            out += '\n';
        }
        // Removes the final LF added after the last name, giving the "no final LF" form.
        out.pop_back();
        return out;
    }();
    return text;
}

const BlocklistSet& blockedSet() {
    // Parsed once and shared by every benchmark. The result is dereferenced without a check, so a
    // parse failure here is undefined behaviour.
    static const BlocklistSet set = *BlocklistSet::parse(listText());
    return set;
}

std::vector<std::vector<std::uint8_t>> queriesFor(const std::vector<std::string>& names,
                                                  std::uint16_t qtype) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The query id is the index cut to 16 bits, so ids repeat beyond 65,536 names; a failed
        // build is dereferenced without a check.
        out.push_back(*hushgate::bench::buildQuery(static_cast<std::uint16_t>(i), names[i], qtype));
    }
    return out;
}

// 4096 picks from the list, each a real entry; picks may repeat. Different seeds give different
// samples for each benchmark.
std::vector<std::string> sampleEntries(std::uint64_t seed) {
    NameGenerator pick(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sampleCount; ++i) out.push_back(listNames()[pick.below(listSize)]);
    return out;
}

// Names below an entry: one or two extra labels in front.
std::vector<std::string> parentHits() {
    NameGenerator pick(7);
    auto out = sampleEntries(8);
    for (auto& name : out)
        name = (pick.below(2) == 0 ? "www." : pick.label() + "." + pick.label() + ".") + name;
    return out;
}

// Names of exactly `labels` labels that neither they nor any tail of them is an entry.
std::vector<std::string> misses(int labels) {
    NameGenerator generator(1000 + static_cast<std::uint64_t>(labels));
    std::vector<std::string> out;
    while (out.size() < sampleCount) {
        std::string name;
        // `labels - 1` generated labels plus "com"; for example, `labels` = 3 gives "p.q.com".
        for (int i = 0; i < labels - 1; ++i) name += generator.label() + ".";
        name += "com";
        // Names that the set blocks, exactly or through a tail, are thrown away, so the loop ends
        // only with 4096 true misses.
        if (!isBlocked(blockedSet(), name)) out.push_back(std::move(name));
    }
    return out;
}

void BM_extractQueryName(benchmark::State& state) {
    const auto queries = queriesFor(sampleEntries(1), hushgate::bench::typeA);
    std::size_t i = 0;
    for (auto _ : state) {
        auto name = hushgate::proxy::extractQueryName(queries[i++ % queries.size()]);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_extractQueryName);

// The form the packet path uses: one reused buffer, no allocation.
void BM_extractQueryNameInto(benchmark::State& state) {
    const auto queries = queriesFor(sampleEntries(1), hushgate::bench::typeA);
    // `scratch` persists across iterations, so after the first call its capacity is reused and
    // later names need no allocation.
    std::string scratch;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            hushgate::proxy::extractQueryNameInto(queries[i++ % queries.size()], scratch));
    }
}
BENCHMARK(BM_extractQueryNameInto);

void BM_makeBlockedResponse(benchmark::State& state) {
    const auto queries = queriesFor(sampleEntries(2), static_cast<std::uint16_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        auto reply = hushgate::proxy::makeBlockedResponse(queries[i++ % queries.size()]);
        benchmark::DoNotOptimize(reply);
    }
}
// Runs once with qtype 1 and once with 28, the DNS record types A and AAAA.
BENCHMARK(BM_makeBlockedResponse)->ArgName("qtype")->Arg(1)->Arg(28);

void BM_writeBlockedResponse(benchmark::State& state) {
    const auto queries = queriesFor(sampleEntries(2), static_cast<std::uint16_t>(state.range(0)));
    std::array<std::uint8_t, 512> out{};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hushgate::proxy::writeBlockedResponse(queries[i++ % queries.size()], out));
        // Forces the written reply bytes to count as used, since the buffer is otherwise never
        // read.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_writeBlockedResponse)->ArgName("qtype")->Arg(1)->Arg(28);

void runIsBlocked(benchmark::State& state, const std::vector<std::string>& names, bool expected) {
    const BlocklistSet& set = blockedSet();
    for (const auto& name : names) {
        // Every sample is checked before timing begins. A wrong sample would measure the other
        // decision path, so the benchmark is marked as failed instead.
        if (isBlocked(set, name) != expected) {
            state.SkipWithError("sample does not decide as expected");
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(isBlocked(set, names[i++ % names.size()]));
    }
}

void BM_isBlocked_exactHit(benchmark::State& state) {
    runIsBlocked(state, sampleEntries(3), true);
}
BENCHMARK(BM_isBlocked_exactHit);

void BM_isBlocked_parentHit(benchmark::State& state) {
    runIsBlocked(state, parentHits(), true);
}
BENCHMARK(BM_isBlocked_parentHit);

void BM_isBlocked_miss(benchmark::State& state) {
    runIsBlocked(state, misses(static_cast<int>(state.range(0))), false);
}
// `DenseRange(2, 6)` registers five runs, with misses of 2 to 6 labels, to show how lookup cost
// grows with each tail that is checked.
BENCHMARK(BM_isBlocked_miss)->ArgName("labels")->DenseRange(2, 6);

// The whole decision of the packet path for one datagram: name, lookup, reply.
void BM_decideQuery(benchmark::State& state) {
    // Argument 1 times blocked parent hits; 0 times three-label misses.
    const bool blocked = state.range(0) == 1;
    const auto names = blocked ? parentHits() : misses(3);
    const auto queries = queriesFor(names, hushgate::bench::typeA);
    std::array<std::uint8_t, 512> reply{};
    std::string scratch;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decideQuery(blockedSet(), queries[i++ % queries.size()], reply, scratch));
    }
}
BENCHMARK(BM_decideQuery)->ArgName("blocked")->Arg(0)->Arg(1);

// Lines to set: UTF-8 check, split, trim, lower-case, de-duplicate, hash table.
void BM_parseBlocklist1M(benchmark::State& state) {
    const std::string& text = listText();
    for (auto _ : state) {
        auto set = BlocklistSet::parse(text);
        benchmark::DoNotOptimize(set);
    }
    // Bytes per second are based on the list text, about one name per line across all 1,000,000
    // entries.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The counters read the shared set, not the last timed parse, so they cost nothing inside the
    // timing loop.
    state.counters["entries"] = static_cast<double>(blockedSet().size());
    state.counters["setMiB"] = static_cast<double>(blockedSet().memoryBytes()) / (1 << 20);
}
BENCHMARK(BM_parseBlocklist1M)->Unit(benchmark::kMillisecond);

// What a reload does: read the file whole (page cache warm), then parse.
void BM_loadBlocklistFile1M(benchmark::State& state) {
    // The file is written once before timing; each iteration then reopens it, reads it whole at
    // its reported size and parses it.
    const auto path = std::filesystem::temp_directory_path() / "hushgate-bench-blocklist-1m.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << listText();
    }
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string text(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        auto set = BlocklistSet::parse(text);
        benchmark::DoNotOptimize(set);
    }
    // The file is removed after the last iteration so repeated runs start from the same state.
    std::filesystem::remove(path);
}
BENCHMARK(BM_loadBlocklistFile1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
