/*
 * Plays the engine's side of the link on loopback: each dial takes the next queued admission, and
 * an accepted WebSocket becomes a connection record with its own counters and receive marks. A
 * frame the link writes is checked for its sequence number, then answered by a seeded dice roll
 * with success, a refusal, a busy status, a late reply, chunks or silence. What was received,
 * applied and answered goes into a ledger, and broken protocol rules into a list of violations,
 * both read by the scenario afterwards. All replies leave through one send function, which stamps
 * the marks and keeps the sent count that the scenario compares with what the link has read.
 */
#include "scripted_engine.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <numeric>

namespace {

std::string text(const json::object &frame, std::string_view key)
{
    return std::string(jsonString(frame, key).value_or(""));
}

const char *const kBusyStatuses[] = {"processing", "overloaded", "warming"};

/// A retry hint as engines send it: a number of milliseconds (sometimes past every budget), a text
/// that is no number, or none.
void addRetryHint(json::object &reply, int pick)
{
    // Picks 0 to 5 give 0, 450, 900, 1350, 1800 and 2250 ms.
    if (pick < 6)
        reply["retry_hint"] = std::int64_t(pick * 450);
    else if (pick == 6)
        reply["retry_hint"] = 9000;
    else if (pick == 7)
        reply["retry_hint"] = "soon";
    // else: no hint
}

} // namespace

// Dials land on a plain TCP server and reach the WebSocket server only when admitted, so a dial
// can be dropped or stalled before any handshake. Port 0 lets the system pick a free one, and a
// failed listen is recorded as a violation instead of thrown.
ScriptedEngine::ScriptedEngine(std::uint64_t seed, QObject *parent)
    : QObject(parent)
    , m_rng(seed)
    , m_ws(QStringLiteral("scripted engine"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcp.nextPendingConnection())
            admit(socket);
    });
    connect(&m_ws, &QWebSocketServer::newConnection, this, &ScriptedEngine::accepted);
    if (!m_tcp.listen(QHostAddress::LocalHost, 0))
        m_violations.push_back("the engine could not listen on loopback");
}

ScriptedEngine::~ScriptedEngine()
{
    // The sockets are children of this object and outlive the connection records, which are
    // members. Their signals are cut first, or a late disconnect would write into a freed record.
    for (const auto &c : m_connections)
        if (c->socket)
            c->socket->disconnect(this);
    m_ws.close();
    m_tcp.close();
}

// Calm turns every later roll into 0, which is plain success, and forgets queued admissions so
// that new dials are accepted. Replies already held stay held until they are released, and stalled
// dials stay stalled.
void ScriptedEngine::setCalm(bool calm)
{
    m_calm = calm;
    if (calm)
        m_admissions.clear();
}

// Counts only stalled dials whose socket is still connected: one the link has given up on must
// drop out, because the scenario expects this number to equal its own unanswered dials.
int ScriptedEngine::stalledDials() const
{
    return static_cast<int>(std::count_if(m_stalled.begin(), m_stalled.end(), [](const QPointer<QTcpSocket> &s) {
        return s && s->state() == QAbstractSocket::ConnectedState;
    }));
}

void ScriptedEngine::admit(QTcpSocket *socket)
{
    ++m_dials;
    Admission admission = Admission::Accept;
    if (!m_admissions.empty()) {
        admission = m_admissions.front();
        m_admissions.pop_front();
    }
    switch (admission) {
    case Admission::Accept:
        m_ws.handleConnection(socket);
        return;
    case Admission::DropAtOnce:
        socket->abort();
        return;
    case Admission::DropDuringUpgrade:
        // The first readable bytes are the link's upgrade request, so the connection breaks after
        // the request was sent and before any answer.
        connect(socket, &QTcpSocket::readyRead, socket, &QTcpSocket::abort);
        return;
    case Admission::Stall:
        m_stalled.emplace_back(socket);
        return;
    }
}

void ScriptedEngine::accepted()
{
    while (QWebSocket *socket = m_ws.nextPendingConnection()) {
        socket->setParent(this); // the server hands its connections over to the caller
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->peerPort = socket->peerPort();
        // The handlers keep this raw pointer. It stays valid because records are never removed
        // here, and growth of the vector moves only the owning pointers.
        Connection *c = connection.get();
        m_connections.push_back(std::move(connection));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, c](const QString &message) { onText(c, message); });
        connect(socket, &QWebSocket::disconnected, this, [c] {
            c->open = false;
            c->gone = true;
        });
    }
}

