/*
 * Lets a test script what an HTTP client gets back, including replies that never finish, and look
 * at the exact bytes the client sent. Queued replies are used up one per complete request, in
 * order and across all connections; a request that finds the queue empty gets a 500. The work is
 * done in Qt signal handlers, so the event loop must run for a request to be answered.
 * statusDocument() builds a status body that can serve as such a reply.
 */
#pragma once

#include "kit/json.h"

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>

/// A loopback HTTP server on a free port that answers each request with the next scripted reply
/// and records what it received. A reply may hold back its head or its body for ever.
class ScriptedHttpServer : public QObject
{
public:
    struct Reply
    {
        // Whole sends everything and closes. HeadOnly announces the body's length but never sends
        // the body, and Silent sends nothing; both leave the connection open, so it is the client
        // that has to give up.
        enum class Mode { Whole, Silent, HeadOnly };
        Mode mode = Mode::Whole;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    ScriptedHttpServer()
    {
        // Port 0 makes the system choose a free one. Listening already in the constructor lets
        // port() be used right after it.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    void push(Reply reply) { m_script.push_back(std::move(reply)); }
    void reply(int status, QByteArray body) { push({Reply::Mode::Whole, status, std::move(body)}); }
    /// Every request received in full, as raw bytes.
    [[nodiscard]] const QList<QByteArray> &requests() const { return m_requests; }

private:
    void onData(QTcpSocket *socket)
    {
        // A request can arrive in several pieces, so the bytes are kept per socket until all of it
        // is there.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        // Without this header the length stays 0 and the request ends with its head.
        // "content-length:" has 15 characters, and trimmed() also removes the carriage return that
        // splitting at the line feed leaves.
        for (const QByteArray &line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 stands for the two line ends that close the head: a head of 120 bytes and a body
        // of 30 need 154 bytes.
        if (buffer.size() < headEnd + 4 + length)
            return;
        m_requests.append(buffer.left(headEnd + 4 + length));
        buffer.clear();
        // Taken as a copy, because the entry is popped before the reply is sent.
        const Reply reply = m_script.empty() ? Reply{Reply::Mode::Whole, 500, "no reply scripted", "text/plain"}
                                             : m_script.front();
        if (!m_script.empty())
            m_script.pop_front();
        if (reply.mode == Reply::Mode::Silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType
                          + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
                          + "\r\nConnection: close\r\n\r\n";
        socket->write(head);
        if (reply.mode == Reply::Mode::HeadOnly)
            return;
        socket->write(reply.body);
        // The socket closes only after the written bytes have gone out.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<Reply> m_script;
    QList<QByteArray> m_requests;
    std::map<QTcpSocket *, QByteArray> m_buffers;
};

/// A status document with every key, in phase running; `edits` replace members ("" removes it).
inline QByteArray statusDocument(std::initializer_list<std::pair<const char *, const char *>> edits = {})
{
    auto doc = parseJson(R"({"schema":1,"phase":"running","step":null,"steps":null,"label_key":null,"label":null,)"
                         R"("fraction":null,"engine_version":"1.0.0-standin","app_version":"1.0.0",)"
                         R"("helper_version":"1.0.0","failure_class":null,"message":null,"port":6789,)"
                         R"("image_port":6790,"open_at_login":true,"notices":[]})")
                   ->as_object();
    // Each value is JSON text, so null is written as "null" and a string needs its own quotes
    // inside the C++ literal. Edits apply in order; the last one for a key wins.
    for (const auto &[key, value] : edits) {
        if (std::string_view(value).empty())
            doc.erase(key);
        else
            doc[key] = *parseJson(value);
    }
    return QByteArray::fromStdString(encodeJson(doc));
}
