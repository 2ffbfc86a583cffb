// The engine's own frames: both mix view fixtures parse into records that match what their
// README says they hold.
#include "models/mix/mix_segment.h"
#include "models/mix/plan_intent.h"

#include "support/fixtures.h"

#include <boost/json/monotonic_resource.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

std::string readFixture(const char *name)
{
    return readSharedFixture(std::string("mix/") + name);
}

// Both members own their data, since parseFrame returns this after the frame and its arena are
// gone.
struct ParsedMix
{
    MixSegments segments;
    std::vector<PlanIntentView> intents;
};

// Parses a frame the way inbound frames are handled: into an arena that dies with the frame,
// so everything the records keep must have been copied out.
ParsedMix parseFrame(const char *name)
{
    // The checks here use EXPECT with an early return because ASSERT needs a void function. On a
    // failure the caller gets whatever was filled so far, and so has to assert that segments is
    // set before using it.
    ParsedMix out;
    const std::string text = readFixture(name);
    // The arena is declared before the frame so that it is destroyed after it; the parsed values
    // live in its memory.
    boost::json::monotonic_resource arena;
    auto frame = parseJson(text, &arena);
    EXPECT_TRUE(frame) << name;
    if (!frame)
        return out;
    const auto *content = jsonObject(frame->get_object(), "mix_content");
    EXPECT_TRUE(content);
    if (!content)
        return out;
    // Segments and intents are parsed independently, so an error in one is reported without hiding
    // the result of the other.
    auto segments = parseMixSegments(*jsonArray(*content, "segments"));
    EXPECT_TRUE(segments) << (segments ? "" : segments.error().text());
    auto intents = parsePlanIntents(*jsonArray(*content, "plan_intents"));
    EXPECT_TRUE(intents) << (intents ? "" : intents.error().text());
    if (segments)
        out.segments = *segments;
    if (intents)
        out.intents = *intents;
    return out;
}

// Totals over a whole mix, gathered in one pass by countOf. The maps count per cue state; the sets
// make sure that a unit or section with several dim lines counts once.
struct Counts
{
    std::size_t sections = 0, transitions = 0, lines = 0, words = 0, secondaryMains = 0, rejected = 0, seams = 0;
    std::map<CueState, int> mainParts;
    std::map<CueState, int> units; // section and line lanes, one per unit id
    std::set<std::string> partlyOffSectionUnits;
    std::set<int> mainPartsWithALineOff;
};

Counts countOf(const MixSegmentList &segments)
{
    Counts c;
    // A unit has many lines that repeat its cue state, so it is tallied only the first time its
    // key turns up, anywhere in the mix.
    std::set<std::string> seenUnits;
    for (const auto &s : segments) {
        ++c.sections;
        c.transitions += s->isTransition ? 1 : 0;
        c.secondaryMains += s->secondaryMains.size();
        c.rejected += s->rejectedVocalSegments.size();
        c.seams += s->seam ? 1 : 0;
        ++c.mainParts[s->mainCue];
        // The lanes are visited by address so that the checks below can tell which one they are
        // in.
        for (const auto *lane : {&s->mainVocalLines, &s->sectionVocalLines, &s->lineVocalLines}) {
            for (const auto &l : *lane) {
                ++c.lines;
                c.words += l->words.size();
                // Main lines belong to the section's main part, already counted through mainCue,
                // so they must not reach the unit tally below.
                if (lane == &s->mainVocalLines) {
                    if (l->lineCueState == CueState::Dim)
                        c.mainPartsWithALineOff.insert(s->compsegIndex);
                    continue;
                }
                // The lane is part of the key, so the same id in the section and line lanes counts
                // as two units. Lines without an id share one empty-id key per lane.
                const std::string key = *l->lane + "|" + l->segrefId.value_or("");
                if (seenUnits.insert(key).second)
                    ++c.units[l->cueState];
                // Outside the seenUnits check on purpose: the dim line may not be the unit's
                // first, and the set absorbs repeats.
                if (lane == &s->sectionVocalLines && l->lineCueState == CueState::Dim)
                    c.partlyOffSectionUnits.insert(key);
            }
        }
    }
    return c;
}

} // namespace

