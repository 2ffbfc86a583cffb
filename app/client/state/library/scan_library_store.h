#pragma once

#include "kit/json.h"
#include "models/library/scan_progress_state.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <optional>

/// Follows one library scan on the connected host: the scan request's reply, the engine's
/// "scan_progress" events, "get_scan_status" and the resume facts of the engine's capabilities, as one
/// `ScanProgressState` at a time. Screen-scoped: the onboarding screen makes one and wires it to the
/// link while it is open. Values are read leniently; events of another scan are dropped. UI thread.
class ScanLibraryStore : public QObject, public HostScopedStore, public link_neighbours::ScanLibraryStore
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const ScanProgressState &progress() const { return m_progress; }
    [[nodiscard]] const std::optional<QString> &progressEventId() const { return m_progressEventId; }

    void startScan() override;
    /// The reply of "scan_and_match_library".
    void recordReply(const json::object &reply) override;
    void recordError(const QString &message) override { recordError(message, std::nullopt); }
    void recordError(const QString &message, const std::optional<QString> &code);
    void recordSummary(const json::object &summary);
    void recordScanStatus(const json::object &reply, bool showSummary = false);
    void recordEngineCapabilities(const json::object &capabilities);
    void handleProgressEvent(const json::object &event) override;
    /// Back to idle; a pending resume stays.
    void reset();
    void resetForNewHost() override { reset(); }
    void dispose();

    [[nodiscard]] bool scanRunning() const override;
    [[nodiscard]] QString stageText() const override { return scanStageName(m_progress.stage); }
    [[nodiscard]] HostScopedStore *hostScoped() override { return this; }

    /// The resume facts of a scan-status reply or of the engine's capabilities; none when it has none.
    [[nodiscard]] static std::optional<LibraryResumeState> parseResume(const json::object &map);
    /// A failure no retry mends: a missing or refused cloud setup.
    [[nodiscard]] static bool isNonRetryableConfigFailure(const std::optional<QString> &code, const QString &message);

signals:
    /// The progress state was replaced by a different one.
    void progressChanged();
    void changed();

private:
    void set(ScanProgressState next);
    [[nodiscard]] ScanProgressState failureState(const json::value *code, const QString &message) const;
    [[nodiscard]] static ScanProgressState completedStep(const json::object &map, const ScanProgressState &state);
    [[nodiscard]] static ScanProgressState preparingStep(const ScanProgressState &state, const json::object &event,
                                                         int done, int total, std::optional<QString> item);

    ScanProgressState m_progress;
    std::optional<QString> m_progressEventId;
    bool m_disposed = false;
};
