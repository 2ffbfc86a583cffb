// The live view's per-notification and per-frame work over a long evening's mix (150 sections,
// 3,380 lines). Compare rows of one run: the frame parse against the bare JSON parse, the roll
// functions against a plain walk over every line. The "frame_share" counter is the time of one
// call as a share of one 60 Hz frame (the library prints it with a time unit; read the number
// alone); the per-frame and per-notification rows should stay well under 1.
#include "models/mix/mix_segment.h"
#include "models/mix/plan_intent.h"
#include "kit/json.h"
#include "roll/cue_blocks.h"
#include "roll/lane_rect_layout.h"
#include "roll/sticky_art.h"
#include "roll/vocal_runs.h"

#include "support/fixtures.h"

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <map>

namespace {

MixSegments parseSegments(const std::string &text)
{
    boost::json::monotonic_resource arena;
    auto frame = parseJson(text, &arena);
    if (!frame)
        return std::make_shared<const MixSegmentList>();
    const auto *content = jsonObject(frame->get_object(), "mix_content");
    const auto *list = content ? jsonArray(*content, "segments") : nullptr;
    if (!list)
        return std::make_shared<const MixSegmentList>();
    auto segments = parseMixSegments(*list);
    return segments ? *segments : std::make_shared<const MixSegmentList>();
}

const MixSegments &largeMix()
{
    static const MixSegments segments = parseSegments(largeMixText());
    return segments;
}

void frameShare(benchmark::State &state)
{
    state.counters["frame_share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Baseline_JsonParseOnly(benchmark::State &state)
{
    const auto &text = largeMixText();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto v = parseJson(text, &arena);
        benchmark::DoNotOptimize(v);
    }
    frameShare(state);
}
BENCHMARK(BM_Baseline_JsonParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseFrameIntoRecords(benchmark::State &state)
{
    const auto &text = largeMixText();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto frame = parseJson(text, &arena);
        const auto &content = *jsonObject(frame->get_object(), "mix_content");
        auto segments = parseMixSegments(*jsonArray(content, "segments"));
        auto intents = parsePlanIntents(*jsonArray(content, "plan_intents"));
        benchmark::DoNotOptimize(segments);
        benchmark::DoNotOptimize(intents);
    }
    frameShare(state);
}
BENCHMARK(BM_ParseFrameIntoRecords)->Unit(benchmark::kMillisecond);

void BM_Baseline_WalkEveryLine(benchmark::State &state)
{
    const auto &segments = *largeMix();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &s : segments)
            for (const auto *lane : {&s->mainVocalLines, &s->sectionVocalLines, &s->lineVocalLines})
                for (const auto &l : *lane)
                    sum += l->endDownbeat - l->startDownbeat;
        benchmark::DoNotOptimize(sum);
    }
    frameShare(state);
}
BENCHMARK(BM_Baseline_WalkEveryLine)->Unit(benchmark::kMicrosecond);

void BM_VocalRectBlocks(benchmark::State &state)
{
    const auto &segments = *largeMix();
    const char *lane = state.range(0) == 0 ? "main" : state.range(0) == 1 ? "section" : "line";
    state.SetLabel(lane);
    for (auto _ : state) {
        auto blocks = vocalRectBlocks(segments, lane);
        benchmark::DoNotOptimize(blocks);
    }
    frameShare(state);
}
BENCHMARK(BM_VocalRectBlocks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_LayoutLaneRects(benchmark::State &state)
{
    // the line lane's run rects: the lane with the most rects and overlaps
    std::vector<DownbeatSpan> spans;
    for (const auto &rect : vocalRectPlacements(*largeMix(), "line").runRects)
        spans.push_back({rect->startDownbeat, rect->endDownbeat});
    state.SetLabel(std::to_string(spans.size()) + " rects");
    for (auto _ : state) {
        auto placements = layoutLaneRects(spans);
        benchmark::DoNotOptimize(placements);
    }
    frameShare(state);
}
BENCHMARK(BM_LayoutLaneRects)->Unit(benchmark::kMicrosecond);

void BM_OverlayCueStates(benchmark::State &state)
{
    const auto &segments = largeMix();
    // range 0: nothing pending (the same list comes back); 1: a pending cue on every fifth unit
    // and lines off on a few
    std::map<std::string, CueState> overrides;
    std::map<std::string, CueLinesOff> linesOff;
    if (state.range(0) == 1) {
        int n = 0;
        for (const auto &s : *segments) {
            for (const auto &l : s->sectionVocalLines) {
                if (l->segrefId && n++ % 5 == 0)
                    overrides[CueTarget::unitKey("section", *l->segrefId)] = CueState::Lit;
                if (l->segrefId && n % 17 == 0)
                    linesOff[CueTarget::unitKey("section", *l->segrefId)] = CueLinesOff{{1}, false};
            }
        }
    }
    const CueOverrideLookup overrideFor = [&](const std::string &key) -> std::optional<CueState> {
        const auto it = overrides.find(key);
        return it == overrides.end() ? std::nullopt : std::optional(it->second);
    };
    const CueLinesOffLookup linesOffFor = [&](const std::string &key) -> const CueLinesOff * {
        const auto it = linesOff.find(key);
        return it == linesOff.end() ? nullptr : &it->second;
    };
    state.SetLabel(state.range(0) == 0 ? "unchanged" : "overrides");
    for (auto _ : state) {
        auto shown = overlayCueStates(segments, overrideFor, linesOffFor);
        benchmark::DoNotOptimize(shown);
    }
    frameShare(state);
}
BENCHMARK(BM_OverlayCueStates)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PinnedArtStrip(benchmark::State &state)
{
    // per notification: the rects and the strip of every row
    const auto &segments = *largeMix();
    const auto look = CueLook::forSegments(segments, true, {}, {});
    for (auto _ : state) {
        for (RollRow row : {RollRow::Line, RollRow::Section, RollRow::MainVocals, RollRow::MainInstrumental}) {
            StickyStrip strip(stickyRectsForRow(segments, row, &look));
            benchmark::DoNotOptimize(strip);
        }
    }
    frameShare(state);
}
BENCHMARK(BM_PinnedArtStrip)->Unit(benchmark::kMicrosecond);

void BM_PinnedArtPlan(benchmark::State &state)
{
    // per frame: the plan of every row at a moving anchor
    const auto &segments = *largeMix();
    const auto look = CueLook::forSegments(segments, true, {}, {});
    std::vector<StickyStrip> strips;
    for (RollRow row : {RollRow::Line, RollRow::Section, RollRow::MainVocals, RollRow::MainInstrumental})
        strips.emplace_back(stickyRectsForRow(segments, row, &look));
    double anchor = 0;
    for (auto _ : state) {
        for (const auto &strip : strips) {
            auto plan = strip.plan(anchor, 54, 200, 54, 25, 60);
            benchmark::DoNotOptimize(plan);
        }
        anchor = anchor > 1850 ? 0 : anchor + 0.37;
    }
    frameShare(state);
}
BENCHMARK(BM_PinnedArtPlan)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
