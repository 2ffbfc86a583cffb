// The input is split at newlines into text frames that arrive, one by one, on a connected link with
// every store and recording fake wired, a tracked Play and a waiting request on the wire. Whatever
// the frames, the link routes, counts or drops them and never crashes; and a frame its flat fast path
// reads, it reads exactly as the general parser does.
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
#include "support/fake_link_transport.h"
#include "support/link_neighbour_fakes.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

/// The process-wide parts: an application object and a log folder that is not the user's.
struct Process
{
    Process()
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        AppLog::configure({nullptr, [path = logs.path()] { return path; }, {}, {}});
        // The link's own console lines (a connect attempt and a handshake per input) would be most
        // of what the run writes.
        DevConsole::setSink([](const QString &) {});
    }
    int argc = 1;
    char name[16] = "link_router";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir logs;
};

QCoro::Task<> swallow(QCoro::Task<json::object> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A failed request is one of the outcomes the input may cause.
    }
}

/// A connected link with everything wired, fresh for every input.
struct Rig
{
    Rig()
    {
        stores.wire(link);
        link.mixQualityListener = [](const QString &) {};
        link.hooks.requests.onRequestStateChanged = [](const json::object &) {};
        link.hooks.requests.onRequestFulfilled = [](const QString &, const QString &, std::optional<double>) {};
        link.connectVia(HostAddress{QStringLiteral("engine.lan"), 6789, false});
        net.latest()->completeHandshake();
        // "a0" and "c1": the seed corpus answers them.
        link.sendTracked(json::object{{"action", "transport_play"}}, true);
        json::object request{{"action", "get_mix_content"}, {"accept_chunked", true}};
        fireAndForget(swallow(link.sendRequest(std::move(request))));
    }

    void receive(std::string_view frame)
    {
        FakeLinkTransport *t = net.latest();
        if (!link.isConnected() && t) {
            clock.advance(std::chrono::milliseconds(60'000)); // the reconnect delay at its longest
            t = net.latest();
            t->completeHandshake();
        }
        const QString text = QString::fromUtf8(frame.data(), static_cast<qsizetype>(frame.size()));
        // The flat fast path reads a frame exactly as the general parser does, or leaves it.
        const std::string utf8 = text.toStdString();
        if (const auto flat = engine_link::decodeFlatFrame(utf8)) {
            const auto general = engine_link::decodeInboundFrame(utf8);
            if (!general || *general != *flat)
                __builtin_trap();
        }
        t->receiveText(text);
        clock.advance(std::chrono::milliseconds(700));
    }

    VirtualClock clock;
    HostScope scope;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
    EngineEventLogStore eventLog{scope};
    fakes::AllNeighbours stores;
    FakeLinkNetwork net;
    WebSocketService link{
        clock, net.factory(),
        LinkWiring{.hostScope = &scope, .mixStore = &mix, .mixStatusStore = &mixStatus, .eventLogStore = &eventLog}};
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
