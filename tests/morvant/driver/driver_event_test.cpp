/*
 * Checks the path from raw driver output to typed events. DriverStreamDecoder gathers bytes into
 * lines, and DriverEventParser turns a line into a progress, notice or result event or into an
 * exact error. Tests flatten either outcome with describe, so that a table can hold plain expected
 * strings. JSONValue equality and the replacement of ill-formed UTF-8 are checked on their own,
 * because the event checks lean on both.
 */
#include "core/driver/driver_event.h"
#include "core/json/json_read.h"
#include "core/json/json_value.h"

#include <gtest/gtest.h>

namespace {

// Gives one string for events and errors alike. Absent optional fields read "none", which cannot
// be told from a field holding the text "none", so inputs should avoid that value.
std::string describe(const DriverLineResult &r)
{
    if (!r)
        return r.error().text();
    const auto &event = r.value();
    // std::to_string prints a floating-point value with six decimals, so a fraction of 0.5 appears
    // as 0.500000 in the tables.
    if (const auto *p = std::get_if<DriverProgress>(&event))
        return "progress " + std::to_string(p->step) + "/" + std::to_string(p->steps) + " " + p->labelKey + " "
               + p->label + " " + std::to_string(p->fraction);
    if (const auto *n = std::get_if<DriverNotice>(&event))
        return "notice " + n->code + " " + n->level + " " + (n->userFacing ? "user" : "quiet") + " " + n->message;
    // The last alternative is fetched without a test; std::get throws if the event holds another
    // type, so a new kind of event needs its own branch above.
    const auto &res = std::get<DriverResult>(event);
    // up_to_date has three states: true, false, and none when the driver did not send it.
    return "result " + res.mode + (res.ok ? " ok" : " failed")
           + " up_to_date=" + (res.upToDate ? (*res.upToDate ? "true" : "false") : "none")
           + " class=" + res.failureClass.value_or("none") + " message=" + res.message.value_or("none")
           + " detail=" + res.detail.value_or("none") + " log=" + res.log.value_or("none");
}

// The text must be valid JSON, because the result of readJson is dereferenced without a check.
JSONValue convert(const char *text)
{
    return JSONValue::fromAny(*readJson(text));
}

} // namespace

TEST(JSONValue, ConvertsEveryKindAndKeepsBooleansApartFromNumbers)
{
    // Holds true beside 1 and null beside false, the pairs that a loose conversion would merge.
    const JSONValue v = convert(R"({"t": true, "one": 1, "n": null, "a": [1], "s": "x", "f": false, "o": {}})");
    const JSONValue expected(JSONValue::Object{{"t", JSONValue(true)},
                                               {"one", JSONValue(1.0)},
                                               {"n", JSONValue()},
                                               {"a", JSONValue(JSONValue::Array{JSONValue(1.0)})},
                                               {"s", JSONValue("x")},
                                               {"f", JSONValue(false)},
                                               {"o", JSONValue(JSONValue::Object{})}});
    EXPECT_EQ(v, expected);
    EXPECT_NE(convert("true"), convert("1"));
    EXPECT_EQ(convert("2"), convert("2.0"));
    // A double cannot hold 2^64 - 1; the literal on the right rounds to 2^64. The integer read
    // from the text has to arrive at the same value rather than wrap or turn negative.
    EXPECT_EQ(convert("18446744073709551615"), JSONValue(18446744073709551615.0));
    // Order counts in an array, while the next check shows that the order of keys in an object
    // does not.
    EXPECT_NE(convert("[1, 2]"), convert("[2, 1]"));
    EXPECT_EQ(convert(R"({"a": 1, "b": [null]})"), convert(R"({"b": [null], "a": 1.0})"));
    EXPECT_NE(convert(R"({"a": 1})"), convert(R"({"a": 1, "b": 1})"));
    EXPECT_NE(convert("null"), convert("false"));
}

