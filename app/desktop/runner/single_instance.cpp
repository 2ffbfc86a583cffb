/*
 * Lets one copy per user run: an exclusive file lock decides who holds the claim, and a local
 * socket carries document paths from later starts to the holder. `claim` vets the folder, takes
 * the lock, then listens. A start that gets null from it calls `handOff`, which checks the peer's
 * user before writing a single line. In the holder, the constructor's connection handler decodes
 * that line and passes it to `arrived`, which delivers it, or queues it until `setReceiver` is
 * called.
 */
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Applies separately to connecting, writing and disconnecting, so one hand-over can block for
// about three seconds.
constexpr int kHandOffWaitMs = 1000;
const QString kSocketName = QStringLiteral("tavolune-instance");

/// The user of the program at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor)
{
#ifdef SO_PEERCRED
    // The kernel fills in the credentials, so the answer does not depend on anything the peer
    // sends.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(static_cast<int>(descriptor), &user, &group) != 0)
        return std::nullopt;
    return user;
#endif
}

} // namespace

QString SingleInstance::unsafeFolder(const QString &folder, uid_t owner)
{
    struct stat info
    {};
    // `lstat` describes a link itself; `stat` would follow it, and the link test below could never
    // be true.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != owner)
        return QStringLiteral("belongs to user %1").arg(info.st_uid);
    // The nine permission bits must match exactly, so 0755 fails and so does 0500. The message
    // prints the special bits as well, though they do not affect the decision.
    if ((info.st_mode & 0777) != 0700)
        return QStringLiteral("has mode %1, not 700").arg(info.st_mode & 07777, 3, 8, QLatin1Char(u'0'));
    return {};
}

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset variable leads silently to the temporary folder; only a folder that is set but
    // unfit is reported.
    if (!runtime.isEmpty()) {
        const QString problem = unsafeFolder(runtime);
        if (problem.isEmpty())
            return QDir(runtime).filePath(kSocketName);
        std::fprintf(stderr, "tavolune: the runtime folder %s %s; the single-instance claim uses the temporary folder\n",
                     qPrintable(runtime), qPrintable(problem));
    }
    // A name another user can guess: `claim` uses it only when it is this user's own and closed to others.
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("tavolune-%1").arg(::getuid()));
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    // The result of `mkdir` is not needed: the folder usually exists already, and `claim` judges
    // whatever is there.
    return QDir(own).filePath(kSocketName);
}

SingleInstance::HandOff SingleInstance::handOff(const QStringList &paths, const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kHandOffWaitMs))
        return HandOff::NoAnswer;
    const std::optional<uid_t> peer = peerUser(socket.socketDescriptor());
    // A peer whose user cannot be determined is treated like another user. The check has to come
    // before the first write.
    if (!peer || *peer != ::getuid()) {
        std::fprintf(stderr, "tavolune: %s is served by %s, not by this user; nothing is handed over\n",
                     qPrintable(socketPath),
                     peer ? qPrintable(QStringLiteral("user %1").arg(*peer)) : "a program of unknown user");
        socket.abort();
        return HandOff::OtherUser;
    }
    // One line of percent-encoded paths separated by spaces; an empty line is a plain reopen.
    QByteArrayList encoded;
    // Encoding also covers spaces and line breaks, so neither separator can occur inside a path:
    // "/a b" becomes "%2Fa%20b".
    for (const QString &path : paths)
        encoded << QUrl::toPercentEncoding(path);
    socket.write(encoded.join(' ') + '\n');
    socket.flush();
    socket.waitForBytesWritten(kHandOffWaitMs);
    socket.disconnectFromServer();
    // The disconnect may already be complete, and Qt does not allow waiting for it on an
    // unconnected socket.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kHandOffWaitMs);
    return HandOff::Taken;
}

std::unique_ptr<SingleInstance> SingleInstance::unclaimed()
{
    // -1 stands for no lock, and `listen` is not called. The private constructor rules out
    // `std::make_unique`.
    return std::unique_ptr<SingleInstance>(new SingleInstance(-1));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString &socketPath)
{
    // Anyone who could write there could hold the lock or listen in this user's place.
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (const QString problem = unsafeFolder(folder); !problem.isEmpty()) {
        std::fprintf(stderr, "tavolune: %s %s; running without the single-instance claim\n", qPrintable(folder),
                     qPrintable(problem));
        return unclaimed();
    }
    // The kernel drops the lock with the process, however it ends: no stale claim survives a crash.
    const QByteArray lockPath = QFile::encodeName(socketPath + QStringLiteral(".lock"));
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // after this process ends. O_NOFOLLOW refuses a symbolic link in the lock file's place.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before `close`, which may change errno. EWOULDBLOCK means another holder, reported
        // as null; other errors lead to an unclaimed copy.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return nullptr;
        std::fprintf(stderr, "tavolune: cannot lock %s; running without the single-instance claim\n",
                     lockPath.constData());
        return unclaimed();
    }
    if (fd < 0)
        std::fprintf(stderr, "tavolune: cannot create %s; running without the single-instance claim\n",
                     lockPath.constData());
    // The instance owns the descriptor from here on and closes it in its destructor.
    std::unique_ptr<SingleInstance> instance(new SingleInstance(fd));
    // Holding the claim, any socket file there is a leftover of a copy that ended.
    QLocalServer::removeServer(socketPath);
    if (!instance->m_server->listen(socketPath))
        std::fprintf(stderr, "tavolune: cannot listen on %s: %s\n", qPrintable(socketPath),
                     qPrintable(instance->m_server->errorString()));
    return instance;
}

SingleInstance::SingleInstance(int lockFd, QObject *parent)
    : QObject(parent)
    , m_lockFd(lockFd)
    , m_server(new QLocalServer(this))
{
    // Must be set before `listen`, which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The `readyRead` connection below is tied to the socket, not to this object, hence
            // the guarded pointer.
            QPointer<SingleInstance> self(this);
            auto take = [self, socket] {
                // A partial line stays buffered, and the next `readyRead` tries again.
                if (!socket->canReadLine())
                    return;
                QStringList paths;
                // "%2Fa %2Fb" gives two paths. A bare line break leaves one empty part, which is
                // skipped, so the list is empty and means a reopen.
                for (const QByteArray &part : socket->readLine().trimmed().split(' ')) {
                    if (!part.isEmpty())
                        paths << QUrl::fromPercentEncoding(part);
                }
                if (self)
                    self->arrived(paths);
            };
            connect(socket, &QLocalSocket::readyRead, socket, take);
            // The line may have arrived before `readyRead` was connected, and no further signal
            // would announce it.
            take();
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

void SingleInstance::setReceiver(std::function<void(const QStringList &)> receiver)
{
    m_receiver = std::move(receiver);
    // The queue is emptied before the calls, so no entry is delivered twice if the receiver causes
    // another `setReceiver`. The receiver must be callable if anything is queued.
    const QList<QStringList> pending = std::exchange(m_pending, {});
    for (const QStringList &paths : pending)
        m_receiver(paths);
}

void SingleInstance::arrived(const QStringList &paths)
{
    // Empty lists are queued too, so an early reopen request is kept.
    if (m_receiver)
        m_receiver(paths);
    else
        m_pending << paths;
}

QStringList mixDocumentArguments(const QStringList &arguments)
{
    QStringList paths;
    for (const QString &argument : arguments) {
        // Case does not matter, and other arguments are dropped silently. Paths become absolute
        // because the copy that receives them may have a different working directory.
        if (argument.toLower().endsWith(QLatin1String(".tavolune-mix")))
            paths << QFileInfo(argument).absoluteFilePath();
    }
    return paths;
}
