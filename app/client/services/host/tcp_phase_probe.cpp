/*
 * Finds out how far a plain TCP connection to a host gets and words the outcome as a short text.
 * probeTcpPhase waits for the socket to settle, then lets looksRefused tell a closed port from a
 * host that does not answer; a standard exception becomes the unknown text with its type name.
 */
#include "services/host/tcp_phase_probe.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>

#include <typeinfo>

bool looksRefused(const SocketFailure &failure)
{
    if (failure.osErrorCode
        && (*failure.osErrorCode == 61 || *failure.osErrorCode == 111 || *failure.osErrorCode == 10061))
        return true;
    return (failure.message + QLatin1Char(' ') + failure.osMessage).toLower().contains(QStringLiteral("refused"));
}

QString tcpPhaseUnknown(const QString &failureTypeName)
{
    return QStringLiteral("tcp=unknown (") + failureTypeName + QLatin1Char(')');
}

QCoro::Task<QString> probeTcpPhase(QString host, int port)
{
    try {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy); // the phase of the direct connection is what we ask
        socket.connectToHost(host, static_cast<quint16>(port));
        // Connecting passes through several states, such as host lookup, so each change is checked
        // until the socket is connected or back to unconnected.
        while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState)
            co_await qCoro(&socket, &QAbstractSocket::stateChanged);
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.abort();
            co_return TcpPhase::kEstablished;
        }
        if (socket.error() == QAbstractSocket::SocketTimeoutError)
            co_return TcpPhase::kUnreachable;
        SocketFailure failure{std::nullopt, socket.errorString(), QString()};
        // Qt's own verdict becomes code 111 on every platform, so recognising a refusal does not
        // depend on the wording of the error text.
        if (socket.error() == QAbstractSocket::ConnectionRefusedError)
            failure.osErrorCode = 111;
        co_return looksRefused(failure) ? TcpPhase::kRefused : TcpPhase::kUnreachable;
    } catch (const std::exception &e) {
        co_return tcpPhaseUnknown(QString::fromUtf8(typeid(e).name()));
    }
}
