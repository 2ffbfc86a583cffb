// The live roll on the large mix while it plays. Budgets, reported as shares (below 1 is within):
// Times are thread CPU per frame, heartbeats (a sample every 30 frames, which rebuilds) excluded.
// - the per-frame path (playhead tick, column shift, visible rects' sung flags, the four pinned-art
//   plans and the lyrics-over-art offsets) within 2 ms of CPU: "budget_share";
// - a paint of the visible roll into an offscreen image well within one 60 Hz frame: "frame_share";
// - the MixStore notifications a playing mix sends: one that changes only playback within 0.3 ms, a
//   cue answer within 1 ms ("budget_share"), and one that changes nothing the roll reads;
// - a newer mix view, parsed as the link parses it, applied to the store and the roll: one that
//   changes one section at the playhead within 4 ms, and for reference one that changes everything
//   (a new mix); each also as a share of the parse of the same bytes in the same loop ("vs_parse");
// - a playing minute: 3600 frames (tick and paint) with a playback reading every 2 s, a cue answer
//   every 5 s and a one-section view every 10 s, handled in the frame they arrive in: its worst frame
//   and how many frames were over one 60 Hz frame ("frames_over_16_7ms", goal 0), the worst update
//   (what arrived, and the tick) and the worst paint apart.
// The notification, view, paint and minute rows run at 38, 75, 150, 300 and 600 sections: the work
// for one lane of one section should not grow with the mix. Each frame row also reports
// "vs_baseline": its time over a baseline measured in the same run (the bare playhead tick for
// frames, a plain fill of the image for paints).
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
    PlayingRoll r(false, static_cast<int>(state.range(0)));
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
BENCHMARK(BM_RollPaintVisible)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMillisecond);

// A notification that changes nothing the roll reads (health, library, tap records, ...).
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
        emit r.store.changed();
        total += Steady::now() - a;
    }
    state.counters["frame_share"] = ms(total) / static_cast<double>(state.iterations()) / kFrameMs;
}
BENCHMARK(BM_RollRebuildOnNotification)->Unit(benchmark::kMillisecond);