TEST(DriverEventParser, EachLineGivesItsEventOrItsExactError)
{
    struct Case
    {
        // One line as the driver would print it, without its line feed.
        const char *line;
        const char *expected;
    };
    // Whole numbers may be written as 2.0, but 2.5, "2", true and 1e9 are a wrong type. Null in a
    // required field counts as missing; in an optional one it gives the default, so a notice falls
    // back to info and user facing. Steps is judged before step: 7 of 0 is reported as steps out
    // of range. A failed result needs failure_class first and then message. Surrounding white
    // space is accepted, including the three-byte ideographic space U+3000. Event names are
    // case-sensitive, and text quoted in a notJSON error is escaped.
    const std::vector<Case> cases = {
        {R"({"event":"progress","step":2,"steps":6,"label_key":"mac.engine_menu.setup_step_2","label":"Copying","fraction":0.5})",
         "progress 2/6 mac.engine_menu.setup_step_2 Copying 0.500000"},
        {R"({"event":"progress","step":2.0,"steps":6,"label_key":"k","label":"l","fraction":1})",
         "progress 2/6 k l 1.000000"},
        {" \t{\"event\":\"progress\",\"step\":1,\"steps\":1,\"label_key\":\"k\",\"label\":\"l\",\"fraction\":0}"
         "\xE3\x80\x80",
         "progress 1/1 k l 0.000000"},
        {R"({"event":"progress","step":2.5,"steps":6,"label_key":"k","label":"l","fraction":0.5})",
         "wrongType(event: \"progress\", field: \"step\")"},
        {R"({"event":"progress","step":"2","steps":6,"label_key":"k","label":"l","fraction":0.5})",
         "wrongType(event: \"progress\", field: \"step\")"},
        {R"({"event":"progress","step":true,"steps":6,"label_key":"k","label":"l","fraction":0.5})",
         "wrongType(event: \"progress\", field: \"step\")"},
        {R"({"event":"progress","step":1,"steps":1e9,"label_key":"k","label":"l","fraction":0.5})",
         "wrongType(event: \"progress\", field: \"steps\")"},
        {R"({"event":"progress","step":1,"label_key":"k","label":"l","fraction":0.5})",
         "missingField(event: \"progress\", field: \"steps\")"},
        {R"({"event":"progress","step":1,"steps":null,"label_key":"k","label":"l","fraction":0.5})",
         "missingField(event: \"progress\", field: \"steps\")"},
        {R"({"event":"progress","step":1,"steps":1,"label_key":3,"label":"l","fraction":0.5})",
         "wrongType(event: \"progress\", field: \"label_key\")"},
        {R"({"event":"progress","step":1,"steps":1,"label_key":"k","label":"l","fraction":"half"})",
         "wrongType(event: \"progress\", field: \"fraction\")"},
        {R"({"event":"progress","step":7,"steps":6,"label_key":"k","label":"l","fraction":0.5})",
         "outOfRange(event: \"progress\", field: \"step\")"},
        {R"({"event":"progress","step":0,"steps":6,"label_key":"k","label":"l","fraction":0.5})",
         "outOfRange(event: \"progress\", field: \"step\")"},
        {R"({"event":"progress","step":7,"steps":0,"label_key":"k","label":"l","fraction":0.5})",
         "outOfRange(event: \"progress\", field: \"steps\")"},
        {R"({"event":"progress","step":1,"steps":6,"label_key":"k","label":"l","fraction":1.5})",
         "outOfRange(event: \"progress\", field: \"fraction\")"},
        // A field error outranks a range error of an earlier field.
        {R"({"event":"progress","step":9,"steps":6,"label_key":"k","label":"l"})",
         "missingField(event: \"progress\", field: \"fraction\")"},
        {R"({"event":"notice","code":"c","message":"m"})", "notice c info user m"},
        {R"({"event":"notice","code":"c","message":"m","level":"warning","user_facing":false})",
         "notice c warning quiet m"},
        {R"({"event":"notice","code":"c","message":"m","user_facing":null,"level":null})", "notice c info user m"},
        {R"({"event":"notice","code":"c","message":"m","user_facing":0})",
         "wrongType(event: \"notice\", field: \"user_facing\")"},
        {R"({"event":"notice","code":"c","message":"m","level":1})", "wrongType(event: \"notice\", field: \"level\")"},
        {R"({"event":"notice","message":"m"})", "missingField(event: \"notice\", field: \"code\")"},
        {R"({"event":"result","mode":"first_launch","ok":true})",
         "result first_launch ok up_to_date=none class=none message=none detail=none log=none"},
        {R"({"event":"result","mode":"m","ok":false,"failure_class":"disk_full","message":"Full.","detail":"d","log":"/l","up_to_date":false})",
         "result m failed up_to_date=false class=disk_full message=Full. detail=d log=/l"},
        {R"({"event":"result","mode":"m","ok":false})", "missingField(event: \"result\", field: \"failure_class\")"},
        {R"({"event":"result","mode":"m","ok":false,"failure_class":"x"})",
         "missingField(event: \"result\", field: \"message\")"},
        {R"({"event":"result","mode":"m","ok":"true"})", "wrongType(event: \"result\", field: \"ok\")"},
        {R"({"event":"result","mode":"m","ok":true,"up_to_date":1})",
         "wrongType(event: \"result\", field: \"up_to_date\")"},
        {R"({"event":"result","ok":true})", "missingField(event: \"result\", field: \"mode\")"},
        {R"({"event":"Progress"})", "unknownEvent(\"Progress\")"},
        {R"({"event":null})", "missingField(event: \"\", field: \"event\")"},
        {R"({"step":1})", "missingField(event: \"\", field: \"event\")"},
        {R"({"event":5})", "wrongType(event: \"\", field: \"event\")"},
        {"[1,2]", "notAnObject"},
        {"42", "notAnObject"},
        {"\"text\"", "notAnObject"},
        {"", "notJSON(\"\")"},
        {"   ", "notJSON(\"   \")"},
        {"Installing…", "notJSON(\"Installing…\")"},
        {"{\"event\":", "notJSON(\"{\\\"event\\\":\")"},
        {"tab\there", "notJSON(\"tab\\there\")"},
    };
    for (const auto &c : cases) {
        // Names the input line in a failure report, since the loop shares one assertion.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(DriverEventParser::parse(c.line)), c.expected);
    }
}

