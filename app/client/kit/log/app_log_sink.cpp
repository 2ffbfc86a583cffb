/*
 * Writes session records to disk in the order they were queued, without making the caller wait.
 * Each sink shares a queue with the writer pool; records, pruning and file lookups are steps on
 * it, and one drain at a time runs them. Steps are numbered from 1 and `done` counts the finished
 * ones, so waiting for a step means waiting until `done` reaches its number. Coroutines wait
 * through QueueDone and resume on the UI thread, while flushBlocking() polls. Steps use the queue
 * and not the sink, so the sink may be destroyed while work remains.
 */
#include "kit/log/app_log_sink.h"

#include "kit/file_names.h"

#include "kit/log/dev_console.h"
#include "kit/log/iso_time.h"
#include "kit/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <stdexcept>
#include <vector>

namespace {

// Includes the current session; a live file and its rolled-over part count as one.
constexpr int kKeptSessions = 10;

QThreadPool &writerPool()
{
    // Destroyed at exit after waiting for queued writes, so records logged just before exit land.
    static QThreadPool pool;
    return pool;
}

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The flush hands the bytes to the system, so a write error shows up here and not when the file is
// closed.
void writeAll(QFile &file, const std::string &bytes)
{
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.flush())
        fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

// ---- header and lines

boost::json::object AppLogSessionHeader::toJson() const
{
    boost::json::object out;
    out["session_id"] = utf8(sessionId);
    out["app_version"] = utf8(appVersion);
    out["platform"] = utf8(platform);
    out["os_version"] = utf8(osVersion);
    out["install_id"] = utf8(installId);
    out["install_class"] = utf8(installClass);
    out["account_id"] = utf8(accountId);
    out["host_id"] = utf8(hostId);
    return out;
}

// The fresh session id also gives the next sink its own file, since the file stem is made of the
// install, account and session ids.
AppLogSessionHeader AppLogSessionHeader::forAccount(const QString &newAccountId, const QString &newHostId,
                                                    const QString &newSessionId) const
{
    AppLogSessionHeader next = *this;
    next.sessionId = newSessionId;
    next.appVersion = kAppLogAppVersion;
    next.accountId = newAccountId;
    next.hostId = newHostId;
    return next;
}

QString AppLogSessionHeader::toString() const
{
    return QStringLiteral("AppLogSessionHeader(%1, %2, %3, %4, install=%5/%6, account=%7, host=%8)")
        .arg(sessionId, appVersion, platform, osVersion, installId, installClass, accountId, hostId);
}

std::string encodeAppLogRecord(const AppLogRecord &record)
{
    boost::json::object line;
    line["ts"] = utf8(formatIsoUtc(record.ts));
    line["level"] = utf8(record.level);
    line["tag"] = utf8(record.tag);
    line["summary"] = utf8(record.summary);
    // Without a detail the key is left out, not written as null.
    if (record.detail)
        line["detail"] = utf8(*record.detail);
    line["host_id"] = utf8(record.hostId);
    return encodeJson(line);
}

std::string encodeAppLogHeaderRow(const AppLogSessionHeader &header, WallTime ts)
{
    boost::json::object row = header.toJson();
    row["ts"] = utf8(formatIsoUtc(ts));
    return encodeJson(row);
}

QString defaultAppSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/com.tavolune.app");
}

// ---- the ordered queue

struct AppLogSink::Queue
{
    // Set once by the sink's constructor, before the first step, and read by the writer without
    // the lock.
    AppLogSessionHeader header;
    QString stem;
    std::int64_t maxFileBytes = kAppLogMaxFileBytes;
    AppLogDirectoryLookup supportDirectory;

    std::mutex mutex;
    std::deque<std::function<void(Queue &)>> steps;
    // True from the enqueue() that starts a drain until that drain finds no more steps. It keeps a
    // second drain from running beside the first, which is what preserves the order. Guarded by
    // `mutex`, like `steps`, `queued` and `waiters`.
    bool draining = false;
    // Steps queued so far, which is also the place of the newest one.
    std::uint64_t queued = 0;
    // The writer counts finished steps without the lock; awaiters register under it and the writer
    // looks at them only while some exist (both sides use sequentially consistent atomics).
    std::atomic<std::uint64_t> done = 0;
    std::atomic<int> waiterCount = 0;
    std::vector<std::pair<std::uint64_t, std::coroutine_handle<>>> waiters;

