/*
 * Checks how mix sections, vocal lines, word timings, seams, grid ids and plan intents are read
 * from JSON maps, and which input fails with which exact message. Many tests take one valid map,
 * apply a small textual edit and parse the result, so a case differs from a good one only in that
 * edit. A parse result is tested first, then dereferenced for the record or for a pointer to it.
 * Tables list the edits, with a trace naming the case that failed.
 */
#include "models/mix/mix_segment.h"
#include "models/mix/plan_intent.h"

#include "mix_test_util.h"

#include <boost/json/array.hpp>

#include <gtest/gtest.h>

namespace {

// The second word has no "c", and neither "line_on" nor "line_effective_cue" is present. Unedited,
// the line reads as CueState::Lit with no line cue. Many expectations below rest on these values
// and absences, so a change here shifts them too.
const char *kLine = R"({"clip_id":"c1","text":"one two","start_downbeat":1.0,"end_downbeat":2.0,
    "words":[{"s":1.0,"e":1.5,"c":0.9},{"s":1.5,"e":2.0}],"word_quality":0.8,"lane":"section","segref_id":"sr-1",
    "line_index":0,"word_source":"aligned","on":true,"chosen":true,"effective_cue":"lit",
    "core_start_downbeat":1.1,"core_end_downbeat":1.9,"cue_group":"cg","transition_half":"from"})";

// Returns a fresh map on each call, so edits never leak between tests. The optional lists and the
// from/to keys are left out, and "seam" is null, which makes it the base for the absent-value
// cases as well.
json::object segmentMap()
{
    auto seg = objectOf(R"({"start_downbeat":0.0,"downbeats":16.0,"instrumental_clip_id":"main-a",
        "is_transition":false,"bpm":120.0,"compseg_index":0,"segment_type":"L",
        "main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"seam":null,
        "main_on":true,"main_chosen":false,"main_effective_cue":"default","compseg_uid":"cs-0"})");
    seg["section_vocal_lines"].as_array().push_back(objectOf(kLine));
    return seg;
}

// Applies "key=json" (or "key" alone to remove) to a copy of a map.
json::object edited(json::object map, const std::string &edit)
{
    // Only the first '=' splits, so the value may hold more of them. The value must be valid JSON:
    // a string needs its own quotes, as in lane="main".
    const auto eq = edit.find('=');
    // Removing a key is a different case from "key=null", which keeps the key with a null value.
    // Erasing a key that is not there changes nothing.
    if (eq == std::string::npos) {
        map.erase(edit);
        return map;
    }
    map[edit.substr(0, eq)] = valueOf(edit.substr(eq + 1));
    return map;
}

// Several edits separated by ';'.
json::object lineWith(const std::string &edits)
{
    auto map = objectOf(kLine);
    std::size_t from = 0;
    while (from <= edits.size()) {
        // find gives npos after the last ';', and min turns that into the end of the text. For
        // "words;word_quality" the pieces are 0 to 5 and 6 to 18, then from becomes 19 and the
        // loop ends. The split ignores JSON quoting, so no value may contain ';'.
        const auto to = std::min(edits.find(';', from), edits.size());
        // Edits build on each other from left to right, so a later edit of the same key wins.
        map = edited(std::move(map), edits.substr(from, to - from));
        from = to + 1;
    }
    return map;
}

} // namespace

