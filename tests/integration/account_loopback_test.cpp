// The account end to end over loopback: the real service client, engine link and vault channel (answered
// by the desktop host's vault on a keychain in memory), the account stand-in, and the stand-in engine as
// a program of its own running its account against that stand-in.
#include "scoped_home.h"

#include "client/account/account_fakes.h"
#include "client/account/browser_get.h"
#include "desktop/fake_keychain.h"

#include "account_service_standin.h"
#include "common/peer_owner.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "models/account/device_grants.h"
#include "services/account/channel_token_vault.h"
#include "services/account/engine_account_link.h"
#include "services/account/google_sign_in.h"
#include "services/account/http_auth_transport.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/account/engine_device_signin.h"
#include "state/engine_event_log_persistence.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "support/program_world.h"
#include "support/app_log_capture.h"
#include "support/qr_decoder.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/account_gate_page.h"
#include "support/virtual_clock.h"
#include "support/wait.h"
#include "token_vault.h"

#include <QLabel>
#include <QProcess>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

/// The stand-in engine as a program, its account against `accountBase`; everything it prints is kept.
class EngineProgram
{
public:
    // Asks the engine to end and kills it only after ten seconds without an exit, then waits again
    // so that the process is gone before QProcess is destroyed. After stopAndRead() has ended it,
    // nothing is left to do.
    ~EngineProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    /// The engine's port, or 0 when it did not come up.
    quint16 start(const QString &accountBase, const QString &workingFolder)
    {
        // Standard error is merged into standard output, so the later search for secrets covers
        // both.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(workingFolder);
        m_process.setProcessEnvironment(isolatedEnvironment(workingFolder));
        // Both ports are given as 0, so no fixed number can collide with another run; the port
        // really in use is read from the first line the engine prints.
        m_process.start(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--image-port"),
                         QStringLiteral("0"), QStringLiteral("--account-base"), accountBase});
        if (!m_process.waitForStarted(10000))
            return 0;
        // Waits for the first full line or for the engine's early end. What is read is appended to
        // m_output and not dropped, because stopAndRead() returns the whole output from the first
        // byte on.
        waitUntil([this] {
            m_output += m_process.readAll();
            return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        // The first line must be three words beginning with "listening": "listening 40123 40124"
        // gives 40123. Any other line gives 0, which the tests take as a failed start.
        const QList<QByteArray> words = m_output.left(m_output.indexOf('\n')).split(' ');
        return words.size() == 3 && words.at(0) == "listening" ? static_cast<quint16>(words.at(1).toUInt()) : 0;
    }

    /// Everything it printed, once it ended.
    QByteArray stopAndRead()
    {
        // The process is ended before the last read, so lines it prints while shutting down are
        // included.
        m_process.terminate();
        m_process.waitForFinished(10000);
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

/// What this process writes to its standard error while it lives (the developer console).
class CapturedStderr
{
public:
    // GoogleTest allows one capture of standard error at a time, so only one of these may live at
    // once.
    CapturedStderr() { testing::internal::CaptureStderr(); }
    ~CapturedStderr()
    {
        // Ends the capture if no test took the text, as a test that fails early does not;
        // otherwise the next fixture could not start its own.
        if (!m_taken)
            take();
    }
    QByteArray take()
    {
        // GetCapturedStderr() also ends the capture and must not be called again, so the flag
        // keeps the destructor from a second call.
        m_taken = true;
        return QByteArray::fromStdString(testing::internal::GetCapturedStderr());
    }

private:
    bool m_taken = false;
};

/// Reads the account's e-mail with `token`, as the account settings do.
QCoro::Task<json::value> readEmail(AuthApi api, QString token)
{
    // The api and the token are taken by value, so they live in the coroutine's frame and survive
    // this suspension. A missing e-mail becomes an empty string.
    const AccountDisplay display = co_await api.accountDisplay(token);
    const std::string email = display.email.value_or(QString()).toStdString();
    co_return json::value(email);
}

// Holds both ends of each connection in one process, apart from the engine. The app's vault
// reaches hostVault over the token channel, and hostVault writes to the keychain in memory.
// Members are built in the order declared and destroyed in reverse, so each one stands below those
// it is given by reference or pointer; keep that order when adding one.
class AccountLoopbackTest : public ::testing::Test
{
protected:
    // The body runs once all members exist, so the log can be given the clock and the channel can
    // be given hostVault.
    AccountLoopbackTest()
    {
        AppLog::resetForTesting({&clock, {}, {}, {}});
        TokenVault::registerChannel(hostVault);
    }
    // Takes the handler off the channel and the clock out of the log while both objects still
    // exist. Both registrations are global to the process and would otherwise outlast the members
    // they refer to.
    ~AccountLoopbackTest() override
    {
        MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({});
        AppLog::resetForTesting();
    }

    // The session is given a live check of the link, not a value read once, so it can notice when
    // the connection drops.
    [[nodiscard]] std::shared_ptr<EngineHostSession> hostSession()
    {
        return makeEngineHostSession(link, owners, [this] { return link.isConnected(); });
    }
    // Looks into the keychain itself, so the answer does not depend on what the store says about
    // its own state.
    [[nodiscard]] bool vaultHoldsAToken() const { return !keychain.items.empty(); }
    /// The e-mail, read through the store's authorised step.
    QString emailThrough(AccountStore &store, const AuthApi &api)
    {
        // The store supplies the token and may run the call a second time with a fresh one, so the
        // lambda keeps its own copy of the api and moves only the token of that run.
        AccountStore::AuthorizedCall call = [api](QString token) { return readEmail(api, std::move(token)); };
        const json::value email = awaitTask(store.authorized(std::move(call)));
        return email.is_string() ? QString::fromStdString(std::string(email.get_string())) : QString();
    }
    // Counts run from the start of the service, so tests note a count before a step and compare
    // the difference after it.
    [[nodiscard]] int hits(const char *path) { return service.http().hits(QString::fromLatin1(path)); }

    ScopedHome home; // first: every folder below is made inside it
    // Built before the members below so that what they print while starting up is captured too.
    CapturedStderr console;
    VirtualClock clock;
    AccountServiceStandin service;
    EngineProgram engine;
    FakeKeychain keychain;
    TokenVault hostVault{keychain};
    ChannelTokenVault vault;
    HostScope scope;
    EngineEventLogStore eventLog{scope};
    EngineEventLogPersistence eventLogFiles{EngineEventLogPersistence::defaultFolder()};
    // The link is given the addresses of the scope, the event log and its files, which is why
    // these are declared above it.
    WebSocketService link{
        clock, WebSocketTransport::factory(),
        LinkWiring{.hostScope = &scope, .eventLogStore = &eventLog, .eventLogPersistence = &eventLogFiles}};
    std::shared_ptr<const PeerOwnerSource> owners = std::make_shared<SockDiagOwner>();
    // The file lies inside the home folder, so the search for secrets at the end of the test also
    // reads it.
    Preferences prefs{home.filePath(QStringLiteral("config/tavolune/preferences.ini"))};
    AuthTransport transport = httpAuthTransport(clock);
    // Filled by the sign-in's browser callback; a valid address tells the test that the consent
    // page would now be open.
    QUrl browserOpened;
    RecordingPairings pairings;
};

// Takes one store through three sessions: an e-mailed code handed to the engine, Google held by
// the app, and a device sign-in held by the engine. After each, the service's live refresh tokens
// must be down to zero. The secrets are searched for only at the end, so the search covers all
// three.
TEST_F(AccountLoopbackTest, SignInsHandOversSignOutsAndDeletionLeaveNoSecretBehind)
{
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(service.listen());
    const QString base = service.baseUrl();
    // Engine and app are given the same service, so a session handed from one to the other is
    // known to both.
    const quint16 enginePort = engine.start(base, home.path());
    ASSERT_NE(enginePort, 0);
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), enginePort, false});
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));

    DesktopLoopbackGoogleSignInAdapter google{
        {QStringLiteral("desktop-client"), base, base + QLatin1String(AccountServiceStandin::kGoogleConsentPath)},
        transport,
        httpAuthGet(clock),
        [this](const QString &address) {
            browserOpened = QUrl(address);
            return true;
        },
        clock};
    AccountStore store({prefs, AuthApi(base, transport), vault, google, &pairings, QStringLiteral("real")});
    awaitTask(store.load());
    ASSERT_EQ(store.status(), AccountStatus::SignedOut);
    const QString email = QStringLiteral("harbour@tavolune.test");

    // An e-mailed code; then the engine on this computer takes the session over.
    awaitTask(store.requestSignInCode(email));
    const std::optional<QString> code = service.lastCode(email);
    ASSERT_TRUE(code);
    awaitTask(store.signInWithCode(email, *code));
    ASSERT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_TRUE(vaultHoldsAToken());
    // Waiting here also means that this fetch is no longer under way when the session moves to the
    // engine.
    ASSERT_TRUE(waitUntil([&] { return store.accountDisplay().has_value(); })) << "the e-mail is fetched at sign-in";
    // Binding moves the session. Before it the app holds the refresh token in its vault; after it
    // the store has a host session, no refresh token and no hand-over left pending, and the user
    // id is unchanged.
    awaitTask(store.bindHost(hostSession(), [this] { return link.isConnected(); }));
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_NE(store.hostSession(), nullptr);
    EXPECT_EQ(store.userId(), service.userIdOf(email));
    EXPECT_FALSE(store.holdsRefreshToken());
    EXPECT_FALSE(store.handoffPending());
    EXPECT_FALSE(vaultHoldsAToken()) << "the app keeps no copy once the engine holds the session";

    // The e-mail is read with a token the engine got by refreshing its own session.
    const AuthApi api(base, transport);
    int refreshes = hits("/v1/token/refresh");
    EXPECT_EQ(emailThrough(store, api), email);
    // Exactly one refresh for one read, and the next check shows that the app does not keep the
    // token it was lent.
    EXPECT_EQ(hits("/v1/token/refresh"), refreshes + 1);
    EXPECT_FALSE(store.hasAccessToken());

    // Signing out signs the engine out, which revokes its session at the service.
    awaitTask(store.signOut());
    // Only that the account is no longer signed in is checked, not which state follows.
    EXPECT_NE(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(pairings.clears, 1);
    EXPECT_EQ(service.activeRefreshTokens(), 0);
    // Without the engine bound, the next sign-in stays with the app, which the later check for a
    // null host session relies on.
    store.unbindHost();

    // Google, with this test as the browser on the stand-in's consent page; the app holds its own
    // session now.
    const QString googleEmail = QStringLiteral("quay@tavolune.test");
    // The task starts running at once and is kept, not awaited: it cannot finish until the test
    // has played the browser, so waiting for it here would block.
    QCoro::Task<std::optional<QString>> flow = google.obtainIdToken();
    ASSERT_TRUE(waitUntil([&] { return browserOpened.isValid(); }));
    const auto servicePort = static_cast<quint16>(QUrl(base).port());
    // Removing scheme and authority leaves the path and query that a GET request needs: a page at
    // host:8080 with path /x and query y=1 becomes /x?y=1.
    const QByteArray consentPage = browserOpened.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const BrowserAnswer consent = browserGet(servicePort, consentPage);
    EXPECT_EQ(consent.status, 200);
    EXPECT_TRUE(consent.body.contains("name=\"email\"")) << consent.body.toStdString();
    // The first request, without an e-mail, returned the form; adding the e-mail stands for
    // choosing an account. The @ is sent as %40.
    const BrowserAnswer chosen = browserGet(servicePort, consentPage + "&email=" + QUrl::toPercentEncoding(googleEmail));
    ASSERT_EQ(chosen.status, 302);
    const QUrl back = QUrl::fromEncoded(chosen.location);
    EXPECT_EQ(back.host(), QStringLiteral("127.0.0.1"));
    // The code is kept so that it can be checked against the service's list of secrets at the end.
    const QString googleCode = QUrlQuery(back).queryItemValue(QStringLiteral("code"));
    // A consent page that would send its code anywhere but this computer's receiver is refused.
    QUrl elsewhere = browserOpened;
    QUrlQuery elsewhereQuery(elsewhere);
    // Removed first, because addQueryItem() would leave the original in place and add a second one
    // beside it.
    elsewhereQuery.removeAllQueryItems(QStringLiteral("redirect_uri"));
    // The value is already percent-encoded, so its colon and slashes arrive as part of this one
    // parameter.
    elsewhereQuery.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("https%3A%2F%2Fgoogle.example%2Fback"));
    elsewhere.setQuery(elsewhereQuery);
    EXPECT_EQ(browserGet(servicePort, elsewhere.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + "&email=a%40b.c").status, 400);
    // Following the redirect delivers the code to the app's own receiver on this computer, which
    // lets the waiting flow go on.
    const BrowserAnswer page =
        browserGet(static_cast<quint16>(back.port()), back.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    EXPECT_EQ(page.status, 200);
    const std::optional<QString> idToken = awaitTask(std::move(flow));
    ASSERT_TRUE(idToken);
    awaitTask(store.signInWithGoogleIdToken(*idToken));
    ASSERT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.hostSession(), nullptr);
    EXPECT_TRUE(vaultHoldsAToken());

    // This fetch reads the identities as well, so it has to be over before the counts below are
    // taken.
    ASSERT_TRUE(waitUntil([&] { return store.accountDisplay().has_value(); }));

    // The service stops taking the access token: one refresh, then the call goes through.
    service.expireAccessTokens();
    refreshes = hits("/v1/token/refresh");
    const int reads = hits("/v1/account/identities");
    EXPECT_EQ(emailThrough(store, api), googleEmail);
    EXPECT_EQ(hits("/v1/token/refresh"), refreshes + 1);
    // Two reads for one call: the first is refused for its expired token, the second repeats it
    // after the refresh. Starting from 1 read and 1 refresh, the counts end at 3 and 2.
    EXPECT_EQ(hits("/v1/account/identities"), reads + 2);
    // Unlike a token lent by the engine, this one belongs to the app's own session and is kept.
    EXPECT_TRUE(store.hasAccessToken());

    awaitTask(store.signOut());
    EXPECT_NE(store.status(), AccountStatus::SignedIn);
    EXPECT_FALSE(vaultHoldsAToken());
    EXPECT_EQ(service.activeRefreshTokens(), 0) << "the app revoked its own session";

    // A phone signed in to the first account approves this computer's device sign-in.
    EngineDeviceSignin device(
        [this](json::object fields) { return link.requestAccountBeginDeviceSignin(std::move(fields)); },
        [this] { return makeEngineHostSession(link, owners); });
    // The engine starts the sign-in and returns a short user code and an address that also names
    // this engine's installation.
    const DeviceSigninSnapshot pending = awaitTask(device.begin());
    ASSERT_EQ(pending.state, DeviceSigninState::Pending);
    ASSERT_TRUE(pending.userCode && pending.verificationUriComplete);
    const QString hostInstallId
        = QUrlQuery(QUrl(*pending.verificationUriComplete)).queryItemValue(QStringLiteral("host_install_id"));
    // Asking before anyone has approved must leave the sign-in pending.
    EXPECT_EQ(awaitTask(device.peek()).state, DeviceSigninState::Pending);

    // The phone is a separate client of the same service with a session of its own; it shares
    // nothing with the store.
    const AuthApi phone(base, transport);
    awaitTask(phone.requestOtp(email));
    const AuthSession phoneSession = awaitTask(phone.verifyOtp(email, service.lastCode(email).value()));
    // An approval names both the code and the installation, so it applies to this engine's
    // request.
    const DeviceApprovalLink approval{*pending.userCode, hostInstallId, std::nullopt};
    const DeviceGrantApi grants(base, transport);
    const DeviceGrantView view = awaitTask(grants.lookup(approval, phoneSession.accessToken));
    EXPECT_EQ(view.account.email, email);
    awaitTask(grants.approve(approval, phoneSession.accessToken));

    ASSERT_EQ(awaitTask(device.peek()).state, DeviceSigninState::Approved);
    // Approval alone gives the engine a session; adopting it is what makes the store signed in,
    // again with no token kept by the app.
    awaitTask(device.adoptInto(store));
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_NE(store.hostSession(), nullptr);
    EXPECT_EQ(store.userId(), service.userIdOf(email));
    EXPECT_FALSE(store.holdsRefreshToken());
    EXPECT_FALSE(vaultHoldsAToken());

    // Deleting the account: at the service with an engine token, then the engine signs out.
    awaitTask(store.deleteAccount());
    EXPECT_NE(store.status(), AccountStatus::SignedIn);
    EXPECT_FALSE(store.userId());
    // Zero includes the phone's session, which was never signed out by itself.
    EXPECT_EQ(service.activeRefreshTokens(), 0);
    // The phone's access token was good until the deletion, so the 401 comes from the account
    // being gone.
    QCoro::Task<AccountDisplay> afterwards = phone.accountDisplay(phoneSession.accessToken);
    const std::optional<AuthApiError> refused = authFailureOf(std::move(afterwards));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 401) << "the deleted account's tokens no longer work";

    // Nothing seen on the way is kept anywhere: the log, the event log, the preferences, the
    // engine's output or this process's console.
    QStringList secrets = service.secretsIssued();
    // Guards the search below: with an empty or incomplete list it would find nothing and pass
    // without proving anything.
    ASSERT_TRUE(secrets.contains(*code) && secrets.contains(*idToken) && secrets.contains(googleCode));
    ASSERT_TRUE(secrets.contains(phoneSession.refreshToken));
    // Log lines are written in the background and preferences may still be in memory, so both are
    // brought to disk before the files are searched.
    QCoro::waitFor(AppLog::sink()->tail());
    ASSERT_TRUE(prefs.sync());
    bool logged = false;
    for (const json::object &line : AppLogCapture::sessionLines())
        logged = logged || jsonString(line, "summary") == "session moved to this computer's engine";
    EXPECT_TRUE(logged) << "the log was written where the scan looks";
    const QStringList holding = filesHoldingSecrets(home.path(), secrets);
    EXPECT_TRUE(holding.isEmpty()) << holding.join(u'\n').toStdString();
    // The engine is stopped before its output is checked, so its last lines count too.
    const QByteArray engineOutput = engine.stopAndRead();
    const QByteArray consoleOutput = console.take();
    for (const QString &secret : secrets) {
        // A failure prints only the first four characters, so the report does not give away the
        // secret it complains about.
        EXPECT_FALSE(holdsSecret(engineOutput, secret)) << "the engine printed " << secret.left(4).toStdString();
        EXPECT_FALSE(holdsSecret(consoleOutput, secret)) << "the console shows " << secret.left(4).toStdString();
    }
}

} // namespace

