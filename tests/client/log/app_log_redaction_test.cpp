/*
 * Checks the two ways of hiding names in log text. redactCollections() works on one text at a time
 * and hides pack names after a prefix, given ids, and given versions. CollectionClipRedactor is
 * built from a list of ids and replaces the whole non-blank run around a hit. The tables hold
 * UTF-8 text, which is converted to QString for the redactor and back for the comparison in
 * expectRedacted().
 */
#include "kit/log/app_log_redaction.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *name;
    const char *text;
    const char *redacted;
};

void expectRedacted(const Case &c, const QString &actual)
{
    // Names the table row in a failure message, since the cases of a table share this one
    // assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(actual.toStdString(), c.redacted);
}

} // namespace

TEST(RedactCollections, HidesPackNames)
{
    // The prefix is lower-case, ends in a colon or two hyphens, and may not follow an ASCII
    // letter, a digit or an underscore. A name is 2 to 32 lower-case letters, digits or hyphens.
    // The long name has 36 characters, so 32 are hidden and "6789" stays. The non-ASCII literals
    // are split because the "c" of "collection" is a hex digit and would otherwise extend the
    // escape before it.
    const Case cases[] = {
        {"colon prefix", "installing collection:summer-hits failed", "installing collection:(hidden) failed"},
        {"double hyphen prefix", "collection--indie-2024 ok", "collection--(hidden) ok"},
        {"two names", "collection:aa then collection--bb", "collection:(hidden) then collection--(hidden)"},
        {"after a letter", "mycollection:summer", "mycollection:summer"},
        {"after an underscore", "_collection:summer", "_collection:summer"},
        {"after a digit", "9collection:summer", "9collection:summer"},
        {"after a hyphen", "-collection:summer", "-collection:(hidden)"},
        {"one-character name", "collection:a b", "collection:a b"},
        {"two-character name", "collection:ab", "collection:(hidden)"},
        {"upper-case name", "collection:Summer", "collection:Summer"},
        {"upper-case prefix", "Collection:summer", "Collection:summer"},
        {"single hyphen", "collection-summer", "collection-summer"},
        {"name stops at other characters", "collection:x-y.z", "collection:(hidden).z"},
        {"name longer than 32 keeps its tail", "collection:abcdefghijklmnopqrstuvwxyz0123456789",
         "collection:(hidden)6789"},
        {"failed prefix then a real one", "collection-collection:abc", "collection-collection:(hidden)"},
        {"non-ASCII around",
         "\xc3\xa9"
         "collection:abc\xc3\xa9",
         "\xc3\xa9"
         "collection:(hidden)\xc3\xa9"},
    };
    for (const auto &c : cases)
        expectRedacted(c, redactCollections(QString::fromUtf8(c.text)));
}

TEST(RedactCollections, HidesIdsWhereTheyStandAlone)
{
    // Ids are hidden without any prefix, but not when a letter touches them in front or a digit or
    // hyphen follows. The dot and plus in "a.b+c" must match only themselves. The empty id must
    // have no effect, as it would otherwise match at every position.
    const QStringList ids{QStringLiteral("pk-123"), QStringLiteral("a.b+c"), QString()};
    const Case cases[] = {
        {"alone", "pack pk-123 failed", "pack (hidden) failed"},
        {"before a dot", "pk-123.", "(hidden)."},
        {"inside quotes and slashes", "\"pk-123\" /pk-123/", "\"(hidden)\" /(hidden)/"},
        {"glued to a letter", "xpk-123", "xpk-123"},
        {"longer id", "pk-1234", "pk-1234"},
        {"followed by a hyphen", "pk-123-b", "pk-123-b"},
        {"pattern characters are literal", "a.b+c and aXb+c", "(hidden) and aXb+c"},
    };
    for (const auto &c : cases)
        expectRedacted(c, redactCollections(QString::fromUtf8(c.text), ids));
}

TEST(RedactCollections, HidesNumericVersionsOnlyAfterAVersionPrefix)
{
    // Plain numbers are common in logs, so a numeric version is hidden only after "version", a "v"
    // that starts a word, a slash or a quote. Between "version" and the number up to three
    // non-word characters may stand: ": " has two and is accepted, while " :: " has four and is
    // not.
    const QStringList versions{QStringLiteral("1.2.0"), QString()};
    const Case cases[] = {
        {"word and slash", "version 1.2.0 and /1.2.0", "version (hidden) and /(hidden)"},
        {"bare number", "got 1.2.0 today", "got 1.2.0 today"},
        {"followed by a letter", "version 1.2.0b", "version 1.2.0b"},
        {"followed by a dot", "v1.2.0.1", "v1.2.0.1"},
        {"v at the start of a word", "v1.2.0 vs dev1.2.0", "v(hidden) vs dev1.2.0"},
        {"quote", "\"1.2.0\"", "\"(hidden)\""},
        {"up to three non-word characters", "version: 1.2.0, version :: 1.2.0", "version: (hidden), version :: 1.2.0"},
        {"case-sensitive prefix", "Version 1.2.0", "Version 1.2.0"},
    };
    for (const auto &c : cases)
        expectRedacted(c, redactCollections(QString::fromUtf8(c.text), {}, versions));

    // A version holding a letter is hidden wherever it stands alone, like an id.
    EXPECT_EQ(redactCollections(QStringLiteral("got 1.2.0-beta, not x1.2.0-beta"), {}, {QStringLiteral("1.2.0-beta")}),
              QStringLiteral("got (hidden), not x1.2.0-beta"));
}

