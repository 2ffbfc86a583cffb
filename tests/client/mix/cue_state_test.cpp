/*
 * Pins how cue states, cue targets and cue replies are read from JSON and written back, down to
 * the exact error messages and key order. The tests build on one another: single words and targets
 * come first, then the on/chosen flags, then whole replies that combine them, and last the
 * outgoing frames. Failures on incoming data are checked as returned errors with a kind, a message
 * and a source, while misuse by calling code is checked as thrown exceptions.
 */
#include "models/mix/cue_state.h"

#include "mix_test_util.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Lets a temporary be passed where a pointer is wanted. The temporary dies at the end of the full
// expression, so the pointer may be used within that one call but must not be stored.
const json::value *ptr(const json::value &v)
{
    return &v;
}

} // namespace

TEST(CueState, FromWireReadsTheThreeWordsAndNull)
{
    const json::value null;
    // An absent key (null pointer), a JSON null and the word "default" all mean the same state,
    // None.
    EXPECT_EQ(*cueStateFromWire(nullptr), CueState::None);
    EXPECT_EQ(*cueStateFromWire(&null), CueState::None);
    EXPECT_EQ(*cueStateFromWire(ptr(json::value("default"))), CueState::None);
    EXPECT_EQ(*cueStateFromWire(ptr(json::value("lit"))), CueState::Lit);
    EXPECT_EQ(*cueStateFromWire(ptr(json::value("dim"))), CueState::Dim);
    // Matching is case sensitive, and numbers and booleans are refused rather than converted.
    for (const json::value &bad : {json::value("LIT"), json::value(1), json::value(true)}) {
        auto state = cueStateFromWire(&bad);
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().message, "unknown cue state");
        EXPECT_EQ(state.error().kind, MixWireError::Kind::Format);
    }
    // The source is the bare text LIT without JSON quotes.
    EXPECT_EQ(cueStateFromWire(ptr(json::value("LIT"))).error().source, "LIT");
    // Each state has to survive writing and reading back, so the two functions must change
    // together.
    for (CueState s : {CueState::None, CueState::Lit, CueState::Dim}) {
        const json::value word(cueStateToWire(s));
        EXPECT_EQ(*cueStateFromWire(&word), s);
    }
    EXPECT_EQ(cueStateText(CueState::Dim), "CueState.dim");
}

TEST(CueState, NextOnFollowsTheLaneDefaultOnlyForNone)
{
    // None has no choice of its own, so the next state is the opposite of the lane's default: Main
    // is on by default and goes to Dim, while Line and Section are off and go to Lit.
    EXPECT_EQ(cueStateNextOn(CueState::None, "main"), CueState::Dim);
    EXPECT_EQ(cueStateNextOn(CueState::None, "line"), CueState::Lit);
    EXPECT_EQ(cueStateNextOn(CueState::None, "section"), CueState::Lit);
    // Once a state is chosen the lane is not consulted, which is why the unknown lane "vocals" is
    // accepted here and refused below for None.
    EXPECT_EQ(cueStateNextOn(CueState::Lit, "vocals"), CueState::Dim);
    EXPECT_EQ(cueStateNextOn(CueState::Dim, "vocals"), CueState::Lit);
    try {
        (void)cueStateNextOn(CueState::None, "vocals");
        FAIL() << "expected an argument error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "laneId");
        EXPECT_STREQ(e.what(), "unknown lane — expected one of line, section, main");
        EXPECT_EQ(e.invalidValue(), "vocals");
    }
}

