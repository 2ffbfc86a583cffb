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
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kHandOffWaitMs = 1000;

} // namespace

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("tavolune-instance"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tavolune-instance-%1").arg(::getuid()));
}

bool SingleInstance::handOff(const QStringList &paths, const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kHandOffWaitMs))
        return false;
    // One line of percent-encoded paths separated by spaces; an empty line is a plain reopen.
    QByteArrayList encoded;
    for (const QString &path : paths)
        encoded << QUrl::toPercentEncoding(path);
    socket.write(encoded.join(' ') + '\n');
    socket.flush();
    socket.waitForBytesWritten(kHandOffWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kHandOffWaitMs);
    return true;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString &socketPath)
{
    // The kernel drops the lock with the process, however it ends: no stale claim survives a crash.
    const QByteArray lockPath = QFile::encodeName(socketPath + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return nullptr;
        std::fprintf(stderr, "tavolune: cannot lock %s; running without the single-instance claim\n",
                     lockPath.constData());
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1));
    }
    if (fd < 0)
        std::fprintf(stderr, "tavolune: cannot create %s; running without the single-instance claim\n",
                     lockPath.constData());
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
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QPointer<SingleInstance> self(this);
            auto take = [self, socket] {
                if (!socket->canReadLine())
                    return;
                QStringList paths;
                for (const QByteArray &part : socket->readLine().trimmed().split(' ')) {
                    if (!part.isEmpty())
                        paths << QUrl::fromPercentEncoding(part);
                }
                if (self)
                    self->arrived(paths);
            };
            connect(socket, &QLocalSocket::readyRead, socket, take);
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
    const QList<QStringList> pending = std::exchange(m_pending, {});
    for (const QStringList &paths : pending)
        m_receiver(paths);
}

void SingleInstance::arrived(const QStringList &paths)
{
    if (m_receiver)
        m_receiver(paths);
    else
        m_pending << paths;
}

QStringList mixDocumentArguments(const QStringList &arguments)
{
    QStringList paths;
    for (const QString &argument : arguments) {
        if (argument.toLower().endsWith(QLatin1String(".tavolune-mix")))
            paths << QFileInfo(argument).absoluteFilePath();
    }
    return paths;
}
