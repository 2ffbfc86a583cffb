// The input is split at newlines into text frames that arrive, one by one, on a connected link with
// every store and recording fake wired, a tracked Play ("a0") and a waiting request ("c1") on the
// wire. Whatever the frames, the link routes, counts or drops them and never crashes; and a frame its
// flat fast path reads, it reads exactly as the general parser does.
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/dev_console.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/link_neighbour_fakes.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

/// The process-wide parts: an application object, and a log and console that write nowhere.
struct Process
{
    Process()
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        // Records are dropped at the call: a file write per record would be most of the run, and
        // records freed later on the writer thread make libFuzzer scan for leaks after nearly every
        // input. Redaction still runs on every record.
        AppLog::setRecordWriterForTesting([](const AppLogRecord &) {});
        DevConsole::setSink([](const QString &) {});
        // Action telemetry lines go to standard output, some per input; libFuzzer reports on
        // standard error.
        std::fflush(stdout);
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    int argc = 1;
    char name[16] = "link_router";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

QCoro::Task<> swallow(QCoro::Task<json::object> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A failed request is one of the outcomes the input may cause.
    }
}

/// An engine connection that takes every frame the link writes and keeps none.
class Connection final : public LinkTransport
{
public:
    void open(const QUrl &) override {}
    void sendText(const QString &) override
    {
        // As the real socket: nothing can be written before the handshake completed.
        if (!m_open)
            throw std::runtime_error("the WebSocket is not open");
    }
    void close() override { m_open = false; }
    [[nodiscard]] std::optional<int> closeCode() const override { return std::nullopt; }
    [[nodiscard]] QString closeReason() const override { return {}; }

    void completeHandshake()
    {
        m_open = true;
        emit handshakeDone();
    }
    void receive(const QString &text) { emit textReceived(text); }

private:
    bool m_open = false;
};

/// A connected link with everything wired, fresh for every input: what an input leaves behind
/// (pending requests, timers, counters, the ids the link hands out) never reaches the next one, and
/// everything the input made is freed before it ends, so libFuzzer has no reason to scan for leaks.
struct Rig
{
    Rig()
    {
        stores.wire(link);
        link.mixQualityListener = [](const QString &) {};
        link.hooks.requests.onRequestStateChanged = [](const json::object &) {};
        link.hooks.requests.onRequestFulfilled = [](const QString &, const QString &, std::optional<double>) {};
        link.connectVia(HostAddress{QStringLiteral("engine.lan"), 6789, false});
        latest->completeHandshake();
        // Named ids, which the seed corpus answers; the link's own come after the cold open's.
        link.sendTracked(json::object{{"action", "transport_play"}, {"request_id", "a0"}}, true);
        json::object request{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", "c1"}};
        fireAndForget(swallow(link.sendRequest(std::move(request))));
    }

    void receive(std::string_view frame)
    {
        if (!link.isConnected() && latest) {
            clock.advance(std::chrono::milliseconds(60'000)); // the reconnect delay at its longest
            latest->completeHandshake();
        }
        const QString text = QString::fromUtf8(frame.data(), static_cast<qsizetype>(frame.size()));
        // The flat fast path reads a frame exactly as the general parser does, or leaves it.
        const std::string utf8 = text.toStdString();
        if (const auto flat = engine_link::decodeFlatFrame(utf8)) {
            const auto general = engine_link::decodeInboundFrame(utf8);
            if (!general || *general != *flat)
                __builtin_trap();
        }
        if (latest)
            latest->receive(text);
        clock.advance(std::chrono::milliseconds(700));
    }

    VirtualClock clock;
    HostScope scope;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
    EngineEventLogStore eventLog{scope};
    fakes::AllNeighbours stores;
    QPointer<Connection> latest;
    WebSocketService link{clock,
                          [this] {
                              auto connection = std::make_unique<Connection>();
                              latest = connection.get();
                              return connection;
                          },
                          LinkWiring{.hostScope = &scope,
                                     .mixStore = &mix,
                                     .mixStatusStore = &mixStatus,
                                     .eventLogStore = &eventLog}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Process process;
    {
        Rig rig;
        std::string_view rest(reinterpret_cast<const char *>(data), size);
        // A bounded number of frames keeps one input's run short.
        for (int frames = 0; !rest.empty() && frames < 256; ++frames) {
            const auto end = rest.find('\n');
            rig.receive(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    // No event loop runs here: what the input's objects left for deletion goes now, or the queue of
    // posted events grows with every input and each later delivery walks all of it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