TEST(CueState, FromViewTable)
{
    struct Case
    {
        const char *name;
        const char *map; // on, chosen, effective_cue
        // True stands for a lane that is on by default, false for one that is off, and an empty
        // value skips the check of the flags against the default.
        std::optional<bool> laneDefault;
        // Either this is set and the two texts are null, or it is empty and both texts are given;
        // the loop below picks its checks by it.
        std::optional<CueState> state;
        const char *error;
        const char *source;
    };
    // The rows hang on the flags. Without either flag the effective_cue word decides; with only
    // one, or one of the wrong type, reading fails. When chosen is false, on must equal the lane
    // default: true/false gives None for default true, an error for default false, and None again
    // when no default is given. When chosen is true, on alone picks Lit or Dim.
    const Case cases[] = {
        {"only effective cue", R"({"effective_cue":"lit"})", true, CueState::Lit, nullptr, nullptr},
        {"nothing at all", R"({})", false, CueState::None, nullptr, nullptr},
        {"both null use effective", R"({"on":null,"chosen":null,"effective_cue":"dim"})", false, CueState::Dim, nullptr,
         nullptr},
        {"on without chosen", R"({"on":true})", true, std::nullopt, "on and chosen must be booleans", "true/null"},
        {"chosen a string", R"({"on":false,"chosen":"yes"})", false, std::nullopt, "on and chosen must be booleans",
         "false/yes"},
        {"default on and on", R"({"on":true,"chosen":false})", true, CueState::None, nullptr, nullptr},
        {"default on but off", R"({"on":false,"chosen":false})", true, std::nullopt,
         "a Main vocals block is on by default", "false/false"},
        {"default off but on", R"({"on":true,"chosen":false})", false, std::nullopt,
         "a Line or Section block is off by default", "true/false"},
        {"no default, unchosen", R"({"on":true,"chosen":false})", std::nullopt, CueState::None, nullptr, nullptr},
        {"chosen off is dim whatever the default", R"({"on":false,"chosen":true})", true, CueState::Dim, nullptr,
         nullptr},
        {"chosen on is lit", R"({"on":true,"chosen":true})", false, CueState::Lit, nullptr, nullptr},
        // the flags decide even when the word disagrees
        {"flags win over the word", R"({"on":true,"chosen":true,"effective_cue":"dim"})", false, CueState::Lit, nullptr,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = objectOf(c.map);
        // if_contains gives a null pointer for a missing key, so absent and null flags can both be
        // tested. Note the argument order: chosen comes first and on last, while the error source
        // is written as on/chosen, for example "true/null" when only on is present.
        auto state = cueStateFromView(map.if_contains("chosen"), map.if_contains("effective_cue"), c.laneDefault,
                                      map.if_contains("on"));
        if (c.state) {
            ASSERT_TRUE(state) << state.error().text();
            EXPECT_EQ(*state, *c.state);
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error().message, c.error);
            EXPECT_EQ(state.error().source, c.source);
        }
    }
}

TEST(CueTarget, KeysAndWireForms)
{
    const auto unit = CueTarget::unit("section", "sr-1");
    // A key is the lane, a bar, and a tagged id: "seg:" for a unit id, "cs:" for a compseg uid,
    // "ix:" for a compseg index.
    EXPECT_EQ(unit.key(), "section|seg:sr-1");
    EXPECT_EQ(encodeJson(unit.wireTarget()), R"("sr-1")");

    const auto withUid = CueTarget::mainPart(4, std::string("cs-9"));
    // The uid takes precedence in the key; the index 4 appears only in the wire form.
    EXPECT_EQ(withUid.key(), "main|cs:cs-9");
    EXPECT_EQ(encodeJson(withUid.wireTarget()), R"({"compseg_index":4,"part":"main","compseg_uid":"cs-9"})");

    // Without a uid the target still has a key, built from the index, but it cannot be sent:
    // asking for its wire form throws.
    const auto withoutUid = CueTarget::mainPart(4, std::nullopt);
    EXPECT_EQ(withoutUid.key(), "main|ix:4");
    try {
        (void)withoutUid.wireTarget();
        FAIL() << "expected a state error";
    } catch (const StateError &e) {
        EXPECT_STREQ(e.what(), "a Main vocals cue target needs the compseg uid");
    }
    // The main lane is addressed by compseg and not by unit id, so the unit factory refuses it.
    EXPECT_THROW((void)CueTarget::unit("main", "x"), ArgumentError);
}

TEST(CueTarget, WireRoundTripAndRefusals)
{
    // One target of each shape, since a unit travels as a plain string and a Main part as a map.
    for (const auto &target : {CueTarget::unit("line", "sr-2"), CueTarget::mainPart(7, std::string("cs-7"))}) {
        SCOPED_TRACE(target.key());
        const json::value lane(target.lane());
        const json::value wire = target.wireTarget();
        auto back = CueTarget::fromWire(&lane, &wire);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->key(), target.key());
    }
    // a real index is truncated; a missing uid stays absent
    {
        const json::value lane("main");
        // 3.9 becomes index 3. The uid 5 is not a string and counts as missing instead of failing
        // the read, so the key falls back to "ix:3".
        const json::value wire = valueOf(R"({"compseg_index":3.9,"compseg_uid":5})");
        auto t = CueTarget::fromWire(&lane, &wire);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->key(), "main|ix:3");
    }
    struct Bad
    {
        const char *lane;
        const char *target;
        const char *source;
    };
    // Lane and target shape have to agree: main needs a map with a numeric index, line and section
    // need a string. The lane and target columns are JSON text, hence the inner quotes. The source
    // joins both with a slash, strings bare and maps as JSON, so a null lane with "x" reads
    // "null/x".
    for (const Bad &b :
         {Bad{R"("main")", R"("sr-1")", "main/sr-1"}, Bad{R"("vocals")", R"("sr-1")", "vocals/sr-1"},
          Bad{R"("line")", R"({"compseg_index":1})", R"(line/{"compseg_index":1})"}, Bad{"null", R"("x")", "null/x"},
          Bad{R"("main")", R"({"compseg_index":"1"})", R"(main/{"compseg_index":"1"})"}}) {
        SCOPED_TRACE(b.source);
        const json::value lane = valueOf(b.lane);
        const json::value target = valueOf(b.target);
        auto t = CueTarget::fromWire(&lane, &target);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().message, "unknown cue target");
        EXPECT_EQ(t.error().source, b.source);
    }
}

