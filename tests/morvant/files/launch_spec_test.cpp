/*
 * Checks the launch file that tells how to start the engine, from the raw JSON to the environment
 * the engine gets. Most tests take one good text, change a single key with a helper, and compare
 * the decoded spec or the exact error text. Because the rest of the text stays valid, the error
 * can come from the changed key alone. The environment tests work on maps: baseEnvironment picks
 * from the given variables, and a spec's environment lays its own entries over that base.
 */
#include "core/engine/launch_spec.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The helper below relies on this layout: one space after a key's colon, and no commas or brackets
// inside string values.
const std::string kGood = R"({"schema": 1, "version": "2.4.0", "argv": ["/opt/engine/bin/engine", "--serve"],
 "cwd": "/opt/engine", "env": {"PYTHONPATH": "/opt/engine/lib"}, "stdout": "/logs/out.log", "stderr": "/logs/err.log",
 "port": 6789, "audio_engine_port": 6791, "image_port": 6790, "extra": [1, 2]})";

// `text` with one key's value replaced, or the key removed when `value` is empty.
std::string with(const std::string &key, const std::string &value, std::string text = kGood)
{
    // The opening quote is part of the search text, so "port" does not match the end of
    // "image_port". The key must be present, as the result of find is used unchecked.
    const std::string needle = "\"" + key + "\": ";
    const std::size_t at = text.find(needle);
    std::size_t end = at + needle.size();
    int depth = 0;
    // Finds the end of the value by counting brackets. For argv the comma between its two items is
    // at depth 1 and is passed over; the one after the closing bracket is at depth 0 and ends the
    // value. A depth below 0 means the closing brace of the whole object, reached when the key is
    // the last one.
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        if (depth < 0 || (depth == 0 && c == ','))
            break;
    }
    if (value.empty()) {
        // The comma after the value goes too, or the remaining text would not be valid JSON.
        // Removing the last key would leave the comma before it, so this suits keys further up.
        const std::size_t stop = text[end] == ',' ? end + 1 : end;
        return text.erase(at, stop - at);
    }
    return text.replace(at + needle.size(), end - at - needle.size(), value);
}

std::string decodeError(const std::string &bytes)
{
    const auto result = LaunchSpec::decode(bytes);
    return result ? std::string("(decoded)") : result.error().description();
}

} // namespace

TEST(LaunchSpec, DecodesAGoodFileAndIgnoresUnknownKeys)
{
    const auto result = LaunchSpec::decode(kGood);
    ASSERT_TRUE(result) << decodeError(kGood);
    LaunchSpec expected;
    expected.version = "2.4.0";
    expected.argv = {"/opt/engine/bin/engine", "--serve"};
    expected.cwd = "/opt/engine";
    expected.env = {{"PYTHONPATH", "/opt/engine/lib"}};
    expected.stdoutPath = "/logs/out.log";
    expected.stderrPath = "/logs/err.log";
    expected.port = 6789;
    expected.audioEnginePort = 6791;
    expected.imagePort = 6790;
    EXPECT_EQ(result.value(), expected);
    // JSON does not separate integers from other numbers, so 1.0 counts as the integer 1, while
    // 1.5 is refused in the next test.
    EXPECT_TRUE(LaunchSpec::decode(with("schema", "1.0")));
    EXPECT_TRUE(LaunchSpec::decode(with("env", "{}")));
    // An empty version passes: the rule is that it is a string, not that it says something.
    EXPECT_TRUE(LaunchSpec::decode(with("version", "\"\"")));
}

