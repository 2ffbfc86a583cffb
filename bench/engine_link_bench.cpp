// The engine link's two hot paths, each beside a baseline of the same run:
// - small request/reply round trips over loopback through WebSocketService, against bare QWebSocket
//   round trips to the same echo server (the link's own cost is the gap between the two rows);
// - a 2.3 MB mix view arriving as a chunked reply and handed to its caller, against parsing the same
//   text in one piece.
#include "support/fixtures.h"

#include "kit/fatal_handler.h"
#include "kit/clock.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "kit/log/app_log.h"
#include "kit/json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

/// Spins the event loop until `done`; false after 10 s.
template<class Done>
bool spinUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// Answers every text frame with {"request_id": <its id>, "status": "success"} on loopback.
class EchoEngine
{
public:
    EchoEngine()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
                    auto frame = parseJson(text.toStdString());
                    json::object reply;
                    if (frame && frame->is_object()) {
                        if (const auto *id = frame->get_object().if_contains("request_id"))
                            reply["request_id"] = *id;
                    }
                    reply["status"] = "success";
                    socket->sendTextMessage(QString::fromStdString(encodeJson(reply)));
                });
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QWebSocketServer server{QStringLiteral("echo"), QWebSocketServer::NonSecureMode};
};

struct RoundTrip
{
    bool done = false;
    bool ok = false;
};

QCoro::Task<> roundTrip(WebSocketService &link, std::shared_ptr<RoundTrip> out)
{
    json::object ping;
    ping["action"] = "ping";
    try {
        auto reply = co_await link.sendRequest(std::move(ping));
        out->ok = jsonString(reply, "status") == "success";
    } catch (...) {
        out->ok = false;
    }
    out->done = true;
}

void BM_LoopbackRoundTrip_BareSocket(benchmark::State &state)
{
    EchoEngine engine;
    QWebSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    int answers = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &) { ++answers; });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(engine.server.serverPort())));
    if (!spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) {
        state.SkipWithError("no connection");
        return;
    }
    const QString ping = QStringLiteral(R"({"action":"ping","request_id":"c0","client_seq":0})");
    for (auto _ : state) {
        const int before = answers;
        socket.sendTextMessage(ping);
        if (!spinUntil([&] { return answers > before; })) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackRoundTrip_BareSocket)->Unit(benchmark::kMicrosecond);

void BM_LoopbackRoundTrip_Link(benchmark::State &state)
{
    EchoEngine engine;
    WebSocketService link(Clock::system(), WebSocketTransport::factory());
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.server.serverPort(), false});
    if (!spinUntil([&] { return link.isConnected(); })) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        auto out = std::make_shared<RoundTrip>();
        fireAndForget(roundTrip(link, out));
        if (!spinUntil([&] { return out->done; }) || !out->ok) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    link.disconnect();
}
BENCHMARK(BM_LoopbackRoundTrip_Link)->Unit(benchmark::kMicrosecond);

/// A connection that is open at once and hands the test what the link writes.
class BenchTransport final : public LinkTransport
{
public:
    void open(const QUrl &) override {}
    void sendText(const QString &text) override { lastSent = text; }
    void close() override {}
    [[nodiscard]] std::optional<int> closeCode() const override { return std::nullopt; }
    [[nodiscard]] QString closeReason() const override { return {}; }
    void deliver(const QString &text) { emit textReceived(text); }
    QString lastSent;
};

void BM_LargeMix_ParsedInOnePiece(benchmark::State &state)
{
    const auto &text = largeMixText();
    for (auto _ : state) {
        auto v = parseJson(text, json::make_shared_resource<json::monotonic_resource>());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeMix_ParsedInOnePiece)->Unit(benchmark::kMillisecond);

QCoro::Task<> awaitReply(QCoro::Task<json::object> task, std::shared_ptr<std::optional<json::object>> out)
{
    *out = co_await std::move(task);
}

void BM_LargeMix_ChunkedReplyThroughTheLink(benchmark::State &state)
{
    constexpr std::size_t kPiece = 64 * 1024;
    BenchTransport *transport = nullptr;
    WebSocketService link(Clock::system(), [&transport] {
        auto made = std::make_unique<BenchTransport>();
        transport = made.get();
        return made;
    });
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), 6789, false});
    emit transport->handshakeDone();

    // The reply: the mix view with the request's id, cut into frames before timing.
    auto mix = parseJson(largeMixText());
    if (!mix || !mix->is_object()) {
        state.SkipWithError("the large mix fixture is missing or unreadable");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto out = std::make_shared<std::optional<json::object>>();
        fireAndForget(
            awaitReply(link.sendRequest(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}}), out));
        const auto sent = parseJson(transport->lastSent.toStdString());
        const json::value id = sent->get_object().at("request_id");
        json::object reply = mix->get_object();
        reply["request_id"] = id;
        const std::string whole = encodeJson(reply);
        const std::size_t total = (whole.size() + kPiece - 1) / kPiece;
        std::vector<QString> frames;
        frames.push_back(QString::fromStdString(
            encodeJson(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}})));
        for (std::size_t seq = 0; seq < total; ++seq) {
            frames.push_back(QString::fromStdString(encodeJson(
                json::object{{"chunk_of", id}, {"seq", seq}, {"data", whole.substr(seq * kPiece, kPiece)}})));
        }
        state.ResumeTiming();
        for (const auto &frame : frames)
            transport->deliver(frame);
        if (!*out) {
            state.SkipWithError("the reply did not reach its caller");
            return;
        }
        benchmark::DoNotOptimize(out->value());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largeMixText().size()));
    link.disconnect();
}
BENCHMARK(BM_LargeMix_ChunkedReplyThroughTheLink)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logs; // the link's log records go here, not into the user's folder
    AppLog::configure({nullptr, [path = logs.path()] { return path; }, {}, {}});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
