/*
 * These tests fix the behaviour of the frame layer: numbering outgoing frames, sorting incoming
 * ones, deciding when a busy reply is retried, cutting frames down for display, and decoding
 * simple frames on a faster path. Most feed JSON text through a parsing helper into one small
 * function and compare the result with a table of cases. The flat decoder is checked against the
 * general one instead, so the general decoder is the reference for what a text means. Only the
 * sequencer carries state from call to call, which makes the order of its calls part of that test.
 */
#include "services/engine_link/frame_codec.h"

#include <gtest/gtest.h>

using namespace engine_link;

namespace {
// Uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function
// returning void. A text that fails to parse is therefore reported and the test goes on with an
// empty object.
json::object obj(std::string_view text)
{
    auto v = parseJson(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    return v ? v->get_object() : json::object{};
}
} // namespace

TEST(FrameSequencer, OneCounterBehindEveryPrefixAndClientSeqPerConnection)
{
    // The statements below share this one sequencer, and each expected number depends on the calls
    // before it. Ids of all kinds draw on a single counter, so c0, a1 and hb2 are followed by f3
    // for the first frame.
    FrameSequencer seq;
    EXPECT_EQ(seq.takeRequestId(RequestIdKind::Request), "c0");
    EXPECT_EQ(seq.takeRequestId(RequestIdKind::Gesture), "a1");
    EXPECT_EQ(seq.takeRequestId(RequestIdKind::Heartbeat), "hb2");
    EXPECT_EQ(encodeJson(seq.frame(obj(R"({"action":"x","b":1})"))),
              R"({"action":"x","b":1,"request_id":"f3","client_seq":0})");
    // A caller's own id is kept, even one that is not text.
    EXPECT_EQ(encodeJson(seq.frame(obj(R"({"action":"y","request_id":7})"))),
              R"({"action":"y","request_id":7,"client_seq":1})");
    // Two frames have gone out, numbered 0 and 1. The second brought its own request id, so it
    // used up a client_seq but no generated id, which is why the next generated one is f4.
    EXPECT_EQ(seq.lastSentClientSeq(), 1);

    // A restart resets only the client_seq side: the next is 0, and -1 stands for nothing sent yet
    // on this connection.
    seq.restartConnection();
    EXPECT_EQ(seq.nextClientSeq(), 0);
    EXPECT_EQ(seq.lastSentClientSeq(), -1);
    EXPECT_EQ(encodeJson(seq.frame(obj(R"({"action":"z"})"))), R"({"action":"z","request_id":"f4","client_seq":0})")
        << "the id counter never restarts";
}

TEST(FrameCodec, ClassifiesInboundFrames)
{
    struct Case
    {
        const char *frame;
        bool header;
        // A null here or in the next field means the function must return no value. A frame that
        // opens an assembly or belongs to one yields no counting id, even when it carries a
        // request_id of its own; an empty or non-text request_id yields none either.
        const char *chunkOf;
        const char *counting;
    };
    const Case cases[] = {
        {R"({"request_id":"c1","status":"success"})", false, nullptr, "c1"},
        {R"({"request_id":"","status":"success"})", false, nullptr, nullptr},
        {R"({"request_id":5,"status":"success"})", false, nullptr, nullptr},
        {R"({"request_id":"c2","chunked":true,"total_chunks":3})", true, nullptr, nullptr},
        // "chunked" must be exactly true to open an assembly.
        {R"({"request_id":"c2","chunked":1,"total_chunks":3})", false, nullptr, "c2"},
        {R"({"chunk_of":"c2","seq":0,"data":"{"})", false, "c2", nullptr},
        {R"({"request_id":"c3","chunk_of":"c2","seq":0,"data":"{"})", false, "c2", nullptr},
        {R"({"event":"pool_changed"})", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const auto f = obj(c.frame);
        EXPECT_EQ(isChunkHeader(f), c.header);
        // The null pointer is turned into nullopt before any string_view is built, since building
        // one from a null pointer is undefined behaviour.
        EXPECT_EQ(chunkOf(f), c.chunkOf ? std::optional<std::string_view>(c.chunkOf) : std::nullopt);
        EXPECT_EQ(countingRequestId(f), c.counting ? std::optional<std::string_view>(c.counting) : std::nullopt);
    }
}

TEST(FrameCodec, BusyRepliesAndTheirWait)
{
    struct Case
    {
        const char *reply;
        bool retryable;
        // The wait depends on the hint alone, not on the status: a success reply with hint 100
        // still gives 100 though it is not retryable. Fractions are dropped (99.9 gives 99), and
        // the result is held between 0 and 2500.
        std::int64_t waitMs;
        // Text is passed through as it stands, another JSON value is given in encoded form, and a
        // missing or null holder gives no value.
        const char *heldBy;
    };
    const Case cases[] = {
        {R"({"status":"processing","retry_hint":250})", true, 250, nullptr},
        {R"({"status":"overloaded","retry_hint":99.9,"held_by":"scan"})", true, 99, "scan"},
        {R"({"status":"processing","retry_hint":9000})", true, 2500, nullptr},
        {R"({"status":"processing","retry_hint":-4})", true, 0, nullptr},
        // A hint that is not a number still marks the reply busy; the retry comes at once.
        {R"({"status":"processing","retry_hint":"soon","held_by":{"job":3}})", true, 0, R"({"job":3})"},
        {R"({"status":"processing","held_by":null})", false, 0, nullptr},
        {R"({"status":"overloaded","retry_hint":null})", false, 0, nullptr},
        {R"({"status":"warming","retry_hint":100})", false, 100, nullptr},
        {R"({"status":"success","retry_hint":100})", false, 100, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        const auto r = obj(c.reply);
        EXPECT_EQ(isRetryableBusyReply(r), c.retryable);
        EXPECT_EQ(busyRetryWaitMs(r), c.waitMs);
        EXPECT_EQ(heldByText(r), c.heldBy ? std::optional<std::string>(c.heldBy) : std::nullopt);
    }
}

TEST(FrameCodec, BusyBudgetEndsAtTheThirdAttemptTheWindowOrTheDeadline)
{
    struct Case
    {
        const char *name;
        int attempt;
        // The wait is added to the current time and the sum is compared with both limits, where
        // reaching a limit already counts as giving up: 0 + 2500 ends it, 0 + 2499 does not. In
        // the third-attempt case 600 + 250 is well inside both, so the attempt number alone
        // decides.
        std::int64_t now, wait, windowEnd, deadline;
        bool givesUp;
    };
    const Case cases[] = {
        {"first attempt, room left", 1, 0, 250, 2500, 10000, false},
        {"third attempt", 3, 600, 250, 2500, 10000, true},
        {"wait reaches the window exactly", 1, 0, 2500, 2500, 10000, true},
        {"wait just inside the window", 2, 0, 2499, 2500, 10000, false},
        {"wait reaches the deadline", 1, 0, 1000, 2500, 1000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(busyGivesUp(c.attempt, c.now, c.wait, c.windowEnd, c.deadline), c.givesUp);
    }
}

TEST(FrameCodec, RecognisesOnlyTheUnregisteredRefusal)
{
    // Both members have to match: the same status with another error, or the same error under a
    // success status, is not this refusal.
    EXPECT_TRUE(isUnregisteredRefusal(obj(R"({"status":"error","error":"unregistered_connection"})")));
    EXPECT_FALSE(isUnregisteredRefusal(obj(R"({"status":"error","error":"bad_clip"})")));
    EXPECT_FALSE(isUnregisteredRefusal(obj(R"({"status":"success","error":"unregistered_connection"})")));
}

TEST(FrameCodec, DecodesOnlyObjectsAndCutsLongSnippets)
{
    EXPECT_TRUE(decodeInboundFrame(R"({"a":1})"));
    const auto notObject = decodeInboundFrame("[1,2]");
    // Fatal, because the next line reads the error, which exists only when decoding failed.
    ASSERT_FALSE(notObject);
    EXPECT_NE(notObject.error().find("array"), std::string::npos);
    EXPECT_FALSE(decodeInboundFrame("{\"a\":"));

    const std::string longText(500, 'x');
    // The ellipsis comes on top of the 120 characters, and a text of exactly 120 is returned
    // unchanged.
    EXPECT_EQ(frameSnippet(longText), std::string(120, 'x') + "…");
    EXPECT_EQ(frameSnippet(std::string(120, 'y')), std::string(120, 'y'));
    // Characters, not bytes: 130 two-byte letters cut at 120 letters.
    std::string umlauts;
    for (int i = 0; i < 130; ++i)
        umlauts += "ä";
    EXPECT_EQ(frameSnippet(umlauts).size(), 120 * 2 + std::string("…").size());
    // Frames far longer than their snippet: three-byte letters, and four-byte ones (two UTF-16
    // units each) placed so that the 120th unit starts one, which is then left out whole.
    std::string euros;
    for (int i = 0; i < 1000; ++i)
        euros += "€";
    std::string expected;
    for (int i = 0; i < 120; ++i)
        expected += "€";
    EXPECT_EQ(frameSnippet(euros), expected + "…");
    std::string faces = "x";
    for (int i = 0; i < 300; ++i)
        faces += "😀";
    expected = "x";
    // The x takes one unit and 59 faces take 118, making 119. A sixtieth face would need units 120
    // and 121, so it is dropped whole instead of being split.
    for (int i = 0; i < 59; ++i)
        expected += "😀";
    EXPECT_EQ(frameSnippet(faces), expected + "…");
}

TEST(FrameCodec, SnippetOfAFrameNamingASecretIsWithheld)
{
    // The texts below that hold a secret are ones the object decoder refuses, being cut short,
    // followed by stray text, or a list. The key therefore has to be recognised in the raw text,
    // at whatever depth it stands.
    const char *withheld = "(withheld: the frame carries a secret)";
    const struct
    {
        const char *text;
        bool secret;
    } cases[] = {
        {R"({"status":"success","access_token":"tok-123")", true},
        {R"({"refresh_token": "r"} trailing)", true},
        {R"({"event":"guest","join_secret":"s3cr3t",)", true},
        {R"([{"media_token":"m"}])", true},
        {R"({"wifi":{"password":"hunter2"})", true},
        // a key that only contains a secret's name is not the secret's member
        {R"({"access_token_expiry":5,)", false},
        {R"({"status":"success","mix":)", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.secret)
            EXPECT_EQ(frameSnippet(c.text), withheld);
        else
            EXPECT_EQ(frameSnippet(c.text), c.text);
    }
}

TEST(FrameCodec, SnippetOfALongFrameIsWithheldOnlyWhenASecretCouldReachIt)
{
    const std::string padding(600, 'x');
    // A secret past the cut cannot be in the snippet: the frame's start is still shown.
    const std::string late = R"({"status":"success","note":")" + padding + R"(","access_token":"tok-123"})";
    // The secret's key starts after more than 600 characters, far beyond the 120 that are shown.
    const std::string shown = frameSnippet(late);
    EXPECT_EQ(shown.rfind(R"({"status":"success","note":"xxx)", 0), 0U) << shown;
    EXPECT_EQ(shown.find("tok-123"), std::string::npos);
    // A key that starts just before the cut is withheld, though its value lies past it.
    const std::string edge = R"({"n":")" + std::string(110, 'x') + R"(","refresh_token":")" + padding + R"("})";
    // Six characters and 110 of filler put the key's opening quote at offset 118, so only that
    // quote and the letter r fall within the first 120 characters. The check must look beyond the
    // cut to recognise the name.
    EXPECT_EQ(frameSnippet(edge), "(withheld: the frame carries a secret)");
}

namespace {

/// The flat decoder reads `text` as the general parser does, and refuses what that one refuses.
::testing::AssertionResult readsAsTheGeneralParser(const std::string &text)
{
    // Stricter than the table test below, where the flat decoder may decline valid JSON: here both
    // must accept or both refuse. Texts passed in should therefore stay within what the flat
    // decoder handles, such as text and integer members.
    const auto flat = decodeFlatFrame(text);
    const auto general = decodeInboundFrame(text);
    if (flat.has_value() != bool(general))
        return ::testing::AssertionFailure() << (flat ? "only the flat decoder reads it" : "only the general parser reads it");
    if (flat && !(*flat == *general))
        return ::testing::AssertionFailure() << "read differently: " << encodeJson(*flat) << " vs " << encodeJson(*general);
    return ::testing::AssertionSuccess();
}

TEST(FlatFrame, ReadsExactlyWhatTheGeneralParserReadsOrLeavesItToIt)
{
    struct Case
    {
        const char *name;
        std::string text;
        // False does not mean the text is invalid. A real, a literal or a nested object is good
        // JSON that the flat decoder leaves to the general parser, while a bad escape or a leading
        // zero is not JSON at all.
        bool flat;
    };
    const Case cases[] = {
        {"a chunk", R"({"chunk_of":"c1","seq":0,"data":"{\"a\":[1,2.5,\"x\\\"y\"]}"})", true},
        {"spaces and an empty object", " { } ", true},
        {"escapes", R"({"t":"\b\f\n\r\t\/\\\"\u0041\u00e9\u20ac","k":"é"})", true},
        {"negative and zero", R"({"a":-12,"b":0,"c":-0})", true},
        {"the largest integer", R"({"a":9223372036854775807})", true},
        {"an empty key", R"({"":"x"})", true},
        {"past 64 bits", R"({"a":9223372036854775808})", false},
        {"a real", R"({"a":1.0})", false},
        {"an exponent", R"({"a":1e3})", false},
        {"a literal", R"({"a":true})", false},
        {"null", R"({"a":null})", false},
        {"nested", R"({"a":{}})", false},
        {"a list", R"({"a":[]})", false},
        {"a repeated key", R"({"a":1,"a":2})", false},
        {"a surrogate escape", R"({"a":"\ud83d\ude00"})", false},
        {"a bad escape", R"({"a":"\q"})", false},
        {"a control character", "{\"a\":\"x\x01\"}", false},
        {"a leading zero", R"({"a":01})", false},
        {"trailing text", R"({"a":1} x)", false},
        {"not closed", R"({"a":1)", false},
        {"a trailing comma", R"({"a":1,})", false},
        {"a list frame", "[1]", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto flat = decodeFlatFrame(c.text);
        EXPECT_EQ(flat.has_value(), c.flat);
        if (!flat)
            continue;
        const auto general = decodeInboundFrame(c.text);
        ASSERT_TRUE(general) << general.error();
        EXPECT_EQ(encodeJson(*flat), encodeJson(*general));
        EXPECT_EQ(*flat, *general);
    }
}

TEST(FlatFrame, EveryEscapeAndStopReadsAsTheGeneralParserReadsItWhereverItFalls)
{
    // Texts are scanned in blocks: a stop at each offset of a block, in a key and in a value.
    const std::string stops[] = {R"(\")", R"(\\)", R"(\n)", R"(\/)", R"(\u00e9)", R"(\u20ac)", "é", "\x01", "\x1f"};
    // The first stop moves through offsets 0 to 40 of the value, while the gap to the second
    // cycles through 0 to 16. With run 18, for example, there are 18 letters, a stop, one letter,
    // and the stop again.
    for (std::size_t run = 0; run <= 40; ++run) {
        for (const auto &stop : stops) {
            const std::string value = std::string(run, 'x') + stop + std::string(run % 17, 'y') + stop + "z";
            for (const auto &text :
                 {R"({"data":")" + value + R"(","seq":12})", R"({")" + value + R"(":")" + value + "\"}"}) {
                // Fatal, so the first mismatch ends the test instead of repeating itself over the
                // hundreds of texts built here.
                ASSERT_TRUE(readsAsTheGeneralParser(text)) << text;
            }
        }
    }
}

TEST(FlatFrame, AChunkOfEscapedJsonReadsAsTheGeneralParserReadsItAtEveryShift)
{
    // Many stops in one block: escaped quotes a few bytes apart, an escaped backslash before an
    // escaped quote, escapes that end a block or straddle two, and a \u escape or a control
    // character among them.
    const std::string pieces[] = {
        R"({\"clip_id\":\"ab-12\",\"on\":true,\"t\":\"a\\\"b\",\"w\":[{\"s\":1.5}]})",
        R"(\"\"\\\"\\\\\/\"x\n\"\t\")",
        R"(\"k\":\"\u00e9\",\"q\":\"\")",
        "\\\"x\x01\\\"",
    };
    for (const auto &piece : pieces) {
        // Each added letter pushes every stop in the piece one byte further, so each one passes
        // through 34 neighbouring offsets. The piece is written twice so that its end also runs
        // straight into its own beginning.
        for (std::size_t shift = 0; shift <= 33; ++shift) {
            const std::string text =
                R"({"chunk_of":"c1","seq":3,"data":")" + std::string(shift, 'x') + piece + piece + R"("})";
            ASSERT_TRUE(readsAsTheGeneralParser(text)) << text;
        }
    }
}

} // namespace
