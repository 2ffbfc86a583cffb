/*
 * Accepting, reading and answering all happen in Qt signal handlers, so a request gets its answer
 * only while the event loop runs. The status and body are read when a request's head is complete,
 * so a test may change them between requests. Requests must come one at a time, because the
 * connections share one buffer.
 */
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>
#include <vector>

/// An HTTP server on 127.0.0.1 that gives every request the same canned answer and records the
/// request lines. Lives on the main thread; the test's event pumping serves it.
class LoopbackStub
{
public:
    bool listen(int port)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer += socket->readAll().toStdString();
                    // A blank line ends the head. Until it has come, the bytes stay buffered for
                    // the next readyRead.
                    const auto end = m_buffer.find("\r\n\r\n");
                    if (end == std::string::npos)
                        return;
                    requests.push_back(m_buffer.substr(0, m_buffer.find("\r\n")));
                    m_buffer.clear();
                    const std::string reply = "HTTP/1.1 " + status
                                              + "\r\nContent-Type: application/json\r\nContent-Length: "
                                              + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    socket->write(reply.data(), static_cast<qint64>(reply.size()));
                    // Closes only after the pending reply bytes are written.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // False when the port is taken, which callers must check.
        return m_server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }

    std::string status = "200 OK";
    std::string body = "{}";
    std::vector<std::string> requests;

private:
    QTcpServer m_server;
    std::string m_buffer;
};
