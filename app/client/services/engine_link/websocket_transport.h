#pragma once

#include "services/engine_link/link_transport.h"

#include <QWebSocket>

/// The engine link's connection over a real WebSocket. A loopback host is always reached directly;
/// any other host through the system's proxy settings.
class WebSocketTransport final : public LinkTransport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject *parent = nullptr);
    ~WebSocketTransport() override;

    void open(const QUrl &url) override;
    void sendText(const QString &text) override;
    void close() override;
    [[nodiscard]] std::optional<int> closeCode() const override;
    [[nodiscard]] QString closeReason() const override;

    static LinkTransportFactory factory();

private:
    QWebSocket m_socket;
    bool m_connected = false;
    bool m_finished = false;   // the handshake failed or the stream ended: nothing more is reported
};
