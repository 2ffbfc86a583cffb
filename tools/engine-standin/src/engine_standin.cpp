/*
 * Runs a small HTTP and WebSocket server that answers engine requests from scripts, handlers or
 * defaults, and records what it was asked. routeHttp() peeks at each request on the two TCP ports:
 * an upgrade on the main port moves to the WebSocket server, and other requests get one HTTP
 * answer and a close. A text frame goes through onText(), which records it and picks a
 * StandinStep, then perform() turns the step into frames and send() writes them. Mix, world and
 * state store are shared with the installed answers. Recorded frames, scripts and counters outlive
 * stop(), so a restarted server continues with them.
 */
#include "engine_standin.h"

#include "standin_pack_answers.h"

#include "kit/json.h"
#include "standin_engine_answers.h"
#include "standin_state_store.h"
#include "standin_transport.h"
#include "standin_world.h"

#include <boost/json/parse.hpp>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace {

// Limit of one peek in routeHttp(). A header whose blank line is not found within these 16384
// bytes is answered with 400.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;

QByteArray statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Sends a whole response and then ends the connection, so a socket serves one request.
// Content-Length counts the bytes of the body, and disconnectFromHost() waits for the pending
// bytes to be written before it closes.
void writeHttp(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    socket->write(out);
    socket->disconnectFromHost();
}

