/*
 * Checks the functions that word the library region's notes and pick the clips for its batch
 * actions. They depend on their arguments alone, so the tests need no store or engine. The
 * expected sentences are compared in full, and changing a wording means changing it here as well.
 * The batch tests pin the caps of 25 and 50 and the order in which rows are taken.
 */
#include "models/library/library_region_texts.h"
#include "models/library/query_clip_row.h"

#include <gtest/gtest.h>

TEST(LibraryRegionTexts, TheAddContextNoteFollowsEditabilityAndTheLens)
{
    const QString road = QStringLiteral("Road");
    struct Case
    {
        bool editable;
        std::optional<QString> lens;
        QString note;
    };
    // The table crosses editability with the three kinds of lens: the target playlist itself,
    // none, and another playlist. A lens on the target gets its own wording, because it has to be
    // cleared before other songs can show.
    const std::vector<Case> cases{
        {true, road, QStringLiteral("Adding to \"Road\". Clear the playlist filter to see songs you can add.")},
        {true, std::nullopt, QStringLiteral("Adding to \"Road\". Songs already on it aren't listed.")},
        {true, QStringLiteral("Gym"), QStringLiteral("Adding to \"Road\" from \"Gym\". Songs already on \"Road\" aren't listed.")},
        {false, road, QStringLiteral("You can't edit \"Road\". Clear the playlist filter to see other songs.")},
        {false, std::nullopt, QStringLiteral("\"Road\" comes with Tavolune. You can't edit it.")},
        {false, QStringLiteral("Gym"), QStringLiteral("You can't edit \"Road\". Showing songs in \"Gym\" that aren't on \"Road\".")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(addContextNote(road, c.editable, c.lens), c.note) << c.note.toStdString();
    // Names are text, never placeholders.
    EXPECT_EQ(addContextNote(QStringLiteral("%2 mix"), true, QStringLiteral("%1")),
              QStringLiteral("Adding to \"%2 mix\" from \"%1\". Songs already on \"%2 mix\" aren't listed."));
}

TEST(LibraryRegionTexts, TheViewNoteNeedsTheRoomAndAnUnnarrowedLibraryList)
{
    struct Case
    {
        int height;
        bool open;
        bool filtered;
        bool shown;
    };
    // The minimum height is inclusive: 259 hides the note and 260 shows it. At 900 there is ample
    // room, so the other two flags alone hide it.
    for (const Case &c : std::vector<Case>{{259, false, false, false},
                                           {260, false, false, true},
                                           {900, false, true, false},
                                           {900, true, false, false}})
        EXPECT_EQ(libraryViewNoteShown(c.height, c.open, c.filtered), c.shown) << c.height << c.open << c.filtered;
}

TEST(LibraryRegionTexts, AddTheFirstTakesAtMostTwentyFiveInListOrder)
{
    // Ids count down while rows go up, so sorting by id would give a different result. With 40
    // rows the first is c40 and the 25th, at index 24, is c16.
    const auto rowsOf = [](int n) {
        std::vector<QueryClipRow> rows(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            rows[size_t(i)].clipId = QStringLiteral("c%1").arg(n - i); // list order, not id order
        return rows;
    };
    EXPECT_EQ(firstClipIds(rowsOf(10)).size(), 10);
    const QStringList forty = firstClipIds(rowsOf(40));
    ASSERT_EQ(forty.size(), 25);
    EXPECT_EQ(forty.front(), QStringLiteral("c40"));
    EXPECT_EQ(forty.back(), QStringLiteral("c16"));
    EXPECT_TRUE(firstClipIds(rowsOf(0)).isEmpty());
}

TEST(LibraryRegionTexts, TheLyricsBatchTakesTheFirstFiftyFailedRowsAndSaysWhatItLeavesOut)
{
    // Indexes with remainder 0 or 3 after division by 4 count as failed. That makes 55 of the 110
    // rows, just enough to go over the cap of 50.
    std::vector<QueryClipRow> rows(80 + 30);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].clipId = QStringLiteral("c%1").arg(i);
        // Every fourth row among the failed ones is fine, pending or unknown.
        rows[i].lyricsStatus = i % 4 == 1 ? std::optional<QString>(QStringLiteral("complete"))
                               : i % 4 == 2 ? std::optional<QString>()
                                            : std::optional<QString>(QStringLiteral("failed"));
    }
    const QStringList batch = lyricsBatchClipIds(rows);
    ASSERT_EQ(batch.size(), 50);
    EXPECT_EQ(batch.mid(0, 3), QStringList({"c0", "c3", "c4"}));
    // The note takes the total from its caller, so 120 needn't match the rows above. When the
    // batch covers everything there is no note.
    EXPECT_EQ(lyricsBatchCapNote(batch.size(), 120), QStringLiteral("Runs the first 50 of 120. Start it again for the rest."));
    EXPECT_EQ(lyricsBatchCapNote(7, 7), std::nullopt);
    EXPECT_TRUE(lyricsBatchClipIds({}).isEmpty());
}

TEST(LibraryRegionTexts, TheLyricsProgressCountsTheSongInHand)
{
    // The first number counts finished songs. With a song in hand it is raised by one, so 2
    // finished reads "3 of 50" and the title is added. Without one it stays 2 and no title
    // follows.
    EXPECT_EQ(lyricsBatchProgressText(2, true, 50, QStringLiteral("Road Song")),
              QStringLiteral("Rebuilding lyrics. 3 of 50: Road Song…"));
    EXPECT_EQ(lyricsBatchProgressText(2, false, 50, QString()), QStringLiteral("Rebuilding lyrics. 2 of 50…"));
}
