/*
 * Runs tables through the helpers behind filling a playlist by theme: the message shown
 * afterwards, the reading of a typed count, and the conversion of JSON numbers to int. The message
 * depends on how many songs were added, how many were asked for, the mode and the optional
 * diagnostics.
 */
#include "models/library/theme_fill.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(ThemeFill, TheMessageNamesWhatWasAddedOrWhyNothingWas)
{
    struct Case
    {
        const char *name;
        int added;
        // JSON text, parsed in the loop; nullopt makes the test pass a null pointer.
        std::optional<std::string_view> diagnostics;
        ThemedMode mode;
        std::optional<int> requested;
        QString message;
    };
    // Only rows with nothing added carry diagnostics. The lyrics explanation appears in Vocals
    // mode when the exclusions account for every candidate, as with 1 + 3 of 4, where 3.0 is
    // accepted as 3. With 1 excluded and 2 ranked of 4, the general text is used instead.
    const std::vector<Case> cases{
        {"one", 1, std::nullopt, ThemedMode::Main, 1, QStringLiteral("Added 1 song.")},
        {"all asked", 10, std::nullopt, ThemedMode::Main, 10, QStringLiteral("Added 10 songs.")},
        {"nothing asked", 10, std::nullopt, ThemedMode::Main, std::nullopt, QStringLiteral("Added 10 songs.")},
        {"fewer fit", 5, std::nullopt, ThemedMode::Main, 10,
         QStringLiteral("Added 5 of 10 songs. No other songs fit the theme.")},
        {"no diagnostics", 0, std::nullopt, ThemedMode::Main, 10,
         QStringLiteral("No songs added. Try a different theme or mode.")},
        {"a count that is not a number", 0, R"({"candidate_count":"3"})", ThemedMode::Main, 10,
         QStringLiteral("No songs added. Try a different theme or mode.")},
        {"no candidates", 0, R"({"candidate_count":0})", ThemedMode::Main, 10,
         QStringLiteral("No songs added. Your library is empty, or every song is already in this playlist.")},
        {"the one candidate", 0, R"({"candidate_count":1})", ThemedMode::Main, 10,
         QStringLiteral("No songs added. The 1 song not in this playlist didn't match.")},
        {"vocals without lyrics", 0, R"({"candidate_count":3,"excluded_no_transcript":3})", ThemedMode::Vocals, 10,
         QStringLiteral("No songs added, because Vocals mode needs lyrics. Of the 3 songs not in this playlist, 3 have "
                        "none yet. Try Main mode.")},
        {"the same in main mode", 0, R"({"candidate_count":3,"excluded_no_transcript":3})", ThemedMode::Main, 10,
         QStringLiteral("No songs added. None of the 3 songs not in this playlist matched.")},
        {"vocals with instrumentals", 0,
         R"({"candidate_count":4,"excluded_no_transcript":1,"excluded_non_lyrical":3.0})", ThemedMode::Vocals, 10,
         QStringLiteral("No songs added, because Vocals mode needs lyrics. Of the 4 songs not in this playlist, 1 has "
                        "none yet and 3 are instrumental. Try Main mode.")},
        {"vocals with some ranked", 0, R"({"candidate_count":4,"excluded_no_transcript":1,"ranked_count":2})",
         ThemedMode::Vocals, 10, QStringLiteral("No songs added. None of the 4 songs not in this playlist matched.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if because themeFillMessage gets a pointer to this object, which
        // has to live until the call.
        std::optional<json::object> diagnostics;
        if (c.diagnostics)
            diagnostics = parseJson(*c.diagnostics)->get_object();
        EXPECT_EQ(themeFillMessage(c.added, diagnostics ? &*diagnostics : nullptr, c.mode, c.requested), c.message);
    }
}

TEST(ThemeFill, TheCountIsAWholeNumberFromOneToFiveHundred)
{
    struct Case
    {
        QString typed;
        std::optional<int> count;
    };
    // Spaces around the number are ignored and both ends, 1 and 500, are accepted. "1e2" is
    // refused although it would be 100, and 99999999999 has to be refused rather than wrap, as it
    // does not fit an int.
    const std::vector<Case> cases{{QStringLiteral(" 25 "), 25}, {QStringLiteral("1"), 1},
                                  {QStringLiteral("500"), 500}, {QStringLiteral("0"), std::nullopt},
                                  {QStringLiteral("501"), std::nullopt}, {QStringLiteral("2.5"), std::nullopt},
                                  {QString(), std::nullopt}, {QStringLiteral("-3"), std::nullopt},
                                  {QStringLiteral("1e2"), std::nullopt}, {QStringLiteral("99999999999"), std::nullopt}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(themeFillCountOf(c.typed), c.count);
    }
}

TEST(ThemeFill, EngineNumbersSaturateAtTheIntRange)
{
    // Casting a double outside the int range is undefined in C++, so such values have to be
    // clamped before the conversion.
    const json::value big = 1e300;
    const json::value small = -1e300;
    const json::value real = 7.9;
    const json::value text = "7";
    EXPECT_EQ(saturatedIntOf(&big), std::numeric_limits<int>::max());
    EXPECT_EQ(saturatedIntOf(&small), std::numeric_limits<int>::min());
    // The fraction is cut off, not rounded.
    EXPECT_EQ(saturatedIntOf(&real), 7);
    // Text is not converted, even when it holds a number.
    EXPECT_EQ(saturatedIntOf(&text), std::nullopt);
    EXPECT_EQ(saturatedIntOf(nullptr), std::nullopt);
}