TEST(CueLinesOff, OffAtEqualityAndHash)
{
    // The braces hold the indices of the lines that are off, then the flag that turns all of them
    // off.
    const CueLinesOff some{{1, 3}, false};
    EXPECT_TRUE(some.offAt(3));
    EXPECT_FALSE(some.offAt(2));
    // A line without an index cannot be found in the set, so only the all flag can turn it off.
    EXPECT_FALSE(some.offAt(std::nullopt));
    const CueLinesOff all{{}, true};
    EXPECT_TRUE(all.offAt(std::nullopt));
    EXPECT_TRUE(all.offAt(9));

    // The indices are given in the other order on purpose: order must affect neither equality nor
    // the hash.
    const CueLinesOff same{{3, 1}, false};
    EXPECT_EQ(some, same);
    EXPECT_EQ(CueLinesOffHash{}(some), CueLinesOffHash{}(same));
    // The all flag takes part in equality even when the indices match.
    EXPECT_NE(some, (CueLinesOff{{1, 3}, true}));
    // some and same collapse into one entry, so three values leave two.
    std::unordered_set<CueLinesOff, CueLinesOffHash> set{some, same, all};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(some.text(), "CueLinesOff({1, 3}, all: false)");
}

TEST(CueBlockState, OfTable)
{
    // The pair is on, then chosen. A Dim or Lit state decides on by itself and counts as chosen,
    // whatever the default; None takes on from the default and is not chosen.
    EXPECT_EQ(CueBlockState::of(CueState::Dim, true), (CueBlockState{false, true}));
    EXPECT_EQ(CueBlockState::of(CueState::Lit, false), (CueBlockState{true, true}));
    EXPECT_EQ(CueBlockState::of(CueState::None, true), (CueBlockState{true, false}));
    EXPECT_EQ(CueBlockState::of(CueState::None, false), (CueBlockState{false, false}));
    EXPECT_EQ(CueBlockState::of(CueState::Lit, true).text(), "CueBlockState(on: true, chosen: true)");
}

