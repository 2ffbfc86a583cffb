/*
 * Turns a log batch into a gzip-compressed JSON POST and its answer into an acknowledgement.
 * send() checks the base address and the batch's account, builds the body once, and passes a POST
 * step to the authorise function, which picks the token and may run the step again. Each run of
 * the step passes the network check and the metered budget before the transport is called. The two
 * factories at the end tie this to the account store. LogUploadDeferred means "not now", while
 * other exceptions mean that the upload or the stored budget failed.
 */
#include "services/diagnostics/app_log_direct_uploader.h"

#include "kit/clock.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/log/dev_console.h"
#include "kit/preferences.h"
#include "services/host/connectivity_watcher.h"
#include "state/account/account_store.h"

#include <QDate>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>

#include <zlib.h>

namespace {

/// A header field as text; an absent field reads "null".
QString field(const json::object &header, std::string_view key)
{
    const json::value *v = jsonMember(header, key);
    return v ? jsonValueText(*v) : QStringLiteral("null");
}

// The zero padding matters: charge() compares this text with the stored day, and isCalendarDay()
// accepts only four, two and two digits, so month 3 must read "03".
QString todayUtc(const Clock &clock)
{
    const auto day = std::chrono::floor<std::chrono::days>(clock.now());
    const std::chrono::year_month_day ymd(day);
    return QStringLiteral("%1-%2-%3")
        .arg(int(ymd.year()), 4, 10, QChar(u'0'))
        .arg(unsigned(ymd.month()), 2, 10, QChar(u'0'))
        .arg(unsigned(ymd.day()), 2, 10, QChar(u'0'));
}

// The pattern checks only the digits, so QDate then rejects days that don't exist, such as 30
// February or month 13.
bool isCalendarDay(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto match = shape.match(text);
    return match.hasMatch()
           && QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()).isValid();
}

QString storedText(const QVariant &value)
{
    return value.isValid() ? value.toString() : QStringLiteral("null");
}

// Only the name "localhost" or a literal loopback address passes. Another name doesn't parse as an
// address and is refused without a lookup, even if it would resolve to this computer.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

/// The JSON text of the upload body (built outside the coroutine: GCC mishandles braced
/// initialisers there).
QByteArray logUploadBody(const json::object &batch, const json::object &header)
{
    const QString installClass = field(header, "install_class");
    const QString account = field(header, "account_id");
    json::object body;
    const json::value *sessionId = jsonMember(header, "session_id");
    // The header's session wins, then the batch's own session_id, then the text "null". The
    // source_file name below uses the header's alone.
    body["host_session"] = sessionId
                               ? field(header, "session_id").toStdString()
                               : (batch.contains("session_id") ? jsonValueText(batch.at("session_id")).toStdString()
                                                               : std::string("null"));
    body["provenance"] = ("app-" + installClass).toStdString();
    body["account_id"] = account.toStdString();
    // The build key is left out altogether when the version doesn't fit, whereas other absent
    // fields go out as "null".
    if (const auto build = buildStampFor(field(header, "app_version")))
        body["build"] = build->toStdString();
    json::array records;
    if (const json::array *given = jsonArray(batch, "records")) {
        // Each record is encoded on its own and added as a string, so the array holds JSON texts,
        // not objects: {"a":1} travels as "{\"a\":1}".
        for (const json::value &record : *given)
            records.emplace_back(encodeJson(record));
    }
    json::object entry;
    entry["role"] = "appclient";
    entry["source_file"] = (field(header, "install_id") + u'-' + account + u'-' + field(header, "session_id")
                            + QStringLiteral(".jsonl"))
                               .toStdString();
    entry["records"] = std::move(records);
    json::array batches;
    batches.push_back(std::move(entry));
    body["batches"] = std::move(batches);
    return QByteArray::fromStdString(encodeJson(body));
}

// Content-Encoding holds only because send() compresses the body before posting it. Header fields
// the batch lacks go out as the text "null".
std::vector<std::pair<QByteArray, QByteArray>> logUploadHeaders(const json::object &header)
{
    return {
        {"Content-Type", "application/json"},
        {"Content-Encoding", "gzip"},
        {"User-Agent", "TavoluneApp/log-upload"},
        {"X-Tavolune-Install", field(header, "install_id").toUtf8()},
        {"X-Tavolune-Platform", field(header, "platform").toUtf8()},
        {"X-Tavolune-Version", field(header, "app_version").toUtf8()},
        {"X-Tavolune-Channel", "beta"},
    };
}

