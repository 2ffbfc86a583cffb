// The live roll on the large mix while it plays. Budgets, reported as shares (below 1 is within):
// Times are thread CPU per frame, heartbeats (a sample every 30 frames, which rebuilds) excluded.
// - the per-frame path (playhead tick, column shift, visible rects' sung flags, the four pinned-art
//   plans and the lyrics-over-art offsets) within 2 ms of CPU: "budget_share";
// - a paint of the visible roll into an offscreen image well within one 60 Hz frame: "frame_share";
// - for reference, the full rebuild on a MixStore notification.
// Each row also reports "vs_baseline": its time over a baseline measured in the same run (the bare
// playhead tick for frames, a plain fill of the image for paints).
#include "bench_support.h"
#include "playing_roll.h"
#include "kit/clock.h"
#include "kit/json.h"
#include "kit/observable_value.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/fixtures.h"
#include "support/manual_ticker.h"
#include "widgets/roll/piano_roll.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Steady = ThreadCpu;
constexpr double kFrameBudgetMs = 2.0;
constexpr double kFrameMs = 1000.0 / 60.0;

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Arg 1: expert mode, so every frame also picks the end column's previews; the mix plays, so every
// frame also searches the playing rows' boundaries.
void BM_RollFramePath(benchmark::State &state)
{
    PlayingRoll r(state.range(0) != 0);
    if (!r.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    // baseline: the tick alone, with nothing listening
    MixStore bare(Clock::system());
    bool active = false;
    PlayheadController alone(bare, Clock::system(), std::make_unique<ManualTicker>(active));
    bare.setEnginePlaying(true);
    Steady::duration total{};
    Steady::duration baseline{};
    std::chrono::microseconds t{0};
    std::int64_t frame = 0;
    for (auto _ : state) {
        r.heartbeat(++frame);
        const auto a = Steady::now();
        r.tick(); // the roll follows through the playhead's notification
        const auto b = Steady::now();
        t += std::chrono::microseconds(16'667);
        alone.onTick(t);
        baseline += Steady::now() - b;
        total += b - a;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    PathAgainstBaseline{total, baseline}.report(state, std::chrono::duration<double, std::milli>(kFrameBudgetMs));
}
BENCHMARK(BM_RollFramePath)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RollPaintVisible(benchmark::State &state)
{
    PlayingRoll r;
    if (!r.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    QImage image(1920, 480, QImage::Format_ARGB32_Premultiplied);
    Steady::duration total{};
    Steady::duration baseline{};
    std::int64_t frame = 0;
    for (auto _ : state) {
        r.heartbeat(++frame);
        r.tick();
        const auto a = Steady::now();
        {
            QPainter painter(&image);
            r.roll->paintRoll(painter);
        }
        const auto b = Steady::now();
        image.fill(Qt::black);
        baseline += Steady::now() - b;
        total += b - a;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["frame_share"] = ms(total) / static_cast<double>(state.iterations()) / kFrameMs;
    state.counters["vs_baseline"] = ms(total) / std::max(1e-9, ms(baseline));
}
BENCHMARK(BM_RollPaintVisible)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RollRebuildOnNotification(benchmark::State &state)
{
    PlayingRoll r;
    if (!r.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    Steady::duration total{};
    for (auto _ : state) {
        const auto a = Steady::now();
        emit r.store.changed(); // one notification: the roll rebuilds
        total += Steady::now() - a;
    }
    state.counters["frame_share"] = ms(total) / static_cast<double>(state.iterations()) / kFrameMs;
}
BENCHMARK(BM_RollRebuildOnNotification)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
