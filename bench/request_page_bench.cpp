// The request page's search over 5,000 / 20,000 / 80,000 songs (the argument) in its four lists: what one settled keystroke costs
// (the four filtered lists and the lettered sections of each panel), against copying the lists
// as a blank query does. "frame_share" is one call's time as a share of one 60 Hz frame (read the
// number alone); the search row must stay under 1.
// A store change (a song requested: it moves from "Main songs" to "Main requests", as a toggle or a
// request push does) updates the lists and their indices in place: "budget_share" is its mean over
// 4 ms (below 1 is within) and "vs_baseline" its time over rebuilding every list and index and
// copying the four lists for the panels, measured in the same loop.
#include "bench_support.h"
#include "kit/json.h"
#include "state/requests/request_page_model.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

std::vector<ClipItem> songs(int from, int count)
{
    static const char *const words[] = {"Harbour", "Glass", "Ode", "Lights", "Ärger", "7 Seas", "Quay", "Mara"};
    std::vector<ClipItem> items;
    items.reserve(count);
    for (int i = from; i < from + count; ++i) {
        const json::object entry{
            {"title", std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + std::to_string(i)},
            {"version", i % 5 == 0 ? "Live" : ""},
            {"artists", json::array{std::string(words[(i / 3) % 8]) + " Band", "Guest " + std::to_string(i % 97)}}};
        items.push_back(ClipItem::fromDirectoryEntry(QStringLiteral("clip-%1").arg(i), &entry));
    }
    std::sort(items.begin(), items.end(), ClipItem::byDisplayTitle);
    return items;
}

/// The four lists of `count` songs: a tenth requested in each lane, the rest in its pool.
struct FourLists
{
    explicit FourLists(int count)
        : mainRequests(songs(0, count / 10))
        , mainSongs(songs(count / 10, count / 10 * 4))
        , vocalRequests(songs(count / 2, count / 10))
        , vocals(songs(count / 10 * 6, count / 10 * 4))
    {}
    std::vector<ClipItem> mainRequests, mainSongs, vocalRequests, vocals;
};

const FourLists &fourLists(int count)
{
    static std::map<int, std::unique_ptr<FourLists>> made;
    auto &lists = made[count];
    if (!lists)
        lists = std::make_unique<FourLists>(count);
    return *lists;
}

const RequestPanelLists &lists(int count)
{
    static std::map<int, std::unique_ptr<RequestPanelLists>> made;
    auto &lists = made[count];
    if (!lists) {
        const FourLists &l = fourLists(count);
        lists = std::make_unique<RequestPanelLists>(l.mainRequests, l.mainSongs, l.vocalRequests, l.vocals);
    }
    return *lists;
}

void frameShare(benchmark::State &state)
{
    state.counters["frame_share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Baseline_CopyFourLists(benchmark::State &state)
{
    const RequestPanelLists &l = lists(int(state.range(0)));
    for (auto _ : state) {
        auto copied = l.filtered(QString());
        benchmark::DoNotOptimize(copied);
    }
    frameShare(state);
}
BENCHMARK(BM_Baseline_CopyFourLists)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_Search_OneQuery(benchmark::State &state)
{
    const RequestPanelLists &l = lists(int(state.range(0)));
    const QString queries[] = {QStringLiteral("har"), QStringLiteral("guest 4"), QStringLiteral("zzz")};
    int n = 0;
    for (auto _ : state) {
        auto filtered = l.filtered(queries[n++ % 3]);
        for (const auto &list : filtered) {
            if (list.size() >= kClipSectionThreshold) {
                auto sections = clipSections(list);
                benchmark::DoNotOptimize(sections);
            }
        }
        benchmark::DoNotOptimize(requestNoMatchesLine(queries[0], filtered));
    }
    frameShare(state);
}
BENCHMARK(BM_Search_OneQuery)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_IndexRebuildOnStoreChange(benchmark::State &state)
{
    const FourLists &l = fourLists(int(state.range(0)));
    const auto &a = l.mainRequests, &b = l.mainSongs, &c = l.vocalRequests, &d = l.vocals;
    for (auto _ : state) {
        RequestPanelLists rebuilt(a, b, c, d);
        benchmark::DoNotOptimize(rebuilt);
    }
    frameShare(state);
}
BENCHMARK(BM_IndexRebuildOnStoreChange)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_StoreChange(benchmark::State &state)
{
    using namespace std::chrono_literals;
    const FourLists &l = fourLists(int(state.range(0)));
    const auto &a = l.mainRequests, &b = l.mainSongs, &c = l.vocalRequests, &d = l.vocals;
    // Two states of the store: with and without one song of the main pool requested.
    auto requests = a;
    auto pool = b;
    const auto moved = pool.begin() + std::ptrdiff_t(pool.size() / 2);
    requests.push_back(*moved);
    std::sort(requests.begin(), requests.end(), ClipItem::byDisplayTitle);
    pool.erase(moved);
    const std::array<const std::vector<ClipItem> *, kRequestPanelCount> before{&a, &b, &c, &d};
    const std::array<const std::vector<ClipItem> *, kRequestPanelCount> after{&requests, &pool, &c, &d};
    RequestPanelLists kept(a, b, c, d);
    PathAgainstBaseline cpu;
    int n = 0;
    for (auto _ : state) {
        const auto &now = ++n % 2 ? after : before;
        const auto t0 = ThreadCpu::now();
        const RequestPanelLists::Changed changed = kept.update(now);
        benchmark::DoNotOptimize(changed);
        const auto t1 = ThreadCpu::now();
        RequestPanelLists rebuilt(*now[0], *now[1], *now[2], *now[3]);
        auto copied = rebuilt.filtered(QString());
        benchmark::DoNotOptimize(copied);
        const auto t2 = ThreadCpu::now();
        cpu.path += t1 - t0;
        cpu.baseline += t2 - t1;
    }
    cpu.report(state, 4ms);
}
BENCHMARK(BM_StoreChange)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