// Searches from the newest record back, since ended connections stay in the list.
ScriptedEngine::Connection *ScriptedEngine::current() const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if ((*it)->open && (*it)->socket)
            return it->get();
    return nullptr;
}

ScriptedEngine::Connection *ScriptedEngine::find(const QWebSocket *socket) const
{
    for (const auto &c : m_connections)
        if (c->socket == socket)
            return c.get();
    return nullptr;
}

void ScriptedEngine::onText(Connection *connection, const QString &message)
{
    ++connection->received;
    const auto parsed = parseJson(message.toStdString());
    if (!parsed || !parsed->is_object()) {
        m_violations.push_back("the link wrote a frame that is no JSON object: " + message.left(80).toStdString());
        return;
    }
    const json::object &frame = parsed->get_object();
    const std::string action = text(frame, "action");
    const std::optional<std::int64_t> seq = jsonInt(frame, "client_seq");
    // The highest number seen sets the expectation, so a gap is reported once. If 4 is followed by
    // 7, that is a violation, 8 is then accepted, and the contiguous mark stays at 4.
    const std::int64_t expected = connection->recvSeq + 1;
    if (!seq || *seq != expected) {
        m_violations.push_back("connection " + std::to_string(connection->peerPort) + ": frame " +
                               std::to_string(connection->received) + " (" + action + ") carried client_seq " +
                               (seq ? std::to_string(*seq) : std::string("none")) + ", expected " +
                               std::to_string(expected));
    }
    // The marks move before the frame is answered, so the reply already acknowledges it.
    if (seq) {
        if (*seq == connection->contiguous + 1)
            connection->contiguous = *seq;
        connection->recvSeq = std::max(connection->recvSeq, *seq);
    }

    if (const auto probe = jsonInt(frame, "probe"))
        answerProbe(connection, frame, *probe);
    else if (const auto mark = jsonInt(frame, "chaos_tap"))
        answerTap(connection, frame, *mark);
    else if (frame.contains("request_id"))
        sendTo(connection, json::object{{"request_id", frame.at("request_id")}, {"status", "success"}});
}

void ScriptedEngine::answerProbe(Connection *connection, const json::object &frame, std::int64_t probe)
{
    // Counts every copy that arrives, retries included; the scenario allows at most three per
    // request.
    ++m_ledger.probeFrames[probe];
    const bool chunkable = jsonBool(frame, "accept_chunked") == true;
    json::object reply{{"request_id", frame.at("request_id")}, {"probe", probe}};
    // A status enters the ledger when it is chosen, even if the reply is then held or cut off.
    auto answer = [&](const char *status) {
        reply["status"] = status;
        m_ledger.probeStatuses[probe].insert(status);
    };
    const int r = m_calm ? 0 : roll(100);
    if (r < 50) {
        answer("success");
    } else if (r < 62) {
        answer(kBusyStatuses[roll(2)]);
        reply["held_by"] = "library scan";
        addRetryHint(reply, roll(9));
    } else if (r < 67) {
        answer("error");
        reply["error"] = "refused by the script";
    } else if (r < 71) {
        // This busy status comes without a hint or a holder, unlike the branch above, which draws
        // from the first two statuses.
        answer("warming");
    } else if (r < 81) {
        answer("success");
        m_held.push_back({connection->socket, std::move(reply)});
        return;
    } else if (chunkable) {
        answer("success");
        reply["rows"] = json::array{"one", "two", "three", "four", "five", "six"};
        sendChunked(connection, reply, r >= 95);
        return;
    } else {
        answer("success");
    }
    sendTo(connection, std::move(reply));
}

