#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// The engine's target tempo: "auto" follows the music, "fixed" holds `bpm`.
struct TargetBpmReading
{
    QString mode = QStringLiteral("auto");
    std::optional<double> bpm;

    [[nodiscard]] bool isAuto() const { return mode != QLatin1String("fixed"); }
    /// `target_bpm` when it is a number; `mode` when it is text, else "fixed" with a tempo and
    /// "auto" without one.
    [[nodiscard]] static TargetBpmReading fromResponse(const json::object &reply);
    /// "TargetBpmReading(mode: <mode>, bpm: <bpm>)".
    [[nodiscard]] QString toString() const;

    bool operator==(const TargetBpmReading &) const = default;
};
