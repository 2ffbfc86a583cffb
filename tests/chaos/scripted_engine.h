#pragma once

#include "kit/json.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketServer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

class QTcpSocket;
class QWebSocket;

/// An engine on loopback whose misbehaviour a scenario draws from its seed. It answers the link as
/// the engine does (every frame stamped with the receive marks, repeated gesture ids not applied
/// again) and, while it is not calm, replies busy, late, chunked out of order or not at all, and
/// breaks connections. It checks what only the engine can see: every connection's `client_seq`
/// starts at 0 and rises by one, and no gesture is applied under two ids.
class ScriptedEngine : public QObject
{
    Q_OBJECT
public:
    /// What happens to the next dial.
    enum class Admission {
        Accept,
        DropAtOnce,        ///< the TCP connection is closed before the upgrade request
        DropDuringUpgrade, ///< closed once the upgrade request arrived, unanswered
        Stall,             ///< the upgrade is never answered
    };

    /// One connection as the engine sees it.
    struct Connection
    {
        QPointer<QWebSocket> socket;
        quint16 peerPort = 0;
        bool open = true;  ///< neither side has ended it yet
        bool gone = false; ///< the socket reported its end
        std::int64_t received = 0;
        std::int64_t sent = 0;
        std::int64_t recvSeq = -1;
        std::int64_t contiguous = -1;
    };

    /// What the engine received and answered, by probe number (requests) and mark (gestures).
    struct Ledger
    {
        std::map<std::int64_t, std::set<std::string>> probeStatuses;
        std::map<std::int64_t, int> probeFrames;
        std::map<std::int64_t, std::set<std::string>> tapAnswers;
        std::map<std::int64_t, std::set<std::string>> tapAppliedIds;
        std::map<std::string, std::string> tapFinalStatus; ///< request_id → its final answer
    };

    explicit ScriptedEngine(std::uint64_t seed, QObject *parent = nullptr);
    ~ScriptedEngine() override;

    [[nodiscard]] quint16 port() const { return m_tcp.serverPort(); }

    /// Calm: every frame is answered at once with success and every dial is accepted.
    void setCalm(bool calm);
    void queueAdmission(Admission admission) { m_admissions.push_back(admission); }

    // Misbehaviour the scenario asks for now.
    /// Breaks the current connection: a close frame, or a reset without one.
    void dropConnection(bool abrupt);
    /// Sends the answers it held back, on their connections if still open (late replies).
    void releaseHeld();
    void replyToUnknownId();
    void push(const json::object &event);

    [[nodiscard]] const std::vector<std::unique_ptr<Connection>> &connections() const { return m_connections; }
    /// Dials whose upgrade the engine leaves unanswered and that are still open.
    [[nodiscard]] int stalledDials() const;
    [[nodiscard]] const Ledger &ledger() const { return m_ledger; }
    [[nodiscard]] const std::vector<std::string> &violations() const { return m_violations; }
    [[nodiscard]] int dialsSeen() const { return m_dials; }

private:
    struct Held
    {
        QPointer<QWebSocket> socket;
        json::object reply;
    };

    void admit(QTcpSocket *socket);
    void accepted();
    void onText(Connection *connection, const QString &text);
    void answerProbe(Connection *connection, const json::object &frame, std::int64_t probe);
    void answerTap(Connection *connection, const json::object &frame, std::int64_t mark);
    void sendChunked(Connection *connection, const json::object &reply, bool dropMidway);
    void sendTo(Connection *connection, json::object frame);
    [[nodiscard]] Connection *current() const;
    [[nodiscard]] Connection *find(const QWebSocket *socket) const;
    [[nodiscard]] int roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_rng); }

    std::mt19937_64 m_rng;
    bool m_calm = false;
    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    std::deque<Admission> m_admissions;
    std::vector<QPointer<QTcpSocket>> m_stalled;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<Held> m_held;
    Ledger m_ledger;
    std::vector<std::string> m_violations;
    int m_dials = 0;
};
