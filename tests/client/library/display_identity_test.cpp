/*
 * Pins the sort keys made from display text and the strings that name a clip on screen.
 * collationKey folds accents and then looks for a usable start, while foldForCollation only folds
 * and keeps every position. The naming functions build on the same parts: an artist line, a title
 * with its version, and a label that joins the two or falls back to the clip id or "…". Each test
 * is a table of inputs and exact expected strings, with no shared state.
 */
#include "kit/display_collation.h"
#include "models/display_identity.h"
#include "models/library/clip_item.h"

#include "library_test_util.h"

#include <gtest/gtest.h>

#include <optional>

TEST(DisplayCollation, KeysFoldAccentsAndSkipLeadingMarks)
{
    struct Case
    {
        const char *text;
        const char *key;
    };
    // A key starts at the first a-z letter or digit found after folding, so "- Żubr -" becomes
    // "zubr -": the leading mark goes, the trailing one stays, and outer blanks are trimmed.
    // Digits are kept as text, with no padding for numeric order.
    const Case cases[] = {
        {"  Ébène  ", "ebene"},
        {"ÆON", "aeon"},
        {"Straße", "strasse"},
        {"...And Justice", "and justice"},
        {"¿Qué?", "que?"}, // the mark at the end stays
        {"Ωmega", "mega"}, // a leading Greek letter is neither a-z nor a digit
        {"***", "***"},    // nothing to start from: the whole folded text
        {"ΩΨ", "ωψ"},
        {"99 Luftballons", "99 luftballons"},
        {"Þorn Œuvre", "thorn oeuvre"},
        {"ĲSSEL", "ssel"}, // outside the table, so it is skipped as a leading mark
        {"Dvořák ŁÓDŹ", "dvorak lodz"},
        {"  ", ""},
        {"", ""},
        {"- Żubr -", "zubr -"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(collationKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.key));
    }
}

TEST(DisplayCollation, FoldKeepsEverythingOutsideTheTable)
{
    // Upper-case letters fold through their lower-case forms; nothing is dropped or trimmed.
    EXPECT_EQ(foldForCollation(QStringLiteral(" ÀÉÎÕÜ ÇÑ ")), QStringLiteral(" aeiou cn "));
    // Dotless ı folds to a plain i. The emoji is a surrogate pair in UTF-16, so it must pass
    // through as two units without being split.
    EXPECT_EQ(foldForCollation(QStringLiteral("ÿ→ı😀")), QStringLiteral("y→i😀"));
    EXPECT_EQ(foldForCollation(QStringLiteral("đðď ħ ŧ ŵŷ")), QStringLiteral("ddd h t wy"));
}

TEST(DisplayIdentity, ArtistLine)
{
    struct Case
    {
        const char *name;
        // A missing list and a list with no usable name both lead to the fallback, which is
        // returned as it stands.
        std::optional<QStringList> artists;
        QString fallback;
        QString line;
    };
    const Case cases[] = {
        {"trimmed, empty dropped", QStringList{" A ", "", "B"}, "X", "A, B"},
        {"repeats stay", QStringList{"A", "A"}, "X", "A, A"},
        {"empty list", QStringList{}, "X", "X"},
        {"only blanks", QStringList{"  ", ""}, "X", "X"},
        {"no list keeps the fallback untrimmed", std::nullopt, " X ", " X "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(artistLine(c.artists, c.fallback), c.line);
    }
}

TEST(DisplayIdentity, TitleWithVersionAndPlaceholder)
{
    struct Case
    {
        const char *name;
        std::optional<QString> title;
        std::optional<QString> version;
        QString clipId;
        QString withVersion;
        QString label;
    };
    // A version is shown only beside a title, so "Live" alone gives an empty string. Without a
    // title the label uses the clip id if it is readable; an id ending in a dash and twelve hex
    // digits, such as "my-song-0123456789ab", shows as "…" instead.
    const Case cases[] = {
        {"both", " Song ", " Live ", "x", "Song (Live)", "Song (Live)"},
        {"blank title hides the version", "   ", "Live", "Artist - Song", "", "Artist - Song"},
        {"blank version", "Song", "  ", "x", "Song", "Song"},
        {"nothing, minted id", std::nullopt, std::nullopt, "my-song-0123456789ab", "", "…"},
        {"nothing, readable id", std::nullopt, std::nullopt, "Artist - Song", "", "Artist - Song"},
        {"nothing, no id", std::nullopt, "Live", "", "", "…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titleWithVersion(c.title, c.version), c.withVersion);
        EXPECT_EQ(labelOrPlaceholderWithVersion(c.title, c.version, c.clipId), c.label);
    }
}

TEST(DisplayIdentity, ClipIdentityLabel)
{
    struct Case
    {
        const char *name;
        const char *clipId;
        const char *entry;
        QString label;
    };
    // The " - " separator appears only when there is both an artist and a title. With one of them
    // missing, the other stands alone.
    const Case cases[] = {
        {"artists and title", "song-0123456789ab", R"({"artists":["A"," B "],"title":"Song"})", "A, B - Song"},
        {"with version", "song-0123456789ab", R"({"artists":["A"],"title":"Song","version":"Live"})",
         "A - Song (Live)"},
        {"no title", "song-0123456789ab", R"({"artists":["A","B"]})", "A, B"},
        {"no artists", "song-0123456789ab", R"({"artists":[],"title":"Song"})", "Song"},
        {"neither", "song-0123456789ab", R"({})", "…"},
        {"readable id alone", "Artist - Song - Live", nullptr, "Artist - Song - Live"},
        {"plain id alone", "loose_file", nullptr, "loose_file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object entry = c.entry ? objectOf(c.entry) : json::object();
        // An empty entry and no entry are different inputs: "{}" passes a pointer to an empty
        // object, a null entry passes nullptr and leaves the id as the sole source.
        const ClipItem item = ClipItem::fromDirectoryEntry(c.clipId, c.entry ? &entry : nullptr);
        EXPECT_EQ(clipIdentityLabel(item), c.label);
    }
}
