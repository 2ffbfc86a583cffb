/*
 * Supplies the wording and value handling behind the library's filter chips. Range chips turn two
 * typed texts into a "low-high" token, and counts chips turn a facet's JSON into ordered options.
 * The per-axis differences sit in spec objects, each built once on first use and then shared, so
 * rangeTokenOf and countOptionsOf serve several axes with the same code.
 */
#include "models/library/filter_chip_texts.h"

#include "generated/product_copy.h"
#include "models/library/query_clip_row.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

QString chipCountLabel(const QString &label, qsizetype count)
{
    // Both arguments go into a single arg call, so a label that itself contains "%2" is not
    // substituted a second time.
    return count == 0 ? label : QStringLiteral("%1 (%2)").arg(label, QString::number(count));
}

const RangeChipSpec &RangeChipSpec::bpm()
{
    // The preset tokens have the form rangeTokenOf produces, so typing 90 and 120 yields the same
    // "90-120" as the preset. An empty side leaves that end open.
    static const RangeChipSpec spec{
        QStringLiteral("bpm"),
        QStringLiteral("BPM"),
        QStringLiteral("bpm"),
        {{QStringLiteral("-90"), QStringLiteral("Under 90")},
         {QStringLiteral("90-120"), QStringLiteral("90–120")},
         {QStringLiteral("120-140"), QStringLiteral("120–140")},
         {QStringLiteral("140-"), QStringLiteral("140+")}},
        QStringLiteral("Low"),
        QStringLiteral("High"),
        1.0,
        QStringLiteral("Enter a minimum or maximum BPM, or both."),
        QStringLiteral("Enter a number for BPM."),
        QStringLiteral("The minimum BPM is greater than the maximum."),
    };
    return spec;
}

const RangeChipSpec &RangeChipSpec::duration()
{
    // Tokens are in seconds while labels and typed numbers are in minutes; the scale of 60 joins
    // them. Typing 2 and 4 gives "120-240", the token of the second preset.
    static const RangeChipSpec spec{
        QStringLiteral("duration"),
        QStringLiteral("Duration"),
        QStringLiteral("duration_seconds"),
        {{QStringLiteral("-120"), QStringLiteral("Under 2 min")},
         {QStringLiteral("120-240"), QStringLiteral("2–4 min")},
         {QStringLiteral("240-360"), QStringLiteral("4–6 min")},
         {QStringLiteral("360-"), QStringLiteral("6+ min")}},
        QStringLiteral("Min (min)"),
        QStringLiteral("Max (min)"),
        60.0,
        QStringLiteral("Enter a minimum or maximum duration, or both."),
        QStringLiteral("Enter a number of minutes."),
        QStringLiteral("The minimum duration is longer than the maximum."),
    };
    return spec;
}

