/*
 * Checks how album art gets to the library rows: the cache asks for an address, the test supplies
 * the picture, and a row paints it. The cache tests replace real loading with a fetcher that only
 * records the address and keeps the completion callback, so each test decides when a load ends and
 * with what. Expected addresses come from the same art service the cache was given, so both follow
 * a change of host. The last two tests need no cache: one reads a painted pixel, the other a text
 * summary of tracked cells.
 */
#include "services/library/album_art_service.h"
#include "widgets/library/art_thumbnail_cache.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/album_art_image.h"
#include "support/virtual_clock.h"

#include <QPainter>

#include <QColor>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

/// Loads nothing by itself: the test answers each asked address.
struct ScriptedLoads
{
    // Keeps repeats, so its size counts requests. The map below holds one callback per address,
    // and a second ask before the answer would replace the first.
    std::vector<QString> asked;
    std::map<QString, std::function<void(const QImage &)>> pending;

    ArtThumbnailCache::Fetcher fetcher()
    {
        // Holds a pointer to this object, which must therefore outlive any cache that may still
        // call the fetcher.
        return [this](const QString &address, std::function<void(const QImage &)> done) {
            asked.push_back(address);
            pending[address] = std::move(done);
        };
    }
    void answer(const QString &address, const QImage &picture)
    {
        // Taken out before it runs, so a callback that asks for the same address again can
        // register itself. An address nobody is waiting on makes at() throw.
        auto done = pending.at(address);
        pending.erase(address);
        done(picture);
    }
};

QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    return image;
}

class ArtThumbnailCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { service.configure(QStringLiteral("10.0.0.2")); }
    [[nodiscard]] QString addressOf(const char *clip) const { return service.getImageUrl(QLatin1String(clip)); }

    AlbumArtService service{nullptr};
    ScriptedLoads loads;
};

} // namespace

TEST_F(ArtThumbnailCacheTest, EachAddressLoadsOnceAndBecomesASquareThumbnail)
{
    ArtThumbnailCache cache(&service, loads.fetcher());
    QSignalSpy ready(&cache, &ArtThumbnailCache::thumbnailReady);
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("a")).isNull());
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("a")).isNull()); // still loading: not asked again
    ASSERT_EQ(loads.asked, std::vector<QString>{addressOf("a")});

    // Wider than high, so the size check below shows that the cache makes the square itself.
    loads.answer(addressOf("a"), picture(640, 480));
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toString(), QStringLiteral("a"));
    const QImage thumb = cache.thumbnail(QStringLiteral("a"));
    EXPECT_EQ(thumb.size(), QSize(ArtThumbnailCache::kSide, ArtThumbnailCache::kSide));
    EXPECT_EQ(loads.asked.size(), 1u);

    // A failed load is remembered too: the placeholder stays and nothing is asked again.
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("b")).isNull());
    loads.answer(addressOf("b"), QImage());
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("b")).isNull());
    EXPECT_EQ(loads.asked.size(), 2u);
}

TEST_F(ArtThumbnailCacheTest, TheCacheIsBoundedAndEmptiesWithTheHost)
{
    ArtThumbnailCache cache(&service, loads.fetcher(), 2);
    for (const char *clip : {"a", "b", "c"}) {
        (void)cache.thumbnail(QLatin1String(clip));
        // Answered before the next ask, which makes "a" the oldest when "c" exceeds the limit of
        // 2.
        loads.answer(addressOf(clip), picture(34, 34));
    }
    EXPECT_EQ(cache.size(), 2);
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("a")).isNull()); // the oldest went: asked again
    // Three first loads and the repeat of "a". That fourth one is left open on purpose, as the
    // late answer further down.
    EXPECT_EQ(loads.asked.size(), 4u);

    // Another host: nothing of the old one shows, and a late answer from before is dropped.
    service.configure(QStringLiteral("10.0.0.3"));
    EXPECT_EQ(cache.size(), 0);
    QSignalSpy ready(&cache, &ArtThumbnailCache::thumbnailReady);
    // Must use the recorded address: addressOf("a") already names the new host and has no callback
    // waiting.
    loads.answer(loads.asked.back(), picture(34, 34));
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(cache.size(), 0);
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("b")).isNull());
    EXPECT_EQ(loads.asked.back(), addressOf("b"));
    EXPECT_TRUE(loads.asked.back().contains(QStringLiteral("10.0.0.3")));
}

TEST(ClipRowArt, TheRowPaintsItsThumbnailInThePlaceholdersPlace)
{
    const QRect rowRect(0, 0, 600, ClipRowTile::rowHeight(1.0));
    // Asks the layout for the art's place with the same record, state and rectangle as the
    // painting, so the test holds no pixel positions of its own.
    const auto centreOfArt = [&](const BrowseRowState &state) {
        QImage canvas(rowRect.size(), QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        BrowseRowRecord record;
        record.clipId = QStringLiteral("a");
        ClipRowTile::paint(painter, record, state, rowRect, 1.0);
        painter.end();
        QRect art;
        for (const BrowseRowPart &part : ClipRowTile::layout(record, state, rowRect, 1.0))
            if (part.key == QStringLiteral("clip_row_art_a"))
                art = part.rect;
        return canvas.pixelColor(art.center());
    };
    BrowseRowState withArt;
    withArt.art = picture(34, 34);
    EXPECT_EQ(centreOfArt(withArt), QColor(200, 30, 30));
    EXPECT_NE(centreOfArt(BrowseRowState{}), QColor(200, 30, 30));
}

TEST(ArtOnScreenCells, PaintedCellsCountPerSurfaceWhileTheirOwnerIsOnScreen)
{
    VirtualClock clock;
    ArtOnScreen report(clock);
    report.setSourceCheck([] { return true; });
    auto *window = new QWidget;
    window->resize(200, 200);
    window->show();
    // In order: covers, loading, placeholders, surface name. The callback below reads this
    // variable by reference, so it has to outlive the tracking.
    ArtOnScreen::Cells cells{2, 1, 3, QStringLiteral("clip_row")};
    report.trackCells(window, [&cells] { return cells; });
    EXPECT_EQ(report.summary(), QStringLiteral("covers=2 loading=1 placeholders=3 host=yes surfaces=clip_row:3"));
    delete window; // its cells leave with it
    EXPECT_EQ(report.summary(), QStringLiteral("covers=0 loading=0 placeholders=0 host=yes surfaces=-"));
}
