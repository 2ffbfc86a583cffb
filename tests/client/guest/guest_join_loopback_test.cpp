#include "guest_fakes.h"

#include "account_service_standin.h"
#include "client/account/account_fakes.h"
#include "client/account/await_task.h"
#include "client/guest_widgets/guest_widget_fakes.h"
#include "engine_standin.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "main/root_gate.h"
#include "models/guest/join_link.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/engine_build_check.h"
#include "standin_guest_host.h"
#include "state/account/account_store.h"
#include "services/guest/guest_session_store.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/guests/join_flow_page.h"

#include <QDirIterator>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

const QString kInstall = QStringLiteral("5f1c9d0e-2b3a-4c8d-9e7f-0a1b2c3d4e5f");
const QString kEmail = QStringLiteral("guest@example.com");

/// Announces the one stand-in engine as the LAN would: its install id in the TXT record, this
/// computer's own addresses (the stand-in listens on all of them) and its host name.
class StandinAnnouncer final : public ServiceBrowser
{
public:
    explicit StandinAnnouncer(int port)
        : m_port(port)
    {}
    void initialize() override {}
    [[nodiscard]] bool hasEvents() const override { return true; }
    void start() override
    {
        // Carries only a name and a type. The port, addresses and install id are added in resolve,
        // so a client that skips resolving has nothing to dial.
        BrowsedService found;
        found.name = QStringLiteral("Stand-in");
        found.type = kEngineServiceType;
        // Queued so that the event arrives from the event loop after start has returned, not from
        // within the call. With this object as context, the call is dropped if the browser is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                emit event(BrowseEvent{BrowseEventKind::Found, found});
            },
            Qt::QueuedConnection);
    }
    void stop() override {}
    void resolve(const BrowsedService &service) override
    {
        BrowsedService resolved = service;
        resolved.port = m_port;
        resolved.attributes[QStringLiteral("install_id")] = kInstall;
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                resolved.addresses.append(address.toString());
        resolved.hostname = QHostInfo::localHostName();
        QMetaObject::invokeMethod(
            this,
            [this, resolved] {
                emit event(BrowseEvent{BrowseEventKind::Resolved, resolved});
            },
            Qt::QueuedConnection);
    }

private:
    int m_port;
};

// Starts listening while the fixture is constructed. A constructor cannot use ASSERT, so the
// result is kept for SetUp to check.
struct ListeningAccounts : AccountServiceStandin
{
    ListeningAccounts() { listening = listen(); }
    bool listening = false;
};

