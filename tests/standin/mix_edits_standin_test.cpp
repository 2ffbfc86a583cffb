// The stand-in engine's edits of its mix: each gesture changes what the next mix views, reads and
// the undo say.
#include "engine_standin_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

/// The shared mix's songs and vocal units the cases edit.
constexpr const char *kHollow = "hollow-harbour-21debe6183ef";
constexpr const char *kAvenue = "avenue-of-engine-a10b6df9a23d";
constexpr const char *kMidnight = "midnight-engine-0ab25097848f";
constexpr const char *kGolden = "golden-mirror-702a2ec87f6a";
constexpr const char *kLetter = "distant-letter-7a1de3f6cac4";
constexpr const char *kLunar = "lunar-season-72d4dfc0ad93";

const json::object *segmentOf(const json::object &content, std::int64_t index)
{
    for (const json::value &value : *jsonArray(content, "segments"))
        if (jsonInt(value.as_object(), "compseg_index") == index)
            return &value.as_object();
    return nullptr;
}

/// The lines of the unit `segref` on the list `lane` ("section_vocal_lines", …), in order.
std::vector<json::object> unitLines(const json::object &content, const char *lane, const std::string &segref)
{
    std::vector<json::object> out;
    for (const json::value &segment : *jsonArray(content, "segments"))
        for (const json::value &line : *jsonArray(segment.as_object(), lane))
            if (jsonString(line.as_object(), "segref_id") == segref)
                out.push_back(line.as_object());
    return out;
}

bool allLines(const std::vector<json::object> &lines, const std::function<bool(const json::object &)> &holds)
{
    return !lines.empty() && std::all_of(lines.begin(), lines.end(), holds);
}

std::string segmentsText(const json::object &content)
{
    return encodeJson(content.at("segments"));
}

class MixEditsTest : public EngineStandinTest
{
protected:
    void SetUp() override
    {
        EngineStandinTest::SetUp();
        connectSocket();
    }

    json::object content() { return *jsonObject(ask("get_mix_content"), "mix_content"); }

    /// The newest mix view pushed so far; empty when none came.
    json::object lastPushedView() const
    {
        for (auto it = inbox.rbegin(); it != inbox.rend(); ++it)
            if (jsonString(*it, "event") == "mix_view_updated")
                return *jsonObject(*it, "mix_content");
        return {};
    }
};

} // namespace

