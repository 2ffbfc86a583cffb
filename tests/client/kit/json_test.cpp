/*
 * Pins the JSON layer: what parseJson() accepts, how encodeJson() writes it back, and how members
 * are read from an object. Parsing reports failure through its result instead of throwing, and
 * reals must come back as the very same double. Members can be read in two ways: the lenient
 * readers give nothing for a missing or wrongly typed member, while the strict ones return an
 * error naming the key, the expected type and what was found.
 */
#include "kit/json.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>

#include <charconv>
#include <cstdlib>
#include <random>
#include <span>

TEST(Json, RoundTripKeepsMemberOrderAndNumberKinds)
{
    // The keys are not in alphabetical order, so sorting would show. 2.0 must keep its fraction to
    // stay a real, and the last number is the largest unsigned 64-bit integer, which a signed one
    // cannot hold.
    const std::string text
        = R"({"zeta":1,"alpha":2.0,"mid":{"b":-3,"a":0.1},"list":[1,1.5,"x",true,null],"big":18446744073709551615})";
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(encodeJson(*parsed), text);
}

TEST(Json, RealsAreShortestRoundTripWithAFraction)
{
    struct Case
    {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {6789.0, "6789.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {123456789012.5, "123456789012.5"},
        // Long mantissas: a reader that is one ulp off breaks the round trip.
        {1.8444674407370954e+33, "1.8444674407370954e+33"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // This text comparison is what guards the sign of -0.0: the value comparison below treats
        // -0.0 and 0.0 as equal.
        EXPECT_EQ(encodeJson(json::value(c.value)), c.text);
        auto back = parseJson(c.text);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->is_double());
        EXPECT_EQ(back->get_double(), c.value);
    }
    // JSON has no way to write NaN, so it is encoded as null and does not come back as a number.
    EXPECT_EQ(encodeJson(json::value(std::numeric_limits<double>::quiet_NaN())), "null");
    // A long mantissa, an integer too large for 64 bits, which must turn into a double, and a
    // value just below the smallest normal double. Here strtod() supplies the expected result.
    for (const char *text :
         {"1.8444674407370955e+33", "1844467440737095546744073709551616", "2.2250738585072011e-308"}) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        ASSERT_TRUE(parsed && parsed->is_double());
        EXPECT_EQ(parsed->get_double(), std::strtod(text, nullptr));
    }
}

TEST(Json, ShortDecimalsReadExactlyAsTheCorrectlyRoundedReaderReadsThem)
{
    // Short decimals skip the second reading, so each must already be the nearest double; the
    // sweep covers every digit count and point position up to and past the short limit.
    std::mt19937_64 random(20261216);
    // The generator has a fixed seed, so each run sees the same texts: 170 pairs of digit count
    // and point position, 200 rounds each, 34,000 in all.
    for (int digits = 1; digits <= 17; ++digits) {
        for (int point = 0; point <= digits; ++point) {
            for (int round = 0; round < 200; ++round) {
                std::string text = (round % 2) ? "-" : "";
                std::string body;
                for (int d = 0; d < digits; ++d)
                    body += static_cast<char>(d == 0 ? '1' + random() % 9 : '0' + random() % 10); // no leading zero
                // point counts the digits after the decimal point. For the body 1234, point 1
                // gives 123.4, point 4 gives 0.1234, and point 0 gives "1234.", which the next
                // step completes to 1234.0 because JSON needs a digit after the point.
                text += point == digits ? "0." + body
                                        : body.substr(0, digits - point) + "." + body.substr(digits - point);
                if (text.back() == '.')
                    text += '0';
                SCOPED_TRACE(text);
                const auto parsed = parseJson(text);
                ASSERT_TRUE(parsed && parsed->is_double());
                double expected = 0;
                // from_chars() takes a leading minus itself, so the signed text can be passed
                // whole.
                std::from_chars(text.data(), text.data() + text.size(), expected);
                ASSERT_EQ(parsed->get_double(), expected);
            }
        }
    }
}

