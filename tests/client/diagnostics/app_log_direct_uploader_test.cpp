/*
 * Drives AppLogDirectUploader with batches of log records and checks the request it posts, the
 * reply it hands back and the reasons it refuses. UploaderRig replaces the service, the network
 * kind, the current account and the clock, while preferences hold the metered byte budget. A batch
 * goes out only if the identity, the base address and the network permit it, and the authorise
 * step supplies the token around the POST. The last tests wire in a real AccountStore to cover
 * token refresh and an uploader destroyed in mid-send.
 */
#include "client/account/account_fakes.h"
#include "client/account/await_task.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "services/diagnostics/app_log_direct_uploader.h"
#include "services/host/connectivity_watcher.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace std::chrono;

namespace {

// The expected day texts below, such as "2026-12-16", and the budget's idea of today rest on this
// instant. Noon keeps it well away from either UTC midnight.
const WallTime kNoonUtc = sys_days{year{2026} / 12 / 16} + 12h;

QByteArray gunzip(const QByteArray &gz)
{
    z_stream s{};
    // 31 is the largest window, 15, plus 16, which makes zlib accept only a gzip wrapper; a bare
    // zlib stream would fail.
    EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
    // A fixed 4 MiB of room. Z_FINISH is called once, so a body that unpacks to more would not
    // reach Z_STREAM_END and the check would fail.
    QByteArray out(4 << 20, Qt::Uninitialized);
    // The cast is needed because next_in is a non-const pointer by default; inflate only reads
    // from it.
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.constData()));
    s.avail_in = uInt(gz.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(s.total_out));
    inflateEnd(&s);
    return out;
}

// Builds the batch that the expected texts are written against. The quotes and the accented letter
// test escaping and UTF-8, the 2.0 must not shrink to 2, and seq 7 is the number later expected as
// acked_seq.
json::object batchFor(const QString &account, const char *version = "0.14.1")
{
    json::object header{{"session_id", "sess"},
                        {"app_version", version},
                        {"platform", "linux"},
                        {"os_version", "Debian 12"},
                        {"install_id", "inst"},
                        {"install_class", "real"},
                        {"account_id", account.toStdString()},
                        {"host_id", "h"},
                        {"ts", "2026-12-16T12:00:00.000Z"}};
    json::array records{json::object{{"ts", "t"}, {"level", "info"}, {"tag", "boot"}, {"summary", "é \"q\""}},
                        json::object{{"ts", "t"}, {"level", "warn"}, {"tag", "x"}, {"summary", "s"}, {"detail", 2.0}}};
    return {{"session_id", "sess"}, {"header", header}, {"records", records}, {"seq", 7}};
}

// Runs the task to its end and returns the error text, or an empty string on success. The reply
// itself is dropped, so tests that need it await the task directly.
std::string failureOf(QCoro::Task<json::object> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// The uploader is given callbacks that point back into this rig, so the rig must outlive any use
// of them. Tests may change `kind` or `current` after make, as both are read when asked for, but
// `base` is passed on during make and has to be set before it.
struct UploaderRig
{
    QTemporaryDir dir;
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    VirtualClock clock{kNoonUtc};
    NetworkKind kind = NetworkKind::Unmetered;
    std::optional<QString> current = QStringLiteral("acct");
    std::vector<AuthRequest> requests;
    std::deque<AuthResponse> responses;
    QString base = QStringLiteral("https://api.example/");

    /// The service answers once the test settles it, when set.
    std::shared_ptr<OneShot<bool>> gate;

    // A static coroutine with the rig as a parameter, since parameters are kept in the coroutine's
    // own frame. A capturing lambda coroutine would read its captures from the lambda object,
    // which may be destroyed with the uploader while the answer is still awaited.
    static QCoro::Task<AuthResponse> answer(UploaderRig *rig, AuthRequest request)
    {
        // Recorded before any waiting, so a test can count a request whose answer is still held
        // back.
        rig->requests.push_back(std::move(request));
        // The local copy of the pointer keeps the gate alive for as long as this coroutine waits
        // on it.
        if (const auto g = rig->gate; g && !g->isSettled())
            co_await *g;
        AuthResponse r{200, QStringLiteral(R"({"ok":true})")};
        // Queued responses are used up in order, one for each request; once they run out, the
        // plain 200 acknowledgement above applies.
        if (!rig->responses.empty()) {
            r = rig->responses.front();
            rig->responses.pop_front();
        }
        co_return r;
    }
    AuthTransport transport()
    {
        return [this](AuthRequest request) { return answer(this, std::move(request)); };
    }
    /// An uploader whose authorise step runs the POST once with `token`.
    std::unique_ptr<AppLogDirectUploader> make(std::optional<QString> token = QStringLiteral("tok"))
    {
        // Calls the step once and returns its task, so a 401 is not retried with this authoriser.
        // The retry is tested with the account's own authoriser.
        return make([token](AppLogDirectUploader::PostStep step) { return step(token); });
    }
    std::unique_ptr<AppLogDirectUploader> make(AppLogDirectUploader::Authorize authorize)
    {
        return std::make_unique<AppLogDirectUploader>([this](const QString &) { return current; }, std::move(authorize),
                                                      base, [this] { return kind; }, transport(), prefs, clock);
    }
};

} // namespace

