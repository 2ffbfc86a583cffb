/*
 * Checks the logic behind the song request page: searching the four panel lists, keeping each
 * search index in step with its list, choosing the column count, grouping songs by letter, and
 * wording the badges and the notice about repeated songs. Songs are built from small JSON
 * directory entries, and most results are row numbers into the input list, so the order of the
 * items in a table matters. The panel lists are updated step by step through one object, while the
 * other checks start from fresh values.
 */
#include "kit/json.h"
#include "state/requests/request_page_model.h"

#include <gtest/gtest.h>

// GoogleTest finds this printer through the type of its argument, so it sits outside the unnamed
// namespace. A failed comparison then prints a section as "A: 2 3 6".
inline void PrintTo(const ClipSection &section, std::ostream *os)
{
    *os << section.letter.toStdString() << ":";
    for (int row : section.rows)
        *os << " " << row;
}

namespace {

// Text that is not a JSON object records a failure, but an empty object is still returned so that
// callers can carry on without handling an error.
json::object objectOf(std::string_view text)
{
    auto value = parseJson(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    return value && value->is_object() ? value->get_object() : json::object{};
}

// With the default entry the song has an id and no title, which the section test uses for its
// untitled song.
ClipItem song(const QString &id, std::string_view entry = "{}")
{
    const json::object directory = objectOf(entry);
    return ClipItem::fromDirectoryEntry(id, &directory);
}

TEST(RequestSearch, MatchesTitleVersionIdOrOneArtistAndKeepsOrder)
{
    // Row numbers in the table below are positions in this list. Only the third song's id contains
    // "opaque-77", so a match there must come from the id and not from the title.
    const std::vector<ClipItem> items{
        song(QStringLiteral("c1"), R"({"title":"Harbour Lights","artists":["Mara Quell","Ode"]})"),
        song(QStringLiteral("c2"), R"({"title":"Glass","version":"Live at Dock"})"),
        song(QStringLiteral("zz-opaque-77"), R"({"title":"Nothing Here"})"),
        song(QStringLiteral("c4"), R"({"title":"Ode to Light"})"),
    };
    const ClipSearchIndex index(items);
    struct Case
    {
        const char *query;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3}},
        {"   ", {0, 1, 2, 3}},     // only spaces: every song
        {"  LIGHT ", {0, 3}},      // trimmed, any case, list order kept
        {"dock", {1}},             // the version
        {"opaque-77", {2}},        // only the clip id
        {"quell", {0}},            // one artist
        {"ode", {0, 3}},           // the second artist, or the title
        {"quell ode", {}},         // never across two artist names
        {"lights glass", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index.matches(QString::fromUtf8(c.query)), c.rows);
        // Asks the single-song check about each row as well, so the index and clipMatchesQuery
        // cannot drift apart. Rows missing from the expected list must be refused, not merely left
        // untested.
        for (int i = 0; i < static_cast<int>(items.size()); ++i) {
            const bool expected = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
            EXPECT_EQ(clipMatchesQuery(items[i], QString::fromUtf8(c.query)), expected) << i;
        }
    }
}

TEST(RequestSearch, NoMatchLineOnlyWhenEveryPanelIsEmpty)
{
    // The lists are passed in panel order, and filtered() returns its results in that same order.
    // The third panel starts empty, and "voice" matches in the fourth alone.
    const RequestPanelLists lists({song(QStringLiteral("a"), R"({"title":"Alpha"})")},
                                  {song(QStringLiteral("b"), R"({"title":"Beta"})")}, {},
                                  {song(QStringLiteral("v"), R"({"title":"Voice"})")});
    auto filtered = lists.filtered(QStringLiteral("voice"));
    EXPECT_TRUE(filtered[0].empty() && filtered[1].empty() && filtered[2].empty());
    // Stops here on a wrong size, as the next check relies on one panel having a match: a single
    // hit anywhere is enough to hold back the "No songs match" line.
    ASSERT_EQ(filtered[3].size(), 1u);
    EXPECT_EQ(requestNoMatchesLine(QStringLiteral("voice"), filtered), std::nullopt);
    filtered = lists.filtered(QStringLiteral(" zeta "));
    // The query is trimmed before it is quoted, so " zeta " appears as "zeta".
    EXPECT_EQ(requestNoMatchesLine(QStringLiteral(" zeta "), filtered), QStringLiteral("No songs match \"zeta\"."));
    // A query of spaces counts as no search, so there is no line to show.
    EXPECT_EQ(requestNoMatchesLine(QStringLiteral("  "), lists.filtered(QStringLiteral("  "))), std::nullopt);
    EXPECT_TRUE(lists.holds(RequestPanelId::MainSongs, QStringLiteral("b")));
    EXPECT_FALSE(lists.holds(RequestPanelId::VocalRequests, QStringLiteral("b")));
}

