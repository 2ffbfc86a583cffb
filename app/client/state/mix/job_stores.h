#pragma once

#include "models/mix/job_records.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class Clock;

/// The lyric transcriptions this client asked for, per song, followed through "stt_progress" pushes.
class TranscribeStore : public QObject, public HostScopedStore, public link_neighbours::TranscribeStore
{
    Q_OBJECT
public:
    explicit TranscribeStore(Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] std::optional<TranscribeRequest> requestFor(const QString &clipId) const;

    /// Nothing for an empty id or while the song's request is pending or computing.
    void startTranscribe(const QString &clipId) override;
    /// Only a pending request becomes computing.
    void recordComputingReply(const QString &clipId, const QString &progressEventId) override;
    void recordSyncCompletion(const QString &clipId, const json::object &reply) override;
    /// Makes an error request when the song had none. Logs under "transcribe".
    void recordError(const QString &clipId, const QString &text) override;
    /// Pushes of other jobs or with unreadable keys are ignored.
    void handleProgressEvent(const json::object &frame) override;
    /// Notifies only when something was held.
    void reset();
    void resetForNewHost() override { reset(); }

signals:
    void changed();

private:
    void store(TranscribeRequest request);

    Clock &m_clock;
    std::map<QString, TranscribeRequest> m_requests;
};

/// One section's regeneration into alternative versions. The mix page makes its own and hands it to
/// the link, so the newest page follows the job.
class RegenerateStore : public QObject, public HostScopedStore, public link_neighbours::RegenerateStore
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const std::optional<std::int64_t> &compsegIndex() const { return m_compsegIndex; }
    [[nodiscard]] const std::optional<QString> &progressEventId() const { return m_progressEventId; }
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] bool completed() const { return m_completed; }
    /// In arrival order, then in the engine's sorted order once completed.
    [[nodiscard]] const std::vector<CompsegAlternative> &alternatives() const { return m_alternatives; }
    [[nodiscard]] const std::optional<bool> &seedVariationPerturbed() const { return m_perturbed; }
    [[nodiscard]] const std::optional<QString> &userError() const { return m_userError; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    void startRegenerate(std::int64_t compsegIndex) override;
    void recordComputingReply(const QString &progressEventId) override;
    void handleProgressEvent(const json::object &frame) override;
    void resetToIdle() override;
    void reset() override;
    void resetForNewHost() override { reset(); }

signals:
    void changed();

private:
    void fail(const QString &message);

    std::optional<std::int64_t> m_compsegIndex;
    std::optional<QString> m_progressEventId;
    bool m_running = false;
    bool m_completed = false;
    std::vector<CompsegAlternative> m_alternatives;
    std::optional<bool> m_perturbed;
    std::optional<QString> m_userError;
    std::optional<QString> m_errorMessage;
};
