// What leaves the computer in diagnostics after the app handled secrets: a code sign-in handed to the
// stand-in engine, the guest join secret and a media token read from it, and a guest join of this
// computer with an account proof whose sealed pairing it keeps. The bundle sent through the engine,
// and the log batches the log stand-in received, must hold none of them.
#include "scoped_home.h"

#include "client/account/account_fakes.h"
#include "client/diagnostics/zip_reading.h"
#include "client/guest/guest_fakes.h"
#include "desktop/fake_keychain.h"

#include "account_service_standin.h"
#include "common/peer_owner.h"
#include "engine_standin.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "log_service_standin.h"
#include "services/account/channel_token_vault.h"
#include "services/account/engine_account_link.h"
#include "services/account/http_auth_transport.h"
#include "services/diagnostics/app_log_direct_uploader.h"
#include "services/diagnostics/app_log_sync.h"
#include "services/diagnostics/diagnostics_send.h"
#include "services/diagnostics/host_log_sources.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/host_address.h"
#include "models/guest/pairing_envelope.h"
#include "models/register_guest_result.h"
#include "standin_account_answers.h"
#include "standin_diagnostics_answers.h"
#include "standin_guest_host.h"
#include "state/engine_event_log_persistence.h"
#include "state/engine_event_log_store.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/pairing_credential_store.h"
#include "state/host_scope.h"
#include "support/virtual_clock.h"
#include "support/wait.h"
#include "token_vault.h"

#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

