// One playback update while the host's settings panel is open. Budget: what the panel adds to the
// store's own handling of the update stays under 0.1 ms of thread CPU ("budget_share" below 1 is
// within). "vs_baseline" is the update with the panel over the same update of a store nobody
// watches, measured in the same loop.
#include "bench_support.h"
#include "kit/clock.h"
#include "kit/json.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "widgets/settings/settings_panel.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace {

constexpr double kExtraBudgetUs = 100.0;

json::object playbackAt(double downbeat)
{
    return json::object{{"current_downbeat", downbeat}, {"bpm", 124.0}, {"is_playing", true}};
}

void BM_PlaybackUpdateWithHostSettingsOpen(benchmark::State &state)
{
    HostScope scope;
    MixStore watched(Clock::system());
    MixStore bare(Clock::system());
    SettingsContext context;
    context.stores.mixStore = &watched;
    context.hostScope = &scope;
    context.clock = &Clock::system();
    context.detectAddresses = [] { return QList<HostLanAddress>{{QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")}}; };
    auto panel = std::make_unique<ShellSettingsPanel>(context, [] {}, [](const QString &) {});
    panel->resize(1280, 720);
    panel->show();
    QCoreApplication::processEvents();

    double at = 0;
    ThreadCpu::duration withPanel{};
    ThreadCpu::duration alone{};
    for (auto _ : state) {
        at += 0.01;
        const json::object update = playbackAt(at);
        const auto a = ThreadCpu::now();
        watched.updatePlaybackState(update, 0, 0);
        const auto b = ThreadCpu::now();
        bare.updatePlaybackState(update, 0, 0);
        const auto c = ThreadCpu::now();
        withPanel += b - a;
        alone += c - b;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    PathAgainstBaseline{withPanel - alone, alone}.report(state,
                                                         std::chrono::duration<double, std::micro>(kExtraBudgetUs));
    state.counters["vs_baseline"] = std::chrono::duration<double>(withPanel).count() /
                                    std::max(1e-12, std::chrono::duration<double>(alone).count());
}
BENCHMARK(BM_PlaybackUpdateWithHostSettingsOpen)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