/// The whole client booted against the stand-in engine and the account service's stand-in over
/// loopback; the test plays the root gate's part after each handshake.
class GuestJoinLoopbackTest : public ::testing::Test
{
protected:
    // Takes over the process-wide fatal sink for the length of a test; the destructor puts the
    // previous one back.
    GuestJoinLoopbackTest() { m_previousSink = FatalHandler::setSink({}); }
    ~GuestJoinLoopbackTest() override
    {
        // The client goes first, while the log and everything it was booted with still exist. Only
        // then is the log reset and the sink restored.
        client.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    void SetUp() override
    {
        ASSERT_TRUE(accounts.listening);
        EngineStandin::Options options;
        // Listens on all interfaces because the announcer gives out the computer's network
        // addresses, which a loopback-only listener would not answer.
        options.address = QHostAddress::Any;
        ASSERT_TRUE(engine.start(options)) << engine.errorString().toStdString();
        engine.setHostInstallId(kInstall.toStdString());
        standin::installGuestHost(engine, host);
        // The engine takes only the proofs the account service minted.
        host->proofIsValid = [this](const std::string &proof, const std::string &) {
            return accounts.secretsIssued().contains(QString::fromStdString(proof));
        };

        client = std::make_unique<BootedClient>();
        BootOptions boot;
        boot.preferences = &preferences;
        // Returns no monitor, so the state of the computer's real network has no part in the test.
        boot.connectivityMonitor = [] { return std::unique_ptr<ConnectivityMonitor>(); };
        boot.supportDirectory = [p = supportDir()] { return p; };
        boot.buildChecker = [](Clock &c) {
            return std::make_unique<EngineBuildChecker>(
                c, [] { return std::optional<BuildIdentity>(); }, [] { return false; });
        };
        boot.account.vault = [] { return std::make_unique<FakeVault>(); };
        // The client owns the forwarder it is given, while the entries stay in the fixture, where
        // a test can look at them.
        boot.account.pairingSecrets = [this] { return std::make_unique<ForwardingSecureStore>(secrets); };
        boot.account.accountApiBase = accounts.baseUrl();
        // The port is copied now, so the engine must have been started before this point.
        boot.serviceBrowsers = [port = engine.port()](const QString &) {
            return std::make_unique<StandinAnnouncer>(port);
        };
        QCoro::waitFor(mainZoneBody(*client, std::move(boot)));
        ASSERT_TRUE(client->ready());
        // Belongs to the client's stores; the pointer is valid only until the client is reset.
        session = client->stores().guestSession;
        ASSERT_TRUE(session);
        // The root gate's part: present after each handshake, take the paired notice after each join.
        client->link()->hooks.connection.onHostConnected = [this] {
            // The hook is an ordinary function and cannot await, so the session's coroutine is
            // started here and runs on by itself.
            fireAndForget(session->handleSocketConnected(), QStringLiteral("present"));
        };
        // Consuming the notice takes it out of the session, so notices grows once for each notice
        // given and not once for each join.
        session->postJoinHook = [this]() -> QCoro::Task<> {
            if (auto notice = session->consumePairedNotice())
                notices.push_back(*notice);
            co_return;
        };
    }

    [[nodiscard]] QString supportDir() const { return dir.filePath(QStringLiteral("support")); }
    [[nodiscard]] AccountStore *account() const { return client->accountStore(); }

    void signIn()
    {
        // The status is Unknown until the booted client has settled it, and signing in waits for
        // that.
        ASSERT_TRUE(waitUntil([&] { return account()->status() != AccountStatus::Unknown; }));
        awaitTask(account()->requestSignInCode(kEmail));
        awaitTask(account()->signInWithCode(kEmail, accounts.lastCode(kEmail).value()));
        ASSERT_EQ(account()->status(), AccountStatus::SignedIn);
    }

    /// Pastes the host's join link and waits for the journey to end somewhere.
    void join()
    {
        fireAndForget(session->submitCode(buildJoinPayload(kInstall, QString::fromStdString(host->joinSecret))),
                      QStringLiteral("join"));
        // Either end stops the wait. A failed ASSERT leaves only this helper and not the test, so
        // callers check for the phase they need.
        ASSERT_TRUE(waitUntil(
            [&] { return session->phase() == GuestJoinPhase::Joined || session->phase() == GuestJoinPhase::Failed; },
            20000))
            << guestJoinPhaseName(session->phase()).toStdString();
    }

    // Frames come in the order received since the engine started, so the first join's registration
    // is at index 0 and the latest at the back.
    [[nodiscard]] std::vector<json::object> registrations() const { return engine.receivedFrames("register_guest"); }

    /// Every file the client wrote: the log folder and the preference file.
    [[nodiscard]] QByteArray everythingWritten()
    {
        // Writes pending preferences to disk first; otherwise a value still held in memory would
        // escape the search.
        preferences.sync();
        QByteArray all;
        QDirIterator files(supportDir(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        // The preference file lies beside the support folder, not in it, so the walk above does
        // not reach it.
        QFile prefsFile(preferences.fileName());
        if (prefsFile.open(QIODevice::ReadOnly))
            all += prefsFile.readAll();
        return all;
    }

    /// The secure store in memory, shared with the test while the client owns its forwarder.
    class ForwardingSecureStore final : public SecureStore
    {
    public:
        // Holds a reference only, so the fixture's store must outlive the client that owns this
        // forwarder.
        explicit ForwardingSecureStore(MemorySecureStore &to)
            : m_to(to)
        {}
        QCoro::Task<Answer> read(QString name) override { return m_to.read(std::move(name)); }
        QCoro::Task<Answer> write(QString name, QString value) override
        {
            return m_to.write(std::move(name), std::move(value));
        }
        QCoro::Task<Answer> remove(QString name) override { return m_to.remove(std::move(name)); }

    private:
        MemorySecureStore &m_to;
    };

    // The order matters: members are destroyed from the bottom up, so the folder, preferences and
    // secrets outlast the client that uses them.
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    MemorySecureStore secrets;
    ListeningAccounts accounts;
    EngineStandin engine;
    std::shared_ptr<standin::GuestHostState> host = std::make_shared<standin::GuestHostState>();
    std::unique_ptr<BootedClient> client;
    GuestSessionStore *session = nullptr;
    std::vector<QString> notices;

private:
    FatalHandler::Sink m_previousSink;
};

} // namespace

TEST_F(GuestJoinLoopbackTest, APairedDeviceRejoinsOnItsPairingAndKeepsNoSecretInTheClear)
{
    signIn();
    // First contact: the account proof makes this device the host's remote, and the host pairs it.
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    EXPECT_EQ(session->connectionClass(), ConnectionClass::Host);
    EXPECT_EQ(session->hostMatch(), QStringLiteral("matched"));
    EXPECT_EQ(notices, std::vector<QString>{GuestSessionStore::kPairedNotice});
    ASSERT_EQ(host->pairings.size(), 1u);
    // These names refer into the host's map, so they hold only while the first pairing stays
    // there.
    const auto &[pairingId, minted] = *host->pairings.begin();
    // The device keeps a single entry, and its value is the very secret the host minted.
    EXPECT_EQ(secrets.entries.size(), 1u);
    EXPECT_EQ(secrets.entries.begin()->second, QString::fromStdString(minted.secret));

    // The next join presents the stored pairing: a challenge, its HMAC, no join secret.
    session->leave();
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined);
    EXPECT_EQ(session->hostMatch(), QStringLiteral("paired"));
    EXPECT_EQ(notices.size(), 1u) << "the paired notice is shown once";
    const json::object rejoin = registrations().back();
    EXPECT_EQ(jsonString(rejoin, "join_secret"), "");
    EXPECT_EQ(jsonString(rejoin, "pairing_id"), pairingId);
    // One challenge over two joins: the first had no pairing to prove, so only the second asked
    // for it.
    EXPECT_EQ(engine.receivedFrames("get_pair_challenge").size(), 1u);

    // The media token is renewed on request.
    const QString firstToken = session->mediaToken().value_or(QString());
    EXPECT_TRUE(awaitTask(session->renewMediaToken()));
    EXPECT_NE(session->mediaToken(), firstToken);

    // Gathered after both joins and the renewal, so it covers the proofs issued for either join,
    // the join and pairing secrets, the HMAC and both media tokens.
    QStringList secretsSeen = accounts.secretsIssued();
    secretsSeen << QString::fromStdString(host->joinSecret) << QString::fromStdString(minted.secret)
                << QString::fromStdString(std::string(jsonString(rejoin, "pairing_hmac").value_or(""))) << firstToken
                << session->mediaToken().value_or(QString());
    // The search reads the log from disk, so the sink's tail is awaited before the files are
    // opened.
    QCoro::waitFor(AppLog::sink()->tail());
    const QByteArray written = everythingWritten();
    // With nothing read, every search below would find nothing and the test would pass without
    // having checked anything.
    ASSERT_FALSE(written.isEmpty());
    for (const QString &secret : secretsSeen) {
        // An empty entry would mean that a token or HMAC was never obtained; it would also match
        // any text.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(written.contains(secret.toUtf8())) << "found in the client's files: " << secret.toStdString();
    }
}

TEST_F(GuestJoinLoopbackTest, AForgottenPairingIsDroppedAndTheSameJourneyPairsAgain)
{
    signIn();
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined);
    session->leave();
    // The host no longer recognises the pairing this device holds.
    host->pairings.begin()->second.secret = "replaced";
    const int before = host->pairingsMinted;

