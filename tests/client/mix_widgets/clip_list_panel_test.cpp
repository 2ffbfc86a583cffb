// The song list panel and its tiles: flat or lettered, the lines under a requested song, and drops.

#include "kit/json.h"
#include "support/widgets/widget_harness.h"
#include "widgets/library/clip_list_panel.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The first word goes by `i % 4` and the number follows it, so song(5) is "Berry 5" with the id
// c5. The same `i` gives the same id and title, so songs(100) and songs(120) share the songs 0 to
// 99.
ClipItem song(int i)
{
    // Titles spread over a few letters, with a digit among them.
    static const char *const starts[] = {"Apple", "Berry", "Cedar", "7 Seas"};
    const json::object entry{{"title", std::string(starts[i % 4]) + " " + std::to_string(i)}};
    return ClipItem::fromDirectoryEntry(QStringLiteral("c%1").arg(i), &entry);
}

// Holds the songs 0 to count - 1, sorted. The four starts come round in turn: a count of 100 gives
// 25 songs a start, and 99 leaves "7 Seas" with 24.
std::vector<ClipItem> songs(int count)
{
    std::vector<ClipItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(song(i));
    // The songs of a letter lie next to one another after this; the searches for the first song of
    // B and the last of A further down depend on it.
    std::sort(items.begin(), items.end(), ClipItem::byDisplayTitle);
    return items;
}

// Builds an item from one JSON object that holds both the title and the request's fields. The text
// has to be valid JSON with an object at the top, as the parse result is used unchecked.
ClipItem requested(const char *id, const char *entryJson, bool played = false)
{
    auto value = parseJson(std::string_view(entryJson));
    const json::object &request = value->get_object();
    // This object is built even when the request has no title, holding a null then, but the call
    // below passes a null pointer instead of it, so a nameless song goes in without a directory
    // entry.
    const json::object title{{"title", request.contains("title") ? request.at("title") : json::value()}};
    return ClipItem::fromDirectoryEntry(QString::fromLatin1(id), request.contains("title") ? &title : nullptr, played,
                                        RequestStatus::fromJson(request));
}

class ClipListPanelTest : public ::testing::Test
{
protected:
    ClipListPanel *show(ClipListPanelConfig config, std::vector<ClipItem> items)
    {
        auto *panel = new ClipListPanel(std::move(config));
        panel->setItems(std::move(items));
        ui.show(panel, QSize(420, 700));
        return panel;
    }

    // Counts the tiles below the window whether visible or not, so a tile that was only hidden
    // would still show up here.
    [[nodiscard]] int tiles() const { return int(ui.window()->findChildren<ClipTile *>().size()); }

    WidgetHarness ui;
};

TEST_F(ClipListPanelTest, FlatBelowAHundredLetteredFromAHundred)
{
    std::vector<std::pair<QString, bool>> wrapped;
    ClipListPanelConfig config;
    config.title = QStringLiteral("Main songs");
    // A section header comes without a clip id and is noted as "(section)". The row is handed back
    // unchanged, so the recording does not alter the list.
    config.wrapRow = [&](const std::optional<QString> &clipId, bool first, QWidget *row) {
        wrapped.emplace_back(clipId.value_or(QStringLiteral("(section)")), first);
        return row;
    };
    ClipListPanel *panel = show(config, songs(99));
    // The flat list is lazy too: only the rows in view are made, each passed through wrapRow once.
    EXPECT_GT(tiles(), 5);
    EXPECT_LT(tiles(), 20);
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("clip-list-title"))->text(), QStringLiteral("Main songs (99)"));
    // One call per tile also means that the flat list has no section headers, which would add
    // calls of their own.
    ASSERT_EQ(wrapped.size(), std::size_t(tiles()));
    EXPECT_TRUE(wrapped[0].second);
    EXPECT_EQ(std::count_if(wrapped.begin(), wrapped.end(), [](const auto &w) { return w.second; }), 1);

    wrapped.clear();
    panel->setItems(songs(100));
    WidgetHarness::flush();
    EXPECT_EQ(tiles(), 0); // every section starts closed and makes no rows
    const QStringList sections = WidgetHarness::keysBelow(ui.window()).filter(QStringLiteral("section-"));
    EXPECT_EQ(sections, QStringList({QStringLiteral("section-#"), QStringLiteral("section-A"),
                                     QStringLiteral("section-B"), QStringLiteral("section-C")}));
    EXPECT_EQ(ui.findAs<QToolButton>(QStringLiteral("section-A"))->text(), QStringLiteral("A (25)"));
    // The first section header is "first" while nothing is open.
    ASSERT_EQ(wrapped.size(), 4u);
    EXPECT_EQ(wrapped[0], std::pair(QStringLiteral("(section)"), true));

    wrapped.clear();
    ui.click(ui.find(QStringLiteral("section-B")));
    WidgetHarness::flush();
    EXPECT_GT(tiles(), 5);
    EXPECT_LT(tiles(), 25) << "B's rows below the view are not made";
    EXPECT_EQ(panel->expandedSections(), std::set<QString>{QStringLiteral("B")});
    // Now the first row of the first open section is "first", and no header is.
    const auto firsts = std::count_if(wrapped.begin(), wrapped.end(), [](const auto &w) { return w.second; });
    EXPECT_EQ(firsts, 1);
    const auto firstOfB = std::find_if(panel->items().begin(), panel->items().end(),
                                       [](const ClipItem &item) { return item.sectionLetter() == u"B"; });
    ASSERT_NE(firstOfB, panel->items().end());
    // The flag has to sit on B's first song in list order; the count above alone would also pass
    // with the flag on another row.
    EXPECT_NE(std::find(wrapped.begin(), wrapped.end(), std::pair(firstOfB->clipId(), true)), wrapped.end())
        << "not the first row of B";

    // Open sections survive a rebuild with new items and are forgotten below a hundred songs.
    panel->setItems(songs(120));
    WidgetHarness::flush();
    EXPECT_EQ(panel->expandedSections(), std::set<QString>{QStringLiteral("B")});
    // Ten songs are below the limit, so the open letter is dropped here, and the hundred songs set
    // right after start with no open section.
    panel->setItems(songs(10));
    panel->setItems(songs(100));
    WidgetHarness::flush();
    EXPECT_TRUE(panel->expandedSections().empty());
}

