#include "kit/json_fast_parse.h"
#include "kit/json_text_reader.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

/// The fast reader gives what the general one gives: the same value (member order, number kinds and
/// reals shown by the writer) or a failure for the same texts.
void expectSameAsGeneral(const std::string &text)
{
    SCOPED_TRACE(testing::Message() << "text: " << text.substr(0, 200));
    const auto general = parseJson(text);
    const auto fast = parseJsonFast(text);
    ASSERT_EQ(bool(fast), bool(general)) << (general ? fast.error() : general.error());
    if (!general) {
        EXPECT_NE(fast.error().find("invalid JSON"), std::string::npos);
        return;
    }
    EXPECT_EQ(encodeJson(*fast), encodeJson(*general));
    EXPECT_EQ(*fast, *general);
}

std::string nested(int depth, const char *open, const char *close, const char *inner = "")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

/// Texts at the edges of what the general parser reads.
std::vector<std::string> edgeTexts()
{
    return {
        // values and containers
        R"({"zeta":1,"alpha":2.0,"mid":{"b":-3,"a":0.1},"list":[1,1.5,"x",true,null],"e":{},"f":[]})",
        " \t\n\r[ 1 , { \"a\" : [ ] } , \"x\" ]\n ",
        "0", "-0", "true", "false", "null", "\"\"", "[[]]", "{\"\":\"\"}",
        // a repeated key: the last one counts
        R"({"a":1,"b":2,"a":3})",
        // integers at the edges of the kinds, and beyond them
        "999999999999999999", "-999999999999999999", "9223372036854775807", "-9223372036854775808",
        "9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775809",
        "123456789012345678901234567890",
        // reals: short, long, leading zeros in the fraction, exponents, the edges of a double
        "0.5", "-0.0", "0.000000000000001", "0.00000000000001", "123456789012345.6", "1234567890123456.7",
        "0.30000000000000004", "1e5", "1E+5", "2.5e-3", "1.8444674407370955e+33", "2.2250738585072011e-308",
        "4.9e-324", "1e-400", "1e400", "-1e999", "1.7976931348623157e308",
        // malformed numbers
        "01", "-", "1.", ".5", "1e", "1e+", "+1", "-01", "0x10", "1.5.2", "NaN", "Infinity",
        // texts: escapes, surrogate pairs, multi-byte characters, and their broken forms
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u00e9\u20ac\ud83d\ude00")", "\"é€😀 mixed with plain text past sixteen\"",
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\u12")", R"("\u12g4")", R"("\q")",
        "\"\x01\"", "\"a\x1f b\"", "\"\x80\"", "\"\xc0\xaf\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        "\"\xf0\x9f\x98\x80\"", "\"\xe0\x80\xaf\"", "\"\xef\xbf\xbf\"", "\"unterminated", "\"escape at the end\\",
        // keys take the same reading as texts
        R"({"k\u00e9y\n":1})", "{\"\xff\":1}",
        // structure
        "", "   ", "{", "}", "[1,2", "[1,]", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}", "{a:1}", "[1 2]", "{\"a\":1}x",
        "{} {}", "tru", "nul", "falsey", "[true false]", "\xef\xbb\xbf{}", "/* no comments */ 1",
        // depth: as deep as the general parser allows, and one deeper
        nested(64, "[", "]"), nested(65, "[", "]"), nested(63, "{\"a\":", "}", "[]"), nested(64, "{\"a\":", "}", "1"),
        nested(64, "{\"a\":", "}", "{}"),
    };
}

} // namespace

TEST(JsonFastParse, ReadsEveryTextAsTheGeneralParserDoes)
{
    for (const auto &text : edgeTexts())
        expectSameAsGeneral(text);
}

TEST(JsonTextReader, SkipsExactlyTheValuesTheGeneralParserReads)
{
    for (const auto &text : edgeTexts()) {
        SCOPED_TRACE(testing::Message() << "text: " << text.substr(0, 200));
        JsonTextReader reader(text);
        bool skipped = reader.skipValue(JsonTextReader::kMaxDepth);
        if (skipped) {
            reader.skipSpace();
            skipped = reader.atEnd();
        }
        EXPECT_EQ(skipped, bool(parseJson(text)));
    }
}

namespace {

/// Takes `inner` of the map under `outer`, as its text, unless told to leave it to the tree.
class RecordingClaim final : public JsonMemberClaim
{
public:
    explicit RecordingClaim(bool takes)
        : m_takes(takes)
    {}
    std::string_view outerKey() const override { return "outer"; }
    std::string_view innerKey() const override { return "inner"; }
    void forget() override
    {
        ++forgotten;
        taken.reset();
    }
    bool read(JsonTextReader &reader, std::size_t depthLeft) override
    {
        reader.skipSpace();
        const char *start = reader.at();
        if (!m_takes || !reader.skipValue(depthLeft))
            return false;
        taken = std::string(reader.between(start, reader.at()));
        return true;
    }

