#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/// "Genre", or "Genre (2)" with two values.
[[nodiscard]] QString chipCountLabel(const QString &label, qsizetype count);

/// One ranged chip axis: stored unit, presets and the sentences of a wrong custom range.
struct RangeChipSpec
{
    QString axis;
    QString label;
    QString facetField;
    std::vector<std::pair<QString, QString>> presets; ///< (token, label)
    QString lowLabel;
    QString highLabel;
    double scale = 1.0;
    QString emptyError;
    QString numberError;
    QString orderError;

    [[nodiscard]] static const RangeChipSpec &bpm();
    [[nodiscard]] static const RangeChipSpec &duration();
};

/// A custom range typed into a range sheet: the stored token, or the sentence saying what is wrong.
struct RangeTokenResult
{
    std::optional<QString> token;
    QString error;
};
[[nodiscard]] RangeTokenResult rangeTokenOf(const RangeChipSpec &spec, const QString &minText, const QString &maxText);

/// One side of a range token: rounded to 6 places, whole values as integers, never exponent form.
[[nodiscard]] QString rangeTokenSide(double value);

/// One counted axis: genre or key.
struct CountsChipSpec
{
    QString axis;
    QString label;
    QString facetField;
    QString pendingText;
    QString failureText;
    QStringList order;

    [[nodiscard]] QString unknownText(std::int64_t count) const;
    [[nodiscard]] QString labelOf(const QString &value) const;

    [[nodiscard]] static const CountsChipSpec &genre();
    [[nodiscard]] static const CountsChipSpec &key();
};

struct CountOption
{
    QString value;
    std::int64_t count = 0;
    bool operator==(const CountOption &) const = default;
};
/// The entries of a counts facet in sheet order: by `order` when given (others after, by text),
/// else by count, highest first.
[[nodiscard]] std::vector<CountOption> countOptionsOf(const CountsChipSpec &spec, const std::optional<json::object> &facet);
/// The facet's integer "unknown", else 0.
[[nodiscard]] std::int64_t facetUnknownOf(const std::optional<json::object> &facet);

/// Axes that have a chip of their own (or are deliberately chipless).
[[nodiscard]] bool chipAxisIsKnown(const QString &axis);
/// "Tempo: fast" for a chip left over from elsewhere.
[[nodiscard]] QString legacyChipLabel(const QString &axis, const QStringList &values);