TEST_F(MixEditsTest, EachGestureChangesTheNextViewsAndAnUndoTakesBackOnlyTheEdits)
{
    struct Gesture
    {
        const char *name;
        const char *action;
        json::object fields;
        /// The kind the undo names; empty for a change the undo does not take back.
        std::string undone;
        std::function<bool(const json::object &content)> shows;
    };
    const Gesture gestures[] = {
        {"a cue lights a section vocal that was off",
         "set_vocal_cue",
         {{"lane", "section"}, {"target", "sr-ec5fae4d9d"}, {"state", "lit"}, {"on", true}, {"chosen", true}},
         "",
         [](const json::object &c) {
             return allLines(unitLines(c, "section_vocal_lines", "sr-ec5fae4d9d"), [](const json::object &l) {
                 return jsonBool(l, "on") == true && jsonBool(l, "chosen") == true
                        && jsonString(l, "effective_cue") == "lit";
             });
         }},
        {"a cue dims a section's main vocals",
         "set_vocal_cue",
         {{"lane", "main"},
          {"target", json::object{{"compseg_index", 0}, {"part", "main"}, {"compseg_uid", "cs-ab9dd9a061f6"}}},
          {"state", "dim"},
          {"on", false},
          {"chosen", true}},
         "",
         [](const json::object &c) {
             const json::object &s = *segmentOf(c, 0);
             return jsonBool(s, "main_on") == false && jsonString(s, "main_effective_cue") == "dim"
                    && jsonBool(jsonArray(s, "main_vocal_lines")->front().as_object(), "on") == false;
         }},
        {"cue mode switched off", "set_cue_mode", {{"enabled", false}}, "",
         [](const json::object &c) { return jsonBool(c, "cue_mode") == false; }},
        {"a swipe right extends a vocal into the room after it",
         "extend_vocal_rect",
         {{"lane", "line"}, {"rect_start_downbeat", 19.489}, {"rect_end_downbeat", 22.057}, {"clip_id", kAvenue}},
         "extend",
         [](const json::object &c) {
             return jsonNumber(unitLines(c, "line_vocal_lines", "sr-262a9586c5").back(), "end_downbeat") == 22.676;
         }},
        {"a swipe left starts a vocal where the one before it ends",
         "extend_vocal_rect",
         {{"lane", "line"},
          {"rect_start_downbeat", 19.489},
          {"rect_end_downbeat", 22.057},
          {"clip_id", kAvenue},
          {"direction", "backward"}},
         "extend",
         [](const json::object &c) {
             return jsonNumber(unitLines(c, "line_vocal_lines", "sr-262a9586c5").front(), "start_downbeat") == 18.912;
         }},
        {"a swipe up drops a whole vocal",
         "dismiss_vocal_rect",
         {{"lane", "section"}, {"rect_start_downbeat", 24.0}, {"rect_end_downbeat", 31.721}, {"clip_id", kMidnight}},
         "dismiss",
         [](const json::object &c) { return unitLines(c, "section_vocal_lines", "sr-271edc9284").empty(); }},
        {"a swipe up on a lyric line drops that line only",
         "dismiss_vocal_rect",
         {{"lane", "section"},
          {"rect_start_downbeat", 40.5},
          {"rect_end_downbeat", 47.977},
          {"clip_id", kHollow},
          {"segref_id", "sr-330e87831d"},
          {"line_index", 2}},
         "dismiss_line",
         [](const json::object &c) {
             const auto lines = unitLines(c, "section_vocal_lines", "sr-330e87831d");
             return lines.size() == 4 && std::none_of(lines.begin(), lines.end(), [](const json::object &l) {
                        return jsonInt(l, "line_index") == 2;
                    });
         }},
        {"a swipe down switches in the next song's vocal",
         "advance_mashup_vocal",
         {{"segmentref_index", 0}, {"segref_id", "sr-c2a197bb0e"}, {"lane", "section"}},
         "advance",
         [](const json::object &c) {
             return allLines(unitLines(c, "section_vocal_lines", "sr-c2a197bb0e"),
                             [](const json::object &l) { return jsonString(l, "clip_id") == kAvenue; });
         }},
        {"an alternative picked swaps the vocal's song",
         "swap_segmentref",
         {{"compseg_index", 1},
          {"segmentref_kind", "vocal"},
          {"new_clip_id", kGolden},
          {"segref_id", "sr-271edc9284"},
          {"current_segmentref_index", 0},
          {"new_segment_index", 1}},
         "swap",
         [](const json::object &c) {
             return allLines(unitLines(c, "section_vocal_lines", "sr-271edc9284"),
                             [](const json::object &l) { return jsonString(l, "clip_id") == kGolden; });
         }},
        {"an up-next song switched in becomes the main and offers the old one back",
         "switch_to_secondary_main",
         {{"compseg_index", 1}, {"secondary_index", 1}, {"gesture_seq", 1}},
         "switch_main",
         [](const json::object &c) {
             const json::object &s = *segmentOf(c, 1);
             const json::object &option = jsonArray(s, "secondary_mains")->at(1).as_object();
             return jsonString(s, "instrumental_clip_id") == kLunar && jsonString(option, "to_clip_id") == kLetter
                    && jsonInt(option, "original_index") == 1
                    && jsonString(jsonArray(s, "main_vocal_lines")->front().as_object(), "clip_id") == kLunar;
         }},
        {"a vocal rejected in the picker is listed as rejected",
         "reject_vocal_segment",
         {{"compseg_index", 3}, {"clip_id", kGolden}, {"segment_index", 1}},
         "",
         [](const json::object &c) {
             return encodeJson(segmentOf(c, 3)->at("rejected_vocal_segments")).find(kGolden) != std::string::npos;
         }},
    };
    for (const Gesture &g : gestures) {
        SCOPED_TRACE(g.name);
        const json::object before = content();
        ASSERT_FALSE(g.shows(before)) << "the mix shows it already";
        const json::object reply = ask(g.action, g.fields);
        EXPECT_NE(jsonString(reply, "status"), "error") << encodeJson(reply);
        const json::object after = content();
        EXPECT_TRUE(g.shows(after)) << "the mix content does not show it";
        EXPECT_GT(jsonInt(after, "view_seq"), jsonInt(before, "view_seq"));
        ASSERT_TRUE(waitUntil([&] { return lastPushedView() == after; })) << "no client heard of the change";

        if (g.undone.empty())
            continue;
        EXPECT_EQ(jsonBool(after, "undo_last_available"), true);
        const json::object undone = ask("undo_last_edit");
        EXPECT_EQ(encodeJson(undone.at("undone")), encodeJson(json::object{{"kind", g.undone}}));
        const json::object restored = content();
        EXPECT_EQ(segmentsText(restored), segmentsText(before)) << "the undo left the sections changed";
        EXPECT_EQ(jsonBool(restored, "undo_last_available"), false);
        ASSERT_TRUE(waitUntil([&] { return lastPushedView() == restored; }));
    }
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo")
        << "cues, cue mode and picker rejections are not edits an undo takes back";

    // Two edits come back last first.
    ask("switch_to_secondary_main", json::object{{"compseg_index", 3}, {"secondary_index", 2}, {"gesture_seq", 2}});
    ask("advance_mashup_vocal", json::object{{"segmentref_index", 0}, {"segref_id", "sr-ec5fae4d9d"}, {"lane", "section"}});
    EXPECT_EQ(jsonString(*jsonObject(ask("undo_last_edit"), "undone"), "kind"), "advance");
    EXPECT_EQ(jsonString(*segmentOf(content(), 3), "instrumental_clip_id"), "neon-satellite-244b82617010");
    EXPECT_EQ(jsonString(*jsonObject(ask("undo_last_edit"), "undone"), "kind"), "switch_main");
    EXPECT_EQ(jsonString(*segmentOf(content(), 3), "instrumental_clip_id"), "distant-frontier-a94d307f5358");
}

