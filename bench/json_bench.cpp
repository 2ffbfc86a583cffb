// Parsing a whole mix view frame: the default allocator is the baseline, a per-frame monotonic
// arena is what inbound frames use. Compare the two rows of one run.
#include "support/fixtures.h"
#include "kit/json.h"

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

namespace {

void BM_ParseLargeMix_DefaultAllocator(benchmark::State &state)
{
    const auto &text = largeMixText();
    for (auto _ : state) {
        auto v = parseJson(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeMix_DefaultAllocator)->Unit(benchmark::kMillisecond);

void BM_ParseLargeMix_MonotonicArena(benchmark::State &state)
{
    const auto &text = largeMixText();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto v = parseJson(text, &arena);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeMix_MonotonicArena)->Unit(benchmark::kMillisecond);

void BM_EncodeLargeMix(benchmark::State &state)
{
    auto v = parseJson(largeMixText());
    for (auto _ : state) {
        auto text = encodeJson(*v);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeLargeMix)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
