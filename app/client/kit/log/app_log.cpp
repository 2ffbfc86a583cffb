/*
 * Turns log calls from any thread into records queued on the current session's sink, and decides
 * which session that is. One state object behind one mutex holds the sink, the retired sinks, the
 * redactor and the hooks; helpers ending in "Locked" expect the caller to hold that mutex, which
 * is not recursive. A record picks its sink, host id and redactor under the lock, while redaction
 * and file work run later on the sink's writer. When the user id changes, the open session gets a
 * closing record, its sink is retired and a new one takes over.
 */
#include "kit/log/app_log.h"

#include "kit/clock.h"
#include "kit/install_ids.h"
#include "kit/log/app_log_redaction.h"
#include "kit/log/dev_console.h"
#include "kit/json.h"

#include <QSet>
#include <QSysInfo>

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// The longest a dying process is held up for the disk.
constexpr std::chrono::milliseconds kFatalFlushLimit{1000};

struct AppLogState
{
    std::mutex mutex;
    AppLogEnvironment environment;
    // Null until initialize() or the first call that needs a session.
    std::shared_ptr<AppLogSink> sink;
    // Oldest first. Only sinks that received a record get in, and a rotation trims the list to
    // kMaxRetiredSinks.
    std::deque<std::shared_ptr<AppLogSink>> retired;
    AppLog::AccountReader accountReader;
    QMetaObject::Connection accountConnection;
    std::function<void()> onErrorRecorded;
    QSet<QString> clipIds;
    // Null until a first id is added. It is replaced whole and not changed in place, so records
    // already queued keep the redactor they captured.
    std::shared_ptr<const CollectionClipRedactor> clipRedactor;
    AppLog::RecordWriter recordWriter;
};

AppLogState &state()
{
    // Never destroyed: records may be logged while the process exits.
    static auto *s = new AppLogState;
    return *s;
}

QString describe(const std::exception_ptr &error)
{
    return FatalHandler::describe(error);
}

Clock &clockOf(const AppLogEnvironment &env)
{
    return env.clock ? *env.clock : Clock::system();
}

// Asked anew for each record and each new header, so a host id that changes during a session shows
// in later records while the header keeps the earlier one. Callers hold the log's mutex, so
// `hostIdFor` must not log: it would lock the same mutex again on the same thread.
QString hostIdNow(const AppLogEnvironment &env, const AppLogSessionHeader &header)
{
    if (env.hostIdFor)
        return env.hostIdFor(header.installClass, header.installId);
    return fallbackHostIdFor(header.installClass, header.installId, false);
}

QString readOsVersion()
{
    QString version;
    try {
        version = QSysInfo::prettyProductName();
    } catch (...) {
        version.clear();
    }
    // A throw and a blank name end up here alike, so a session header carries "unknown" and not an
    // empty version.
    if (version.trimmed().isEmpty()) {
        DevConsole::print(QStringLiteral("AppLog: operatingSystemVersion unavailable (the platform reported none)"));
        return QStringLiteral("unknown");
    }
    return version;
}

// Read once: it reads a file, and new sessions start under the log's lock.
const QString &osVersion()
{
    static const QString version = readOsVersion();
    return version;
}

// The session starts under the sentinel account of its install class; a real user id comes in
// later through onAccountChanged(), which opens another session for it.
std::shared_ptr<AppLogSink> newSessionSink(const AppLogEnvironment &env, const QString &installClass,
                                           const QString &installId)
{
    AppLogSessionHeader header{AppLog::mintSessionId(),
                               kAppLogAppVersion,
                               AppLog::kPlatformName,
                               osVersion(),
                               installId,
                               installClass,
                               AppLog::sentinelAccountIdFor(installClass),
                               {}};
    // Filled in last, because the lookup reads the install class and id from the header itself.
    header.hostId = hostIdNow(env, header);
    return std::make_shared<AppLogSink>(std::move(header), clockOf(env), kAppLogMaxFileBytes, env.supportDirectory);
}