TEST_F(MixEditsTest, RefusedGesturesSayWhyAndChangeNothing)
{
    ask("transport_seek_downbeat", json::object{{"downbeat", 20.0}});
    struct Refusal
    {
        const char *name;
        const char *action;
        json::object fields;
        const char *code;
    };
    const Refusal refusals[] = {
        {"a cue for a vocal the mix lacks", "set_vocal_cue",
         {{"lane", "line"}, {"target", "sr-gone"}, {"state", "lit"}}, "unknown_target"},
        {"a vocal the mix lacks", "dismiss_vocal_rect",
         {{"lane", "line"}, {"rect_start_downbeat", 50.0}, {"rect_end_downbeat", 51.0}, {"clip_id", kMidnight}},
         "rect_not_found"},
        {"a vocal that has played", "dismiss_vocal_rect",
         {{"lane", "line"}, {"rect_start_downbeat", 16.158}, {"rect_end_downbeat", 18.912}, {"clip_id", kMidnight}},
         "already_played"},
        {"an earlier start for a vocal already singing", "extend_vocal_rect",
         {{"lane", "line"},
          {"rect_start_downbeat", 19.489},
          {"rect_end_downbeat", 22.057},
          {"clip_id", kAvenue},
          {"direction", "backward"}},
         "already_played"},
        {"a main-song switch in a section that has played", "switch_to_secondary_main",
         {{"compseg_index", 0}, {"secondary_index", 0}}, "compseg_not_future"},
        {"a main song the section does not offer", "switch_to_secondary_main",
         {{"compseg_index", 3}, {"secondary_index", 1}}, "new_clip_id_not_in_secondary_mains"},
        {"a swap to a song outside the mix", "swap_segmentref",
         {{"compseg_index", 3}, {"segmentref_kind", "vocal"}, {"new_clip_id", "nobody"}}, "clip_not_found"},
        {"a swap in a section the mix lacks", "swap_segmentref",
         {{"compseg_index", 9}, {"segmentref_kind", "vocal"}, {"new_clip_id", kGolden}}, "compseg_index_stale"},
        {"a growth by no sections", "extend_mix_forward", {{"n_segments", 0}}, "bad_request"},
        {"a growth without a count", "extend_mix_forward", {}, "bad_request"},
        {"a growth by more sections than one extension adds", "extend_mix_forward", {{"n_segments", 1000000000}},
         "bad_request"},
        {"a regeneration of a section the mix lacks", "regenerate_compseg", {{"compseg_index", 9}},
         "compseg_index_stale"},
        {"a regeneration of the section playing", "regenerate_compseg", {{"compseg_index", 1}},
         "compseg_already_started"},
        {"a version of a regeneration never started", "apply_compseg_alternative",
         {{"progress_event_id", "regen-77"}, {"rng_seed", 4101}}, "session_not_found"},
        {"the original kept of a regeneration never started", "keep_original_compseg",
         {{"progress_event_id", "regen-77"}}, "session_not_found"},
    };
    const std::string segments = segmentsText(content());
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        const json::object reply = ask(r.action, r.fields);
        EXPECT_EQ(jsonString(reply, "status"), "error");
        EXPECT_EQ(jsonString(reply, "code"), r.code) << encodeJson(reply);
    }
    EXPECT_EQ(segmentsText(content()), segments);
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo");
}

