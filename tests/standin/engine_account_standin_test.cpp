// The stand-in engine's account against the account stand-in: what it answers when the service takes,
// refuses or cannot be reached.
#include "engine_standin.h"
#include "standin_account_answers.h"

#include "account_service_standin.h"
#include "client/account/await_task.h"
#include "kit/json.h"
#include "models/account/auth_api.h"
#include "models/account/device_grants.h"
#include "services/account/http_auth_transport.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <set>

namespace {

// A session without a user id gives an empty string, so such a session reaches the engine as an
// empty `user_id` field and raises nothing here.
std::string userOf(const AuthSession &session)
{
    return session.userId.value_or(QString()).toStdString();
}

// Runs the engine, the account service and one WebSocket client for each test. SetUp starts all
// three but does not introduce the engine to the service, so a test calls useService before its
// first account request. From then on ask drives the engine over the socket, while accountApi and
// signIn talk to the service directly and play the app or the phone. A failed ASSERT in SetUp
// keeps the test body from running.
class EngineAccountTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // Keeps the loopback connection away from any proxy configured for the application or the
        // system.
        socket.setProxy(QNetworkProxy::NoProxy);
        // Connected before open(), so no early frame is missed. Frames that are not JSON objects
        // are dropped silently; a malformed answer therefore shows up as a timeout in ask.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            auto v = parseJson(text.toStdString());
            if (v && v->is_object())
                inbox.push_back(v->get_object());
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
        // open() returns before the handshake is done, and ask needs a connected socket to send
        // on.
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    /// Points the engine's account at `base` (the stand-in unless a test says otherwise).
    void useService(const QString &base) { standin::installAccountServiceAnswers(engine, base); }

    /// Sends `action` with `fields` and waits for its answer.
    json::object ask(const char *action, json::object fields = {})
    {
        // Ids run r1, r2, r3 within a test. They must not repeat, because the inbox keeps old
        // frames and ask finds its answer by id alone.
        const std::string id = "r" + std::to_string(++m_requests);
        fields["action"] = action;
        fields["request_id"] = id;
        socket.sendTextMessage(QString::fromStdString(encodeJson(fields)));
        // Searches the whole inbox, since a frame that belongs to no request may land before the
        // answer.
        const auto answered = [&] {
            for (const auto &frame : inbox)
                if (jsonString(frame, "request_id") == id)
                    return true;
            return false;
        };
        // An ASSERT cannot be used in a function that returns a value. After a timeout the empty
        // object below is returned, and the caller's own checks then fail as well.
        EXPECT_TRUE(waitUntil(answered)) << action;
        for (const auto &frame : inbox)
            if (jsonString(frame, "request_id") == id)
                return frame;
        return {};
    }

    [[nodiscard]] AuthApi accountApi() { return AuthApi(service.baseUrl(), httpAuthTransport(clock)); }
    /// A session at the service for `email`, as a signed-in app holds it.
    AuthSession signIn(const QString &email)
    {
        // The code request must be finished before lastCode is read, because that code is what
        // verifyOtp hands back. Each call is a full sign-in, so calling it twice for one address
        // gives two sessions of the same account.
        const AuthApi api = accountApi();
        awaitTask(api.requestOtp(email));
        return awaitTask(api.verifyOtp(email, service.lastCode(email).value()));
    }

    // A missing `account` and a missing `state` both give an empty string, which matches none of
    // the states the tests expect.
    static std::string accountState(const json::object &reply)
    {
        const json::object *account = jsonObject(reply, "account");
        return account ? std::string(jsonString(*account, "state").value_or("")) : std::string();
    }

    // Declared before the engine and so destroyed after it: the service outlives the engine that
    // calls it.
    AccountServiceStandin service;
    EngineStandin engine;
    QWebSocket socket;
    std::vector<json::object> inbox;
    VirtualClock clock;

private:
    int m_requests = 0;
};