TEST(CueReply, ReadsPiecesLooksAndDimmed)
{
    // The pieces are bare unit ids that take their lane from the reply's top level, whereas looks
    // and dimmed entries each carry a lane of their own. That lets one section reply also hold a
    // main look and a line entry.
    const auto reply = objectOf(R"({"status":"success","lane":"section","pieces":["sr-a","sr-b"],
        "looks":[{"lane":"section","target":"sr-a","on":true,"chosen":true,"lines_off":[2],"all_lines_off":false},
                 {"lane":"main","target":{"compseg_index":2,"compseg_uid":"cs-2"},"on":true,"chosen":false,
                  "lines_off":[],"all_lines_off":true}],
        "dimmed":[{"lane":"line","target":"sr-z"}]})");
    auto parsed = CueReply::fromReply(reply);
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->pieces.size(), 2u);
    EXPECT_EQ(parsed->pieces[1].key(), "section|seg:sr-b");
    ASSERT_EQ(parsed->looks.size(), 2u);
    EXPECT_EQ(parsed->looks[0].state, CueState::Lit);
    EXPECT_EQ(parsed->looks[0].linesOff, (CueLinesOff{{2}, false}));
    EXPECT_EQ(parsed->looks[1].target.key(), "main|cs:cs-2");
    // on true with chosen false is the Main default, so it reads as None. The same flags on a Line
    // block are an error in the table below.
    EXPECT_EQ(parsed->looks[1].state, CueState::None);
    EXPECT_TRUE(parsed->looks[1].linesOff.all);
    ASSERT_EQ(parsed->dimmed.size(), 1u);
    EXPECT_EQ(parsed->dimmed[0].key(), "line|seg:sr-z");

    // Missing lists are read as empty and are not errors.
    auto empty = CueReply::fromReply(objectOf(R"({"status":"success"})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->looks.empty() && empty->dimmed.empty() && empty->pieces.empty());
}

TEST(CueReply, ErrorsTable)
{
    struct Case
    {
        const char *reply;
        MixWireError::Kind kind;
        const char *message;
        const char *source;
    };
    // Each row breaks one rule, and its source names the smallest faulty part: the entry 2.5
    // rather than the whole lines_off list, but the whole look when all_lines_off is missing.
    // Pieces need a usable lane: with none given the first entry is refused as Format, while the
    // known but unsuitable "main" is an Argument error. Errors from reading flags or targets come
    // through with their own messages.
    const Case cases[] = {
        {R"({"pieces":"sr-a"})", MixWireError::Kind::Format, "pieces is not a list", "sr-a"},
        {R"({"lane":"section","pieces":[1]})", MixWireError::Kind::Format, "pieces entry is not a unit id", "1"},
        {R"({"pieces":["sr-a"]})", MixWireError::Kind::Format, "pieces entry is not a unit id", "sr-a"},
        {R"({"lane":"main","pieces":["a","b"]})", MixWireError::Kind::Argument, "expected line or section", "main"},
        {R"({"looks":{}})", MixWireError::Kind::Format, "looks is not a list", "{}"},
        {R"({"looks":[3]})", MixWireError::Kind::Format, "looks entry is not a map", "3"},
        {R"({"looks":[{"lane":"line","target":"a","on":true,"chosen":true,"lines_off":[]}]})",
         MixWireError::Kind::Format, "looks entry needs lines_off and all_lines_off",
         R"({"lane":"line","target":"a","on":true,"chosen":true,"lines_off":[]})"},
        {R"({"looks":[{"lane":"line","target":"a","on":true,"chosen":true,"lines_off":[1,2.5],"all_lines_off":false}]})",
         MixWireError::Kind::Format, "lines_off entry is not a line index", "2.5"},
        // a whole real is still not a line index
        {R"({"looks":[{"lane":"line","target":"a","on":true,"chosen":true,"lines_off":[2.0],"all_lines_off":false}]})",
         MixWireError::Kind::Format, "lines_off entry is not a line index", "2.0"},
        {R"({"looks":[{"lane":"line","target":"a","on":true,"chosen":false,"lines_off":[],"all_lines_off":false}]})",
         MixWireError::Kind::Format, "a Line or Section block is off by default", "true/false"},
        {R"({"dimmed":{}})", MixWireError::Kind::Format, "dimmed is not a list", "{}"},
        {R"({"dimmed":["a"]})", MixWireError::Kind::Format, "dimmed entry is not a map", "a"},
        {R"({"dimmed":[{"lane":"main","target":"a"}]})", MixWireError::Kind::Format, "unknown cue target", "main/a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        auto parsed = CueReply::fromReply(objectOf(c.reply));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, c.kind);
        EXPECT_EQ(parsed.error().message, c.message);
        EXPECT_EQ(parsed.error().source, c.source);
    }
}

TEST(CueFrames, SetVocalCueKeepsOrderAndLeavesOnOutForDefault)
{
    // Frames are compared as encoded text, so moving a key in the builder breaks these checks even
    // though the JSON would mean the same.
    EXPECT_EQ(encodeJson(setVocalCueFrame(CueTarget::unit("line", "sr-1"), CueState::Lit, 12, "a7")),
              R"({"action":"set_vocal_cue","lane":"line","target":"sr-1","state":"lit","on":true,"chosen":true,)"
              R"("gesture_seq":12,"request_id":"a7"})");
    // None is sent as state "default" with chosen false and no on key, since on then follows from
    // the lane and is not the sender's to state.
    EXPECT_EQ(encodeJson(setVocalCueFrame(CueTarget::mainPart(3, std::string("cs-3")), CueState::None, 1, "a1")),
              R"({"action":"set_vocal_cue","lane":"main","target":{"compseg_index":3,"part":"main",)"
              R"("compseg_uid":"cs-3"},"state":"default","chosen":false,"gesture_seq":1,"request_id":"a1"})");
    // Building the frame needs the target's wire form, so a Main target known only by index throws
    // the same StateError as wireTarget.
    EXPECT_THROW((void)setVocalCueFrame(CueTarget::mainPart(3, std::nullopt), CueState::Dim, 1, "a1"), StateError);
    EXPECT_EQ(encodeJson(setCueModeFrame(true)), R"({"action":"set_cue_mode","enabled":true})");
}
