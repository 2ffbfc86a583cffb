#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QSaveFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include "support/wait.h"

// GIO names a struct member after Qt's keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <optional>

inline const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");

/// A session bus and an unlocked keyring daemon on it, stopped when it goes. The keyring's files live
/// under `root`.
class PrivateSecretService
{
public:
    explicit PrivateSecretService(const QString &root)
        : m_root(root)
    {}
    ~PrivateSecretService()
    {
        // The keyring library's connection to this bus would end the whole process when the bus goes
        // (GLib's default), taking the tests that run after this one with it.
        if (!address.isEmpty()) {
            if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(bus, FALSE);
                g_object_unref(bus);
            }
        }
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

    /// The program the service needs that this machine lacks, if any (scripts/setup.sh installs both).
    static std::optional<QString> missingProgram()
    {
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QString::fromLatin1(program);
        }
        return std::nullopt;
    }

    /// Empty on success, else what went wrong.
    QString start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(variable), m_root);
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));

        // A bus of our own with nothing to activate: on the standard session bus a call to a missing name
        // (a password prompter, a second keyring) would start a program that can wait minutes for a display.
        const QString config = m_root + QStringLiteral("/private-bus.conf");
        QSaveFile configFile(config);
        if (!configFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || configFile.write(kBusConfig) < 0
            || !configFile.commit())
            return QStringLiteral("cannot write the bus configuration ") + config;
        m_bus.setProcessEnvironment(env);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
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
        // The service can answer before the login keyring is made and unlocked; a write then would
        // need a prompt.
        if (!waitUntil([&] { return defaultCollectionUnlocked(bus) || m_keyring.state() == QProcess::NotRunning; },
                       20000)
            || m_keyring.state() == QProcess::NotRunning)
            return QStringLiteral("the keyring daemon has no unlocked default collection");
        return {};
    }

    QString address;

private:
    static bool defaultCollectionUnlocked(const QDBusConnection &bus)
    {
        // Plain messages: an interface object would introspect the daemon and leave its description
        // cached on a connection that outlives the test.
        const QDBusReply<QDBusObjectPath> alias = bus.call(QDBusMessage::createMethodCall(
            kSecretsService, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("ReadAlias")) << QStringLiteral("default"));
        if (!alias.isValid() || alias.value().path() == QLatin1String("/"))
            return false;
        const QDBusReply<QDBusVariant> locked = bus.call(
            QDBusMessage::createMethodCall(kSecretsService, alias.value().path(),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
            << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked"));
        return locked.isValid() && !locked.value().variant().toBool();
    }

    static constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    static inline const QString kConnectionName = QStringLiteral("private-secret-service");
    QString m_root;
    QProcess m_bus;
    QProcess m_keyring;
};
