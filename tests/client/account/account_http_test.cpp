// The account service client and Google sign-in over real loopback sockets, against the stand-in.
#include "account_fakes.h"
#include "browser_get.h"

#include "account_service_standin.h"
#include "services/account/google_sign_in.h"
#include "services/account/http_auth_transport.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

using namespace std::chrono_literals;

/// The virtual clock, counting the timers made on it, so a test can wait until the transport has
/// moved from the head's limit to the body's.
class CountingClock final : public Clock
{
public:
    [[nodiscard]] WallTime now() const override { return inner.now(); }
    [[nodiscard]] std::unique_ptr<Timer> createTimer() override
    {
        // Counts creations, not live timers, so the number only rises and tests compare it with an
        // earlier reading.
        ++made;
        return inner.createTimer();
    }
    // Timers belong to this clock, so advancing it is what makes them expire.
    VirtualClock inner;
    int made = 0;
};

// Takes a task that is already running, so the test can move the clock before waiting for the end.
// The task is moved from and must not be awaited again.
template<class T>
std::optional<AuthApiError> settledFailure(QCoro::Task<T> &task)
{
    try {
        awaitTask(std::move(task));
    } catch (const AuthApiError &e) {
        return e;
    }
    return std::nullopt;
}

/// The stand-in, listening on a free loopback port from its construction on.
struct ListeningStandin : AccountServiceStandin
{
    // Listening starts here because the fixture's client takes its base address, port included,
    // while the fixture is still being constructed.
    ListeningStandin() { listening = listen(); }
    bool listening = false;
};

class AccountHttpTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running against a service without a port.
    void SetUp() override { ASSERT_TRUE(service.listening); }

    // Order matters below: the client is built from the clock and the service, so both are
    // declared before it and destroyed after it.
    AppLogCapture logs;
    CountingClock clock;
    ListeningStandin service;
    AuthApi api{service.baseUrl(), httpAuthTransport(clock)};
};

TEST_F(AccountHttpTest, AnswersTravelBothWays)
{
    awaitTask(api.requestOtp(QStringLiteral("a@b.c")));
    // The code exists only once the request has been answered; without one, value() throws and the
    // test fails here.
    const QString code = service.lastCode(QStringLiteral("a@b.c")).value();
    const AuthSession session = awaitTask(api.verifyOtp(QStringLiteral("a@b.c"), code));
    EXPECT_EQ(session.userId, service.userIdOf(QStringLiteral("a@b.c")));
    const AccountDisplay display = awaitTask(api.accountDisplay(session.accessToken));
    EXPECT_EQ(display.email, "a@b.c");

    QCoro::Task<AuthSession> wrong = api.verifyOtp(QStringLiteral("a@b.c"), QStringLiteral("000000"));
    const auto refused = settledFailure(wrong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "invalid_code");
    // A refusal by the service keeps its HTTP status, unlike the network failures in the next
    // test.
    EXPECT_EQ(refused->status(), 400);
}

