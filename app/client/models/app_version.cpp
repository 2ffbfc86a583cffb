/*
 * Parses version text into three numbers and an optional build, and writes it back. `parse` cuts
 * the text into parts and leaves each number to `wholeNumber`; `tryParse` drops the error text and
 * passes an absent input through as absent.
 */
#include "models/app_version.h"

#include <QHashFunctions>
#include <QStringList>

namespace {

std::optional<std::int64_t> wholeNumber(const QString &text)
{
    // Catches a gap between dots: "1..3" splits into "1", "" and "3", and the empty minor part is
    // refused.
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Tested before multiplying so the sum cannot overflow: the largest value let through,
        // 922337203685477579, gives at most 9223372036854775799.
        if (value > (INT64_MAX - 9) / 10) // too large to hold: not a number we can compare
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

Expected<AppVersion, QString> AppVersion::parse(const QString &input)
{
    using Result = Expected<AppVersion, QString>;
    QString text = input.trimmed();
    if (text.isEmpty())
        return Result::failure(QStringLiteral("empty version string"));
    // Only one letter is removed, so "vv1.2.3" fails with "v1" as its major part.
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V')))
        text.remove(0, 1);

    AppVersion version;
    QString core = text;
    // The build is cut off before the split, so its dots do not count: "1.4.2+5.1" still has three
    // parts. A bare trailing "+" leaves the build absent.
    if (const qsizetype plus = text.indexOf(QLatin1Char('+')); plus >= 0) {
        core = text.left(plus);
        const QString build = text.mid(plus + 1);
        if (!build.isEmpty())
            version.build = build;
    }

    const QStringList parts = core.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return Result::failure(QStringLiteral("expected major.minor.patch, got \"%1\" (%2 parts)")
                                   .arg(input, QString::number(parts.size())));

    static const char *const names[] = {"major", "minor", "patch"};
    std::int64_t *fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto value = wholeNumber(parts[i]);
        if (!value)
            return Result::failure(QStringLiteral("non-numeric %1 component in \"%2\": \"%3\"")
                                       .arg(QLatin1String(names[i]), input, parts[i]));
        *fields[i] = *value;
    }
    return version;
}

std::optional<AppVersion> AppVersion::tryParse(const std::optional<QString> &input)
{
    if (!input)
        return std::nullopt;
    auto parsed = parse(*input);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed).value();
}

QString AppVersion::display() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QString AppVersion::toString() const
{
    return build ? display() + QLatin1Char('+') + *build : display();
}

// The build is left out because equality ignores it, and equal versions must have equal hashes.
std::size_t qHash(const AppVersion &version, std::size_t seed) noexcept
{
    return qHashMulti(seed, version.major, version.minor, version.patch);
}