/// Thread CPU of `notify` per iteration, after `between` ran untimed; "budget_share" against `budgetMs`.
template<class Between, class Notify>
void timeNotifications(benchmark::State &state, double budgetMs, Between between, Notify notify)
{
    Steady::duration total{};
    for (auto _ : state) {
        between();
        const auto a = Steady::now();
        notify();
        const auto b = Steady::now();
        total += b - a;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    const double meanMs = ms(total) / static_cast<double>(state.iterations());
    state.counters["budget_share"] = meanMs / budgetMs;
    state.counters["frame_share"] = meanMs / kFrameMs;
}

// A playback reading two seconds (120 frames) after the last one: playhead, playing flag, active lane.
void BM_RollPlaybackNotification(benchmark::State &state)
{
    PlayingRoll r(false, static_cast<int>(state.range(0)));
    if (!r.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    timeNotifications(
        state, 0.3,
        [&] {
            for (int i = 0; i < 120; ++i)
                r.tick();
        },
        [&] { r.sample(r.playhead.shown()); });
}
BENCHMARK(BM_RollPlaybackNotification)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The engine's answer to a cue at the playhead, which turns a unit on or off.
void BM_RollCueAnswerNotification(benchmark::State &state)
{
    PlayingRoll r(false, static_cast<int>(state.range(0)));
    if (!r.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    timeNotifications(
        state, 1.0, [&] { r.tick(); }, [&] { r.cueAnswer(); });
    if (r.missedCues > 0)
        state.SkipWithError("no cue unit at the playhead");
}
BENCHMARK(BM_RollCueAnswerNotification)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// Alternates two views on a playing roll: each is parsed as the link parses it (untimed, but timed
/// apart as the reference), then applied to the roll's store ("update": the store and the roll's
/// rebuild) and, for the store's share, to a bare store in the same loop.
void timeAlternateViews(benchmark::State &state, ViewChange change, double budgetMs)
{
    const int sections = static_cast<int>(state.range(0));
    PlayingRoll r(false, sections);
    const AlternateViews views = alternateViews(sections, change);
    if (!r.loaded || views.second.empty()) {
        state.SkipWithError("the scaled mix was not applied");
        return;
    }
    MixStore bare(r.clock);
    Steady::duration update{};
    Steady::duration storeOnly{};
    Steady::duration parse{};
    bool second = true;
    for (auto _ : state) {
        const std::string &text = second ? views.second : views.first;
        second = !second;
        const auto p0 = Steady::now();
        const auto view = parseView(text);
        parse += Steady::now() - p0;
        const auto other = parseView(text);
        if (!view->content() || !other->content()) {
            state.SkipWithError("a view did not parse");
            return;
        }
        const auto a = Steady::now();
        r.store.updateMixContent(*view->content(), std::move(view->sections));
        const auto b = Steady::now();
        bare.updateMixContent(*other->content(), std::move(other->sections));
        storeOnly += Steady::now() - b;
        update += b - a;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["update_ms"] = ms(update) / n;
    state.counters["store_ms"] = ms(storeOnly) / n;
    state.counters["parse_ms"] = ms(parse) / n;
    state.counters["vs_parse"] = ms(update) / std::max(1e-9, ms(parse));
    state.counters["budget_share"] = ms(update) / n / budgetMs;
}

// A view that changes one section at the playhead (an edit: a swap, a switch, a dismiss, an undo).
void BM_RollOneSectionView(benchmark::State &state)
{
    timeAlternateViews(state, ViewChange::OneSection, 4.0);
}
BENCHMARK(BM_RollOneSectionView)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMillisecond);

// A view that changes every section and line: a new mix, built again whole.
void BM_RollRebuildOnNewContent(benchmark::State &state)
{
    timeAlternateViews(state, ViewChange::Everything, kFrameMs);
}
BENCHMARK(BM_RollRebuildOnNewContent)->Apply(mixLengths)->UseManualTime()->Unit(benchmark::kMillisecond);

// One minute at 60 frames a second: each frame handles what arrived (a playback reading every 2 s,
// a cue answer every 5 s, a view that changes one section every 10 s, parsed beforehand as the link
// parses it), moves the playhead and paints the visible roll. The frame counters take all of it; the
// "update" counters what arrived and the tick; the "paint" counters the paint alone.
void BM_RollPlayingMinute(benchmark::State &state)
{
    const int sections = static_cast<int>(state.range(0));
    PlayingRoll r(false, sections);
    const AlternateViews views = alternateViews(sections, ViewChange::OneSection);
    if (!r.loaded || views.second.empty()) {
        state.SkipWithError("the scaled mix was not applied");
        return;
    }
    QImage image(1920, 480, QImage::Format_ARGB32_Premultiplied);
    constexpr int kFrames = 60 * 60;
    double worstMs = 0;
    double worstUpdateMs = 0;
    double worstPaintMs = 0;
    int over = 0;
    int updatesOver = 0;
    int paintsOver8 = 0;
    int edits = 0;
    Steady::duration total{};
    for (auto _ : state) {
        for (int frame = 1; frame <= kFrames; ++frame) {
            std::unique_ptr<ParsedView> view;
            if (frame % 600 == 0)
                view = parseView(++edits % 2 ? views.second : views.first);
            const auto a = Steady::now();
            if (view && view->content())
                r.store.updateMixContent(*view->content(), std::move(view->sections));
            if (frame % 120 == 0)
                r.sample(r.playhead.shown());
            if (frame % 300 == 0)
                r.cueAnswer();
            r.tick();
            const auto updated = Steady::now();
            {
                QPainter painter(&image);
                r.roll->paintRoll(painter);
            }
            const auto painted = Steady::now();
            const auto took = painted - a;
            total += took;
            const double tookMs = ms(took);
            const double updateMs = ms(updated - a);
            const double paintMs = ms(painted - updated);
            worstMs = std::max(worstMs, tookMs);
            worstUpdateMs = std::max(worstUpdateMs, updateMs);
            worstPaintMs = std::max(worstPaintMs, paintMs);
            over += tookMs > kFrameMs ? 1 : 0;
            updatesOver += updateMs > kFrameMs ? 1 : 0;
            paintsOver8 += paintMs > 8.0 ? 1 : 0;
            benchmark::DoNotOptimize(image.constBits());
        }
        state.SetIterationTime(std::chrono::duration<double>(total).count());
        total = {};
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["worst_frame_ms"] = worstMs;
    state.counters["frames_over_16_7ms"] = over / n;
    state.counters["worst_update_ms"] = worstUpdateMs;
    state.counters["updates_over_16_7ms"] = updatesOver / n;
    state.counters["worst_paint_ms"] = worstPaintMs;
    state.counters["paints_over_8ms"] = paintsOver8 / n;
    if (r.missedCues > 0)
        state.SkipWithError("no cue unit at the playhead");
}
BENCHMARK(BM_RollPlayingMinute)
    ->Arg(150)
    ->Arg(600)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
