// The live roll in the gallery: both mix fixtures, lane picking and cue mode, at the small mix's
// transition (32–40) and its partly-off unit (section 3), and inside the large mix, also with the
// end column of expert mode; each at the
// narrow (1200 × 350) and the wide (1920 × 480) size.
#include "gallery_support.h"

#include "engine_standin.h"
#include "services/library/album_art_service.h"
#include "state/library/catalog_processing_store.h"
#include "support/wait.h"
#include "support/widgets/roll_view.h"
#include "widgets/roll/roll_sources.h"

namespace {

struct RollState
{
    const char *name;
    const char *fixture;
    bool cueMode;
    double at;
    bool endColumn = false;
};

} // namespace

TEST(Gallery, PianoRoll)
{
    const RollState states[] = {
        {"transition-lanes", "mix/small-mix-4.json", false, 34.5},
        {"transition-cues", "mix/small-mix-4.json", true, 34.5},
        {"partly-off-lanes", "mix/small-mix-4.json", false, 43.7},
        {"partly-off-cues", "mix/small-mix-4.json", true, 43.7},
        {"large-cues", "mix/large-mix-150.json", true, 612.4},
        {"large-lanes", "mix/large-mix-150.json", false, 612.4},
        {"end-column", "mix/small-mix-4.json", false, 12.0, true},
        {"large-end-column", "mix/large-mix-150.json", true, 612.4, true},
    };
    const struct
    {
        const char *name;
        QSize size;
    } sizes[] = {{"narrow", QSize(1200, 350)}, {"wide", QSize(1920, 480)}};
    for (const auto &state : states) {
        for (const auto &size : sizes) {
            RollView v(state.fixture);
            v.pictures = FakePictures::someWithout(7);
            v.t.mixStore().setWsStatus(LinkStatus::Connected);
            v.t.mixStore().setCueMode(state.cueMode);
            PianoRoll &roll = v.show(size.size, [&](PianoRollInputs &in) { in.showEndColumn = state.endColumn; });
            v.at(state.at, state.cueMode ? std::string() : std::string(R"(,"active_lane_id":"section")"));
            render(&roll, QStringLiteral("piano_roll-%1-%2").arg(QLatin1String(state.name), QLatin1String(size.name)));
        }
    }
}

// The roll over its production sources: the stand-in's album art over loopback and the processing
// chips of a song being prepared and one that failed.
TEST(Gallery, PianoRollWithArt)
{
    EngineStandin engine;
    ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
    const struct
    {
        const char *name;
        QSize size;
    } sizes[] = {{"narrow", QSize(1200, 350)}, {"wide", QSize(1920, 480)}};
    for (const auto &size : sizes) {
        RollView v;
        AlbumArtService art(nullptr, engine.imagePort());
        art.configure(QStringLiteral("127.0.0.1"));
        CatalogProcessingStore processing(v.t.hostScope());
        const auto &segments = *v.t.mixStore().segments();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string &clip = segments[i]->instrumentalClipId;
            processing.handleProgressEvent(
                i % 2 ? json::object{{"clip_id", clip}, {"stage", "failed"}, {"fault", "disk_full"}}
                      : json::object{{"clip_id", clip}, {"stage", "started"}});
        }
        v.t.mixStore().setWsStatus(LinkStatus::Connected);
        AppStores stores = v.t.stores();
        stores.albumArt = &art;
        stores.catalogProcessing = &processing;
        PianoRollInputs in;
        in.mixStore = &v.t.mixStore();
        in.playhead = &v.playhead;
        in.expertMode = &v.t.expertMode();
        v.roll = makeLiveRoll(stores, in);
        v.harness.show(v.roll, size.size);
        v.at(28.0);
        v.roll->grab(); // asks for the pictures in view
        auto *pictures = v.roll->findChild<AlbumArtRollPictures *>();
        ASSERT_TRUE(waitUntil([&] { return pictures->loading() == 0; }, 20000));
        render(v.roll, QStringLiteral("piano_roll-art-%1").arg(QLatin1String(size.name)));
    }
}