TEST_F(MixEditsTest, TheOverviewAndTheAlternativesFollowTheMixAsItWasEdited)
{
    ask("switch_to_secondary_main", json::object{{"compseg_index", 1}, {"secondary_index", 0}});
    const json::object overview = ask("get_mix_overview");
    const json::object &second = jsonArray(overview, "compsegs")->at(1).as_object();
    EXPECT_EQ(jsonString(second, "main_clip_id"), "distant-river-d10e5a310ec3");
    EXPECT_EQ(encodeJson(second.at("selected_vocals")), "[0,3]") << "the section's units that sing";
    ask("set_compseg_selected_vocals", json::object{{"compseg_index", 1}, {"mash_indices", json::array{1, 9}}});
    const json::object chosen = jsonArray(ask("get_mix_overview"), "compsegs")->at(1).as_object();
    EXPECT_EQ(encodeJson(chosen.at("selected_vocals")), "[1]") << "only the chosen vocal sings";
    ASSERT_TRUE(waitUntil([&] {
        for (const json::object &frame : inbox)
            if (jsonString(frame, "event") == "selected_vocals_applied")
                return encodeJson(frame.at("mash_indices_applied")) == "[1]";
        return false;
    })) << "no client heard which vocals were applied";
    EXPECT_TRUE(allLines(unitLines(content(), "section_vocal_lines", "sr-271edc9284"),
                         [](const json::object &l) { return jsonBool(l, "on") == true; }));

    const json::object asked{{"compseg_index", 3}, {"segmentref_kind", "vocal"}, {"top_n", 20},
                             {"segref_id", "sr-330e87831d"}, {"segmentref_index", 0}};
    const json::array listed = *jsonArray(ask("get_segmentref_alternatives", asked), "alternatives");
    ASSERT_FALSE(listed.empty());
    for (const json::value &entry : listed) {
        const auto clip = jsonString(entry.as_object(), "clip_id");
        EXPECT_NE(clip, kHollow) << "the vocal's own song is no alternative";
        EXPECT_NE(clip, "distant-frontier-a94d307f5358") << "nor the section's main song";
    }
    const std::string first(*jsonString(listed.front().as_object(), "clip_id"));
    ask("reject_vocal_segment", json::object{{"compseg_index", 3}, {"clip_id", first}, {"segment_index", 1}});
    const json::array after = *jsonArray(ask("get_segmentref_alternatives", asked), "alternatives");
    EXPECT_EQ(jsonBool(after.front().as_object(), "rejected"), true);
    ask("restore_vocal_segment", json::object{{"compseg_index", 3}, {"clip_id", first}, {"segment_index", 1}});
    EXPECT_EQ(jsonBool(jsonArray(ask("get_segmentref_alternatives", asked), "alternatives")->front().as_object(),
                       "rejected"),
              false);

    // A swipe down skips the rejected song.
    ask("reject_vocal_segment", json::object{{"compseg_index", 3}, {"clip_id", first}, {"segment_index", 1}});
    const json::object advanced =
        ask("advance_mashup_vocal", json::object{{"segmentref_index", 0}, {"segref_id", "sr-330e87831d"}, {"lane", "section"}});
    EXPECT_EQ(jsonString(advanced, "status"), "completed");
    EXPECT_NE(jsonString(advanced, "clip_id"), first);
    EXPECT_EQ(jsonString(unitLines(content(), "section_vocal_lines", "sr-330e87831d").front(), "clip_id"),
              jsonString(advanced, "clip_id"));
}

