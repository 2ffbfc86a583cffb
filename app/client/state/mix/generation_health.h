#pragma once

#include "kit/json.h"

#include <QString>

#include <map>
#include <optional>

/// The engine's generation backpressure as the mix store keeps it.
struct GenerationBackpressure
{
    QString generationState = QStringLiteral("healthy");
    int distressCount = 0;
    bool secondaryMainsShed = false;
    int secondaryMainsShedCount = 0;
    std::optional<QString> backpressureTrigger;
    std::optional<bool> fillShedActive;
    std::optional<QString> fillShedReason;
    std::optional<bool> famineActive;
    std::optional<bool> backboneStallActive;
    std::optional<QString> backboneStallReason;
    int backboneStallCount = 0;

    /// The mix ran out of main songs.
    [[nodiscard]] bool mainScopeExhausted() const;
    bool operator==(const GenerationBackpressure &) const = default;
};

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

/// Applies a report; returns whether the store should notify.
bool applyBackpressureReport(GenerationBackpressure &health, const BackpressureReport &report);

/// The host clear of the backpressure facts; the counters survive it.
void clearBackpressureForNewHost(GenerationBackpressure &health);

/// The sentence for layers built too late to play; none below one layer.
[[nodiscard]] std::optional<QString> overlayLossAdvisoryFor(int heldLayers);