TEST_F(AccountHttpTest, BrokenConnectionsAreNetworkFailures)
{
    const QString path = QStringLiteral("/v1/otp/request");
    const struct Case
    {
        const char *name;
        StandinKnob knob;
        // With 0 the failure arrives without the clock moving. For the stalled body, advancing at
        // 1 would run out the head's limit instead of the body's, so the test waits for the second
        // timer.
        int timersBeforeAdvance; // 1: waiting for the head, 2: for the body
    } cases[] = {
        {"a head that never comes", StandinKnob{.noHead = true}, 1},
        {"a stall mid-body",
         StandinKnob{.status = 200, .body = QByteArray(R"({"padding":"xxxxxxxxxxxxxxxx"})"), .stallBody = true}, 2},
        {"bad UTF-8", StandinKnob{.status = 200, .body = QByteArray("{\"a\":\"\xff\xfe\"}")}, 0},
        {"a dropped connection", StandinKnob{.drop = true}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.http().setKnob(path, c.knob);
        // The clock is shared by all cases, so only the difference counts: if 1 timer was made
        // before the stalled body, its case waits for a total of 3.
        const int madeBefore = clock.made;
        QCoro::Task<> call = api.requestOtp(QStringLiteral("a@b.c"));
        if (c.timersBeforeAdvance > 0) {
            // The sockets work in real time while the limits run on virtual time, so the transport
            // must have made its timer before the clock jumps.
            ASSERT_TRUE(waitUntil([&] { return clock.made - madeBefore == c.timersBeforeAdvance; }));
            clock.inner.advance(20s);
        }
        const auto error = settledFailure(call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), "network");
        // No status even where the service had already sent 200, as with the bad UTF-8: an
        // unusable answer counts as no answer.
        EXPECT_FALSE(error->status());
    }

    // nothing listens on a port that was just free
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read before closing, because a closed server reports port 0.
    const quint16 closed = probe.serverPort();
    probe.close();
    const AuthApi nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closed), httpAuthTransport(clock));
    QCoro::Task<> refused = nowhere.requestOtp(QStringLiteral("a@b.c"));
    EXPECT_EQ(settledFailure(refused)->code(), "network");
}

TEST_F(AccountHttpTest, ARedirectIsAnAnswerNotAPlaceToGo)
{
    const QString path = QStringLiteral("/v1/account/identities");
    // The target lies on the same service, so a client that followed the redirect would show up in
    // the hit count below.
    service.http().setKnob(path, StandinKnob{.status = 302,
                                             .body = QByteArray(),
                                             .location = (service.baseUrl() + QStringLiteral("/elsewhere")).toUtf8()});
    QCoro::Task<AccountDisplay> call = api.accountDisplay(QStringLiteral("at-secret"));
    const auto error = settledFailure(call);
    ASSERT_TRUE(error);
    // The service did answer, so this is a bad response that keeps its 302, not a network failure.
    EXPECT_EQ(error->code(), "bad_response");
    EXPECT_EQ(error->status(), 302);
    EXPECT_EQ(service.http().hits(QStringLiteral("/elsewhere")), 0);

    // a remote base in the clear is refused before any request
    const AuthApi plain(QStringLiteral("http://accounts.example"), httpAuthTransport(clock));
    QCoro::Task<> otp = plain.requestOtp(QStringLiteral("a@b.c"));
    EXPECT_EQ(settledFailure(otp)->code(), "network");
}

// ---- Google sign-in with the test as the browser ----

class GoogleFlowTest : public AccountHttpTest
{
protected:
    // The last address given to the launcher. The query and the receiver's port are taken from it,
    // so they describe the most recent flow.
    QUrl opened;
    // What the launcher reports back; false plays a browser that could not be opened.
    bool launcherAnswer = true;
    // Only the token exchange goes to the local service. The authorization address is just parsed
    // by the tests, which play Google's side themselves.
    DesktopLoopbackGoogleSignInAdapter adapter{{QStringLiteral("desktop-client"), service.baseUrl(),
                                                QStringLiteral("https://google.example/o/oauth2/v2/auth")},
                                               httpAuthTransport(clock),
                                               httpAuthGet(clock),
                                               [this](const QString &address) {
                                                   // Recorded before the answer is given, so the
                                                   // address is set even when the launcher reports
                                                   // failure.
                                                   opened = QUrl(address);
                                                   return launcherAnswer;
                                               },
                                               clock};

    [[nodiscard]] QUrlQuery query() const { return QUrlQuery(opened); }
    [[nodiscard]] quint16 receiverPort() const
    {
        return static_cast<quint16>(QUrl(query().queryItemValue(QStringLiteral("redirect_uri"))).port());
    }
    QCoro::Task<std::optional<QString>> start()
    {
        auto task = adapter.obtainIdToken();
        // Returns once the launcher has been called, leaving the flow waiting for its redirect. An
        // address left by an earlier flow would satisfy this at once, so tests that start another
        // flow clear it first. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(waitUntil([&] { return opened.isValid(); }));
        return task;
    }
};

