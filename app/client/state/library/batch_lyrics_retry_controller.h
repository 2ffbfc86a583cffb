#pragma once

#include "kit/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class Timer;
class TranscribeStore;

/// Rebuilds the lyrics of a batch of songs, one after another: each song's "transcribe_clip" request,
/// then its completion as the transcription store reports it, for at most 20 minutes. One controller
/// serves one run; the lyrics bar disposes it afterwards. UI thread; the wait runs on the clock.
class BatchLyricsRetryController : public QObject
{
    Q_OBJECT
public:
    using RequestCall = std::function<QCoro::Task<json::object>(QString clipId)>;
    static constexpr int kMaxBatch = 50;
    static constexpr std::chrono::seconds kLongestWait{1200};

    BatchLyricsRetryController(TranscribeStore &transcribe, RequestCall request, Clock &clock,
                               QObject *parent = nullptr);
    ~BatchLyricsRetryController() override;

    [[nodiscard]] const QStringList &clipIds() const { return m_clipIds; }
    [[nodiscard]] int position() const { return m_position; }
    [[nodiscard]] const std::optional<QString> &currentClipId() const { return m_currentClipId; }
    [[nodiscard]] int updated() const { return m_updated; }
    [[nodiscard]] const QStringList &failedClipIds() const { return m_failedClipIds; }
    [[nodiscard]] const std::optional<QString> &lastFailureReason() const { return m_lastFailureReason; }
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    /// Runs the first 50 of `clipIds`; ignored while a batch runs. Completes when the batch ends.
    QCoro::Task<> start(QStringList clipIds);
    /// The song in progress is finished first.
    void cancel();
    /// The result line once finished; none before.
    [[nodiscard]] std::optional<QString> summary() const;
    /// Ends a pending wait at once; no notification follows.
    void dispose();

signals:
    void changed();

private:
    struct WaitAwaiter
    {
        BatchLyricsRetryController *owner;
        [[nodiscard]] bool await_ready() const noexcept { return owner->m_waitOutcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { owner->m_waiter = h; }
        void await_resume() const noexcept {}
    };
    /// None: updated; a text: the reason the song failed.
    using SongOutcome = std::optional<QString>;

    QCoro::Task<> runSong(QString clipId);
    void fail(const QString &clipId, const QString &reason);
    void notify();
    /// The song's outcome as the transcription store tells it now, if it has one.
    [[nodiscard]] std::optional<SongOutcome> storeOutcome(const QString &clipId) const;
    void endWait(SongOutcome outcome);

    TranscribeStore &m_transcribe;
    RequestCall m_request;
    Clock &m_clock;
    QStringList m_clipIds;
    int m_position = 0;
    std::optional<QString> m_currentClipId;
    int m_updated = 0;
    QStringList m_failedClipIds;
    std::optional<QString> m_lastFailureReason;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_disposed = false;

    // The current wait: its outcome once known, the suspended run, the timer and the store listener.
    std::optional<SongOutcome> m_waitOutcome;
    std::coroutine_handle<> m_waiter;
    std::unique_ptr<Timer> m_waitTimer;
    QMetaObject::Connection m_storeListener;
};
