/*
 * Runs HealthProbe and HostStatusClient over real loopback sockets and checks what reaches their
 * callbacks. The fixture's tests rewrite a behaviour file before each request, so one running
 * engine serves a whole table of cases. The last test replaces that engine with a server that
 * trickles its body out, which shows that steady progress does not extend a client's time limit.
 * Callbacks fill optionals on the test's stack, so each test waits for them before it reads a
 * result or lets those locals go.
 */
#include "core/net/engine_clients.h"
#include "core/net/health_probe.h"
#include "core/net/http_get.h"

#include "engine_standin.h"
#include "support/wait.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The probe and the status-line client against the stand-in engine on the loopback, its answers
// steered by its behaviour file.
class LoopbackClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path is handed over before the engine starts, while the file does not exist yet; the
        // first behave() creates it.
        engine.setBehaviourFile(dir.filePath(QStringLiteral("behaviour.json")).toStdString());
        ASSERT_TRUE(engine.start());
    }
    void behave(const std::string &json)
    {
        // Leaving the function destroys the QFile, which flushes and closes it, so the new
        // behaviour is on disk before the caller sends its request.
        QFile file(dir.filePath(QStringLiteral("behaviour.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json.data(), static_cast<qint64>(json.size()));
    }
    // The outer optional tells whether the callback ran at all, the inner one what it delivered.
    // An empty result means the wait ran out; a result holding nullopt means the probe reported no
    // usable health.
    std::optional<std::optional<HealthBody>> probe()
    {
        HealthProbe health(engine.imagePort());
        std::optional<std::optional<HealthBody>> result;
        health.probe([&](std::optional<HealthBody> body) { result = body; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
        return result;
    }

    // Declared before the engine and so destroyed after it: the behaviour file's folder outlasts
    // the engine that was given its path.
    QTemporaryDir dir;
    EngineStandin engine;
};

TEST_F(LoopbackClients, HealthAnswersAreDecodedOrCountAsNone)
{
    struct Case
    {
        const char *name;
        std::string behaviour;
        std::optional<HealthBody> body;
    };
    // An empty object is still an answer, with no field set, and differs from nullopt. An unknown
    // key is ignored, but one key of the wrong type rejects the whole body, and a 503 outweighs a
    // body that would decode.
    const Case cases[] = {
        {"default", "{}", HealthBody{"ok", {}, {}, {}}},
        {"empty object", R"({"health": {"body": {}}})", HealthBody{}},
        {"all four and an extra key",
         R"({"health": {"body": {"status":"ok","warm_phase":"warm","warm_ready":true,"is_playing":false,"x":1}}})",
         HealthBody{"ok", "warm", true, false}},
        {"is_playing as text", R"({"health": {"body": {"is_playing":"yes"}}})", std::nullopt},
        {"503 with a good body", R"({"health": {"status": 503, "body": {}}})", std::nullopt},
        {"not an object", R"({"health": {"body": "[1]"}})", std::nullopt},
        // The probe gives up after 2 s.
        {"slower than 2 s", R"({"health": {"delay_ms": 2600}})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.behaviour);
        const auto result = probe();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.body);
    }
}

TEST_F(LoopbackClients, TheStatusLineClientAsksWithTheEnginePortAndDecodes)
{
    struct Case
    {
        const char *name;
        std::string behaviour;
        std::string outcome; ///< the status text, or the error's text
    };
    // A 204 is a success code in HTTP but carries no record, so it counts as a bad status like the
    // 503. The last record is complete and well typed, and its empty status_text alone gets it
    // refused.
    const Case cases[] = {
        {"default", "{}", "Ready to mix"},
        {"204", R"({"host_status": {"status": 204, "body": ""}})", "badStatus(204)"},
        {"503", R"({"host_status": {"status": 503}})", "badStatus(503)"},
        {"empty status text",
         R"({"host_status": {"body": {"schema":1,"reachable":true,"warm_ready":true,"warm_phase":"",)"
         R"("status_text":"","detail_text":"","menu_kinds":[]}}})",
         "notARecord(\"empty status_text\")"},
    };
    HostStatusClient client(engine.imagePort());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.behaviour);
        std::optional<std::string> outcome;
        // Folds success and error into one string, so a single table column can state either
        // outcome.
        client.fetch(engine.port(), [&](Expected<HostStatusReply, HostStatusError> result) {
            outcome = result ? result->statusText : result.error().text();
        });
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(*outcome, c.outcome);
    }
    // Nothing listening: the transport's error.
    engine.stop();
    // Only the fact of failure is kept, because the error's text here depends on the transport.
    std::optional<bool> failed;
    client.fetch(1, [&](Expected<HostStatusReply, HostStatusError> result) { failed = !result; });
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }, 30000));
    EXPECT_TRUE(*failed);
}

