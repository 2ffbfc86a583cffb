#include "roll/word_layout.h"

#include "models/mix/mix_wire_error.h"
#include "roll/wave_texture_pattern.h"

#include <gtest/gtest.h>

namespace {

// 10 px per UTF-16 code unit, so a word's chip is 10 × length + 6 px wide.
class FakeMeasure final : public WordTextMeasure
{
public:
    double textWidth(std::string_view text) override
    {
        ++calls;
        return 10.0 * static_cast<double>(utf16Length(text));
    }
    int calls = 0;
};

struct Placed
{
    const char *text;
    int row;
    double left;
};

void expectPlaced(const std::vector<WordPlacement> &words, const std::vector<Placed> &expected)
{
    ASSERT_EQ(words.size(), expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].text, expected[i].text);
        EXPECT_EQ(words[i].row, expected[i].row);
        EXPECT_DOUBLE_EQ(words[i].left, expected[i].left);
    }
}

} // namespace

TEST(WordLayout, TokensAndEvenDivision)
{
    EXPECT_TRUE(splitLineTokens("").empty());
    EXPECT_TRUE(splitLineTokens(" \t\n ").empty());
    EXPECT_EQ(splitLineTokens("  one \t  two  "), (std::vector<std::string>{"one", "two"}));
    // non-breaking and ideographic spaces separate words too; accented letters do not
    EXPECT_EQ(splitLineTokens("café\u00a0soir\u3000ø"), (std::vector<std::string>{"café", "soir", "ø"}));
    for (const char *text : {"", " \t\n ", "  one \t  two  ", "café\u00a0soir\u3000ø", "one", "a  b\u2028c "})
        EXPECT_EQ(countLineTokens(text), splitLineTokens(text).size()) << text;
    EXPECT_EQ(utf16Length("café"), 4u);
    EXPECT_EQ(utf16Length("a\U0001F600"), 3u);

    const auto even = evenDivision({"a", "bb", "c"}, 10, 14);
    ASSERT_EQ(even.size(), 3u);
    EXPECT_DOUBLE_EQ(even[0].start, 10);
    EXPECT_DOUBLE_EQ(even[0].end, 11);
    EXPECT_DOUBLE_EQ(even[1].end, 13);
    EXPECT_DOUBLE_EQ(even[2].end, 14);
    const auto backwards = evenDivision({"a", "b"}, 5, 4);
    for (const auto &w : backwards) {
        EXPECT_EQ(w.start, 5);
        EXPECT_EQ(w.end, 5);
    }
    EXPECT_TRUE(evenDivision({}, 0, 1).empty());
}

TEST(WordLayout, MismatchedTimingsAreDividedEvenly)
{
    FakeMeasure measure;
    WordWidthCache widths(measure);
    // three tokens, two timings: divided over the line as 1, 2 and 1 characters
    const auto words = layoutWords("a bb c", {{10, 11, 0}, {11, 12, 0}}, 1, 10, 14, widths);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_DOUBLE_EQ(words[1].start, 11);
    EXPECT_DOUBLE_EQ(words[1].end, 13);
    EXPECT_DOUBLE_EQ(words[2].start, 13);
    EXPECT_TRUE(layoutWords("   ", {}, 200, 0, 1, widths).empty());
}

