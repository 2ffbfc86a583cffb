/*
 * Checks how clip ids and directory entries turn into names, placeholders, warnings and a list
 * order. The id helpers come first: they separate minted ids, which have nothing readable to show,
 * from ids such as "Artist - Song", whose text can fill in for missing names. The `ClipItem` tests
 * build on that split, as an item takes its names from the entry first and from the id where the
 * entry gives none. The sorting tests then use the titles that result.
 */
#include "models/library/clip_ids.h"
#include "models/library/clip_item.h"

#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The two accepted lengths of hex, in lower case. The tests shorten them or turn them to upper
// case to get ids that just miss the minted shape.
const QString kHex12 = QStringLiteral("0123456789ab");
const QString kHex32 = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

TEST(ClipIds, OpaqueMintedShapes)
{
    struct Case
    {
        QString id;
        bool minted;
    };
    // Two shapes are minted: a lower-case slug, a hyphen and 12 hex digits, or "ca-" and 32 hex
    // digits. The slug must start with a letter or digit but may end in a hyphen, as in "9--".
    // With 31 digits after "ca-" both shapes fail: the count is wrong for the second, and no
    // hyphen stands before the last 12 digits for the first.
    const Case cases[] = {
        {"my-song-" + kHex12, true},
        {"a-" + kHex12, true},
        {"9--" + kHex12, true},
        {"ca-" + kHex32, true},
        {"", false},
        {"my-song-" + kHex12.toUpper(), false}, // upper-case hex is not minted
        {"ca-" + kHex32.toUpper(), false},
        {"My-song-" + kHex12, false},
        {"-song-" + kHex12, false},
        {"-" + kHex12, false},
        {"song" + kHex12, false},
        {"my song-" + kHex12, false},
        {"my-song-" + kHex12 + "\n", false}, // a final line feed is not the end of the id
        {"ca-" + kHex32 + "\n", false},
        {"ca-" + kHex12, true}, // the slug shape
        {"ca-" + kHex32.left(31), false},
        {"my-song-" + kHex12.left(11), false},
        {"Artist - Song", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(isOpaqueMintedId(c.id), c.minted);
    }
}

TEST(ClipIds, LabelsAndPlaceholders)
{
    struct Case
    {
        QString label;
        QString clipId;
        QString display;
        QString prose;
    };
    // A label is trimmed and used if anything is left; next comes a readable id. A minted or empty
    // id gives the placeholder, which is an ellipsis for display and "that song" inside a
    // sentence.
    const Case cases[] = {
        {" Song ", "x", "Song", "Song"},
        {"  ", "Artist - Song", "Artist - Song", "Artist - Song"},
        {"", "ca-" + kHex32, "…", "that song"},
        {"", "", "…", "that song"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clipId.toStdString());
        EXPECT_EQ(clipLabelOrPlaceholder(c.label, c.clipId), c.display);
        EXPECT_EQ(clipProseOrPlaceholder(c.label, c.clipId), c.prose);
    }
}

TEST(ClipIds, AlternativePreviewLabel)
{
    struct Case
    {
        const char *name;
        QString label;
        std::optional<QString> clipId;
        std::optional<std::int64_t> section;
        QString result;
    };
    // The section index counts from 0 and is shown plus one, so 2 reads "section 3". A trailing
    // "#2" is dropped only when it equals that index: "Song #2" loses it, "Song #1" doesn't.
    // "<unknown>" counts as no label, so the id is tried. In the last case dropping "#4" leaves
    // nothing and the id is minted, so the ellipsis takes the section.
    const Case cases[] = {
        {"suffix of the index dropped", " Song #2 ", std::nullopt, 2, "Song, section 3"},
        {"another index kept", "Song #1", std::nullopt, 2, "Song #1, section 3"},
        {"no index keeps the suffix", "Song #2", std::nullopt, std::nullopt, "Song #2"},
        {"unknown without id or index", "<unknown>", std::nullopt, std::nullopt, "…"},
        {"unknown falls back to the id", " <unknown> ", "Artist - Song", 0, "Artist - Song, section 1"},
        {"only the suffix left", "#4", "my-song-" + kHex12, 4, "…, section 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alternativePreviewLabel(c.label, c.clipId, c.section), c.result);
    }
}

TEST(ClipIds, FallbackIdentity)
{
    // Only the first separator splits the id; later ones stay in the title.
    EXPECT_EQ(fallbackIdentityOf("Artist - Song - Live at Home"),
              (FallbackIdentity{"Artist", "Song - Live at Home", {"Artist"}}));
    // A minted id gives no artist and no title, not its slug as a title.
    EXPECT_EQ(fallbackIdentityOf("my-song-" + kHex12), FallbackIdentity{});
    // Without a separator the whole id is the title, and the artist list stays empty.
    EXPECT_EQ(fallbackIdentityOf("loose_file"), (FallbackIdentity{"", "loose_file", {}}));
    // The separator needs its spaces.
    EXPECT_EQ(fallbackIdentityOf("a-b"), (FallbackIdentity{"", "a-b", {}}));
}

TEST(ClipItem, FromClipIdAlone)
{
    // With a minted id there is nothing to show, so both names are empty and the labels fall to
    // the placeholders. The kind is "song" unless something says otherwise.
    const ClipItem minted = ClipItem::fromClipId("my-song-" + kHex12, true);
    EXPECT_TRUE(minted.artist().isEmpty());
    EXPECT_TRUE(minted.title().isEmpty());
    EXPECT_EQ(minted.displayTitle(), "…");
    EXPECT_EQ(minted.proseLabel(), "that song");
    EXPECT_TRUE(minted.isPlayed());
    EXPECT_EQ(minted.clipKind(), "song");
    EXPECT_FALSE(minted.requestStatus());

    // A null entry is allowed and means that the id is the only source of names.
    const ClipItem readable = ClipItem::fromDirectoryEntry("Artist - Song", nullptr);
    EXPECT_EQ(readable.artist(), "Artist");
    EXPECT_EQ(readable.title(), "Song");
    EXPECT_EQ(readable.artists(), QStringList{"Artist"});
    EXPECT_FALSE(readable.isPlayed());
}

TEST(ClipItem, FromDirectoryEntry)
{
    struct Case
    {
        const char *name;
        QString clipId;
        const char *entry;
        QString artist;
        QString title;
        QString version;
        QStringList artists;
    };
    // Each field falls back on its own: an empty artist list takes the id's artist while the
    // entry's title is kept. List members that aren't text are turned into it, so 2 becomes "2",
    // and `artist` is the first of the list, not all of them joined. Where the artists aren't a
    // list and the id "loose" has no separator, no artist is left.
    const Case cases[] = {
        {"empty artists take the id's",
         "Artist - Song",
         R"({"artists":[],"title":"Entry Title"})",
         "Artist",
         "Entry Title",
         "",
         {"Artist"}},
        {"entry artists, trimmed title and version",
         "Artist - Song",
         R"({"artists":["B",2],"title":"  T  ","version":" Remix "})",
         "B",
         "T",
         "Remix",
         {"B", "2"}},
        {"blank title falls back", "Artist - Song", R"({"title":"   "})", "Artist", "Song", "", {"Artist"}},
        {"artists not a list", "loose", R"({"artists":"A","title":"T"})", "", "T", "", {}},
        // A title or version that is not text reads as absent.
        {"non-text title and version",
         "Artist - Song",
         R"({"title":5,"version":["x"]})",
         "Artist",
         "Song",
         "",
         {"Artist"}},
        {"minted id, nothing in the entry", "ca-" + kHex32, R"({})", "", "", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object entry = objectOf(c.entry);
        const ClipItem item = ClipItem::fromDirectoryEntry(c.clipId, &entry);
        EXPECT_EQ(item.artist(), c.artist);
        EXPECT_EQ(item.title(), c.title);
        EXPECT_EQ(item.version(), c.version);
        EXPECT_EQ(item.artists(), c.artists);
    }
}

TEST(ClipItem, KindsAndSpeechDetailsWarnOncePerOddValue)
{
    // Must exist before the first item is built, as the warnings are logged while the entry is
    // read.
    AppLogCapture log;
    struct Case
    {
        const char *name;
        const char *entry;
        QString kind;
        std::optional<QString> source;
        std::optional<QString> date;
    };
    // Speech details are read only for the kind "speech"; for other kinds they are dropped without
    // a warning, even when mistyped. Texts are trimmed and a blank one counts as absent, also
    // silently. A number as date does warn, and an unknown kind warns and becomes "song".
    const Case cases[] = {
        {"absent kind", R"({"speech_source":"radio"})", "song", std::nullopt, std::nullopt},
        {"song ignores speech details silently", R"({"clip_kind":"song","speech_source":7})", "song", std::nullopt,
         std::nullopt},
        {"speech", R"({"clip_kind":"speech","speech_source":" Radio ","speech_date":"  "})", "speech", "Radio",
         std::nullopt},
        {"speech with a non-text date", R"({"clip_kind":"speech","speech_date":20240101})", "speech", std::nullopt,
         std::nullopt},
        {"unknown kind", R"({"clip_kind":"jingle","speech_source":"x"})", "song", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object entry = objectOf(c.entry);
        const ClipItem item = ClipItem::fromDirectoryEntry("id", &entry);
        EXPECT_EQ(item.clipKind(), c.kind);
        EXPECT_EQ(item.speechSource(), c.source);
        EXPECT_EQ(item.speechDate(), c.date);
    }
    const auto warnings = log.records("library");
    // Stops the test on a wrong count, since the checks below index into the list.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "non-text speech detail in clip_directory");
    EXPECT_EQ(jsonString(warnings[0], "detail"), "clip=id key=speech_date");
    EXPECT_EQ(jsonString(warnings[1], "summary"), "unknown clip_kind in clip_directory");
    EXPECT_EQ(jsonString(warnings[1], "detail"), "clip=id kind=jingle");
}

TEST(ClipItem, RequestStatusTravelsThroughCopyWith)
{
    const RequestStatus blocked{"blocked", {"tempo"}, 3.5, 2, std::nullopt, std::nullopt};
    // The status is kept on both paths, with a null entry here and with a real one below.
    const ClipItem bare = ClipItem::fromDirectoryEntry("Artist - Song", nullptr, false, blocked);
    EXPECT_EQ(bare.requestStatus(), blocked);

    const json::object entry = objectOf(R"({"title":"T"})");
    const ClipItem item = ClipItem::fromDirectoryEntry("x", &entry, true, blocked);
    EXPECT_EQ(item.requestStatus(), blocked);

    const RequestStatus playing{"playing", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(item.copyWith(playing).requestStatus(), playing);
    // The copy made above left `item` itself unchanged, so "blocked" is still there to keep.
    EXPECT_EQ(item.copyWith(std::nullopt).requestStatus(), blocked); // none keeps the current one
}

TEST(ClipItem, SortKeysAndSections)
{
    struct Case
    {
        const char *name;
        QString clipId;
        const char *entry;
        QString sortKey;
        QString section;
    };
    // The key is the title in lower case without accents, and the section comes from its first
    // character: "#" for a digit, the capital for a letter, "~" for the rest. An untitled item
    // gets U+FFFF in front of its id, which sorts it behind ordinary titles and keeps such items
    // apart by id.
    const Case cases[] = {
        {"digit", "x1", R"({"title":"2 Become 1"})", "2 become 1", "#"},
        {"accented E", "x2", R"({"title":"Été"})", "ete", "E"},
        {"symbols only", "x3", R"({"title":"***"})", "***", "~"},
        {"untitled minted sorts last", "ca-" + kHex32, R"({})", QString(QChar(0xFFFF)) + "ca-" + kHex32, "~"},
        {"upper-case hex is not minted, so the id is the title", "My-Song-" + kHex12.toUpper(), R"({"title":""})",
         "my-song-" + kHex12, "M"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object entry = objectOf(c.entry);
        const ClipItem item = ClipItem::fromDirectoryEntry(c.clipId, &entry);
        EXPECT_EQ(item.sortKey(), c.sortKey);
        EXPECT_EQ(item.sectionLetter(), c.section);
    }
}

TEST(ClipItem, ListOrderBreaksTiesByLowerCasedId)
{
    const json::object same = objectOf(R"({"title":"Same"})");
    const json::object zed = objectOf(R"({"title":"Zed"})");
    const json::object untitled = objectOf(R"({})");
    // The items start out of order. Three share a title, with ids in mixed case: comparing them as
    // written would put "C" before "b", as capitals have lower codes.
    std::vector<ClipItem> items = {
        ClipItem::fromDirectoryEntry("ca-" + kHex32, &untitled),
        ClipItem::fromDirectoryEntry("b", &same),
        ClipItem::fromDirectoryEntry("Zed", &zed),
        ClipItem::fromDirectoryEntry("A", &same),
        ClipItem::fromDirectoryEntry("C", &same),
    };
    // `std::sort` doesn't keep the order of equal items, so the comparison itself has to settle
    // ties for the result to be fixed.
    std::sort(items.begin(), items.end(), ClipItem::byDisplayTitle);
    QStringList order;
    for (const ClipItem &i : items)
        order << i.clipId();
    EXPECT_EQ(order, (QStringList{"A", "b", "C", "Zed", "ca-" + kHex32}));
}
