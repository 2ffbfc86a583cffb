#pragma once

#include "models/library/eligible_residency.h"
#include "models/library/tier_exclusion_stages.h"
#include "models/mix/mix_limit_status.h"
#include "models/mix/mix_status_records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

/// Everything `MixStatusStore` holds, with the initial values of a reset.
struct MixStatus
{
    bool hasStatus = false;
    bool statusUnavailable = false;
    std::optional<QString> mixName;
    int compsegCount = 0;
    double totalDownbeats = 0;

    QString themeDescription;
    std::optional<QString> pendingThemeDescription;
    std::optional<int> pendingThemeId;
    std::optional<ThemeIntentResult> themeIntentResult;
    std::optional<QString> keptThemeDescription;
    std::optional<int> keptThemeIntentId;
    int keptThemeChecks = 0;
    std::optional<bool> embeddingFailed;
    std::optional<QString> embeddingFailureReason;
    std::optional<QString> steeringEvidence;
    std::optional<QString> steeringSource;
    std::optional<int> shortfallClips;
    std::optional<QString> shortfallReason;
    std::optional<QString> shortfallCode;

    TierExclusionStages tierExclusions;
    EligibleResidency residency;

    std::map<QString, PoolCollectionStatus> pools;
    std::optional<QStringList> mainPlaylistNames;
    std::optional<QStringList> vocalsPlaylistNames;

    bool mixRunning = false;
    bool generating = false;
    std::optional<int> surplus;
    std::optional<int> surplusTarget;
    std::optional<QString> startRefusalMessage;
    std::optional<QString> startRefusalError;
    std::optional<int> startRefusalReady;
    std::optional<int> startRefusalRequired;
    std::optional<int> playableCount;

    std::optional<MixRestoreNotice> mixRestore;

    std::optional<bool> isPlaying;
    double playheadDownbeat = 0;
    bool engineReachable = false;
    std::optional<bool> streamOpen;
    std::optional<bool> streamDead;
    std::optional<bool> audioOutputDegraded;
    std::optional<QString> audioState;
    std::optional<double> audioWakingSeconds;
    std::optional<QString> warmPhase;

    std::vector<MixQualityShortfall> qualityShortfalls;
    std::optional<ActivationProgress> activation;

    // Last telemetry keys written; they only suppress repeated lines.
    std::optional<QString> lastMissingPlaylistsKey;
    std::optional<QString> lastQualitySupplyKey;

    /// The pool of "main" or "vocals", or the default pool.
    [[nodiscard]] PoolCollectionStatus poolFor(const QString &collection) const;

    bool operator==(const MixStatus &) const = default;
};

/// Receives each action telemetry line a transition writes ("render mix_running=true").
using TelemetryWriter = std::function<void(const QString &line)>;

/// A log line a push transition asks its store to write under "mix-status".
struct StatusLogNote
{
    enum class Level { Debug, Warning };
    Level level = Level::Debug;
    QString summary;
};

struct StatusPushOutcome
{
    bool applied = false;
    std::optional<StatusLogNote> note;
};

/// Applies a "get_mix_status" reply. A reply whose `status` is not "success" only marks the status
/// unavailable. Throws `MixStatusWireError` (or `PoolWireException` from `eligible`) at the first strict
/// key of the wrong type; what was read before it stays applied.
void applyMixStatusReply(MixStatus &status, const json::object &reply, const TelemetryWriter &telemetry);

/// Returns whether the flag was newly set.
bool markMixStatusUnavailable(MixStatus &status);

/// "pool_changed": ignored for another collection, dropped with a debug note when stale.
[[nodiscard]] StatusPushOutcome applyPoolChangedPush(MixStatus &status, const json::object &push);

/// "activation_changed": dropped with a warning without a phase, with a debug note when stale.
[[nodiscard]] StatusPushOutcome applyActivationChangedPush(MixStatus &status, const json::object &push);

/// Sets the host's playing flag; writes "render is_playing=" when a known value changes it.
/// Returns whether the flag changed.
bool applyPlayingFlag(MixStatus &status, std::optional<bool> playing, const TelemetryWriter &telemetry);

// Derived sentences; none when there is nothing to say.
[[nodiscard]] std::optional<QString> missingPlaylistAdvisory(const MixStatus &status);
[[nodiscard]] std::optional<QString> qualitySupplyAdvisory(const MixStatus &status);
[[nodiscard]] std::optional<QString> poolAdvisory(const MixStatus &status);
[[nodiscard]] std::optional<QString> activationLabel(const MixStatus &status);