TEST(WordLayout, RowsTable)
{
    FakeMeasure measure;
    WordWidthCache widths(measure);
    struct Case
    {
        const char *name;
        const char *text;
        std::vector<WordTiming> timings;
        double lineEnd; // line starts at 0, 100 px per downbeat
        std::vector<Placed> placed;
    };
    const Case cases[] = {
        {"words with room stay on row 0", "ab cd", {{0, 1, 0}, {1, 2, 0}}, 10, {{"ab", 0, 0}, {"cd", 0, 100}}},
        // third word: the row that ends first (row 0 on a tie) at its end + 4
        {"three at one downbeat",
         "ab cd ef",
         {{1, 2, 0}, {1, 2, 0}, {1, 2, 0}},
         10,
         {{"ab", 0, 100}, {"cd", 1, 100}, {"ef", 0, 130}}},
        // a word that starts before the previous one takes its left, so it cannot share its row
        {"a word never starts left of the one before",
         "abc d",
         {{2, 3, 0}, {1, 2, 0}},
         10,
         {{"abc", 0, 200}, {"d", 1, 200}}},
        // overflow at the right end: pulled back, the 4 px gaps of a row kept
        {"pulled back inside the line", "ab cd", {{0, 0.5, 0}, {0.5, 1, 0}}, 0.6, {{"ab", 0, 0}, {"cd", 0, 34}}},
        {"the word before moves with it",
         "ab cd",
         {{0.12, 0.4, 0}, {0.44, 0.6, 0}},
         0.66,
         {{"ab", 0, 10}, {"cd", 0, 40}}},
        // too short for its words: starts at 0 and runs past the end
        {"too short a line", "abcd efgh", {{0, 0.1, 0}, {0.1, 0.2, 0}}, 0.2, {{"abcd", 0, 0}, {"efgh", 1, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectPlaced(layoutWords(c.text, c.timings, 100, 0, c.lineEnd, widths), c.placed);
    }
}

TEST(WordLayout, ShiftWordsRight)
{
    // x left of every pinned word changes nothing
    EXPECT_EQ(shiftWordsRight({10, 40}, {20, 20}, {0, 0}, {true, false}, 5), (std::vector<double>{10, 40}));
    // the pinned word moves to x; the next word of its band is pushed after it
    EXPECT_EQ(shiftWordsRight({10, 52, 55}, {20, 10, 10}, {0, 0, 1}, {true, false, false}, 50),
              (std::vector<double>{50, 74, 55}));
    // a word that stays in place stops the push
    EXPECT_EQ(shiftWordsRight({10, 52, 200, 201}, {20, 10, 10, 10}, {0, 0, 0, 0}, {true, false, false, false}, 50),
              (std::vector<double>{50, 74, 200, 201}));
    try {
        (void)shiftWordsRight({1, 2}, {1}, {0, 0}, {true, true}, 0);
        FAIL() << "expected an argument error";
    } catch (const ArgumentError &e) {
        EXPECT_STREQ(e.what(),
                     "shiftWordsRight: lefts, widths, bands and pinned must be the same length (got 2, 1, 2, 2)");
    }
}

TEST(WordLayout, WidthCacheEvictsTheFirstMeasuredWord)
{
    FakeMeasure measure;
    WordWidthCache widths(measure);
    EXPECT_EQ(widths.measureWord("abc"), 36);
    for (int i = 1; i < 4096; ++i)
        (void)widths.measureWord("w" + std::to_string(i));
    EXPECT_EQ(widths.size(), 4096u);
    EXPECT_EQ(widths.measureWord("abc"), 36); // a lookup neither measures nor protects
    EXPECT_EQ(measure.calls, 4096);
    (void)widths.measureWord("w4096");
    EXPECT_EQ(widths.size(), 4096u);
    EXPECT_FALSE(widths.contains("abc"));
    EXPECT_TRUE(widths.contains("w1"));
}

TEST(WordLayout, FontMeasureGivesWidths)
{
    auto &shared = WordWidthCache::shared();
    const double wide = shared.measureWord("WWWWWWWW");
    const double narrow = shared.measureWord("i");
    EXPECT_GT(narrow, 6);
    EXPECT_GT(wide, narrow);
}

TEST(WaveTexture, SeedAndHeightVectors)
{
    EXPECT_EQ(waveTextureSeed("abc", 0), 440920331u);
    EXPECT_EQ(waveTextureSeed("abc", 12.5), 440916447u);
    EXPECT_NE(waveTextureSeed("abc", 16), waveTextureSeed("abd", 16));
    const auto heights = waveTextureHeights(440920331u, 16);
    ASSERT_EQ(heights.size(), 4u);
    const double expected[] = {0.150822, 0.187977, 0.189532, 0.172651};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(heights[static_cast<std::size_t>(i)], expected[i], 5e-7);
    EXPECT_EQ(waveTextureHeights(1, 10).size(), 3u);
    EXPECT_TRUE(waveTextureHeights(1, 0).empty());
    for (double h : waveTextureHeights(waveTextureSeed("some-clip-1a2b3c", 33.25), 4000)) {
        EXPECT_GE(h, 0.08);
        EXPECT_LE(h, 1.0);
    }
}
