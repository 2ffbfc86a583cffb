// A song list panel given a list where one song changed updates in place; what it then shows must
// be what a panel given that list from scratch shows.
#include "kit/json.h"
#include "support/widgets/widget_harness.h"
#include "widgets/library/clip_list_panel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The artist is made from the id, so two songs with the same title still show different texts.
ClipItem song(const QString &id, const std::string &title, std::optional<RequestStatus> status = std::nullopt,
              bool played = false)
{
    const json::object entry{{"title", title}, {"artists", json::array{"Band " + id.toStdString()}}};
    return ClipItem::fromDirectoryEntry(id, &entry, played, std::move(status));
}

/// 300 songs over "#" and the letters A to E.
std::vector<ClipItem> songs()
{
    // Song i takes start i % 6, which gives 50 songs to each: c0, c6, c12 and c24 are "Apple", c5
    // is "Ember 5". The change table below relies on these ids.
    static const char *const starts[] = {"Apple", "Berry", "Cedar", "7 Seas", "Dune", "Ember"};
    std::vector<ClipItem> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(song(QStringLiteral("c%1").arg(i), std::string(starts[i % 6]) + " " + std::to_string(i)));
    // `put` searches with the same comparison, so the list has to be in this order from the start.
    std::sort(items.begin(), items.end(), ClipItem::byDisplayTitle);
    return items;
}

std::optional<RequestStatus> eligible()
{
    return RequestStatus::fromJson(json::object{{"status", "eligible"}, {"reasons", json::array{"still_preparing"}}});
}

// Adds, renames or updates, depending on the id: an entry with the same id goes first, then the
// new one is inserted at its sorted place. The list must already be sorted by display title.
void put(std::vector<ClipItem> &items, ClipItem item)
{
    std::erase_if(items, [&](const ClipItem &i) { return i.clipId() == item.clipId(); });
    // `std::move` is just a cast here, so `upper_bound` can still read `item` whichever argument
    // is evaluated first.
    items.insert(std::upper_bound(items.begin(), items.end(), item, ClipItem::byDisplayTitle), std::move(item));
}

/// What the list shows, top to bottom: each row's key and texts, and where it sits.
QStringList shown(ClipListPanel *panel)
{
    // Paired with y for sorting: child widgets come in the order of the parent's child list, which
    // need not be the same in an updated panel and a new one.
    std::vector<std::pair<int, QString>> rows;
    QWidget *viewport = panel->rowList()->viewport();
    for (QWidget *row : viewport->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!row->isVisibleTo(panel))
            continue;
        QString text = row->objectName() + QStringLiteral(" @%1+%2:").arg(row->y()).arg(row->height());
        if (auto *button = qobject_cast<QAbstractButton *>(row))
            text += QStringLiteral(" ") + button->text();
        for (const QLabel *label : row->findChildren<QLabel *>())
            if (label->isVisibleTo(row))
                text += QStringLiteral(" ") + label->text();
        rows.emplace_back(row->y(), text);
    }
    std::sort(rows.begin(), rows.end());
    // The scroll range stands for the height of the whole list, so a difference among rows outside
    // the view shows up too.
    QStringList out{panel->findChild<QLabel *>(QStringLiteral("clip-list-title"))->text(),
                    QStringLiteral("scroll %1").arg(panel->rowList()->verticalScrollBar()->maximum())};
    for (const auto &[y, text] : rows)
        out << text;
    return out;
}

// One edit of the sorted list; the name labels a failure in the trace.
struct Change
{
    const char *name;
    std::function<void(std::vector<ClipItem> &)> apply;
};

// Ids starting with "n" are new, the others replace a song. c6 leaves the open A for the closed B,
// c12 stays under A but sorts elsewhere, and c24 and c0 keep their titles and change in status or
// played mark alone.
const Change kChanges[] = {
    {"a song added at the top", [](auto &items) { put(items, song("n1", "Apple 0")); }},
    {"a song added under a closed letter", [](auto &items) { put(items, song("n2", "Cedar 1000")); }},
    {"a song removed from an open letter", [](auto &items) { items.erase(items.begin() + 60); }},
    {"a song renamed into another letter", [](auto &items) { put(items, song("c6", "Berry 6a")); }},
    {"a song renamed within its letter", [](auto &items) { put(items, song("c12", "Apple 99999")); }},
    {"a song's request status changed", [](auto &items) { put(items, song("c24", "Apple 24", eligible())); }},
    {"a song played", [](auto &items) { put(items, song("c0", "Apple 0", std::nullopt, true)); }},
    {"a song gone from the last letter", [](auto &items) { std::erase_if(items, [](const ClipItem &i) { return i.clipId() == u"c5"; }); }},
    {"a new letter", [](auto &items) { put(items, song("n3", "Quay")); }},
    {"a letter emptied", [](auto &items) {
         std::erase_if(items, [](const ClipItem &i) { return i.sectionLetter() == u"E"; });
     }},
};

} // namespace

TEST(ClipListPanelInPlace, AOneSongChangeShowsWhatAFreshPanelShows)
{
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.name);
        std::vector<ClipItem> items = songs();
        auto *window = new QWidget;
        auto *row = new QHBoxLayout(window);
        ClipListPanelConfig config;
        config.title = QStringLiteral("Main songs");
        // Both panels share one window and one layout, so they get the same room and their row
        // positions can be compared.
        auto *kept = new ClipListPanel(config, window);
        auto *fresh = new ClipListPanel(config, window);
        row->addWidget(kept);
        row->addWidget(fresh);
        WidgetHarness ui;
        ui.show(window, QSize(840, 900));
        kept->setItems(items);
        // Opened and flushed before the change, so this panel has rows on screen that it must
        // update.
        kept->setSectionExpanded(QStringLiteral("A"), true);
        kept->setSectionExpanded(QStringLiteral("E"), true);
        WidgetHarness::flush();

        change.apply(items);
        kept->setItems(items);
        // Opened before this panel has any songs; the letters must still be open once the list
        // arrives.
        fresh->setSectionExpanded(QStringLiteral("A"), true);
        fresh->setSectionExpanded(QStringLiteral("E"), true);
        fresh->setItems(items);
        WidgetHarness::flush();
        // Compared apart from the rows, since songs under closed letters do not appear in `shown`.
        EXPECT_EQ(kept->items(), items);
        EXPECT_EQ(shown(kept), shown(fresh));

        // And further down the open letters, where the rows were not made before.
        for (ClipListPanel *panel : {kept, fresh})
            panel->rowList()->verticalScrollBar()->setValue(panel->rowList()->verticalScrollBar()->maximum() / 2);
        WidgetHarness::flush();
        EXPECT_EQ(shown(kept), shown(fresh));
    }
}