TEST(RequestPanelLists, AStoreChangeUpdatesOnlyTheChangedListsAndTheirSearch)
{
    const auto titled = [](const char *id, const char *title) {
        return song(QString::fromLatin1(id), std::string(R"({"title":")") + title + R"("})");
    };
    const std::vector<ClipItem> requests{titled("r1", "Alder"), titled("r2", "Birch")};
    const std::vector<ClipItem> pool{titled("p1", "Cedar"), titled("p2", "Dogwood"), titled("p3", "Elm"),
                                     titled("p4", "Fir")};
    const std::vector<ClipItem> none;
    // This one object lives through the whole table. Each case is compared with the lists the
    // previous case left behind, so the cases cannot be reordered or run alone.
    RequestPanelLists lists(requests, pool, none, none);
    // Runs a panel search and reduces the hits to clip ids. An empty query returns the whole list,
    // which lets the same helper check the list and its search.
    const auto ids = [&](RequestPanelId panel, const QString &query) {
        QStringList out;
        for (const ClipItem &item : lists.filtered(panel, query))
            out << item.clipId();
        return out;
    };
    struct Case
    {
        const char *name;
        std::vector<ClipItem> requests;
        std::vector<ClipItem> pool;
        // One flag per panel, in the order the lists are passed to the constructor: main requests,
        // main songs, then the two that stay empty here.
        RequestPanelLists::Changed changed;
        QStringList poolIds;
        const char *query; ///< matches the pool's changed song only once the index follows
        QStringList poolMatches;
    };
    // The flags tell what changed since the case before. Moving p2 from the pool to the requests
    // sets the first two. Renaming p1 then sets just the second, since the requests already hold
    // p2. The last case empties the requests and replaces the pool, so both are set again.
    const Case cases[] = {
        {"nothing changed", requests, pool, {false, false, false, false}, {"p1", "p2", "p3", "p4"}, "elm", {"p3"}},
        {"a pool song requested",
         {requests[0], requests[1], pool[1]},
         {pool[0], pool[2], pool[3]},
         {true, true, false, false},
         {"p1", "p3", "p4"},
         "dogwood",
         {}},
        {"a song renamed at the head",
         {requests[0], requests[1], pool[1]},
         {titled("p1", "Cypress"), pool[2], pool[3]},
         {false, true, false, false},
         {"p1", "p3", "p4"},
         "cypress",
         {"p1"}},
        {"songs added at the end",
         {requests[0], requests[1], pool[1]},
         {titled("p1", "Cypress"), pool[2], pool[3], titled("p5", "Gum"), titled("p6", "Hazel")},
         {false, true, false, false},
         {"p1", "p3", "p4", "p5", "p6"},
         "hazel",
         {"p6"}},
        {"every song replaced", {}, {titled("q1", "Ivy")}, {true, true, false, false}, {"q1"}, "cedar", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers follow panel order too. The two unused panels get the same empty list each
        // time, so their flags must stay false.
        EXPECT_EQ(lists.update({&c.requests, &c.pool, &none, &none}), c.changed);
        EXPECT_EQ(lists.list(RequestPanelId::MainSongs), c.pool);
        EXPECT_EQ(lists.list(RequestPanelId::MainRequests), c.requests);
        EXPECT_EQ(ids(RequestPanelId::MainSongs, QString()), c.poolIds);
        // Searching after the update catches an index left on old titles: "cypress" finds p1 only
        // if the rename reached the index, and "dogwood" must find nothing once p2 has left the
        // pool.
        EXPECT_EQ(ids(RequestPanelId::MainSongs, QString::fromLatin1(c.query)), c.poolMatches);
    }
}

TEST(RequestPanelGridColumns, BreakpointsAt592And296)
{
    // Both limits are inclusive: 592 still gives four columns and 591.9 drops to two, with no
    // three-column step between. Width 0 still gives one column, so a caller never gets zero.
    const std::pair<double, int> cases[] = {{1200, 4}, {592, 4}, {591.9, 2}, {296, 2}, {295.9, 1}, {0, 1}};
    for (const auto &[width, columns] : cases)
        EXPECT_EQ(requestPanelColumnsFor(width), columns) << width;
}

TEST(ClipSections, LettersDigitsAndTheRestInRankOrder)
{
    // Rows count across each line: Zebra is 0, 99 Red is 1, apple is 2, and so on up to 1999 at 7.
    const std::vector<ClipItem> items{
        song(QStringLiteral("z1"), R"({"title":"Zebra"})"),   song(QStringLiteral("d1"), R"({"title":"99 Red"})"),
        song(QStringLiteral("a1"), R"({"title":"apple"})"),   song(QStringLiteral("u1"), R"({"title":"Ärger"})"),
        song(QStringLiteral("s1"), R"({"title":"Я"})"),       song(QStringLiteral("song-0123456789ab")),
        song(QStringLiteral("a2"), R"({"title":"Avocado"})"), song(QStringLiteral("d2"), R"({"title":"1999"})"),
    };
    const std::vector<ClipSection> sections = clipSections(items);
    // Sections come out as "#", then letters, then "~", but rows inside a section keep list order:
    // 99 Red stays ahead of 1999. The untitled song goes under "~" although its id starts with an
    // s.
    const std::vector<ClipSection> expected{
        {QStringLiteral("#"), {1, 7}},
        {QStringLiteral("A"), {2, 3, 6}}, // "Ärger" folds to "arger"
        {QStringLiteral("Z"), {0}},
        {QStringLiteral("~"), {4, 5}}, // a letter outside A-Z, and a song without a title
    };
    EXPECT_EQ(sections, expected);
}

TEST(RequestBadgeLine, BadgeAndFitNote)
{
    // Sets just the four fields that the cases vary. The gap and key steps are optional, because a
    // value that is not known differs from 0, which is a perfect fit.
    const auto status = [](const char *word, QStringList reasons, std::optional<double> gap,
                           std::optional<std::int64_t> keys) {
        RequestStatus s;
        s.status = QString::fromUtf8(word);
        s.reasons = std::move(reasons);
        s.tempoGap = gap;
        s.keySteps = keys;
        return s;
    };
    struct Case
    {
        RequestStatus status;
        bool guest;
        std::optional<RequestBadgeLine> line;
    };
    // A host sees the fit note and a guest does not, so the same blocked song loses "Tempo
    // differs" for a guest, and an eligible song with only a fit note gets no line at all. Gaps of
    // 0 say nothing, and two differences merge into "Tempo and key differ". The flag is true for
    // the blocked songs.
    const Case cases[] = {
        {status("blocked", {QStringLiteral("hidden")}, 3.5, std::nullopt), false,
         RequestBadgeLine{QStringLiteral("Hidden from mixes · Tempo differs"), true}},
        {status("blocked", {QStringLiteral("hidden")}, 3.5, std::nullopt), true,
         RequestBadgeLine{QStringLiteral("Hidden from mixes"), true}},
        {status("eligible", {}, 0.0, 0), false, std::nullopt},
        {status("eligible", {}, std::nullopt, 2), false, RequestBadgeLine{QStringLiteral("Key differs"), false}},
        {status("eligible", {}, 1.0, 1), false, RequestBadgeLine{QStringLiteral("Tempo and key differ"), false}},
        {status("eligible", {}, 1.0, 1), true, std::nullopt},
        {status("eligible", {QStringLiteral("still_preparing")}, std::nullopt, std::nullopt), false,
         RequestBadgeLine{QStringLiteral("Plays without mashups"), false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.status.toStdString() + (c.guest ? " guest" : " host"));
        EXPECT_EQ(requestBadgeLine(c.status, c.guest), c.line);
    }
}

TEST(AcsNotice, PicksTheWindowAndItsWords)
{
    // Applies the pushes one after another, feeding each result into the next, so the report
    // depends on their order. With no pushes it is the default report. Each push must be one that
    // fromPush accepts, since its result is dereferenced.
    const auto report = [](std::initializer_list<const char *> pushes) {
        AcsWindowReport r;
        for (const char *push : pushes)
            r = r.applied(*AcsWindowState::fromPush(objectOf(push)));
        return r;
    };
    struct Case
    {
        const char *name;
        AcsWindowReport report;
        bool guest;
        std::optional<AcsNotice> notice;
    };
    const QString hostExhausted =
        QStringLiteral("The mix is repeating songs. Add more Main songs or choose a bigger playlist.");
    const QString guestLine = QStringLiteral("Songs that already played can come back.");
    // A window with seeded false is passed over, but one that leaves the field out still counts.
    // Sizes 0 and missing drop the number, and size 1 has its own sentence. An exhausted window
    // beats an unwindowed one even when it was pushed later. Guests get the same title with a line
    // that does not ask them to add songs.
    const Case cases[] = {
        {"nothing degraded", report({}), false, std::nullopt},
        {"only window not seeded",
         report({R"({"context":"main","degraded":true,"pool_exhausted":true,"seeded":false,"pool_size":4})"}), false,
         std::nullopt},
        {"seeded missing counts as seeded",
         report({R"({"context":"main","degraded":true,"pool_exhausted":true,"pool_size":4})"}), false,
         AcsNotice{true, QStringLiteral("All 4 Main songs have played."), hostExhausted}},
        {"one song",
         report({R"({"context":"main","degraded":true,"pool_exhausted":true,"seeded":true,"pool_size":1})"}), false,
         AcsNotice{true, QStringLiteral("The only Main song has played."), hostExhausted}},
        {"size 0", report({R"({"context":"main","degraded":true,"pool_exhausted":true,"pool_size":0})"}), true,
         AcsNotice{true, QStringLiteral("All Main songs have played."), guestLine}},
        {"size missing", report({R"({"context":"main","degraded":true,"pool_exhausted":true})"}), false,
         AcsNotice{true, QStringLiteral("All Main songs have played."), hostExhausted}},
        {"exhausted wins over an earlier unwindowed",
         report({R"({"context":"a","degraded":true,"cause":"zero_residents"})",
                 R"({"context":"b","degraded":true,"pool_exhausted":true,"pool_size":7})"}),
         false, AcsNotice{true, QStringLiteral("All 7 Main songs have played."), hostExhausted}},
        {"unwindowed", report({R"({"context":"a","degraded":true,"cause":"zero_residents"})"}), false,
         AcsNotice{false, QStringLiteral("The mix is choosing from all your Main songs."),
                   QStringLiteral(
                       "Songs that already played can come back. Add more Main songs or choose a bigger playlist.")}},
        {"unwindowed, guest", report({R"({"context":"a","degraded":true,"cause":"zero_residents"})"}), true,
         AcsNotice{false, QStringLiteral("The mix is choosing from all your Main songs."), guestLine}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acsNoticeFor(c.report, c.guest), c.notice);
    }
    // The key depends on the kind of notice and not on its words, so empty texts are enough here.
    EXPECT_EQ((AcsNotice{true, {}, {}}).key(), QStringLiteral("acs-playlist-exhausted-notice"));
    EXPECT_EQ((AcsNotice{false, {}, {}}).key(), QStringLiteral("acs-selection-unwindowed-notice"));
}

} // namespace
