#pragma once

#include "kit/json.h"

#include <QString>

#include <map>
#include <optional>

/// One "generation_backpressure" push as the engine link reads it.
struct BackpressureReport
{
    std::optional<bool> stallActive;
    std::optional<QString> stallReason;
    std::optional<bool> famineActive;
    std::optional<double> famineSeconds; // read, not stored
    std::optional<bool> fillShedActive;
    std::optional<QString> fillShedReason;
    std::optional<std::map<QString, bool>> sheds;
    QString state;
    std::optional<QString> trigger;

    /// The report of a push whose `state` is a string, else none. The stall reason is the key of
    /// `backbone_stall.reasons` with the greatest count above 0 (the first on ties). Blocks that are
    /// not maps read as absent; the link drops such pushes with a warning before it gets here.
    [[nodiscard]] static std::optional<BackpressureReport> fromPush(const json::object &push);
};
