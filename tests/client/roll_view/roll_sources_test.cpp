// The live roll over its production sources: album art from the engine stand-in's image port on
// loopback, processing chips from the catalog processing store.

#include "engine_standin.h"
#include "services/library/album_art_service.h"
#include "state/library/catalog_processing_store.h"
#include "support/wait.h"
#include "support/widgets/roll_view.h"
#include "widgets/roll/roll_sources.h"

#include <QEvent>

#include <gtest/gtest.h>

namespace {

// Checks that the live roll follows two outside sources: pictures fetched over HTTP by
// AlbumArtService and progress events held by CatalogProcessingStore. The fixture's show() builds
// the roll with makeLiveRoll(), then counts its paints and the arriving pictures, so a test can
// tell a loaded picture from a painted one. The art tests change the service's host or the
// engine's image behaviour and look at the nodes, the picture cache and the painted pixels in
// turn. The chip test pushes events straight into the store and reads the roll's nodes.
void collectArt(const RollNode &node, std::vector<const RollNode *> &out)
{
    if (node.paint == RollPaint::Art)
        out.push_back(&node);
    for (const auto &child : node.children)
        collectArt(child, out);
}

/// Counts the paint events of the widget it filters.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // False lets the event go on to the roll; true would swallow it and nothing would be
        // painted.
        return false;
    }
};

class LiveRollSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // The service is given the engine's image port, so the engine must have been started
        // above. The host comes separately through configure(), which the tests call again to
        // change or remove it.
        art = std::make_unique<AlbumArtService>(nullptr, engine.imagePort());
        art->configure(QStringLiteral("127.0.0.1"));
        processing = std::make_unique<CatalogProcessingStore>(v.t.hostScope());
        // No link exists in this fixture, so the connected status is set by hand.
        v.t.mixStore().setWsStatus(LinkStatus::Connected);
    }

    PianoRoll &show()
    {
        // A copy of the stores, with just the two sources under test replaced.
        AppStores stores = v.t.stores();
        stores.albumArt = art.get();
        stores.catalogProcessing = processing.get();
        PianoRollInputs in;
        in.mixStore = &v.t.mixStore();
        in.playhead = &v.playhead;
        in.expertMode = &v.t.expertMode();
        v.roll = makeLiveRoll(stores, in);
        // The filter and the arrival connection must be in place before the harness shows the
        // roll; otherwise early paints and pictures would go uncounted.
        v.roll->installEventFilter(&counter);
        pictures = v.roll->findChild<AlbumArtRollPictures *>();
        // Pictures can arrive while the window is first shown; note the paint count as each arrives.
        QObject::connect(pictures, &AlbumArtRollPictures::pictureArrived, v.roll, [this] {
            ++arrivals;
            paintsAtArrival = counter.paints;
        });
        v.harness.show(v.roll, QSize(1200, 350));
        return *v.roll;
    }

    // Gathers the art of both the lane column and the sticky layer. The pointers lead into the
    // roll's own nodes, so take the list again after a change that makes the roll build anew, and
    // copy a clip id out before such a change.
    [[nodiscard]] std::vector<const RollNode *> artNodes() const
    {
        std::vector<const RollNode *> out;
        collectArt(v.roll->laneColumn(), out);
        collectArt(v.roll->stickyArtLayer(), out);
        return out;
    }

    /// Whether the roll as painted now holds a pixel of the stand-in's picture of `clipId`.
    [[nodiscard]] bool paintsPictureOf(const std::string &clipId) const
    {
        const QImage image = v.roll->grab().toImage();
        // The expected colour is worked out from the clip id: its hash modulo 360 gives a hue of 0
        // to 359, at saturation 120 and value 200. Two clips whose hashes share a hue would look
        // alike here.
        const QColor wanted = QColor::fromHsv(static_cast<int>(qHash(QByteArray::fromStdString(clipId)) % 360), 120,
                                              200);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each channel may be off by one, to allow for rounding: a wanted red of 120
                // matches 119 to 121.
                if (std::abs(c.red() - wanted.red()) <= 1 && std::abs(c.green() - wanted.green()) <= 1
                    && std::abs(c.blue() - wanted.blue()) <= 1)
                    return true;
            }
        }
        return false;
    }

    // Hands the store a progress event without any link. The "fault" key is left out altogether
    // when no fault is given.
    void push(const std::string &clipId, const char *stage, const char *fault = nullptr)
    {
        json::object event{{"clip_id", clipId}, {"stage", stage}};
        if (fault)
            event["fault"] = fault;
        processing->handleProgressEvent(event);
    }

    EngineStandin engine;
    int arrivals = 0;
    int paintsAtArrival = 0;
    RollView v;
    std::unique_ptr<AlbumArtService> art;
    std::unique_ptr<CatalogProcessingStore> processing;
    AlbumArtRollPictures *pictures = nullptr;
    PaintCounter counter;
};