// Follows one session through its life: refused offers, adoption, a token fetched with it, and the
// deletion of the account behind it. Every step builds on the engine state the previous one left.
TEST_F(EngineAccountTest, TheEngineSpendsItsSessionAtTheServiceAndDropsItWhenRefused)
{
    useService(service.baseUrl());
    const AuthApi api = accountApi();
    const AuthSession own = signIn(QStringLiteral("a@tavolune.test"));
    const AuthSession other = signIn(QStringLiteral("b@tavolune.test"));

    json::object reply = ask("account_access_token");
    EXPECT_EQ(jsonString(reply, "code"), "not_signed_in");

    // The order of the rows matters, as the engine is not reset between them. The first two must
    // leave it unclaimed, the third claims it, and only then can the fourth be refused for
    // belonging to another account.
    const struct
    {
        const char *name;
        json::object fields;
        const char *code;  // empty: success
        const char *state; // the engine's account afterwards
    } handOvers[] = {
        {"nothing offered", {}, "bad_request", "unclaimed"},
        {"a token the service never issued",
         {{"refresh_token", "rt-unknown"}, {"user_id", userOf(own)}},
         "invalid_refresh",
         "unclaimed"},
        {"the app's session",
         {{"refresh_token", own.refreshToken.toStdString()}, {"user_id", userOf(own)}},
         "",
         "claimed"},
        {"another account's session",
         {{"refresh_token", other.refreshToken.toStdString()}, {"user_id", userOf(other)}},
         "engine_claimed_other_account",
         "claimed"},
    };
    for (const auto &c : handOvers) {
        SCOPED_TRACE(c.name);
        reply = ask("account_adopt_session", c.fields);
        // An empty `code` starts with the terminating zero, so `*c.code` is false and "success" is
        // expected.
        EXPECT_EQ(jsonString(reply, "status"), *c.code ? "error" : "success");
        if (*c.code) {
            EXPECT_EQ(jsonString(reply, "code"), c.code);
        }
        // Checked after refusals too: the fourth row fails and still reads "claimed", so a refused
        // offer does not cost the engine the session it has.
        EXPECT_EQ(accountState(reply), c.state);
    }
    // Signs in anew to offer a token that was not handed over before; the user id stays that of
    // `own` because the address is the same.
    EXPECT_EQ(jsonBool(ask("account_adopt_session",
                           {{"refresh_token", signIn(QStringLiteral("a@tavolune.test")).refreshToken.toStdString()},
                            {"user_id", userOf(own)}}),
                       "adopted"),
              false)
        << "the same account again is no new adoption";

    // Each token is a refresh at the service: the one handed over no longer works there.
    const int refreshes = service.http().hits(QStringLiteral("/v1/token/refresh"));
    const std::string token = std::string(jsonString(ask("account_access_token"), "access_token").value_or(""));
    // The count was read after all sign-ins and hand-overs, so the difference of exactly one
    // belongs to this single request.
    EXPECT_EQ(service.http().hits(QStringLiteral("/v1/token/refresh")), refreshes + 1);
    // Asks the service whose token it is, which shows that the engine still acts for the first
    // account and not for the refused one.
    EXPECT_EQ(awaitTask(api.accountDisplay(QString::fromStdString(token))).email, "a@tavolune.test");
    QCoro::Task<AuthSession> stale = api.refreshSession(own.refreshToken);
    EXPECT_THROW(awaitTask(std::move(stale)), AuthApiError);

    // The account is deleted elsewhere: the next token names the deletion and the engine lets go.
    awaitTask(api.deleteAccount(QString::fromStdString(token), own.userId));
    // The engine was not told of the deletion; it learns of it when it next asks the service for a
    // token.
    reply = ask("account_access_token");
    EXPECT_EQ(jsonString(reply, "code"), "account_deleted");
    const json::object *account = jsonObject(reply, "account");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(jsonString(*account, "reason"), "account_deleted");
    // The expected value is the SHA-256 of the user id's UTF-8 bytes in lowercase hex, 64
    // characters, so the reply can identify the account without spelling out its id.
    EXPECT_EQ(jsonString(*account, "deleted_account_hash"),
              QCryptographicHash::hash(own.userId.value_or(QString()).toUtf8(), QCryptographicHash::Sha256)
                  .toHex()
                  .toStdString());
    // The deletion is reported once. The request before already dropped the session, so this one
    // finds none.
    EXPECT_EQ(jsonString(ask("account_access_token"), "code"), "not_signed_in");
}