/// The current sink; starts an ad-hoc session when the log was not initialised. Caller holds the lock.
std::shared_ptr<AppLogSink> currentSinkLocked(AppLogState &s)
{
    if (s.sink)
        return s.sink;
    DevConsole::print(QStringLiteral("AppLog: logging before initialize() — minting an ad-hoc session (records still "
                                     "persist; check main() ordering)"));
    QString installClass = QStringLiteral("unknown");
    QString installId = QStringLiteral("unknown");
    // Runs under the log's mutex, so this reader must not log either.
    const auto loaded = s.environment.loadedInstall ? s.environment.loadedInstall() : std::nullopt;
    if (loaded) {
        installClass = loaded->first;
        installId = loaded->second;
    } else {
        DevConsole::print(QStringLiteral("AppLog: the install identity is not loaded yet — the ad-hoc session names "
                                         "install id and class \"unknown\""));
    }
    s.sink = newSessionSink(s.environment, installClass, installId);
    // Queued and not awaited, as the caller holds the lock here.
    s.sink->queuePruning();
    return s.sink;
}

void onAccountChanged();

} // namespace

QString appLogLevelName(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::Debug:
        return QStringLiteral("debug");
    case AppLogLevel::Info:
        return QStringLiteral("info");
    case AppLogLevel::Warn:
        return QStringLiteral("warn");
    case AppLogLevel::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

AppLogDetail::AppLogDetail(const boost::json::value &value)
    : m_text(value.is_string() ? toQString(value.get_string()) : QString::fromStdString(encodeJson(value)))
{}

AppLogDetail::AppLogDetail(const boost::json::object &value)
    : m_text(QString::fromStdString(encodeJson(value)))
{}

AppLogDetail::AppLogDetail(const boost::json::array &value)
    : m_text(QString::fromStdString(encodeJson(value)))
{}

void AppLog::d(const QString &tag, const QString &summary, const AppLogDetail &detail) noexcept
{
    log(AppLogLevel::Debug, tag, summary, detail);
}

void AppLog::i(const QString &tag, const QString &summary, const AppLogDetail &detail) noexcept
{
    log(AppLogLevel::Info, tag, summary, detail);
}

void AppLog::w(const QString &tag, const QString &summary, const AppLogDetail &detail) noexcept
{
    log(AppLogLevel::Warn, tag, summary, detail);
}

void AppLog::e(const QString &tag, const QString &summary, const AppLogDetail &detail) noexcept
{
    log(AppLogLevel::Error, tag, summary, detail);
}

// Queues the record under the lock, then runs the error hook outside it. The outer catch matters
// because an exception leaving a noexcept method ends the process; a failed record costs one
// console line instead.
void AppLog::log(AppLogLevel level, const QString &tag, const QString &summary, const AppLogDetail &detail) noexcept
{
    try {
        auto &s = state();
        {
            // Queued under the lock, so that a record from another thread can neither follow an
            // account change's closing record nor land in a session the change dropped.
            std::lock_guard lock(s.mutex);
            const auto sink = currentSinkLocked(s);
            // Read at the call and not on the writer, so the record names the host as it was when
            // the event happened.
            const QString hostId = hostIdNow(s.environment, sink->header());
            // Redaction runs on the writer, with the clip ids known at the call.
            auto redact = [redactor = s.clipRedactor](AppLogRecord &record) {
                // Pack names are hidden first, then clip ids if a redactor was captured. The
                // leading `::` picks the free function; the plain name would find the static
                // member.
                const auto redactAll = [&](const QString &text) {
                    QString out = ::redactCollections(text);
                    return redactor ? redactor->redact(out) : out;
                };
                record.summary = redactAll(record.summary);
                if (record.detail)
                    record.detail = redactAll(*record.detail);
            };
            // With a writer set, redaction and delivery happen right here and the sink gets no
            // record, though a session object still exists.
            if (s.recordWriter) {
                AppLogRecord record{clockOf(s.environment).now(), hostId, appLogLevelName(level), tag, summary,
                                    detail.text()};
                redact(record);
                s.recordWriter(record);
            } else {
                sink->append(hostId, appLogLevelName(level), summary, tag, detail.text(), std::move(redact));
            }
        }
        if (level != AppLogLevel::Error)
            return;
        // Copied under the lock and called after its release, so the hook may use the log or
        // replace itself without a deadlock. It must not log at error level, since that would call
        // it again.
        std::function<void()> hook;
        {
            std::lock_guard lock(s.mutex);
            hook = s.onErrorRecorded;
        }
        if (!hook)
            return;
        try {
            hook();
        } catch (...) {
            DevConsole::print(QStringLiteral("AppLog: onErrorRecorded hook threw (%1) — ignored")
                                  .arg(describe(std::current_exception())));
        }
    } catch (...) {
        DevConsole::print(QStringLiteral("AppLog: a record under the tag %1 was lost (%2)")
                              .arg(tag, describe(std::current_exception())));
    }
}

// A QCoro task runs at once up to its first wait, so the session is in place when this call
// returns, even if nobody awaits the result. An ad-hoc session opened earlier is replaced without
// being retired.
QCoro::Task<> AppLog::initialize(const QString &installClass, const QString &installId)
{
    std::shared_ptr<AppLogSink> sink;
    {
        auto &s = state();
        std::lock_guard lock(s.mutex);
        s.sink = newSessionSink(s.environment, installClass, installId);
        // The local copy keeps this sink alive through the wait, even if an account change
        // replaces it meanwhile. The lock ends before the wait, or each log call would block until
        // pruning is done.
        sink = s.sink;
    }
    co_await sink->pruneOldSessions();
}

// Drops the earlier subscription, stores the reader, subscribes, then checks the account once by
// hand, so a user who is already signed in is picked up without waiting for a change.
void AppLog::bindAccountSourceWith(std::function<QMetaObject::Connection(std::function<void()>)> subscribe,
                                   AccountReader reader)
{
    auto &s = state();
    {
        std::lock_guard lock(s.mutex);
        QObject::disconnect(s.accountConnection);
        s.accountReader = std::move(reader);
    }
    // Called without the lock, because a subscription that fires at once goes straight into
    // onAccountChanged(), which takes the mutex. The reader is stored before this for the same
    // reason.
    QMetaObject::Connection connection = subscribe([] { onAccountChanged(); });
    {
        std::lock_guard lock(s.mutex);
        s.accountConnection = connection;
    }
    onAccountChanged();
}

namespace {

// Must run under the lock from start to end: the closing record has to be the last one in the old
// session and the "continues" record the first in the new one, with no other thread's record in
// between.
void rotateForAccountLocked(AppLogState &s, const std::shared_ptr<AppLogSink> &old, const QString &accountId)
{
    const QString line = QStringLiteral("[account-switch] %1 -> %2").arg(old->header().accountId, accountId);
    const QString hostId = hostIdNow(s.environment, old->header());
    const QString info = appLogLevelName(AppLogLevel::Info);
    const QString tag = QStringLiteral("account-switch");
    // A sink without records has no file yet, so there is nothing to close or to ship.
    if (old->hasReceivedRecord()) {
        old->append(hostId, info, line + QStringLiteral("; this session file ends here"), tag);
        s.retired.push_back(old);
    }
    // With a limit of 4, the fifth retired sink pushes out the oldest. Its file stays on disk
    // until pruning removes it.
    while (s.retired.size() > static_cast<std::size_t>(AppLog::kMaxRetiredSinks)) {
        DevConsole::print(
            QStringLiteral("AppLog: %1 retired session files this launch — %2 stops being offered to the sync "
                           "(its tail still rides the diagnostic bundle)")
                .arg(s.retired.size())
                .arg(s.retired.front()->fileName()));
        s.retired.pop_front();
    }
    const AppLogSessionHeader header = old->header().forAccount(accountId, hostId, AppLog::mintSessionId());
    s.sink = std::make_shared<AppLogSink>(header, clockOf(s.environment), kAppLogMaxFileBytes,
                                          s.environment.supportDirectory);
    // Names the previous file so that a reader can follow the chain. It also marks the new sink as
    // having a record, so the next switch will close and retire it in turn.
    s.sink->append(hostId, info, line + QStringLiteral("; continues ") + old->fileName(), tag);
    s.sink->queuePruning();
}

// Compares the reader's user id with the open session's account and rotates only if they differ.
// After "u1", a second "u1" does nothing, while an empty or missing id means signed out and
// rotates to the sentinel account.
void onAccountChanged()
{
    auto &s = state();
    try {
        AppLog::AccountReader reader;
        {
            std::lock_guard lock(s.mutex);
            // Copied so that it can run without the lock: the reader is the caller's code and may
            // log.
            reader = s.accountReader;
        }
        if (!reader)
            return;
        std::optional<QString> userId;
        try {
            userId = reader();
        } catch (...) {
            DevConsole::print(
                QStringLiteral("AppLog: the account source threw while reading the user id (%1) — keeping the "
                               "current session file")
                    .arg(describe(std::current_exception())));
            // A failed read is not a sign-out, so the records go on under the account they had.
            return;
        }
        std::lock_guard lock(s.mutex);
        const auto old = currentSinkLocked(s);
        const QString accountId = userId && !userId->isEmpty()
                                      ? *userId
                                      : AppLog::sentinelAccountIdFor(old->header().installClass);
        if (accountId != old->header().accountId)
            rotateForAccountLocked(s, old, accountId);
    } catch (...) {
        DevConsole::print(QStringLiteral("AppLog: an account change could not be followed (%1)")
                              .arg(describe(std::current_exception())));
    }
}

} // namespace

std::shared_ptr<AppLogSink> AppLog::sink()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return currentSinkLocked(s);
}