void ScriptedEngine::answerTap(Connection *connection, const json::object &frame, std::int64_t mark)
{
    const std::string id = text(frame, "request_id");
    if (id.empty()) {
        m_violations.push_back("gesture " + std::to_string(mark) + " went out without a request_id");
        return;
    }
    // The engine remembers the ids it acted on: a repeat is answered again, never applied again.
    if (const auto known = m_ledger.tapFinalStatus.find(id); known != m_ledger.tapFinalStatus.end()) {
        if (!known->second.empty())
            sendTo(connection, json::object{{"request_id", id}, {"status", known->second}, {"chaos_tap", mark}});
        return;
    }
    json::object reply{{"request_id", id}, {"chaos_tap", mark}};
    // Makes the status final for this id, so a redelivery gets the same answer without a new roll.
    auto settle = [&](const char *status, bool applied) {
        reply["status"] = status;
        m_ledger.tapFinalStatus[id] = status;
        m_ledger.tapAnswers[mark].insert(status);
        if (applied)
            m_ledger.tapAppliedIds[mark].insert(id);
    };
    const int r = m_calm ? 0 : roll(100);
    if (r < 55) {
        settle("success", true);
    } else if (r < 63) {
        settle("error", false);
        reply["code"] = "not_now";
    } else if (r < 67) {
        settle("superseded", false);
    } else if (r < 70) {
        // Counts as applied, matching the scenario, which accepts an applied outcome after either
        // "success" or "ignored".
        settle("ignored", true);
    } else if (r < 82) {
        // A busy answer is not final: the id stays out of the final statuses, so a retry under the
        // same id is rolled afresh.
        const char *status = kBusyStatuses[roll(3)];
        reply["status"] = status;
        reply["held_by"] = "mix worker";
        m_ledger.tapAnswers[mark].insert(status);
        addRetryHint(reply, roll(9));
    } else if (r < 92) {
        // Applied, but the answer comes late (or never, if its connection breaks first).
        settle("success", true);
        m_held.push_back({connection->socket, std::move(reply)});
        return;
    } else {
        // Applied and never answered: the answer is lost on the way.
        settle("success", true);
        return;
    }
    sendTo(connection, std::move(reply));
}

void ScriptedEngine::sendChunked(Connection *connection, const json::object &reply, bool dropMidway)
{
    const std::string whole = encodeJson(reply);
    const int total = 1 + roll(4);
    const json::value id = reply.at("request_id");
    std::vector<std::string> pieces;
    // Rounding up past the even share makes the pieces cover the whole text: 100 characters in 3
    // pieces give a step of 34 and lengths 34, 34 and 32.
    const std::size_t step = whole.size() / static_cast<std::size_t>(total) + 1;
    for (int i = 0; i < total; ++i)
        pieces.push_back(whole.substr(std::min(whole.size(), static_cast<std::size_t>(i) * step), step));
    std::vector<int> order(static_cast<std::size_t>(total));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), m_rng);
    if (roll(3) == 0)
        order.insert(order.begin() + roll(total), order[static_cast<std::size_t>(roll(total))]); // a duplicate
    if (roll(4) == 0)
        order.insert(order.begin(), total); // a piece past the end, dropped by the link

    sendTo(connection, json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}});
    // The cut is below the announced total, so at least one piece is missing and the reply cannot
    // be completed. A cut of 0 leaves only the header.
    const std::size_t cut = dropMidway ? static_cast<std::size_t>(roll(total)) : order.size();
    for (std::size_t i = 0; i < order.size() && i < cut; ++i) {
        const int seq = order[i];
        const std::string piece = seq < total ? pieces[static_cast<std::size_t>(seq)] : std::string("{}");
        sendTo(connection, json::object{{"chunk_of", id}, {"seq", seq}, {"data", piece}});
    }
    if (dropMidway && connection->socket) {
        connection->open = false;
        connection->socket->abort();
    }
}

// Frames for an ended connection are silently discarded and not counted, which lets callers pass a
// null or closed one.
void ScriptedEngine::sendTo(Connection *connection, json::object frame)
{
    if (!connection || !connection->open || !connection->socket)
        return;
    if (connection->recvSeq >= 0) {
        frame["recv_seq"] = connection->recvSeq;
        frame["recv_contiguous_seq"] = connection->contiguous;
    }
    frame["host_install_id"] = "scripted-engine";
    connection->socket->sendTextMessage(QString::fromStdString(encodeJson(frame)));
    ++connection->sent;
}

void ScriptedEngine::dropConnection(bool abrupt)
{
    Connection *c = current();
    if (!c)
        return;
    // Closed for sending at once; the socket's disconnected signal later marks the record as gone,
    // which the scenario waits for.
    c->open = false;
    if (abrupt)
        c->socket->abort();
    else
        c->socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("scripted drop"));
}

void ScriptedEngine::releaseHeld()
{
    // The list is emptied before sending. Each reply goes only to the connection its request came
    // in on, so one whose connection has ended is lost, even if the link has reconnected.
    for (Held &held : std::exchange(m_held, {}))
        if (Connection *c = held.socket ? find(held.socket) : nullptr)
            sendTo(c, std::move(held.reply));
}

void ScriptedEngine::replyToUnknownId()
{
    const char *statuses[] = {"success", "error", "superseded"};
    sendTo(current(), json::object{{"request_id", "c" + std::to_string(900'000 + roll(1000))},
                                   {"status", statuses[roll(3)]}});
}

void ScriptedEngine::push(const json::object &event)
{
    sendTo(current(), event);
}
