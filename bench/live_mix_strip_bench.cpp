// The deck's status strip on the large mix while it plays. Budget: each playhead tick the strip
// takes (finding the songs now playing over the cached cue blocks, and the rare rebuild when they
// change) stays under 50 µs of thread CPU: "budget_share" below 1 is within. "vs_baseline" is the
// tick over the bare notification of the shown downbeat with one listener, measured in the same loop.
#include "bench_support.h"
#include "kit/clock.h"
#include "kit/json.h"
#include "kit/observable_value.h"
#include "roll/cue_blocks.h"
#include "state/deck/now_playing.h"
#include "state/mix/mix_store.h"
#include "support/fixtures.h"
#include "widgets/mix_deck/deck_scope.h"
#include "widgets/mix_deck/live_mix_strip.h"

#include <chrono>
#include <memory>

namespace {

constexpr double kTickBudgetUs = 50.0;
/// One 60 Hz frame of a mix at 124 BPM, in downbeats (four beats each).
constexpr double kFrameDownbeats = 124.0 / 60.0 / 4.0 / 60.0;

struct LargeMix
{
    LargeMix()
        : store(Clock::system())
    {
        auto frame = parseJson(largeMixText());
        if (!frame || !frame->is_object())
            return;
        const auto *content = jsonObject(frame->get_object(), "mix_content");
        loaded = content && store.updateMixContent(*content);
    }
    [[nodiscard]] double length() const
    {
        const MixSegments segments = store.segments();
        return segments && !segments->empty() ? segments->back()->startDownbeat + segments->back()->downbeats : 0;
    }

    MixStore store;
    bool loaded = false;
};

// Arg: cue mode off (the active lane names the vocal) or on (the latest lit block does).
void BM_StripTick(benchmark::State &state)
{
    LargeMix mix;
    if (!mix.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    mix.store.setCueMode(state.range(0) != 0);
    MixScreens screens;
    screens.stores.mixStore = &mix.store;
    screens.clock = &Clock::system();
    ObservableDouble downbeat;
    auto strip = std::make_unique<LiveMixStrip>(screens, MixDeckScope{}, &downbeat);
    strip->resize(1280, 31);

    ObservableDouble bare;
    double heard = 0;
    QObject::connect(&bare, &ObservableDouble::changed, [&heard](double value) { heard = value; });

    const double end = mix.length();
    double at = 0;
    ThreadCpu::duration total{};
    ThreadCpu::duration baseline{};
    for (auto _ : state) {
        at += kFrameDownbeats;
        if (at >= end)
            at = 0;
        const auto a = ThreadCpu::now();
        downbeat.setValue(at);
        const auto b = ThreadCpu::now();
        bare.setValue(at);
        baseline += ThreadCpu::now() - b;
        total += b - a;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    benchmark::DoNotOptimize(heard);
    PathAgainstBaseline{total, baseline}.report(state, std::chrono::duration<double, std::micro>(kTickBudgetUs));
}
BENCHMARK(BM_StripTick)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The search alone, over blocks cached once, at positions spread over the whole mix.
void BM_NowPlayingAt(benchmark::State &state)
{
    LargeMix mix;
    if (!mix.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    const MixSegments segments = mix.store.segments();
    const std::vector<CueMashupBlock> blocks = cueMashupBlocks(*segments);
    const bool cueMode = state.range(0) != 0;
    const double end = mix.length();
    double at = 0;
    for (auto _ : state) {
        at += 7.31;
        if (at >= end)
            at -= end;
        benchmark::DoNotOptimize(nowPlayingAt(*segments, blocks, kLaneMain, cueMode, at));
    }
    state.counters["blocks"] = static_cast<double>(blocks.size());
}
BENCHMARK(BM_NowPlayingAt)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