TEST(MixSegmentView, ParsesEveryField)
{
    auto seg = segmentMap();
    seg["is_transition"] = true;
    seg["from_clip_id"] = "a";
    seg["to_clip_id"] = "b";
    seg["from_bpm"] = 118;
    seg["to_bpm"] = 122.5;
    // The second entry omits the rating and the index keys: its rating must stay empty while its
    // index falls back to 0.
    seg["secondary_mains"] = valueOf(R"([{"to_clip_id":"x","is_transition":true,"base_rating":51.2,
        "original_index":3,"to_segment_index":8,"to_segment_count":9},{"to_clip_id":"y","is_transition":false}])");
    seg["rejected_vocal_segments"] = valueOf(R"([{"clip_id":"r","segment_index":2}])");
    seg["seam"] = valueOf(R"({"ratings":{"tempo_rating":0.5},"base_rating":0.7,"rated":true,"thresholds":{"t":1}})");
    auto parsed = MixSegmentView::fromJson(seg);
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto &s = **parsed;
    EXPECT_EQ(s.instrumentalClipId, "main-a");
    EXPECT_TRUE(s.isTransition);
    EXPECT_EQ(s.fromClipId, "a");
    EXPECT_EQ(s.fromBpm, 118.0);
    EXPECT_EQ(s.toBpm, 122.5);
    // The section starts at 0.0 and spans 16.0 downbeats.
    EXPECT_EQ(s.endDownbeat(), 16.0);
    EXPECT_TRUE(s.isTransitionFriendly());
    EXPECT_FALSE(s.isHighEnergy());
    ASSERT_EQ(s.secondaryMains.size(), 2u);
    EXPECT_EQ(s.secondaryMains[0].originalIndex, 3);
    EXPECT_EQ(s.secondaryMains[0].toSegmentCount, 9);
    EXPECT_EQ(s.secondaryMains[1].originalIndex, 0);
    EXPECT_FALSE(s.secondaryMains[1].baseRating);
    ASSERT_EQ(s.rejectedVocalSegments.size(), 1u);
    EXPECT_EQ(s.rejectedVocalSegments[0].segmentIndex, 2);
    ASSERT_TRUE(s.seam);
    EXPECT_TRUE(s.seam->rated);
    EXPECT_EQ(s.seam->thresholds, (NamedNumbers{{"t", 1.0}}));
    // On, not chosen and "default" is the resting state of the main vocals, so it yields no cue
    // rather than Lit.
    EXPECT_EQ(s.mainCue, CueState::None);
    EXPECT_EQ(s.compsegUid, "cs-0");
    ASSERT_EQ(s.sectionVocalLines.size(), 1u);
    const auto &line = *s.sectionVocalLines[0];
    EXPECT_EQ(line.text, "one two");
    EXPECT_EQ(line.words.size(), 2u);
    EXPECT_EQ(line.words[1].c, 0.0);
    EXPECT_EQ(line.cueState, CueState::Lit);
    EXPECT_EQ(line.coreStartDownbeat, 1.1);
    EXPECT_EQ(line.cueGroup, "cg");
    EXPECT_EQ(line.transitionHalf, "from");
    EXPECT_FALSE(line.lineCueState);
}