// Echoes the batch's seq unchanged, which is JSON null if the batch had none. The retired key is
// present only when true.
json::object acknowledgement(const json::value &seq, bool retired)
{
    json::object ack;
    ack["status"] = "ok";
    ack["acked_seq"] = seq;
    if (retired)
        ack["retired_superseded_identity"] = true;
    return ack;
}

} // namespace

LogUploadDeferred::LogUploadDeferred(const QString &reason)
    : std::runtime_error(("LogUploadDeferred: " + reason).toStdString())
    , m_reason(reason)
{}

MeteredLogUploadBudget::MeteredLogUploadBudget(Preferences &preferences, Clock &clock)
    : m_preferences(preferences)
    , m_clock(clock)
{}

// Checks everything before the first write, so a refused or corrupt charge leaves the stored
// values as they were.
void MeteredLogUploadBudget::charge(std::int64_t bytes)
{
    // A negative count would otherwise hand budget back.
    if (bytes < 0)
        throw std::invalid_argument("Invalid argument (bytes): must not be negative");
    const QString today = todayUtc(m_clock);
    const QVariant storedDay = m_preferences.get(kMeteredDayKey);
    // containsKey tells a first use, where no day is stored and nothing is spent, from a stored
    // value of the wrong type or shape.
    if (m_preferences.containsKey(kMeteredDayKey)
        && (storedDay.typeId() != QMetaType::QString || !isCalendarDay(storedDay.toString())))
        throw std::logic_error(("corrupt metered log-upload day: " + storedText(storedDay)).toStdString());
    std::int64_t spent = 0;
    // On a new day the old count is neither read nor checked, and spending starts again from 0.
    if (storedDay.toString() == today) {
        const QVariant count = m_preferences.get(kMeteredBytesKey);
        if (count.typeId() != QMetaType::LongLong || count.toLongLong() < 0)
            throw std::logic_error(("corrupt metered log-upload byte count: " + storedText(count)).toStdString());
        spent = count.toLongLong();
    }
    // Reaching the limit exactly is allowed: with 2,000,000 bytes spent, 97,152 more still pass,
    // and 97,153 are deferred.
    if (spent + bytes > kLimitBytes)
        throw LogUploadDeferred(QStringLiteral("metered log-upload budget spent for %1 (%2 + %3 > %4 bytes)")
                                    .arg(today)
                                    .arg(spent)
                                    .arg(bytes)
                                    .arg(kLimitBytes));
    m_preferences.setString(kMeteredDayKey, today);
    if (!m_preferences.sync())
        throw std::logic_error(("could not persist log-upload budget key " + kMeteredDayKey).toStdString());
    m_preferences.setInt(kMeteredBytesKey, spent + bytes);
    if (!m_preferences.sync())
        throw std::logic_error(("could not persist log-upload budget key " + kMeteredBytesKey).toStdString());
}

// Takes three dotted numbers with an optional "v" and one suffix, and returns the text unchanged.
// "v1.4.0+12" passes; "1.4" lacks a number, and "1.4.0-beta+3" fails because a plus sign can only
// open the suffix.
std::optional<QString> buildStampFor(const QString &appVersion)
{
    static const QRegularExpression shape(QStringLiteral("^v?[0-9]+\\.[0-9]+\\.[0-9]+(?:[+.-][A-Za-z0-9.-]+)?$"));
    if (appVersion.size() > 64 || !shape.match(appVersion).hasMatch())
        return std::nullopt;
    return appVersion;
}

QByteArray gzipCompress(const QByteArray &bytes)
{
    z_stream stream{};
    // The window argument 31 is 15, the largest window, plus 16, which asks zlib for a gzip
    // wrapper instead of its own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // deflateBound gives the worst-case size for this stream, so a single deflate call with
    // Z_FINISH can complete without growing the buffer.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const auto written = qsizetype(stream.total_out);
    // Frees zlib's state before the result is tested, so the throw below leaks nothing.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate did not finish");
    out.resize(written);
    return out;
}

