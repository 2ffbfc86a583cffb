// The first-mashup invitation and the glow of layer 6 on the large mix while it plays, in cue mode
// on the Live Mix tab. Budget, reported as a share (below 1 is within): what they add to a frame (one
// invitation evaluation through the playhead's notification, and the layer's paint) within 0.5 ms of
// thread CPU, so that the roll's 2 ms frame budget still holds: "budget_share". "vs_baseline" is the
// whole frame over the same roll's frame without them, measured in the same run.
#include "bench_support.h"
#include "playing_roll.h"
#include "kit/observable_value.h"
#include "kit/preferences.h"
#include "services/tutorial/first_mashup_invitation.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/mix/mix_status_store.h"
#include "widgets/tutorial/cue_invitation_layer.h"

#include <QPainter>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace {

using Steady = ThreadCpu;
constexpr double kExtraBudgetMs = 0.5;

struct InvitedRoll
{
    InvitedRoll()
    {
        if (!r.loaded)
            return;
        r.store.setWsStatus(LinkStatus::Connected);
        r.store.setCueMode(true);
        tutorial = std::make_unique<TutorialController>(
            TutorialController::Inputs{&status, &r.store, nullptr, nullptr, &preferences, {}}, r.clock);
        QCoro::waitFor(tutorial->load());
        tutorial->setActiveSurface(kSurfacePianoRoll);
        invitation = std::make_unique<FirstMashupInvitation>(
            FirstMashupInvitation::Inputs{nullptr, &r.store, r.playhead.downbeat(), tutorial.get(),
                                          &r.roll->viewportStore()},
            r.clock);
        layer = new CueInvitationLayer(
            {r.roll.get(), &r.store, r.playhead.downbeat(), invitation.get(), tutorial.get(), [] { return false; }},
            r.clock);
    }

    PlayingRoll r;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("bench.ini"))};
    MixStatusStore status{r.clock};
    std::unique_ptr<TutorialController> tutorial;
    std::unique_ptr<FirstMashupInvitation> invitation;
    CueInvitationLayer *layer = nullptr;
};

void BM_CueInvitationFrame(benchmark::State &state)
{
    InvitedRoll invited;
    PlayingRoll plain;
    if (!invited.r.loaded || !plain.loaded) {
        state.SkipWithError("large-mix-150.json not applied");
        return;
    }
    QImage image(1920, 480, QImage::Format_ARGB32_Premultiplied);
    Steady::duration withInvitation{};
    Steady::duration without{};
    std::int64_t frame = 0;
    int lines = 0;
    for (auto _ : state) {
        ++frame;
        invited.r.heartbeat(frame);
        plain.heartbeat(frame);
        const auto a = Steady::now();
        invited.r.tick(); // the roll and the invitation follow the playhead
        {
            QPainter painter(&image);
            invited.layer->paint(painter);
        }
        const auto b = Steady::now();
        plain.tick();
        const auto c = Steady::now();
        withInvitation += b - a;
        without += c - b;
        lines += invited.invitation->line() ? 1 : 0;
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
        benchmark::DoNotOptimize(image.constBits());
    }
    const double extraUs = std::chrono::duration<double, std::micro>(withInvitation - without).count();
    state.counters["budget_share"] = extraUs / static_cast<double>(state.iterations()) / (kExtraBudgetMs * 1000.0);
    state.counters["vs_baseline"] = std::chrono::duration<double>(withInvitation).count()
                                    / std::max(1e-9, std::chrono::duration<double>(without).count());
    state.counters["frames_with_a_line"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CueInvitationFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
