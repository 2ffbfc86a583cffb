// The library screens' paths a user waits on, over the stand-in's generated songs (5,000 / 20,000 /
// 80,000: the argument): from the
// reply's bytes on a fake link to the list model and the rows a 1280×800 list shows. Each figure
// is this thread's CPU time: "budget_share" is the mean path over its budget on this machine
// (below 1 is within), "vs_baseline" the path over a baseline measured in the same loop.
#include "bench_support.h"
#include "standin_library.h"

#include "kit/clock.h"
#include "kit/json.h"
#include "models/library/browse_texts.h"
#include "models/library/library_query_compiler.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/frame_parse_memory.h"
#include "state/host_scope.h"
#include "state/library/library_filter_store.h"
#include "state/library/query_library_store.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/playlist_region.h"

#include <QImage>
#include <QPainter>

#include <map>
#include <memory>
#include <random>

namespace {

using Us = std::chrono::duration<double, std::micro>;
using Ms = std::chrono::duration<double, std::milli>;

constexpr QSize kList(1280, 800);

/// The stand-in's library of `songs` songs, made once per size.
standin::StandinLibrary &library(int songs)
{
    static std::map<int, std::unique_ptr<standin::StandinLibrary>> generated;
    auto &made = generated[songs];
    if (!made)
        made = std::make_unique<standin::StandinLibrary>(songs);
    return *made;
}

/// The list's catalog query by title with hidden songs listed too, so every song shows.
ClipQuery catalogQuery()
{
    const std::vector<FacetRequest> facets{FacetRequest::histogramOf(QStringLiteral("bpm"), 24)};
    return LibraryQueryCompiler(false).compile({}, facets, QueryScope::catalog(), QuerySort::TitleAsc).query;
}

/// The engine's answer to `body` (a "query_clips" query) as the bytes of its frame.
std::string answerText(int songs, const json::object &body)
{
    json::object reply = library(songs).queryClips(json::object{{"query", body}});
    reply["request_id"] = "r-1";
    return encodeJson(reply);
}

/// Recorded answers by page offset; offset 0 may hold more rows than a page, so a store shows a
/// long list after one answer.
class RecordedLink
{
public:
    explicit RecordedLink(int songs)
        : m_songs(songs)
    {}
    void record(const json::object &body, std::int64_t offset, std::int64_t limit)
    {
        json::object asked = body;
        asked["page"] = json::object{{"offset", offset}, {"limit", limit}};
        m_texts[offset] = answerText(m_songs, asked);
    }
    /// Every page of `body`'s answer up to `total` rows, cut from one full answer.
    void recordPages(const json::object &body, std::int64_t total)
    {
        json::object asked = body;
        asked["page"] = json::object{{"offset", 0}, {"limit", total}};
        const json::object full = parseJson(answerText(m_songs, asked))->get_object();
        const json::array &rows = full.at("rows").as_array();
        // The reply without its rows, copied once per page (a copy of the whole reply per page
        // would grow with the square of the library).
        json::object frame;
        for (const auto &member : full)
            if (member.key() != "rows")
                frame[member.key()] = member.value();
        for (std::int64_t offset = 0; offset < total; offset += QueryLibraryStore::kPageSize) {
            json::object page = frame;
            json::array slice;
            for (std::int64_t i = offset; i < std::min<std::int64_t>(offset + QueryLibraryStore::kPageSize, total); ++i)
                slice.push_back(rows.at(std::size_t(i)));
            page["rows"] = std::move(slice);
            m_texts[offset] = encodeJson(page);
        }
    }
    [[nodiscard]] QueryLibraryStore::Send send()
    {
        return [this](json::object body) -> QCoro::Task<json::object> {
            std::int64_t offset = 0;
            if (const json::object *page = jsonObject(body, "page"))
                offset = jsonInt(*page, "offset").value_or(0);
            co_return decode(m_texts.at(offset));
        };
    }
    /// As the link decodes an inbound frame.
    json::object decode(const std::string &text)
    {
        auto lease = m_memory.lease();
        auto decoded = engine_link::decodeInboundFrame(text, lease.storage);
        m_memory.settle(lease);
        return decoded ? std::move(*decoded) : json::object();
    }
    [[nodiscard]] const std::string &text(std::int64_t offset) const { return m_texts.at(offset); }

private:
    int m_songs;
    std::map<std::int64_t, std::string> m_texts;
    engine_link::FrameParseMemory m_memory;
};

/// The rows a 1280×800 list shows from `first`: records made, laid out (elided texts, part map).
int layOutVisibleRows(const BrowseListModel &model, int first)
{
    const int height = ClipRowTile::rowHeight(1.0);
    const int last = std::min(model.rowCount(), first + kList.height() / height + 1);
    int parts = 0;
    for (int row = first; row < last; ++row) {
        const BrowseRowRecord record = browseRowRecord(model.rowAt(row), {});
        const QRect rect(0, (row - first) * height, kList.width(), height);
        parts += int(ClipRowTile::layout(record, BrowseRowState{}, rect, 1.0).size());
    }
    return parts;
}

void paintVisibleRows(const BrowseListModel &model, int first, QImage &image, const QImage &art)
{
    const int height = ClipRowTile::rowHeight(1.0);
    const int last = std::min(model.rowCount(), first + kList.height() / height + 1);
    QPainter painter(&image);
    for (int row = first; row < last; ++row) {
        BrowseRowState state;
        state.art = art;
        state.trailing = {{QStringLiteral("library_clip_hide_x"), QStringLiteral("⊘"), QStringLiteral("Hide"), true,
                           false, {}},
                          {QStringLiteral("clip_drag_handle"), QStringLiteral("⠿"), QString(), true, false, {},
                           BrowseRowDrag::Clip}};
        const QRect rect(0, (row - first) * height, kList.width(), height);
        ClipRowTile::paint(painter, browseRowRecord(model.rowAt(row), {}), state, rect, 1.0);
    }
}

/// A store showing all `songs` songs by title, with the list model over it.
struct FullList
{
    explicit FullList(int count)
        : link(count)
    {
        link.record(catalogQuery().toJson(), 0, count);
        QCoro::waitFor(store.setQuery(catalogQuery()));
    }
    HostScope scope;
    RecordedLink link;
    QueryLibraryStore store{scope, Clock::system(), link.send()};
    BrowseListModel model{&store};
};

FullList &fullList(int songs)
{
    static std::map<int, std::unique_ptr<FullList>> lists;
    auto &list = lists[songs];
    if (!list)
        list = std::make_unique<FullList>(songs);
    return *list;
}

/// `path` and `baseline` timed at random first rows of the full list.
template<class Path, class Baseline>
void atRandomOffsets(benchmark::State &state, unsigned seed, Us budget, Path path, Baseline baseline)
{
    const int songs = int(state.range(0));
    if (fullList(songs).model.rowCount() != songs) {
        state.SkipWithError("the list does not show every song");
        return;
    }
    std::mt19937 random(seed);
    PathAgainstBaseline figures;
    for (auto _ : state) {
        const int first = int(random() % unsigned(songs - 40));
        auto t0 = ThreadCpu::now();
        path(first);
        auto t1 = ThreadCpu::now();
        baseline(first);
        auto t2 = ThreadCpu::now();
        figures.path += t1 - t0;
        figures.baseline += t2 - t1;
    }
    figures.report(state, budget);
}

void BM_VisibleRowsAtARandomOffset(benchmark::State &state)
{
    const BrowseListModel &model = fullList(int(state.range(0))).model;
    atRandomOffsets(
        state, 7, Us(2000), [&](int first) { benchmark::DoNotOptimize(layOutVisibleRows(model, first)); },
        // Baseline: the same rows' store records copied out.
        [&](int first) {
            for (int row = first; row < first + 40; ++row)
                benchmark::DoNotOptimize(QueryClipRow(model.rowAt(row)));
        });
}
BENCHMARK(BM_VisibleRowsAtARandomOffset)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMicrosecond);