TEST(CollectionClipRedactor, ReplacesTheWholeNonBlankRunAroundEveryHit)
{
    // "abc" and "bcd" overlap within "abcd", while "ab", "abc" and "ad" share their first letter,
    // so the matcher has to tell common beginnings apart. The id made of blanks must be ignored,
    // or it could match plain spacing.
    const CollectionClipRedactor redactor({QStringLiteral("Track 01"), QStringLiteral("abc"), QStringLiteral("bcd"),
                                           QStringLiteral("ab"), QStringLiteral("ad"), QStringLiteral("   ")});
    // A hit may itself contain a blank, but the run around it stops at one: in "x/track 01.mp3 y"
    // the "x/" and ".mp3" go and the "y" stays. "abx" disappears whole because it contains "ab".
    const Case cases[] = {
        {"any letter case", "played TRACK 01 now", "played (collection clip) now"},
        {"underscore for the blank", "played track_01 now", "played (collection clip) now"},
        {"touching characters go too", "x/track 01.mp3 y", "(collection clip) y"},
        {"touching hits merge", "track 01track_01", "(collection clip)"},
        {"overlapping hits merge", "abcd", "(collection clip)"},
        {"separate words stay separate", "abc bcd", "(collection clip) (collection clip)"},
        {"Unicode blanks separate",
         "x\xc2\xa0"
         "abc\xe2\x80\x83y",
         "x\xc2\xa0(collection clip)\xe2\x80\x83y"},
        {"shared prefixes", "abx ab abc ad ae",
         "(collection clip) (collection clip) (collection clip) (collection clip) ae"},
        {"no hit", "nothing to see", "nothing to see"},
        {"empty text", "", ""},
    };
    for (const auto &c : cases)
        expectRedacted(c, redactor.redact(QString::fromUtf8(c.text)));
}

// "track" alone would leave " 01" behind: the longest id wins at each place.
TEST(CollectionClipRedactor, PrefersTheLongestIdAtAPlace)
{
    const CollectionClipRedactor redactor({QStringLiteral("track"), QStringLiteral("track 01")});
    EXPECT_EQ(redactor.redact(QStringLiteral("my track 01 ok")), QStringLiteral("my (collection clip) ok"));
    // Only the short id matches here, and its run ends at the blank, so "02" is kept.
    EXPECT_EQ(redactor.redact(QStringLiteral("my track 02 ok")), QStringLiteral("my (collection clip) 02 ok"));
}

TEST(CollectionClipRedactor, MatchesAmongThousandsOfIds)
{
    QStringList ids;
    // Each id joins the index in decimal to a scrambled number in hexadecimal, both padded to five
    // places. For i = 1 this gives "Clip-00001-01eef".
    for (int i = 0; i < 5000; ++i)
        ids << QStringLiteral("Clip-%1-%2")
                   .arg(i, 5, 10, QLatin1Char('0'))
                   .arg(i * 7919 % 10007, 5, 16, QLatin1Char('0'));
    const CollectionClipRedactor redactor(ids);
    // Steps of 613 take nine samples from 0 to 4904, spread over the list.
    for (int i = 0; i < 5000; i += 613) {
        SCOPED_TRACE(i);
        const QString id = ids[i];
        EXPECT_EQ(redactor.redact(QStringLiteral("a %1 b %2").arg(id.toUpper(), id)),
                  QStringLiteral("a (collection clip) b (collection clip)"));
        // One character off is another song.
        QString near = id;
        // The ids end in a hexadecimal digit, so an ending of "z" cannot turn one id into another
        // by chance.
        near[near.size() - 1] = near.back() == u'z' ? u'y' : u'z';
        EXPECT_EQ(redactor.redact(QStringLiteral("a %1 b").arg(near)), QStringLiteral("a %1 b").arg(near));
    }
    // Index 5000 is one past the last id generated.
    EXPECT_EQ(redactor.redact(QStringLiteral("clip-05000-00000")), QStringLiteral("clip-05000-00000"));
}

TEST(CollectionClipRedactor, AnEmptySetMatchesNothing)
{
    // Neither entry has a non-blank character, so no id remains and the text must come back
    // unchanged.
    const CollectionClipRedactor redactor({QString(), QStringLiteral(" \t ")});
    EXPECT_EQ(redactor.redact(QStringLiteral("anything at all")), QStringLiteral("anything at all"));
}
