#pragma once

#include <QObject>
#include <QString>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AppLogSink;
class Clock;
class Timer;

/// Ships the client's own app log files to the log service in numbered batches, read past a byte
/// cursor per file. A batch that is not acknowledged is sent again, unchanged, on the next occasion.
/// UI thread. Its own troubles go to the developer console only.
class AppLogSync : public QObject
{
    Q_OBJECT
public:
    /// Completes with the reply map ("status", "acked_seq", …) or fails by throwing.
    using SendFunction = std::function<QCoro::Task<boost::json::object>(boost::json::object batch)>;
    using PendingSinks = std::function<std::vector<std::shared_ptr<AppLogSink>>()>;

    static constexpr int kMaxRecordsPerBatch = 500;
    static constexpr std::int64_t kMaxBatchBytes = 262'144;
    static constexpr int kMaxBatchesPerFlush = 8;

    /// Registers itself as the app log's error hook. `pendingSinks` defaults to the app log's.
    AppLogSync(SendFunction send, Clock &clock, PendingSinks pendingSinks = {}, QObject *parent = nullptr);
    ~AppLogSync() override;

    /// Starts (again): clears a pause, re-registers the error hook, restarts the 60 s tick.
    void start();
    /// A suspended application flushes at once, forced.
    void applicationStateChanged(Qt::ApplicationState state);

    /// One flush: returns at once while paused, before `start()` unless forced, or while another runs.
    QCoro::Task<> flush(bool force = false);

    [[nodiscard]] bool isPaused() const { return m_paused; }
    [[nodiscard]] bool isFlushing() const { return m_flushing; }

private:
    struct PendingBatch
    {
        std::int64_t seq = 0;
        boost::json::object header;
        boost::json::array records;
        QString fileName;
        std::int64_t endOffset = 0;
        bool more = false;
    };

    void onErrorRecorded();
    void fireAndForget(bool force = false);
    void registerErrorHook();
    QCoro::Task<std::optional<PendingBatch>> buildBatch();
    QCoro::Task<std::optional<PendingBatch>> batchFromSink(std::shared_ptr<AppLogSink> sink);
    std::optional<PendingBatch> batchFromLines(const AppLogSink &sink, const QByteArray &bytes,
                                               std::int64_t startOffset);
    bool applyReply(const boost::json::object &reply, const PendingBatch &batch);

    SendFunction m_send;
    Clock &m_clock;
    PendingSinks m_pendingSinks;
    bool m_started = false;
    bool m_observing = false;
    bool m_flushing = false;
    bool m_paused = false;
    bool m_warned = false;
    std::int64_t m_nextSeq = 1;
    std::map<QString, std::int64_t> m_cursors;
    std::map<QString, QString> m_marks;
    std::optional<PendingBatch> m_pending;
    std::unique_ptr<Timer> m_periodic;
    std::unique_ptr<Timer> m_errorTimer;
};