TEST_F(GoogleFlowTest, TheBrowserRoundTripGivesAnIdTokenForTheVerifier)
{
    auto flow = start();
    const QUrlQuery q = query();
    QStringList names;
    for (const auto &[key, value] : q.queryItems())
        names << key;
    // Comparing lists fixes the order of the parameters as well as their names.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                                  "code_challenge_method"}));
    EXPECT_EQ(opened.path(), "/o/oauth2/v2/auth");
    EXPECT_EQ(q.queryItemValue(QStringLiteral("client_id")), "desktop-client");
    // QUrlQuery does not turn a plus sign into a space, so this also requires the spaces to be
    // percent-encoded.
    EXPECT_EQ(q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), "openid email profile");
    EXPECT_EQ(q.queryItemValue(QStringLiteral("code_challenge_method")), "S256");
    EXPECT_EQ(q.queryItemValue(QStringLiteral("state")).size(), 32);
    // Kept as the exact text, final slash included, because the code is issued for this redirect
    // address.
    const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    EXPECT_EQ(redirect, QStringLiteral("http://127.0.0.1:%1/").arg(receiverPort()));

    // a first look at the root is not the redirect
    const BrowserAnswer waiting = browserGet(receiverPort(), "/");
    EXPECT_EQ(waiting.status, 404);
    EXPECT_TRUE(waiting.body.contains("Waiting for Google."));

    // Google hands out a code bound to the challenge; the exchange must show the matching verifier
    const QString code = service.issueGoogleCode(QStringLiteral("g@b.c"),
                                                 q.queryItemValue(QStringLiteral("code_challenge")), redirect);
    // The state goes back unchanged; the flow accepts the code only together with the state it
    // sent.
    const BrowserAnswer done = browserGet(
        receiverPort(), "/?code=" + code.toUtf8() + "&state=" + q.queryItemValue(QStringLiteral("state")).toUtf8());
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.body.contains("You&rsquo;re signed in &mdash; you can close this tab and return to Tavolune."));
    const std::optional<QString> idToken = awaitTask(std::move(flow));
    ASSERT_TRUE(idToken);
    EXPECT_TRUE(idToken->startsWith(u"gid-"));

    // the receiver is gone
    QTcpSocket late;
    // The stored address still names the old port. A refused connection ends the wait early; the
    // ten seconds are only an upper bound.
    late.connectToHost(QHostAddress::LocalHost, receiverPort());
    EXPECT_FALSE(late.waitForConnected(10000));
}

