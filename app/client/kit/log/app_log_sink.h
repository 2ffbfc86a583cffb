#pragma once

#include "kit/clock.h"
#include "kit/file_names.h"

#include <QString>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

inline constexpr std::int64_t kAppLogMaxFileBytes = 5'242'880;
/// The release this program was built as: what logs and sent diagnostics name.
inline const QString kAppLogAppVersion = QStringLiteral(TAVOLUNE_APP_VERSION);

/// The first row of every session file.
struct AppLogSessionHeader
{
    QString sessionId;
    QString appVersion;
    QString platform;
    QString osVersion;
    QString installId;
    QString installClass;
    QString accountId;
    QString hostId;

    [[nodiscard]] boost::json::object toJson() const;
    /// The header of the session that follows an account change.
    [[nodiscard]] AppLogSessionHeader forAccount(const QString &newAccountId, const QString &newHostId,
                                                 const QString &newSessionId) const;
    [[nodiscard]] QString toString() const;
    bool operator==(const AppLogSessionHeader &) const = default;
};

/// One record as it reaches the file; `ts` is taken when it is queued.
struct AppLogRecord
{
    WallTime ts;
    QString hostId;
    QString level;
    QString tag;
    QString summary;
    std::optional<QString> detail;
};

/// The line of a record, without its line feed.
[[nodiscard]] std::string encodeAppLogRecord(const AppLogRecord &record);
/// The header row of a file opened by a record at `ts`, without its line feed.
[[nodiscard]] std::string encodeAppLogHeaderRow(const AppLogSessionHeader &header, WallTime ts);

/// Where the application support folder is; called on the writer thread.
using AppLogDirectoryLookup = std::function<QString()>;
/// The client's application support folder (~/.local/share/com.tavolune.app).
[[nodiscard]] QString defaultAppSupportDirectory();

/// The writer of one session's file in "<support>/app_log". Appends, prunings and lookups of the
/// live file run strictly in the order they were queued, on a writer thread, so that callers never
/// wait for the disk. Failures never reach the caller: the step is dropped with a console line.
/// Awaiting (`tail`, `pruneOldSessions`, `liveSessionFile`) is for the UI thread.
class AppLogSink
{
public:
    /// Runs on the writer thread just before the record is written: the last say on its fields.
    using Preparer = std::function<void(AppLogRecord &record)>;

    AppLogSink(AppLogSessionHeader header, Clock &clock, std::int64_t maxFileBytes = kAppLogMaxFileBytes,
               AppLogDirectoryLookup supportDirectory = {});
    ~AppLogSink();
    AppLogSink(const AppLogSink &) = delete;
    AppLogSink &operator=(const AppLogSink &) = delete;

    [[nodiscard]] const AppLogSessionHeader &header() const { return m_header; }
    [[nodiscard]] QString fileStem() const { return m_stem; }
    [[nodiscard]] QString fileName() const { return m_stem + QStringLiteral(".jsonl"); }
    [[nodiscard]] std::int64_t maxFileBytes() const { return m_maxFileBytes; }
    /// Whether `append` was ever called.
    [[nodiscard]] bool hasReceivedRecord() const { return m_receivedRecord.load(); }

    /// Queues one record stamped now; returns its place in the queue (see `whenDone`).
    std::uint64_t append(const QString &hostId, const QString &level, const QString &summary, const QString &tag,
                         std::optional<QString> detail = std::nullopt, Preparer prepare = {});
    /// Queues the pruning to the 10 newest sessions (this one always kept); completes when it ran.
    QCoro::Task<> pruneOldSessions();
    /// The same, without waiting; returns its place in the queue.
    std::uint64_t queuePruning();
    /// The live file once every step queued before has run; none when it does not exist.
    QCoro::Task<std::optional<QString>> liveSessionFile();
    /// Completes when every step queued so far has run.
    QCoro::Task<> tail();
    /// Completes when the step with this place in the queue has run.
    QCoro::Task<> whenDone(std::uint64_t place);
    /// Blocks the calling thread until every step queued so far has run or `limit` passed; true when
    /// they ran. Only for a process about to end, whose event loop will not turn again.
    bool flushBlocking(std::chrono::milliseconds limit);

    struct Queue;

private:
    const AppLogSessionHeader m_header;
    Clock &m_clock;
    const std::int64_t m_maxFileBytes;
    const QString m_stem;
    std::atomic<bool> m_receivedRecord = false;
    // Shared with the writer thread, so that queued steps outlive a sink that is let go.
    std::shared_ptr<Queue> m_queue;
};