// An unsuitable base doesn't make construction fail: the reason is kept in m_baseRefusal, and
// send() defers with it. One trailing slash is dropped so that the upload URL doesn't get a double
// one.
AppLogDirectUploader::AppLogDirectUploader(CurrentAccountId currentAccountId, Authorize authorize, QString base,
                                           NetworkKindReader networkKind, AuthTransport transport,
                                           Preferences &preferences, Clock &clock)
    : m_currentAccountId(std::move(currentAccountId))
    , m_authorize(std::move(authorize))
    , m_base(base.endsWith(u'/') ? base.chopped(1) : base)
    , m_networkKind(std::move(networkKind))
    , m_transport(std::move(transport))
    , m_preferences(preferences)
    , m_clock(clock)
{
    m_uploadUrl = m_base + QStringLiteral("/api/logs");
    const QUrl url(m_uploadUrl);
    const bool secure = url.scheme() == u"https" && !url.host().isEmpty();
    const bool local = url.scheme() == u"http" && isLoopbackHost(url.host());
    if (!secure && !local)
        m_baseRefusal = QStringLiteral("service base %1 is neither https nor a loopback address").arg(m_base);
}

AppLogDirectUploader::~AppLogDirectUploader() = default;

// An unknown network is charged like a metered one. The budget object is made on first need and
// holds no total itself, since the count lives in the preferences.
void AppLogDirectUploader::chargeIfMetered(std::int64_t bytes)
{
    switch (m_networkKind()) {
    case NetworkKind::Unmetered:
        return;
    case NetworkKind::None:
        throw LogUploadDeferred(QStringLiteral("no network"));
    case NetworkKind::Metered:
    case NetworkKind::Unknown:
        if (!m_budget)
            m_budget = std::make_unique<MeteredLogUploadBudget>(m_preferences, m_clock);
        m_budget->charge(bytes);
        return;
    }
}

namespace {

// The co_return after the throw makes this a coroutine, so the exception is kept in the task and
// reaches whoever awaits it, as a failed POST would.
QCoro::Task<AuthResponse> uploaderGone()
{
    throw LogUploadDeferred(QStringLiteral("the log uploader is gone"));
    co_return {};
}

} // namespace

