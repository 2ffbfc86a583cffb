// A whole mix view frame from its bytes to the applied MixStore, against parsing alone in the same
// run. The "frame_share" counter is the mean time per frame over one 60 Hz frame (16.67 ms): the
// applied store must stay below 1.
#include "kit/clock.h"
#include "support/fixtures.h"
#include "state/mix/mix_store.h"
#include "kit/json.h"

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

template<class Body>
void runFrames(benchmark::State &state, Body body)
{
    const auto &text = largeMixText();
    if (text.empty()) {
        state.SkipWithError("large-mix-150.json not found");
        return;
    }
    std::chrono::duration<double, std::milli> total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body(text);
        total += std::chrono::steady_clock::now() - start;
    }
    state.counters["frame_share"] = total.count() / static_cast<double>(state.iterations()) / kFrameMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseMixFrameOnly(benchmark::State &state)
{
    runFrames(state, [](const std::string &text) {
        boost::json::monotonic_resource arena;
        auto frame = parseJson(text, &arena);
        benchmark::DoNotOptimize(frame);
    });
}
BENCHMARK(BM_ParseMixFrameOnly)->Unit(benchmark::kMillisecond);

void BM_UpdateMixContentFromBytes(benchmark::State &state)
{
    MixStore store(Clock::system());
    runFrames(state, [&](const std::string &text) {
        boost::json::monotonic_resource arena;
        auto frame = parseJson(text, &arena);
        const auto *content = frame && frame->is_object() ? jsonObject(frame->get_object(), "mix_content") : nullptr;
        if (!content || !store.updateMixContent(*content))
            state.SkipWithError("the frame was not applied");
        benchmark::DoNotOptimize(store.segments());
    });
}
BENCHMARK(BM_UpdateMixContentFromBytes)->Unit(benchmark::kMillisecond);

void BM_UpdateMixContentApplyOnly(benchmark::State &state)
{
    MixStore store(Clock::system());
    boost::json::monotonic_resource arena;
    const auto frame = parseJson(largeMixText(), &arena);
    const auto *content = frame && frame->is_object() ? jsonObject(frame->get_object(), "mix_content") : nullptr;
    if (!content) {
        state.SkipWithError("no mix_content in the frame");
        return;
    }
    runFrames(state, [&](const std::string &) {
        if (!store.updateMixContent(*content))
            state.SkipWithError("the frame was not applied");
        benchmark::DoNotOptimize(store.segments());
    });
}
BENCHMARK(BM_UpdateMixContentApplyOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
