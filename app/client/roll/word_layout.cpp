/*
 * Splits a lyric line into words, times them and places their chips on at most two rows.
 * layoutWords runs the whole path: tokens, then given or evenly divided timings, cached widths, a
 * greedy pass from left to right, and a pull back inside the line. shiftWordsRight works apart
 * from that path, on positions and widths its caller already has. The width cache is the one thing
 * kept between calls.
 */
#include "roll/word_layout.h"

#include "models/mix/mix_wire_error.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr double kWordGap = 4.0;
constexpr double kChipPadding = 6.0;

// Decodes one UTF-8 code point at `i` and moves past it; a broken sequence is one byte.
char32_t nextCodePoint(std::string_view text, std::size_t &i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is read as one byte, which keeps text[i + k] in
    // range below.
    if (i + len > text.size())
        len = 1;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    return cp;
}

// White space as the pattern \s knows it, Unicode spaces included.
bool isSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Works only when some chip ends past the line, and expects rows to hold 0 or 1. The backward pass
// pulls chips left, the forward pass pushes them right again from 0, so words too wide for the
// line run over its right end, not its left. With line width 100, one row, widths 40 and 40 and
// lefts 30 and 74, the second moves to 60 and the first to 60 - 4 - 40 = 16.
void pullRowsInsideLine(std::vector<double> &lefts, const std::vector<int> &rows, const std::vector<double> &widths,
                        double lineWidth)
{
    const std::size_t n = lefts.size();
    bool overflows = false;
    for (std::size_t i = 0; i < n; ++i)
        overflows = overflows || lefts[i] + widths[i] > lineWidth;
    if (!overflows)
        return;
    double limit[2] = {lineWidth, lineWidth};
    for (std::size_t k = n; k-- > 0;) {
        double left = std::min(lefts[k], limit[rows[k]] - widths[k]);
        // Word order also holds across the rows: no word may start right of the one after it.
        if (k + 1 < n)
            left = std::min(left, lefts[k + 1]);
        lefts[k] = left;
        limit[rows[k]] = left - kWordGap;
    }
    double floor[2] = {0, 0};
    for (std::size_t k = 0; k < n; ++k) {
        double left = std::max(lefts[k], floor[rows[k]]);
        if (k > 0)
            left = std::max(left, lefts[k - 1]);
        lefts[k] = left;
        floor[rows[k]] = left + widths[k] + kWordGap;
    }
}

} // namespace

std::vector<std::string> splitLineTokens(std::string_view text)
{
    std::vector<std::string> tokens;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t cp = nextCodePoint(text, i);
        if (isSpace(cp)) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is emptied before the next token.
            current.clear();
        } else {
            current.append(text.substr(at, i - at));
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

// Counts each step from space into text with the decoder and space test of splitLineTokens, so
// both agree on any input.
std::size_t countLineTokens(std::string_view text)
{
    std::size_t count = 0;
    bool inToken = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool space = isSpace(nextCodePoint(text, i));
        if (!space && !inToken)
            ++count;
        inToken = !space;
    }
    return count;
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    std::size_t i = 0;
    // Code points from 0x10000 up take a surrogate pair, hence two units.
    while (i < text.size())
        units += nextCodePoint(text, i) >= 0x10000 ? 2 : 1;
    return units;
}

// "go" and "slowly" over [0, 4] weigh 2 and 6, giving [0, 1] and [1, 4]. A reversed span counts as
// zero length, so the words then sit at start.
std::vector<WordTiming> evenDivision(const std::vector<std::string> &tokens, double start, double end)
{
    std::vector<WordTiming> out;
    if (tokens.empty())
        return out;
    std::vector<double> weights;
    double total = 0;
    for (const auto &t : tokens) {
        const double w = t.empty() ? 1.0 : static_cast<double>(utf16Length(t));
        weights.push_back(w);
        total += w;
    }
    const double span = end - start > 0 ? end - start : 0.0;
    double d = start;
    out.reserve(tokens.size());
    for (double w : weights) {
        const double share = total == 0 ? 0.0 : w / total * span;
        out.push_back({d, d + share, 0.0});
        d += share;
    }
    return out;
}

QFont lyricChipFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Weight(800));
    return font;
}

