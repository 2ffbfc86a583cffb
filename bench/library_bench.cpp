// The library's paths a user waits on, over the stand-in's generated songs (5,000 / 20,000 / 80,000
// where a benchmark takes the count). Each benchmark carries its budget on this machine as the
// counter "budget" (same unit as its time) beside the measurement; a reply into the store is timed
// beside a bare parse of the same bytes in the same loop ("vs_parse"), both in this thread's CPU time.
#include "engine_standin.h"
#include "standin_library.h"

#include "kit/clock.h"
#include "kit/json.h"
#include "models/library/clip_item.h"
#include "models/library/library_query_compiler.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/frame_parse_memory.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/library/library_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

#include <QDeadlineTimer>
#include <QGuiApplication>

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

/// The stand-in's library of `songs` songs, made once per size.
const standin::StandinLibrary &library(int songs = standin::StandinLibrary::kDefaultSongs)
{
    static std::map<int, std::unique_ptr<const standin::StandinLibrary>> generated;
    auto &made = generated[songs];
    if (!made)
        made = std::make_unique<const standin::StandinLibrary>(songs);
    return *made;
}

/// The reply of a catalog query with the compiler's base bands and `rows` rows, as text: from the
/// default library, or one of `rows` songs when that is larger.
const std::string &replyText(std::int64_t rows)
{
    static std::map<std::int64_t, std::string> texts;
    auto &text = texts[rows];
    if (text.empty()) {
        standin::StandinLibrary copy = library(std::max<int>(int(rows), standin::StandinLibrary::kDefaultSongs));
        const ClipQuery query({QStringLiteral("identity"), QStringLiteral("readiness"), QStringLiteral("curation"),
                               QStringLiteral("metrics")},
                              QueryScope::catalog(), std::nullopt, querySortKeys(QuerySort::TitleAsc),
                              QueryPage::of(rows));
        json::object reply = copy.queryClips(json::object{{"query", query.toJson()}});
        reply["request_id"] = "r-1";
        text = encodeJson(reply);
    }
    return text;
}

void BM_CompileAndIdentity(benchmark::State &state)
{
    LibraryFilterSelection selection;
    selection.chips = {"genre:pop",  "genre:jazz",  "key:A minor", "energy:high",
                       "mood:chill", "bpm:100-140", "vocals:has",  "duration:120-"};
    selection.searchText = QStringLiteral("night");
    const std::vector<FacetRequest> facets{FacetRequest::histogramOf(QStringLiteral("bpm"), 24),
                                           FacetRequest::histogramOf(QStringLiteral("duration_seconds"), 12),
                                           FacetRequest::counts(QStringLiteral("lyrics_status"))};
    const LibraryQueryCompiler compiler(true);
    for (auto _ : state) {
        const CompiledLibraryQuery compiled = compiler.compile(selection, facets, QueryScope::catalog(),
                                                               QuerySort::RecentlyAdded);
        benchmark::DoNotOptimize(compiled.query.identityJson());
    }
    state.counters["budget"] = 50; // µs
}
BENCHMARK(BM_CompileAndIdentity)->Unit(benchmark::kMicrosecond);

void BM_ParseQueryReply(benchmark::State &state)
{
    const std::string &text = replyText(state.range(0));
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto parsed = parseJson(text, &arena);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseQueryReply)->Arg(100)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

