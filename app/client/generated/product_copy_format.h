#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

class QRegularExpression;

/// Raised by the product copy formatter for a template it cannot read: a brace that is never
/// closed, or a plural group without its whole-number count or its "other" branch. The shipped
/// table has none of these; the build checks it.
class ProductCopyFormatError : public std::runtime_error
{
public:
    ProductCopyFormatError(const QString &message, QString source, qsizetype offset);

    /// The text that was being scanned when the fault was found.
    [[nodiscard]] const QString &source() const { return m_source; }
    /// Index into source() of the offending opening brace, -1 when no single brace is at fault.
    [[nodiscard]] qsizetype offset() const { return m_offset; }

private:
    QString m_source;
    qsizetype m_offset;
};

/// One entry of the values a message fills into its template: a text, or a whole number where the
/// name is the count of a plural group (its decimal form then fills plain placeholders).
/// Views only: an entry lives no longer than the call that formats it.
struct ProductCopyValue
{
    constexpr ProductCopyValue(QStringView valueName, QStringView valueText)
        : name(valueName)
        , text(valueText)
    {}
    constexpr ProductCopyValue(QStringView valueName, int valueNumber)
        : name(valueName)
        , number(valueNumber)
    {}

    QStringView name;
    QStringView text;
    std::optional<int> number;
};
