#pragma once

#include "kit/clock.h"

#include <QString>
#include <QStringView>

#include <optional>

enum class EngineEventKind {
    QueuedDropFulfilled,
    QueuedDropSkipped,
    QueuedDropExpired,
    MashupVeto,
    MashupSaveOverride,
    SaveRecording,
    ActionUnacked,
    ActionLate,
};

[[nodiscard]] QString toWire(EngineEventKind kind);
[[nodiscard]] std::optional<EngineEventKind> engineEventKindFromWire(QStringView wire);

/// The summary of the one event that stands for every tap event past the per-session cap.
inline constexpr char kTapAckTelemetrySuppressed[] = "tap-ack telemetry suppressed";

/// One notable thing that happened on the current host.
struct EngineEvent
{
    EngineEventKind kind = EngineEventKind::QueuedDropFulfilled;
    WallTime timestamp;
    QString summary; ///< a drop id, a file name or an action name
    std::optional<QString> detail;

    /// The line of the recent-activity list; absent for the suppression marker.
    [[nodiscard]] std::optional<QString> activityLine() const;
    /// "EngineEvent(kind, time, summary=…, detail=…)".
    [[nodiscard]] QString toString() const;
    bool operator==(const EngineEvent &) const = default;
};
