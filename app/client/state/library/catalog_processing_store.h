#pragma once

#include "kit/json.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

/// Why one song's processing failed or was put off, as the engine words it.
struct ClipProcessingFailure
{
    std::optional<QString> fault;
    std::optional<QString> remedy;

    [[nodiscard]] static ClipProcessingFailure fromEvent(const json::object &event);
    bool operator==(const ClipProcessingFailure &) const = default;
};

/// The host's processing manifest and each song's processing outcome.
struct CatalogProcessingState
{
    int pending = 0;
    int inProgress = 0;
    int done = 0;
    int failed = 0;
    double etaSeconds = 0;
    bool live = false;
    bool userStopped = false;
    bool calibrated = false;
    std::optional<json::object> etaCalibration;
    int redo = 0;
    std::optional<QString> halted;
    std::optional<QString> haltReason;
    std::optional<QString> skipped;
    bool gaveUp = false;
    std::optional<QString> phase;
    std::optional<int> phaseIndex;
    std::optional<int> phaseTotal;
    std::map<QString, QString> clipStatus;
    std::map<QString, ClipProcessingFailure> clipFailures;
    std::map<QString, QString> clipLyricsStatus;

    bool operator==(const CatalogProcessingState &) const = default;
};

/// The client's copy of the processing manifest, fed by pushes and by single-flight manifest reads.
/// Malformed values never raise; the three kinds of them are each logged once per store. App
/// lifetime; UI thread.
class CatalogProcessingStore : public QObject, public HostScopedStore, public link_neighbours::CatalogProcessingStore
{
    Q_OBJECT
public:
    using ManifestCall = std::function<QCoro::Task<json::object>()>;

    explicit CatalogProcessingStore(HostScope &hostScope, QObject *parent = nullptr);

    [[nodiscard]] const CatalogProcessingState &state() const { return m_state; }
    [[nodiscard]] bool refetching() const { return m_refetching; }

    /// A "processing_progress" push or a manifest reply.
    void handleProgressEvent(const json::object &event) override;
    /// The manifest fields of a "readiness_snapshot" push; its rollup belongs to the readiness store.
    void handleReadinessSnapshot(const json::object &frame) override;
    /// One manifest read at a time; nothing while one runs.
    QCoro::Task<> refetch(ManifestCall call);
    /// During a read, asks for one more after it; otherwise reads.
    void rereadAfterClipOutcome(ManifestCall call) override;

    [[nodiscard]] static bool carriesManifestCounts(const json::object &map);
    [[nodiscard]] std::optional<QString> statusFor(const QString &clipId) const;
    [[nodiscard]] std::optional<ClipProcessingFailure> failureFor(const QString &clipId) const;
    [[nodiscard]] std::optional<QString> etaCalibrationSource() const;
    /// The estimate still rests on the built-in figure, not on a measurement.
    [[nodiscard]] bool etaIsPreMeasurement() const;

    void markUserStopped(bool stopped);
    void clearGaveUp();
    /// Notifies only when anything was held.
    void reset();
    void resetForNewHost() override { reset(); }

signals:
    void changed();

private:
    void applyManifestFields(const json::object &map);
    QCoro::Task<> readOnce(const ManifestCall &call, const HostTicket &ticket);

    HostScope &m_hostScope;
    CatalogProcessingState m_state;
    bool m_refetching = false;
    bool m_refetchAgain = false;
    bool m_warnedGaveUp = false;
    bool m_warnedPhase = false;
    bool m_warnedManifest = false;
};