    // A single submitted link covers both steps: the stored pairing is refused, then the same
    // journey registers again with the account proof.
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    // "matched" is the result of a first contact, whereas an accepted pairing gives "paired", so
    // this shows which way the join went through.
    EXPECT_EQ(session->hostMatch(), QStringLiteral("matched"));
    EXPECT_EQ(host->pairingsMinted, before + 1);
    // The refused pairing went, the new one took its place.
    EXPECT_EQ(jsonString(registrations()[1], "pairing_id"), "pairing-1");
    // Still one entry: the new secret replaced the refused one instead of being stored beside it.
    ASSERT_EQ(secrets.entries.size(), 1u);
    EXPECT_EQ(secrets.entries.begin()->second, QString::fromStdString(host->pairings.at("pairing-2").secret));
}

TEST_F(GuestJoinLoopbackTest, TurningGuestsOffEndsTheSessionWithGuestsOff)
{
    // The choice to go on as guest is made only once the account status has left Unknown.
    ASSERT_TRUE(waitUntil([&] { return account()->status() != AccountStatus::Unknown; }));
    awaitTask(account()->continueAsGuest());
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    EXPECT_EQ(session->connectionClass(), ConnectionClass::Guest);

    // The host's own screen turns guests off.
    QWebSocket hostScreen;
    // Keeps a proxy set on the computer from taking over the loopback connection.
    hostScreen.setProxy(QNetworkProxy::NoProxy);
    hostScreen.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
    ASSERT_TRUE(waitUntil([&] { return hostScreen.state() == QAbstractSocket::ConnectedState; }));
    hostScreen.sendTextMessage(QStringLiteral(R"({"action":"set_guests_allowed","allowed":false,"request_id":"h1"})"));
    // The session was Joined, so Failed is reached here from a running session and not from a
    // refused join.
    ASSERT_TRUE(waitUntil([&] { return session->phase() == GuestJoinPhase::Failed; }));
    EXPECT_EQ(session->failure(), GuestJoinFailure::GuestsOff);
    EXPECT_EQ(session->diagnostic(), QStringLiteral("guest access revoked"));
}

