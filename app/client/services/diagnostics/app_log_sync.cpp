/*
 * Reads whole lines past a byte cursor per log file, packs the valid records into a numbered batch
 * and hands it to the send function. A periodic tick, a recorded error and an application suspend
 * all lead to flush(), which builds through buildBatch(), batchFromSink() and batchFromLines() and
 * judges the answer in applyReply(). Cursor and number move past a batch only when the reply
 * acknowledges it; until then it stays in m_pending and goes out again before anything new is
 * read. A permanent refusal pauses sending until start() is called. Cursors, marks and the number
 * live in memory, so a new object starts from byte 0 and number 1.
 */
#include "services/diagnostics/app_log_sync.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/log/dev_console.h"
#include "kit/log/iso_time.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <array>
#include <exception>

namespace {

constexpr auto kTick = std::chrono::seconds(60);
constexpr auto kErrorDelay = std::chrono::seconds(3);

QString textOf(const json::object &reply, std::string_view key)
{
    const json::value *v = jsonMember(reply, key);
    return v ? jsonValueText(*v) : QStringLiteral("null");
}

// A batch is resent unchanged, so this decides between retrying and pausing. "ignored" is enough
// by itself, while "error" also needs a listed code or the message below: "error" with "bad_seq"
// is permanent, "error" with an unlisted code and no such message is retried.
bool isPermanentRefusal(const json::object &reply)
{
    const auto status = jsonString(reply, "status");
    if (status == "ignored")
        return true;
    if (status != "error")
        return false;
    static constexpr std::array<std::string_view, 9> codes{"unknown_field",    "bad_seq",          "bad_session_id",
                                                           "bad_header",       "session_mismatch", "bad_records",
                                                           "malformed_record", "too_many_records", "batch_too_large"};
    if (const auto code = jsonString(reply, "code");
        code && std::find(codes.begin(), codes.end(), *code) != codes.end())
        return true;
    const auto message = jsonString(reply, "message");
    return message && message->find("Unknown action") != std::string_view::npos;
}

/// A record of the file, or none for a line to skip (with a console note where the line was not empty
/// and not the header).
std::optional<json::object> tryParseRecord(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return std::nullopt;
    const std::string utf8 = line.toStdString();
    auto parsed = parseJson(utf8);
    if (!parsed) {
        DevConsole::print(QStringLiteral("AppLogSync: skipping malformed session-file line: ") + line);
        return std::nullopt;
    }
    if (!parsed->is_object()) {
        DevConsole::print(QStringLiteral("AppLogSync: skipping non-object session-file line"));
        return std::nullopt;
    }
    json::object &object = parsed->as_object();
    // A text session_id without a tag marks the header line, dropped without a note. An object
    // holding both goes on to the key checks as a record.
    if (jsonString(object, "session_id") && !object.contains("tag"))
        return std::nullopt;
    // All four must be text: a numeric "ts" drops the whole record. Further members are neither
    // checked nor changed.
    for (const char *key : {"ts", "level", "tag", "summary"}) {
        if (!jsonString(object, key)) {
            DevConsole::print(
                QStringLiteral("AppLogSync: skipping session-file line without a text %1").arg(QLatin1String(key)));
            return std::nullopt;
        }
    }
    // `object` is a reference into `parsed`, so without the move the whole record would be copied.
    return std::move(object);
}

} // namespace

AppLogSync::AppLogSync(SendFunction send, Clock &clock, PendingSinks pendingSinks, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_clock(clock)
    , m_pendingSinks(pendingSinks ? std::move(pendingSinks) : PendingSinks(&AppLog::pendingSinks))
{
    registerErrorHook();
}

AppLogSync::~AppLogSync()
{
    // A call already queued on the UI thread may still run later; its QPointer is null by then, so
    // it does nothing.
    AppLog::setOnErrorRecorded({});
}

void AppLogSync::registerErrorHook()
{
    // The hook runs on the logging thread: it only posts to the UI thread, where the pointer is read.
    QPointer<AppLogSync> self(this);
    AppLog::setOnErrorRecorded([self] {
        if (auto *app = QCoreApplication::instance()) {
            // The application is the context object, so the call is queued to its thread and the
            // logging thread never dereferences this object.
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self)
                        self->onErrorRecorded();
                },
                Qt::QueuedConnection);
        }
    });
}

