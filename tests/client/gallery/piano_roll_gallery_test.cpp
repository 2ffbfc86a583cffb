// The live roll in the gallery: both mix fixtures, lane picking and cue mode, at the small mix's
// transition (32–40) and its partly-off unit (section 3), and inside the large mix, also with the
// end column of expert mode; each at the narrow (1200 × 350) and the wide (1920 × 480) size. Its
// row captions are measured against what they are drawn over, covers included.
#include "gallery_support.h"

#include "engine_standin.h"
#include "services/library/album_art_service.h"
#include "state/library/catalog_processing_store.h"
#include "support/wait.h"
#include "support/widgets/roll_view.h"
#include "widgets/roll/roll_overlays.h"
#include "widgets/roll/roll_sources.h"

namespace {

/// The roll's image, with every row caption measured where it is drawn: a caption reads 4.5:1 or
/// more against whatever lies under it (a block, a cover, the dark page).
void renderRoll(PianoRoll &roll, const QString &name)
{
    render(&roll, name);
    const QImage image = roll.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    for (RollRow row : kRollRows) {
        const QString key = QStringLiteral("row_name_") + StickyArtLayer::rowName(row);
        QRectF rect;
        if (!roll.find(key, &rect)) {
            ADD_FAILURE() << name.toStdString() << ": no caption " << key.toStdString();
            continue;
        }
        // The lines inside the caption's padding.
        const QRectF lines = rect.adjusted(3, 1, -3, -1);
        const QRect box = QRectF(lines.topLeft() * scale, lines.size() * scale).toAlignedRect();
        if (box.width() < 2 || box.height() < 2)
            continue;
        const InkOnGround measured = inkOnGround(image, box);
        const QString where = name + QStringLiteral(" / ") + key;
        noteTextContrast(measured.ratio, where);
        EXPECT_GE(measured.ratio, 4.5) << where.toStdString() << ": " << QColor(measured.ink).name().toStdString()
                                       << " on " << QColor(measured.ground).name().toStdString();
    }
}

/// The narrow and the wide roll of every gallery state.
const struct
{
    const char *name;
    QSize size;
} kSizes[] = {{"narrow", QSize(1200, 350)}, {"wide", QSize(1920, 480)}};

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
    for (const auto &state : states) {
        for (const auto &size : kSizes) {
            RollView v(state.fixture);
            v.pictures = FakePictures::someWithout(7);
            v.t.mixStore().setWsStatus(LinkStatus::Connected);
            v.t.mixStore().setCueMode(state.cueMode);
            PianoRoll &roll = v.show(size.size, [&](PianoRollInputs &in) { in.showEndColumn = state.endColumn; });
            v.at(state.at, state.cueMode ? std::string() : std::string(R"(,"active_lane_id":"section")"));
            renderRoll(roll, QStringLiteral("piano_roll-%1-%2").arg(QLatin1String(state.name), QLatin1String(size.name)));
        }
    }
}

// The roll over its production sources: the stand-in's album art over loopback and the processing
// chips of a song being prepared and one that failed.
TEST(Gallery, PianoRollWithArt)
{
    EngineStandin engine;
    ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
    for (const auto &size : kSizes) {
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
        renderRoll(*v.roll, QStringLiteral("piano_roll-art-%1").arg(QLatin1String(size.name)));
    }
}

// The row captions over the lightest and the darkest cover a song can have, in the lanes and in cue
// mode.
TEST(Gallery, RowCaptionsOverCovers)
{
    const struct
    {
        const char *name;
        QColor cover;
    } covers[] = {{"bright", QColor(Qt::white)}, {"dark", QColor(0x0A, 0x0A, 0x0A)}};
    for (const auto &cover : covers) {
        for (const auto &size : kSizes) {
            for (const bool cues : {false, true}) {
                RollView v;
                v.pictures = FakePictures::allIn(cover.cover);
                v.t.mixStore().setWsStatus(LinkStatus::Connected);
                v.t.mixStore().setCueMode(cues);
                PianoRoll &roll = v.show(size.size);
                v.at(34.5, cues ? std::string() : std::string(R"(,"active_lane_id":"section")"));
                renderRoll(roll, QStringLiteral("piano_roll-captions-%1-%2%3")
                                     .arg(QLatin1String(cover.name), QLatin1String(size.name),
                                          cues ? QStringLiteral("-cues") : QString()));
            }
        }
    }
}
