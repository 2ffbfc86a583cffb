#pragma once

#include <QString>

#include <optional>
#include <string_view>

enum class RollObjectKind;

/// How long `downbeats` last at `bpm`: "30 s", "2 min 8 s"; "Unavailable" without a usable tempo.
[[nodiscard]] QString inspectorWallTime(double downbeats, double bpm);
/// "16 downbeats · 30 s".
[[nodiscard]] QString inspectorLengthValue(double downbeats, double bpm);
/// The inspector's name for the selected thing; `lane` only matters for vocals.
[[nodiscard]] QString inspectorKindLabel(RollObjectKind kind, std::string_view lane);
/// A section type ("H", "M", "L", "0") in words.
[[nodiscard]] QString energyLabel(std::string_view segmentType);
/// A seam's per-criterion rating key in words; "Other rating" for an unknown key.
[[nodiscard]] QString seamRatingLabel(std::string_view key);
/// A seam threshold key in words.
[[nodiscard]] QString seamThresholdLabel(std::string_view key);
[[nodiscard]] QString planIntentTypeLabel(std::string_view type);
/// "If it fits", "Whenever possible", or none.
[[nodiscard]] std::optional<QString> planIntentBindingLine(std::string_view binding);
/// A number to `decimals` places; "NaN" for a value that is not a number.
[[nodiscard]] QString fixedDecimals(double value, int decimals);

namespace boost::json {
class object;
}

/// Why an offered vocal cannot be used: "Too far from this song's tempo to play." when its
/// `out_of_reach` is true; none otherwise.
[[nodiscard]] std::optional<QString> vocalAlternativeDisabledReason(const boost::json::object &alternative);