void BM_VisibleRowsPaintedWithArtCached(benchmark::State &state)
{
    const BrowseListModel &model = fullList(int(state.range(0))).model;
    QImage image(kList, QImage::Format_ARGB32_Premultiplied);
    QImage art(34, 34, QImage::Format_ARGB32_Premultiplied);
    art.fill(QColor(120, 60, 200));
    atRandomOffsets(
        state, 11, Us(8000), [&](int first) { paintVisibleRows(model, first, image, art); },
        // Baseline: clearing the image the rows are painted into.
        [&](int) { image.fill(Qt::black); });
}
BENCHMARK(BM_VisibleRowsPaintedWithArtCached)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMicrosecond);

void BM_LastPageAppended(benchmark::State &state)
{
    const int songs = int(state.range(0));
    HostScope scope;
    RecordedLink link(songs);
    link.recordPages(catalogQuery().toJson(), songs);
    QueryLibraryStore store(scope, Clock::system(), link.send());
    BrowseListModel model(&store);
    PathAgainstBaseline figures;
    for (auto _ : state) {
        // Paged up to the last page as a user scrolling there would have.
        QCoro::waitFor(store.setQuery(catalogQuery()));
        QCoro::waitFor(store.refresh());
        while (model.rowCount() < songs - 100)
            QCoro::waitFor(store.loadMore());
        if (model.rowCount() != songs - 100) {
            state.SkipWithError("the list was not one page short of every song");
            return;
        }
        auto t0 = ThreadCpu::now();
        QCoro::waitFor(store.loadMore());
        benchmark::DoNotOptimize(layOutVisibleRows(model, model.rowCount() - 30));
        auto t1 = ThreadCpu::now();
        // Baseline: decoding the page's bytes alone.
        benchmark::DoNotOptimize(link.decode(link.text(songs - 100)));
        auto t2 = ThreadCpu::now();
        if (model.rowCount() != songs)
            state.SkipWithError("the last page was not appended");
        figures.path += t1 - t0;
        figures.baseline += t2 - t1;
    }
    figures.report(state, Us(2000));
}
BENCHMARK(BM_LastPageAppended)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->Iterations(20);

