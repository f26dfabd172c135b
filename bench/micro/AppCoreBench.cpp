// Micro-benchmarks of the application's pure text rules: the blocked-sites hosts section for
// 1,000,000 domains, and the normalization of typed domains. Deterministic data (fixed seeds).
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <string>

#include "DomainText.h"
#include "HostsSections.h"
#include "NameGenerator.h"

namespace {

using hushgate::bench::NameGenerator;

// What the section is built from at launch: the built-in list plus stored domains, some of them
// typed with a scheme, a "www." prefix, capitals or a path, and some duplicates.
QStringList launchDomains(std::size_t count) {
    // A fixed seed gives the same domains on every run, so timings can be compared.
    NameGenerator generator(0x4855534847415445ULL);
    QStringList out;
    out.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = generator.next();
        switch (generator.below(16)) {
            case 0:
                name = "https://www." + name + "/";
                break;
            case 1:
                name = "WWW." + name;
                break;
            case 2:
                name = " " + name + "/path/page ";
                break;
            default:
                break;
        }
        out.push_back(QString::fromStdString(name));
    }
    return out;
}

QStringList typedTexts() {
    NameGenerator generator(99);
    QStringList out;
    for (int i = 0; i < 1024; ++i) {
        const QString name = QString::fromStdString(generator.next());
        switch (i % 4) {
            case 0:
                out.push_back(name);
                break;
            case 1:
                out.push_back(QStringLiteral("  HTTPS://WWW.") + name.toUpper() +
                              QStringLiteral("/path/page "));
                break;
            case 2:
                out.push_back(QStringLiteral("http://") + name + QStringLiteral("/"));
                break;
            default:
                out.push_back(QStringLiteral("www.") + name + QStringLiteral("\n"));
                break;
        }
    }
    out.push_back(QStringLiteral("bücher.test"));
    return out;
}

void BM_blockedSectionText(benchmark::State& state) {
    // `state.range(0)` is the registered argument, 1,000,000 domains.
    const QStringList domains = launchDomains(static_cast<std::size_t>(state.range(0)));
    qsizetype size = 0;
    for (auto _ : state) {
        const QString section = blockedSectionText(domains);
        size = section.size();
        // Keeps the section's data observable, so the compiler cannot drop the call as unused.
        benchmark::DoNotOptimize(section.constData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // A QString stores two bytes per character; for example, 10,485,760 characters report 20 MiB.
    state.counters["sectionMiB"] = static_cast<double>(size) * 2 / (1 << 20);
}
BENCHMARK(BM_blockedSectionText)->ArgName("domains")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_normalizeDomain(benchmark::State& state) {
    const QStringList texts = typedTexts();
    qsizetype i = 0;
    for (auto _ : state) {
        // Cycles through all 1025 texts, so each form, including the non-ASCII one, shows up in
        // the average.
        const QString normalized = normalizeDomain(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(normalized.constData());
    }
}
BENCHMARK(BM_normalizeDomain);

void BM_isValidDomain(benchmark::State& state) {
    const QStringList texts = typedTexts();
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(isValidDomain(texts[i++ % texts.size()]));
    }
}
BENCHMARK(BM_isValidDomain);

}  // namespace

BENCHMARK_MAIN();
