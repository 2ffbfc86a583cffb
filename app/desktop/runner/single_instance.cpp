#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>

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

SingleInstance::SingleInstance(std::function<void(const QStringList &)> onArrival, QObject *parent)
    : QObject(parent)
    , m_onArrival(std::move(onArrival))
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
                if (self && self->m_onArrival)
                    self->m_onArrival(paths);
            };
            connect(socket, &QLocalSocket::readyRead, socket, take);
            take();
        }
    });
}

bool SingleInstance::listen(const QString &socketPath)
{
    // A socket file left by a copy that crashed answers nobody: it may go.
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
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