TEST_F(GuestJoinLoopbackTest, TheRootGatePresentsAfterEachHandshakeHydratesAndShowsThePairingOnce)
{
    ASSERT_TRUE(waitUntil([&] { return account()->status() != AccountStatus::Unknown; }));
    awaitTask(account()->continueAsGuest());
    // The gate takes over the after-handshake step and the post-join hook.
    client->link()->hooks.connection.onHostConnected = {};
    RootGateContext context = client->rootGateContext();
    std::vector<QString> shown;
    // Sends the gate's notices into a local list. The list is captured by reference, so the gate
    // must be gone before it is.
    context.neighbours.showNotice = [&shown](const QString &text, std::chrono::milliseconds, const QString &) {
        shown.push_back(text);
    };
    // The gate's own first dial goes nowhere (a port nobody listens on), and it goes before the join.
    QTcpServer closed;
    // Listening lets the system pick a free port; closing again leaves a number that refuses
    // connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    context.addressOverride = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    auto gate = std::make_unique<RootGate>(std::move(context));
    // The announcer never offers loopback, so this address can only be the gate's own dial.
    // Waiting for it keeps that dial from replacing the join's address later.
    ASSERT_TRUE(waitUntil([&] { return client->link()->url().contains(QStringLiteral("127.0.0.1")); }));
    // The engine may have received such reads already, so the check below looks for an increase
    // over this count.
    const std::size_t requestReads = engine.receivedFrames("get_request_page_state").size();

    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    EXPECT_EQ(gate->facts().guest, GuestPhase::Joined);
    // A guest's hydration is the request page.
    EXPECT_TRUE(waitUntil([&] { return engine.receivedFrames("get_request_page_state").size() > requestReads; }));
    // A guest is not paired, so the gate has nothing to show yet.
    EXPECT_TRUE(shown.empty());

    // Signed in, the same host pairs this device and the gate shows that once.
    session->leave();
    awaitTask(account()->requestSignInCode(kEmail));
    awaitTask(account()->signInWithCode(kEmail, accounts.lastCode(kEmail).value()));
    join();
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    EXPECT_EQ(session->connectionClass(), ConnectionClass::Host);
    // The notice passes through the gate's hook and may arrive after the phase has become Joined,
    // hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<QString>{GuestSessionStore::kPairedNotice});
    // The gate works on a context taken from the client, so it is destroyed here, before the
    // fixture takes the client down.
    gate.reset();
}

