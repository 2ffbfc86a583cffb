// The Home tab's two paths a user waits on.
// - A playback update while Home is shown with the host settings panel open over it: beyond the
//   store's own cost the two spend under 0.1 ms. "extra_us" is the update with Home and the panel
//   listening minus the same update on a store nobody watches, measured in the same loop;
//   "budget_share" below 1 is within.
// - A full Home refresh over 500 playlists, 20 packs and 50 saved mixes after a store changed, and
//   the layout that follows: within one 16 ms frame. Arg 0: the preparing counts moved (the shelf's
//   tiles stay); arg 1: every playlist's song count moved, so each tile is updated and gets a new
//   "Mix" button. "vs_baseline" is that refresh over the refresh of a Home with empty stores, in
//   the same loop.
#include "bench_support.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "models/playlist_records.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/playlist_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/fixtures.h"
#include "widgets/home/home_dashboard_host.h"
#include "widgets/home/home_dashboard_page.h"
#include "widgets/settings/settings_panel.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace {

using Micros = std::chrono::duration<double, std::micro>;

json::object playbackAt(double downbeat)
{
    return json::object{{"current_downbeat", downbeat}, {"bpm", 124.0}, {"is_playing", true}};
}

bool loadLargeMix(MixStore &store)
{
    auto frame = parseJson(largeMixText());
    const json::object *content = frame && frame->is_object() ? jsonObject(frame->get_object(), "mix_content") : nullptr;
    return content && store.updateMixContent(*content);
}

QCoro::Task<json::object> answerWith(json::object reply)
{
    co_return reply;
}

/// The stores of one Home, filled or left empty.
struct HomeStores
{
    explicit HomeStores(bool filled)
        : mix(Clock::system())
        , status(Clock::system())
        , playlists(scope, Clock::system(), PlaylistEngineCalls{})
        , mixes(Clock::system(), scope)
        , processing(scope)
    {
        loadLargeMix(mix);
        if (!filled)
            return;
        std::vector<PlaylistRecord> records;
        std::map<QString, PackPlaylistLabel> labels;
        for (int i = 0; i < 500; ++i)
            records.push_back({QStringLiteral("Playlist %1").arg(i), QStringLiteral("user")});
        for (int i = 0; i < 20; ++i) {
            for (const char *pool : {"main", "vocals"}) {
                const QString name = QStringLiteral("collection--pack%1_%2").arg(i).arg(QString::fromUtf8(pool));
                records.push_back({name, QStringLiteral("collection")});
                labels[name] = {QStringLiteral("pack-%1").arg(i), QString::fromUtf8(pool), QStringLiteral("Pack %1").arg(i)};
            }
        }
        playlists.applyHydration({}, {}, records, labels);
        json::array saved;
        for (int i = 0; i < 50; ++i)
            saved.push_back(json::object{{"name", "Mix " + std::to_string(i)},
                                         {"updated_at", "2026-12-01T10:" + std::to_string(10 + i % 50) + ":00Z"}});
        mixes.setListMixesCallback([saved] { return answerWith(json::object{{"status", "success"}, {"mixes", saved}}); });
        fireAndForget(mixes.refresh(), QStringLiteral("bench mixes"));
        for (int i = 0; i < 100 && !mixes.loadedOnce(); ++i)
            QCoreApplication::processEvents();
        readiness.ingestRollupSnapshot(json::object{{"total", 4000}, {"metadata_ready", 4000}, {"mix_ready", 3100}});
        processing.handleProgressEvent(json::object{{"pending", 700}, {"in_progress", 1}, {"done", 3199}});
        status.applyFromWire(json::object{{"status", "success"}, {"mix_name", "Mix 3"}, {"compseg_count", 150}});
    }

    [[nodiscard]] HomeHostContext context()
    {
        HomeHostContext c;
        c.link = &link;
        c.screens.link = &link;
        c.screens.clock = &Clock::system();
        c.screens.hostScope = &scope;
        c.stores.mixStore = &mix;
        c.stores.mixStatus = &status;
        c.stores.playlists = &playlists;
        c.stores.mixLibrary = &mixes;
        c.stores.readiness = &readiness;
        c.stores.catalogProcessing = &processing;
        c.clock = &Clock::system();
        c.hostScope = &scope;
        return c;
    }

