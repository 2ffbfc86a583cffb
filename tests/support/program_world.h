#pragma once

// A world of its own for every program a test starts (the desktop program, the supervisor, the
// engine and service stand-ins): a temporary HOME with the XDG folders inside it, a private runtime
// folder and temporary folder (where the desktop program's instance socket and the stand-ins'
// per-user folders go), no session bus (the user's keyring) and free loopback ports. Nothing of the
// user's own session, or of a copy of the product the user runs, is seen or touched.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

/// `count` distinct loopback ports that were free a moment ago (all held while they are picked).
inline std::vector<int> freePorts(std::size_t count)
{
    std::vector<int> ports;
    std::vector<int> sockets;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (fd >= 0)
                ::close(fd);
            ports.push_back(0);
            continue;
        }
        sockets.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : sockets)
        ::close(fd);
    return ports;
}

inline int freePort()
{
    return freePorts(1).front();
}

/// Lays out a world below `root` and returns `base` changed to live in it: HOME is `root`/home with
/// the XDG data, config, cache and state folders at their usual places inside it, XDG_RUNTIME_DIR
/// (owner only) and TMPDIR are folders of their own, the session bus and any engine address of the
/// caller's shell are gone, and screens are offscreen.
inline QProcessEnvironment isolatedEnvironment(const QString &root,
                                               QProcessEnvironment base = QProcessEnvironment::systemEnvironment())
{
    const QDir dir(root);
    const auto folder = [&](const QString &relative) {
        dir.mkpath(relative);
        return dir.filePath(relative);
    };
    base.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
    base.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("home/.local/share")));
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("home/.config")));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("home/.cache")));
    base.insert(QStringLiteral("XDG_STATE_HOME"), folder(QStringLiteral("home/.local/state")));
    const QString runtime = folder(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    base.insert(QStringLiteral("TMPDIR"), folder(QStringLiteral("tmp")));
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "TAVOLUNE_ENGINE_ADDRESS"})
        base.remove(QString::fromLatin1(name));
    return base;
}

/// A temporary world that lives as long as the object.
class ProgramWorld
{
public:
    ProgramWorld() { m_environment = isolatedEnvironment(m_root.path()); }

    [[nodiscard]] bool isValid() const { return m_root.isValid(); }
    /// A path below the world's root ("home/Music", "tmp").
    [[nodiscard]] QString path(const QString &relative) const { return m_root.filePath(relative); }
    [[nodiscard]] QString home() const { return path(QStringLiteral("home")); }
    /// The environment to give every program the test starts.
    [[nodiscard]] const QProcessEnvironment &environment() const { return m_environment; }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
};

/// Qt finds the folder of the settings once per process, from the environment it sees first; a test
/// process that moves into one world after another tells it each world's folder, or the program it
/// assembles keeps its preferences in the first world (or in the user's own) for good.
inline void useSettingsOf(const ProgramWorld &world)
{
    const QString config = world.environment().value(QStringLiteral("XDG_CONFIG_HOME"));
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, config);
}