/// The tiles that are shown, and whether each lies (at least partly) inside the list's viewport.
std::vector<ClipTile *> shownTiles(ClipListPanel *panel, bool *allInView)
{
    std::vector<ClipTile *> shown;
    *allInView = true;
    QWidget *viewport = panel->rowList()->viewport();
    // The tiles come in the order of the child objects, which need not be their order on screen.
    for (ClipTile *tile : panel->findChildren<ClipTile *>()) {
        if (!tile->isVisibleTo(panel))
            continue;
        shown.push_back(tile);
        // In the viewport's coordinates its top left corner is (0, 0). A tile 60 high at y = -20
        // reaches down to 39, so it still counts as in view; at y = -60 it does not.
        const QRect inViewport(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        *allInView = *allInView && inViewport.intersects(viewport->rect());
    }
    return shown;
}

TEST_F(ClipListPanelTest, AnOpenLetterMakesOnlyTheRowsInViewAndKeepsThemAcrossNewLists)
{
    ClipListPanelConfig config;
    std::vector<ClipItem> items = songs(4000); // 1,000 a letter
    ClipListPanel *panel = show(config, items);
    panel->setSectionExpanded(QStringLiteral("A"), true);
    WidgetHarness::flush();
    bool inView = false;
    std::vector<ClipTile *> shown = shownTiles(panel, &inView);
    EXPECT_TRUE(inView);
    EXPECT_GT(shown.size(), 5u);
    EXPECT_LT(shown.size(), 20u);
    EXPECT_EQ(tiles(), int(shown.size())) << "rows out of view hold no widget";

    // Scrolled to the end of the open letter: its last songs are made, the first ones are gone.
    const auto lastOfA = std::find_if(items.rbegin(), items.rend(),
                                      [](const ClipItem &item) { return item.sectionLetter() == u"A"; });
    QScrollBar *bar = panel->rowList()->verticalScrollBar();
    bar->setValue(bar->maximum());
    WidgetHarness::flush();
    shown = shownTiles(panel, &inView);
    EXPECT_TRUE(inView);
    EXPECT_LT(shown.size(), 20u);
    EXPECT_TRUE(ui.shows(QStringLiteral("clip-tile-") + lastOfA->clipId()));
    EXPECT_EQ(tiles(), int(shown.size()));
    bar->setValue(bar->maximum() / 2);
    WidgetHarness::flush();
    const int offset = bar->value();
    shown = shownTiles(panel, &inView);
    ASSERT_FALSE(shown.empty());
    // A QPointer turns null when its widget is destroyed, which is how the test tells a kept tile
    // from one that was made again.
    const QPointer<ClipTile> kept = shown.front();
    const QPointer<ClipTile> changed = shown.back();

    // A new list where only songs elsewhere changed keeps the rows and the place in the list; a
    // row whose song changed is made again.
    for (ClipItem &item : items) {
        // The status changes for one song in view and for the thousand songs of C, whose section
        // is closed, so of the rows on screen only one is affected.
        if (item.clipId() == changed->item().clipId() || item.sectionLetter() == u"C")
            item = item.copyWith(RequestStatus::fromJson(json::object{{"status", "eligible"}}));
    }
    // The id is copied before setItems, since the tile it is read from is expected to be gone
    // afterwards.
    const QString changedId = changed->item().clipId();
    panel->setItems(items);
    WidgetHarness::flush();
    EXPECT_TRUE(kept) << "an unchanged row was rebuilt";
    EXPECT_FALSE(changed) << "a changed row kept its old tile";
    EXPECT_TRUE(ui.shows(QStringLiteral("clip-tile-") + changedId));
    EXPECT_EQ(bar->value(), offset);
    EXPECT_EQ(panel->expandedSections(), std::set<QString>{QStringLiteral("A")});
}

TEST_F(ClipListPanelTest, ASongListedTwiceShowsInBothPlaces)
{
    // Two rows share the id c1, so a lookup of tiles by id alone would find one tile for both.
    const std::vector<ClipItem> items{song(1), song(2), song(1)};
    ClipListPanel *panel = show({}, items);
    bool inView = false;
    const std::vector<ClipTile *> shown = shownTiles(panel, &inView);
    ASSERT_EQ(shown.size(), 3u);
    std::set<int> tops;
    for (ClipTile *tile : shown)
        tops.insert(tile->mapTo(panel, QPoint(0, 0)).y());
    EXPECT_EQ(tops.size(), 3u) << "each row has its own place";
}

TEST_F(ClipListPanelTest, LinesUnderARequestedSong)
{
    ClipListPanelConfig config;
    bool guest = false;
    // The lambda reads the local variable, so setting `guest` further down changes the answer
    // without a new config.
    config.isGuest = [&] { return guest; };
    const std::vector<ClipItem> items{
        requested("r1", R"({"title":"Blocked","status":"blocked","reasons":["hidden"],"detail":{"tempo_gap":3.5}})"),
        requested("r2", R"({"title":"Done","status":"played","reasons":["still_preparing"]})", true),
        requested("r3", R"({"title":"Quiet","status":"eligible","reasons":[]})"),
        requested("song-0123456789ab", R"({"status":"eligible","reasons":["content_unchecked"]})"),
    };
    ClipListPanel *panel = show(config, items);
    const auto text = [&](const QString &key) { return ui.findAs<QLabel>(key + QStringLiteral("-text"))->text(); };
    EXPECT_EQ(text(QStringLiteral("request-badge-r1")), QStringLiteral("Hidden from mixes · Tempo differs"));
    // "played" shows no badge, only the marker of a played song.
    EXPECT_FALSE(ui.shows(QStringLiteral("request-badge-r2")));
    EXPECT_TRUE(ui.shows(QStringLiteral("clip-played-r2")));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-badge-r3")));
    EXPECT_FALSE(ui.shows(QStringLiteral("clip-played-r3")));
    // No name yet: the note, then the badge.
    EXPECT_TRUE(ui.shows(QStringLiteral("request-unnamed-song-0123456789ab")));
    EXPECT_EQ(text(QStringLiteral("request-badge-song-0123456789ab")), QStringLiteral("Content unchecked"));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-unnamed-r3")));

    guest = true;
    // The items are the same as before, yet r1 must lose its tempo part, so keeping unchanged rows
    // may not go by the item alone: who is looking counts as well.
    panel->setItems(items);
    WidgetHarness::flush();
    EXPECT_EQ(text(QStringLiteral("request-badge-r1")), QStringLiteral("Hidden from mixes"));
}

TEST_F(ClipListPanelTest, APanelWithoutAcceptanceTakesNoDrop)
{
    int accepted = 0;
    ClipListPanelConfig config;
    config.onAccept = [&](const QString &) { ++accepted; };
    ClipListPanel *panel = show(config, songs(3));
    QMimeData *mime = clipDragMimeData({QStringLiteral("c1"), {}, {}});
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(panel->highlighted());
    // Qt would not send a drop after a refused enter. Sending one here anyway checks that the drop
    // is refused by itself.
    QDropEvent dropped(QPointF(10, 10), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &dropped);
    EXPECT_EQ(accepted, 0);
    // Drag and drop events only point to their mime data, so the test owns it and may free it only
    // after the second event.
    delete mime;

    EXPECT_EQ(clipDragDataFrom(nullptr), std::nullopt);
    QMimeData noId;
    noId.setData(kClipDragMimeType, R"({"title":"x"})");
    EXPECT_EQ(clipDragDataFrom(&noId), std::nullopt);
    std::unique_ptr<QMimeData> round(clipDragMimeData({QStringLiteral("c9"), QStringLiteral("Café"), QStringLiteral("Ann")}));
    EXPECT_EQ(clipDragDataFrom(round.get()), (ClipDragData{QStringLiteral("c9"), QStringLiteral("Café"), QStringLiteral("Ann")}));
}

} // namespace
