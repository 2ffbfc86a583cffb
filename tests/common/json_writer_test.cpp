/*
 * Checks the JSON text written for boost::json values under the default options and under each
 * switch. encodeJson() gives the default text as a plain string, writeJson() takes options and may
 * refuse with an empty optional, and appendJsonString() and formatJsonReal() apply the same rules
 * to a single string or number. Text that is not valid UTF-8 must still come out as JSON that
 * parses.
 */
#include "common/json_writer.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

namespace bj = boost::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The supervisor's replies turn every switch on; the client writes with none.
constexpr JsonWriteOptions kEverySwitch{
    .sortKeys = true, .escapeSlash = true, .wholeRealAsInteger = true, .refuseNonFinite = true};

} // namespace

TEST(JsonWriter, TheSameValuesUnderTheDefaultsAndUnderEverySwitch)
{
    struct Case
    {
        const char *name;
        bj::value value;
        const char *byDefault;
        std::optional<std::string> everySwitch; ///< none: the write is refused
    };
    // By default members keep their insertion order and 2.0 keeps its fraction, which tells a real
    // from an integer. With every switch on, 2.0 becomes 2 and -0.0 becomes -0, sign kept, but
    // 1e300 stays 1e+300 although it is whole. The byte 0x7f and valid UTF-8 are written raw in
    // both modes.
    const Case cases[] = {
        {"member order", bj::object{{"b", 1}, {"a", bj::object{{"d", true}, {"c", nullptr}}}},
         R"({"b":1,"a":{"d":true,"c":null}})", R"({"a":{"c":null,"d":true},"b":1})"},
        // Keys sort by unsigned bytes: upper case before lower case, UTF-8 after ASCII.
        {"key byte order", bj::object{{"\xc3\xa9", 1}, {"z", 2}, {"Z", 3}, {"a", 4}},
         "{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"a\":4}", "{\"Z\":3,\"a\":4,\"z\":2,\"\xc3\xa9\":1}"},
        {"slash in a text and in a key", bj::object{{"a/b", "c/d"}}, R"({"a/b":"c/d"})", R"({"a\/b":"c\/d"})"},
        {"escapes other than the slash", bj::value("q\"\\\b\f\n\r\t\x01\x1f\x7f \xc3\xa9"),
         "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\"",
         "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\""},
        {"whole real", bj::value(2.0), "2.0", "2"},
        {"negative zero", bj::value(-0.0), "-0.0", "-0"},
        {"real with an exponent", bj::value(1e300), "1e+300", "1e+300"},
        {"real with a fraction", bj::value(0.1), "0.1", "0.1"},
        {"integers",
         bj::array{std::int64_t{2}, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::uint64_t>::max()},
         "[2,-9223372036854775808,18446744073709551615]", "[2,-9223372036854775808,18446744073709551615]"},
        {"NaN", bj::value(kNaN), "null", std::nullopt},
        // A refusal anywhere inside refuses the whole text, not just the member.
        {"infinity deep inside", bj::object{{"a", 1}, {"b", bj::array{bj::object{{"c", -kInfinity}}}}},
         R"({"a":1,"b":[{"c":null}]})", std::nullopt},
        {"empty containers", bj::array{bj::object{}, bj::array{}, ""}, R"([{},[],""])", R"([{},[],""])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeJson(c.value), c.byDefault);
        EXPECT_EQ(writeJson(c.value, {}), std::optional<std::string>(c.byDefault));
        EXPECT_EQ(writeJson(c.value, kEverySwitch), c.everySwitch);
    }
}

TEST(JsonWriter, EachSwitchChangesOnlyItsOwnRule)
{
    // Holds one spot for each switch: z before a for sorting, 2.0 for whole reals, "/" for the
    // slash and NaN for the refusal. A switch that reached past its own rule would change a second
    // spot in its row.
    const bj::value value = bj::object{{"z", bj::array{2.0, "/"}}, {"a", kNaN}};
    struct Case
    {
        const char *name;
        JsonWriteOptions options;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"none", {}, R"({"z":[2.0,"/"],"a":null})"},
        {"sortKeys", {.sortKeys = true}, R"({"a":null,"z":[2.0,"/"]})"},
        {"escapeSlash", {.escapeSlash = true}, R"({"z":[2.0,"\/"],"a":null})"},
        {"wholeRealAsInteger", {.wholeRealAsInteger = true}, R"({"z":[2,"/"],"a":null})"},
        {"refuseNonFinite", {.refuseNonFinite = true}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeJson(value, c.options), c.text);
    }
}

TEST(JsonWriter, TheStringEscaperAndTheRealFormatFollowTheSameSwitches)
{
    // Starts non-empty to show that the escaper appends and does not clear; each call adds its own
    // quotes.
    std::string out = "x=";
    appendJsonString(out, "a/\n");
    appendJsonString(out, "a/\n", {.escapeSlash = true});
    EXPECT_EQ(out, R"(x="a/\n""a\/\n")");

    EXPECT_EQ(formatJsonReal(6789.0), "6789.0");
    EXPECT_EQ(formatJsonReal(6789.0, {.wholeRealAsInteger = true}), "6789");
    // Not whole, so the switch leaves it alone. All 17 digits are needed to read back the same
    // double, since 0.3 is a different one.
    EXPECT_EQ(formatJsonReal(0.30000000000000004, {.wholeRealAsInteger = true}), "0.30000000000000004");
}

// Bytes that are not UTF-8 (a path or a driver's text can hold them) must not make the output
// invalid JSON: the reply would not parse and the state record would be lost at the next start.
TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::string written;
    };
    // Each bad byte gives one replacement, not each bad sequence: e2 82 gives two and the
    // surrogate's three bytes give three. The 0xFF literal is split because its hex escape would
    // otherwise take the b as a further digit.
    const Case cases[] = {
        {"stray 0xFF",
         "a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"lone continuation byte", "\x80", "\"\\ufffd\""},
        {"cut-off sequence at the end", "\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"well-formed kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        appendJsonString(out, c.text);
        EXPECT_EQ(out, c.written);
        // With escapeSlash on, the overlong c0 af still becomes two replacements: it is not
        // decoded into a slash.
        EXPECT_EQ(writeJson(bj::value(c.text), kEverySwitch), c.written);
        // Keys go through the same escaper.
        EXPECT_EQ(encodeJson(bj::object{{c.text, 1}}), "{" + c.written + ":1}");
        // The error code overload turns a parse failure into a failed check with a message, where
        // the plain one would throw.
        boost::system::error_code ec;
        bj::parse(c.written, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
}
