// The Requests tab of the assembled program: a tapped song moves between the song list and the
// request list, and both lists show the change.
#include "product_rig.h"
#include "standin_world.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

class ProductRequestsTab : public ProductTest
{
protected:
    /// The tile of `clipId` inside the panel `panelKey`, shown now; null when it is not there.
    QWidget *tileIn(const char *panelKey, const QString &clipId) const
    {
        QWidget *panel = rig.showing(QString::fromLatin1(panelKey));
        if (!panel)
            return nullptr;
        for (QWidget *tile : panel->findChildren<QWidget *>(QStringLiteral("clip-tile-") + clipId))
            if (tile->isVisible())
                return tile;
        return nullptr;
    }
    QString titleOf(const char *panelKey) const
    {
        QWidget *panel = rig.showing(QString::fromLatin1(panelKey));
        auto *title = panel ? panel->findChild<QLabel *>(QStringLiteral("clip-list-title")) : nullptr;
        return title ? title->text() : QString();
    }
};

TEST_F(ProductRequestsTab, ATappedSongMovesToTheRequestsAndBack)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
    ASSERT_TRUE(rig.launchIntoShell());
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-requests")));
    ASSERT_NE(rig.shown(QStringLiteral("request-drop-main")), nullptr);
    // A song of the first rows of the engine's main lane, whose whole pool the list shows.
    const QString song = QStringLiteral("clip-1");
    const auto pool = static_cast<qsizetype>(rig.engine.world().lanePool("main").size());
    const auto counted = [](qsizetype n) { return QStringLiteral("(%1)").arg(n); };
    ASSERT_TRUE(waitUntil([&] { return tileIn("request-drop-main", song) != nullptr; }, ProductRig::kLimitMs))
        << "the song is not in the main songs";
    const QString songsBefore = titleOf("request-drop-main");
    EXPECT_TRUE(songsBefore.contains(counted(pool))) << songsBefore.toStdString();

    ProductRig::clickAt(tileIn("request-drop-main", song));
    const auto requested = [&, counted] {
        return tileIn("request-drop-main-requests", song) != nullptr && tileIn("request-drop-main", song) == nullptr
               && titleOf("request-drop-main").contains(counted(pool - 1))
               && titleOf("request-drop-main-requests").contains(QStringLiteral("(1)"));
    };
    EXPECT_TRUE(waitUntil(requested, ProductRig::kLimitMs))
        << "the lists do not show the song requested: " << titleOf("request-drop-main").toStdString() << ", "
        << titleOf("request-drop-main-requests").toStdString();
    // Once the engine took it, the lists still show it so.
    ASSERT_TRUE(ProductRig::waitForFrame(rig.engine, "add_request"));
    EXPECT_TRUE(waitUntil(requested, ProductRig::kLimitMs));

    ProductRig::clickAt(tileIn("request-drop-main-requests", song));
    EXPECT_TRUE(waitUntil(
        [&] {
            return tileIn("request-drop-main", song) != nullptr && tileIn("request-drop-main-requests", song) == nullptr
                   && titleOf("request-drop-main") == songsBefore;
        },
        ProductRig::kLimitMs))
        << "the song never came back to the songs alone";
}

} // namespace
