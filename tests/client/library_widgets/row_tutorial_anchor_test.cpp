/*
 * Checks that the tutorial's two row moments are tied to the first row of the library list. The
 * fixture builds a curation page whose stores carry the anchor hook for a tutorial controller. The
 * test answers the page's query with rows, compares the anchors on the list's viewport with the
 * geometry of row zero, and then sends an empty answer.
 */
#include "open_playlist_fixture.h"
#include "services/tutorial/tutorial_controller.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/row_tutorial_anchor.h"
#include "widgets/tutorial/tutorial_anchor.h"

namespace {

class RowTutorialAnchorTest : public OpenPlaylistPageTest
{
protected:
    /// The page with the tutorial's row anchors instead of the fixture's recorder.
    void showAnchoredPage()
    {
        playlists.applyHydration({}, {}, {}, {});
        LibraryPageStores stores = pageStores();
        // The hook must be in the stores before the page is built from them.
        stores.tutorialAnchor = rowTutorialAnchorHook(&tutorial);
        page = new LibraryCurationPage(stores);
        showInWindow(page, QSize(1280, 800));
        WidgetHarness::flush();
    }

    TutorialController tutorial{{&t.mixStatus(), &t.mixStore(), nullptr, nullptr, &t.preferences(), {}}, t.clock()};
};

} // namespace

TEST_F(RowTutorialAnchorTest, BothMomentsResolveToRowZeroWhileThereIsOne)
{
    showAnchoredPage();
    QWidget *viewport = page->librarySurface()->listView()->viewport();
    const auto anchorsOnList = [viewport] {
        std::map<QString, TutorialAnchor *> byMoment;
        // Keyed by moment, two anchors for one moment would collapse into one entry, so a size of
        // 2 means two distinct moments.
        for (TutorialAnchor *a : viewport->findChildren<TutorialAnchor *>(QString(), Qt::FindDirectChildrenOnly))
            byMoment[a->momentId()] = a;
        return byMoment;
    };
    answer(rowsOf({"a", "b", "c"}));
    WidgetHarness::flush();
    auto found = anchorsOnList();
    ASSERT_EQ(found.size(), 2u);
    const QRect first = page->librarySurface()->listView()->visualRect(
        page->librarySurface()->listView()->model()->index(0, 0));
    for (const QString &moment : {QStringLiteral("clip-detail-tap"), QStringLiteral("drag-to-add")}) {
        SCOPED_TRACE(moment.toStdString());
        ASSERT_TRUE(found.contains(moment));
        EXPECT_TRUE(found[moment]->registered());
        // visualRect() is relative to the viewport while resolve() answers in global coordinates,
        // so the corner is mapped and the size kept.
        EXPECT_EQ(found[moment]->resolve(), QRectF(QRect(viewport->mapToGlobal(first.topLeft()), first.size())));
    }

    // No rows: the anchors stay but no longer resolve.
    filter.setSearchText(QStringLiteral("nothing like it"));
    WidgetHarness::flush();
    answer(rowsOf({}));
    WidgetHarness::flush();
    found = anchorsOnList();
    ASSERT_EQ(found.size(), 2u);
    for (const auto &[moment, anchor] : found)
        EXPECT_FALSE(anchor->enabled()) << moment.toStdString();
}