TEST_F(LiveRollSources, ArtArrivesAndTheRollPaintsIt)
{
    show();
    v.at(4.0);
    const auto arts = artNodes();
    ASSERT_FALSE(arts.empty()) << "no clip has an address";
    const std::string clipId = arts.front()->clipId;
    EXPECT_EQ(pictures->imageUrl(clipId), art->getImageUrl(QString::fromStdString(clipId)));

    ASSERT_TRUE(waitUntil([&] { return pictures->loading() == 0; }, 20000));
    // loading() is also 0 before anything was asked for, so the wait alone proves nothing; at
    // least one arrival does.
    ASSERT_GT(arrivals, 0);
    // paintsAtArrival was noted at the latest arrival, so a higher count means a paint that came
    // after the picture.
    ASSERT_TRUE(waitUntil([&] { return counter.paints > paintsAtArrival; }, 20000)) << "no repaint on arrival";
    EXPECT_FALSE(pictures->picture(clipId).isNull());
    EXPECT_TRUE(paintsPictureOf(clipId));
    // The check above grabbed the roll and so painted it once more; that paint must not have
    // started another load.
    EXPECT_EQ(pictures->loading(), 0) << "a loaded picture was asked again";
}

TEST_F(LiveRollSources, TheArtFollowsTheServiceAddress)
{
    show();
    v.at(4.0);
    ASSERT_TRUE(waitUntil([&] { return pictures->loading() == 0; }, 20000));
    const std::string clipId = artNodes().front()->clipId;

    // No host: the roll builds again without art and drops what it held.
    art->configure(QString());
    EXPECT_TRUE(artNodes().empty());
    EXPECT_TRUE(pictures->picture(clipId).isNull());
    EXPECT_FALSE(paintsPictureOf(clipId));

    // A host again: the art is back and loads anew.
    art->configure(QStringLiteral("localhost"));
    ASSERT_FALSE(artNodes().empty());
    // Forces a paint now instead of waiting for the window to ask for one.
    v.roll->grab();
    // Both conditions are needed: a load count of 0 could also mean that loading has not begun.
    ASSERT_TRUE(waitUntil([&] { return pictures->loading() == 0 && !pictures->picture(clipId).isNull(); }, 20000));
    EXPECT_TRUE(paintsPictureOf(clipId));
}

TEST_F(LiveRollSources, AMissingPictureIsNotAskedAgain)
{
    show();
    v.at(4.0);
    for (const auto *node : artNodes())
        engine.setImageBehaviour(node->clipId, EngineStandin::ImageBehaviour::Missing);
    // Another address for the same host: every picture loads anew, and now fails.
    art->configure(QStringLiteral("localhost"));
    const std::string clipId = artNodes().front()->clipId;
    v.roll->grab();
    // Shows that loads did start under the new address, so the wait for 0 below really sees them
    // end.
    EXPECT_GT(pictures->loading(), 0);
    ASSERT_TRUE(waitUntil([&] { return pictures->loading() == 0; }, 20000));
    EXPECT_TRUE(pictures->picture(clipId).isNull());
    // A second paint with the picture still missing: this is the moment at which a repeated
    // request would show.
    v.roll->grab();
    EXPECT_EQ(pictures->loading(), 0) << "a failed picture was asked again";
    EXPECT_FALSE(paintsPictureOf(clipId));
}

TEST_F(LiveRollSources, TheProcessingChipFollowsTheStore)
{
    PianoRoll &roll = show();
    v.at(4.0);
    const auto chips = [&](const char *key) { return roll.columnNodes(QString::fromLatin1(key)).size(); };
    EXPECT_EQ(chips("processing_chip"), 0u);

    std::vector<std::string> clips;
    // Takes the instrumental clip of each section. A clip used by two sections is listed twice and
    // simply gets its events twice.
    for (const auto &segment : *v.t.mixStore().segments())
        clips.push_back(segment->instrumentalClipId);
    for (const auto &clip : clips)
        push(clip, "started");
    EXPECT_GT(chips("processing_chip"), 0u);
    EXPECT_EQ(chips("processing_chip_failed"), 0u);

    for (const auto &clip : clips)
        push(clip, "failed", "disk_full");
    // An ASSERT, because front() below needs at least one chip.
    ASSERT_GT(chips("processing_chip_failed"), 0u);
    EXPECT_EQ(roll.columnNodes(QStringLiteral("processing_chip_failed"))
                  .front()
                  ->find(QStringLiteral("processing_chip_text"))
                  ->text,
              QStringLiteral("Disk full"));

    for (const auto &clip : clips)
        push(clip, "completed");
    // The clips had failed before they completed, so this also shows that a later event replaces a
    // failure.
    EXPECT_EQ(chips("processing_chip"), 0u);
}

} // namespace
