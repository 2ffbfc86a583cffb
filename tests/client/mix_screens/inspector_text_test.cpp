/*
 * Checks the inspector's wording: how long a section lasts, the labels for kinds, ratings and
 * saved requests, and the line that tells how soon a change will be heard. The first two groups
 * pass values straight to the text functions. For the last, a helper lays sections end to end from
 * a list of tempos, the horizon is worked out from that timeline and a playhead, and two flags
 * choose the form of its text.
 */
#include "state/mix/commit_horizon_text.h"
#include "state/mix/inspector_text.h"
#include "state/roll_page/roll_selection.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(InspectorWallTime, SecondsMinutesAndNoTempo)
{
    struct Case
    {
        double downbeats;
        double bpm;
        const char *text;
    };
    // The times come from four beats to a downbeat: 16 downbeats at 128 bpm are 16 * 4 * 60 / 128
    // = 30 s, and 64 at 120 are 128 s, or 2 min 8 s. From 60 s on the text changes to minutes and
    // keeps a zero for the seconds. A tempo of 0 or below has no time.
    const Case cases[] = {
        {16, 128, "30 s"},
        {64, 120, "2 min 8 s"},
        {30, 120, "1 min 0 s"},
        // 59.5 s rounds away from zero into the minutes.
        {29.75, 120, "1 min 0 s"},
        {16, 0, "Unavailable"},
        {16, -3, "Unavailable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inspectorWallTime(c.downbeats, c.bpm), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(inspectorLengthValue(16, 128), QStringLiteral("16 downbeats · 30 s"));
    // A missing tempo takes away only the time; the count stays, in the singular for 1.
    EXPECT_EQ(inspectorLengthValue(1, 0), QStringLiteral("1 downbeat · Unavailable"));
}

// Unknown codes get a general label instead of the raw code. The second argument of the kind label
// matters for vocals, while the alternative song keeps its label even with "line".
TEST(InspectorLabels, TablesAndTheirFallbacks)
{
    EXPECT_EQ(inspectorKindLabel(RollObjectKind::VocalRect, "section"), QStringLiteral("Section vocals"));
    EXPECT_EQ(inspectorKindLabel(RollObjectKind::VocalRect, "line"), QStringLiteral("Line vocals"));
    EXPECT_EQ(inspectorKindLabel(RollObjectKind::VocalRect, "main"), QStringLiteral("Vocals"));
    EXPECT_EQ(inspectorKindLabel(RollObjectKind::SecondaryMain, "line"), QStringLiteral("Alternative song"));
    EXPECT_EQ(energyLabel("L"), QStringLiteral("Low (intro, outro or break)"));
    EXPECT_EQ(energyLabel("X"), QStringLiteral("Unknown"));
    EXPECT_EQ(seamRatingLabel("seam_perc_rating"), QStringLiteral("Beat at the change"));
    EXPECT_EQ(seamRatingLabel("made_up_rating"), QStringLiteral("Other rating"));
    EXPECT_EQ(seamThresholdLabel("secondary_main_display"), QStringLiteral("Alternatives cutoff"));
    EXPECT_EQ(seamThresholdLabel("other"), QStringLiteral("Other cutoff"));
    EXPECT_EQ(planIntentTypeLabel("avoid"), QStringLiteral("Avoid"));
    EXPECT_EQ(planIntentTypeLabel("new_kind"), QStringLiteral("Other saved request"));
    EXPECT_EQ(planIntentBindingLine("hard"), QStringLiteral("Whenever possible"));
    // Unlike the labels above, an unknown binding gives no line at all.
    EXPECT_EQ(planIntentBindingLine("loose"), std::nullopt);
    EXPECT_EQ(fixedDecimals(0.734, 2), QStringLiteral("0.73"));
    EXPECT_EQ(fixedDecimals(std::nan(""), 1), QStringLiteral("NaN"));
}

// Lays one section of 8 downbeats per tempo end to end from 0, so three tempos give starts at 0, 8
// and 16 and an end at 24. At 120 bpm a downbeat lasts 2 s and a section 16 s.
MixSegmentList sections(std::initializer_list<double> tempos)
{
    MixSegmentList list;
    double start = 0;
    int index = 0;
    for (double bpm : tempos) {
        auto s = std::make_shared<MixSegmentView>();
        s->startDownbeat = start;
        s->downbeats = 8;
        s->bpm = bpm;
        s->compsegIndex = index++;
        start += 8;
        list.push_back(s);
    }
    return list;
}

TEST(CommitHorizonText, ExpertCountsTheLockedInSectionsEverydayDoesNot)
{
    struct Case
    {
        const char *name;
        MixSegmentList list;
        double playhead;
        bool plain;
        bool compact;
        CommitHorizonText text;
    };
    const QString unknown = QStringLiteral("Can't tell yet when a change will play.");
    // The time runs from the playhead to the end of the last section. With three sections and the
    // playhead at 2 that is (24 - 2) * 2 s = 44 s, at 20 it is 8 s, and with two sections (16 - 2)
    // * 2 s = 28 s. One tempo of 0 ahead makes the whole time unknown, but expert text still
    // counts the locked-in sections, even in the compact form.
    const Case cases[] = {
        {"expert",
         sections({120, 120, 120}),
         2,
         false,
         true,
         {QStringLiteral("Changes play in about 44s, after 2 locked-in sections."), false, std::nullopt}},
        {"everyday",
         sections({120, 120, 120}),
         2,
         true,
         false,
         {QStringLiteral("Changes play in about 44s."), false, std::nullopt}},
        {"full headline",
         sections({120, 120, 120}),
         2,
         false,
         false,
         {QStringLiteral("Changes you make now play in about 44s."), false,
          QStringLiteral("2 sections ahead are locked in.")}},
        {"last section, expert",
         sections({120, 120, 120}),
         20,
         false,
         true,
         {QStringLiteral("Changes play in about 8s."), false, std::nullopt}},
        {"a later tempo of 0, expert",
         sections({120, 0, 120}),
         2,
         false,
         true,
         {unknown, true, QStringLiteral("2 sections ahead are locked in.")}},
        {"a later tempo of 0, everyday", sections({120, 0, 120}), 2, true, false, {unknown, true, std::nullopt}},
        {"one ahead, full",
         sections({120, 120}),
         2,
         false,
         false,
         {QStringLiteral("Changes you make now play in about 28s."), false,
          QStringLiteral("1 section ahead is locked in.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commitHorizonText(CommitHorizon::fromTimeline(true, c.list, c.playhead), c.plain, c.compact), c.text);
    }
    // Built by hand to have a known time with no section ahead, which gets a sentence of its own
    // instead of a count of 0.
    const CommitHorizon zero{0, 44, std::nullopt};
    EXPECT_EQ(commitHorizonText(zero, false, false).detail, QStringLiteral("Nothing ahead is locked in."));
}

} // namespace
