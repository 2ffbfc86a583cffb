#pragma once

#include "services/engine_link/link_transport.h"

#include <memory>

class QWebSocket;

/// The engine link's connection over a real WebSocket, opened through `connectEngineSocket` so that
/// an engine on this computer is always reached without a proxy.
class WebSocketTransport final : public LinkTransport
{
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject *parent = nullptr);
    ~WebSocketTransport() override;

    void open(const QUrl &url) override;
    void sendText(const QString &text) override;
    void close() override;
    [[nodiscard]] std::optional<int> closeCode() const override;
    [[nodiscard]] QString closeReason() const override;
    [[nodiscard]] std::optional<LinkConnectionEnds> connectionEnds() const override;

    static LinkTransportFactory factory();

private:
    std::unique_ptr<QWebSocket> m_socket;
    bool m_connected = false;
    bool m_finished = false;        // the handshake failed or the stream ended: nothing more is reported
    bool m_ended = false;           // the stream of a connected socket ended
    bool m_endedAbnormally = false; // ... by breaking off rather than closing
};
