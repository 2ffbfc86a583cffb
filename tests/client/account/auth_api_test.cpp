/*
 * Checks the account HTTP client, its error sentences, its base-address rule and the token vault
 * that talks over a method channel, without a network or a native store. The HTTP tests put a
 * scripted transport under a real AuthApi: a test sets the next answer, runs a call to its end
 * through awaitTask, then looks at the reply, the thrown error or the recorded request. The vault
 * tests do the same with a handler on the host end of the channel. Scripted answers stay in force
 * until replaced, so several checks in a row may rest on one answer.
 */
#include "await_task.h"
#include "models/account/auth_api.h"
#include "services/account/channel_token_vault.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <vector>

namespace {

/// Answers every request with the scripted response and keeps what was asked.
struct ScriptedTransport
{
    AuthResponse answer{200, QStringLiteral("{}")};
    std::vector<AuthRequest> seen;

    // The returned lambda keeps a pointer to this struct, so the struct must stay in place for as
    // long as the transport may be called. It reads the answer at call time, which is why a test
    // can change it after the AuthApi has been built.
    AuthTransport function()
    {
        return [this](AuthRequest request) -> QCoro::Task<AuthResponse> {
            seen.push_back(std::move(request));
            AuthResponse copy = answer; // a member named in co_return would be moved from
            co_return copy;
        };
    }
};

// Runs the task to its end and drops its value: nullopt means it succeeded. Exceptions of other
// types pass through, so a test that expects std::invalid_argument can't use this helper.
template<class T>
std::optional<AuthApiError> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const AuthApiError &e) {
        return e;
    }
    return std::nullopt;
}

class AuthApiTest : public ::testing::Test
{
protected:
    // Must be declared before the api member, whose initializer calls net.function(). Members are
    // destroyed in reverse order, so the transport also outlives the client that points to it.
    ScriptedTransport net;
    AuthApi api{QStringLiteral("https://accounts.example"), net.function()};

    void answer(int status, const char *body) { net.answer = {status, QString::fromUtf8(body)}; }
};

// Holds all four session fields, user_id included, because verifyOtp refuses a session without it.
constexpr const char *kSession = R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"user_id":"user-1"})";

