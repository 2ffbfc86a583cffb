/*
 * Takes song-pack names, given ids and versions, and downloaded clip ids out of a text.
 * redactCollections() finds pack names with a hand-written scan and then applies one regular
 * expression for each id or version. CollectionClipRedactor instead builds a trie of case-folded
 * characters once; redact() walks it from each place in the text, so all ids are looked for in one
 * pass.
 */
#include "kit/log/app_log_redaction.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kHidden = QStringLiteral("(hidden)");
const QString kClipHidden = QStringLiteral("(collection clip)");

bool isAsciiWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isPackNameStart(QChar c)
{
    return c.unicode() >= 'a' && c.unicode() <= 'z';
}

bool isPackNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
}

// Hides a name of 2 to 32 characters that starts with a-z and follows "collection:" or
// "collection--". In "open collection:summer-hits now" the word is at 5, the name runs from 16 to
// 27, and the result is "open collection:(hidden) now".
QString redactPackNames(const QString &text)
{
    static const QString word = QStringLiteral("collection");
    qsizetype from = text.indexOf(word);
    if (from < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    while (from >= 0) {
        qsizetype q = from + word.size();
        bool matched = false;
        // A word character in front means a longer word, so "mycollection:abc" stays as it is.
        if (from == 0 || !isAsciiWordChar(text.at(from - 1))) {
            if (q < text.size() && text.at(q) == u':')
                q += 1;
            else if (QStringView(text).mid(q, 2) == u"--")
                q += 2;
            else
                q = -1;
            if (q > 0 && q < text.size() && isPackNameStart(text.at(q))) {
                qsizetype end = q + 1;
                while (end < text.size() && end - q < 32 && isPackNameChar(text.at(end)))
                    ++end;
                if (end - q >= 2) {
                    out += QStringView(text).mid(copied, q - copied);
                    out += kHidden;
                    copied = end;
                    from = text.indexOf(word, end);
                    matched = true;
                }
            }
        }
        if (!matched)
            from = text.indexOf(word, from + 1);
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Hyphen and underscore count as part of a token, so the id "summer" is hidden in "pack summer,"
// but not in "summer-hits". Escaping keeps a dot in the token from matching other characters.
QString hideStandalone(const QString &text, const QString &token)
{
    const QRegularExpression pattern(QStringLiteral("(?<![A-Za-z0-9_-])") + QRegularExpression::escape(token)
                                     + QStringLiteral("(?![A-Za-z0-9_-])"));
    return QString(text).replace(pattern, kHidden);
}

bool hasAsciiLetter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    });
}

// A bare dotted number is too common to hide everywhere: only where it reads as a version.
QString hideNumericVersion(const QString &text, const QString &version)
{
    // For version "1.2", "v1.2" becomes "v(hidden)" and "version: 1.2" becomes "version:
    // (hidden)", but "took 1.2 s" stays, and so does "v1.2.3", where a dot follows. The prefix is
    // captured so that it can be put back.
    const QRegularExpression pattern(QStringLiteral("(\\bv|\\bversion\\W{0,3}|/|\")")
                                     + QRegularExpression::escape(version) + QStringLiteral("(?![A-Za-z0-9_.\\-])"));
    return QString(text).replace(pattern, QStringLiteral("\\1") + kHidden);
}

// U+FEFF is named because isSpace() does not count it.
bool isBlank(QChar c)
{
    return c.unicode() <= 32 || c.isSpace() || c.unicode() == 0xFEFF;
}

// Gives the case-folded code point at `i` and sets `length` to the UTF-16 units it takes: 2 for a
// surrogate pair, otherwise 1. insert() and redact() must both read through it, or their keys
// would not meet.
char32_t foldedAt(const QString &text, qsizetype i, qsizetype &length)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        length = 2;
        return QChar::toCaseFolded(QChar::surrogateToUcs4(c, text.at(i + 1)));
    }
    length = 1;
    return QChar::toCaseFolded(static_cast<char32_t>(c.unicode()));
}

} // namespace

