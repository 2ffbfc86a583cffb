#pragma once

#include "models/mix/mix_wire_error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One saved plan intent: a request for upcoming sections.
struct PlanIntentView
{
    std::string intentId;
    std::string type;    // "play_clip_soon", "energy_span", "theme_region" or "avoid"
    std::string binding; // "soft" or "hard"; empty when not a string
    json::object target; // a copy in the default storage; empty when not a map

    /// No record (the caller skips the entry) when the value is not a map or lacks a non-empty
    /// `intent_id` or `type`; a present `created_at` that is not a number fails the update.
    [[nodiscard]] static MixWire<std::optional<PlanIntentView>> fromJson(const json::value &value);

    using Namer = std::function<std::string(std::string_view)>;
    /// Readable lines describing the target, for the inspector.
    [[nodiscard]] std::vector<std::string> targetLines(const Namer &clipNamer, const Namer &energyNamer) const;
};

/// Every readable intent of a `plan_intents` list, or the first failure.
[[nodiscard]] MixWire<std::vector<PlanIntentView>> parsePlanIntents(const json::array &intents);

/// The inspector's name of an energy class ("H", "M", "L", "0"; "Unknown" otherwise).
[[nodiscard]] std::string planEnergyName(std::string_view energy);

/// A downbeat in an intent span: whole values as integers ("7"), others with one decimal ("7.3").
[[nodiscard]] std::string intentDownbeatText(double downbeat);