TEST_F(EngineAccountTest, ADeviceSignInIsStartedPolledAndEndedAtTheService)
{
    useService(service.baseUrl());
    // Returns a copy because `d` points into `reply`, which is often a temporary that ends with
    // the calling statement.
    const auto device = [](const json::object &reply) {
        const json::object *d = jsonObject(reply, "device_signin");
        return d ? *d : json::object{};
    };
    // `peek` reads the state without starting anything, hence "idle" before the first begin.
    EXPECT_EQ(jsonString(device(ask("account_begin_device_signin", {{"peek", true}})), "state"), "idle");

    const json::object first = device(ask("account_begin_device_signin"));
    EXPECT_EQ(jsonString(first, "state"), "pending");
    const std::string code = std::string(jsonString(first, "user_code").value_or(""));
    // With an empty code the inequality checks further down would prove nothing, so the test stops
    // here.
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(jsonString(device(ask("account_begin_device_signin", {{"peek", true}})), "user_code"), code);
    // A page opened anew begins again: it never gets the code an earlier page showed.
    const json::object begunAgain = device(ask("account_begin_device_signin"));
    EXPECT_EQ(jsonString(begunAgain, "state"), "pending");
    EXPECT_NE(jsonString(begunAgain, "user_code"), code);
    const json::object restarted = device(ask("account_begin_device_signin", {{"restart", true}}));
    const std::string newCode = std::string(jsonString(restarted, "user_code").value_or(""));
    EXPECT_NE(newCode, code);
    // Compared with the second code as well, since the check above only rules out the first.
    EXPECT_NE(jsonString(restarted, "user_code"), jsonString(begunAgain, "user_code"));

    // Takes the install id from the link, as a phone that opened it would. A missing link gives an
    // empty id, and the comparison with kStandinHostInstallId fails.
    const QUrlQuery complete(
        QUrl(QString::fromStdString(std::string(jsonString(restarted, "verification_uri_complete").value_or("")))));
    const DeviceApprovalLink link{QString::fromStdString(newCode),
                                  complete.queryItemValue(QStringLiteral("host_install_id")), std::nullopt};
    EXPECT_EQ(link.hostInstallId, standin::kStandinHostInstallId);
    const AuthSession phone = signIn(QStringLiteral("phone@tavolune.test"));
    // The refusal goes straight to the service, past the engine, so the peek that follows can only
    // say "denied" if the engine gets the outcome from there.
    awaitTask(DeviceGrantApi(service.baseUrl(), httpAuthTransport(clock)).deny(link, phone.accessToken));
    EXPECT_EQ(jsonString(device(ask("account_begin_device_signin", {{"peek", true}})), "state"), "denied");
    EXPECT_EQ(accountState(ask("account_status")), "unclaimed");
}

TEST_F(EngineAccountTest, AServiceOutOfReachIsAnUnavailableAnswer)
{
    // Borrows a free port and closes it again, which leaves an address where nothing listens. The
    // port must be read before close(), as a closed server reports 0.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    useService(gone);

    // The token is made up, but "auth_unavailable" must come back and not "invalid_refresh": no
    // answer from the service is kept apart from a refusal.
    const json::object reply = ask("account_adopt_session",
                                   {{"refresh_token", "rt-anything"}, {"user_id", "user-anything"}});
    EXPECT_EQ(jsonString(reply, "code"), "auth_unavailable");
    EXPECT_EQ(accountState(reply), "unclaimed");
    const json::object begun = ask("account_begin_device_signin");
    const json::object *device = jsonObject(begun, "device_signin");
    ASSERT_NE(device, nullptr);
    // A failed start is told inside `device_signin`, through its own `state` and `error`, where
    // the hand-over above used the reply's top-level `code`.
    EXPECT_EQ(jsonString(*device, "state"), "failed");
    EXPECT_EQ(jsonString(*device, "error"), "auth_unavailable");
}

