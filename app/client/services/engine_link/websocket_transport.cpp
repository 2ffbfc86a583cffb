#include "services/engine_link/websocket_transport.h"

#include <QHostAddress>
#include <QNetworkProxy>

#include <stdexcept>

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

WebSocketTransport::WebSocketTransport(QObject *parent)
    : LinkTransport(parent)
{
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_connected = true;
        emit handshakeDone();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &LinkTransport::textReceived);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
        if (m_finished)
            return;
        m_finished = true;
        if (m_connected)
            emit streamError(m_socket.errorString());
        else
            emit handshakeFailed(m_socket.errorString());
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        if (m_finished)
            return;
        m_finished = true;
        if (m_connected)
            emit streamEnded();
        else
            emit handshakeFailed(QStringLiteral("the connection closed before the handshake completed"));
    });
}

WebSocketTransport::~WebSocketTransport()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void WebSocketTransport::open(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        throw std::invalid_argument("cannot dial " + url.toString().toStdString() + ": no host");
    if (isLoopbackHost(url.host()))
        m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.open(url);
}

void WebSocketTransport::sendText(const QString &text)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        throw std::runtime_error("the WebSocket is not open");
    const qint64 written = m_socket.sendTextMessage(text);
    if (written < 0 || (written == 0 && !text.isEmpty()))
        throw std::runtime_error("the WebSocket did not take the frame: " + m_socket.errorString().toStdString());
}

void WebSocketTransport::close()
{
    m_finished = true;
    m_socket.close();
}

std::optional<int> WebSocketTransport::closeCode() const
{
    if (!m_connected)
        return std::nullopt;
    return static_cast<int>(m_socket.closeCode());
}

QString WebSocketTransport::closeReason() const
{
    return m_socket.closeReason();
}

LinkTransportFactory WebSocketTransport::factory()
{
    return [] { return std::make_unique<WebSocketTransport>(); };
}