/// From the reply's bytes to the rows applied in the store: the reply is decoded as the link decodes
/// an inbound frame, into parse memory kept across frames, and handed to the store as the link hands
/// it to its caller.
void BM_QueryReplyToStore(benchmark::State &state)
{
    const std::string &text = replyText(state.range(0));
    HostScope scope;
    engine_link::FrameParseMemory memory;
    QueryLibraryStore store(scope, Clock::system(), [&text, &memory](json::object) -> QCoro::Task<json::object> {
        auto lease = memory.lease();
        auto decoded = engine_link::decodeInboundFrame(text, lease.storage);
        memory.settle(lease);
        co_return decoded ? std::move(*decoded) : json::object();
    });
    QCoro::waitFor(store.setQuery(ClipQuery({QStringLiteral("identity")}, QueryScope::catalog())));
    // This thread's CPU: the machine is shared, and what the UI thread spends is what a user waits on.
    const auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    Ms path{0};
    Ms parse{0};
    for (auto _ : state) {
        const auto t0 = cpuNow();
        QCoro::waitFor(store.refresh());
        const auto t1 = cpuNow();
        {
            boost::json::monotonic_resource arena;
            auto parsed = parseJson(text, &arena);
            benchmark::DoNotOptimize(parsed);
        }
        const auto t2 = cpuNow();
        path += t1 - t0;
        parse += t2 - t1;
        if (static_cast<std::int64_t>(store.rows().size()) != state.range(0))
            state.SkipWithError("the reply was not applied");
    }
    const std::map<std::int64_t, double> budgets{{100, 1}, {5'000, 16}, {20'000, 80}, {80'000, 320}};
    state.counters["budget"] = budgets.at(state.range(0)); // ms, for path_ms
    state.counters["path_ms"] = path.count() / double(state.iterations());
    state.counters["parse_ms"] = parse.count() / double(state.iterations());
    state.counters["vs_parse"] = path.count() / std::max(1e-9, parse.count());
}
BENCHMARK(BM_QueryReplyToStore)->Arg(100)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

json::value allClips(int songs)
{
    json::array clips;
    for (const standin::LibrarySong &s : library(songs).songs())
        clips.push_back(standin::StandinLibrary::featuresJson(s));
    return clips;
}

void BM_ReplaceFromWire(benchmark::State &state)
{
    const json::value clips = allClips(int(state.range(0)));
    HostScope scope;
    LibraryStore store(scope);
    for (auto _ : state) {
        store.replaceFromWire(clips, state.range(0));
        benchmark::DoNotOptimize(store.clips());
    }
    state.counters["budget"] = 100.0 * double(state.range(0)) / 20'000; // ms: 100 at 20,000 songs, linear
}
BENCHMARK(BM_ReplaceFromWire)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

/// One rating write whose answer comes at once: the optimistic step and the settled reply.
void BM_CurationWrite(benchmark::State &state)
{
    HostScope scope;
    LibraryStore store(scope);
    store.replaceFromWire(allClips(int(state.range(0))), state.range(0));
    const QString clipId = store.clips()->at(std::size_t(state.range(0) / 2))->clipId;
    const auto sender = [](QString, json::value) -> QCoro::Task<json::object> {
        co_return json::object{{"status", "success"}};
    };
    std::int64_t rating = 0;
    for (auto _ : state) {
        rating = (rating + 1) % 5;
        if (!QCoro::waitFor(store.setClipRating(clipId, rating, sender)))
            state.SkipWithError("the write failed");
    }
    state.counters["budget"] = 1000; // µs
}
BENCHMARK(BM_CurationWrite)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMicrosecond);

void BM_SortClipItems(benchmark::State &state)
{
    std::vector<ClipItem> items;
    for (const standin::LibrarySong &s : library().songs()) {
        json::object entry;
        if (s.title)
            entry["title"] = *s.title;
        json::array artists;
        for (const std::string &a : s.artists)
            artists.emplace_back(a);
        entry["artists"] = artists;
        items.push_back(ClipItem::fromDirectoryEntry(QString::fromStdString(s.clipId), &entry));
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ClipItem> shuffled = items;
        std::reverse(shuffled.begin(), shuffled.end());
        state.ResumeTiming();
        std::sort(shuffled.begin(), shuffled.end(), ClipItem::byDisplayTitle);
        benchmark::DoNotOptimize(shuffled.data());
    }
    state.counters["budget"] = 20; // ms
}
BENCHMARK(BM_SortClipItems)->Unit(benchmark::kMillisecond);

bool spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

/// A filtered, sorted first page over loopback: the whole round trip, and the part of it the
/// stand-in spent answering ("standin_ms").
void BM_LoopbackFirstPage(benchmark::State &state)
{
    auto served = std::make_shared<standin::StandinLibrary>(library());
    EngineStandin engine;
    standin::installLibraryAnswers(engine, served);
    Ms standinTime{0};
    engine.setHandler("query_clips", [served, &standinTime](const json::object &request) {
        const auto start = std::chrono::steady_clock::now();
        json::object reply = served->queryClips(request);
        standinTime += std::chrono::steady_clock::now() - start;
        return reply;
    });
    if (!engine.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    HostScope scope;
    MixStore mix(Clock::system());
    MixStatusStore mixStatus(Clock::system());
    EngineEventLogStore eventLog(scope);
    WebSocketService link(
        Clock::system(), WebSocketTransport::factory(),
        LinkWiring{.hostScope = &scope, .mixStore = &mix, .mixStatusStore = &mixStatus, .eventLogStore = &eventLog});
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
    if (!spinUntil([&] { return link.isConnected(); })) {
        state.SkipWithError("the link did not connect");
        return;
    }
    LibraryFilterSelection selection;
    selection.chips = {"genre:pop", "bpm:100-140"};
    selection.searchText = QStringLiteral("night");
    const ClipQuery query = LibraryQueryCompiler(true)
                                .compile(selection, {FacetRequest::histogramOf(QStringLiteral("bpm"), 24)},
                                         QueryScope::catalog(), QuerySort::TitleAsc)
                                .query.copyWith(std::nullopt, std::nullopt, QueryPage::of(100));
    for (auto _ : state) {
        const json::object reply = QCoro::waitFor(link.sendQueryClips(query.toJson()));
        if (jsonQString(reply, "status") != u"ok")
            state.SkipWithError("the query failed");
    }
    state.counters["standin_ms"] = standinTime.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoopbackFirstPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
