#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// The stage of a library scan, one wizard screen each.
enum class ScanStage { Idle, Scanning, Preparing, Completed, CloudError, ConfigError, Error };

/// "idle", "scanning", … as log lines name them.
[[nodiscard]] QString scanStageName(ScanStage stage);

/// One file or song that failed during a scan.
struct ScanFileFailure
{
    QString label;
    QString error;
    std::optional<QString> fault;
    std::optional<QString> remedy;
    bool operator==(const ScanFileFailure &) const = default;
};

/// An unfinished scan the engine can pick up again.
struct LibraryResumeState
{
    bool pending = false;
    /// None: unknown.
    std::optional<int> remaining;
    std::optional<QString> directory;

    [[nodiscard]] static LibraryResumeState notPending() { return {}; }
    /// The count as text, else "unknown".
    [[nodiscard]] QString remainingLabel() const;
    bool operator==(const LibraryResumeState &) const = default;
};

// The fields `copyWith` can change: plain ones and those that may be none.
#define TAVOLUNE_SCAN_PLAIN_FIELDS(X) \
    X(ScanStage, stage) \
    X(int, scanned) \
    X(int, total) \
    X(int, prepared) \
    X(int, prepareTotal) \
    X(int, prepareFailed) \
    X(int, prepareFailureStreak) \
    X(bool, prepareDeferred) \
    X(bool, prepareEtaPartial) \
    X(int, prepareUntimedSongs) \
    X(bool, prepareSeparationPending) \
    X(bool, prepareSeparationUnmeasured) \
    X(int, matchedSoFar) \
    X(int, matched) \
    X(int, noMatch) \
    X(int, cloudErrors) \
    X(int, errors) \
    X(int, localized) \
    X(int, cataloged) \
    X(int, analyzed) \
    X(int, onboarded) \
    X(int, unsupportedFiles) \
    X(QStringList, unsupportedExts) \
    X(int, backfillPending) \
    X(bool, backfillRunning) \
    X(bool, backfillDone) \
    X(int, backfillFailed) \
    X(std::vector<ScanFileFailure>, fileFailures) \
    X(LibraryResumeState, resume) \
    X(QStringList, unknownStages)

#define TAVOLUNE_SCAN_NULLABLE_FIELDS(X) \
    X(QString, currentFile) \
    X(QString, currentItem) \
    X(QString, prepareFailureKind) \
    X(QString, prepareFailureRemedy) \
    X(QString, prepareEscalationKind) \
    X(QString, prepareEscalationMessage) \
    X(double, prepareSecondsPerItem) \
    X(double, prepareEtaSeconds) \
    X(double, prepareEtaLowSeconds) \
    X(double, prepareEtaHighSeconds) \
    X(QString, backfillError) \
    X(QString, stoppedReason) \
    X(int, stoppedRemaining) \
    X(QString, stoppedMessage) \
    X(QString, stoppedFaultKind) \
    X(std::int64_t, diskNeededBytes) \
    X(std::int64_t, diskFreeBytes) \
    X(QString, diskDirectory) \
    X(int, requiredToMix) \
    X(int, libraryReadyToMix)

/// One moment of a library scan as the wizard draws it. Immutable in use: every change makes a new one.
struct ScanProgressState
{
#define TAVOLUNE_PLAIN_MEMBER(type, name) type name{};
#define TAVOLUNE_NULLABLE_MEMBER(type, name) std::optional<type> name;
    TAVOLUNE_SCAN_PLAIN_FIELDS(TAVOLUNE_PLAIN_MEMBER)
    TAVOLUNE_SCAN_NULLABLE_FIELDS(TAVOLUNE_NULLABLE_MEMBER)
#undef TAVOLUNE_PLAIN_MEMBER
#undef TAVOLUNE_NULLABLE_MEMBER
    std::optional<int> filesFound;
    std::optional<QString> directory;
    std::optional<QString> errorMessage;
    std::optional<QString> errorCode;

    /// The fields to replace; one left empty keeps its value (so none cannot be set this way).
    struct Changes
    {
#define TAVOLUNE_CHANGE_MEMBER(type, name) std::optional<type> name = std::nullopt;
        TAVOLUNE_SCAN_PLAIN_FIELDS(TAVOLUNE_CHANGE_MEMBER)
        TAVOLUNE_SCAN_NULLABLE_FIELDS(TAVOLUNE_CHANGE_MEMBER)
#undef TAVOLUNE_CHANGE_MEMBER
        /// Sets the four estimates to none whatever else is given.
        bool clearPrepareEstimate = false;
    };
    /// Every field but `directory`, `filesFound`, `errorMessage` and `errorCode` may change.
    [[nodiscard]] ScanProgressState copyWith(const Changes &changes) const;

    [[nodiscard]] static ScanProgressState idle()
    {
        return {};
    }
    [[nodiscard]] static ScanProgressState scanning()
    {
        ScanProgressState s;
        s.stage = ScanStage::Scanning;
        return s;
    }

    [[nodiscard]] std::optional<double> fraction() const;
    [[nodiscard]] std::optional<double> prepareFraction() const;
    /// Enough songs are ready to mix (20 when the engine did not say how many a mix needs).
    [[nodiscard]] bool meetsMinClips() const;
    /// A finished scan of a folder that held no music.
    [[nodiscard]] bool foundNoMusic() const;
    [[nodiscard]] QString stoppedRemainingLabel() const;
    /// `completed` or `cloudError`.
    [[nodiscard]] bool finished() const
    {
        return stage == ScanStage::Completed || stage == ScanStage::CloudError;
    }

    bool operator==(const ScanProgressState &) const = default;
};