namespace {

/// An HTTP server on the loopback that answers 200 with a good body, but one byte every 0.5 s:
/// a whole answer would take 20 s.
class DripServer
{
public:
    DripServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // Freezes the count at the moment the client hangs up; the test compares it with the
            // body's full length.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                hungUpAfter = m_sent;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // The blank line ends the request's header, so nothing is sent before it. A
                // running timer means the reply has already begun and must not start twice.
                if (!socket->readAll().contains("\r\n\r\n") || m_drip.isActive())
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(kBody.size()) + "\r\n\r\n");
                // The socket is the context object, so the timer's connection to this lambda ends
                // when the socket is deleted.
                m_drip.callOnTimeout(socket, [this, socket] {
                    if (m_sent < kBody.size())
                        socket->write(kBody.mid(m_sent++, 1));
                });
                m_drip.start(500);
            });
        });
        // With no port given the system picks a free one, which port() reports afterwards.
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] int port() const { return m_server.serverPort(); }

    // The trailing spaces are legal JSON whitespace and stretch the 33-byte object to 39 bytes: 39
    // times 0.5 s is 19.5 s.
    static inline const QByteArray kBody = QByteArrayLiteral(R"({"status":"ok","warm_ready":true}      )");
    std::optional<qsizetype> hungUpAfter;

private:
    QTcpServer m_server;
    QTimer m_drip;
    // Both the index of the next body byte and the number already written. It is never reset, so
    // each server object serves one exchange.
    qsizetype m_sent = 0;
};

} // namespace

// The health and status probes bound their whole exchange: an engine that drips a good answer
// counts as not answering, and the probe hangs up long before the answer is whole.
TEST(DrippingEngine, TheHealthAndStatusProbesGiveUpOnAnAnswerThatDripsIn)
{
    {
        DripServer server;
        HealthProbe health(server.port());
        std::optional<std::optional<HealthBody>> result;
        health.probe([&](std::optional<HealthBody> body) { result = body; });
        // The callback and the server's disconnect are separate events, so both must have arrived
        // before either optional is dereferenced.
        ASSERT_TRUE(waitUntil([&] { return result.has_value() && server.hungUpAfter.has_value(); }, 30000));
        EXPECT_EQ(*result, std::nullopt);
        // With the 2 s limit about 4 of the 39 bytes have gone out by then.
        EXPECT_LT(*server.hungUpAfter, DripServer::kBody.size());
    }
    {
        DripServer server;
        HostStatusClient client(server.port());
        std::optional<std::string> outcome;
        // The server never looks at what is asked, so the engine port passed here has no effect on
        // the answer.
        client.fetch(1, [&](Expected<HostStatusReply, HostStatusError> result) {
            outcome = result ? result->statusText : result.error().text();
        });
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value() && server.hungUpAfter.has_value(); }, 30000));
        // The text must name the time-out: an error from decoding a cut-off body would not do.
        EXPECT_NE(outcome->find("timed out"), std::string::npos) << *outcome;
        EXPECT_LT(*server.hungUpAfter, DripServer::kBody.size());
    }
}
