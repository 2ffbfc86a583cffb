#pragma once

#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

/// An mDNS daemon of the test's own: a system bus of its own (a dbus-daemon with a private
/// configuration) and avahi-daemon in a network namespace of its own, whose only mDNS interface is one
/// end of a veth pair at `kAddress`. Browsers in this process reach it through DBUS_SYSTEM_BUS_ADDRESS,
/// which must be `busAddress()` before the first Avahi client of the process is made: the bus library
/// reads it once per process. Everything it started is stopped when it goes. Runs as root only.
class PrivateAvahiDaemon
{
public:
    static inline const QString kAddress = QStringLiteral("192.168.77.1");

    /// The system bus this process's Avahi clients use; nothing listens there until `start`.
    static QByteArray busAddress()
    {
        return QByteArrayLiteral("unix:path=") + QFile::encodeName(folder()) + QByteArrayLiteral("/bus");
    }

    /// The daemon's path, or none when this machine lacks it (scripts/setup.sh installs it).
    static std::optional<QString> daemonProgram() { return program(QStringLiteral("avahi-daemon")); }

    PrivateAvahiDaemon() = default;
    PrivateAvahiDaemon(const PrivateAvahiDaemon &) = delete;
    PrivateAvahiDaemon &operator=(const PrivateAvahiDaemon &) = delete;
    ~PrivateAvahiDaemon()
    {
        for (auto &publisher : m_publishers)
            stop(*publisher);
        stop(m_daemon);
        stop(m_bus);
        QDir(folder()).removeRecursively();
    }

    /// Empty once the daemon serves its bus, else what went wrong.
    QString start()
    {
        // The daemon insists on a runtime folder owned by its own user, which only root can give it in
        // namespaces of the test's own.
        if (geteuid() != 0)
            return QStringLiteral("the private mDNS daemon needs root (a network namespace, and a runtime folder "
                                  "owned by the daemon's user)");
        QDir(folder()).removeRecursively();
        if (!QDir().mkpath(folder()))
            return QStringLiteral("cannot make ") + folder();
        const std::optional<QString> daemon = daemonProgram();
        const std::optional<QString> ip = program(QStringLiteral("ip"));
        const std::optional<QString> unshare = program(QStringLiteral("unshare"));
        const std::optional<QString> dbus = program(QStringLiteral("dbus-daemon"));
        if (!daemon || !ip || !unshare || !dbus || !program(QStringLiteral("avahi-publish")))
            return QStringLiteral("avahi-daemon, avahi-publish, ip, unshare and dbus-daemon are needed "
                                  "(scripts/setup.sh installs them)");
        if (!write(QStringLiteral("bus.conf"), kBusConfig.arg(folder()).toUtf8())
            || !write(QStringLiteral("avahi-daemon.conf"), kDaemonConfig))
            return QStringLiteral("cannot write the configurations in ") + folder();

        m_bus.setProcessChannelMode(QProcess::MergedChannels);
        m_bus.start(*dbus, {QStringLiteral("--config-file=") + folder() + QStringLiteral("/bus.conf"),
                            QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!m_bus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        if (!waitUntil([&] { return QFile::exists(folder() + QStringLiteral("/bus")) || ended(m_bus); }, 20000)
            || ended(m_bus))
            return QStringLiteral("the private bus did not come up: ") + QString::fromUtf8(m_bus.readAll());

        const QStringList namespaces{QStringLiteral("--net"), QStringLiteral("--mount"),
                                     QStringLiteral("--propagation"), QStringLiteral("private")};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(busAddress()));
        env.insert(QStringLiteral("IP"), *ip);
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(*unshare, namespaces
                                     + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                   QString::fromUtf8(kDaemonScript), QStringLiteral("sh"), *daemon,
                                                   folder() + QStringLiteral("/avahi-daemon.conf")});
        if (!m_daemon.waitForStarted(10000))
            return QStringLiteral("unshare did not start: ") + m_daemon.errorString();
        const QString ready = waitForOutput(m_daemon, "Server startup complete");
        if (!ready.isEmpty())
            return QStringLiteral("avahi-daemon did not come up: ") + ready;
        return {};
    }

    /// Announces a service of the engine's type until this goes, on `host` (else the daemon's own host
    /// name). Empty once the daemon has established it, else what went wrong.
    QString publishService(const QString &name, int port, const QStringList &txt,
                           const std::optional<QString> &host = std::nullopt)
    {
        QStringList arguments{QStringLiteral("--service")};
        if (host)
            arguments << QStringLiteral("--host=") + *host;
        arguments << name << QStringLiteral("_tavolune._tcp") << QString::number(port);
        return publish(arguments + txt);
    }

    /// Announces `host` (a ".local" name) at `address` until this goes.
    QString publishAddress(const QString &host, const QString &address)
    {
        return publish({QStringLiteral("--address"), QStringLiteral("--no-reverse"), host, address});
    }

private:
    static inline const QString kBusConfig = QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    // Only the namespace's own veth end: nothing of this machine's networks is announced or browsed.
    static inline const QByteArray kDaemonConfig = QByteArrayLiteral(R"([server]
host-name=tavolune-test-host
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=tvl0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)");
    // Runs inside the new namespaces. The daemon keeps its pid file and socket in a folder of its own,
    // so that it never meets this machine's daemon.
    static inline const QByteArray kDaemonScript = QByteArrayLiteral(R"(set -e
"$IP" link set lo up
"$IP" link add tvl0 type veth peer name tvl1
"$IP" link set tvl1 up
"$IP" addr add 192.168.77.1/24 dev tvl0
"$IP" link set tvl0 up
if mkdir -p /run/avahi-daemon 2>/dev/null; then mount -t tmpfs tmpfs /run/avahi-daemon; else mount -t tmpfs tmpfs /run; fi
exec "$1" -f "$2" --no-drop-root --no-chroot --no-rlimits --no-proc-title --debug
)");

    static QString folder()
    {
        return QDir::tempPath() + QStringLiteral("/tavolune-avahi-")
               + QString::number(QCoreApplication::applicationPid());
    }

    static std::optional<QString> program(const QString &name)
    {
        QString found = QStandardPaths::findExecutable(name);
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        return found.isEmpty() ? std::nullopt : std::optional(found);
    }

    static bool write(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder() + u'/' + name);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    static bool ended(const QProcess &process) { return process.state() == QProcess::NotRunning; }

    /// Empty once `process` printed `line`, else what it printed.
    static QString waitForOutput(QProcess &process, const char *line)
    {
        QByteArray printed;
        const bool seen = waitUntil(
            [&] {
                printed += process.readAll();
                return printed.contains(line) || ended(process);
            },
            30000);
        printed += process.readAll();
        return seen && printed.contains(line) ? QString() : QString::fromUtf8(printed);
    }

    QString publish(const QStringList &arguments)
    {
        auto publisher = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(busAddress()));
        publisher->setProcessEnvironment(env);
        publisher->setProcessChannelMode(QProcess::MergedChannels);
        publisher->start(*program(QStringLiteral("avahi-publish")), arguments);
        QProcess &started = *publisher;
        m_publishers.push_back(std::move(publisher));
        if (!started.waitForStarted(10000))
            return QStringLiteral("avahi-publish did not start: ") + started.errorString();
        const QString established = waitForOutput(started, "Established under name");
        return established.isEmpty() ? QString() : QStringLiteral("avahi-publish: ") + established;
    }

    static void stop(QProcess &process)
    {
        if (ended(process))
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }

    QProcess m_bus;
    QProcess m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_publishers;
};