// One bad value fails the parse even when it sits deep in a nested list; the entry is not dropped.
// Null counts as missing for a required key but as absent for an optional one, so
// main_vocal_lines=null fails and from_clip_id=null parses.
TEST(MixSegmentView, StrictKeysFailTheWholeSection)
{
    struct Case
    {
        const char *edit;
        const char *message; // empty: parses
    };
    // The last two rows break the agreement between the main flags. The base has main_on true and
    // main_chosen false; turning main_on off without choosing it contradicts the default, and
    // removing main_chosen leaves one flag without the other.
    const Case cases[] = {
        {"main_vocal_lines", "missing key \"main_vocal_lines\" (expected array)"},
        {"main_vocal_lines=null", "missing key \"main_vocal_lines\" (expected array)"},
        {"section_vocal_lines=[3]", "key \"section_vocal_lines\": expected array of objects, found int"},
        {"secondary_mains=\"x\"", "key \"secondary_mains\": expected array, found string"},
        {"secondary_mains", ""},
        {"secondary_mains=[{\"is_transition\":true}]", "missing key \"to_clip_id\" (expected string)"},
        {"secondary_mains=[{\"to_clip_id\":\"x\",\"is_transition\":true,\"original_index\":\"2\"}]",
         "key \"original_index\": expected number, found string"},
        {"rejected_vocal_segments=[{\"clip_id\":\"r\"}]", "missing key \"segment_index\" (expected number)"},
        {"start_downbeat=\"0\"", "key \"start_downbeat\": expected number, found string"},
        {"bpm", "missing key \"bpm\" (expected number)"},
        {"is_transition=1", "key \"is_transition\": expected bool, found int"},
        {"from_clip_id=7", "key \"from_clip_id\": expected string, found int"},
        {"from_clip_id=null", ""},
        {"segment_type=[]", "key \"segment_type\": expected string, found array"},
        {"compseg_uid=1", "key \"compseg_uid\": expected string, found int"},
        {"seam=\"rated\"", "key \"seam\": expected object, found string"},
        // only the seam's two maps and its `rated` flag are read leniently
        {"seam={\"base_rating\":\"1\"}", "key \"base_rating\": expected number, found string"},
        {"seam={\"base_rating\":null,\"ratings\":[],\"rated\":1}", ""},
        {"main_on=false", "a Main vocals block is on by default"},
        {"main_chosen", "on and chosen must be booleans"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        auto parsed = MixSegmentView::fromJson(edited(segmentMap(), c.edit));
        if (!*c.message) {
            EXPECT_TRUE(parsed) << parsed.error().text();
            continue;
        }
        // The assertion ends the test here if the parse succeeded, because the error below may be
        // read only from a failed result.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

// Truncation goes toward zero: 3.9 gives 3 and -2.7 gives -2, where rounding down would give -3.
// Integer fields therefore accept real numbers instead of failing on them.
TEST(MixSegmentView, IntFieldsTruncateAnyNumber)
{
    auto parsed = MixSegmentView::fromJson(edited(segmentMap(), "compseg_index=3.9"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)->compsegIndex, 3);
    auto negative = MixSegmentView::fromJson(edited(segmentMap(), "compseg_index=-2.7"));
    ASSERT_TRUE(negative);
    EXPECT_EQ((*negative)->compsegIndex, -2);
    auto line = VocalLineView::fromJson(lineWith("line_index=2.5"));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)->lineIndex, 2);
}

// Covers both type errors and the way lane, on, chosen and the effective cue combine into the
// unit's cue and an optional separate line cue.
TEST(VocalLineView, StrictAndCueRulesTable)
{
    struct Case
    {
        const char *edit;
        const char *error; // nullptr: parses
        CueState cue;
        std::optional<CueState> lineCue;
    };
    // In rows that expect an error the two cue columns are never compared, so {} is only filler.
    // The base line is on, chosen and "lit" in the section lane. Turning off both flags gives None
    // although effective_cue still says "lit". In the last row chosen stays true while on is
    // false, so the unit itself is Dim and line_on adds no line cue. With no lane, the default
    // check is skipped.
    const Case cases[] = {
        {"clip_id", "missing key \"clip_id\" (expected string)", {}, {}},
        {"text=5", "key \"text\": expected string, found int", {}, {}},
        {"words", nullptr, CueState::Lit, std::nullopt},
        {"words=[{\"s\":1}]", "missing key \"e\" (expected number)", {}, {}},
        {"words=[1]", "key \"words\": expected array of objects, found int", {}, {}},
        {"word_quality=\"high\"", "key \"word_quality\": expected number, found string", {}, {}},
        {"lane=1", "key \"lane\": expected string, found int", {}, {}},
        {"line_index=\"0\"", "key \"line_index\": expected number, found string", {}, {}},
        {"line_on=false", nullptr, CueState::Lit, CueState::Dim},
        {"line_on=true", nullptr, CueState::Lit, std::nullopt},
        {"line_on=\"no\"", "line_on is not a boolean", {}, {}},
        {"line_effective_cue=\"dim\"", nullptr, CueState::Lit, CueState::Dim},
        {"line_effective_cue=\"off\"", "unknown cue state", {}, {}},
        {"cue_group=false", "key \"cue_group\": expected string, found bool", {}, {}},
        // the lane decides the default check
        {"lane=\"main\";on=false;chosen=false", "a Main vocals block is on by default", {}, {}},
        {"on=false;chosen=false", nullptr, CueState::None, std::nullopt},
        {"lane=\"other\";on=true;chosen=false", "a Line or Section block is off by default", {}, {}},
        {"lane;on=true;chosen=false", nullptr, CueState::None, std::nullopt},
        {"on;chosen;effective_cue", nullptr, CueState::None, std::nullopt},
        // line_on false only dims a line whose unit is on
        {"on=false;line_on=false", nullptr, CueState::Dim, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        auto line = VocalLineView::fromJson(lineWith(c.edit));
        if (c.error) {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(line) << line.error().text();
        EXPECT_EQ((*line)->cueState, c.cue);
        EXPECT_EQ((*line)->lineCueState, c.lineCue);
    }
}

// Absence is never a failure for these keys. The base map already lacks secondary_mains, so that
// edit leaves it as it was, and its null seam reads as no seam.
TEST(MixSegmentView, AbsentOptionalListsAreEmpty)
{
    auto parsed = MixSegmentView::fromJson(edited(segmentMap(), "secondary_mains"));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)->secondaryMains.empty());
    EXPECT_TRUE((*parsed)->rejectedVocalSegments.empty());
    EXPECT_FALSE((*parsed)->seam);
    auto line = VocalLineView::fromJson(lineWith("words;word_quality"));
    ASSERT_TRUE(line);
    EXPECT_TRUE((*line)->words.empty());
    EXPECT_EQ((*line)->wordQuality, 0);
}

// Setting a cue the line already has returns the same pointer, so an unchanged line can be
// recognised without comparing fields. A real change gives a new record and leaves the source as
// it was.
TEST(VocalLineView, CopiesKeepIdentityWhenNothingChanges)
{
    auto line = *VocalLineView::fromJson(objectOf(kLine));
    EXPECT_EQ(VocalLineView::withCue(line, CueState::Lit).get(), line.get());
    EXPECT_EQ(VocalLineView::withLineCue(line, std::nullopt).get(), line.get());
    auto dimmed = VocalLineView::withCue(line, CueState::Dim);
    ASSERT_NE(dimmed.get(), line.get());
    EXPECT_EQ(dimmed->cueState, CueState::Dim);
    EXPECT_EQ(dimmed->text, line->text);
    EXPECT_EQ(line->cueState, CueState::Lit);
    auto lineOff = VocalLineView::withLineCue(line, CueState::Dim);
    EXPECT_NE(lineOff.get(), line.get());
    // The shortcut also holds when the line cue has a value, not just when both are empty.
    EXPECT_EQ(VocalLineView::withLineCue(lineOff, CueState::Dim).get(), lineOff.get());
}

// A flag of the wrong type reads as false, a map of the wrong type as empty, and a non-numeric
// entry such as "b" is skipped, all without failing the parse.
TEST(SeamView, InnerMapsAreLenient)
{
    const auto seam = valueOf(R"({"rated":"yes","ratings":{"z":0.25,"a":0.5,"b":"x"},"thresholds":7})");
    auto parsed = SeamView::fromJson(&seam);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(*parsed);
    EXPECT_FALSE((*parsed)->rated);
    // The expected list puts "z" before "a", so storing the numbers sorted by name would fail
    // here.
    EXPECT_EQ((*parsed)->ratings, (NamedNumbers{{"z", 0.25}, {"a", 0.5}})) << "numbers only, in the order sent";
    EXPECT_TRUE((*parsed)->thresholds.empty());
    EXPECT_EQ((*parsed)->baseRating, 0.0);
    const json::value null;
    // The single dereference opens the successful result and tests the seam inside it. A JSON null
    // and a null pointer both mean no seam, not an error.
    EXPECT_FALSE(*SeamView::fromJson(&null));
    EXPECT_FALSE(*SeamView::fromJson(nullptr));
}

// An integer grid_id wins, then a boolean use_alternate gives 1 or 0. The two functions differ
// only when neither is usable: one returns 0, the other nothing. So a grid_id of 2.0 with
// use_alternate true falls through to 1.
TEST(GridId, IntegersOnly)
{
    struct Case
    {
        const char *map;
        int grid;
        std::optional<int> orNull;
    };
    const Case cases[] = {
        {R"({})", 0, std::nullopt},
        {R"({"use_alternate":false})", 0, 0},
        {R"({"use_alternate":true})", 1, 1},
        {R"({"grid_id":2,"use_alternate":true})", 2, 2},
        // a real number with a whole value is not an integer
        {R"({"grid_id":2.0})", 0, std::nullopt},
        {R"({"grid_id":2.0,"use_alternate":true})", 1, 1},
        {R"({"use_alternate":"true"})", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        EXPECT_EQ(gridIdFromWire(objectOf(c.map)), c.grid);
        EXPECT_EQ(gridIdFromWireOrNull(objectOf(c.map)), c.orNull);
    }
}

TEST(PlanIntentView, SkipsUnreadableEntriesButNotABadCreatedAt)
{
    // Of the four entries, the number, the one without an id and the one with an empty id are
    // dropped. The fourth stays although its binding is a number, which reads as an empty string.
    const auto list = valueOf(R"([3, {"type":"avoid"}, {"intent_id":"","type":"avoid"},
        {"intent_id":"i1","type":"energy_span","binding":7,"target":{"energy":"H"},"created_at":1700000000.5}])");
    auto intents = parsePlanIntents(list.get_array());
    ASSERT_TRUE(intents) << intents.error().text();
    ASSERT_EQ(intents->size(), 1u);
    EXPECT_EQ((*intents)[0].intentId, "i1");
    EXPECT_EQ((*intents)[0].binding, "");
    EXPECT_EQ(encodeJson((*intents)[0].target), R"({"energy":"H"})");

    // A wrongly typed created_at fails the entire list instead of dropping its entry.
    auto bad = parsePlanIntents(valueOf(R"([{"intent_id":"i","type":"avoid","created_at":"today"}])").get_array());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "key \"created_at\": expected number, found string");
    auto noTarget = PlanIntentView::fromJson(valueOf(R"({"intent_id":"i","type":"avoid","target":[1]})"));
    // Two layers are checked: the outer one says there was no type failure, the inner one that the
    // entry yielded an intent. A target that is not an object becomes an empty one.
    ASSERT_TRUE(noTarget && *noTarget);
    EXPECT_TRUE((*noTarget)->target.empty());
}