QCoro::Task<AuthResponse> AppLogDirectUploader::postOnce(std::optional<QString> accessToken, QByteArray body,
                                                         std::vector<std::pair<QByteArray, QByteArray>> headers)
{
    // Charged before sending and for each attempt, by compressed size: a 300,000-byte body retried
    // after a 401 costs 600,000. A failed request gets nothing back.
    chargeIfMetered(body.size());
    AuthRequest request;
    request.url = m_uploadUrl;
    request.rawBody = std::move(body);
    request.headers = std::move(headers);
    // An empty token counts as none, so the request then carries no bearer token.
    if (accessToken && !accessToken->isEmpty())
        request.bearerToken = *accessToken;
    // The last use of a member here. Nothing after the await may touch the uploader, which can be
    // gone by then.
    QCoro::Task<AuthResponse> sending = m_transport(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<json::object> AppLogDirectUploader::send(json::object batch)
{
    if (m_baseRefusal)
        throw LogUploadDeferred(*m_baseRefusal);
    const json::object *headerPtr = jsonObject(batch, "header");
    const json::object header = headerPtr ? *headerPtr : json::object();
    const json::value seq = batch.contains("seq") ? batch.at("seq") : json::value();
    const QString installClass = field(header, "install_class");
    const QString batchAccount = field(header, "account_id");

    // Identity is settled before any compression or network use. With no known account the batch
    // can't be matched, so it is deferred rather than retired.
    const std::optional<QString> current = m_currentAccountId(installClass);
    if (!current)
        throw LogUploadDeferred(QStringLiteral("account identity is not loaded"));
    // A batch of another account is acknowledged without being sent, so its records don't go out
    // under the current account's token.
    if (*current != batchAccount) {
        DevConsole::print(
            QStringLiteral("AppLogDirectUploader: retiring unsent tail for superseded account %1 (current %2)")
                .arg(batchAccount, *current));
        co_return acknowledgement(seq, true);
    }

    // Compressed once; the step below copies the bytes and headers, so a retry sends the same
    // body.
    const QByteArray compressed = gzipCompress(logUploadBody(batch, header));
    const std::vector<std::pair<QByteArray, QByteArray>> headers = logUploadHeaders(header);
    // The uploader may go while the account refreshes its token or the service answers: the step
    // and what follows the answer touch it only while it stands.
    const std::string base = m_base.toStdString();
    // Every temporary stays out of the awaited expression: GCC destroys some of them twice there.
    PostStep step = [this, self = m_life.watch(), compressed, headers](std::optional<QString> token) {
        return self ? postOnce(std::move(token), compressed, headers) : uploaderGone();
    };
    QCoro::Task<AuthResponse> posting = m_authorize(std::move(step));
    const AuthResponse response = co_await std::move(posting);
    // Redirects count as refusals too. These are plain runtime errors, not LogUploadDeferred, so
    // the caller can tell a failed upload from a postponed one.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw std::runtime_error("log upload refused with HTTP " + std::to_string(response.statusCode) + " (" + base
                                 + ")");
    const auto parsed = parseJson(response.body.toStdString());
    if (!parsed)
        throw std::runtime_error("log upload response is not JSON: " + parsed.error());
    // A 2xx status isn't enough: the body must be an object with "ok" set to true, and a missing
    // "ok" fails as well.
    if (!parsed->is_object() || jsonBool(parsed->as_object(), "ok") != true)
        throw std::runtime_error("log upload response did not acknowledge");
    co_return acknowledgement(seq, false);
}

namespace {

/// One POST with the store's token; a 401 becomes the store's signal to refresh once and retry.
QCoro::Task<json::value> postReadingUnauthorized(AppLogDirectUploader::PostStep post, std::shared_ptr<AuthResponse> out,
                                                 QString accessToken)
{
    QCoro::Task<AuthResponse> posting = post(std::move(accessToken));
    *out = co_await std::move(posting);
    // The answer is stored before this throw, and a retry overwrites it, so the shared slot ends
    // up with the last attempt's answer.
    if (out->statusCode == 401)
        throw AuthApiError(QStringLiteral("unauthorized"), 401);
    // Only fills the return type the store's call expects; the real answer travels through the
    // shared slot.
    co_return json::value();
}

} // namespace

// The returned function may outlive the store, so it holds a QPointer and treats a destroyed store
// like an unknown status.
AppLogDirectUploader::Authorize accountLogUploadAuthorizer(AccountStore &store)
{
    QPointer<AccountStore> guard(&store);
    return [guard](AppLogDirectUploader::PostStep step) -> QCoro::Task<AuthResponse> {
        // The inner lambda captures nothing and takes the guard and the step as parameters: a
        // coroutine keeps its parameters in its own frame, while captures would die with the
        // lambda object.
        return [](QPointer<AccountStore> s, AppLogDirectUploader::PostStep post) -> QCoro::Task<AuthResponse> {
            if (!s || s->status() == AccountStatus::Unknown)
                throw LogUploadDeferred(QStringLiteral("account identity is not loaded"));
            if (s->status() != AccountStatus::SignedIn) {
                QCoro::Task<AuthResponse> anonymous = post(std::nullopt);
                co_return co_await std::move(anonymous);
            }
            auto response = std::make_shared<AuthResponse>();
            AccountStore::AuthorizedCall call = [post, response](QString token) {
                return postReadingUnauthorized(post, response, std::move(token));
            };
            QCoro::Task<json::value> authorized = s->authorized(std::move(call));
            // The JSON result is dropped, but awaiting it matters: it waits for a possible retry
            // to finish and lets failures through to send().
            co_await std::move(authorized);
            co_return *response;
        }(guard, std::move(step));
    };
}

// send() compares this id with the batch's account_id, so it must follow the same rule as the id
// stamped into the logs, or valid batches would be retired.
AppLogDirectUploader::CurrentAccountId accountLogUploadIdentity(AccountStore &store)
{
    QPointer<AccountStore> guard(&store);
    return [guard](const QString &installClass) -> std::optional<QString> {
        if (!guard || guard->status() == AccountStatus::Unknown)
            return std::nullopt;
        // Past the unknown status, the user id alone decides, not whether the store says signed
        // in.
        if (guard->userId())
            return *guard->userId();
        return AppLog::sentinelAccountIdFor(installClass);
    };
}