TEST_F(MixEditsTest, TheMixGrowsAtItsEndAndEveryViewAndReadShowsTheNewSections)
{
    // An edit before the growth: its undo must not take the grown sections away again.
    ask("advance_mashup_vocal", json::object{{"segmentref_index", 0}, {"segref_id", "sr-ec5fae4d9d"}, {"lane", "section"}});
    struct Growth
    {
        const char *name;
        std::int64_t sections;
    };
    const Growth growths[] = {{"one section", 1}, {"three sections at once", 3}};
    for (const Growth &g : growths) {
        SCOPED_TRACE(g.name);
        const json::object before = content();
        const std::size_t had = jsonArray(before, "segments")->size();
        const json::object reply = ask("extend_mix_forward", json::object{{"n_segments", g.sections}});
        EXPECT_EQ(jsonString(reply, "status"), "success") << encodeJson(reply);

        const json::object after = content();
        const json::array &segments = *jsonArray(after, "segments");
        ASSERT_EQ(segments.size(), had + static_cast<std::size_t>(g.sections));
        EXPECT_EQ(json::array(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(had)),
                  *jsonArray(before, "segments"))
            << "the sections the mix had stay as they were";
        std::set<std::string> units;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const json::object &s = segments[i].as_object();
            EXPECT_EQ(jsonInt(s, "compseg_index"), static_cast<std::int64_t>(i));
            if (i > 0) {
                const json::object &previous = segments[i - 1].as_object();
                EXPECT_EQ(*jsonNumber(s, "start_downbeat"),
                          *jsonNumber(previous, "start_downbeat") + *jsonNumber(previous, "downbeats"))
                    << "section " << i << " does not start where the one before it ends";
            }
            const double start = *jsonNumber(s, "start_downbeat");
            const double end = start + *jsonNumber(s, "downbeats");
            std::set<std::string> own;
            for (const char *lane : {"main_vocal_lines", "section_vocal_lines", "line_vocal_lines"})
                for (const json::value &line : *jsonArray(s, lane)) {
                    EXPECT_GE(*jsonNumber(line.as_object(), "start_downbeat"), start) << "section " << i;
                    EXPECT_LE(*jsonNumber(line.as_object(), "end_downbeat"), end) << "section " << i;
                    own.insert(std::string(*jsonString(line.as_object(), "segref_id")));
                }
            if (i < had) {
                units.insert(own.begin(), own.end());
                continue;
            }
            EXPECT_EQ(jsonString(s, "instrumental_clip_id"), "distant-frontier-a94d307f5358")
                << "the mix goes on with the song it ended in";
            for (const std::string &unit : own)
                EXPECT_TRUE(units.insert(unit).second) << "unit " << unit << " sings in another section too";
        }

        EXPECT_GT(jsonInt(after, "view_seq"), jsonInt(before, "view_seq"));
        ASSERT_TRUE(waitUntil([&] { return lastPushedView() == after; })) << "no client heard the mix grow";
        const json::object overview = ask("get_mix_overview");
        EXPECT_EQ(jsonArray(overview, "compsegs")->size(), segments.size());
        EXPECT_EQ(jsonInt(overview, "total_compsegs"), static_cast<std::int64_t>(segments.size()));
        const json::object &lastListed = jsonArray(overview, "compsegs")->back().as_object();
        EXPECT_EQ(jsonInt(lastListed, "index"), static_cast<std::int64_t>(segments.size() - 1));
        EXPECT_FALSE(jsonArray(lastListed, "mashes")->empty()) << "a grown section offers its vocals";
        const json::object status = ask("get_mix_status");
        const json::object &tail = segments.back().as_object();
        EXPECT_EQ(jsonInt(status, "compseg_count"), static_cast<std::int64_t>(segments.size()));
        EXPECT_EQ(jsonNumber(status, "total_downbeats"),
                  *jsonNumber(tail, "start_downbeat") + *jsonNumber(tail, "downbeats"));
    }

    const std::size_t grown = jsonArray(content(), "segments")->size();
    EXPECT_EQ(jsonString(*jsonObject(ask("undo_last_edit"), "undone"), "kind"), "advance");
    EXPECT_EQ(jsonArray(content(), "segments")->size(), grown) << "the undo took the growth back with the edit";
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo") << "growth is no edit to undo";

    // The transport plays on into the new sections.
    ask("transport_seek_downbeat", json::object{{"downbeat", 70.0}});
    EXPECT_EQ(jsonNumber(*jsonObject(ask("get_playback_state"), "playback"), "current_downbeat"), 70.0);
}

