/*
 * Pins down how saved mixes are read, sorted and named, and which sentence explains songs that
 * can't match a theme. Reading forgives bad details but not a bad name, and sorting falls back to
 * the given order where dates don't decide. Most checks are tables of inputs and expected text,
 * and no state passes from one row to the next.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "models/mix/saved_mix.h"

namespace {

std::vector<QString> namesOf(const std::vector<SavedMix> &mixes)
{
    std::vector<QString> names;
    for (const SavedMix &mix : mixes)
        names.push_back(mix.name);
    return names;
}

// Bad JSON marks the test as failed but still returns an empty mix, so the caller carries on
// instead of reading an empty optional.
SavedMix mix(const char *json)
{
    auto parsed = SavedMix::fromJson(jsonValueOf(json));
    EXPECT_TRUE(parsed.has_value()) << json;
    return parsed.value_or(SavedMix{});
}

TEST(SavedMix, ReadsEntriesLeniently)
{
    // Each bad detail falls back on its own: an empty display_name becomes the name, a numeric
    // theme becomes empty text, and an unreadable date becomes null. None of them rejects the
    // entry.
    const auto full = SavedMix::fromJson(jsonValueOf(R"({"name":"evening","display_name":"","theme":7,
        "updated_at":"2026-12-14T10:00:00Z","last_used_at":"not a date","compseg_count":12,"created_at":"x",
        "has_envelope":true})"));
    // Stops the test here if nothing was read, since the lines below dereference the result.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->displayName, "evening");
    EXPECT_EQ(full->theme, "");
    EXPECT_EQ(full->updatedAt, QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(full->lastUsedAt, std::nullopt);
    EXPECT_EQ(full->compsegCount, 12);
    // 12.0 is written as a floating-point number, so it isn't taken as a count, while the entry
    // itself is still read.
    EXPECT_EQ(SavedMix::fromJson(jsonValueOf(R"({"compseg_count":12.0,"name":"x"})"))->compsegCount, std::nullopt);

    // Without a non-empty string as its name, or when the value isn't an object, the whole entry
    // is rejected.
    for (const char *bad : {R"({"name":""})", R"({"name":3})", R"({})", R"("evening")", R"(null)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SavedMix::fromJson(jsonValueOf(bad)), std::nullopt);
    }
}

TEST(SavedMix, NewestFirstByLastUseElseUpdate)
{
    // C leads because its last use on the 15th counts, not its update on the 13th. B and D have no
    // date at all, so they go last and keep their order.
    const std::vector<SavedMix> mixes = {
        mix(R"({"name":"A","updated_at":"2026-12-14T09:00:00Z"})"),
        mix(R"({"name":"B"})"),
        mix(R"({"name":"C","last_used_at":"2026-12-15T09:00:00Z","updated_at":"2026-12-13T09:00:00Z"})"),
        mix(R"({"name":"D"})"),
        // The same instant as A, written in another zone: the given order decides.
        mix(R"({"name":"E","updated_at":"2026-12-14T10:00:00+01:00"})"),
    };
    EXPECT_EQ(namesOf(savedMixesNewestFirst(mixes)), (std::vector<QString>{"C", "A", "E", "B", "D"}));
}

TEST(DefaultMixName, DatePlaylistsAndNumbering)
{
    // The date is passed in, so the expected weekday doesn't depend on when the test runs.
    const QDate tuesday(2026, 12, 15);
    struct Case
    {
        const char *name;
        QStringList existing;
        QStringList playlists;
        QString expected;
    };
    // This is 102 characters long. With 3 of the 100 kept for " +1", 97 remain: the 96 x's and the
    // dot, which is then dropped. The limit covers the playlist part alone, as the date in front
    // brings the whole name to 111.
    const QString longName = QString(96, QLatin1Char('x')) + QStringLiteral(". tail");
    // Blank playlists are dropped before counting, so "Road Trip", "", "Jazz", "Funk" gives +2 and
    // not +3. Numbering takes the first free number: with the plain name and "2" taken, the result
    // is 3. It also applies after the fallback to the bare date, as "a?b" shows.
    const Case cases[] = {
        {"date alone without playlists", {}, {}, "Tue 15 Dec"},
        {"blank playlists are dropped", {}, {"  ", ""}, "Tue 15 Dec"},
        {"the first playlist", {}, {" Road Trip "}, "Tue 15 Dec, Road Trip"},
        {"more playlists are counted", {}, {"Road Trip", "", "Jazz", "Funk"}, "Tue 15 Dec, Road Trip +2"},
        {"taken names are numbered from 2",
         {"Tue 15 Dec, Road Trip", "Tue 15 Dec, Road Trip 2"},
         {"Road Trip"},
         "Tue 15 Dec, Road Trip 3"},
        {"names compare with their case", {"tue 15 dec, road trip"}, {"Road Trip"}, "Tue 15 Dec, Road Trip"},
        {"an unnameable combination keeps the date", {}, {"a/b"}, "Tue 15 Dec"},
        {"a taken date alone", {"Tue 15 Dec"}, {"a?b"}, "Tue 15 Dec 2"},
        // Cut to 100 minus " +1", then the trailing ". " goes.
        {"a long first name is cut", {}, {longName, "Other"}, "Tue 15 Dec, " + QString(96, QLatin1Char('x')) + " +1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultMixName(c.existing, c.playlists, tuesday), c.expected);
    }
    EXPECT_EQ(defaultMixName({}, {}, QDate(2027, 3, 1)), "Mon 1 Mar");
}

TEST(DefaultMixName, NameableNames)
{
    for (const char *good : {"Evening", "Tue 15 Dec, Road Trip", "a.b"})
        EXPECT_TRUE(isNameableMixName(good)) << good;
    // Spaces and dots are refused only at the ends, as "a.b" and the inner spaces above pass.
    // Reserved characters and control characters, including 0x7f, are refused wherever they stand.
    for (const char *bad :
         {"", " lead", "trail ", ".hidden", "end.", "a<b", "a:b", "a\"b", "a\\b", "a|b", "a*b", "tab\there", "del\x7f"})
        EXPECT_FALSE(isNameableMixName(bad)) << bad;
}

TEST(SteeringShortfall, SentenceByCodeOrLegacyReason)
{
    // The spaces at both ends are deliberate: the reason must still be recognised with them.
    const QString unreadableReason = QStringLiteral(
        " the record of what their analysis was missing could not be read ");
    struct Case
    {
        const char *name;
        std::optional<int> count;
        std::optional<QString> reason, code;
        std::optional<QString> expected;
    };
    // A count of 0 gives no sentence even with a known reason. A blank reason and an empty code
    // count as absent, so 2 songs alone give none either. A reason that is present but unknown
    // falls back to the missing-analysis sentence.
    const Case cases[] = {
        {"legacy unreadable", 3, unreadableReason, std::nullopt,
         "3 songs can't match a theme, and the reason couldn't be read."},
        {"no count", 0, unreadableReason, std::nullopt, std::nullopt},
        {"neither code nor reason", 2, "  ", "", std::nullopt},
        {"a code wins over the reason", 1, unreadableReason, "embeddings_missing",
         "1 song is missing the analysis a theme needs."},
        {"an unknown reason", 2, "something else", std::nullopt, "2 songs are missing the analysis a theme needs."},
        {"the unreadable code", 1, std::nullopt, "record_unreadable",
         "1 song can't match a theme, and the reason couldn't be read."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steeringShortfallSentence(c.count, c.reason, c.code), c.expected);
    }
    EXPECT_EQ(legacyShortfallCode("their analysis arrived without the semantic embeddings theme steering needs"),
              "embeddings_missing");
    EXPECT_EQ(OpenerSeed({"clip-9", "Blue Sky"}).text(), "OpenerSeed(clip-9)");
}

} // namespace
