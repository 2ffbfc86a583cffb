// A mix view frame from its bytes to the applied MixStore, against parsing alone in the same run, at
// 38, 75, 150, 300 and 600 sections. The "frame_share" counter is the mean time per frame over one
// 60 Hz frame (16.67 ms): the applied store must stay below 1. The alternating rows apply views that
// differ in one section (an edit) or in everything (a new mix), each parsed as the link parses it
// beforehand: "vs_parse" is the store's update over that parse, in the same loop.
#include "kit/clock.h"
#include "scaled_mix.h"
#include "support/fixtures.h"
#include "state/mix/mix_store.h"
#include "kit/json.h"

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Measures how long a mix view takes to become the state a MixStore holds, along two paths. The
// first three benchmarks pass a body to runFrames, which times it on one scaled text and reports
// the frame share and byte rate. The last two go through timeAlternateViews, which parses one of
// two views per iteration and reports the store's update as manual time. A MixStore outlives the
// loop in all the update rows, so what an iteration costs may depend on what the one before left
// in it.
constexpr double kFrameMs = 1000.0 / 60.0;

// The text is obtained before the loop, so scaling the mix is not timed. A wall-clock total is
// kept beside the library's own timing: 100 iterations totalling 500 ms give a mean of 5 ms and a
// frame_share of 5 / 16.67 = 0.3.
template<class Body>
void runFrames(benchmark::State &state, Body body)
{
    const auto &text = scaledMixText(static_cast<int>(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("the scaled mix could not be made");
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
        // A fresh arena per call puts its growth and release inside the timed body. It is declared
        // before the frame so that it is destroyed after the values living in it.
        boost::json::monotonic_resource arena;
        auto frame = parseJson(text, &arena);
        benchmark::DoNotOptimize(frame);
    });
}
BENCHMARK(BM_ParseMixFrameOnly)->Apply(mixLengths)->Unit(benchmark::kMillisecond);

void BM_UpdateMixContentFromBytes(benchmark::State &state)
{
    // One store takes the same text throughout, so from the second iteration on it is given
    // content equal to what it last applied. Changed content is covered by timeAlternateViews.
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
BENCHMARK(BM_UpdateMixContentFromBytes)->Apply(mixLengths)->Unit(benchmark::kMillisecond);

void BM_UpdateMixContentApplyOnly(benchmark::State &state)
{
    MixStore store(Clock::system());
    // The content pointer used in the timed body points into the frame, whose memory belongs to
    // this arena, so both must outlive runFrames.
    boost::json::monotonic_resource arena;
    const auto frame = parseJson(scaledMixText(static_cast<int>(state.range(0))), &arena);
    const auto *content = frame && frame->is_object() ? jsonObject(frame->get_object(), "mix_content") : nullptr;
    if (!content) {
        state.SkipWithError("no mix_content in the frame");
        return;
    }
    // The text argument is ignored, yet the byte rate is still worked out from its size, which
    // keeps the rate comparable with the rows that parse.
    runFrames(state, [&](const std::string &) {
        if (!store.updateMixContent(*content))
            state.SkipWithError("the frame was not applied");
        benchmark::DoNotOptimize(store.segments());
    });
}
BENCHMARK(BM_UpdateMixContentApplyOnly)->Apply(mixLengths)->Unit(benchmark::kMillisecond);

void timeAlternateViews(benchmark::State &state, ViewChange change)
{
    const AlternateViews views = alternateViews(static_cast<int>(state.range(0)), change);
    if (views.second.empty()) {
        state.SkipWithError("the scaled mix could not be made");
        return;
    }
    MixStore store(Clock::system());
    std::chrono::duration<double, std::milli> update{0};
    std::chrono::duration<double, std::milli> parse{0};
    // The order is second, first, second and so on. The first update fills an empty store; the
    // later ones replace one view with the other.
    bool second = true;
    for (auto _ : state) {
        const auto p0 = std::chrono::steady_clock::now();
        const auto view = parseView(second ? views.second : views.first);
        const auto p1 = std::chrono::steady_clock::now();
        second = !second;
        // The sections are handed over as an rvalue, so a view is good for one update and is
        // parsed anew in each iteration.
        if (!view->content() || !store.updateMixContent(*view->content(), std::move(view->sections)))
            state.SkipWithError("the frame was not applied");
        const auto p2 = std::chrono::steady_clock::now();
        parse += p1 - p0;
        update += p2 - p1;
        // The library is given the update alone. Parsing ends at p1, and the view is destroyed
        // after p2, so neither counts.
        state.SetIterationTime(std::chrono::duration<double>(p2 - p1).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse.count() / n;
    // Totals are divided, not per-iteration ratios: 30 ms of updates over 120 ms of parsing gives
    // 0.25. The floor keeps a zero parse time from dividing by zero.
    state.counters["vs_parse"] = update.count() / std::max(1e-9, parse.count());
}

void BM_StoreOneSectionView(benchmark::State &state)
{
    timeAlternateViews(state, ViewChange::OneSection);
}
BENCHMARK(BM_StoreOneSectionView)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StoreNewMixView(benchmark::State &state)
{
    timeAlternateViews(state, ViewChange::Everything);
}
BENCHMARK(BM_StoreNewMixView)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
