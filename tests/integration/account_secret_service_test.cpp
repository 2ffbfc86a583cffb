// The account's refresh token kept by a real Secret Service: a keyring daemon on a private session bus
// that the test starts, reached through the vault channel as the desktop host serves it.
#include "scoped_home.h"

#include "client/account/account_fakes.h"
#include "desktop/private_secret_service.h"

#include "account_service_standin.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "services/account/channel_token_vault.h"
#include "services/account/http_auth_transport.h"
#include "support/virtual_clock.h"
#include "token_vault.h"

#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// A stalled keyring or bus must fail with the step named, not sit out the suite's time-out.
constexpr auto kStepLimit = 60s;

// Signs in with one store, destroys it and loads a second one over the same preferences and
// keyring. No engine is bound, so the app has to keep the refresh token itself, and the second
// store can be signed in only if the token came back out of the keyring.
TEST(AccountSecretService, ANewStoreFindsTheSignedInAccountInTheKeyring)
{
    if (const auto missing = PrivateSecretService::missingProgram())
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/setup.sh installs it)";
    ScopedHome home;
    ASSERT_TRUE(home.isValid());
    // Unset is kept apart from empty, so that the guard can restore either exactly.
    const std::optional<QByteArray> savedBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
                                                   ? std::optional(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
                                                   : std::nullopt;
    // Declared before the private service, so it runs after that service is destroyed and the old
    // address returns last.
    const auto restoreBus = qScopeGuard([&] {
        if (savedBus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *savedBus);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    });
    PrivateSecretService secrets(home.path());
    // An empty text means the daemon is up; anything else is the reason it is not.
    const QString problem = secrets.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // Set before the keychain is made, so that it finds the private bus and not the one of the
    // desktop session running the tests.
    qputenv("DBUS_SESSION_BUS_ADDRESS", secrets.address.toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");

    const std::unique_ptr<Keychain> keychain = makeSystemKeychain();
    TokenVault hostVault(*keychain);
    TokenVault::registerChannel(hostVault);
    // Clears the process-wide handler before hostVault and the keychain, both declared above, are
    // destroyed.
    const auto unregister = qScopeGuard(
        [] { MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({}); });

    VirtualClock clock;
    AppLog::resetForTesting({&clock, {}, {}, {}});
    // The log was given the address of the local clock, so it is reset before that clock goes
    // away.
    const auto resetLog = qScopeGuard([] { AppLog::resetForTesting(); });
    AccountServiceStandin service;
    ASSERT_TRUE(service.listen());
    const AuthApi api(service.baseUrl(), httpAuthTransport(clock));
    Preferences prefs(home.filePath(QStringLiteral("config/tavolune/preferences.ini")));
    ChannelTokenVault vault;
    FakeGoogle google;
    // Both stores come from here and differ in nothing but when they are made. The null stands
    // where the fixture of the other tests passes its pairings.
    const auto makeStore = [&] {
        return std::make_unique<AccountStore>(
            AccountStore::Collaborators{prefs, api, vault, google, nullptr, QStringLiteral("real")});
    };
    const QString email = QStringLiteral("keyring@tavolune.test");

    auto first = makeStore();
    awaitTaskWithin(first->load(), kStepLimit, "the first load");
    ASSERT_EQ(first->status(), AccountStatus::SignedOut);
    awaitTaskWithin(first->requestSignInCode(email), kStepLimit, "the code request");
    awaitTaskWithin(first->signInWithCode(email, service.lastCode(email).value()), kStepLimit, "the sign-in");
    ASSERT_EQ(first->status(), AccountStatus::SignedIn);
    // The first store is gone before the second exists, so nothing can be passed on through its
    // memory.
    first.reset();

    auto second = makeStore();
    awaitTaskWithin(second->load(), kStepLimit, "the second load");
    EXPECT_EQ(second->status(), AccountStatus::SignedIn);
    EXPECT_EQ(second->userId(), service.userIdOf(email));
    EXPECT_TRUE(second->holdsRefreshToken());
    // Preferences and log are both written out before the search, which reads only what is on disk
    // under the home folder.
    ASSERT_TRUE(prefs.sync());
    awaitTaskWithin(AppLog::sink()->tail(), kStepLimit, "the log's tail");
    // The keyring keeps the token encrypted; the preferences never hold it.
    const QStringList holding = filesHoldingSecrets(home.path(), service.secretsIssued());
    EXPECT_TRUE(holding.isEmpty()) << holding.join(u'\n').toStdString();
}