namespace {

// The code is read from the label and the installation from the picture of the QR symbol, so the
// approval works only if the page shows both correctly and for the same request.
TEST_F(AccountLoopbackTest, TheGatesPhonePanelSignsThisComputerInOnceAPhoneApproves)
{
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(service.listen());
    const QString base = service.baseUrl();
    const quint16 enginePort = engine.start(base, home.path());
    ASSERT_NE(enginePort, 0);
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), enginePort, false});
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));

    FakeGoogle google;
    AccountStore store({prefs, AuthApi(base, transport), vault, google, &pairings, QStringLiteral("real")});
    awaitTask(store.load());
    // The engine is bound but has no account yet, so the store has a host session and is still not
    // signed in, which is the state this page is for.
    awaitTask(store.bindHost(hostSession(), [this] { return link.isConnected(); }));
    ASSERT_NE(store.hostSession(), nullptr);
    ASSERT_NE(store.status(), AccountStatus::SignedIn);

    // The page's polls on a clock of their own: the link's keeps its own pace.
    VirtualClock pageClock;
    AccountGateServices services;
    services.clock = &pageClock;
    services.google = &google;
    services.makeDeviceSignin = [this]() -> std::unique_ptr<DeviceSigninBackend> {
        return std::make_unique<EngineDeviceSignin>(
            [this](json::object fields) { return link.requestAccountBeginDeviceSignin(std::move(fields)); },
            [this] { return makeEngineHostSession(link, owners); });
    };
    int done = 0;
    AccountGateOptions options;
    options.offerGuest = true;
    options.onDone = [&] { ++done; };
    // Declared after the clock, the counter and the store, so the harness is destroyed before the
    // things its page refers to.
    WidgetHarness harness;
    harness.show(new AccountGatePage(store, std::move(options), std::move(services)), QSize(800, 1100));
    // The label can be visible before the engine has answered, so its text is awaited too. The
    // visibility check comes first, so the label is only read once it is there.
    ASSERT_TRUE(waitUntil([&] {
        return harness.shows(QStringLiteral("device-signin-code"))
               && !harness.findAs<QLabel>(QStringLiteral("device-signin-code"))->text().isEmpty();
    }));
    const QString userCode = harness.findAs<QLabel>(QStringLiteral("device-signin-code"))->text();

    // The phone scans the code: it carries the verification address with the code and this engine.
    const QImage image = harness.find(QStringLiteral("device-signin-qr"))
                             ->grab()
                             .toImage()
                             .convertToFormat(QImage::Format_Grayscale8);
    // Copied row by row and only up to the width, because QImage pads each row to a multiple of
    // four bytes: a row 150 pixels wide takes 152, and the two extra bytes would shift each
    // following row.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
    const std::vector<std::string> scanned = decodeQrSymbols(pixels, image.width(), image.height());
    // Exactly one symbol must be readable, so the address below cannot come from another one.
    ASSERT_EQ(scanned.size(), 1u);
    const QUrl scannedUrl(QString::fromStdString(scanned.front()));
    EXPECT_TRUE(scannedUrl.toString().startsWith(base));
    const QString hostInstallId =
        QUrlQuery(scannedUrl).queryItemValue(QStringLiteral("host_install_id"));
    ASSERT_FALSE(hostInstallId.isEmpty());

    const QString email = QStringLiteral("pier@tavolune.test");
    const AuthApi phone(base, transport);
    awaitTask(phone.requestOtp(email));
    const AuthSession phoneSession = awaitTask(phone.verifyOtp(email, service.lastCode(email).value()));
    const DeviceGrantApi grants(base, transport);
    awaitTask(grants.approve(DeviceApprovalLink{userCode, hostInstallId, std::nullopt}, phoneSession.accessToken));

    // The panel's next poll finds the approval and binds the store to the engine's new session.
    pageClock.advance(std::chrono::seconds(2));
    // On a timeout the panel's own status text is printed, which tells how far the sign-in got.
    ASSERT_TRUE(waitUntil([&] { return done == 1; }))
        << harness.findAs<QLabel>(QStringLiteral("device-signin-status"))->text().toStdString();
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.userId(), service.userIdOf(email));
    EXPECT_FALSE(store.holdsRefreshToken());
}

} // namespace
