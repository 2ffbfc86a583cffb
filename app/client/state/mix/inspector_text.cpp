/*
 * Builds the inspector's texts from plain values: durations, object names and labels for the
 * engine's keys. The key tables share one lookup, and each caller decides what an unknown key
 * becomes, so a key the tables lack gets a general label and not its raw name. The duration
 * functions guard against unusable numbers before they convert to whole seconds.
 */
#include "state/mix/inspector_text.h"

#include "generated/product_copy.h"
#include "kit/json.h"
#include "models/mix/plan_intent.h"
#include "state/roll_page/roll_selection.h"

#include <cmath>
#include <utility>

namespace {

// The table is taken by reference to its array, so its length is deduced and a new row needs no
// count changed. An empty result lets each caller supply its own fallback.
template<std::size_t N>
std::optional<QString> lookUp(const std::pair<std::string_view, const char *> (&table)[N], std::string_view key)
{
    for (const auto &[k, label] : table) {
        if (k == key)
            return QString::fromUtf8(label);
    }
    return std::nullopt;
}

constexpr std::pair<std::string_view, const char *> kRatingLabels[] = {
    {"tempo_rating", "Tempo"},
    {"key_rating", "Key"},
    {"downbeat_confidence", "Downbeat confidence"},
    {"onsets_rating", "Rhythm match"},
    {"segment_type_rating", "Section type"},
    {"segment_length_rating", "Section length"},
    {"location_rating", "Position in song"},
    {"consonance_rating", "Harmony"},
    {"loudness_rating", "Loudness"},
    {"shift_rating", "Pitch shift"},
    {"vocal_onsets_rating", "Phrasing"},
    {"vocal_key_rating", "Vocal key"},
    {"outro_start_rating", "Outro start"},
    {"intro_end_rating", "Intro end"},
    {"seam_placement_rating", "Transition placement"},
    {"novelty_rating", "Variety"},
    {"roughness_rating", "Roughness"},
    {"seam_quiet_rating", "Quiet changeover"},
    {"seam_payoff_rating", "Lift after the change"},
    {"seam_vocal_rating", "Words at the change"},
    {"seam_perc_rating", "Beat at the change"},
    {"lookahead_rating", "Mashup potential"},
    {"tempo_walk_rating", "Tempo target"},
    {"main_repeat_rating", "Song repeat"},
};

constexpr std::pair<std::string_view, const char *> kIntentLabels[] = {
    {"play_clip_soon", "Play this song soon"},
    {"energy_span", "Energy over a stretch"},
    {"theme_region", "Theme over a stretch"},
    {"avoid", "Avoid"},
};

} // namespace

QString inspectorWallTime(double downbeats, double bpm)
{
    // The negated comparison turns away zero, negative and NaN tempos in one test.
    if (!(bpm > 0))
        return QStringLiteral("Unavailable");
    // Four beats to a downbeat and 60 seconds to a minute: 16 downbeats at 128 give 3840 / 128 =
    // 30 s. Rounding first makes 59.6 s read as one minute and no seconds.
    const double secs = std::round(downbeats * 4 * 60 / bpm);
    // Converting an infinite or NaN value to an integer is undefined, so it must stop here, before
    // the casts.
    if (!std::isfinite(secs))
        return QStringLiteral("Unavailable");
    if (secs < 60)
        return ProductCopy::mixInspectorDurationSeconds(QString::number(static_cast<long long>(secs)));
    const auto whole = static_cast<long long>(secs);
    return ProductCopy::mixInspectorDurationMinutes(QString::number(whole / 60), QString::number(whole % 60));
}

QString inspectorLengthValue(double downbeats, double bpm)
{
    const double rounded = std::round(downbeats);
    // The count is rounded, but the time comes from the exact length: 15.6 downbeats at 128 show
    // as 16 with 29 s, not 30 s. A length that is not finite shows as 0, with the time
    // unavailable.
    const int count = std::isfinite(rounded) ? static_cast<int>(rounded) : 0;
    return ProductCopy::mixInspectorLengthValue(count, inspectorWallTime(downbeats, bpm));
}

QString inspectorKindLabel(RollObjectKind kind, std::string_view lane)
{
    switch (kind) {
    case RollObjectKind::Compseg:
        return QStringLiteral("Main song");
    case RollObjectKind::SecondaryMain:
        return QStringLiteral("Alternative song");
    case RollObjectKind::Transition:
        return QStringLiteral("Transition");
    // Vocals leave the switch because their name depends on the lane. There is no default case, so
    // a compiler that checks enum switches can point out a kind added later.
    case RollObjectKind::VocalRect:
        break;
    }
    if (lane == "section")
        return QStringLiteral("Section vocals");
    if (lane == "line")
        return QStringLiteral("Line vocals");
    return QStringLiteral("Vocals");
}

QString energyLabel(std::string_view segmentType)
{
    // The wording is that of planEnergyName, so it is changed there and not here.
    return QString::fromStdString(planEnergyName(segmentType));
}

QString seamRatingLabel(std::string_view key)
{
    return lookUp(kRatingLabels, key).value_or(QStringLiteral("Other rating"));
}

QString seamThresholdLabel(std::string_view key)
{
    // One key has a name of its own; the others share the general label.
    return key == "secondary_main_display" ? QStringLiteral("Alternatives cutoff") : QStringLiteral("Other cutoff");
}

QString planIntentTypeLabel(std::string_view type)
{
    // A request type that the table lacks still gets a readable line.
    return lookUp(kIntentLabels, type).value_or(QStringLiteral("Other saved request"));
}

std::optional<QString> planIntentBindingLine(std::string_view binding)
{
    if (binding == "soft")
        return QStringLiteral("If it fits");
    if (binding == "hard")
        return QStringLiteral("Whenever possible");
    // An unknown binding gives no line at all, where the label functions above give a general
    // text.
    return std::nullopt;
}

QString fixedDecimals(double value, int decimals)
{
    // QString::number would write "nan" in lower case; this fixes the spelling shown.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    return QString::number(value, 'f', decimals);
}

std::optional<QString> vocalAlternativeDisabledReason(const json::object &alternative)
{
    // The comparison with true leaves the vocal usable when no flag was read.
    if (jsonBool(alternative, "out_of_reach") == true)
        return QStringLiteral("Too far from this song's tempo to play.");
    return std::nullopt;
}