TEST_F(GuestJoinLoopbackTest, TheJoinPageTakesTheCopiedLinkToJoinedAndShowsTheHostsRefusal)
{
    ASSERT_TRUE(waitUntil([&] { return account()->status() != AccountStatus::Unknown; }));
    awaitTask(account()->continueAsGuest());
    const QString link = buildJoinPayload(kInstall, QString::fromStdString(host->joinSecret));
    auto clipboard = std::make_shared<HeldText>();
    // The spaces and the line break imitate a careless copy; the page has to recognise the link
    // all the same.
    clipboard->text = QStringLiteral("  ") + link + QStringLiteral("\n");
    session->beginJoin();
    WidgetHarness harness;
    auto *page = new JoinFlowPage(*session, [this] { session->leave(); }, clipboard);
    harness.show(page, QSize(480, 800));
    ASSERT_TRUE(harness.shows(QStringLiteral("clipboard-join-offer")));
    harness.click(harness.find(QStringLiteral("clipboard-join-use")));
    // The button starts the journey itself, so join() is not used and only its wait is repeated.
    ASSERT_TRUE(waitUntil(
        [&] { return session->phase() == GuestJoinPhase::Joined || session->phase() == GuestJoinPhase::Failed; },
        20000));
    ASSERT_EQ(session->phase(), GuestJoinPhase::Joined) << session->diagnostic().value_or(QString()).toStdString();
    const QByteArray written = everythingWritten();
    // Both the whole link and the bare secret are looked for, since a secret logged by itself
    // would not match the link.
    EXPECT_FALSE(written.contains(link.toUtf8())) << "the copied text stays out of the logs";
    EXPECT_FALSE(written.contains(QByteArray::fromStdString(host->joinSecret)));

    // The host turns guests off; a new join is refused and the page says so.
    session->leaveParty();
    QWebSocket hostScreen;
    hostScreen.setProxy(QNetworkProxy::NoProxy);
    hostScreen.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.port())));
    ASSERT_TRUE(waitUntil([&] { return hostScreen.state() == QAbstractSocket::ConnectedState; }));
    hostScreen.sendTextMessage(QStringLiteral(R"({"action":"set_guests_allowed","allowed":false,"request_id":"h1"})"));
    // The new join may start only once the engine has the switch; otherwise it could still be
    // accepted.
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("set_guests_allowed").empty(); }));
    WidgetHarness::flush();
    harness.click(harness.find(QStringLiteral("join-submit")));
    ASSERT_TRUE(waitUntil([&] { return session->phase() == GuestJoinPhase::Failed; }, 20000));
    EXPECT_EQ(session->failure(), GuestJoinFailure::GuestsOff);
    // The page shows a phase change only after the event loop has run, so it is flushed before the
    // failure view is looked for.
    WidgetHarness::flush();
    EXPECT_TRUE(harness.shows(QStringLiteral("join-failure-guestsOff")));
}