TEST(LogUpload, TheBodyIsGzipJsonWithTheInstallHeaders)
{
    UploaderRig rig;
    auto uploader = rig.make();
    const json::object reply = awaitTask(uploader->send(batchFor(QStringLiteral("acct"))));
    // The service's reply says only that it is ok, so the acknowledged number has to come from the
    // batch's own seq.
    EXPECT_EQ(reply, (json::object{{"status", "ok"}, {"acked_seq", 7}}));
    ASSERT_EQ(rig.requests.size(), 1u);
    const AuthRequest &r = rig.requests[0];
    EXPECT_EQ(r.url, QStringLiteral("https://api.example/api/logs"));
    EXPECT_EQ(r.bearerToken, QStringLiteral("tok"));
    // Compared as an ordered list, so an extra, missing or moved header fails. The install,
    // platform and version values are taken from the batch header.
    EXPECT_EQ(r.headers, (std::vector<std::pair<QByteArray, QByteArray>>{{"Content-Type", "application/json"},
                                                                         {"Content-Encoding", "gzip"},
                                                                         {"User-Agent", "TavoluneApp/log-upload"},
                                                                         {"X-Tavolune-Install", "inst"},
                                                                         {"X-Tavolune-Platform", "linux"},
                                                                         {"X-Tavolune-Version", "0.14.1"},
                                                                         {"X-Tavolune-Channel", "beta"}}));
    ASSERT_TRUE(r.rawBody);
    // The two gzip magic bytes, followed by 8 for the deflate method.
    EXPECT_TRUE(r.rawBody->startsWith("\x1f\x8b\x08"));
    // Compares the exact text, which also fixes the key order. Each record travels as a JSON text
    // inside a string and not as a nested object, so its quotes are escaped once more: a quote
    // inside the summary appears as three backslashes and a quote.
    EXPECT_EQ(
        QString::fromUtf8(gunzip(*r.rawBody)),
        QStringLiteral(R"({"host_session":"sess","provenance":"app-real","account_id":"acct","build":"0.14.1",)"
                       R"("batches":[{"role":"appclient","source_file":"inst-acct-sess.jsonl","records":[)"
                       R"("{\"ts\":\"t\",\"level\":\"info\",\"tag\":\"boot\",\"summary\":\"é \\\"q\\\"\"}",)"
                       R"("{\"ts\":\"t\",\"level\":\"warn\",\"tag\":\"x\",\"summary\":\"s\",\"detail\":2.0}"]}]})"));
}