TEST(LaunchSpec, BadFilesGiveTheFirstBrokenRule)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        std::string error;
    };
    // A null value is reported as a missing field, not as a wrong type. Types are checked across
    // the fields before ranges: with port 0 and image_port "6790" the error names image_port.
    // Numbers too large for 64 bits are printed as the nearest double, which is why
    // -9223372036854775809 appears as -9223372036854775808 and 1e300 shows its long exact digits.
    const std::vector<Case> cases = {
        {"array", "[1, 2]", "badJSON(\"not an object\")"},
        {"bare number", "42", "badJSON(\"the top level is not an object or an array\")"},
        {"schema true", with("schema", "true"), "invalid(\"schema is not an integer\")"},
        {"schema 1.5", with("schema", "1.5"), "invalid(\"schema is not an integer\")"},
        {"schema string", with("schema", "\"1\""), "invalid(\"schema is not an integer\")"},
        {"schema 2", with("schema", "2"), "unsupportedSchema(2)"},
        {"schema missing", with("schema", ""), "missingField(\"schema\")"},
        {"version number", with("version", "2"), "invalid(\"version is not a string\")"},
        {"argv string", with("argv", "\"/bin/engine\""), "invalid(\"argv is not a list\")"},
        {"argv empty", with("argv", "[]"), "invalid(\"argv is empty\")"},
        {"argv relative", with("argv", "[\"bin/engine\"]"), "invalid(\"argv[0] is not absolute: bin/engine\")"},
        {"argv number", with("argv", "[\"/bin/engine\", 3]"), "invalid(\"argv holds a non-string\")"},
        // A non-string anywhere is reported before the relative first element.
        {"argv relative with number", with("argv", "[\"engine\", 3]"), "invalid(\"argv holds a non-string\")"},
        {"cwd relative", with("cwd", "\"engine\""), "invalid(\"cwd is not absolute: engine\")"},
        {"cwd null", with("cwd", "null"), "missingField(\"cwd\")"},
        {"env list", with("env", "[]"), "invalid(\"env is not an object\")"},
        {"env number", with("env", "{\"N\": 1}"), "invalid(\"env N is not a string\")"},
        {"stderr relative", with("stderr", "\"err.log\""), "invalid(\"stderr is not absolute: err.log\")"},
        {"port null", with("port", "null"), "missingField(\"port\")"},
        {"port 0", with("port", "0"), "invalid(\"port out of range: 0\")"},
        {"port 70000", with("port", "70000"), "invalid(\"port out of range: 70000\")"},
        {"image port 0", with("image_port", "0"), "invalid(\"image_port out of range: 0\")"},
        // Whole numbers past 64 bits are numbers all the same: their range error, not a type error.
        {"port 2^63", with("port", "9223372036854775808"), "invalid(\"port out of range: 9223372036854775808\")"},
        {"port 2^64", with("port", "18446744073709551616"), "invalid(\"port out of range: 18446744073709551616\")"},
        {"port 1e19", with("port", "1e19"), "invalid(\"port out of range: 10000000000000000000\")"},
        {"image port -2^63 - 1", with("image_port", "-9223372036854775809"),
         "invalid(\"image_port out of range: -9223372036854775808\")"},
        {"schema 2^63", with("schema", "9223372036854775808"), "unsupportedSchema(9223372036854775808)"},
        {"schema 1e300", with("schema", "1e300"),
         "unsupportedSchema("
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
         "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
         "19038967640880074652742780142494579258788820056842838115669472196386865459400540160)"},
        {"type before range", with("image_port", "\"6790\"", with("port", "0")),
         "invalid(\"image_port is not an integer\")"},
        {"same ports", with("audio_engine_port", "6789", with("port", "6789")),
         "invalid(\"ports are not distinct: 6789, 6789, 6790\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.bytes), c.error);
    }
    // Missing cwd is named before missing stdout, whatever the key order in the file.
    EXPECT_EQ(decodeError(with("cwd", "", with("stdout", ""))), "missingField(\"cwd\")");
    // The parser's own text for text that is not JSON.
    for (const char *bytes : {"", "{\"schema\": ", "not json"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(decodeError(bytes).starts_with("badJSON(\"")) << decodeError(bytes);
        // The parser's wording is left open, but it must say something.
        EXPECT_NE(decodeError(bytes), "badJSON(\"\")");
    }
}

TEST(LaunchSpec, LoadNamesTheFileItCannotRead)
{
    const auto result = LaunchSpec::load("/nowhere/engine-launch.json");
    EXPECT_EQ(result.error().description(), "unreadable(\"/nowhere/engine-launch.json: No such file or directory\")");
}

TEST(LaunchSpec, TheEngineEnvironmentIsTheBaseWithTheFileLaidOver)
{
    const LaunchSpec::Environment helper = {{"USER", "ana"},
                                            {"LOGNAME", "ana"},
                                            {"TMPDIR", "/tmp/a"},
                                            {"LANG", "C.UTF-8"},
                                            {"__CF_USER_TEXT_ENCODING", "0x0"},
                                            {"PATH", "/usr/bin"},
                                            {"HOME", "/other"},
                                            {"SECRET", "x"}};
    // The base is a fixed choice of variables, so PATH and SECRET are dropped. HOME comes from the
    // second argument, not from the "/other" in the map.
    const auto base = LaunchSpec::baseEnvironment(helper, "/home/ana");
    const LaunchSpec::Environment expectedBase = {{"HOME", "/home/ana"}, {"USER", "ana"},
                                                  {"LOGNAME", "ana"},    {"TMPDIR", "/tmp/a"},
                                                  {"LANG", "C.UTF-8"},   {"__CF_USER_TEXT_ENCODING", "0x0"}};
    EXPECT_EQ(base, expectedBase);
    // Variables that the helper lacks are left out rather than set to empty text.
    EXPECT_EQ(LaunchSpec::baseEnvironment({}, "/h"), (LaunchSpec::Environment{{"HOME", "/h"}}));

    LaunchSpec spec;
    EXPECT_EQ(spec.environment(base), base);
    // HOME replaces an entry of the base and PATH adds one the base does not have; USER, which the
    // file does not mention, must come through unchanged.
    spec.env = {{"HOME", "/engine-home"}, {"PATH", "/engine/bin"}};
    const auto merged = spec.environment(base);
    EXPECT_EQ(merged.at("HOME"), "/engine-home");
    EXPECT_EQ(merged.at("PATH"), "/engine/bin");
    EXPECT_EQ(merged.at("USER"), "ana");
}

// The log form of a spec: `env` values may be tokens, and the log goes into diagnostic bundles.
TEST(LaunchSpec, TheLogFormNamesTheEnvironmentKeysButNeverTheirValues)
{
    auto spec = LaunchSpec::decode(with("env", R"({"TOKEN": "s3cret", "PYTHONPATH": "/opt/lib"})")).value();
    const std::string text = spec.logForm();
    EXPECT_NE(text.find("\"TOKEN\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"PYTHONPATH\""), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // The replaced env is the one place in the spec with "/opt/lib"; the other paths start with
    // "/opt/engine" or "/logs", so finding it would mean that a value leaked.
    EXPECT_EQ(text.find("/opt/lib"), std::string::npos) << text;
    EXPECT_NE(text.find("2.4.0"), std::string::npos) << text;
    EXPECT_NE(text.find("6790"), std::string::npos) << text;
}