double FontWordMeasure::textWidth(std::string_view text)
{
    const QFontMetricsF metrics(lyricChipFont());
    return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

WordWidthCache::WordWidthCache(WordTextMeasure &measure, std::size_t capacity)
    : m_measure(measure)
    , m_capacity(std::max<std::size_t>(1, capacity))
{}

double WordWidthCache::measureWord(const std::string &word)
{
    if (const auto it = m_widths.find(word); it != m_widths.end())
        return it->second;
    const double width = m_measure.textWidth(word) + kChipPadding;
    // Map and queue drop the same word together. A hit returns earlier without touching m_order,
    // so age of insertion decides, not last use.
    while (m_widths.size() >= m_capacity) {
        m_widths.erase(m_order.front());
        m_order.pop_front();
    }
    m_widths.emplace(word, width);
    m_order.push_back(word);
    return width;
}

WordWidthCache &WordWidthCache::shared()
{
    // Declared before the cache, which refers to it; statics are destroyed in reverse order, so
    // the measure also outlives the cache.
    static FontWordMeasure measure;
    static WordWidthCache cache(measure);
    return cache;
}

std::vector<WordPlacement> layoutWords(std::string_view text, const std::vector<WordTiming> &words,
                                       double pixelsPerDownbeat, double lineStart, double lineEnd,
                                       WordWidthCache &widths)
{
    std::vector<WordPlacement> out;
    auto tokens = splitLineTokens(text);
    if (tokens.empty())
        return out;
    // Given timings count only when there is exactly one per token; otherwise the line's span is
    // shared out by length.
    const std::vector<WordTiming> timings = words.size() == tokens.size() ? words
                                                                          : evenDivision(tokens, lineStart, lineEnd);

    const std::size_t n = tokens.size();
    std::vector<double> lefts(n);
    std::vector<double> chipWidths(n);
    std::vector<int> rows(n);
    std::vector<double> rowEnds;
    // Greedy pass: three 40 px chips wanting x 0, 20 and 30 land on row 0 at 0, row 1 at 20, and
    // row 0 again at 44, since row 0 ends first at 40.
    for (std::size_t i = 0; i < n; ++i) {
        double width = widths.measureWord(tokens[i]);
        if (!(width > 0))
            width = 1;
        double x = (timings[i].start - lineStart) * pixelsPerDownbeat;
        if (i > 0)
            x = std::max(x, lefts[i - 1]);
        int row = -1;
        for (std::size_t r = 0; r < rowEnds.size(); ++r) {
            if (rowEnds[r] + kWordGap <= x) {
                row = static_cast<int>(r);
                break;
            }
        }
        if (row < 0) {
            if (rowEnds.size() < 2) {
                row = static_cast<int>(rowEnds.size());
                rowEnds.push_back(0);
            } else {
                // Neither row is free at x, so the word goes after the chip that ends first, row 0
                // on a tie. This only moves x right, so word order holds.
                row = rowEnds[1] < rowEnds[0] ? 1 : 0;
                x = rowEnds[static_cast<std::size_t>(row)] + kWordGap;
            }
        }
        rowEnds[static_cast<std::size_t>(row)] = x + width;
        lefts[i] = x;
        chipWidths[i] = width;
        rows[i] = row;
    }
    pullRowsInsideLine(lefts, rows, chipWidths, (lineEnd - lineStart) * pixelsPerDownbeat);
    out.reserve(n);
    // A moved chip still carries the word's own start and end; only left reflects the move.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({std::move(tokens[i]), timings[i].start, timings[i].end, rows[i], lefts[i]});
    return out;
}

// Each band is handled by itself and the result keeps the input order. With lefts 0, 50 and 100,
// widths of 40, one band, the first word pinned and x = 30, the words go to 30, 74 and 118.
std::vector<double> shiftWordsRight(const std::vector<double> &lefts, const std::vector<double> &widths,
                                    const std::vector<int> &bands, const std::vector<bool> &pinned, double x)
{
    if (widths.size() != lefts.size() || bands.size() != lefts.size() || pinned.size() != lefts.size()) {
        throw ArgumentError("lefts",
                            "shiftWordsRight: lefts, widths, bands and pinned must be the same length (got "
                                + std::to_string(lefts.size()) + ", " + std::to_string(widths.size()) + ", "
                                + std::to_string(bands.size()) + ", " + std::to_string(pinned.size()) + ")",
                            {});
    }
    std::vector<double> result = lefts;
    std::vector<int> bandOrder;
    for (int b : bands) {
        if (std::find(bandOrder.begin(), bandOrder.end(), b) == bandOrder.end())
            bandOrder.push_back(b);
    }
    for (int band : bandOrder) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (bands[i] == band)
                members.push_back(i);
        }
        // The push runs from left to right, whatever the input order; words with equal lefts keep
        // theirs.
        std::stable_sort(members.begin(), members.end(),
                         [&](std::size_t a, std::size_t b) { return lefts[a] < lefts[b]; });
        std::optional<double> rightEdge;
        for (std::size_t i : members) {
            double v = pinned[i] && x > lefts[i] ? x : lefts[i];
            if (rightEdge && v < *rightEdge + kWordGap)
                v = *rightEdge + kWordGap;
            result[i] = v;
            // Only a word that moved pushes the next one. One that stayed clears the edge, so
            // words that already stood close together or overlapped are left as they were.
            if (v > lefts[i])
                rightEdge = v + widths[i];
            else
                rightEdge.reset();
        }
    }
    return result;
}