TEST_F(MixEditsTest, ARegeneratedSectionTakesTheChosenVersionAndKeepingTheOriginalChangesNothing)
{
    /// The progress pushes of one job, in the order they came.
    const auto pushesOf = [this](const std::string &id) {
        std::vector<json::object> out;
        for (const json::object &frame : inbox)
            if (jsonString(frame, "event") == "compseg_regenerate_progress" && jsonString(frame, "progress_event_id") == id)
                out.push_back(frame);
        return out;
    };
    const auto regenerate = [&](std::int64_t index) {
        const json::object reply = ask("regenerate_compseg", json::object{{"compseg_index", index}});
        EXPECT_EQ(jsonString(reply, "status"), "computing") << encodeJson(reply);
        const std::string id(jsonString(reply, "progress_event_id").value_or(""));
        EXPECT_TRUE(waitUntil([&] {
            const auto pushes = pushesOf(id);
            return !pushes.empty() && jsonString(pushes.back(), "stage") == "completed";
        })) << "the job never completed";
        return id;
    };
    const std::string sectionBefore = encodeJson(*segmentOf(content(), 3));

    const std::string id = regenerate(3);
    const std::vector<json::object> pushes = pushesOf(id);
    std::vector<std::string> stages;
    for (const json::object &push : pushes)
        stages.emplace_back(jsonString(push, "stage").value_or(""));
    EXPECT_EQ(stages, (std::vector<std::string>{"started", "alternative_ready", "alternative_ready", "completed"}));
    const json::array &sorted = *jsonArray(pushes.back(), "alternatives_sorted");
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(jsonBool(pushes.back(), "seed_variation_perturbed"), true);
    std::set<std::string> versions;
    for (const json::value &alternative : sorted) {
        const json::object &version = *jsonObject(alternative.as_object(), "compseg_json");
        EXPECT_EQ(jsonInt(version, "compseg_index"), 3);
        EXPECT_NE(encodeJson(version), sectionBefore) << "a version that sings as the section does";
        versions.insert(encodeJson(version));
    }
    EXPECT_EQ(versions.size(), 2u) << "both versions sound the same";

    // The second version chosen: the section is what that version described.
    const json::object &chosen = sorted.at(1).as_object();
    const json::object viewBefore = content();
    const json::object applied =
        ask("apply_compseg_alternative", json::object{{"progress_event_id", id}, {"rng_seed", *jsonInt(chosen, "rng_seed")}});
    EXPECT_EQ(jsonString(applied, "status"), "success") << encodeJson(applied);
    const json::object after = content();
    EXPECT_EQ(encodeJson(*segmentOf(after, 3)), encodeJson(*jsonObject(chosen, "compseg_json")));
    EXPECT_GT(jsonInt(after, "view_seq"), jsonInt(viewBefore, "view_seq"));
    ASSERT_TRUE(waitUntil([&] { return lastPushedView() == after; })) << "no client heard of the new version";
    EXPECT_EQ(jsonString(ask("apply_compseg_alternative", json::object{{"progress_event_id", id}, {"rng_seed", 4101}}),
                         "code"),
              "session_not_found")
        << "a settled job offers nothing more";
    EXPECT_EQ(jsonString(*jsonObject(ask("undo_last_edit"), "undone"), "kind"), "regenerate");
    EXPECT_EQ(encodeJson(*segmentOf(content(), 3)), sectionBefore);

    // Another job, its original kept: the section stays, and the job is settled.
    const std::string second = regenerate(3);
    EXPECT_NE(second, id);
    EXPECT_EQ(jsonString(ask("apply_compseg_alternative", json::object{{"progress_event_id", second}, {"rng_seed", 1}}),
                         "code"),
              "alternative_not_found");
    const json::object unchanged = content();
    EXPECT_EQ(jsonString(ask("keep_original_compseg", json::object{{"progress_event_id", second}}), "status"), "success");
    EXPECT_EQ(content(), unchanged);
    EXPECT_EQ(jsonString(ask("keep_original_compseg", json::object{{"progress_event_id", second}}), "code"),
              "session_not_found");
}

TEST_F(MixEditsTest, AnotherMixOpenedStartsWithoutEditsAndItsCueRevisionGoesOnRising)
{
    ask("set_vocal_cue", json::object{{"lane", "section"}, {"target", "sr-ec5fae4d9d"}, {"state", "lit"}});
    const json::object cued = ask("set_vocal_cue", json::object{{"lane", "line"}, {"target", "sr-6afbe6f167"}, {"state", "lit"}});
    ask("switch_to_secondary_main", json::object{{"compseg_index", 1}, {"secondary_index", 0}});

    ask("load_mix", json::object{{"name", "Friday"}});
    const json::object opened = content();
    EXPECT_GE(jsonInt(opened, "cue_rev"), jsonInt(cued, "cue_rev"))
        << "a cue answered before would outlive the newer mix's views";
    EXPECT_EQ(jsonString(*segmentOf(opened, 1), "instrumental_clip_id"), kLetter);
    EXPECT_EQ(jsonBool(opened, "undo_last_available"), false);
    EXPECT_EQ(jsonString(ask("undo_last_edit"), "code"), "nothing_to_undo");
}
