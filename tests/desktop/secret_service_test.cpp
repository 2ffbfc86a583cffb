// The token vault against a real Secret Service: a private session bus and a keyring daemon the test
// starts and unlocks, in folders of its own.

#include "desktop_test_support.h"
#include "token_vault.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");

/// A session bus and an unlocked keyring daemon on it, stopped when it goes.
class PrivateSecretService
{
public:
    explicit PrivateSecretService(const QString &root)
        : m_root(root)
    {}
    ~PrivateSecretService()
    {
        for (QProcess *process : {&m_keyring, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
        QDBusConnection::disconnectFromBus(kConnectionName);
    }

    /// Empty on success, else what went wrong.
    QString start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(variable), m_root);
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));

        m_bus.setProcessEnvironment(env);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        if (!waitUntil([this] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; }, 10000)
            || !m_bus.canReadLine())
            return QStringLiteral("dbus-daemon printed no address");
        address = QString::fromUtf8(m_bus.readLine().trimmed());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

        const QDBusConnection bus = QDBusConnection::connectToBus(address, kConnectionName);
        if (!bus.isConnected())
            return QStringLiteral("cannot reach the private bus at ") + address;
        bool registered = false;
        QDBusServiceWatcher watcher(kSecretsService, bus, QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&registered] { registered = true; });

        m_keyring.setProcessEnvironment(env);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10000))
            return QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
        m_keyring.write("test-keyring-password");
        m_keyring.closeWriteChannel();
        const auto ready = [&] {
            return registered || bus.interface()->isServiceRegistered(kSecretsService).value()
                   || m_keyring.state() == QProcess::NotRunning;
        };
        if (!waitUntil(ready, 20000) || m_keyring.state() == QProcess::NotRunning)
            return QStringLiteral("the keyring daemon did not take the secrets service");
        return {};
    }

    QString address;

private:
    static inline const QString kConnectionName = QStringLiteral("private-secret-service");
    QString m_root;
    QProcess m_bus;
    QProcess m_keyring;
};

MethodResult call(const QString &method, const QVariant &arguments = {})
{
    return QCoro::waitFor(MethodChannel(kTokenVaultChannel, ChannelEnd::Client).invokeMethod(method, arguments));
}

} // namespace

TEST(SecretServiceVault, TheRefreshTokenMakesARoundTripThroughTheKeyring)
{
    for (const char *program : {"dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    PrivateSecretService service(root.path());
    const QString problem = service.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // The keychain finds the secret service through the session bus of this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(variable, root.path().toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");

    const std::unique_ptr<Keychain> keychain = makeSystemKeychain();
    TokenVault vault(*keychain);
    TokenVault::registerChannel(vault);

    const MethodResult empty = call(QStringLiteral("read"));
    ASSERT_TRUE(empty.isSuccess()) << empty.code.toStdString() << ": " << empty.message.toStdString();
    EXPECT_TRUE(empty.value.isNull());

    const QString token = QStringLiteral("rt-7d1c2f-round-trip-Ω");
    const MethodResult first = call(QStringLiteral("write"), QVariantMap{{"token", QStringLiteral("rt-first")}});
    ASSERT_TRUE(first.isSuccess()) << first.message.toStdString();
    const MethodResult second = call(QStringLiteral("write"), QVariantMap{{"token", token}});
    ASSERT_TRUE(second.isSuccess()) << second.message.toStdString();
    EXPECT_EQ(call(QStringLiteral("read")).value, QVariant(token));
    EXPECT_FALSE(anyFileHolds(root.path(), token.toUtf8())) << "the token is never kept in the clear";

    EXPECT_TRUE(call(QStringLiteral("delete")).isSuccess());
    const MethodResult gone = call(QStringLiteral("read"));
    EXPECT_TRUE(gone.isSuccess());
    EXPECT_TRUE(gone.value.isNull());
    EXPECT_TRUE(call(QStringLiteral("delete")).isSuccess()) << "deleting nothing is fine";

    MethodChannel(kTokenVaultChannel, ChannelEnd::Host).setMethodCallHandler({});
}