// Text values are trimmed and blank ones give no line, so a clip id of two spaces vanishes and "
// c1 " is named as "c1". A downbeat range needs both ends as numbers. Its ends show at most one
// decimal, so 7.0 prints as 7 and 7.3333 as 7.3.
TEST(PlanIntentView, TargetLinesTable)
{
    const auto clipNamer = [](std::string_view id) { return "Song " + std::string(id); };
    struct Case
    {
        const char *target;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {R"({"clip_id":"  ","energy":"Q","from_downbeat":8,"to_downbeat":16.5})", {"Unknown", "Downbeats 8 to 16.5"}},
        {R"({"clip_id":" c1 ","artist":" Ann ","theme":"rain","energy":"H"})",
         {"Song c1", "Ann", "rain", "High (chorus-like)"}},
        {R"({"from_downbeat":7.0,"to_downbeat":7.3333})", {"Downbeats 7 to 7.3"}},
        {R"({"from_downbeat":7.5})", {}},
        {R"({"from_downbeat":"1","to_downbeat":2,"artist":3})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        PlanIntentView intent;
        // The intent is filled by hand rather than parsed, so the lines depend on the target
        // alone.
        intent.target = objectOf(c.target);
        EXPECT_EQ(intent.targetLines(clipNamer, planEnergyName), c.lines);
    }
    EXPECT_EQ(planEnergyName("0"), "Transition point");
    EXPECT_EQ(planEnergyName("L"), "Low (intro, outro or break)");
    EXPECT_EQ(planEnergyName("M"), "Medium (verse-like)");
}

TEST(VocalLineView, ReadsTheSameWhateverTheOrderOfItsKeys)
{
    // Keys are looked for from where the last one was found: a map in another order, or with a
    // key absent whose length another key shares ("line_on" and "clip_id"), reads the same.
    const auto wire = objectOf(kLine);
    json::object reversed;
    // Walks backwards, stepping before each read because end() refers to no element. Boost.JSON
    // objects keep insertion order, so the new map really presents its keys last to first.
    for (auto it = wire.end(); it != wire.begin();) {
        --it;
        reversed.emplace(it->key(), it->value());
    }
    // line_on is new to both maps, so the edit adds it after all the other keys.
    for (const auto &map : {reversed, edited(wire, "line_on=false"), edited(reversed, "line_on=false")}) {
        SCOPED_TRACE(encodeJson(map));
        const auto line = VocalLineView::fromJson(map);
        ASSERT_TRUE(line) << line.error().text();
        const auto &l = **line;
        EXPECT_EQ(l.clipId, "c1");
        EXPECT_EQ(l.text, "one two");
        EXPECT_EQ(l.endDownbeat, 2.0);
        ASSERT_EQ(l.words.size(), 2u);
        EXPECT_EQ(l.words[0].c, 0.9);
        EXPECT_EQ(l.words[1].end, 2.0);
        EXPECT_EQ(l.wordQuality, 0.8);
        EXPECT_EQ(l.segrefId, "sr-1");
        EXPECT_EQ(l.lineIndex, 0);
        EXPECT_EQ(l.wordSource, "aligned");
        EXPECT_EQ(l.cueState, CueState::Lit);
        EXPECT_EQ(l.coreEndDownbeat, 1.9);
        EXPECT_EQ(l.transitionHalf, "from");
        // The unit is on in these maps, so line_on=false dims the line; without the key there is
        // no line cue.
        EXPECT_EQ(l.lineCueState, map.contains("line_on") ? std::optional(CueState::Dim) : std::nullopt);
    }
}

TEST(WordTiming, EveryWordShapeReadsAsItsFieldsSay)
{
    // The engine's own shape is read at once; any other must not be mistaken for it.
    struct Case
    {
        const char *map;
        std::optional<WordTiming> read; // none: a type failure
    };
    // Integers are accepted beside reals, key order does not matter and extra keys are ignored. A
    // missing or null "c" reads as 0, but one of the wrong type fails. "s" and "e" are required,
    // so a null "e" fails. The row with "x" as third key must not have 0.5 taken for "c".
    const Case cases[] = {
        {R"({"s":1.25,"e":2.5,"c":0.5})", WordTiming{1.25, 2.5, 0.5}},
        {R"({"s":1.25,"e":2,"c":0.5})", WordTiming{1.25, 2, 0.5}},
        {R"({"e":2.5,"s":1.25,"c":0.5})", WordTiming{1.25, 2.5, 0.5}},
        {R"({"s":1.25,"e":2.5,"x":0.5})", WordTiming{1.25, 2.5, 0}},
        {R"({"s":1.25,"e":2,"c":null})", WordTiming{1.25, 2, 0}},
        {R"({"s":1.25,"e":2})", WordTiming{1.25, 2, 0}},
        {R"({"s":1.25,"e":2,"c":0.5,"d":1})", WordTiming{1.25, 2, 0.5}},
        {R"({"s":"1.25","e":2,"c":0.5})", std::nullopt},
        {R"({"s":1.25,"e":2,"c":true})", std::nullopt},
        {R"({"s":1.25,"c":0.5,"e":null})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        const auto parsed = WordTiming::fromJson(objectOf(c.map));
        ASSERT_EQ(bool(parsed), c.read.has_value());
        if (c.read) {
            // Exact comparison works because 1.25, 2.5 and 0.5 have exact binary forms.
            EXPECT_EQ(parsed->start, c.read->start);
            EXPECT_EQ(parsed->end, c.read->end);
            EXPECT_EQ(parsed->c, c.read->c);
        }
    }
}
