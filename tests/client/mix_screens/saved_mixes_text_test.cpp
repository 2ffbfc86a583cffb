/*
 * Pins the text on the saved mixes list, the current mix card and the theme chip. Times are
 * measured against a fixed moment passed in by the caller, so results do not depend on the real
 * clock. The subtitle builds on the relative time text and adds the section count and theme when
 * they are present. The theme chip is chosen from a set of facts in which some outrank others, and
 * a separate rule decides whether the tutorial may point at it.
 */
#include "state/mix/saved_mixes_text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

const QDateTime kNow(QDate(2026, 12, 16), QTime(20, 0, 0));

TEST(FormatRelativeTime, WholeUnitsAtEachBoundary)
{
    using namespace std::chrono;
    struct Case
    {
        const char *name;
        seconds ago;
        const char *text;
    };
    // Units are cut off, not rounded: 59 min 59 s stays at 59 min, and 47 h 59 min is still 1 d.
    // Days are the largest unit reached here, so 240 h reads "10 d ago". A time in the future
    // reads "just now" instead of a negative age.
    const Case cases[] = {
        {"a moment ago", 59s, "just now"},          {"one minute", 60s, "1 min ago"},
        {"59 min 59 s", 59min + 59s, "59 min ago"}, {"60 min", 60min, "1 h ago"},
        {"23 h 59 min", 23h + 59min, "23 h ago"},   {"24 h", 24h, "1 d ago"},
        {"47 h 59 min", 47h + 59min, "1 d ago"},    {"ten days", 240h, "10 d ago"},
        {"in the future", -2h, "just now"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The count is in seconds because the field's type is seconds, and the minus sign moves
        // back from kNow. The case of -2h therefore lands two hours ahead.
        EXPECT_EQ(formatRelativeTime(kNow.addSecs(-c.ago.count()), kNow), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(formatRelativeTime(std::nullopt, kNow), QString());
}

TEST(SavedMixSubtitle, ThePartsPresentInOrder)
{
    SavedMix mix;
    mix.name = QStringLiteral("Friday");
    EXPECT_EQ(savedMixSubtitle(mix, kNow), QString()) << "no time, no count, no theme: no subtitle";
    // The same mix is filled in step by step. With no last use recorded yet, the time of the last
    // change is the one shown.
    mix.updatedAt = kNow.addSecs(-3 * 3600);
    mix.compsegCount = 1;
    EXPECT_EQ(savedMixSubtitle(mix, kNow), QStringLiteral("3 h ago · 1 section"));
    mix.lastUsedAt = kNow.addSecs(-5 * 60);
    mix.compsegCount = 12;
    mix.theme = QStringLiteral("harbour at dusk");
    EXPECT_EQ(savedMixSubtitle(mix, kNow), QStringLiteral("5 min ago · 12 sections · harbour at dusk"))
        << "the last use wins over the last change";
}

TEST(CurrentMixCardText, CheckingAndLengthLines)
{
    // While the first flag is false the song count is ignored, so 40 does not appear.
    EXPECT_EQ(currentMixCheckingText(false, 40), QStringLiteral("Checking the mix…"));
    EXPECT_EQ(currentMixCheckingText(true, 0), QStringLiteral("Reading your music…"));
    EXPECT_EQ(currentMixCheckingText(true, 1), QStringLiteral("Reading your music (1 song)…"));
    EXPECT_EQ(currentMixCheckingText(true, 240), QStringLiteral("Reading your music (240 songs)…"));

    EXPECT_EQ(currentMixLengthText(0, 0), QStringLiteral("No sections yet"));
    EXPECT_EQ(currentMixLengthText(1, 16), QStringLiteral("1 section · 16 downbeats"));
    // Downbeats are rounded to the nearest whole number: 127.5 goes up to 128, and 127.49 goes
    // down to 127.
    EXPECT_EQ(currentMixLengthText(8, 127.5), QStringLiteral("8 sections · 128 downbeats"));
    EXPECT_EQ(currentMixLengthText(8, 127.49), QStringLiteral("8 sections · 127 downbeats"));
}

TEST(ThemeChipFor, EachLookWithItsTooltip)
{
    struct Case
    {
        const char *name;
        ThemeFacts facts;
        ThemeChipLook look;
        const char *label;
        // A null pointer marks the case whose tooltip is put together in the loop below; an empty
        // string means that no tooltip is expected.
        const char *tooltip;
    };
    const QString dusk = QStringLiteral("dusk");
    // A theme that was not applied hides the lack of evidence, so the second case must not say "no
    // songs ready". For evidence of "none" the posture picks the explanation, and without a
    // posture the shortfall is added to a general sentence.
    const Case cases[] = {
        {"no theme", {}, ThemeChipLook::NoTheme, "No theme", ""},
        {"not applied wins over no evidence",
         {.theme = dusk, .notApplied = true, .steeringEvidence = QStringLiteral("none")},
         ThemeChipLook::NotApplied,
         "dusk (not applied)",
         "Couldn't apply the theme. The mix is choosing songs without it."},
        {"no usable songs while starting fast",
         {.theme = dusk, .steeringEvidence = QStringLiteral("none"), .posture = QStringLiteral("fast_start")},
         ThemeChipLook::NoUsableSongs,
         "dusk (no songs ready)",
         "These songs are still getting ready. The theme starts applying as they finish."},
        {"no usable songs without mashups",
         {.theme = dusk, .steeringEvidence = QStringLiteral("none"), .posture = QStringLiteral("pinned_main_only")},
         ThemeChipLook::NoUsableSongs,
         "dusk (no songs ready)",
         "Themes need songs that are ready for mashups. Mix without mashups is on, so the theme isn't applied."},
        {"no usable songs, with the shortfall",
         {.theme = dusk,
          .steeringEvidence = QStringLiteral("none"),
          .shortfallClips = 3,
          .shortfallCode = QStringLiteral("embeddings_missing")},
         ThemeChipLook::NoUsableSongs,
         "dusk (no songs ready)",
         nullptr},
        {"steering", {.theme = dusk, .steeringEvidence = QStringLiteral("partial")}, ThemeChipLook::Theme, "dusk", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ThemeChip chip = themeChipFor(c.facts);
        EXPECT_EQ(chip.look, c.look);
        EXPECT_EQ(chip.label, QString::fromUtf8(c.label));
        if (c.tooltip) {
            EXPECT_EQ(chip.tooltip, QString::fromUtf8(c.tooltip));
        } else {
            // The second half is taken from steeringShortfallSentence, so this test checks how the
            // two sentences are joined and does not repeat that function's wording.
            const QString first = QStringLiteral(
                "None of the songs in this mix have lyrics to match a theme yet. The theme isn't applied.");
            EXPECT_EQ(chip.tooltip,
                      first + QLatin1Char(' ')
                          + *steeringShortfallSentence(3, std::nullopt, QStringLiteral("embeddings_missing")));
        }
    }
}

TEST(ThemeChipFor, TheTutorialPointsAtItOnlyWithoutATheme)
{
    // The chip invites the tutorial when there is no theme and the posture still leaves room for
    // one. A fast start does; the two main-only postures do not, even though no theme is set.
    EXPECT_TRUE(themeChipInvitesTutorial({}));
    EXPECT_TRUE(themeChipInvitesTutorial({.posture = QStringLiteral("fast_start")}));
    EXPECT_FALSE(themeChipInvitesTutorial({.theme = QStringLiteral("dusk")}));
    EXPECT_FALSE(themeChipInvitesTutorial({.posture = QStringLiteral("pinned_main_only")}));
    EXPECT_FALSE(themeChipInvitesTutorial({.posture = QStringLiteral("main_only_host")}));
}

} // namespace