TEST(Json, ATextInPiecesReadsAsTheJoinedText)
{
    // Cuts through these fall inside escapes, multi-byte characters, numbers and literals. Some
    // texts are malformed and must fail however they are cut. The bare 12 has no closing
    // character, so a reader that ended a number with its piece would see 1 and then 2.
    const std::string texts[] = {
        R"({"a":"x\"y\u00e9 é€😀","n":[0,-12,3.25,1.8444674407370955e+33,18446744073709551615,1e-7],"t":true,"z":null} )",
        R"( [ 123456789.125 , "long text that runs on", {"k":{}} ])",
        "{}x",
        "{} {}",
        R"({"a":)",
        R"({"a":"\q"})",
        "12",
    };
    for (const auto &text : texts) {
        const auto whole = parseJson(text);
        // Every cut into two and three pieces, an empty piece among them.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            // The first cut visits every position, the second every third one from there on.
            // Starting at j = i makes the middle piece empty, and i = 0 the first.
            for (std::size_t j = i; j <= text.size(); j += 3) {
                SCOPED_TRACE(text + " cut at " + std::to_string(i) + ", " + std::to_string(j));
                // The pieces are views into text, which outlives them; nothing is copied.
                const std::string_view t(text);
                const std::string_view pieces[] = {t.substr(0, i), t.substr(i, j - i), t.substr(j)};
                const auto read = parseJson(std::span<const std::string_view>(pieces));
                ASSERT_EQ(bool(read), bool(whole));
                if (whole) {
                    ASSERT_EQ(*read, *whole);
                }
            }
        }
    }
    EXPECT_FALSE(parseJson(std::span<const std::string_view>())) << "no pieces are no text";
}

TEST(Json, StringsAreEscapedAndUtf8KeptAsIs)
{
    EXPECT_EQ(encodeJson(json::value("a\"b\\c\n\x01 …")), "\"a\\\"b\\\\c\\n\\u0001 …\"");
}

TEST(Json, ParseErrorIsReportedNotThrown)
{
    // The last two are well-formed JSON, but their numbers exceed the range of a double; they are
    // reported as errors, not read as infinity.
    for (const char *bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1}x", "1e400", "[-1e999]"}) {
        SCOPED_TRACE(bad);
        auto parsed = parseJson(bad);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find("invalid JSON"), std::string::npos);
    }
}

TEST(Json, LenientReadersTreatAWrongTypeAsAbsent)
{
    auto v = parseJson(R"({"s":"x","i":2,"r":2.0,"b":true,"o":{},"a":[],"n":null})");
    ASSERT_TRUE(v);
    const auto &o = v->get_object();
    EXPECT_EQ(jsonString(o, "s"), "x");
    EXPECT_FALSE(jsonString(o, "i"));
    EXPECT_EQ(jsonInt(o, "i"), 2);
    EXPECT_FALSE(jsonInt(o, "r")) << "2.0 is a real, not an integer";
    EXPECT_EQ(jsonNumber(o, "r"), 2.0);
    // Widening goes one way: an integer may be read as a number, but a real is not read as an
    // integer, even when it is whole.
    EXPECT_EQ(jsonNumber(o, "i"), 2.0);
    EXPECT_EQ(jsonBool(o, "b"), true);
    EXPECT_FALSE(jsonBool(o, "n"));
    EXPECT_NE(jsonObject(o, "o"), nullptr);
    EXPECT_EQ(jsonObject(o, "a"), nullptr);
    EXPECT_NE(jsonArray(o, "a"), nullptr);
    EXPECT_FALSE(jsonString(o, "missing"));
}

TEST(Json, StrictReadersNameKeyExpectedAndFound)
{
    auto v = parseJson(R"({"port":6789.0,"name":"x","flag":1})");
    ASSERT_TRUE(v);
    const auto &o = v->get_object();

    auto port = requireInt(o, "port");
    ASSERT_FALSE(port);
    // The found type is the kind the parser stored, so 6789.0 counts as a double although its
    // value is whole.
    EXPECT_EQ(port.error(), (JsonFieldError{"port", "int", "double"}));
    EXPECT_EQ(port.error().text(), "key \"port\": expected int, found double");

    auto missing = requireString(o, "host");
    ASSERT_FALSE(missing);
    // An absent key uses the same error, with "missing" in place of a type name.
    EXPECT_EQ(missing.error(), (JsonFieldError{"host", "string", "missing"}));

    EXPECT_EQ(requireBool(o, "flag").error().found, "int");
    EXPECT_EQ(*requireString(o, "name"), "x");
    // The member requireInt() refused above is fine here, since any number will do.
    EXPECT_EQ(*requireNumber(o, "port"), 6789.0);
}