TEST_F(AuthApiTest, AnswersBecomeRepliesOrErrorsAsTheTableSays)
{
    const struct Case
    {
        const char *name;
        int status;
        const char *body;
        const char *code; // null: a reply
        std::optional<int> errorStatus;
        // An empty value normally means that the error must carry no detail. The "200 not JSON"
        // row is the exception: its detail isn't compared.
        std::optional<QString> detail;
    } cases[] = {
        {"400 with a code", 400, R"({"error":"invalid_code"})", "invalid_code", 400, std::nullopt},
        {"500 empty", 500, "", "bad_response", 500, QStringLiteral("no error code in body")},
        {"401 non-text error", 401, R"({"error":5})", "bad_response", 401, QStringLiteral("no error code in body")},
        {"403 empty error text", 403, R"({"error":""})", "bad_response", 403, std::nullopt},
        {"200 empty", 200, "  ", "bad_response", 200, QStringLiteral("empty body")},
        {"200 array", 200, "[1]", "bad_response", 200, QStringLiteral("body is array")},
        {"200 not JSON", 200, "<html>", "bad_response", 200, std::nullopt},
        // a 3xx is an answer outside 2xx, never a redirect to follow
        {"302", 302, "", "bad_response", 302, QStringLiteral("no error code in body")},
        {"204 object", 204, "{}", nullptr, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        const auto error = failureOf(api.requestOtp(QStringLiteral("a@b.c")));
        if (!c.code) {
            EXPECT_FALSE(error);
            // Goes on to the next row, as a reply leaves no error to inspect.
            continue;
        }
        // Stops the whole test if there is no error, because the lines below dereference it.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->status(), c.errorStatus);
        // Skips the detail check just for a 200 bad_response row with no expected text, which here
        // is the "<html>" one. The 403 row also expects bad_response without a detail, but its
        // status isn't 200, so the absence is checked. Wrapping the literal in std::string makes
        // this compare text, not pointers.
        if (c.detail || c.code != std::string("bad_response") || c.status != 200) {
            EXPECT_EQ(error->detail(), c.detail);
        }
    }
    answer(400, R"({"error":"invalid_code"})");
    EXPECT_EQ(authErrorMessage(*failureOf(api.requestOtp(QStringLiteral("a@b.c")))),
              "That code isn't right, or it expired. Check your email, or ask for a new code.");
}

// One row per call shape. Optional arguments get two rows, to show that leaving one out drops its
// key from the body instead of sending it empty.
TEST_F(AuthApiTest, EachOperationSendsItsMethodPathBodyAndBearer)
{
    const struct Case
    {
        const char *name;
        // The operations return different types. Awaiting them inside a lambda that returns Task<>
        // drops the value and lets one table hold them all.
        std::function<QCoro::Task<>(const AuthApi &)> call;
        // Has to be a reply the operation accepts, since the call must finish without throwing: a
        // session for sign-ins, a proof for lanHostProof, an id_token for the desktop exchange.
        const char *reply;
        const char *method;
        const char *path;
        // Compared as encoded text, so the order of the keys counts too. The GET row expects "{}",
        // an empty body object.
        const char *body;
        // Empty means that no bearer may be sent. The refresh and revoke calls carry their token
        // in the body instead.
        std::optional<QString> bearer;
    } cases[] = {
        {"requestOtp", [](const AuthApi &a) -> QCoro::Task<> { co_await a.requestOtp(QStringLiteral("a@b.c")); }, "{}",
         "POST", "/v1/otp/request", R"({"email":"a@b.c"})", std::nullopt},
        {"verifyOtp",
         [](const AuthApi &a) -> QCoro::Task<> {
             co_await a.verifyOtp(QStringLiteral("a@b.c"), QStringLiteral("123"));
         },
         kSession, "POST", "/v1/otp/verify", R"({"email":"a@b.c","code":"123"})", std::nullopt},
        {"refreshSession", [](const AuthApi &a) -> QCoro::Task<> { co_await a.refreshSession(QStringLiteral("rt")); },
         kSession, "POST", "/v1/token/refresh", R"({"refresh_token":"rt"})", std::nullopt},
        {"revoke", [](const AuthApi &a) -> QCoro::Task<> { co_await a.revoke(QStringLiteral("rt")); }, "{}", "POST",
         "/v1/token/revoke", R"({"refresh_token":"rt"})", std::nullopt},
        {"convertGuid",
         [](const AuthApi &a) -> QCoro::Task<> { co_await a.convertGuid(QStringLiteral("at"), QStringLiteral("g")); },
         "{}", "POST", "/v1/guid/convert", R"({"guid":"g"})", QStringLiteral("at")},
        {"googleSignIn", [](const AuthApi &a) -> QCoro::Task<> { co_await a.googleSignIn(QStringLiteral("idt")); },
         kSession, "POST", "/v1/google/signin", R"({"id_token":"idt"})", std::nullopt},
        {"googleDesktopExchange",
         [](const AuthApi &a) -> QCoro::Task<> {
             co_await a.googleDesktopExchange(QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("http://x/"));
         },
         R"({"id_token":"idt"})", "POST", "/v1/google/desktop-exchange",
         R"({"code":"c","code_verifier":"v","redirect_uri":"http://x/"})", std::nullopt},
        {"lanHostProof without key",
         [](const AuthApi &a) -> QCoro::Task<> { co_await a.lanHostProof(QStringLiteral("at"), QStringLiteral("h")); },
         R"({"proof":"p"})", "POST", "/v1/lan-host-proof", R"({"host_install_id":"h"})", QStringLiteral("at")},
        {"lanHostProof with key",
         [](const AuthApi &a) -> QCoro::Task<> {
             co_await a.lanHostProof(QStringLiteral("at"), QStringLiteral("h"), QStringLiteral("pk"));
         },
         R"({"proof":"p"})", "POST", "/v1/lan-host-proof", R"({"host_install_id":"h","pairing_pubkey":"pk"})",
         QStringLiteral("at")},
        {"deleteAccount without id",
         [](const AuthApi &a) -> QCoro::Task<> { co_await a.deleteAccount(QStringLiteral("at")); }, "{}", "POST",
         "/v1/account/delete", "{}", QStringLiteral("at")},
        {"deleteAccount with id",
         [](const AuthApi &a) -> QCoro::Task<> { co_await a.deleteAccount(QStringLiteral("at"), QStringLiteral("u")); },
         "{}", "POST", "/v1/account/delete", R"({"expected_user_id":"u"})", QStringLiteral("at")},
        {"accountDisplay", [](const AuthApi &a) -> QCoro::Task<> { co_await a.accountDisplay(QStringLiteral("at")); },
         R"({"account":{"email":"a@b.c","is_private_email":false}})", "GET", "/v1/account/identities", "{}",
         QStringLiteral("at")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The request log grows with every call. Without this, the size check would fail from the
        // second row on and front() would be the first row's request.
        net.seen.clear();
        answer(200, c.reply);
        EXPECT_NO_THROW(awaitTask(c.call(api)));
        // Guards front(), which is undefined on an empty vector, and also catches a call that
        // sends more than one request.
        ASSERT_EQ(net.seen.size(), 1u);
        const AuthRequest &sent = net.seen.front();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.url, QStringLiteral("https://accounts.example") + QString::fromUtf8(c.path));
        EXPECT_EQ(encodeJson(sent.body), c.body);
        EXPECT_EQ(sent.bearerToken, c.bearer);
    }
}

TEST_F(AuthApiTest, RepliesAreReadStrictlyAndNameOnlyTheirKeys)
{
    // A refresh may come back without user_id, and the session then has no user. The same answer
    // is refused by verifyOtp below.
    answer(200, R"({"access_token":"at","refresh_token":"rt","expires_in":60})");
    const AuthSession refreshed = awaitTask(api.refreshSession(QStringLiteral("rt")));
    EXPECT_EQ(refreshed.accessToken, "at");
    EXPECT_FALSE(refreshed.userId);

    const auto noUser = failureOf(api.verifyOtp(QStringLiteral("a"), QStringLiteral("1")));
    ASSERT_TRUE(noUser);
    EXPECT_EQ(noUser->code(), "bad_response");
    // Lists the keys that did arrive, not the missing one: user_id is absent from this text.
    EXPECT_EQ(noUser->detail(), "session reply missing fields: access_token,refresh_token,expires_in");

    // All four keys are present, but expires_in is text instead of a number, and that alone makes
    // the reply bad.
    answer(200, R"({"access_token":"at","refresh_token":"rt","expires_in":"60","user_id":"u"})");
    EXPECT_EQ(failureOf(api.googleSignIn(QStringLiteral("i")))->code(), "bad_response");

    answer(200, R"({"account":{"email":"","is_private_email":false}})");
    EXPECT_EQ(failureOf(api.accountDisplay(QStringLiteral("at")))->detail(),
              "identities reply account fields: email,is_private_email");
    answer(200, R"({"other":1})");
    EXPECT_EQ(failureOf(api.accountDisplay(QStringLiteral("at")))->detail(), "identities reply carried no account");

    // The detail may name the key but must not repeat its value, so "zzz" would break the exact
    // match here and in the desktop-exchange check.
    answer(200, R"({"secret_looking":"zzz"})");
    EXPECT_EQ(failureOf(api.lanHostProof(QStringLiteral("at"), QStringLiteral("h")))->detail(),
              "lan-host-proof reply carried no proof: secret_looking");
    EXPECT_EQ(
        failureOf(api.googleDesktopExchange(QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("r")))->detail(),
        "desktop-exchange reply carried no id_token: secret_looking");
    // An empty key that is passed explicitly is a caller's mistake and raises
    // std::invalid_argument, not an AuthApiError. Leaving the argument out is allowed.
    EXPECT_THROW(awaitTask(api.lanHostProof(QStringLiteral("at"), QStringLiteral("h"), QString())),
                 std::invalid_argument);
}

// For Apple, "revoked" and "none" need no manual step, "queued" does, and an unlisted word such as
// "later" is read as "unknown" and does too. For Google, the flag stays off just for "none", and
// an explicit google_manual_revoke_required turns it on even then. A missing google_revoke counts
// as needing the manual step, as the last row shows.
TEST(AccountDeletionResult, RevocationFlagsFollowTheAnswer)
{
    const struct
    {
        const char *reply;
        const char *apple;
        bool appleManual;
        bool googleManual;
    } cases[] = {
        {R"({"apple_revoke":"revoked","google_revoke":"revoked"})", "revoked", false, true},
        {R"({"apple_revoke":"none","google_revoke":"none"})", "none", false, false},
        {R"({"apple_revoke":"later","google_revoke":"none"})", "unknown", true, false},
        {R"({"apple_revoke":"none","google_revoke":"none","google_manual_revoke_required":true})", "none", false, true},
        {R"({"apple_revoke":"queued"})", "queued", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        const auto result = AccountDeletionResult::fromJson(parseJson(c.reply)->as_object());
        EXPECT_EQ(result.appleRevoke, c.apple);
        EXPECT_EQ(result.appleManualRevokeRequired, c.appleManual);
        EXPECT_EQ(result.googleManualRevokeRequired, c.googleManual);
    }
}

TEST(AuthErrorMessage, EachCodeHasItsSentence)
{
    // QStringLiteral takes a literal, so the build must define this macro as a quoted string.
    const QString support = QStringLiteral(TAVOLUNE_SUPPORT_EMAIL);
    // The last row stands for a code the client doesn't know, which gets the same sentence as
    // bad_response.
    const std::pair<const char *, QString> cases[] = {
        {"rate_limited", QStringLiteral("Too many tries. Wait a while, then try again.")},
        {"signups_closed", QStringLiteral("New accounts are paused right now. If you already have one, sign in with "
                                          "the same email as before, or email ")
                               + support + "."},
        {"account_suspended", QStringLiteral("This account is suspended. Email ") + support + " for help."},
        {"unauthorized", QStringLiteral("You've been signed out. Sign in again.")},
        {"no_session", QStringLiteral("You've been signed out. Sign in again.")},
        {"invalid_apple_code", QStringLiteral("Apple couldn't confirm your sign-in. Try again, or use your email.")},
        {"network", QStringLiteral("Couldn't reach Tavolune. Check your internet connection, then try again.")},
        {"engine_claimed_other_account", QStringLiteral("This computer is signed in to a different account. Sign out "
                                                        "in Settings, then sign in again.")},
        {"bad_response", QStringLiteral("Couldn't sign you in. Try again.")},
        {"something_new", QStringLiteral("Couldn't sign you in. Try again.")},
    };
    for (const auto &[code, sentence] : cases)
        EXPECT_EQ(authErrorMessage(AuthApiError(QString::fromUtf8(code))), sentence) << code;
    // The overload for an exception pointer falls back to a general sentence when the exception
    // isn't an AuthApiError.
    EXPECT_EQ(authErrorMessage(std::make_exception_ptr(std::runtime_error("x"))), "Couldn't finish that. Try again.");
    EXPECT_EQ(AuthApiError(QStringLiteral("x"), 401, QStringLiteral("d")).text(), "AuthApiError(x, HTTP 401, d)");
    // Status and detail are left out of the text when they aren't set.
    EXPECT_EQ(AuthApiError(QStringLiteral("x")).text(), "AuthApiError(x)");
}

TEST(AccountBase, OnlyHttpsOriginsOrThisComputerCarryCalls)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://accounts.example", true},
        {"https://accounts.example:8443/", true},
        {"http://127.0.0.1:4100", true},
        {"http://[::1]:4100", true},
        {"http://localhost:4100", true},
        {"http://accounts.example", false},
        {"http://10.0.0.5:80", false},
        {"https://accounts.example/v1", false},
        {"https://user@accounts.example", false},
        {"ftp://accounts.example", false},
        {"", false},
    };
    for (const auto &[base, allowed] : cases)
        EXPECT_EQ(isAllowedAccountBase(QString::fromUtf8(base)), allowed) << base;

    ScriptedTransport net;
    // Building a client on a refused base doesn't throw. The refusal shows at the first call, as a
    // "network" error, before the transport is reached.
    const AuthApi plain(QStringLiteral("http://accounts.example"), net.function());
    const auto error = failureOf(plain.requestOtp(QStringLiteral("a@b.c")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "network");
    EXPECT_TRUE(net.seen.empty());
}

class VaultChannelTest : public ::testing::Test
{
protected:
    // The handler installed by answerWith points to this fixture, so it must be taken off the
    // channel before the fixture is gone.
    ~VaultChannelTest() override { host().setMethodCallHandler({}); }
    // Makes a fresh channel object on every call. Handlers set through one such temporary must
    // therefore be held outside it, under the channel's name and end.
    static MethodChannel host() { return MethodChannel(ChannelTokenVault::kChannel, ChannelEnd::Host); }
    // Replaces the current handler but keeps the calls recorded so far.
    void answerWith(MethodResult result)
    {
        host().setMethodCallHandler(
            [this, result](const QString &method, const QVariant &args) -> QCoro::Task<MethodResult> {
                calls.emplace_back(method, args);
                MethodResult copy = result;
                co_return copy;
            });
    }
    std::vector<std::pair<QString, QVariant>> calls;
    ChannelTokenVault vault;
};

TEST_F(VaultChannelTest, NativeAnswersMapToVaultErrors)
{
    const struct
    {
        const char *name;
        std::optional<MethodResult> answer; // none: no handler
        // Matched as a prefix, because in the row without a handler more text may follow the
        // colon.
        const char *message;
        // True just for vault_unrecoverable; a locked store or an absent handler may work on a
        // later try.
        bool permanent;
    } cases[] = {
        {"undecodable item", MethodResult::error(QStringLiteral("vault_unrecoverable"), QStringLiteral("bad item")),
         "vault_unrecoverable: bad item", true},
        {"store error", MethodResult::error(QStringLiteral("vault_error"), QStringLiteral("locked")),
         "vault_error: locked", false},
        {"no handler", std::nullopt, "no native vault in this build: ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer)
            answerWith(*c.answer);
        else
            host().setMethodCallHandler({});
        try {
            awaitTask(vault.read());
            // The checks sit in the catch block, so without this line a read that succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "read succeeded";
        } catch (const TokenVaultError &e) {
            EXPECT_EQ(e.method(), "read");
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.message))) << e.message().toStdString();
            EXPECT_EQ(e.permanent(), c.permanent);
        }
    }
}

TEST_F(VaultChannelTest, ReadsWritesAndDeletesOverTheChannel)
{
    // A successful answer with a null value means that nothing is stored, and read gives nullopt
    // instead of an error.
    answerWith(MethodResult::success(QVariant()));
    EXPECT_EQ(awaitTask(vault.read()), std::nullopt);
    answerWith(MethodResult::success(QStringLiteral("tok")));
    EXPECT_EQ(awaitTask(vault.read()), QStringLiteral("tok"));
    // The handler still answers "tok" here; the write and the removal complete with it all the
    // same.
    awaitTask(vault.write(QStringLiteral("new")));
    awaitTask(vault.remove());
    // Two reads, one write and one removal, counted across both handlers. It also guards the
    // indexes below.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].first, "write");
    EXPECT_EQ(calls[2].second.toMap().value(QStringLiteral("token")), "new");
    // The vault's remove() goes over the channel under the name "delete", which the native side
    // has to match.
    EXPECT_EQ(calls[3].first, "delete");
    EXPECT_EQ(vault.name(), "keychain");
    EXPECT_EQ(TokenVaultError(QStringLiteral("verify"), QStringLiteral("m"), true).text(),
              "TokenVaultError(verify: m, permanent)");
}

} // namespace
