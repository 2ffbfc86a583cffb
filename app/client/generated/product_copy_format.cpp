/*
 * Fills named values into message templates in two passes. _format first sends the template
 * through _plurals, which finds each top-level brace group with _closing, lets _branch choose the
 * wording of a plural group by its count, and copies other groups unchanged. Only then are the
 * {name} placeholders replaced, so placeholders inside a chosen branch are filled too. A template
 * that cannot be read ends in a ProductCopyFormatError that carries the scanned text.
 */
#include "generated/product_copy.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

ProductCopyFormatError::ProductCopyFormatError(const QString &message, QString source, qsizetype offset)
    : std::runtime_error(message.toStdString())
    , m_source(std::move(source))
    , m_offset(offset)
{}

// The match ends just after the second comma, so capturedEnd(0) is where the branches begin.
const QRegularExpression &ProductCopy::_pluralHead()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([a-z][a-z0-9_]*)\\s*,\\s*plural\\s*,"));
    return pattern;
}

// openIndex must point at an opening brace, which takes depth to 1. For "{a{b}c}" from 0, depth
// runs 1, 2, 1 and the result is 6.
qsizetype ProductCopy::_closing(QStringView text, qsizetype openIndex)
{
    int depth = 0;
    for (qsizetype i = openIndex; i < text.size(); ++i) {
        if (text[i] == u'{') {
            ++depth;
        } else if (text[i] == u'}') {
            if (depth == 1)
                return i;
            --depth;
        }
    }
    throw ProductCopyFormatError(QStringLiteral("Unclosed brace in product copy"), text.toString(), openIndex);
}

// An exact "=N" branch wins over "one", and "one" over "other": count 1 with "=1 {a} one {b} other
// {c}" gives a. When a key occurs twice, the later branch replaces the earlier one.
QString ProductCopy::_branch(QStringView branches, int count)
{
    QHash<QString, QStringView> byKey;
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = branches.indexOf(u'{', pos);
        if (open < 0)
            break;
        const qsizetype close = _closing(branches, open);
        byKey.insert(branches.sliced(pos, open - pos).trimmed().toString(),
                     branches.sliced(open + 1, close - open - 1));
        pos = close + 1;
    }
    if (const auto exact = byKey.constFind(u'=' + QString::number(count)); exact != byKey.cend())
        return exact->toString();
    if (count == 1) {
        if (const auto one = byKey.constFind(QStringLiteral("one")); one != byKey.cend())
            return one->toString();
    }
    if (const auto other = byKey.constFind(QStringLiteral("other")); other != byKey.cend())
        return other->toString();
    throw ProductCopyFormatError(QStringLiteral("Plural group without an \"other\" branch in product copy"),
                                 branches.toString(), -1);
}

QString ProductCopy::_plurals(QStringView tmpl, Values values)
{
    QString result;
    result.reserve(tmpl.size());
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = tmpl.indexOf(u'{', pos);
        if (open < 0) {
            result += tmpl.sliced(pos);
            return result;
        }
        result += tmpl.sliced(pos, open - pos);
        const qsizetype close = _closing(tmpl, open);
        const QStringView inside = tmpl.sliced(open + 1, close - open - 1);
        pos = close + 1;

        const QRegularExpressionMatch head = _pluralHead().match(inside);
        if (!head.hasMatch()) {
            // Keep the braces: the replacement in _format looks for them.
            result += tmpl.sliced(open, close - open + 1);
            continue;
        }
        const QStringView countName = head.capturedView(1);
        const auto value = std::ranges::find_if(values, [&](const Value &v) { return v.name == countName; });
        if (value == values.end() || !value->number)
            throw ProductCopyFormatError(QStringLiteral("Plural count without a whole-number value in product copy"),
                                         tmpl.toString(), open);
        const int count = *value->number;
        // Each # in the branch becomes the count. The branch is appended without another scan for
        // plural groups.
        result += _branch(inside.sliced(head.capturedEnd(0)), count).replace(u'#', QString::number(count));
    }
}

QString ProductCopy::_format(QStringView tmpl, Values values)
{
    QString text = _plurals(tmpl, values);
    for (const Value &value : values) {
        // Matches the exact spelling {name}, at each place it occurs.
        text.replace(u'{' + value.name.toString() + u'}',
                     value.number ? QString::number(*value.number) : value.text.toString());
    }
    return text;
}