TEST(DiagnosticsSecrets, WhatIsSentHoldsNoSecretTheAppHandled)
{
    ScopedHome home;
    ASSERT_TRUE(home.isValid());
    VirtualClock clock;
    const QString support = home.filePath(QStringLiteral("support"));
    AppLog::resetForTesting({&clock, [support] { return support; }, {}, {}});
    const auto resetLog = qScopeGuard([] { AppLog::resetForTesting(); });
    FakeKeychain keychain;
    TokenVault hostVault(keychain);
    TokenVault::registerChannel(hostVault);
    const auto unregister
        = qScopeGuard([] { MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({}); });

    AccountServiceStandin service;
    ASSERT_TRUE(service.listen());
    LogServiceStandin logService;
    ASSERT_TRUE(logService.listen());
    EngineStandin engine;
    standin::installAccountServiceAnswers(engine, service.baseUrl());
    standin::installGuestHost(engine, std::make_shared<standin::GuestHostState>());
    const QString bundles = home.filePath(QStringLiteral("tmp/tavolune-bundles"));
    const std::shared_ptr<standin::DiagnosticsDesk> desk
        = standin::installDiagnosticsAnswers(engine, bundles, home.filePath(QStringLiteral("crashes")));
    ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();

    HostScope scope;
    EngineEventLogStore eventLog{scope};
    EngineEventLogPersistence eventLogFiles{support + QStringLiteral("/engine_event_log")};
    WebSocketService link{
        clock, WebSocketTransport::factory(),
        LinkWiring{.hostScope = &scope, .eventLogStore = &eventLog, .eventLogPersistence = &eventLogFiles}};
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));

    // A code sign-in, the session then handed to the engine on this computer.
    Preferences prefs(home.filePath(QStringLiteral("config/tavolune/preferences.ini")));
    const AuthTransport transport = httpAuthTransport(clock);
    ChannelTokenVault vault;
    FakeGoogle google;
    RecordingPairings pairings;
    AccountStore store({prefs, AuthApi(service.baseUrl(), transport), vault, google, &pairings, QStringLiteral("real")});
    awaitTask(store.load());
    const QString email = QStringLiteral("harbour@tavolune.test");
    awaitTask(store.requestSignInCode(email));
    const std::optional<QString> code = service.lastCode(email);
    ASSERT_TRUE(code);
    awaitTask(store.signInWithCode(email, *code));
    ASSERT_EQ(store.status(), AccountStatus::SignedIn);
    const std::shared_ptr<const PeerOwnerSource> owners = std::make_shared<SockDiagOwner>();
    awaitTask(store.bindHost(makeEngineHostSession(link, owners, [&] { return link.isConnected(); }),
                             [&] { return link.isConnected(); }));
    ASSERT_NE(store.hostSession(), nullptr) << "the engine holds the session";

    // The host's guest access and a media token, read as the screens read them.
    GuestAccessStore guestAccess(
        scope, GuestAccessCalls{[&link](json::object request) { return link.sendRequest(std::move(request)); },
                                [&link] { return link.isConnected(); }, causeOfFailure});
    awaitTask(guestAccess.load());
    ASSERT_TRUE(guestAccess.joinSecret());
    const json::object media = awaitTask(link.getMediaToken());
    const std::optional<QString> mediaToken = jsonQString(media, "media_token");
    ASSERT_TRUE(mediaToken);

    // This computer joins the same host as a guest with an account proof and keeps the pairing the
    // host sealed to it; the pairing then answers a challenge.
    HostScope guestScope;
    WebSocketService guestLink{clock, WebSocketTransport::factory(), LinkWiring{.hostScope = &guestScope}};
    guestLink.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
    ASSERT_TRUE(waitUntil([&] { return guestLink.isConnected(); }));
    const PairingKeyPair keys = X25519PairingCrypto::newKeyPair();
    RegisterGuestRequest join;
    join.joinSecret = *guestAccess.joinSecret();
    join.accountSub = store.userId();
    join.hostProof = QStringLiteral("proof-") + QUuid::createUuid().toString(QUuid::Id128);
    join.pairingPubkey = keys.publicKeyBase64();
    const RegisterGuestResult joined = awaitTask(guestLink.registerGuest(join));
    ASSERT_TRUE(joined.ok) << joined.toString().toStdString();
    MemorySecureStore keyring;
    PreferencePairingCredentialStore pairingStore(prefs, keyring);
    const std::optional<DevicePairing> pairing = awaitTask(
        adoptSealedPairing(pairingStore, *store.userId(), QStringLiteral("host-install"), keys, joined.pairing));
    ASSERT_TRUE(pairing);
    const QString nonce = awaitTask(guestLink.getPairChallenge(pairing->pairingId));
    ASSERT_FALSE(nonce.isEmpty());

    // A recording saved, which the engine event log keeps.
    awaitTask(link.requestSaveRecording());
    ASSERT_TRUE(waitUntil([&] {
        return !QDir(support + QStringLiteral("/engine_event_log")).entryList(QDir::Files).isEmpty();
    }));

    QStringList secrets = service.secretsIssued();
    ASSERT_TRUE(secrets.contains(*code));
    secrets << *guestAccess.joinSecret() << *mediaToken << *join.hostProof << pairing->pairingSecret;
    if (joined.mediaToken)
        secrets << *joined.mediaToken;

    // The log batches, through the uploader to the log stand-in.
    // Every batch counts as the current account's: nothing is held back as another's.
    AppLogDirectUploader uploader([](const QString &account) { return std::optional(account); },
                                  [](AppLogDirectUploader::PostStep step) { return step(std::nullopt); },
                                  logService.baseUrl(), [] { return NetworkKind::Unmetered; }, transport, prefs, clock);
    AppLogSync sync([&](json::object batch) { return uploader.send(std::move(batch)); }, clock);
    awaitTask(sync.flush(true));
    ASSERT_FALSE(logService.uploads().empty());

    // A bundle built and sent as the Send diagnostics row does, into the folder the engine reads.
    QCoro::waitFor(AppLog::sink()->tail());
    DiagnosticsTools tools;
    tools.hostLogSources = [](std::int64_t budget) { return resolveHostLogSources(processEnvironment(), budget); };
    tools.bundleService = [&] {
        auto bundle = std::make_unique<DiagnosticBundleService>(clock);
        bundle->appSupportDirectoryFactory = [support] { return support; };
        bundle->outputDirectoryFactory = [bundles] { return bundles; };
        return bundle;
    };
    tools.upload = [&link](QString path) { return link.uploadDiagnostics(std::move(path)); };
    const DiagnosticSendResult sent = awaitTask(buildAndSendDiagnostics(tools));
    ASSERT_TRUE(sent.ok()) << sent.message.toStdString() << " " << sent.detail.toStdString();
    ASSERT_EQ(desk->uploads.size(), 1u);

    // Intact: the bytes the engine read are the zip on disk, and it opens.
    const QByteArray uploaded = desk->uploads[0].bytes;
    QFile onDisk(desk->uploads[0].path);
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(uploaded, onDisk.readAll());
    QString unzipOutput;
    EXPECT_TRUE(unzipTestPasses(desk->uploads[0].path, &unzipOutput)) << unzipOutput.toStdString();
    QStringList names;
    bool holdsTheHandOver = false;
    for (const ReadMember &member : readStoredZip(uploaded)) {
        names << member.name;
        holdsTheHandOver = holdsTheHandOver || member.data.contains("session moved to this computer's engine");
    }
    EXPECT_TRUE(names.contains(QStringLiteral("MANIFEST.txt")));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const QString &n) { return n.startsWith(u"app/"); }))
        << "the engine event log went in";
    EXPECT_TRUE(holdsTheHandOver) << "the app log of the sign-in went in";

    for (const QString &secret : secrets) {
        EXPECT_FALSE(holdsSecret(uploaded, secret)) << "the bundle holds " << secret.left(4).toStdString();
        for (const LogServiceStandin::Upload &batch : logService.uploads())
            EXPECT_FALSE(holdsSecret(QByteArray::fromStdString(encodeJson(batch.body)), secret))
                << "a log batch holds " << secret.left(4).toStdString();
    }
}
