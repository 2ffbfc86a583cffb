/*
 * Runs the device sign-in and hosts code against scripted answers, with no real engine or service.
 * Replies pass through the parsers, which either give a value or throw an error whose code and
 * message the tests compare exactly. Outgoing requests are recorded by the fakes, so a test can
 * check both what came back and what was sent. The last test drives an account store through
 * sign-in and sign-out and expects hosts and sync to stay off.
 */
#include "account_fakes.h"

#include "models/account/device_grants.h"
#include "state/account/account_hosts_store.h"
#include "state/account/engine_device_signin.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

// The parse result is used without a check, so the text must be valid JSON with an object at its
// top level.
json::object reply(const char *text)
{
    return parseJson(text)->as_object();
}

// A row with no message must parse; a row with one must throw HostSessionError with exactly that
// text.
TEST(DeviceSigninSnapshot, EngineAnswersAreReadOrRefusedAsMalformed)
{
    const struct Case
    {
        const char *reply;
        const char *malformed; // message, or null when readable
        // Compared in readable rows only, where {} means zero seconds. An expires_in of -5 and one
        // of 2.5 are both expected to read as zero, not as an error.
        std::chrono::seconds expiresIn;
    } cases[] = {
        {R"({"device_signin":{"state":"pending","user_code":"ABCD","verification_uri_complete":"https://x/d?c=ABCD","expires_in":600}})",
         nullptr, std::chrono::seconds(600)},
        {R"({"device_signin":{"state":"pending","user_code":"ABCD","verification_uri":"https://x/d"}})",
         "a pending device sign-in without a code",
         {}},
        {R"({"device_signin":{"state":"approved","expires_in":0}})", nullptr, {}},
        {R"({"device_signin":{"state":"expired","expires_in":-5}})", nullptr, {}},
        {R"({"device_signin":{"state":"failed","expires_in":2.5,"error":""}})", nullptr, {}},
        {R"({"device_signin":{"state":"waiting"}})", "unknown device_signin state waiting", {}},
        {R"({"state":"pending"})", "engine reply carried no device_signin", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            const auto snapshot = DeviceSigninSnapshot::fromReply(reply(c.reply));
            // Reached only when nothing was thrown, so a row that names a message fails here.
            EXPECT_FALSE(c.malformed);
            EXPECT_EQ(snapshot.expiresIn, c.expiresIn);
            EXPECT_FALSE(snapshot.error) << "an empty text is absent";
        } catch (const HostSessionError &e) {
            // Stops before the null message of a readable row is used as the expected text.
            ASSERT_TRUE(c.malformed);
            EXPECT_EQ(e.code(), "malformed_reply");
            EXPECT_EQ(e.message(), QString::fromUtf8(c.malformed));
        }
    }
}

TEST(EngineDeviceSignin, SendsItsFieldsAndReadsRefusals)
{
    std::vector<json::object> asked;
    json::object answer = reply(R"({"status":"success","device_signin":{"state":"idle"}})");
    // The lambda holds `asked` and `answer` by reference: each request is recorded before it is
    // answered, and assigning `answer` later changes what the next call receives. The second
    // callback hands over a null session, and the calls below are expected to work with that.
    EngineDeviceSignin signin(
        [&](json::object fields) -> QCoro::Task<json::object> {
            asked.push_back(fields);
            json::object copy = answer; // a captured variable named in co_return would be moved from
            co_return copy;
        },
        [] { return std::shared_ptr<EngineHostSession>(); });
    awaitTask(signin.begin());
    awaitTask(signin.peek());
    awaitTask(signin.restart());
    // An ASSERT, because the lines below index three entries.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(encodeJson(asked[0]), "{}");
    EXPECT_EQ(encodeJson(asked[1]), R"({"peek":true})");
    EXPECT_EQ(encodeJson(asked[2]), R"({"restart":true})");

    // The same begin() now meets an error status, which must surface as an exception carrying the
    // reply's error and message.
    answer = reply(R"({"status":"error","error":"not_available","message":"offline"})");
    try {
        awaitTask(signin.begin());
        // Without this the test would pass if begin() returned normally.
        ADD_FAILURE();
    } catch (const HostSessionError &e) {
        EXPECT_EQ(e.text(), "HostSessionError(not_available: offline)");
    }
}

// The secret must be readable through joinPayload() but must not appear in either type's text().
TEST(DeviceApprovalLink, TextFormsNeverShowTheSecret)
{
    const DeviceApprovalLink withSecret{QStringLiteral("ABCD"), QStringLiteral("a-host"), QStringLiteral("s3cret")};
    EXPECT_EQ(withSecret.text(), "DeviceApprovalLink(userCode: ABCD, hostInstallId: a-host, joinSecret: <redacted>)");
    ASSERT_TRUE(withSecret.joinPayload());
    EXPECT_EQ(withSecret.joinPayload()->joinSecret, "s3cret");
    EXPECT_EQ(withSecret.joinPayload()->text(), "JoinPayload(hostInstallId: a-host, secret: <redacted>)");
    // A link with no secret says "none" instead of "<redacted>" and yields no join payload.
    const DeviceApprovalLink without{QStringLiteral("ABCD"), QStringLiteral("a-host"), std::nullopt};
    EXPECT_EQ(without.text(), "DeviceApprovalLink(userCode: ABCD, hostInstallId: a-host, joinSecret: none)");
    EXPECT_FALSE(without.joinPayload());
}

