#pragma once

#include "kit/fatal_handler.h"
#include "kit/log/app_log_sink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Clock;

enum class AppLogLevel { Debug, Info, Warn, Error };

/// "debug", "info", "warn" or "error".
[[nodiscard]] QString appLogLevelName(AppLogLevel level);

/// The optional detail of a record: a text as it is, or a JSON value, written as its compact JSON
/// text (a JSON string counts as a text). Encoded at once, so the value may live in any storage.
class AppLogDetail
{
public:
    AppLogDetail() = default;
    AppLogDetail(const QString &text)
        : m_text(text)
    {}
    AppLogDetail(const char *text)
        : m_text(QString::fromUtf8(text))
    {}
    AppLogDetail(const std::string &text)
        : m_text(QString::fromStdString(text))
    {}
    AppLogDetail(const boost::json::value &value);
    AppLogDetail(const boost::json::object &value);
    AppLogDetail(const boost::json::array &value);

    [[nodiscard]] const std::optional<QString> &text() const { return m_text; }

private:
    std::optional<QString> m_text;
};

/// The host id a record carries, for the session's install class and id; may be called from any thread.
using AppLogHostIdReader = std::function<QString(const QString &installClass, const QString &installId)>;
/// The loaded install identity as (class, id), or none before it is loaded.
using AppLogInstallReader = std::function<std::optional<std::pair<QString, QString>>()>;

/// What the log runs on; a null or empty member means the default: the system clock, the
/// application support folder, the fallback host id, and no loaded install identity. The start-up
/// code hands the identity readers.
struct AppLogEnvironment
{
    Clock *clock = nullptr;
    AppLogDirectoryLookup supportDirectory;
    AppLogHostIdReader hostIdFor;
    AppLogInstallReader loadedInstall;
};

/// The client's one application log: every call becomes one redacted JSON record in the current
/// session file, stamped with the time and the host id at the call. Process-wide and static. Calls
/// never throw, never wait for the disk, and may come from any thread; the log's own troubles go to
/// the developer console only.
class AppLog
{
public:
    AppLog() = delete;

    using AccountReader = std::function<std::optional<QString>()>;

    static void d(const QString &tag, const QString &summary, const AppLogDetail &detail = {}) noexcept;
    static void i(const QString &tag, const QString &summary, const AppLogDetail &detail = {}) noexcept;
    static void w(const QString &tag, const QString &summary, const AppLogDetail &detail = {}) noexcept;
    static void e(const QString &tag, const QString &summary, const AppLogDetail &detail = {}) noexcept;
    static void log(AppLogLevel level, const QString &tag, const QString &summary,
                    const AppLogDetail &detail = {}) noexcept;

    /// Starts this launch's session; completes once old sessions were pruned. Called once at start-up,
    /// right after the identities were loaded, and not awaited there.
    static QCoro::Task<> initialize(const QString &installClass, const QString &installId);

    /// Starts a new session file whenever `reader` gives another user id after `changed` of `store`
    /// fired (and once at once). UI thread.
    template<class Store, class Signal>
    static void bindAccountSource(Store *store, Signal changed, AccountReader reader)
    {
        bindAccountSourceWith(
            [store, changed](std::function<void()> onChange) {
                return QObject::connect(store, changed, store, [onChange = std::move(onChange)] { onChange(); });
            },
            std::move(reader));
    }
    /// The same over any subscription: `subscribe` connects the given callback and returns the connection.
    static void bindAccountSourceWith(std::function<QMetaObject::Connection(std::function<void()>)> subscribe,
                                      AccountReader reader);

    /// The current session's sink, started on demand.
    [[nodiscard]] static std::shared_ptr<AppLogSink> sink();
    /// The sinks the log sync still has to ship: those retired this launch, oldest first, then the current one.
    [[nodiscard]] static std::vector<std::shared_ptr<AppLogSink>> pendingSinks();

    /// Called at once (on the logging thread) after each error record is queued.
    static void setOnErrorRecorded(std::function<void()> hook);

    static void addCollectionClipIds(const QStringList &clipIds);
    [[nodiscard]] static QString redactCollections(const QString &text, const QStringList &ids = {},
                                                   const QStringList &versions = {});

    [[nodiscard]] static QString sentinelAccountIdFor(const QString &installClass);
    [[nodiscard]] static QString mintSessionId();

    /// Makes every uncaught error a "fatal" record with the detail {"kind":…,"stack":…}. Returns the
    /// fatal handler's previous sink.
    static FatalHandler::Sink installFatalSink();

    /// Sets what the log runs on (start-up may hand its clock).
    static void configure(AppLogEnvironment environment);
    /// Forgets every session, binding, hook, clip id and record writer, then configures; tests only.
    static void resetForTesting(AppLogEnvironment environment = {});

    /// Takes each record, redacted, on the calling thread in place of the session file; it runs under
    /// the log's lock and must not log.
    using RecordWriter = std::function<void(const AppLogRecord &record)>;
    /// For tests and fuzz targets that must neither touch the disk nor leave work to the writer
    /// thread; an empty writer restores the file. Returns the previous writer.
    static RecordWriter setRecordWriterForTesting(RecordWriter writer);

    static constexpr int kMaxRetiredSinks = 4;
    static inline const QString kPlatformName = QStringLiteral("linux");
};
