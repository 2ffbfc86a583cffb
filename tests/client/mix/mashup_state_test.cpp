/*
 * Checks how an engine snapshot becomes a mashup state, and where leniency ends. Stray list
 * entries and some odd details are skipped or converted, while a wrong type under certain keys
 * makes the whole snapshot throw. The two tests mark both sides of that line.
 */
#include "mix_test_util.h"

#include "models/mix/mashup_state.h"

TEST(MashupObservabilityState, ReadsReferencesAndCandidatesLeniently)
{
    const auto state = MashupObservabilityState::fromEngineState(objectOf(R"({"compseg_index":4.9,
        "compseg":{"start_downbeat":64.0,"main":"not a map","is_transition":"maybe"},
        "active_mashup_refs":[7,{"stem":"vocals","shift":-2.7,"offset_in_compseg":1.5,"title":"  Night Song ",
            "artists":["A",3],"segment_index":2,"ratings":{"key":0.5},
            "candidates_considered":{"total_considered":12.0,"candidates":[
                "x",{"clip_id":"c1","segment_index":3,"ratings":{"tempo":0.9,"label":"n/a"},"rating":0.7,
                     "is_selected":true,"is_vetoed":"yes","stem":"vocals","shift":0}]}},
          {"clip_id":"c2","artists":"A and B"}]})"));
    // Reals are cut toward zero: 4.9 gives 4 here, and the shift -2.7 below gives -2, not -3.
    EXPECT_EQ(state.compsegIndex, 4);
    // The compseg is kept although its "main" is text and its is_transition is not a boolean.
    EXPECT_TRUE(state.compseg);
    ASSERT_EQ(state.activeMashupRefs.size(), 2u) << "entries that are not maps are skipped";
    const auto &first = state.activeMashupRefs[0];
    // This entry has no clip_id, which gives an empty id and does not drop the entry.
    EXPECT_EQ(first.clipId, "");
    EXPECT_EQ(first.shift, -2);
    EXPECT_EQ(first.title, "Night Song");
    // Elements inside an artists list are turned into text, so the number 3 becomes "3".
    EXPECT_EQ(first.artists, (QStringList{"A", "3"}));
    ASSERT_TRUE(first.candidatesConsidered);
    EXPECT_EQ(first.candidatesConsidered->totalConsidered, 12);
    // The stray "x" is skipped, leaving one candidate, although total_considered still says 12.
    ASSERT_EQ(first.candidatesConsidered->candidates.size(), 1u);
    const auto &candidate = first.candidatesConsidered->candidates[0];
    // "label" holds text, so it is left out and only the numeric rating stays.
    EXPECT_EQ(candidate.ratings->values, (std::map<QString, double>{{"tempo", 0.9}}));
    EXPECT_TRUE(candidate.isSelected);
    // "yes" is not a boolean and reads as false.
    EXPECT_FALSE(candidate.isVetoed);
    EXPECT_TRUE(state.activeMashupRefs[1].artists.isEmpty()) << "artists that are not a list give none";

    EXPECT_FALSE(MashupObservabilityState::isCarriedBy(objectOf(R"({"is_playing":true})")));
    // Presence of the key is what counts, so a null compseg still makes this a carrier.
    EXPECT_TRUE(MashupObservabilityState::isCarriedBy(objectOf(R"({"compseg":null})")));
}

TEST(MashupObservabilityState, AMistypedKeyFailsTheSnapshot)
{
    // Compare with the lenient cases above: text in place of a number, or a number in place of
    // text, throws at any of these depths, from the top level down to a single candidate. A "main"
    // that is a map is read strictly, while one that is not a map was tolerated.
    const char *snapshots[] = {
        R"({"compseg_index":"4"})",
        R"({"compseg":{"downbeats":"16"}})",
        R"({"compseg":{"main":{"segment_label":3}}})",
        R"({"active_mashup_refs":[{"clip_id":5}]})",
        R"({"active_mashup_refs":[{"downbeats":"8"}]})",
        R"({"active_mashup_refs":[{"candidates_considered":{"candidates":[{"shift":"up"}]}}]})",
        R"({"active_mashup_refs":[{"candidates_considered":{"total_considered":"all"}}]})",
    };
    for (const char *snapshot : snapshots)
        EXPECT_THROW((void)MashupObservabilityState::fromEngineState(objectOf(snapshot)), MashupWireError) << snapshot;
}
