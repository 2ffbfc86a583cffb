/*
 * Builds sort keys for titles: lower-case the text, fold accented letters through a table, trim,
 * then cut to the first a-z or 0-9. "«Élan»" becomes "«elan»" after folding and "elan»" as the
 * key.
 */
#include "kit/display_collation.h"

#include <array>

namespace {

// The bounds are ß and ž, the lowest and highest letters in kFolds. foldTable() indexes without a
// check, so adding a letter outside them means widening them.
constexpr char16_t kFoldFirst = 0x00DF;
constexpr char16_t kFoldLast = 0x017E;

struct Fold
{
    const char *letters;
    std::u16string_view from;
};

// The lower-case forms only: the text is lower-cased before the table applies.
constexpr Fold kFolds[] = {
    {"a", u"àáâãäåāăą"}, {"ae", u"æ"},         {"c", u"çćĉċč"}, {"d", u"ďđð"},  {"e", u"èéêëēĕėęě"}, {"g", u"ĝğġģ"},
    {"h", u"ĥħ"},        {"i", u"ìíîïĩīĭįı"},  {"j", u"ĵ"},     {"k", u"ķ"},    {"l", u"ĺļľł"},      {"n", u"ñńņň"},
    {"o", u"òóôõöøōŏő"}, {"oe", u"œ"},         {"r", u"ŕŗř"},   {"s", u"śŝşš"}, {"ss", u"ß"},        {"t", u"ţťŧ"},
    {"th", u"þ"},        {"u", u"ùúûüũūŭůűų"}, {"w", u"ŵ"},     {"y", u"ýÿŷ"},  {"z", u"źżž"},
};

using FoldTable = std::array<const char *, kFoldLast - kFoldFirst + 1>;

// Filled once, on first use. A unit in range but not listed, such as ÷, stays null, and
// foldForCollation copies it unchanged.
const FoldTable &foldTable()
{
    static const FoldTable table = [] {
        FoldTable t{};
        for (const Fold &f : kFolds)
            for (char16_t c : f.from)
                t[c - kFoldFirst] = f.letters;
        return t;
    }();
    return table;
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

} // namespace

QString foldForCollation(const QString &text)
{
    const QString lower = text.toLower();
    const FoldTable &table = foldTable();
    QString out;
    // A starting size only: æ, œ, ß and þ each grow to two letters.
    out.reserve(lower.size());
    // Every letter of the table is a single UTF-16 unit, so surrogate pairs pass through untouched.
    for (QChar c : lower) {
        const char16_t u = c.unicode();
        if (u >= kFoldFirst && u <= kFoldLast && table[u - kFoldFirst])
            out.append(QLatin1StringView(table[u - kFoldFirst]));
        else
            out.append(c);
    }
    return out;
}

QString collationKey(const QString &text)
{
    const QString folded = foldForCollation(text).trimmed();
    for (qsizetype i = 0; i < folded.size(); ++i) {
        if (isAsciiAlnum(folded.at(i)))
            return i == 0 ? folded : folded.mid(i);
    }
    // Text without any such character, a Cyrillic word for instance, keeps its whole folded form
    // instead of an empty key.
    return folded;
}