// Draws a 64 by 64 picture in one colour. The id's hash modulo 360 gives a hue from 0 to 359, so
// an id keeps its colour from one request to the next, while two different ids may share one.
QByteArray placeholderPng(const QByteArray &id)
{
    QImage image(64, 64, QImage::Format_RGB32);
    const auto hash = qHash(id);
    image.fill(QColor::fromHsv(static_cast<int>(hash % 360), 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A missing or non-text action yields an empty string, so such frames are still recorded and
// looked up under the empty name.
std::string actionOf(const json::object &request)
{
    if (auto a = jsonString(request, "action"))
        return std::string(*a);
    return {};
}

} // namespace

StandinStep StandinStep::reply(json::object fields)
{
    StandinStep s;
    s.kind = Kind::Reply;
    s.fields = std::move(fields);
    return s;
}

// busyStatus keeps its default "processing"; a caller that needs another status sets it on the
// returned step.
StandinStep StandinStep::busy(std::optional<json::value> retryHint, std::optional<std::string> heldBy)
{
    StandinStep s;
    s.kind = Kind::Busy;
    s.retryHint = std::move(retryHint);
    s.heldBy = std::move(heldBy);
    return s;
}

// The count is stored as given. perform() raises anything below 1 to 1.
StandinStep StandinStep::chunked(json::object fields, int totalChunks)
{
    StandinStep s;
    s.kind = Kind::Chunked;
    s.fields = std::move(fields);
    s.totalChunks = totalChunks;
    return s;
}

// The fields are merged after `error` is set, so a field named "error" or "status" replaces the
// standard one.
StandinStep StandinStep::refuse(std::string error, json::object fields)
{
    StandinStep s;
    s.kind = Kind::Refuse;
    s.refusal = std::move(error);
    s.fields = std::move(fields);
    return s;
}

StandinStep StandinStep::silence()
{
    StandinStep s;
    s.kind = Kind::Silence;
    return s;
}

StandinStep StandinStep::drop()
{
    StandinStep s;
    s.kind = Kind::Drop;
    return s;
}

StandinStep StandinStep::close(int code, QString reason)
{
    StandinStep s;
    s.kind = Kind::Close;
    s.closeCode = code;
    s.closeReason = std::move(reason);
    return s;
}

// The order matters: mix and state exist before the world receives a reference to this object, and
// the built-in handlers are set before the installers run, so an installer that sets the same
// action replaces the handler.
EngineStandin::EngineStandin(QObject *parent)
    : QObject(parent)
{
    m_mix = std::make_shared<standin::StandinMix>(standin::mixContent());
    m_state = std::make_shared<standin::StandinStateStore>();
    m_world = std::make_shared<standin::StandinWorld>(*this);
    m_boundary = new QTimer(this);
    // Fires once per arming. pushPlayback() sets the next wait itself, because section lengths
    // differ.
    m_boundary->setSingleShot(true);
    connect(m_boundary, &QTimer::timeout, this, &EngineStandin::pushPlayback);
    // The heartbeat reads: the transport as it stands.
    setHandler("get_playback_state", [this](const json::object &) {
        return json::object{{"playback", m_mix->transport.playback()}};
    });
    // The lambda looks up the transport when a request arrives, not when it is installed, so the
    // answer follows the current playback.
    setHandler("get_engine_state", [this](const json::object &) {
        standin::StandinTransport &transport = m_mix->transport;
        json::object state{
            {"audio_state", "ready"}, {"is_playing", transport.isPlaying()}, {"current_downbeat", transport.downbeat()}};
        return json::object{{"state", std::move(state)}};
    });
    standin::installEngineAnswers(*this);
    m_packCatalog = std::make_shared<standin::PackCatalog>();
    standin::installPackAnswers(*this, m_packCatalog);
}

// A null store is replaced by a fresh one, so stateStore() has something to refer to. Set the
// store before start(), since that is when the world restores what was kept.
void EngineStandin::setStateStore(std::shared_ptr<standin::StandinStateStore> store)
{
    m_state = store ? std::move(store) : std::make_shared<standin::StandinStateStore>();
}

// Connections are ended in the destructor body, while the maps and lists used by the disconnect
// handlers still exist.
EngineStandin::~EngineStandin()
{
    stop();
}

// Can be called again on a running server, because it stops the old one first. It fails on the
// first port that cannot be bound and leaves the reason in m_error, which a later success does not
// clear.
bool EngineStandin::start(const Options &options)
{
    stop();
    // What the engine kept is read back before it answers anyone.
    m_world->restore();
    m_options = options;
    m_main = std::make_unique<QTcpServer>();
    m_images = std::make_unique<QTcpServer>();
    // This server never listens itself. It receives sockets that the main port has already
    // accepted, which lets /healthz and WebSocket upgrades share one port.
    m_ws = std::make_unique<QWebSocketServer>(QStringLiteral("tavolune-engine-standin"),
                                              QWebSocketServer::NonSecureMode);
    connect(m_ws.get(), &QWebSocketServer::newConnection, this, &EngineStandin::onWebSocket);
    if (!m_main->listen(options.address, options.port)) {
        m_error = QStringLiteral("engine port: ") + m_main->errorString();
        return false;
    }
    if (!m_images->listen(options.address, options.imagePort)) {
        m_error = QStringLiteral("image port: ") + m_images->errorString();
        // Without this close a failed start would still accept connections on the engine port.
        m_main->close();
        return false;
    }
    connect(m_main.get(), &QTcpServer::newConnection, this, &EngineStandin::onMainConnection);
    connect(m_images.get(), &QTcpServer::newConnection, this, &EngineStandin::onImageConnection);
    return true;
}

void EngineStandin::stop()
{
    for (const auto &client : std::as_const(m_clients)) {
        if (client)
            client->abort();
    }
    m_clients.clear();
    for (const auto &held : std::as_const(m_heldUpgrades)) {
        if (held)
            held->abort();
    }
    m_heldUpgrades.clear();
    m_ws.reset();
    m_main.reset();
    m_images.reset();
}

// Gives the port really bound, which is how a caller learns the choice when the options asked for
// port 0. Before start() and after stop() it is 0.
quint16 EngineStandin::port() const
{
    return m_main ? m_main->serverPort() : 0;
}

quint16 EngineStandin::imagePort() const
{
    return m_images ? m_images->serverPort() : 0;
}

// New steps go behind those still queued, so two calls for one action play in call order.
void EngineStandin::script(const std::string &action, std::vector<StandinStep> steps)
{
    auto &queue = m_scripts[action];
    for (auto &s : steps)
        queue.push_back(std::move(s));
}

void EngineStandin::setHandler(const std::string &action, Handler handler)
{
    m_handlers[action] = std::move(handler);
}

// Returns a copy, so a wrapper can hold the old handler and then replace it through setHandler()
// without calling itself.
EngineStandin::Handler EngineStandin::handler(const std::string &action) const
{
    const auto it = m_handlers.find(action);
    return it == m_handlers.end() ? Handler{} : it->second;
}

// Calls the handler directly: nothing is recorded, no request id is marked as applied and no
// script step is used up. Any side effects of the handler itself still happen.
json::object EngineStandin::handlerAnswer(const std::string &action, const json::object &request) const
{
    const auto handler = m_handlers.find(action);
    json::object answer = handler == m_handlers.end() ? json::object{} : handler->second(request);
    if (!answer.contains("status"))
        answer["status"] = "success";
    return answer;
}

// Stored apart from the plain handlers. onText() looks here first, so a plain handler of the same
// action stays in place but is not reached by frames.
void EngineStandin::setAsyncHandler(const std::string &action, AsyncHandler handler)
{
    m_asyncHandlers[action] = std::move(handler);
}

// The status counts only while a body is set. Without one, answerHttp() sends 200 whatever was
// passed here.
void EngineStandin::setHealthzBody(std::optional<std::string> rawBody, int status)
{
    m_healthzOverride = std::move(rawBody);
    m_healthzStatus = status;
}

// Null erases the entry, so a stored knob is never null and knob() returns nullptr for both "never
// set" and "removed".
void EngineStandin::setKnob(const std::string &name, json::value value)
{
    if (value.is_null())
        m_knobs.erase(name);
    else
        m_knobs[name] = std::move(value);
}

// The pointer leads into the map. It stays valid while other knobs change, but not once this one
// is removed.
const json::value *EngineStandin::knob(const std::string &name) const
{
    const auto it = m_knobs.find(name);
    return it == m_knobs.end() ? nullptr : &it->second;
}

void EngineStandin::setImageBehaviour(const std::string &clipId, ImageBehaviour behaviour)
{
    m_imageBehaviours[clipId] = behaviour;
}

// Encodes the frame once for all clients and writes it directly, not through send(), so pushed
// frames carry no receive marks.
void EngineStandin::push(const json::object &frame)
{
    const QString text = QString::fromStdString(encodeJson(frame));
    for (const auto &client : std::as_const(m_clients)) {
        if (client)
            client->sendTextMessage(text);
    }
}

void EngineStandin::dropAll()
{
    for (const auto &client : std::as_const(m_clients)) {
        if (client)
            client->abort();
    }
}

void EngineStandin::closeAll(int code, const QString &reason)
{
    for (const auto &client : std::as_const(m_clients)) {
        if (client)
            client->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    }
}

// Sends the playback and arms the timer for the next boundary, whose timeout calls this method
// again. That loop keeps the pushes going during play, and a change made in between simply rearms
// the timer.
void EngineStandin::pushPlayback()
{
    m_world->keepAhead();
    push(json::object{{"event", "playback_state"}, {"playback", m_mix->transport.playback()}});
    // The next section start or the end, pushed when the position gets there.
    if (const auto wait = m_mix->transport.msToNextBoundary())
        m_boundary->start(static_cast<int>(std::min<std::int64_t>(*wait + 1, 24 * 3600 * 1000)));
    else
        m_boundary->stop();
}

void EngineStandin::pushMixView()
{
    push(json::object{{"event", "mix_view_updated"}, {"mix_content", standin::liveMixContent(*m_mix)}});
}

// Entries can be null or already closing, so the socket's state decides and not the length of the
// list.
int EngineStandin::connectionCount() const
{
    int n = 0;
    for (const auto &client : m_clients)
        n += client && client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

int EngineStandin::heldUpgradeCount() const
{
    int n = 0;
    for (const auto &held : m_heldUpgrades)
        n += held && held->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

// The flag is cleared first so that new upgrades take the direct path, and the list is emptied
// before the loop so that a socket is handed over once.
void EngineStandin::releaseHeldUpgrades()
{
    m_holdUpgrades = false;
    const QList<QPointer<QTcpSocket>> held = std::exchange(m_heldUpgrades, {});
    for (const auto &socket : held) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState || !m_ws)
            continue;
        // The WebSocket side now governs the socket's lifetime, so the automatic deletion set up
        // on accept has to go.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_ws->handleConnection(socket);
        // The request bytes arrived while the socket was held and will not be announced again.
        // Without this queued signal the handshake would wait for data that is already there.
        QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    }
}

// Updates the highest number seen and the highest number with no gap before it. Both start at -1,
// so 0 is the first one expected. For 0, 2, 1 the highest goes 0, 2, 2 and the gapless mark 0, 0,
// 2, with 2 waiting in `ahead` until 1 arrives. Frames without client_seq leave the marks alone.
void EngineStandin::noteReceived(const QWebSocket *socket, const json::object &request)
{
    const auto seq = jsonInt(request, "client_seq");
    if (!seq)
        return;
    ReceiveMarks &marks = m_marks[socket];
    marks.recvSeq = std::max(marks.recvSeq, *seq);
    // Repeats at or below the gapless mark are left out; stored here, they would sit at the front
    // of the set and block the loop below.
    if (*seq > marks.contiguousSeq)
        marks.ahead.insert(*seq);
    while (!marks.ahead.empty() && *marks.ahead.begin() == marks.contiguousSeq + 1) {
        marks.contiguousSeq = *marks.ahead.begin();
        marks.ahead.erase(marks.ahead.begin());
    }
}

// Untracked actions pass without being counted. A tracked action without a request id has nothing
// to compare and counts each time. The ids form one set across actions and connections, so a
// request repeated after a reconnect is recognised.
bool EngineStandin::applyOnce(const std::string &action, const json::object &request)
{
    if (!standin::isTrackedAction(action))
        return true;
    const auto id = jsonString(request, "request_id");
    if (id && !m_appliedIds.insert(std::string(*id)).second)
        return false;
    ++m_applied[action];
    return true;
}

int EngineStandin::appliedCount(const std::string &action) const
{
    const auto it = m_applied.find(action);
    return it == m_applied.end() ? 0 : it->second;
}

std::vector<json::object> EngineStandin::receivedFrames(const std::string &action) const
{
    std::vector<json::object> out;
    for (const auto &frame : m_received) {
        if (actionOf(frame) == action)
            out.push_back(frame);
    }
    return out;
}

// The index follows the order of connecting and stays valid after a connection has gone, because
// its frames are kept.
std::vector<json::object> EngineStandin::connectionFrames(std::size_t index) const
{
    return index < m_framesByConnection.size() ? m_framesByConnection[index] : std::vector<json::object>{};
}

// One signal may stand for several waiting connections, so the loop takes them until none is left.
void EngineStandin::onMainConnection()
{
    while (auto *socket = m_main->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { routeHttp(socket, true); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void EngineStandin::onImageConnection()
{
    while (auto *socket = m_images->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { routeHttp(socket, false); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Runs again on readyRead until the header is complete. Peeking leaves the bytes in place, so each
// call sees the request from its start.
void EngineStandin::routeHttp(QTcpSocket *socket, bool mainPort)
{
    // Peek, so that a WebSocket upgrade can be handed over with its request still unread.
    const QByteArray head = socket->peek(kMaxHeaderBytes);
    const auto end = head.indexOf("\r\n\r\n");
    // No blank line yet: return and wait for more bytes, unless the peek is already full.
    if (end < 0) {
        if (head.size() >= kMaxHeaderBytes)
            writeHttp(socket, 400, "text/plain", "header too large\n");
        return;
    }
    const QByteArray header = head.left(end);
    // Splitting at the line feed leaves a carriage return on each line, which the trimmed() calls
    // below remove.
    const auto lines = header.split('\n');
    const auto requestLine = lines.value(0).trimmed().split(' ');
    // Method, path and version are expected, as in "GET /healthz HTTP/1.1". Any other number of
    // parts is refused.
    if (requestLine.size() != 3) {
        writeHttp(socket, 400, "text/plain", "bad request line\n");
        return;
    }
    bool upgrade = false;
    for (const auto &line : lines) {
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "upgrade"
            && line.mid(colon + 1).trimmed().toLower() == "websocket")
            upgrade = true;
    }
    if (mainPort && upgrade && m_holdUpgrades) {
        // Cuts only the link to routeHttp(), so later bytes do not route the socket again. Its
        // deletion on disconnect stays, and the guarded pointer in the list turns null if the
        // client gives up.
        socket->disconnect(this);
        m_heldUpgrades.append(socket);
        return;
    }
    if (mainPort && upgrade) {
        socket->disconnect(this);
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_ws->handleConnection(socket);
        // The request bytes are already buffered; make the server look at them.
        QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        return;
    }
    // Consumes the header and the four bytes of the blank line. A request body would stay unread,
    // as only GET is answered.
    socket->read(end + 4);
    answerHttp(socket, requestLine.at(0), requestLine.at(1), mainPort);
}

std::string EngineStandin::healthzBody() const
{
    json::object build;
    build["version"] = m_options.buildVersion;
    build["root"] = m_options.buildRoot;
    build["flavor"] = m_options.buildFlavor;
    json::object body;
    body["role"] = "appserver";
    body["build"] = std::move(build);
    return encodeJson(body);
}

// Tries the routes in turn and ends in 404. The main port knows only /healthz, compared as a whole
// path, while the image port's fixed routes ignore a query.
void EngineStandin::answerHttp(QTcpSocket *socket, const QByteArray &method, const QByteArray &path, bool mainPort)
{
    if (method != "GET") {
        writeHttp(socket, 405, "text/plain", "only GET\n");
        return;
    }
    if (mainPort && path == "/healthz") {
        // Stores the number of frames received so far, so a test can tell whether a health check
        // came before or after a given frame.
        m_healthzServed.push_back(m_received.size());
        const std::string body = m_healthzOverride.value_or(healthzBody());
        writeHttp(socket, m_healthzOverride ? m_healthzStatus : 200, "application/json",
                  QByteArray::fromStdString(body));
        return;
    }
    // Maps a path to its key in the behaviour file and its default body. A null body means 404
    // until the file says otherwise; a body given there without a status still goes out with 404.
    static const std::map<QByteArray, std::pair<const char *, const char *>> kRoutes = {
        {"/health", {"health", R"({"status":"ok"})"}},
        {"/host/status",
         {"host_status", R"({"schema":1,"reachable":true,"warm_ready":true,"warm_phase":"ready",)"
                         R"("status_text":"Ready to mix","detail_text":"","menu_kinds":[]})"}},
        {"/host/join-link", {"join_link", nullptr}},
        {"/host/update-check", {"update_check", R"({"verdict":"up_to_date"})"}},
    };
    // "/host/status?x=1" is looked up as "/host/status".
    const QByteArray route = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    if (const auto it = kRoutes.find(route); !mainPort && it != kRoutes.end()) {
        int status = it->second.second ? 200 : 404;
        QByteArray body = it->second.second ? QByteArray(it->second.second) : QByteArray("not found\n");
        int delayMs = 0;
        if (!m_behaviourFile.empty()) {
            // Opened anew for each request, so an edit takes effect on the next one. A file that
            // cannot be opened or parsed leaves the defaults in force.
            QFile file(QString::fromStdString(m_behaviourFile));
            if (file.open(QIODevice::ReadOnly)) {
                boost::system::error_code ec;
                const auto all = json::parse(file.readAll().toStdString(), ec);
                const json::value *entry = !ec && all.is_object() ? all.get_object().if_contains(it->second.first)
                                                                  : nullptr;
                if (entry && entry->is_object()) {
                    const auto &e = entry->get_object();
                    if (const auto *s = e.if_contains("status"); s && s->is_int64())
                        status = static_cast<int>(s->get_int64());
                    // A JSON string is sent as its bare text, which also allows bodies that are
                    // not JSON; any other value is sent encoded.
                    if (const auto *b = e.if_contains("body"))
                        body = QByteArray::fromStdString(b->is_string() ? std::string(b->get_string())
                                                                        : encodeJson(*b));
                    if (const auto *d = e.if_contains("delay_ms"); d && d->is_int64())
                        delayMs = static_cast<int>(d->get_int64());
                }
            }
        }
        // The socket is the timer's context, so the delayed answer is cancelled if the socket is
        // deleted first.
        if (delayMs > 0)
            QTimer::singleShot(delayMs, socket,
                               [socket, status, body] { writeHttp(socket, status, "application/json", body); });
        else
            writeHttp(socket, status, "application/json", body);
        return;
    }
    if (!mainPort && path.startsWith("/images/") && path.endsWith(".png")) {
        // Removes the 8 characters of "/images/" and the 4 of ".png": "/images/abc.png" has 15,
        // which leaves the 3 of "abc".
        const QByteArray id = path.mid(8, path.size() - 8 - 4);
        if (id.isEmpty() || id.contains('/')) {
            writeHttp(socket, 404, "text/plain", "no such image\n");
            return;
        }
        // The clip's own behaviour wins, then the one stored under "*", then a plain picture.
        auto behaviour = m_imageBehaviours.find(id.toStdString());
        if (behaviour == m_imageBehaviours.end())
            behaviour = m_imageBehaviours.find("*");
        switch (behaviour == m_imageBehaviours.end() ? ImageBehaviour::Picture : behaviour->second) {
        case ImageBehaviour::Picture:
            writeHttp(socket, 200, "image/png", placeholderPng(id));
            break;
        case ImageBehaviour::Missing:
            writeHttp(socket, 404, "text/plain", "no such image\n");
            break;
        case ImageBehaviour::Slow:
            QTimer::singleShot(m_slowImageDelayMs, socket,
                               [socket, png = placeholderPng(id)] { writeHttp(socket, 200, "image/png", png); });
            break;
        case ImageBehaviour::Oversized: {
            QByteArray body = placeholderPng(id);
            // Zero bytes after the picture bring the body to exactly kOversizedImageBytes,
            // 17,825,792 bytes.
            body.append(QByteArray(kOversizedImageBytes - body.size(), '\0'));
            writeHttp(socket, 200, "image/png", body);
            break;
        }
        }
        return;
    }
    writeHttp(socket, 404, "text/plain", "not found\n");
}

void EngineStandin::onWebSocket()
{
    while (auto *socket = m_ws->nextPendingConnection()) {
        m_clients.append(socket);
        // Taken before the list grows, so it is the position of the entry added next: the first
        // connection gets 0.
        m_connectionIndex[socket] = m_framesByConnection.size();
        m_framesByConnection.emplace_back();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            // Marks and index are keyed by address. They must go with the socket, or a later one
            // at the same address would inherit them.
            m_marks.erase(socket);
            m_connectionIndex.erase(socket);
            socket->deleteLater();
        });
        emit clientConnected();
    }
}

// Recording and receive marks come before any decision, so they also cover frames that get no
// answer. After that, silence beats the starting worker, which beats scripts, then async handlers,
// then the usual step.
void EngineStandin::onText(QWebSocket *socket, const QString &text)
{
    auto parsed = parseJson(text.toStdString());
    if (!parsed || !parsed->is_object())
        return; // the engine ignores frames it cannot read
    const json::object request = parsed->get_object();
    m_received.push_back(request);
    if (const auto index = m_connectionIndex.find(socket); index != m_connectionIndex.end())
        m_framesByConnection[index->second].push_back(request);
    noteReceived(socket, request);
    const std::string action = actionOf(request);
    if (m_silent) {
        emit frameReceived(QString::fromStdString(action));
        return;
    }
    // Returns before the scripts are consulted, so queued steps wait until the worker is up. The
    // "error" status in the fields replaces the "success" that perform() sets for a reply.
    if (m_workerStarting) {
        emit frameReceived(QString::fromStdString(action));
        perform(socket, request,
                StandinStep::reply(json::object{{"status", "error"},
                                                {"code", "worker_unavailable"},
                                                {"message", "the engine worker is starting"}}));
        return;
    }
    const auto script = m_scripts.find(action);
    const bool scripted = script != m_scripts.end() && !script->second.empty();
    // A queued script step takes precedence; once the queue is empty the async handler is used
    // again. This path does not pass through applyOnce(), so its requests do not show in
    // appliedCount().
    if (const auto later = m_asyncHandlers.find(action); !scripted && later != m_asyncHandlers.end()) {
        emit frameReceived(QString::fromStdString(action));
        // The answer may come after this object or the socket has gone, so both are checked when
        // it does.
        QPointer<EngineStandin> self(this);
        QPointer<QWebSocket> guard(socket);
        later->second(request, [self, guard, request](json::object fields) {
            if (self && guard)
                self->perform(guard, request, StandinStep::reply(std::move(fields)));
        });
        return;
    }
    // A repeated tracked id is answered again but not applied twice.
    const StandinStep step = applyOnce(action, request) ? nextStep(action, request) : StandinStep::reply();
    // Emitted after the step was chosen, so a listener already sees the handler's effects and the
    // new applied count, but before the answer goes out.
    emit frameReceived(QString::fromStdString(action));
    if (step.delayMs > 0) {
        QPointer<QWebSocket> guard(socket);
        QTimer::singleShot(step.delayMs, this, [this, guard, request, step] {
            if (guard)
                perform(guard, request, step);
        });
    } else {
        perform(socket, request, step);
    }
}

// Uses up one scripted step if there is one, even for an action that normally gets no answer.
// Otherwise such actions stay silent, a handler supplies the fields, and anything left gets a bare
// success.
StandinStep EngineStandin::nextStep(const std::string &action, const json::object &request)
{
    auto it = m_scripts.find(action);
    if (it != m_scripts.end() && !it->second.empty()) {
        StandinStep step = std::move(it->second.front());
        it->second.pop_front();
        return step;
    }
    if (standin::answersNothing(action))
        return StandinStep::silence();
    if (auto h = m_handlers.find(action); h != m_handlers.end())
        return StandinStep::reply(h->second(request));
    return StandinStep::reply();
}

// Builds the reply from the echoed request_id, a status and the step's fields, in that order, so
// fields can override the first two. Steps that send no reply return early.
void EngineStandin::perform(QWebSocket *socket, const json::object &request, const StandinStep &step)
{
    json::object reply;
    if (const auto *id = request.if_contains("request_id"))
        reply["request_id"] = *id;
    switch (step.kind) {
    case StandinStep::Kind::Silence:
        return;
    case StandinStep::Kind::Drop:
        socket->abort();
        return;
    case StandinStep::Kind::Close:
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(step.closeCode), step.closeReason);
        return;
    case StandinStep::Kind::Busy:
        reply["status"] = step.busyStatus;
        if (step.retryHint)
            reply["retry_hint"] = *step.retryHint;
        if (step.heldBy)
            reply["held_by"] = *step.heldBy;
        break;
    case StandinStep::Kind::Refuse:
        reply["status"] = "error";
        reply["error"] = step.refusal;
        for (const auto &member : step.fields)
            reply[member.key()] = member.value();
        break;
    case StandinStep::Kind::Reply:
    case StandinStep::Kind::Chunked:
        reply["status"] = "success";
        for (const auto &member : step.fields)
            reply[member.key()] = member.value();
        break;
    }
    // Set after the merge, so it replaces a field of the same name, and before the size is
    // measured, so chunking accounts for it.
    if (!m_hostInstallId.empty())
        reply["host_install_id"] = m_hostInstallId;
    // A scripted split needs no consent from the request. An ordinary reply is split only if the
    // request has accept_chunked true and a chunk size is set; busy and refusal answers stay
    // whole.
    int total = 1;
    if (step.kind == StandinStep::Kind::Chunked)
        total = std::max(1, step.totalChunks);
    else if (step.kind == StandinStep::Kind::Reply && jsonBool(request, "accept_chunked") == true && m_chunkBytes > 0)
        total = chunksNeeded(reply, m_chunkBytes);
    // A scripted split into one piece still goes out as a header and one chunk, which is why the
    // kind is tested along with the count.
    if (step.kind != StandinStep::Kind::Chunked && total == 1) {
        send(socket, std::move(reply));
        return;
    }
    for (json::object &frame : chunkFrames(reply, total))
        send(socket, std::move(frame));
}

// Reserves three bytes per piece and rounds up. With 250 bytes and a limit of 100 the room is 97,
// giving 3 pieces; chunkFrames() then cuts every 84 bytes, and a piece grown by three still fits.
int EngineStandin::chunksNeeded(const json::object &reply, std::size_t maxBytes)
{
    const std::size_t size = encodeJson(reply).size();
    if (maxBytes == 0 || size <= maxBytes)
        return 1;
    // A cut moved back to a character start lengthens the next piece by up to three bytes.
    const std::size_t room = maxBytes > 4 ? maxBytes - 3 : 1;
    return static_cast<int>((size + room - 1) / room);
}

// The piece length is rounded up so that the pieces cover the whole text. With 6 bytes and 5
// pieces the length is 2: three pieces carry text and the last two are empty, so the count in the
// header still holds.
std::vector<json::object> EngineStandin::chunkFrames(const json::object &reply, int totalChunks)
{
    const std::string whole = encodeJson(reply);
    const int total = std::max(1, totalChunks);
    const json::value id = reply.contains("request_id") ? reply.at("request_id") : json::value(nullptr);
    std::vector<json::object> frames;
    frames.push_back(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}});
    const std::size_t piece = (whole.size() + static_cast<std::size_t>(total) - 1) / static_cast<std::size_t>(total);
    // Each piece travels as text of its own, so a cut moves back to the start of a UTF-8 character.
    const auto cutAt = [&whole](std::size_t at) {
        at = std::min(whole.size(), at);
        // Bytes of the form 10xxxxxx continue a character. If a two-byte character fills bytes 4
        // and 5, a cut at 5 moves back to 4. The end of one piece and the start of the next use
        // the same function, so no byte is lost or doubled.
        while (at > 0 && at < whole.size() && (static_cast<unsigned char>(whole[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    for (int seq = 0; seq < total; ++seq) {
        const std::size_t from = cutAt(static_cast<std::size_t>(seq) * piece);
        const std::size_t to = cutAt(static_cast<std::size_t>(seq + 1) * piece);
        frames.push_back(json::object{{"chunk_of", id}, {"seq", seq}, {"data", whole.substr(from, to - from)}});
    }
    return frames;
}

// Adds the marks as they stand when the frame leaves, which for a delayed answer may include
// frames that came after its request. On a chunk they sit beside `data`, outside the split text.
void EngineStandin::send(QWebSocket *socket, json::object frame)
{
    if (m_reportsReceiveMarks) {
        const ReceiveMarks &marks = m_marks[socket];
        frame["recv_seq"] = marks.recvSeq;
        if (m_reportsContiguousMark)
            frame["recv_contiguous_seq"] = marks.contiguousSeq;
    }
    socket->sendTextMessage(QString::fromStdString(encodeJson(frame)));
}