TEST(DriverEventParser, AResultKeepsTheWholeLineInRaw)
{
    const auto r = DriverEventParser::parse(
        R"({"event":"result","mode":"uninstall","ok":true,"removed":["/a"],"n":null})");
    // A reference into r, so r has to outlive the checks below.
    const auto &result = std::get<DriverResult>(r.value());
    // Five keys: event, mode, ok, removed and n. Fields without a typed member, such as removed,
    // can be read from here, and a null keeps its key instead of being dropped.
    EXPECT_EQ(result.raw.size(), 5u);
    EXPECT_EQ(result.raw.at("removed"), JSONValue(JSONValue::Array{JSONValue("/a")}));
    EXPECT_TRUE(result.raw.at("n").isNull());
    EXPECT_EQ(result.raw.at("ok"), JSONValue(true));
}

// Feeds one decoder throughout, so bytes left from one call must join the next. The results are
// collected in order and compared at the end, which also catches lost or repeated lines.
TEST(DriverStreamDecoder, CutsLinesAcrossChunksAndDecodesEachLine)
{
    const std::string progress
        = R"({"event":"progress","step":1,"steps":2,"label_key":"k","label":"l","fraction":0.5})";
    DriverStreamDecoder decoder;
    std::vector<std::string> seen;
    // Appends the results of one call, whether it completed no line, one or several.
    const auto take = [&](std::vector<DriverLineResult> results) {
        for (const auto &r : results)
            seen.push_back(describe(r));
    };
    // A line split across three chunks, ended by CR LF.
    take(decoder.feed(progress.substr(0, 10)));
    // Ten bytes hold no line feed, so nothing may come out yet.
    EXPECT_TRUE(seen.empty());
    take(decoder.feed(progress.substr(10, 30)));
    // The pieces are bytes 0 to 9, 10 to 39 and the rest from 40; the line feed at the end of the
    // third completes the event.
    take(decoder.feed(progress.substr(40) + "\r\n"));
    // Two line feeds in a row make an empty line; a notice with invalid UTF-8 in its message.
    take(decoder.feed("\n{\"event\":\"notice\",\"code\":\"c\",\"message\":\"a\xFF"
                      "b\xE2\x82\"}\n"));
    // A last line without its line feed comes out only at the end.
    take(decoder.feed("{\"event\":\"result\",\"mode\":\"m\",\"ok\":true}"));
    // So far these are the progress event, the error for the empty line and the notice. The
    // unfinished result is still held back.
    EXPECT_EQ(seen.size(), 3u);
    take(decoder.finish());
    // A second finish must add nothing, as the first one has already handed over the remainder.
    take(decoder.finish());
    // The stray byte FF and the cut-off pair E2 82 become one U+FFFD each. The literal is split
    // before b because a hex escape would otherwise take that letter as a further digit.
    const std::vector<std::string> expected = {
        "progress 1/2 k l 0.500000",
        "notJSON(\"\")",
        "notice c info user a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD",
        "result m ok up_to_date=none class=none message=none detail=none log=none",
    };
    EXPECT_EQ(seen, expected);
}

// Guards the difference between a remainder and no remainder: after a final line feed the buffer
// is empty, and finish must not report an empty line as notJSON.
TEST(DriverStreamDecoder, ATrailingLineFeedAddsNoLine)
{
    DriverStreamDecoder decoder;
    EXPECT_EQ(decoder.feed("garbage\n").size(), 1u);
    EXPECT_TRUE(decoder.finish().empty());
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach)
{
    // U+FFFD, the replacement character, in its UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    struct Case
    {
        std::string in;
        std::string out;
    };
    // A valid beginning that breaks off counts once, so E2 82 before z gives one replacement and z
    // survives. Bytes that cannot begin or continue a character count singly: ED does not allow A0
    // after it, so ED A0 80 gives three, and C0 AF gives two. Well-formed sequences of two and
    // four bytes pass through unchanged.
    const std::vector<Case> cases = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\xFF", r},
        {"a\xE2\x82"
         "z",
         "a" + r + "z"},
        {"\x80\x80", r + r},
        {"\xED\xA0\x80", r + r + r}, // a surrogate is not UTF-8
        {"\xC0\xAF", r + r},         // overlong
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decodeUtf8Lossy(c.in), c.out);
    }
}