void AppLogSync::start()
{
    // m_pending, the cursors and m_nextSeq are kept, so a batch left from before the restart goes
    // out first, under its old number.
    m_started = true;
    m_paused = false;
    m_warned = false;
    registerErrorHook();
    // Replacing the pointer destroys the timer of an earlier start(), so repeated calls do not add
    // up to several ticks.
    m_periodic = m_clock.createTimer();
    connect(m_periodic.get(), &Timer::timeout, this, [this] { fireAndForget(); });
    m_periodic->start(kTick);
    // Connected once per object: a second connection would run the slot twice for each state
    // change. Without a GUI application the flag stays false and the next start() tries again.
    if (!m_observing) {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            connect(app, &QGuiApplication::applicationStateChanged, this, &AppLogSync::applicationStateChanged);
            m_observing = true;
        } else {
            DevConsole::print(QStringLiteral("AppLogSync: lifecycle observer unavailable (no GUI application)"));
        }
    }
}

void AppLogSync::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationSuspended)
        fireAndForget(true);
}

void AppLogSync::onErrorRecorded()
{
    // A set m_errorTimer means a flush is already due, so ten errors within three seconds cause
    // one flush, not ten.
    if (!m_started || m_paused || m_errorTimer)
        return;
    m_errorTimer = m_clock.singleShot(kErrorDelay);
    connect(m_errorTimer.get(), &Timer::timeout, this, [this] {
        // The timer is still emitting its signal here, so it must not be destroyed on the spot.
        // Releasing it also empties the member, which lets the next error arm a new delay.
        m_errorTimer.release()->deleteLater();
        fireAndForget();
    });
}

void AppLogSync::fireAndForget(bool force)
{
    ::fireAndForget(flush(force), QStringLiteral("AppLogSync flush"));
}

QCoro::Task<> AppLogSync::flush(bool force)
{
    // Forcing lifts only the need for start(), not a pause or a running flush. A call turned away
    // here is not queued; its records wait for a later flush. Nothing suspends between this check
    // and setting m_flushing, so two flushes on the UI thread cannot overlap.
    if (m_paused || (!m_started && !force) || m_flushing)
        co_return;
    QPointer<AppLogSync> self(this);
    m_flushing = true;
    for (int round = 0; round < kMaxBatchesPerFlush; ++round) {
        if (!m_pending) {
            auto built = co_await buildBatch();
            // The object may have been destroyed during the await, so no member may be touched
            // before this check.
            if (!self)
                co_return;
            if (!built)
                break;
            m_pending = std::move(built);
        }
        // A copy, since applyReply() resets m_pending on success while batch.more is still read
        // afterwards.
        const PendingBatch batch = *m_pending;
        json::object map;
        map["session_id"] = batch.header.contains("session_id") ? batch.header.at("session_id") : json::value();
        map["header"] = batch.header;
        map["records"] = batch.records;
        map["seq"] = batch.seq;
        // The exception is kept aside so that the check of `self` comes first on both paths.
        std::exception_ptr failure;
        json::object reply;
        try {
            QCoro::Task<json::object> sending = m_send(std::move(map));
            reply = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            DevConsole::print(QStringLiteral("AppLogSync: batch seq=%1 not shipped (%2) — retrying next tick")
                                  .arg(batch.seq)
                                  .arg(FatalHandler::describe(failure)));
            break;
        }
        if (!applyReply(reply, batch))
            break;
        // With several sinks another round is needed even if this file is used up, because
        // buildBatch() returns the first sink's batch and the others have not been looked at yet.
        if (!batch.more && m_pendingSinks().size() == 1)
            break;
    }
    m_flushing = false;
}