/// The chip "genre:pop" applied with every song shown: compile, `setQuery`, the 100-row
/// answer, the model's reset and the visible rows. With `live` the stand-in answers in this
/// process (its share reported apart as "engine_share"), else a recorded answer is decoded.
void filterApplied(benchmark::State &state, bool live)
{
    const int songs = int(state.range(0));
    HostScope scope;
    RecordedLink link(songs);
    const json::object all = catalogQuery().toJson();
    link.record(all, 0, songs);
    LibraryFilterStore filter;
    const LibraryQueryCompiler compiler(false);
    const std::vector<FacetRequest> facets{FacetRequest::histogramOf(QStringLiteral("bpm"), 24)};
    const auto compile = [&] {
        return compiler.compile(filter.selection(), facets, QueryScope::catalog(), QuerySort::TitleAsc).query;
    };
    ThreadCpu::duration engine{};
    bool filtered = false;
    const QueryLibraryStore::Send recorded = link.send();
    std::string filteredText;
    QueryLibraryStore::Send send = [&](json::object body) -> QCoro::Task<json::object> {
        if (!filtered) {
            auto t = recorded(std::move(body));
            co_return co_await std::move(t);
        }
        if (live) {
            const auto e0 = ThreadCpu::now();
            filteredText = answerText(songs, body);
            engine += ThreadCpu::now() - e0;
            co_return link.decode(filteredText);
        }
        if (filteredText.empty())
            filteredText = answerText(songs, body);
        co_return link.decode(filteredText);
    };
    QueryLibraryStore store(scope, Clock::system(), send);
    BrowseListModel model(&store);
    PathAgainstBaseline figures;
    for (auto _ : state) {
        filter.clear();
        filtered = false;
        QCoro::waitFor(store.setQuery(compile()));
        if (model.rowCount() != songs) {
            state.SkipWithError("the list does not show every song");
            return;
        }
        filtered = true;
        const auto engineBefore = engine;
        auto t0 = ThreadCpu::now();
        filter.toggleFilter(QStringLiteral("genre:pop"));
        QCoro::waitFor(store.setQuery(compile()));
        benchmark::DoNotOptimize(layOutVisibleRows(model, 0));
        auto t1 = ThreadCpu::now();
        // Baseline: decoding a recorded 100-row answer alone.
        if (!filteredText.empty())
            benchmark::DoNotOptimize(link.decode(filteredText));
        auto t2 = ThreadCpu::now();
        if (model.rowCount() != 100)
            state.SkipWithError("the filtered first page was not shown");
        figures.path += (t1 - t0) - (engine - engineBefore);
        figures.baseline += t2 - t1;
    }
    if (live) {
        // Reported beside the recorded run, not against its budget.
        state.counters["path_ms"] = Ms(figures.path).count() / double(state.iterations());
        state.counters["vs_baseline"] = Us(figures.path).count() / std::max(1e-9, Us(figures.baseline).count());
        state.counters["engine_share"] =
            Us(engine).count() / std::max(1e-9, Us(engine).count() + Us(figures.path).count());
    } else {
        figures.report(state, Us(16000));
    }
}