TEST_F(GoogleFlowTest, RedirectsThatEndTheFlowWithoutAnExchange)
{
    const struct Case
    {
        const char *name;
        QByteArray query; // "STATE" is replaced by the state sent
        int page;
        const char *pageText;
        bool declined;
        // Null only for the declined case, which ends with an empty result instead of an
        // exception.
        const char *reason;
    } cases[] = {
        {"declined", "error=access_denied&state=STATE", 200, "Sign-in cancelled", true, nullptr},
        {"refused", "error=server_error&state=STATE", 200, "Sign-in cancelled", false,
         "Google refused the sign-in: server_error"},
        {"wrong state", "code=abc&state=forged", 200, "signed in", false,
         "the browser came back with the wrong state parameter — aborting (possible cross-site request forgery)"},
        {"empty code", "code=&state=STATE", 200, "signed in", false,
         "the browser came back without an authorization code: [code, state]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would read the first case's port and state.
        opened = QUrl();
        auto flow = start();
        QByteArray target = "/?" + c.query;
        // The match is case-sensitive, so the parameter name "state" stays as it is. The forged
        // case has no placeholder and is sent unchanged.
        target.replace("STATE", query().queryItemValue(QStringLiteral("state")).toUtf8());
        const BrowserAnswer page = browserGet(receiverPort(), target);
        EXPECT_EQ(page.status, c.page);
        EXPECT_TRUE(page.body.contains(c.pageText));
        try {
            const auto answer = awaitTask(std::move(flow));
            // Catches a case that returns normally although an exception was expected; the ASSERT
            // in the handler catches the reverse.
            EXPECT_TRUE(c.declined);
            EXPECT_FALSE(answer);
        } catch (const GoogleSignInBrowserFlowFailed &e) {
            ASSERT_TRUE(c.reason);
            EXPECT_EQ(e.reason(), QString::fromUtf8(c.reason));
            // The detailed reason stays in the exception, while the user sees one general message
            // for all these failures. The current exception can be read only inside the handler.
            EXPECT_EQ(googleSignInErrorMessage(std::current_exception()),
                      "Google sign-in didn't finish in your browser. Try again, or use your email.");
        }
        // The count covers the whole test, so each pass also confirms that no earlier case reached
        // the exchange.
        EXPECT_EQ(service.http().hits(QStringLiteral("/v1/google/desktop-exchange")), 0);
    }
}

TEST_F(GoogleFlowTest, AnOverlongHeadIsClosedAndTheFlowKeepsWaiting)
{
    auto flow = start();
    // Had this head been parsed, its wrong state would have ended the flow. That the next redirect
    // is still accepted shows it was dropped whole.
    const BrowserAnswer cut = browserGet(receiverPort(), "/?code=x&state=y",
                                         "X-Padding: " + QByteArray(9000, 'p') + "\r\n");
    EXPECT_EQ(cut.status, 0) << "no answer, the connection is closed";
    const BrowserAnswer declined = browserGet(
        receiverPort(), "/?error=access_denied&state=" + query().queryItemValue(QStringLiteral("state")).toUtf8());
    EXPECT_EQ(declined.status, 200);
    // An empty result is the normal end of a declined sign-in, so the oversized request left no
    // trace in the flow.
    EXPECT_FALSE(awaitTask(std::move(flow)));
}

TEST_F(GoogleFlowTest, TheFlowStopsBeforeTheBrowserOrAfterItsTime)
{
    service.setGoogleSurface(false);
    try {
        // Called directly, since the start helper would wait for a browser address that does not
        // come in this case.
        awaitTask(adapter.obtainIdToken());
        // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
        ADD_FAILURE();
    } catch (const GoogleSignInUnavailable &) {
        EXPECT_EQ(googleSignInErrorMessage(std::current_exception()),
                  "Google sign-in isn't available on this device. Use your email instead.");
        EXPECT_EQ(encodeJson(googleSignInDiagnostic(std::current_exception())), R"({"code":"unavailable"})");
    }
    EXPECT_FALSE(opened.isValid()) << "no browser opens";
    service.setGoogleSurface(true);

    launcherAnswer = false;
    // The failed launch ends the flow by itself, with no need to advance the clock.
    EXPECT_THROW(awaitTask(adapter.obtainIdToken()), GoogleSignInBrowserFlowFailed);
    launcherAnswer = true;

    // The failed launch above left its address behind, and the helper would take it for the new
    // flow's.
    opened = QUrl();
    auto flow = start();
    const quint16 port = receiverPort();
    // Moves virtual time to exactly the limit named in the message, so the test need not wait
    // three real minutes.
    clock.inner.advance(180s);
    try {
        awaitTask(std::move(flow));
        ADD_FAILURE();
    } catch (const GoogleSignInBrowserFlowFailed &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("timed out after 180s waiting for the browser to come back to "
                                             "http://127.0.0.1:%1/")
                                  .arg(port));
    }
    QTcpSocket late;
    // A timeout must free the port just as a completed sign-in does.
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(10000));
}

} // namespace
