#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct CompletionStems
{
    QString state;
    std::optional<QString> tier;
    /// False: lower quality than this computer can make; none: not known.
    std::optional<bool> capabilityOk;
    std::optional<QString> capabilityNote;
    bool operator==(const CompletionStems &) const = default;
};

struct CompletionTranscript
{
    QString status;
    QString source;
    bool operator==(const CompletionTranscript &) const = default;
};

struct CompletionSteering
{
    QString source;
    std::optional<QString> shortfallReason;
    std::optional<QString> shortfallCode;
    QStringList shortfallStages;
    bool operator==(const CompletionSteering &) const = default;
};

struct CompletionNotBefore
{
    /// Seconds since 1970-01-01 UTC.
    std::optional<double> when;
    std::optional<QString> reason;
    bool operator==(const CompletionNotBefore &) const = default;
};

struct CompletionCloudPending
{
    double requestedAt = 0;
    std::optional<double> nextCheckAt;
    std::int64_t attempts = 0;
    bool expired = false;
    bool operator==(const CompletionCloudPending &) const = default;
};

/// What a song still needs before it is fully prepared. Read strictly: a record that cannot be
/// explained becomes one holding only `error` and the defaults.
struct ClipCompletion
{
    std::optional<QString> error;
    QString tier;
    CompletionStems stems;
    bool features = false;
    CompletionTranscript transcript;
    QString vocalLinesSource;
    CompletionSteering steering;
    QStringList needs;
    QString owedBy;
    CompletionNotBefore notBefore;
    std::optional<CompletionCloudPending> cloudPending;
    bool analysisUpgradeAvailable = false;

    /// None for an absent or null value.
    [[nodiscard]] static std::optional<ClipCompletion> fromWire(const json::value *value);
    [[nodiscard]] json::object toWire() const;
    [[nodiscard]] bool needsRow(const QString &rowKey) const { return needs.contains(rowKey); }

    bool operator==(const ClipCompletion &) const = default;
};