TEST(LogUpload, TheBuildStampTakesOnlyVersionsTheServiceReads)
{
    struct Case
    {
        const char *version;
        bool kept;
    };
    const Case cases[] = {{"0.14.1", true},  {"v0.14.1", true},    {"1.2.3+abc", true},
                          {"1.2.3.4", true}, {"1.2.3-rc.1", true}, {"1.2", false},
                          {"1.2.x", false},  {"1.2.3 ", false},    {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(buildStampFor(QString::fromLatin1(c.version)).has_value(), c.kept);
    }
    // Pins the length limit from both sides: the prefix has 6 characters, so 59 more make 65 and
    // are refused, while 58 more make 64 and pass.
    EXPECT_FALSE(buildStampFor(QStringLiteral("1.2.3-") + QString(59, u'a')));
    EXPECT_TRUE(buildStampFor(QStringLiteral("1.2.3-") + QString(58, u'a')));

    UploaderRig rig;
    auto uploader = rig.make();
    // A version that gives no stamp does not stop the upload; the build key is left out of the
    // body altogether.
    awaitTask(uploader->send(batchFor(QStringLiteral("acct"), "dev build")));
    EXPECT_FALSE(gunzip(*rig.requests.at(0).rawBody).contains("\"build\""));
}

TEST(LogUpload, TheMeteredBudgetCountsBytesPerUtcDay)
{
    struct Case
    {
        const char *name;
        QVariant day, count; // stored before; invalid = absent
        std::int64_t bytes;
        std::string error; // empty: charged
        // A negative number switches the count check off below, as for the two rows whose stored
        // count is itself corrupt.
        std::int64_t countAfter;
    };
    // The limit is 2 MiB, 2,097,152 bytes, and may be reached but not passed: 2,096,152 + 1000
    // lands on it and is charged, while 2,096,153 + 1000 is one over and leaves the stored count
    // as it was. A full count from the day before does not matter, so charging 10 bytes gives 10.
    // Corrupt stored values raise an error and are not treated as zero.
    const Case cases[] = {
        {"fresh", {}, {}, 1000, "", 1000},
        {"up to the limit exactly", "2026-12-16", qint64(2'096'152), 1000, "", 2'097'152},
        {"one byte more", "2026-12-16", qint64(2'096'153), 1000,
         "LogUploadDeferred: metered log-upload budget spent for 2026-12-16 (2096153 + 1000 > 2097152 bytes)",
         2'096'153},
        {"a new UTC day starts from zero", "2026-12-15", qint64(2'097'152), 10, "", 10},
        {"a day that does not exist", "2024-02-30", qint64(1), 10, "corrupt metered log-upload day: 2024-02-30", 1},
        {"a day that is not text", qint64(20261216), qint64(1), 10, "corrupt metered log-upload day: 20261216", 1},
        {"a count that is text", "2026-12-16", "lots", 10, "corrupt metered log-upload byte count: lots", -1},
        {"a negative count", "2026-12-16", qint64(-5), 10, "corrupt metered log-upload byte count: -5", -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploaderRig rig;
        // Stores the value under the type the row gave it, so a row can plant a number where the
        // budget expects a text.
        if (c.day.isValid())
            c.day.typeId() == QMetaType::QString ? rig.prefs.setString(kMeteredDayKey, c.day.toString())
                                                 : rig.prefs.setInt(kMeteredDayKey, c.day.toLongLong());
        if (c.count.isValid())
            c.count.typeId() == QMetaType::QString ? rig.prefs.setString(kMeteredBytesKey, c.count.toString())
                                                   : rig.prefs.setInt(kMeteredBytesKey, c.count.toLongLong());
        MeteredLogUploadBudget budget(rig.prefs, rig.clock);
        std::string error;
        try {
            budget.charge(c.bytes);
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (c.countAfter >= 0) {
            EXPECT_EQ(rig.prefs.getInt(kMeteredBytesKey), c.countAfter);
        }
        if (c.error.empty()) {
            // A successful charge must also leave today's date behind, whether the day was absent,
            // older or already right.
            EXPECT_EQ(rig.prefs.getString(kMeteredDayKey), QStringLiteral("2026-12-16"));
        }
    }

    // A store that cannot keep the day: a path whose folder is a file.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences broken(dir.filePath(QStringLiteral("file/prefs.ini")));
    VirtualClock clock{kNoonUtc};
    MeteredLogUploadBudget budget(broken, clock);
    // The store refuses every write, and the error names the day key, which shows that the day is
    // written before the count.
    EXPECT_THROW(
        {
            try {
                budget.charge(1);
            } catch (const std::logic_error &e) {
                EXPECT_STREQ(e.what(), "could not persist log-upload budget key tavolune_log_upload_metered_utc_day");
                // Rethrown so that the surrounding EXPECT_THROW still sees the exception and can
                // check its type after the message was compared.
                throw;
            }
        },
        std::logic_error);
}

TEST(LogUpload, NetworkKindsDecideWhetherTheBodyIsCharged)
{
    struct Case
    {
        NetworkKind kind;
        // Only its presence counts: the 1 in the table is a marker, and the real amount is
        // compared with the body that was sent.
        std::optional<std::int64_t> charged; // none: nothing stored
        std::string error;
    };
    // An unknown network is charged just like a metered one. With no network the send fails before
    // anything is charged or posted.
    const Case cases[] = {
        {NetworkKind::Unmetered, std::nullopt, ""},
        {NetworkKind::Metered, 1, ""},
        {NetworkKind::Unknown, 1, ""},
        {NetworkKind::None, std::nullopt, "LogUploadDeferred: no network"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        UploaderRig rig;
        rig.kind = c.kind;
        auto uploader = rig.make();
        EXPECT_EQ(failureOf(uploader->send(batchFor(QStringLiteral("acct")))), c.error);
        EXPECT_EQ(rig.prefs.getInt(kMeteredBytesKey).has_value(), c.charged.has_value());
        if (c.charged) {
            // The charge is the size of the compressed body as posted, not of the JSON inside it.
            EXPECT_EQ(*rig.prefs.getInt(kMeteredBytesKey), rig.requests.at(0).rawBody->size());
        }
        EXPECT_EQ(rig.requests.size(), c.error.empty() ? 1u : 0u);
    }
}

TEST(LogUpload, RepliesAndRefusals)
{
    struct Case
    {
        const char *name;
        AuthResponse response;
        // Matched as a prefix, because the text is cut to this length before comparing; anything
        // the real message adds after it is ignored.
        std::string error;
    };
    // The last row has a body that would acknowledge, so its failure shows that the HTTP status
    // outranks the body. Its message names the base without the trailing slash. The 204 row passes
    // the status check and fails only because an array is not an object.
    const Case cases[] = {
        {"ok false", {200, R"({"ok":false})"}, "log upload response did not acknowledge"},
        {"not an object", {204, "[]"}, "log upload response did not acknowledge"},
        {"not JSON", {200, "<html>"}, "log upload response is not JSON"},
        {"server error", {500, R"({"ok":true})"}, "log upload refused with HTTP 500 (https://api.example)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploaderRig rig;
        rig.responses.push_back(c.response);
        auto uploader = rig.make();
        EXPECT_EQ(failureOf(uploader->send(batchFor(QStringLiteral("acct")))).substr(0, c.error.size()), c.error);
    }

    UploaderRig rig;
    // No current account means the identity is not known yet, so the batch is deferred and not
    // judged to belong to someone else.
    rig.current.reset();
    EXPECT_EQ(failureOf(rig.make()->send(batchFor(QStringLiteral("acct")))),
              "LogUploadDeferred: account identity is not loaded");
    // A batch of an account switched away from is acknowledged as retired, without a request.
    rig.current = QStringLiteral("new-account");
    const json::object retired = awaitTask(rig.make()->send(batchFor(QStringLiteral("old-account"))));
    EXPECT_EQ(retired, (json::object{{"status", "ok"}, {"acked_seq", 7}, {"retired_superseded_identity", true}}));
    // Covers both sends above: neither the deferred batch nor the retired one reached the
    // transport.
    EXPECT_TRUE(rig.requests.empty());
}

TEST(LogUpload, OnlyHttpsOrALoopbackStandInCarriesATokenAndNoOtherBase)
{
    struct Case
    {
        const char *base;
        bool sends;
    };
    const Case cases[] = {{"https://api.example", true},           {"http://127.0.0.1:4555/", true},
                          {"http://localhost:80", true},           {"http://[::1]:9000", true},
                          {"http://api.example", false},           {"ftp://api.example", false},
                          {"http://127.0.0.1.evil.example", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        UploaderRig rig;
        rig.base = QString::fromLatin1(c.base);
        const std::string error = failureOf(rig.make()->send(batchFor(QStringLiteral("acct"))));
        EXPECT_EQ(error.empty(), c.sends) << error;
        // A refused base must fail before the transport is called, so that no token leaves with a
        // request.
        EXPECT_EQ(rig.requests.size(), c.sends ? 1u : 0u);
    }
}

TEST(LogUpload, TheAccountDecidesTheTokenAndA401RefreshesOnce)
{
    AccountRig account;
    AccountStore &store = account.make();
    UploaderRig rig;
    // Identity and authorisation come from the account store here, while the transport, network
    // kind, preferences and clock are still the rig's.
    auto uploader = std::make_unique<AppLogDirectUploader>(
        accountLogUploadIdentity(store), accountLogUploadAuthorizer(store), rig.base, [&] { return rig.kind; },
        rig.transport(), rig.prefs, rig.clock);
    // Before the store has loaded, nothing is sent.
    EXPECT_EQ(failureOf(uploader->send(batchFor(QStringLiteral("x")))),
              "LogUploadDeferred: account identity is not loaded");

    awaitTask(store.load());
    ASSERT_NE(store.status(), AccountStatus::SignedIn);
    // With nobody signed in, the store's identity is this sentinel for the install class "real". A
    // batch under another id would be retired without a request, and the request count below would
    // be 0.
    const QString sentinel = AppLog::sentinelAccountIdFor(QStringLiteral("real"));
    awaitTask(uploader->send(batchFor(sentinel)));
    ASSERT_EQ(rig.requests.size(), 1u);
    EXPECT_FALSE(rig.requests[0].bearerToken) << "nobody signed in: no Authorization";
    EXPECT_TRUE(gunzip(*rig.requests[0].rawBody).contains(("\"account_id\":\"" + sentinel + "\"").toUtf8()));

    account.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at-1", "rt-1", "user-1"));
    awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    account.service.answer(QStringLiteral("/v1/token/refresh"), 200, sessionBody("at-2", "rt-2"));
    // Taken as a baseline, so the check below counts only refreshes caused by this send.
    const int refreshes = account.service.calls(QStringLiteral("/v1/token/refresh"));
    rig.requests.clear();
    // Only the first POST is refused. The retry finds the queue empty and gets the default
    // acknowledgement, which makes two requests, the second with the refreshed token at-2.
    rig.responses.push_back({401, R"({"error":"unauthorized"})"});
    awaitTask(uploader->send(batchFor(QStringLiteral("user-1"))));
    ASSERT_EQ(rig.requests.size(), 2u);
    EXPECT_EQ(account.service.calls(QStringLiteral("/v1/token/refresh")) - refreshes, 1);
    EXPECT_EQ(rig.requests[1].bearerToken, QStringLiteral("at-2"));

    // A second 401 is the store's failure.
    rig.responses.push_back({401, "{}"});
    // One refusal for the first POST and one for the retry after the refresh. The send must then
    // fail and not refresh again.
    rig.responses.push_back({401, "{}"});
    EXPECT_NE(failureOf(uploader->send(batchFor(QStringLiteral("user-1")))).find("unauthorized"), std::string::npos);
}

// The client goes (its window closed) while a batch is out: the late answer, or the token refresh a
// 401 started, reaches nothing of the uploader.
TEST(LogUpload, AnAnswerAfterTheUploaderWentTouchesNothingOfIt)
{
    {
        SCOPED_TRACE("the service answers a refusal late");
        UploaderRig rig;
        // Left unsettled, so the POST is recorded but its answer is held until after the uploader
        // is destroyed.
        rig.gate = std::make_shared<OneShot<bool>>();
        rig.responses.push_back({500, "{}"});
        auto uploader = rig.make();
        // A QCoro task starts running when it is called, so the request is already out when send
        // returns and the reset below hits it in mid-flight.
        QCoro::Task<json::object> sending = uploader->send(batchFor(QStringLiteral("acct")));
        uploader.reset();
        rig.gate->settle(true);
        // The late error still carries the base address, so the running send must hold what it
        // needs itself and not read it from the uploader.
        EXPECT_EQ(failureOf(std::move(sending)), "log upload refused with HTTP 500 (https://api.example)");
    }
    SCOPED_TRACE("the account refreshes its token after a 401");
    AccountRig account;
    AccountStore &store = account.make();
    awaitTask(store.load());
    account.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at-1", "rt-1", "user-1"));
    awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    auto refreshed = std::make_shared<OneShot<bool>>();
    // The refresh answer is held back by `refreshed`, which leaves the send waiting inside the
    // account store and not in the transport.
    account.service.once(QStringLiteral("/v1/token/refresh"), 200, sessionBody("at-2", "rt-2"), refreshed);
    UploaderRig rig;
    rig.responses.push_back({401, "{}"});
    auto uploader = std::make_unique<AppLogDirectUploader>(
        accountLogUploadIdentity(store), accountLogUploadAuthorizer(store), rig.base, [&] { return rig.kind; },
        rig.transport(), rig.prefs, rig.clock);
    QCoro::Task<json::object> sending = uploader->send(batchFor(QStringLiteral("user-1")));
    // Confirms that the first POST went out and met its 401 before the uploader is destroyed;
    // otherwise the test would not reach the refresh at all.
    ASSERT_EQ(rig.requests.size(), 1u);
    uploader.reset();
    // The refresh now succeeds and the authoriser asks for the retry. That step has to notice that
    // the uploader no longer exists and fail instead of posting.
    refreshed->settle(true);
    EXPECT_EQ(failureOf(std::move(sending)), "LogUploadDeferred: the log uploader is gone");
    EXPECT_EQ(rig.requests.size(), 1u) << "the gone uploader posted again";
}