    /// A change of the clip counts: the shelf's tiles are built anew.
    void recount(int round)
    {
        std::map<QString, std::int64_t> counts;
        for (const QString &name : playlists.playlists())
            counts[name] = round % 7;
        playlists.setClipCounts(counts);
    }

    HostScope scope;
    WebSocketService link{Clock::system(), WebSocketTransport::factory()};
    MixStore mix;
    MixStatusStore status;
    PlaylistStore playlists;
    MixLibraryStore mixes;
    ReadinessStore readiness;
    CatalogProcessingStore processing;
};

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_HomePlaybackUpdate(benchmark::State &state)
{
    HomeStores shown(true);
    MixStore alone(Clock::system());
    if (!loadLargeMix(alone) || !shown.mix.segments()) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    auto home = std::make_unique<HomeDashboardHost>(shown.context(), HomeDashboardHost::SelectTab{});
    home->resize(1280, 900);
    // The host's settings panel open over Home, as a user adjusting a row while the mix plays sees it.
    SettingsContext settings;
    settings.stores.mixStore = &shown.mix;
    settings.stores.mixStatus = &shown.status;
    settings.hostScope = &shown.scope;
    settings.clock = &Clock::system();
    settings.detectAddresses = [] {
        return QList<HostLanAddress>{{QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")}};
    };
    auto panel = std::make_unique<ShellSettingsPanel>(settings, [] {}, [](const QString &) {});
    panel->resize(1280, 900);
    panel->show();
    settle();
    const int refreshes = home->refreshCount();
    double at = 0;
    ThreadCpu::duration path{};
    ThreadCpu::duration baseline{};
    for (auto _ : state) {
        at += 0.05;
        const auto a = ThreadCpu::now();
        shown.mix.updatePlaybackState(playbackAt(at), 0, 0);
        settle();
        const auto b = ThreadCpu::now();
        alone.updatePlaybackState(playbackAt(at), 0, 0);
        settle();
        const auto c = ThreadCpu::now();
        path += b - a;
        baseline += c - b;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    const double extraUs = Micros(path - baseline).count() / static_cast<double>(state.iterations());
    state.counters["extra_us"] = extraUs;
    state.counters["budget_share"] = extraUs / 100.0;
    state.counters["refreshes"] = home->refreshCount() - refreshes;
}
BENCHMARK(BM_HomePlaybackUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HomeFullRefresh(benchmark::State &state)
{
    HomeStores filled(true);
    HomeStores empty(false);
    auto home = std::make_unique<HomeDashboardHost>(filled.context(), HomeDashboardHost::SelectTab{});
    auto bare = std::make_unique<HomeDashboardHost>(empty.context(), HomeDashboardHost::SelectTab{});
    home->resize(1280, 900);
    bare->resize(1280, 900);
    home->show();
    bare->show();
    settle();
    int round = 0;
    ThreadCpu::duration path{};
    ThreadCpu::duration baseline{};
    const bool recount = state.range(0) != 0;
    for (auto _ : state) {
        ++round;
        if (recount)
            filled.recount(round);
        else
            filled.processing.handleProgressEvent(json::object{{"pending", 700 - round % 50}, {"done", 3199 + round % 50}});
        const auto a = ThreadCpu::now();
        home->refresh();
        settle();
        const auto b = ThreadCpu::now();
        bare->refresh();
        settle();
        const auto c = ThreadCpu::now();
        path += b - a;
        baseline += c - b;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    PathAgainstBaseline{path, baseline}.report(state, Micros(16'000));
    state.counters["layouts"] = home->page()->layoutCount();
    state.counters["width"] = home->width();
    state.counters["columns"] = home->page()->columns();
}
BENCHMARK(BM_HomeFullRefresh)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
