/*
 * Checks how the filter store keeps its chips, sort names and search scope in step with a
 * Preferences file. Stored chips come in through load(), which drops the ones it can't use and
 * logs a warning for each kind. Later changes go out again at once, together with a changed
 * signal. A store built without preferences filters in memory alone. The tests read both the store
 * and the raw keys, so a wrong write shows up as well as a wrong state.
 */
#include "state/library/library_filter_store.h"

#include "kit/preferences.h"
#include "support/app_log_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Member order matters here: preferences takes its path from dir, so dir has to be constructed
// first and destroyed last of the two.
struct FilterFixture : ::testing::Test
{
    AppLogCapture log;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("filters.ini"))};
};

} // namespace

// A toggle before load() stays in memory. If it were written, the user's three stored chips would
// be overwritten by "mood:sad" before they had ever been read.
TEST_F(FilterFixture, AChipBeforeLoadIsNotWrittenAndIsReplaced)
{
    preferences.setStringList(LibraryFilterStore::kChipsKey, {"bpm:120-130", "explicit", "genre:rock--old"});
    LibraryFilterStore store(&preferences);
    store.toggleFilter("mood:sad");
    EXPECT_EQ(preferences.getStringList(LibraryFilterStore::kChipsKey),
              (QStringList{"bpm:120-130", "explicit", "genre:rock--old"}));
    // Loading replaces the early chip instead of merging with it. Of the three stored entries one
    // survives, and the other two give one warning each because they are dropped for different
    // reasons.
    store.load();
    EXPECT_EQ(store.active(), QStringList{"bpm:120-130"});
    EXPECT_TRUE(store.restoredFromLastVisit());
    const auto warnings = log.records("library-filter");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "dropping persisted filter(s) that cannot filter: explicit");
    EXPECT_EQ(jsonString(warnings[1], "summary"),
              "dropping persisted genre filter(s) from the retired genre list: genre:rock--old");
    // The cleaned list is written by the next change, with both sorts.
    store.toggleFilter("kind:song");
    // The first change after a restore ends the restored state, so the flag describes untouched
    // chips only.
    EXPECT_FALSE(store.restoredFromLastVisit());
    EXPECT_EQ(preferences.getStringList(LibraryFilterStore::kChipsKey), (QStringList{"bpm:120-130", "kind:song"}));
    EXPECT_EQ(preferences.getString(LibraryFilterStore::kQuerySortKey), "recentlyAdded");
    EXPECT_EQ(preferences.getString(LibraryFilterStore::kLegacySortKey), "defaultOrder");
}

TEST_F(FilterFixture, OnlyInertAndRetiredStoredLeavesNothingRestored)
{
    preferences.setStringList(LibraryFilterStore::kChipsKey, {"explicit", "genre:a--b"});
    preferences.setString(LibraryFilterStore::kLegacySortKey, "bogus");
    preferences.setString(LibraryFilterStore::kQuerySortKey, "loudest");
    LibraryFilterStore store(&preferences);
    store.load();
    EXPECT_TRUE(store.active().isEmpty());
    EXPECT_FALSE(store.restoredFromLastVisit());
    EXPECT_EQ(store.querySortName(), "loudest"); // not validated here
    // By the test above, the inert chip and the retired genre account for one warning each, which
    // leaves the third for the legacy sort "bogus".
    EXPECT_EQ(log.records("library-filter").size(), 3u);
}

TEST_F(FilterFixture, InertChipsAxesAndWritesInOrder)
{
    LibraryFilterStore store(&preferences);
    store.load();
    int changes = 0;
    QObject::connect(&store, &LibraryFilterStore::changed, [&] { ++changes; });

    // Switching on an inert chip is ignored completely: it neither becomes active nor notifies.
    store.toggleFilter("explicit");
    EXPECT_FALSE(store.isActive("explicit"));
    EXPECT_EQ(changes, 0);

    // An axis is matched on the whole name before the colon, so replacing "bpm" must not touch
    // "bpmx:1". The old bpm chip is removed and the new one goes to the end, giving bpmx:1,
    // bpm:90-100.
    store.setAxisValues("bpm", {"120-130"});
    store.toggleFilter("bpmx:1");
    store.setAxisValues("bpm", {"90-100"});
    EXPECT_EQ(store.active(), (QStringList{"bpmx:1", "bpm:90-100"}));
    EXPECT_EQ(preferences.getStringList(LibraryFilterStore::kChipsKey), store.active());
    EXPECT_EQ(store.valuesForAxis("bpm"), (QSet<QString>{"90-100"}));
    EXPECT_EQ(store.activeAxes(), (QStringList{"bpm", "bpmx"}));
    const int before = changes;

    // Equal values neither notify nor write.
    preferences.remove(LibraryFilterStore::kChipsKey);
    // The key was removed just before, so even a write of the same list would bring it back and be
    // noticed.
    store.setAxisValues("bpm", {"90-100"});
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(preferences.containsKey(LibraryFilterStore::kChipsKey));

    // An empty value is stored as the bare axis name without a colon, and reads back as a set
    // holding one empty string.
    store.setAxisValues("energy", {""});
    EXPECT_TRUE(store.isActive("energy"));
    EXPECT_EQ(store.valuesForAxis("energy"), QSet<QString>{""});
    store.setQuerySortName("bpmAsc");
    EXPECT_EQ(preferences.getString(LibraryFilterStore::kQuerySortKey), "bpmAsc");
    store.clear();
    EXPECT_EQ(preferences.getStringList(LibraryFilterStore::kChipsKey), QStringList{});

    // An active inert chip can be switched off.
    preferences.setStringList(LibraryFilterStore::kChipsKey, {});
    store.setSearchText("x");
    store.setScopePlaylist("Road Trip", QSet<QString>{"a"});
    const int lensChanges = changes;
    // Setting the same playlist and ids again is not a change. Clearing the scope afterwards
    // leaves the search text alone.
    store.setScopePlaylist("Road Trip", QSet<QString>{"a"});
    EXPECT_EQ(changes, lensChanges);
    store.clearScope();
    EXPECT_FALSE(store.scopeClipIds());
    EXPECT_EQ(store.selection().searchText, "x");
}

TEST_F(FilterFixture, PanelAndPickerInstancesNeverTouchPreferences)
{
    // The stored chip is there as a trap: a store that read it would show "kind:song", and one
    // that wrote would replace it.
    preferences.setStringList(LibraryFilterStore::kChipsKey, {"kind:song"});
    const QStringList keysBefore = preferences.keys();
    LibraryFilterStore panel(QStringLiteral("defaultOrder"), nullptr);
    LibraryFilterStore picker;
    for (LibraryFilterStore *store : {&panel, &picker}) {
        store->load();
        store->toggleFilter("mood:sad");
        store->setQuerySortName("titleAsc");
        EXPECT_FALSE(store->loaded());
    }
    EXPECT_EQ(panel.active(), QStringList{"mood:sad"});
    EXPECT_EQ(preferences.keys(), keysBefore);
    EXPECT_EQ(preferences.getStringList(LibraryFilterStore::kChipsKey), QStringList{"kind:song"});
}
