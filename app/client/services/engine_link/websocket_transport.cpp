/*
 * Carries the engine link's text frames over a QWebSocket and turns the socket's signals into the
 * link's own. A connection is opened first, reports its handshake or its failure, then passes text
 * on until it ends. Errors and disconnects share one finished flag, so just the first of them is
 * reported, as a failed handshake or an ended stream depending on whether the socket had
 * connected. The close code is available only after such an end.
 */
#include "services/engine_link/websocket_transport.h"

#include "services/host/loopback_direct_io.h"

#include <QWebSocket>

#include <stdexcept>

WebSocketTransport::WebSocketTransport(QObject *parent)
    : LinkTransport(parent)
{}

WebSocketTransport::~WebSocketTransport()
{
    // Signals are cut before the abort, which could otherwise run the handlers on an object that
    // is being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketTransport::open(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        throw std::invalid_argument("cannot dial " + url.toString().toStdString() + ": no host");
    m_socket = connectEngineSocket(url);
    QWebSocket *socket = m_socket.get();
    // Checked on each frame's header, before its payload is read.
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxInboundFrameBytes));
    // A message can be split over several frames, so the frame limit alone would not bound its
    // total size.
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxInboundFrameBytes));
    connect(socket, &QWebSocket::connected, this, [this] {
        m_connected = true;
        emit handshakeDone();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &LinkTransport::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this] { emit nonTextReceived(QStringLiteral("binary")); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
        if (m_finished)
            return;
        // A disconnect often follows an error. Raising the flag here keeps that second signal from
        // being reported.
        m_finished = true;
        if (m_connected) {
            m_ended = true;
            m_endedAbnormally = true;
            emit streamError(socket->errorString());
        } else {
            emit handshakeFailed(socket->errorString());
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        if (m_finished)
            return;
        m_finished = true;
        if (m_connected) {
            m_ended = true;
            emit streamEnded();
        } else {
            emit handshakeFailed(QStringLiteral("the connection closed before the handshake completed"));
        }
    });
}

void WebSocketTransport::sendText(const QString &text)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw std::runtime_error("the WebSocket is not open");
    const qint64 written = m_socket->sendTextMessage(text);
    // Zero bytes written is a failure unless the text itself was empty.
    if (written < 0 || (written == 0 && !text.isEmpty()))
        throw std::runtime_error("the WebSocket did not take the frame: " + m_socket->errorString().toStdString());
}

void WebSocketTransport::close()
{
    // Raised before the socket closes, so a close from this side is not reported as an ended
    // stream. It also leaves m_ended false, and closeCode stays empty.
    m_finished = true;
    if (m_socket)
        m_socket->close();
}

std::optional<int> WebSocketTransport::closeCode() const
{
    // A connection that is still up (the link gives up on it) has no close code yet.
    if (!m_socket || !m_connected || !m_ended)
        return std::nullopt;
    // The socket keeps "normal closure" when no close frame ever came; a connection that broke
    // off without one reads as the abnormal closure it was. A code the engine sent stands.
    const auto code = m_socket->closeCode();
    // A break after connecting, with code 1000 and no reason, is returned as 1006. A received 1011
    // is returned as 1011.
    if (m_endedAbnormally && code == QWebSocketProtocol::CloseCodeNormal && m_socket->closeReason().isEmpty())
        return static_cast<int>(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    return static_cast<int>(code);
}

QString WebSocketTransport::closeReason() const
{
    return m_socket ? m_socket->closeReason() : QString();
}

LinkTransportFactory WebSocketTransport::factory()
{
    return [] { return std::make_unique<WebSocketTransport>(); };
}

std::optional<LinkConnectionEnds> WebSocketTransport::connectionEnds() const
{
    // The addresses are given just while the connection is up.
    if (!m_socket || !m_connected || m_finished)
        return std::nullopt;
    return LinkConnectionEnds{m_socket->localAddress(), m_socket->localPort(), m_socket->peerAddress(),
                              m_socket->peerPort()};
}
