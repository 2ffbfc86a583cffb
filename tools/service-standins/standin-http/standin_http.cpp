/*
 * Runs a small HTTP server on Qt's event loop that gives one answer per connection and can
 * misbehave on request. accept() wires up each socket, read() gathers bytes until a whole request
 * is there, respond() chooses between the path's knob and the handler, and send() writes the
 * answer with any transfer fault. Sockets left open on purpose are kept in `m_held` until close()
 * aborts them.
 */
#include "standin_http.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Bounds only a head that has not ended yet; the body is not measured against it.
constexpr qsizetype kMaxHead = 64 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    default:
        return status >= 500 ? "Server Error" : "Status";
    }
}
} // namespace

StandinHttpServer::StandinHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_server(std::make_unique<QTcpServer>(this))
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &StandinHttpServer::accept);
}

StandinHttpServer::~StandinHttpServer()
{
    close();
    // Its connections go with it, and each one's goodbye still reaches the buffers: end them while
    // the members stand.
    m_server.reset();
}

bool StandinHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 StandinHttpServer::port() const
{
    return m_server->serverPort();
}

QString StandinHttpServer::baseUrl() const
{
    const QHostAddress address = m_server->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                             : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

void StandinHttpServer::close()
{
    m_server->close();
    // A held client may have left already; its QPointer is then null once the socket is deleted.
    for (const auto &socket : m_held)
        if (socket)
            socket->abort();
    m_held.clear();
}

void StandinHttpServer::setKnob(const QString &path, StandinKnob knob)
{
    m_knobs.insert(path, std::move(knob));
}

void StandinHttpServer::clearKnobs()
{
    m_knobs.clear();
}

void StandinHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // Deleted later because this runs inside the socket's own signal.
            socket->deleteLater();
        });
    }
}

void StandinHttpServer::read(QTcpSocket *socket)
{
    // A request may arrive in several pieces, so bytes collect per socket and the head is parsed
    // again from the start on each call until the request is complete.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > kMaxHead)
            socket->abort();
        return;
    }
    StandinRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const qsizetype mark = target.indexOf('?');
    request.path = QString::fromUtf8(mark < 0 ? target : target.left(mark));
    request.query = mark < 0 ? QString() : QString::fromUtf8(target.mid(mark + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line that ends the head. With headEnd at 80 and a content-length of 20,
    // the request is complete at 104 bytes. Without the header the length is 0.
    if (buffer.size() - (headEnd + 4) < length)
        return; // the body is still coming
    request.body = buffer.mid(headEnd + 4, length);
    // `buffer` refers to the entry removed here and must not be used afterwards; the request holds
    // its own copies.
    m_buffers.remove(socket);
    respond(socket, request);
}

void StandinHttpServer::respond(QTcpSocket *socket, const StandinRequest &request)
{
    // Counted and announced before the knob lookup, so dropped and unanswered requests count too,
    // and a directly connected slot can still set a knob for this request.
    m_hits[request.path] += 1;
    emit requestSeen(request.path);
    std::optional<StandinKnob> knob;
    if (auto found = m_knobs.find(request.path); found != m_knobs.end()) {
        // Copied before the erase, because a one-time knob leaves the map here but is still needed
        // down to send().
        knob = *found;
        if (found->once)
            m_knobs.erase(found);
    }
    if (knob && knob->drop) {
        socket->abort();
        return;
    }
    if (knob && knob->noHead) {
        m_held.push_back(socket);
        return;
    }
    StandinResponse response;
    // A knob with only `location` or `stallBody` falls through to the handler, and send() then
    // applies it to the normal answer. `body` wins over `error`, and without a status either goes
    // out as 200.
    if (knob && (knob->status || knob->error || knob->body)) {
        response.status = knob->status.value_or(200);
        if (knob->body)
            response.body = *knob->body;
        else if (knob->error)
            response.body = "{\"error\":\"" + *knob->error + "\"}";
    } else {
        response = m_handler(request);
    }
    send(socket, response, knob);
}

void StandinHttpServer::send(QTcpSocket *socket, const StandinResponse &response,
                             const std::optional<StandinKnob> &knob)
{
    // The copy outlives the caller's response while the timer runs, and its zeroed delay lets the
    // second pass go on to the head. The guard covers a client that leaves in the meantime.
    if (response.lateHeadMs > 0) {
        StandinResponse now = response;
        now.lateHeadMs = 0;
        QTimer::singleShot(response.lateHeadMs, this, [this, guard = QPointer<QTcpSocket>(socket), now, knob] {
            if (guard)
                send(guard, now, knob);
        });
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    head += "content-type: " + response.contentType + "\r\n";
    // Announces the full size even when a fault below sends less, so the client can tell that the
    // body is incomplete.
    head += "content-length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (knob && knob->location)
        head += "location: " + *knob->location + "\r\n";
    head += "connection: close\r\n\r\n";
    if (knob && knob->stallBody) {
        // Half is rounded down: of 11 bytes, 5 are sent.
        socket->write(head + response.body.left(response.body.size() / 2));
        m_held.push_back(socket);
        return;
    }
    if (response.stallAfter) {
        socket->write(head + response.body.left(*response.stallAfter));
        m_held.push_back(socket);
        return;
    }
    if (response.dropAfter) {
        socket->write(head + response.body.left(*response.dropAfter));
        // abort() discards whatever is still queued, so the partial body is pushed out first.
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(head + response.body);
    // Unlike abort(), this closes only after the pending bytes are written.
    socket->disconnectFromHost();
}
