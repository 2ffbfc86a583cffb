#pragma once

#include "models/mix/backpressure_report.h"

#include <QString>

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

/// Applies a report; returns whether the store should notify.
bool applyBackpressureReport(GenerationBackpressure &health, const BackpressureReport &report);

/// The host clear of the backpressure facts; the counters survive it.
void clearBackpressureForNewHost(GenerationBackpressure &health);

/// The sentence for layers built too late to play; none below one layer.
[[nodiscard]] std::optional<QString> overlayLossAdvisoryFor(int heldLayers);
