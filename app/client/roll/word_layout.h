#pragma once

#include "models/mix/mix_segment.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QFont;

// Word layout places the sung words of one line inside its rect: x from each word's start
// downbeat, at most two rows without overlap, pulled back inside the line. Positions are pixels
// from the line's left edge.

/// The text split at runs of white space, after trimming; blank text gives no tokens.
[[nodiscard]] std::vector<std::string> splitLineTokens(std::string_view text);
/// How many tokens `splitLineTokens` gives, without making them.
[[nodiscard]] std::size_t countLineTokens(std::string_view text);
/// Length of UTF-8 text in UTF-16 code units, the weight of a token.
[[nodiscard]] std::size_t utf16Length(std::string_view text);
/// Timings that tile [start, end] among the tokens, each share in proportion to its length.
[[nodiscard]] std::vector<WordTiming> evenDivision(const std::vector<std::string> &tokens, double start, double end);

/// Takes the width of a word chip's text; the one place where lyric text is measured.
class WordTextMeasure
{
public:
    virtual ~WordTextMeasure() = default;
    /// The advance of the text on one line, in pixels.
    [[nodiscard]] virtual double textWidth(std::string_view text) = 0;
};

/// The lyric chip font: the default face at 13 px, weight 800.
[[nodiscard]] QFont lyricChipFont();

/// Measures with the lyric chip font; needs a running GUI application.
class FontWordMeasure final : public WordTextMeasure
{
public:
    [[nodiscard]] double textWidth(std::string_view text) override;
};

/// Word widths by text, first in first out, at most `capacity` entries. A word's width is its
/// text's width plus 6 px of chip padding.
class WordWidthCache
{
public:
    static constexpr std::size_t kCapacity = 4096;
    explicit WordWidthCache(WordTextMeasure &measure, std::size_t capacity = kCapacity);

    [[nodiscard]] double measureWord(const std::string &word);
    [[nodiscard]] bool contains(const std::string &word) const { return m_widths.count(word) > 0; }
    [[nodiscard]] std::size_t size() const { return m_widths.size(); }

    /// The process-wide cache over the lyric chip font (UI thread only).
    [[nodiscard]] static WordWidthCache &shared();

private:
    WordTextMeasure &m_measure;
    std::size_t m_capacity;
    std::unordered_map<std::string, double> m_widths;
    std::deque<std::string> m_order;
};

/// One placed word.
struct WordPlacement
{
    std::string text;
    double start = 0;
    double end = 0;
    int row = 0;     // 0 or 1
    double left = 0; // px from the line's left edge
    bool operator==(const WordPlacement &) const = default;
};

/// Places the words of a line; `lineStart`/`lineEnd` are the line's own span.
[[nodiscard]] std::vector<WordPlacement> layoutWords(std::string_view text, const std::vector<WordTiming> &words,
                                                     double pixelsPerDownbeat, double lineStart, double lineEnd,
                                                     WordWidthCache &widths);

/// Pushes pinned words right of x and the words of their band after them; ArgumentError when the
/// four lists differ in length.
[[nodiscard]] std::vector<double> shiftWordsRight(const std::vector<double> &lefts, const std::vector<double> &widths,
                                                  const std::vector<int> &bands, const std::vector<bool> &pinned,
                                                  double x);