    std::optional<std::string> taken;
    int forgotten = 0;

private:
    const bool m_takes;
};

/// The general parse of `text` with the claimed member, if taken, left out of the outer map.
json::value withoutTaken(const std::string &text, bool taken)
{
    auto value = parseJson(text);
    if (taken)
        (*value).get_object()["outer"].get_object().erase("inner");
    return *value;
}

} // namespace

TEST(JsonFastParse, AClaimTakesOnlyItsMemberAndTheRestReadsAsTheGeneralParserReadsIt)
{
    struct Case
    {
        std::string text;
        std::optional<std::string> taken; // what the claim reads, when it takes it
        int forgotten;
    };
    const Case cases[] = {
        {R"({"a":1,"outer":{"b":[1,2],"inner":{"x":[true,null]} ,"c":"d"},"z":{}})", R"({"x":[true,null]})", 1},
        {R"({"outer":{"inner":"kéy"}})", R"("kéy")", 1},
        // the member elsewhere, or an outer member that is not a map, is not the claim's
        {R"({"inner":1,"x":{"inner":2},"outer":{"y":{"inner":3}}})", std::nullopt, 1},
        {R"({"outer":[{"inner":1}]})", std::nullopt, 1},
        {R"([{"outer":{"inner":1}}])", std::nullopt, 0},
        // a repeated outer map starts afresh; of a repeated member the last taken counts
        {R"({"outer":{"inner":1},"outer":{"b":2}})", std::nullopt, 2},
        {R"({"outer":{"inner":1,"inner":[2]}})", "[2]", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RecordingClaim claim(true);
        const auto fast = parseJsonFast(c.text, {}, &claim);
        ASSERT_TRUE(fast) << fast.error();
        EXPECT_EQ(claim.taken, c.taken);
        EXPECT_EQ(claim.forgotten, c.forgotten);
        // A map that repeats its member keeps the general parse's last value when the claim took none.
        const bool tookFromTheLastMap = c.taken.has_value();
        EXPECT_EQ(*fast, withoutTaken(c.text, tookFromTheLastMap));
    }
}

TEST(JsonFastParse, AClaimThatLeavesItsMemberOrMeetsBrokenTextChangesNothing)
{
    // A claim that declines gives the general parse whole; broken text fails wherever it breaks.
    for (const auto &text : edgeTexts()) {
        const std::string framed = R"({"outer":{"inner":)" + text + "}}";
        RecordingClaim leaves(false);
        const auto left = parseJsonFast(framed, {}, &leaves);
        const auto general = parseJson(framed);
        ASSERT_EQ(bool(left), bool(general)) << framed;
        if (general) {
            EXPECT_EQ(*left, *general);
        }
        RecordingClaim takes(true);
        const auto taken = parseJsonFast(framed, {}, &takes);
        EXPECT_EQ(bool(taken), bool(general)) << framed;
    }
}

TEST(JsonFastParse, RandomDocumentsAndTheirDamagedFormsReadAsTheGeneralParserReadsThem)
{
    // Documents drawn from the shapes the engine sends (long plain texts, short decimals, escapes,
    // deep lists), then cut short, with bytes changed or dropped: every form must read the same.
    std::mt19937_64 random(47);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string atoms[] = {"0",  "-12", "3.25", "0.348", "-0.5",   "129.97", "1e-7",    "18446744073709551615",
                                 "0.1234567890123456", "true", "false", "null", "\"\"", "\"main\"",
                                 "\"caf\\u00e9 \\\"quoted\\\" é\"", "\"a long line of plain words that runs well past a block\""};
    std::function<std::string(int)> document = [&](int depth) -> std::string {
        const int kind = depth > 6 ? 2 : pick(3);
        if (kind == 2)
            return atoms[pick(static_cast<int>(std::size(atoms)))];
        const bool object = kind == 0;
        std::string out(1, object ? '{' : '[');
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
            if (i)
                out += pick(4) == 0 ? " , " : ",";
            if (object)
                out += "\"k" + std::to_string(pick(4)) + "\":";
            out += document(depth + 1);
        }
        out += object ? '}' : ']';
        return out;
    };
    const char damage[] = {'"', '\\', ',', ':', '}', ']', '{', '[', '-', '.', 'e', '0', ' ', '\x01', '\x80', '\xc3'};
    for (int round = 0; round < 3000; ++round) {
        std::string text = document(0);
        expectSameAsGeneral(text);
        if (text.empty())
            continue;
        switch (pick(3)) {
        case 0:
            text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()))));
            break;
        case 1:
            text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] = damage[pick(sizeof damage)];
            break;
        default:
            text.erase(static_cast<std::size_t>(pick(static_cast<int>(text.size()))), 1);
            break;
        }
        expectSameAsGeneral(text);
    }
}

TEST(JsonFastParse, TheLargeMixViewReadsAsTheGeneralParserReadsIt)
{
    const std::string &text = largeMixText();
    ASSERT_FALSE(text.empty()) << "the large mix fixture is missing";
    expectSameAsGeneral(text);
}
