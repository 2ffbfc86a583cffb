// The token vault against a real Secret Service: a private session bus and a keyring daemon the test
// starts and unlocks, in folders of its own.

#include "desktop_test_support.h"
#include "private_secret_service.h"
#include "token_vault.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

// Sends a call from the client end of the vault's channel and blocks until the reply. waitFor
// keeps an event loop running meanwhile, so a handler on this same thread can still answer.
MethodResult call(const QString &method, const QVariant &arguments = {})
{
    return QCoro::waitFor(MethodChannel(kTokenVaultChannel, ChannelEnd::Client).invokeMethod(method, arguments));
}

} // namespace

TEST(SecretServiceVault, TheRefreshTokenMakesARoundTripThroughTheKeyring)
{
    if (const auto missing = PrivateSecretService::missingProgram())
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/setup.sh installs it)";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The service also uses this folder as its XDG_RUNTIME_DIR, which has to be accessible to its
    // owner alone.
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Declared after the folder, so it is destroyed first and the daemons stop before their files
    // are removed.
    PrivateSecretService service(root.path());
    const QString problem = service.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // The keychain finds the secret service through the session bus of this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(variable, root.path().toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");

    // Made only after the environment above is set, so that it looks for the private bus and not
    // the user's own.
    const std::unique_ptr<Keychain> keychain = makeSystemKeychain();
    TokenVault vault(*keychain);
    TokenVault::registerChannel(vault);

    // An empty vault is a success with a null value, not an error.
    const MethodResult empty = call(QStringLiteral("read"));
    ASSERT_TRUE(empty.isSuccess()) << empty.code.toStdString() << ": " << empty.message.toStdString();
    EXPECT_TRUE(empty.value.isNull());

    // The last character is not ASCII, so the token also checks the text encoding on the way in
    // and out. Writing it over "rt-first" checks that a second write replaces the first.
    const QString token = QStringLiteral("rt-7d1c2f-round-trip-Ω");
    const MethodResult first = call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("rt-first")}});
    ASSERT_TRUE(first.isSuccess()) << first.message.toStdString();
    const MethodResult second = call(QStringLiteral("write"), QVariantMap{{"token", token}});
    ASSERT_TRUE(second.isSuccess()) << second.message.toStdString();
    EXPECT_EQ(call(QStringLiteral("read")).value, QVariant(token));
    // The keyring's files live under this folder, so the search covers what the daemon saved.
    EXPECT_FALSE(anyFileHolds(root.path(), token.toUtf8())) << "the token is never kept in the clear";

    EXPECT_TRUE(call(QStringLiteral("delete")).isSuccess());
    const MethodResult gone = call(QStringLiteral("read"));
    EXPECT_TRUE(gone.isSuccess());
    EXPECT_TRUE(gone.value.isNull());
    EXPECT_TRUE(call(QStringLiteral("delete")).isSuccess()) << "deleting nothing is fine";

    // The vault is a local object, so its handler is taken off the channel before it goes out of
    // scope.
    MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({});
}