TEST(DeviceGrantApi, AnswersAreCheckedAgainstTheLink)
{
    FakeAuthService service;
    const DeviceGrantApi api(QStringLiteral("https://accounts.example"), service.transport());
    const DeviceApprovalLink link{QStringLiteral("ABCD"), QStringLiteral("a-host"), std::nullopt};
    const QString lookup = QStringLiteral("/v1/device/lookup");
    const QString goodAccount = QStringLiteral(R"("account":{"email":"a@b.c","is_private_email":false})");

    // The %1 is filled with goodAccount. A null same_network must be accepted, and it tests as
    // false below.
    service.answer(
        lookup, 200,
        QStringLiteral(
            R"({"host_name":"Studio","platform":"linux","host_install_id":"a-host","same_network":null,"expires_in":60,%1})")
            .arg(goodAccount));
    const DeviceGrantView view = awaitTask(api.lookup(link, QStringLiteral("at")));
    EXPECT_EQ(view.hostName, "Studio");
    EXPECT_FALSE(view.sameNetwork);
    EXPECT_EQ(view.account.email, "a@b.c");
    EXPECT_EQ(encodeJson(service.seen.back().body), R"({"user_code":"ABCD","host_install_id":"a-host"})");
    EXPECT_EQ(service.seen.back().bearerToken, "at");

    // Each row is a reply that must end in an AuthApiError. A null detail means the error must
    // carry no detail at all.
    const struct Case
    {
        const char *name;
        QString path;
        int status;
        QString body;
        const char *code;
        const char *detail;
    } cases[] = {
        {"another computer", lookup, 200,
         QStringLiteral(R"({"host_name":"X","platform":"linux","host_install_id":"b-host","expires_in":60,%1})")
             .arg(goodAccount),
         "bad_response", "device lookup named a different computer"},
        {"missing fields", lookup, 200, QStringLiteral(R"({"host_name":"X"})"), "bad_response",
         "device lookup reply: host_name"},
        {"no account", lookup, 200,
         QStringLiteral(R"({"host_name":"X","platform":"linux","host_install_id":"a-host","expires_in":60})"),
         "bad_response", "device lookup reply carried no account"},
        {"empty approve", QStringLiteral("/v1/device/approve"), 200, QString(), "bad_response",
         "unreadable /v1/device/approve reply"},
        {"approve not ok", QStringLiteral("/v1/device/approve"), 200, QStringLiteral(R"({"ok":false})"), "bad_response",
         "device approve reply: ok"},
        {"refused deny", QStringLiteral("/v1/device/deny"), 410, QStringLiteral(R"({"error":"expired_token"})"),
         "expired_token", nullptr},
        {"refusal without code", QStringLiteral("/v1/device/deny"), 500, QStringLiteral("oops"), "bad_response",
         "no error code in /v1/device/deny reply"},
    };
    // The row's answer is set before its call, so the path in the row has to match the call chosen
    // below.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.answer(c.path, c.status, c.body);
        std::optional<AuthApiError> error;
        // Any path that is neither the lookup nor an approve goes to deny(), so a row for a
        // further endpoint needs its own branch.
        if (c.path == lookup)
            error = authFailureOf(api.lookup(link, QStringLiteral("at")));
        else if (c.path.endsWith(u"approve"))
            error = authFailureOf(api.approve(link, QStringLiteral("at")));
        else
            error = authFailureOf(api.deny(link, QStringLiteral("at")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        // A missing detail is compared as nullopt, which differs from an empty text.
        EXPECT_EQ(error->detail(), c.detail ? std::optional(QString::fromUtf8(c.detail)) : std::nullopt);
    }
}

TEST(AccountHostsStore, SigningInAndOutLeavesItOffAndSendsNothing)
{
    AppLogCapture logs;
    AccountRig rig;
    AccountStore &store = rig.make();
    // Both objects exist before load(), so they are present for the whole load, sign-in and
    // sign-out. They are also destroyed before the rig, as locals go in reverse order.
    AccountHostsStore hosts(store);
    AccountSyncDriver sync(store);
    awaitTask(store.load());
    rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt", "user-1"));
    rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                       QStringLiteral(R"({"account":{"email":null,"is_private_email":true}})"));
    awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    awaitTask(store.signOut());
    EXPECT_EQ(hosts.status(), AccountHostsStatus::Off);
    EXPECT_TRUE(hosts.hosts().empty());
    EXPECT_FALSE(sync.started());
    EXPECT_EQ(encodeJson(ContinuityChannel::features()), R"({"ACCOUNT_LIBRARY_SYNC":false})");
    // The match covers the entire URL, so a service address that contained "host" or "sync" would
    // fail here too.
    for (const auto &request : rig.service.seen)
        EXPECT_FALSE(request.url.contains(u"host") || request.url.contains(u"sync")) << request.url.toStdString();
    EXPECT_TRUE(rig.engine.sent.empty());
    // The lifecycle change must be taken in even though the driver never started.
    sync.didChangeAppLifecycleState(AccountSyncDriver::AppLifecycleState::Paused);
    EXPECT_FALSE(sync.foreground());
    hosts.dispose();
    EXPECT_TRUE(hosts.disposed());
}

} // namespace