TEST_F(EngineAccountTest, ADeviceSignInCountsDownAsTheServiceCountsAndExpires)
{
    // The service reads this variable through the callback below, so assigning to it moves the
    // service's time without any waiting. It is set up before the sign-in begins, which makes 0
    // the start of the countdown.
    qint64 nowMs = 0;
    service.setClock([&nowMs] { return nowMs; });
    useService(service.baseUrl());
    const auto device = [this](json::object fields) {
        const json::object reply = ask("account_begin_device_signin", std::move(fields));
        const json::object *d = jsonObject(reply, "device_signin");
        return d ? *d : json::object{};
    };
    const json::object begun = device({});
    const std::string code = std::string(jsonString(begun, "user_code").value_or(""));
    EXPECT_EQ(jsonInt(begun, "expires_in"), AccountServiceStandin::kDeviceGrantSeconds);
    const QUrlQuery complete(
        QUrl(QString::fromStdString(std::string(jsonString(begun, "verification_uri_complete").value_or("")))));
    const DeviceApprovalLink link{QString::fromStdString(code),
                                  complete.queryItemValue(QStringLiteral("host_install_id")), std::nullopt};
    const AuthSession phone = signIn(QStringLiteral("phone@tavolune.test"));
    const DeviceGrantApi grants(service.baseUrl(), httpAuthTransport(clock));

    // Each read of a pending sign-in says the time left then.
    const struct
    {
        qint64 atMs;
        json::object fields;
        const char *state;
        std::int64_t expiresIn; // 0: none said
    } reads[] = {
        {100'000, {{"peek", true}}, "pending", 500}, {300'000, {{"peek", true}}, "pending", 300},
        {599'500, {{"peek", true}}, "pending", 1},   {600'000, {{"peek", true}}, "expired", 0},
        {700'000, {{"peek", true}}, "expired", 0},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.atMs);
        // Must come before both calls below, so that the phone and the engine are judged at the
        // same moment.
        nowMs = r.atMs;
        if (r.expiresIn > 0) {
            EXPECT_NO_THROW((void)awaitTask(grants.lookup(link, phone.accessToken))) << "the phone still finds it";
        }
        const json::object now = device(r.fields);
        EXPECT_EQ(jsonString(now, "state"), r.state);
        if (r.expiresIn > 0) {
            EXPECT_EQ(jsonInt(now, "expires_in"), r.expiresIn);
        } else {
            // An expired sign-in has to leave the field out; an `expires_in` of 0 would fail.
            EXPECT_FALSE(now.contains("expires_in"));
        }
    }
    // Too late for the phone as well; every start, a begin or a restart, gets a new code that counts
    // from the start again, also while an earlier one is still pending.
    EXPECT_THROW(awaitTask(grants.approve(link, phone.accessToken)), AuthApiError);
    // Starts with the expired code, so a later start that brought it back would be caught too.
    std::set<std::string> codes{code};
    for (const json::object &fields : {json::object{}, json::object{{"restart", true}}, json::object{}}) {
        SCOPED_TRACE(encodeJson(fields));
        // The starts fall at 760, 820 and 880 seconds. The second and third therefore meet a
        // sign-in with 540 seconds left and must still report the full 600.
        nowMs += 60'000;
        const json::object again = device(fields);
        EXPECT_EQ(jsonString(again, "state"), "pending");
        EXPECT_TRUE(codes.insert(std::string(jsonString(again, "user_code").value_or(""))).second) << "a new code";
        EXPECT_EQ(jsonInt(again, "expires_in"), AccountServiceStandin::kDeviceGrantSeconds);
    }
    EXPECT_EQ(accountState(ask("account_status")), "unclaimed");
}

// Runs two services one after the other on the same folder and checks what the second still knows.
// The fixture's own service and engine take no part.
TEST_F(EngineAccountTest, TheServiceKeepsItsAccountsAndLiveTokensInItsDataFolder)
{
    QTemporaryDir data;
    const QString folder = data.filePath(QStringLiteral("accounts"));
    AuthSession before;
    QString userId;
    {
        // The inner scope destroys the first service before the file is read and the second one
        // opens the folder.
        AccountServiceStandin first(folder);
        ASSERT_TRUE(first.listen());
        const AuthApi api(first.baseUrl(), httpAuthTransport(clock));
        awaitTask(api.requestOtp(QStringLiteral("dj@tavolune.test")));
        before = awaitTask(api.verifyOtp(QStringLiteral("dj@tavolune.test"),
                                         first.lastCode(QStringLiteral("dj@tavolune.test")).value()));
        userId = before.userId.value_or(QString());
        // A token spent before the restart stays spent after it.
        const AuthSession rotated = awaitTask(api.refreshSession(before.refreshToken));
        // `before` now holds the live pair of tokens; the refresh token from the sign-in has been
        // spent.
        before.refreshToken = rotated.refreshToken;
        before.accessToken = rotated.accessToken;
    }
    QFile kept(folder + QStringLiteral("/accounts.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray file = kept.readAll();
    // Only the read bits of group and others are looked at: mode 0600 leaves nothing after the
    // mask, 0644 leaves both.
    EXPECT_EQ(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    EXPECT_FALSE(file.contains(before.refreshToken.toUtf8())) << "tokens are kept as digests only";
    EXPECT_FALSE(file.contains(before.accessToken.toUtf8()));

    AccountServiceStandin second(folder);
    ASSERT_TRUE(second.listen());
    const AuthApi api(second.baseUrl(), httpAuthTransport(clock));
    // Asked before any request reaches the second service, so the id can only come from the
    // folder.
    EXPECT_EQ(second.userIdOf(QStringLiteral("dj@tavolune.test")), userId);
    EXPECT_EQ(awaitTask(api.accountDisplay(before.accessToken)).email, "dj@tavolune.test");
    // Spends the token that was live at the restart. The order is essential: this first use must
    // succeed for the repeat below to show a spent token being refused.
    const AuthSession refreshed = awaitTask(api.refreshSession(before.refreshToken));
    EXPECT_EQ(refreshed.userId, userId);
    EXPECT_THROW(awaitTask(api.refreshSession(before.refreshToken)), AuthApiError) << "rotation holds across runs";
    // Signing in again finds the same account.
    awaitTask(api.requestOtp(QStringLiteral("dj@tavolune.test")));
    // The code has to come from `second`, which issued it, and the id must be the old one and not
    // that of a newly made account.
    EXPECT_EQ(awaitTask(api.verifyOtp(QStringLiteral("dj@tavolune.test"),
                                      second.lastCode(QStringLiteral("dj@tavolune.test")).value()))
                  .userId,
              userId);
}

} // namespace