// Has at least one entry, since the current session is started if need be. The shared pointers
// keep each sink alive for the caller even after a rotation drops it from the retired list.
std::vector<std::shared_ptr<AppLogSink>> AppLog::pendingSinks()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::shared_ptr<AppLogSink>> out(s.retired.begin(), s.retired.end());
    out.push_back(currentSinkLocked(s));
    return out;
}

void AppLog::setOnErrorRecorded(std::function<void()> hook)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.onErrorRecorded = std::move(hook);
}

// Adds to the known ids and swaps in a redactor built from all of them. Records logged before the
// swap keep the older one.
void AppLog::addCollectionClipIds(const QStringList &clipIds)
{
    try {
        auto &s = state();
        QStringList all;
        {
            std::lock_guard lock(s.mutex);
            const auto before = s.clipIds.size();
            for (const QString &id : clipIds) {
                if (!id.trimmed().isEmpty())
                    s.clipIds.insert(id);
            }
            // The set ignores ids it already holds, so an unchanged size means nothing new. With
            // two ids stored, adding one of them again leaves 2 and returns; a third makes 3 and
            // leads to a rebuild.
            if (s.clipIds.size() == before)
                return;
            all = s.clipIds.values();
        }
        // Built with the lock released, as the work grows with the total length of the ids and log
        // calls wait for that mutex.
        auto redactor = std::make_shared<const CollectionClipRedactor>(all);
        std::lock_guard lock(s.mutex);
        s.clipRedactor = std::move(redactor);
    } catch (...) {
        DevConsole::print(
            QStringLiteral("AppLog: the clip ids could not be added (%1)").arg(describe(std::current_exception())));
    }
}

