/*
 * Works through a batch of clip ids in one chain of coroutines: start() awaits runSong() for each
 * id, and runSong() either raises m_updated or calls fail(). A "computing" reply parks the run in
 * WaitAwaiter until endWait() supplies an outcome, which comes from the store's changed signal,
 * the timer or dispose(). Both coroutines hold a QPointer to the controller and touch no member
 * once it is gone.
 */
#include "state/library/batch_lyrics_retry_controller.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "state/mix/job_stores.h"

#include <QPointer>

BatchLyricsRetryController::BatchLyricsRetryController(TranscribeStore &transcribe, RequestCall request, Clock &clock,
                                                       QObject *parent)
    : QObject(parent)
    , m_transcribe(transcribe)
    , m_request(std::move(request))
    , m_clock(clock)
{}

BatchLyricsRetryController::~BatchLyricsRetryController()
{
    QObject::disconnect(m_storeListener);
}

void BatchLyricsRetryController::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<> BatchLyricsRetryController::start(QStringList clipIds)
{
    if (m_running)
        co_return;
    // Ids past the limit are dropped: of 60, the last 10 are not run and summary() counts 50.
    m_clipIds = clipIds.mid(0, kMaxBatch);
    m_position = 0;
    m_updated = 0;
    m_failedClipIds.clear();
    m_lastFailureReason.reset();
    m_cancelled = false;
    m_finished = false;
    m_running = !m_clipIds.isEmpty();
    m_currentClipId.reset();
    notify();

    QPointer<BatchLyricsRetryController> self(this);
    // The loop walks a local copy, so it does not depend on a member while a song is awaited.
    const QStringList batch = m_clipIds;
    for (const QString &id : batch) {
        if (m_cancelled)
            break;
        m_currentClipId = id;
        notify();
        co_await runSong(id);
        if (!self)
            co_return;
        ++m_position;
        m_currentClipId.reset();
        notify();
    }
    m_running = false;
    m_currentClipId.reset();
    m_finished = true;
    notify();
}

void BatchLyricsRetryController::fail(const QString &clipId, const QString &reason)
{
    m_failedClipIds.append(clipId);
    m_lastFailureReason = reason;
}

std::optional<BatchLyricsRetryController::SongOutcome> BatchLyricsRetryController::storeOutcome(
    const QString &clipId) const
{
    // No value means still working, a value holding nullopt means updated, and a value holding
    // text means failed. A request the store no longer lists counts as failed, which spares
    // waiting for the time limit.
    const auto request = m_transcribe.requestFor(clipId);
    if (!request)
        return SongOutcome(QString::fromUtf8("the rebuild stopped being reported"));
    switch (request->status) {
    case TranscribeStatus::Completed:
        return SongOutcome(std::nullopt);
    case TranscribeStatus::Error:
        return SongOutcome(request->errorMessage.value_or(QString::fromUtf8("no reason given")));
    default:
        return std::nullopt;
    }
}

void BatchLyricsRetryController::endWait(SongOutcome outcome)
{
    // The first outcome wins; a later one is dropped.
    if (m_waitOutcome)
        return;
    m_waitOutcome = std::move(outcome);
    QObject::disconnect(m_storeListener);
    m_waitTimer.reset();
    // The handle is cleared before resuming, because the run continues inside this call and may
    // already park the next song's handle in m_waiter.
    if (auto h = std::exchange(m_waiter, {}))
        h.resume();
}

QCoro::Task<> BatchLyricsRetryController::runSong(QString clipId)
{
    m_transcribe.startTranscribe(clipId);
    QPointer<BatchLyricsRetryController> self(this);
    std::optional<json::object> reply;
    QString failure;
    try {
        if (!m_request)
            throw std::runtime_error("no transcription request is wired");
        reply = co_await m_request(clipId);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QString::fromUtf8("the request failed");
    }
    if (!self)
        co_return;
    if (!reply) {
        fail(clipId, failure);
        co_return;
    }
    const auto status = jsonQString(*reply, "status");
    if (status == QString::fromUtf8("success")) {
        ++m_updated;
        co_return;
    }
    if (status != QString::fromUtf8("computing")) {
        // Falls back from message to error_message to the raw status, then to a fixed text when
        // there is no status.
        QString reason
            = jsonQString(*reply, "message")
                  .value_or(
                      jsonQString(*reply, "error_message").value_or(status.value_or(QString::fromUtf8("no reason"))));
        fail(clipId, reason);
        co_return;
    }
    const auto progressId = jsonQString(*reply, "progress_event_id");
    if (!progressId || progressId->isEmpty()) {
        fail(clipId, QString::fromUtf8("the host started a rebuild without a progress id"));
        co_return;
    }
    m_transcribe.recordComputingReply(clipId, *progressId);

    // An earlier outcome must go first, or the wait would end with it. The store is then asked
    // before listening, because the song may have finished before this reply was handled.
    m_waitOutcome.reset();
    if (m_disposed) {
        m_waitOutcome = SongOutcome(QString::fromUtf8("the batch was closed before this song finished"));
    } else if (auto now = storeOutcome(clipId)) {
        m_waitOutcome = std::move(*now);
    } else {
        m_storeListener = connect(&m_transcribe, &TranscribeStore::changed, this, [this, clipId] {
            if (auto outcome = storeOutcome(clipId))
                endWait(std::move(*outcome));
        });
        m_waitTimer = m_clock.singleShot(kLongestWait);
        connect(m_waitTimer.get(), &Timer::timeout, this,
                [this] { endWait(QString::fromUtf8("no completion was reported within 20 min")); });
    }
    // With an outcome already set, await_ready() is true and the run does not suspend.
    co_await WaitAwaiter{this};
    if (!self)
        co_return;
    const SongOutcome outcome = *std::exchange(m_waitOutcome, std::nullopt);
    if (outcome)
        fail(clipId, *outcome);
    else
        ++m_updated;
}

void BatchLyricsRetryController::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    notify();
}

std::optional<QString> BatchLyricsRetryController::summary() const
{
    if (!m_finished)
        return std::nullopt;
    const int failed = static_cast<int>(m_failedClipIds.size());
    // Cancelling during the third of 10 songs lets that song finish: if it fails after two
    // successes, the numbers are position 3, failed 1, size 10, updated 2.
    if (m_cancelled)
        return ProductCopy::lyricsBatchStopped(QString::number(m_position), QString::number(failed),
                                               QString::number(m_clipIds.size()), QString::number(m_updated));
    if (failed == 0)
        return ProductCopy::lyricsBatchDone(m_updated);
    return ProductCopy::lyricsBatchPartial(QString::number(failed), m_updated);
}

void BatchLyricsRetryController::dispose()
{
    if (m_disposed)
        return;
    // Set before endWait(), because the run resumes inside that call and notify() must already be
    // silent; m_cancelled then keeps the loop from taking another song.
    m_disposed = true;
    m_cancelled = m_running;
    endWait(QString::fromUtf8("the batch was closed before this song finished"));
}