TEST(MixFixtures, SmallMixParsesAsDescribed)
{
    const auto mix = parseFrame("small-mix-4.json");
    ASSERT_TRUE(mix.segments);
    const auto &segs = *mix.segments;
    const auto c = countOf(segs);
    EXPECT_EQ(c.sections, 4u);
    EXPECT_EQ(c.transitions, 1u);
    EXPECT_EQ(c.lines, 100u);
    // Exactly eight words a line on average: 100 lines, 800 words.
    EXPECT_EQ(c.words, 800u);
    EXPECT_EQ(c.secondaryMains, 8u);
    EXPECT_EQ(mix.intents.size(), 2u);

    // Sections 0, 1 and 3 between them cover the three cue states.
    EXPECT_EQ(segs[0]->mainCue, CueState::None);
    EXPECT_EQ(segs[1]->mainCue, CueState::Dim);
    EXPECT_EQ(segs[3]->mainCue, CueState::Lit);
    EXPECT_EQ(segs[0]->secondaryMains.size(), 3u);
    EXPECT_EQ(segs[3]->rejectedVocalSegments.size(), 2u);
    ASSERT_TRUE(segs[2]->isTransition);
    ASSERT_TRUE(segs[2]->seam);
    EXPECT_TRUE(segs[2]->seam->rated);
    std::set<std::string> halves;
    for (const auto &l : segs[2]->mainVocalLines)
        halves.insert(l->transitionHalf.value_or("none"));
    // Lines without a half would add "none" to the set, so equality also proves that each main
    // line of the transition names its side.
    EXPECT_EQ(halves, (std::set<std::string>{"from", "to"}));

    // the partly-off unit of section 3: lit, its line 2 off and only that one
    int offLines = 0;
    // The unit's own state must stay Lit on each of its lines while the single line with index 2
    // is Dim, which keeps cueState and lineCueState apart.
    for (const auto &l : segs[3]->sectionVocalLines) {
        if (l->segrefId != "sr-330e87831d")
            continue;
        EXPECT_EQ(l->cueState, CueState::Lit);
        if (l->lineCueState == CueState::Dim) {
            ++offLines;
            EXPECT_EQ(l->lineIndex, 2);
        }
    }
    EXPECT_EQ(offLines, 1);
    // the unit that runs on into section 1 shares its cue group
    std::set<std::string> groups0, groups1;
    for (const auto &l : segs[0]->sectionVocalLines)
        if (l->cueGroup)
            groups0.insert(*l->cueGroup);
    for (const auto &l : segs[1]->sectionVocalLines)
        if (l->cueGroup)
            groups1.insert(*l->cueGroup);
    EXPECT_TRUE(groups0.count("cg-1225280d19df"));
    EXPECT_TRUE(groups1.count("cg-1225280d19df"));
}

TEST(MixFixtures, LargeMixParsesAsDescribed)
{
    const auto mix = parseFrame("large-mix-150.json");
    ASSERT_TRUE(mix.segments);
    const auto c = countOf(*mix.segments);
    EXPECT_EQ(c.sections, 150u);
    EXPECT_EQ(c.transitions, 33u);
    EXPECT_EQ(c.lines, 3380u);
    EXPECT_EQ(c.words, 27040u);
    EXPECT_EQ(c.secondaryMains, 214u);
    EXPECT_EQ(c.rejected, 21u);
    // There are more seams than the 33 transitions, so at least seven ordinary sections carry one
    // too; a seam does not imply a transition.
    EXPECT_EQ(c.seams, 40u);
    EXPECT_EQ(mix.intents.size(), 12u);
    // One main part per section: 100 + 25 + 25 gives the 150 sections counted above.
    EXPECT_EQ(c.mainParts, (std::map<CueState, int>{{CueState::None, 100}, {CueState::Lit, 25}, {CueState::Dim, 25}}));
    // These sum to 815 distinct units, far fewer than the 3380 lines, because units are counted
    // once however many lines they have.
    EXPECT_EQ(c.units, (std::map<CueState, int>{{CueState::None, 475}, {CueState::Lit, 183}, {CueState::Dim, 157}}));
    EXPECT_EQ(c.partlyOffSectionUnits.size(), 20u);
    EXPECT_EQ(c.mainPartsWithALineOff.size(), 4u);
    const auto &last = *mix.segments->back();
    EXPECT_TRUE(last.isTransition);
    // Walks the timeline: the first section must start at 0 and each later one exactly where its
    // predecessor ended, so a gap or overlap fails at that section's index.
    double end = 0;
    for (const auto &s : *mix.segments) {
        EXPECT_EQ(s->startDownbeat, end) << s->compsegIndex;
        end = s->endDownbeat();
    }
    EXPECT_EQ(end, 1856.0);
}
