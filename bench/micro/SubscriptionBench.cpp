// Micro-benchmarks of the subscription fetcher's work after a download: parsing a 1,000,000-name list
// in hosts format into the proxy's list format, and replacing the list file whole (write, fsync, rename).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <unordered_set>

#include "FileIo.h"
#include "NameGenerator.h"
#include "SubscriptionFormat.h"

namespace {

using hushgate::bench::NameGenerator;

constexpr std::size_t listSize = 1'000'000;
constexpr std::uint64_t listSeed = 0x4855534847415445ULL;  // as hushgate-bench-data

// A hosts-format list as public lists publish it: a header of comments, then "0.0.0.0 name" lines.
const std::string& hostsBody() {
    static const std::string body = [] {
        NameGenerator generator(listSeed);
        std::unordered_set<std::string> seen;
        seen.reserve(2 * listSize);
        std::string out = "# Title: benchmark list\n# Entries: 1,000,000\n127.0.0.1 localhost\n\n";
        while (seen.size() < listSize) {
            auto name = generator.next();
            if (!seen.insert(name).second) continue;
            out += "0.0.0.0 ";
            out += name;
            out += '\n';
        }
        return out;
    }();
    return body;
}

void BM_ParseHostsList(benchmark::State& state) {
    const std::string& body = hostsBody();
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = body;  // the download's buffer, handed over
        state.ResumeTiming();
        auto parsed = hushgate::update::parseSubscription(std::move(copy));
        benchmark::DoNotOptimize(parsed.names.data());
        if (parsed.names.size() != listSize) state.SkipWithError("wrong name count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["names"] = listSize;
}
BENCHMARK(BM_ParseHostsList)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteList(benchmark::State& state) {
    const auto parsed = hushgate::update::parseSubscription(hostsBody());
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("hushgate-bench-list-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    for (auto _ : state) {
        const std::string text = parsed.listText();
        if (!hushgate::update::writeFileAtomically(path, text).empty()) state.SkipWithError("cannot write");
    }
    std::filesystem::remove(path);
    state.counters["names"] = listSize;
}
BENCHMARK(BM_WriteList)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