QCoro::Task<std::optional<AppLogSync::PendingBatch>> AppLogSync::buildBatch()
{
    for (const std::shared_ptr<AppLogSink> &sink : m_pendingSinks()) {
        if (auto batch = co_await batchFromSink(sink))
            co_return batch;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AppLogSync::PendingBatch>> AppLogSync::batchFromSink(std::shared_ptr<AppLogSink> sink)
{
    co_await sink->tail();
    const std::optional<QString> path = co_await sink->liveSessionFile();
    if (!path)
        co_return std::nullopt;
    const QString name = sink->fileName();
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            DevConsole::print(QStringLiteral("AppLogSync: could not read the session file %1: %2\n(no stack)")
                                  .arg(name, file.errorString()));
        co_return std::nullopt;
    }
    std::int64_t cursor = m_cursors[name];
    const std::int64_t length = file.size();
    // peek() leaves the read position alone. The first line serves as the file's mark; if it does
    // not end within 1024 bytes there is no mark and only the length can reveal a rollover.
    const QByteArray head = file.peek(std::min<std::int64_t>(length, 1024));
    std::optional<QString> mark;
    if (const qsizetype newline = head.indexOf('\n'); newline >= 0)
        mark = QString::fromUtf8(head.left(newline));
    const auto known = m_marks.find(name);
    // Length 1200 with cursor 5000 shows a new file at once. One that has already grown past the
    // cursor is caught by its different first line.
    if (cursor > 0 && (length < cursor || (mark && known != m_marks.end() && known->second != *mark))) {
        DevConsole::print(QStringLiteral("AppLogSync: session file %1 rolled over (length=%2 cursor=%3) — restarting "
                                         "its cursor")
                              .arg(name)
                              .arg(length)
                              .arg(cursor));
        cursor = 0;
        m_cursors[name] = 0;
    }
    if (mark)
        m_marks[name] = *mark;
    if (length == cursor)
        co_return std::nullopt;
    if (!file.seek(cursor)) {
        DevConsole::print(QStringLiteral("AppLogSync: could not read the session file %1: %2\n(no stack)")
                              .arg(name, file.errorString()));
        co_return std::nullopt;
    }
    const QByteArray bytes = file.read(length - cursor);
    if (file.error() != QFileDevice::NoError) {
        DevConsole::print(QStringLiteral("AppLogSync: could not read the session file %1: %2\n(no stack)")
                              .arg(name, file.errorString()));
        co_return std::nullopt;
    }
    // An unfinished last line is left for the next flush: of "a\nb" only the first two bytes are
    // passed on and "b" is read again later.
    const qsizetype lastNewline = bytes.lastIndexOf('\n');
    if (lastNewline < 0)
        co_return std::nullopt;
    co_return batchFromLines(*sink, bytes.left(lastNewline + 1), cursor);
}

std::optional<AppLogSync::PendingBatch> AppLogSync::batchFromLines(const AppLogSink &sink, const QByteArray &bytes,
                                                                   std::int64_t startOffset)
{
    // Cut on the raw bytes: the cursor must move by what is on disk, also where a line holds
    // malformed UTF-8 or ends in "\r\n".
    std::int64_t size = 2;
    // `size` starts at 2 and grows by each record's encoded length plus 1, so two records of 100
    // bytes count as 204.
    std::int64_t consumed = 0;
    json::array records;
    bool more = false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = at;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        qsizetype next = end;
        // For "a\r\nb" `end` is 1 and `next` 3; a lone "\r" or "\n" advances by one.
        if (next < bytes.size())
            next += (bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n') ? 2 : 1;
        if (auto record = tryParseRecord(QString::fromUtf8(bytes.constData() + at, end - at))) {
            const std::int64_t e = std::int64_t(encodeJson(*record).size()) + 1;
            // A record that does not fit is left uncounted and opens the next batch. The empty
            // check lets a single record above the byte limit travel alone; otherwise it would
            // block the file for good.
            if ((records.size() >= std::size_t(kMaxRecordsPerBatch) || size + e > kMaxBatchBytes) && !records.empty()) {
                more = true;
                break;
            }
            records.push_back(std::move(*record));
            size += e;
        }
        // Skipped lines count too, so the cursor passes them together with the records around
        // them.
        consumed += next - at;
        at = next;
    }
    // Nothing will be sent, so no acknowledgement can move the cursor. Without this step the same
    // unusable lines would be read again on every flush.
    if (records.empty()) {
        m_cursors[sink.fileName()] = startOffset + consumed;
        return std::nullopt;
    }
    json::object header = sink.header().toJson();
    header["ts"] = formatIsoUtc(m_clock.now()).toStdString();
    // The number is used but not advanced here; applyReply() does that. With a start offset of
    // 1000 and 300 bytes consumed the end offset is 1300.
    return PendingBatch{m_nextSeq,       std::move(header),      std::move(records),
                        sink.fileName(), startOffset + consumed, more};
}

bool AppLogSync::applyReply(const json::object &reply, const PendingBatch &batch)
{
    // An "ok" that names another number does not count: moving the cursor on it could lose this
    // batch.
    if (jsonString(reply, "status") == "ok" && jsonInt(reply, "acked_seq") == batch.seq) {
        m_cursors[batch.fileName] = batch.endOffset;
        m_nextSeq = batch.seq + 1;
        m_pending.reset();
        return true;
    }
    if (!isPermanentRefusal(reply)) {
        DevConsole::print(
            QStringLiteral("AppLogSync: batch seq=%1 not acked (status=%2 acked_seq=%3) — retrying next tick")
                .arg(batch.seq)
                .arg(textOf(reply, "status"), textOf(reply, "acked_seq")));
        return false;
    }
    // m_pending is left in place, so the refused batch is the first one sent after start(). The
    // warning appears once per start().
    m_paused = true;
    if (!m_warned) {
        m_warned = true;
        json::object detail;
        detail["status"] = textOf(reply, "status").toStdString();
        detail["code"] = textOf(reply, "code").toStdString();
        const json::value *message = jsonMember(reply, "message");
        detail["message"] = (message ? textOf(reply, "message") : textOf(reply, "reason")).toStdString();
        AppLog::w(QStringLiteral("applog-sync"),
                  QStringLiteral("host refused the log sync — paused until the next connection"), detail);
    }
    return false;
}