QString rangeTokenSide(double value)
{
    // Below 2^53 the sixth decimal is still representable; above it every double is whole.
    if (std::fabs(value) < 9007199254740992.0)
        value = std::round(value * 1e6) / 1e6;
    // A tiny negative such as -0.0000001 rounds to negative zero, which compares equal to 0 and is
    // replaced here.
    if (value == 0)
        value = 0; // no "-0"
    if (value == std::trunc(value))
        return QString::number(value, 'f', 0);
    // The 'f' format avoids exponents, and the shortest precision writes only the digits needed to
    // read the same double back, so 92.5 stays "92.5".
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

RangeTokenResult rangeTokenOf(const RangeChipSpec &spec, const QString &minText, const QString &maxText)
{
    const QString low = minText.trimmed();
    const QString high = maxText.trimmed();
    if (low.isEmpty() && high.isEmpty())
        return {std::nullopt, spec.emptyError};
    // A side the engine could not take as a lower or upper bound is a wrong number, not a filter
    // that looks set and filters nothing.
    const auto read = [&spec](const QString &text) -> std::optional<double> {
        bool ok = false;
        const double typed = text.toDouble(&ok);
        if (!ok || !std::isfinite(typed))
            return std::nullopt;
        const double stored = typed * spec.scale;
        // Checked again after scaling because a huge finite input can overflow when multiplied.
        // Refusing negatives also keeps the dash unambiguous as the separator between the sides.
        if (!std::isfinite(stored) || stored < 0)
            return std::nullopt;
        return stored;
    };
    std::optional<double> lowValue;
    std::optional<double> highValue;
    // The assignment inside the condition is intended: a filled side is read and kept, and an
    // unreadable one ends with the number error. A blank side is skipped and its value stays
    // empty.
    if (!low.isEmpty() && !(lowValue = read(low)))
        return {std::nullopt, spec.numberError};
    if (!high.isEmpty() && !(highValue = read(high)))
        return {std::nullopt, spec.numberError};
    // Equal bounds pass, so 120 and 120 give "120-120".
    if (lowValue && highValue && *highValue < *lowValue)
        return {std::nullopt, spec.orderError};
    // For duration, a minimum of 1.5 with no maximum becomes 90 seconds and the token "90-".
    const QString token = (lowValue ? rangeTokenSide(*lowValue) : QString()) + u'-' +
                          (highValue ? rangeTokenSide(*highValue) : QString());
    return {token, QString()};
}

// The wording depends on the axis: genre has its own texts, and other axes fall to the key texts.
// A new counts chip needs its own branch here.
QString CountsChipSpec::unknownText(std::int64_t count) const
{
    const QString n = QString::number(count);
    if (axis == u"genre")
        return count == 1 ? ProductCopy::browseFacetGenreUnknownOne(n) : ProductCopy::browseFacetGenreUnknownMany(n);
    return count == 1 ? ProductCopy::browseFacetKeyUnknownOne(n) : ProductCopy::browseFacetKeyUnknownMany(n);
}

QString CountsChipSpec::labelOf(const QString &value) const
{
    return axis == u"genre" ? taxonomyLabel(value) : value;
}

const CountsChipSpec &CountsChipSpec::genre()
{
    static const CountsChipSpec spec{QStringLiteral("genre"),           QStringLiteral("Genre"),
                                     QStringLiteral("genre_top1"),      QStringLiteral("Counting genres…"),
                                     QStringLiteral("Couldn't read the genre counts."), {}};
    return spec;
}

const CountsChipSpec &CountsChipSpec::key()
{
    // Gives 24 entries, major before minor for each note from C upwards, spelled with sharps. The
    // texts must match the facet's values exactly, or countOptionsOf places those values at the
    // end.
    static const CountsChipSpec spec = [] {
        QStringList order;
        for (const char *note : {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}) {
            order.append(QStringLiteral("%1 major").arg(QLatin1String(note)));
            order.append(QStringLiteral("%1 minor").arg(QLatin1String(note)));
        }
        return CountsChipSpec{QStringLiteral("key"),         QStringLiteral("Key"),
                              QStringLiteral("key"),         QStringLiteral("Reading keys…"),
                              QStringLiteral("Couldn't read the key counts."), order};
    }();
    return spec;
}

// A missing facet or a facet without a "counts" object gives an empty list. The spec's order list
// then picks the sorting: empty means by size, filled means by position in that list.
std::vector<CountOption> countOptionsOf(const CountsChipSpec &spec, const std::optional<json::object> &facet)
{
    std::vector<CountOption> options;
    if (!facet)
        return options;
    const json::object *counts = jsonObject(*facet, "counts");
    if (!counts)
        return options;
    // A count that does not read as an integer becomes 0, so its value still appears as an option.
    for (const auto &entry : *counts)
        options.push_back({toQString(entry.key()), jsonAsInt(entry.value()).value_or(0)});
    if (spec.order.isEmpty()) {
        // Largest count first; the stable sort keeps equal counts in the order the facet listed
        // them.
        std::stable_sort(options.begin(), options.end(),
                         [](const CountOption &a, const CountOption &b) { return a.count > b.count; });
        return options;
    }
    const auto rank = [&spec](const CountOption &o) {
        const qsizetype at = spec.order.indexOf(o.value);
        // A value outside the list ranks after the listed ones, so "Db major" gets 24 among the
        // keys. Such values tie and are then ordered by their text, which keeps the result the
        // same from run to run.
        return at < 0 ? spec.order.size() : at;
    };
    std::sort(options.begin(), options.end(), [&rank](const CountOption &a, const CountOption &b) {
        const qsizetype ra = rank(a);
        const qsizetype rb = rank(b);
        return ra != rb ? ra < rb : a.value < b.value;
    });
    return options;
}

std::int64_t facetUnknownOf(const std::optional<json::object> &facet)
{
    // A missing facet and a missing number both read as 0, so the caller cannot tell them from a
    // true zero.
    return facet ? jsonInt(*facet, "unknown").value_or(0) : 0;
}

bool chipAxisIsKnown(const QString &axis)
{
    static const QStringList kKnown = {
        QStringLiteral("genre"),  QStringLiteral("bpm"),          QStringLiteral("vocals"),
        QStringLiteral("kind"),   QStringLiteral("energy"),       QStringLiteral("mood"),
        QStringLiteral("danceability"), QStringLiteral("duration"), QStringLiteral("key"),
        QStringLiteral("hidden"), QStringLiteral("gettingReady"), QStringLiteral("lyrics"),
        QStringLiteral("explicit")};
    // The match is exact and case-sensitive: "gettingReady" is found, "gettingready" is not.
    return kKnown.contains(axis);
}

QString legacyChipLabel(const QString &axis, const QStringList &values)
{
    QString label = axis;
    // The guard keeps an empty axis from being indexed.
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    // Empty values are dropped so that no stray commas appear: the axis "mood" with "", "calm" and
    // "warm" gives "Mood: calm, warm", and with only empty values it gives "Mood".
    QStringList shown;
    for (const QString &v : values)
        if (!v.isEmpty())
            shown.append(v);
    if (!shown.isEmpty())
        label += QStringLiteral(": ") + shown.join(QStringLiteral(", "));
    return label;
}