    std::uint64_t enqueue(std::shared_ptr<Queue> self, std::function<void(Queue &)> step);
    static void drain(const std::shared_ptr<Queue> &self);

    // File work, on the writer thread.
    [[nodiscard]] QString folder() const;
    void writeRecord(const AppLogRecord &record);
    void rollover(const QString &dir);
    void prune();
    [[nodiscard]] std::optional<QString> liveFile() const;
};

namespace {

// Awaiters are UI-thread coroutines. Without an application object (the process is ending) there is
// no UI thread to resume them on, and they are left suspended.
void resumeOnUiThread(std::coroutine_handle<> handle)
{
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Awaits the step numbered `place`. It owns a share of the queue, so the wait does not depend on
// the sink.
struct QueueDone
{
    std::shared_ptr<AppLogSink::Queue> queue;
    std::uint64_t place;

    // Place 0, from a queue that was never used, is ready at once.
    bool await_ready() const { return queue->done.load() >= place; }
    bool await_suspend(std::coroutine_handle<> handle) const
    {
        std::lock_guard lock(queue->mutex);
        queue->waiters.emplace_back(place, handle);
        ++queue->waiterCount;
        // Checked again after registering, because the step may have finished since await_ready().
        // The writer raises `done` before it reads `waiterCount`, and this side raises
        // `waiterCount` before it reads `done`, so at least one of them notices the other and no
        // wake-up is lost.
        if (queue->done.load() >= place) {
            // The lock has been held since the push, so the last entry is this one. Returning
            // false lets the coroutine go on directly.
            queue->waiters.pop_back();
            --queue->waiterCount;
            return false;
        }
        return true;
    }
    void await_resume() const {}
};

} // namespace

// Returns the step's place. If three calls come in quick succession, the first gets 1 and starts a
// drain; the others get 2 and 3 and just leave their steps for it. `self` is passed in so that the
// pool task owns the queue.
std::uint64_t AppLogSink::Queue::enqueue(std::shared_ptr<Queue> self, std::function<void(Queue &)> step)
{
    std::uint64_t place = 0;
    bool start = false;
    {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
        place = ++queued;
        start = !std::exchange(draining, true);
    }
    if (start)
        writerPool().start([self = std::move(self)] { drain(self); });
    return place;
}

void AppLogSink::Queue::drain(const std::shared_ptr<Queue> &self)
{
    for (;;) {
        std::deque<std::function<void(Queue &)>> batch;
        {
            std::lock_guard lock(self->mutex);
            // Looked at under the lock that enqueue() pushes under: a new step is either seen
            // here, or its enqueue() finds `draining` false and starts another drain.
            if (self->steps.empty()) {
                self->draining = false;
                return;
            }
            // Takes all waiting steps at once, so that the file work runs unlocked and loggers can
            // go on queueing.
            batch.swap(self->steps);
        }
        for (auto &step : batch) {
            try {
                step(*self);
            } catch (...) {
                DevConsole::print(QStringLiteral("AppLogSink: a queued step failed unexpectedly"));
            }
            step = nullptr; // let go of what the step held before the next one runs
            // Counted after a failed step too, or those waiting for it would hang.
            const std::uint64_t finished = ++self->done;
            if (self->waiterCount.load() == 0)
                continue;
            std::vector<std::coroutine_handle<>> ready;
            {
                std::lock_guard lock(self->mutex);
                // Moves the waiters that are due to the back. With 5 steps finished and waiters
                // for 4, 7 and 5, the one for 7 stays and the other two are resumed.
                auto split = std::stable_partition(self->waiters.begin(), self->waiters.end(),
                                                   [&](const auto &w) { return w.first > finished; });
                for (auto it = split; it != self->waiters.end(); ++it)
                    ready.push_back(it->second);
                self->waiters.erase(split, self->waiters.end());
                self->waiterCount -= static_cast<int>(ready.size());
            }
            for (auto handle : ready)
                resumeOnUiThread(handle);
        }
    }
}

// Asked again for each step, on the writer thread, so the directory lookup must be callable from
// there.
QString AppLogSink::Queue::folder() const
{
    const QString base = supportDirectory ? supportDirectory() : defaultAppSupportDirectory();
    return base + QStringLiteral("/app_log");
}

// Creates the folder if needed, rolls a full file over, and starts each new file with a header
// row. Failures are thrown to the step in append(), which reports them.
void AppLogSink::Queue::writeRecord(const AppLogRecord &record)
{
    const QString dir = folder();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create the folder %1").arg(dir));
    const std::string line = encodeAppLogRecord(record) + '\n';
    const QString path = dir + u'/' + stem + QStringLiteral(".jsonl");
    const QFileInfo info(path);
    qint64 size = info.exists() ? info.size() : 0;
    // With a limit of 1000 and 950 bytes in the file, a line of 50 still fits and one of 60 rolls
    // over first. A line longer than the limit goes into an empty file, since an empty file is not
    // rolled over.
    if (size > 0 && size + static_cast<qint64>(line.size()) > maxFileBytes) {
        rollover(dir);
        size = 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // Also true right after a rollover, so both parts of a session carry the header.
    if (size == 0)
        writeAll(file, encodeAppLogHeaderRow(header, record.ts) + '\n');
    writeAll(file, line);
}

// Keeps one older part: a second rollover deletes the first part and puts the full file in its
// place.
void AppLogSink::Queue::rollover(const QString &dir)
{
    const QString live = dir + u'/' + stem + QStringLiteral(".jsonl");
    const QString part = dir + u'/' + stem + QStringLiteral(".1");
    // QFile::rename() does not overwrite, so the old part has to go first.
    if (QFileInfo::exists(part) && !QFile::remove(part))
        fail(QStringLiteral("cannot delete %1").arg(part));
    if (!QFile::rename(live, part))
        fail(QStringLiteral("cannot rename %1 to %2").arg(live, part));
}

// Keeps this session and the most recently changed others, up to kKeptSessions, and deletes both
// files of the rest. Sessions are found by their ".jsonl" file.
void AppLogSink::Queue::prune()
{
    const QString dir = folder();
    const QDir folderDir(dir);
    if (!folderDir.exists())
        return;
    struct Session
    {
        QString stem;
        QDateTime modified;
    };
    std::vector<Session> sessions;
    const auto files = folderDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        if (name.endsWith(QStringLiteral(".jsonl")))
            sessions.push_back({name.chopped(6), file.lastModified()});
    }
    // Ties on the modification time keep the later name, so the choice does not depend on listing order.
    std::sort(sessions.begin(), sessions.end(), [](const Session &a, const Session &b) {
        return a.modified != b.modified ? a.modified > b.modified : a.stem > b.stem;
    });
    // This session is put in first, as its file may not exist yet or may look old. With 12 other
    // sessions on disk, the 9 newest stay and 3 are deleted.
    std::set<QString> keep{stem};
    for (const Session &session : sessions) {
        if (keep.size() >= static_cast<std::size_t>(kKeptSessions))
            break;
        keep.insert(session.stem);
    }
    for (const Session &session : sessions) {
        if (keep.contains(session.stem))
            continue;
        for (const QString &suffix : {QStringLiteral(".jsonl"), QStringLiteral(".1")}) {
            const QString path = dir + u'/' + session.stem + suffix;
            // The first failure ends this run; the remaining files wait for the next pruning.
            if (QFileInfo::exists(path) && !QFile::remove(path))
                fail(QStringLiteral("cannot delete %1").arg(path));
        }
    }
}

std::optional<QString> AppLogSink::Queue::liveFile() const
{
    const QString path = folder() + u'/' + stem + QStringLiteral(".jsonl");
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

// ---- the sink

AppLogSink::AppLogSink(AppLogSessionHeader header, Clock &clock, std::int64_t maxFileBytes,
                       AppLogDirectoryLookup supportDirectory)
    : m_header(std::move(header))
    , m_clock(clock)
    , m_maxFileBytes(maxFileBytes)
    , m_stem(safeFileNamePart(m_header.installId) + u'-' + safeFileNamePart(m_header.accountId) + u'-'
             + safeFileNamePart(m_header.sessionId))
    , m_queue(std::make_shared<Queue>())
{
    // The queue gets its own copies, because steps run on another thread and may outlive the sink.
    m_queue->header = m_header;
    m_queue->stem = m_stem;
    m_queue->maxFileBytes = m_maxFileBytes;
    m_queue->supportDirectory = std::move(supportDirectory);
}

// Does not wait for queued steps; the running drain holds the queue and finishes them.
AppLogSink::~AppLogSink() = default;

// Returns the record's place for whenDone(). The time is taken here, so a delay on the writer does
// not shift it.
std::uint64_t AppLogSink::append(const QString &hostId, const QString &level, const QString &summary,
                                 const QString &tag, std::optional<QString> detail, Preparer prepare)
{
    AppLogRecord record{m_clock.now(), hostId, level, tag, summary, std::move(detail)};
    // Set when the record is queued and not when it is written, so an account change right after
    // this call already sees it.
    m_receivedRecord = true;
    return m_queue->enqueue(m_queue, [record = std::move(record), prepare = std::move(prepare)](Queue &queue) mutable {
        try {
            // A throw here skips the write, so a record whose redaction failed does not reach the
            // file in its raw form. The console line names only its tag and the error.
            if (prepare)
                prepare(record);
            queue.writeRecord(record);
        } catch (const std::exception &e) {
            DevConsole::print(
                QStringLiteral("AppLogSink.append failed (tag=%1): %2").arg(record.tag, QString::fromUtf8(e.what())));
        } catch (...) {
            DevConsole::print(QStringLiteral("AppLogSink.append failed (tag=%1): unknown error").arg(record.tag));
        }
    });
}

// Since steps run in order, this also completes only after the records queued before it.
QCoro::Task<> AppLogSink::pruneOldSessions()
{
    QueueDone done{m_queue, queuePruning()};
    co_await done;
}

// The plain form of pruning, for callers that cannot suspend, such as those holding the log's
// lock.
std::uint64_t AppLogSink::queuePruning()
{
    return m_queue->enqueue(m_queue, [](Queue &queue) {
        try {
            queue.prune();
        } catch (const std::exception &e) {
            DevConsole::print(
                QStringLiteral("AppLogSink.pruneOldSessions failed: %1").arg(QString::fromUtf8(e.what())));
        }
    });
}

QCoro::Task<std::optional<QString>> AppLogSink::liveSessionFile()
{
    // Shared by the step and the coroutine. The step fills it before `done` is raised, so it is
    // complete when the wait ends; after a failure it stays empty.
    auto result = std::make_shared<std::optional<QString>>();
    const std::uint64_t place = m_queue->enqueue(m_queue, [result](Queue &queue) {
        try {
            *result = queue.liveFile();
        } catch (const std::exception &e) {
            DevConsole::print(QStringLiteral("AppLogSink.liveSessionFile failed: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    QueueDone done{m_queue, place};
    co_await done;
    co_return *result;
}

// Waits for what was queued at the call. With 7 steps queued it ends when `done` reaches 7, even
// if more keep coming in.
QCoro::Task<> AppLogSink::tail()
{
    std::uint64_t place = 0;
    {
        std::lock_guard lock(m_queue->mutex);
        place = m_queue->queued;
    }
    QueueDone done{m_queue, place};
    co_await done;
}

QCoro::Task<> AppLogSink::whenDone(std::uint64_t place)
{
    QueueDone done{m_queue, place};
    co_await done;
}

// Blocks the calling thread and returns false if the limit passes first; the steps then stay
// queued. It polls the counter, so it needs no event loop. Do not call it from a queued step,
// which would wait for itself until the limit.
bool AppLogSink::flushBlocking(std::chrono::milliseconds limit)
{
    std::uint64_t place = 0;
    {
        std::lock_guard lock(m_queue->mutex);
        place = m_queue->queued;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_queue->done.load() < place) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