QString AppLog::redactCollections(const QString &text, const QStringList &ids, const QStringList &versions)
{
    return ::redactCollections(text, ids, versions);
}

// Classes other than the two known ones, such as the "unknown" of an ad-hoc session, share the
// account "unknown".
QString AppLog::sentinelAccountIdFor(const QString &installClass)
{
    if (installClass == kInstallClassReal || installClass == kInstallClassSynthetic)
        return installSentinelAccountId(installClass);
    return QStringLiteral("unknown");
}

QString AppLog::mintSessionId()
{
    return mintUuidV4Text();
}

// Reports pass through e(), so they are redacted like other records, and the error hook runs
// before the wait for the disk begins.
FatalHandler::Sink AppLog::installFatalSink()
{
    return FatalHandler::setSink([](const FatalReport &report) {
        boost::json::object detail;
        detail["kind"] = report.kind.toStdString();
        detail["stack"] = report.stack.toStdString();
        AppLog::e(QStringLiteral("fatal"), report.message, detail);
        // A platform error here is a terminate or a fatal Qt message: the process ends right after
        // this returns, so the record is written now or never.
        if (report.kind == QLatin1String("platform_error"))
            AppLog::sink()->flushBlocking(kFatalFlushLimit);
    });
}

// A session that is already open keeps the clock and folder it was built with, so this belongs
// before the first record. The host id reader takes effect with the next record.
void AppLog::configure(AppLogEnvironment environment)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.environment = std::move(environment);
}

// Work already queued on a dropped sink still runs, because the writer holds the sink's queue
// itself.
void AppLog::resetForTesting(AppLogEnvironment environment)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    QObject::disconnect(s.accountConnection);
    s.accountConnection = {};
    s.accountReader = {};
    s.sink.reset();
    s.retired.clear();
    s.onErrorRecorded = {};
    s.clipIds.clear();
    s.clipRedactor.reset();
    s.recordWriter = {};
    s.environment = std::move(environment);
}

AppLog::RecordWriter AppLog::setRecordWriterForTesting(RecordWriter writer)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.recordWriter, std::move(writer));
}