QString redactCollections(const QString &text, const QStringList &ids, const QStringList &versions)
{
    QString out = redactPackNames(text);
    for (const QString &id : ids) {
        if (!id.isEmpty())
            out = hideStandalone(out, id);
    }
    for (const QString &version : versions) {
        if (version.isEmpty())
            continue;
        // A version with a letter, such as "1.0-beta", is distinctive enough to hide wherever it
        // stands alone.
        out = hasAsciiLetter(version) ? hideStandalone(out, version) : hideNumericVersion(out, version);
    }
    return out;
}

CollectionClipRedactor::CollectionClipRedactor(const QStringList &clipIds)
{
    // The root has to exist even without ids, because redact() reads the first node
    // unconditionally.
    m_nodes.emplace_back();
    for (const QString &id : clipIds) {
        if (id.trimmed().isEmpty())
            continue;
        insert(id.toLower());
        // The second spelling covers file names: "Summer Hits" is stored as "summer hits" and
        // "summer_hits".
        insert(QString(id).replace(u' ', u'_').toLower());
    }
}

// Follows existing nodes as far as they go and adds the rest. "ab" creates nodes 1 and 2; "ac"
// then reuses node 1 and adds node 3. Links are indexes, as pointers would break when the vector
// grows.
void CollectionClipRedactor::insert(const QString &word)
{
    int node = 0;
    for (qsizetype i = 0; i < word.size();) {
        qsizetype length = 1;
        const char32_t c = foldedAt(word, i, length);
        i += length;
        auto &children = m_nodes[static_cast<std::size_t>(node)].children;
        auto it = std::lower_bound(children.begin(), children.end(), c,
                                   [](const auto &entry, char32_t key) { return entry.first < key; });
        if (it != children.end() && it->first == c) {
            node = it->second;
            continue;
        }
        const int created = static_cast<int>(m_nodes.size());
        children.insert(it, {c, created});
        m_nodes.emplace_back(); // invalidates `children`; not used below
        node = created;
    }
    // An empty word would end at the root and is not marked.
    if (node != 0)
        m_nodes[static_cast<std::size_t>(node)].endsWord = true;
}

int CollectionClipRedactor::child(int node, char32_t c) const
{
    const auto &children = m_nodes[static_cast<std::size_t>(node)].children;
    auto it = std::lower_bound(children.begin(), children.end(), c,
                               [](const auto &entry, char32_t key) { return entry.first < key; });
    return it != children.end() && it->first == c ? it->second : -1;
}

// With the id "ab", the text "x clips/ab.mp3 y" matches at 8 to 10, widens to the blanks at 2 to
// 14, and becomes "x (collection clip) y".
QString CollectionClipRedactor::redact(const QString &text) const
{
    if (m_nodes.front().children.empty())
        return text;
    // Leftmost, then longest match at each place; the next search starts where a match ended.
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        qsizetype firstLength = 1;
        qsizetype matchEnd = -1;
        int node = 0;
        for (qsizetype j = i; j < n;) {
            qsizetype length = 1;
            node = child(node, foldedAt(text, j, length));
            // Kept for a failed match, so that the search steps over a whole surrogate pair and
            // not into its middle.
            if (j == i)
                firstLength = length;
            if (node < 0)
                break;
            j += length;
            // The walk goes on after a word ends, to find a longer one. With "ab" and "abcd", the
            // text "abce" fails at "e" and falls back to the end of "ab".
            if (m_nodes[static_cast<std::size_t>(node)].endsWord)
                matchEnd = j;
        }
        if (matchEnd < 0) {
            i += firstLength;
            continue;
        }
        qsizetype start = i;
        qsizetype end = matchEnd;
        while (start > 0 && !isBlank(text.at(start - 1)))
            --start;
        while (end < n && !isBlank(text.at(end)))
            ++end;
        // Two ids in one run of non-blank characters widen to the same range; merging them leaves
        // one mark.
        if (!ranges.empty() && start <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, end);
        else
            ranges.emplace_back(start, end);
        // Continues after the match and not after the widened range, because an id with a blank
        // may start inside that range and reach past it. With "ab" and "cd ef", the text "ab/cd
        // ef" gives 0 to 5, then grows to 0 to 8.
        i = matchEnd;
    }
    if (ranges.empty())
        return text;
    QString out;
    qsizetype copied = 0;
    for (const auto &[start, end] : ranges) {
        out += QStringView(text).mid(copied, start - copied);
        out += kClipHidden;
        copied = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}