void BM_FilterAppliedRecordedAnswer(benchmark::State &state)
{
    filterApplied(state, false);
}
BENCHMARK(BM_FilterAppliedRecordedAnswer)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FilterAppliedAgainstTheStandin(benchmark::State &state)
{
    filterApplied(state, true);
}
BENCHMARK(BM_FilterAppliedAgainstTheStandin)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->Iterations(10);

/// "Save filter as view" reads the clip ids of everything the list's query matches: every song.
void BM_CurrentFilterClipIdsOfEverySong(benchmark::State &state)
{
    const int songs = int(state.range(0));
    HostScope scope;
    RecordedLink link(songs);
    link.record(catalogQuery().toJson(), 0, 100);
    QueryLibraryStore store(scope, Clock::system(), link.send());
    QCoro::waitFor(store.setQuery(catalogQuery()));
    ThreadCpu::duration engine{};
    std::string answered;
    const QueryLibraryStore::Send send = [&](json::object body) -> QCoro::Task<json::object> {
        const auto e0 = ThreadCpu::now();
        answered = answerText(songs, body);
        engine += ThreadCpu::now() - e0;
        co_return link.decode(answered);
    };
    PathAgainstBaseline figures;
    for (auto _ : state) {
        const auto engineBefore = engine;
        auto t0 = ThreadCpu::now();
        const std::optional<QStringList> ids = QCoro::waitFor(currentFilterClipIds(&store, send));
        auto t1 = ThreadCpu::now();
        // Baseline: decoding the same answer alone.
        benchmark::DoNotOptimize(link.decode(answered));
        auto t2 = ThreadCpu::now();
        if (!ids || ids->size() < songs - songs / 20)
            state.SkipWithError("not every visible song came back");
        figures.path += (t1 - t0) - (engine - engineBefore);
        figures.baseline += t2 - t1;
    }
    // No budget of its own: the path and how it compares.
    state.counters["path_ms"] = Ms(figures.path).count() / double(state.iterations());
    state.counters["vs_baseline"] = Us(figures.path).count() / std::max(1e-9, Us(figures.baseline).count());
    state.counters["engine_share"] =
        Us(engine).count() / std::max(1e-9, Us(engine).count() + Us(figures.path).count());
}
BENCHMARK(BM_CurrentFilterClipIdsOfEverySong)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
