// The engine link's two hot paths, each beside a baseline of the same run:
// - small request/reply round trips over loopback through WebSocketService, against bare QWebSocket
//   round trips to the same echo server (the link's own cost is the gap between the two rows);
// - a 2.3 MB mix view arriving as a chunked reply and handed to its caller, against parsing the same
//   text in one piece;
// - the whole inbound path of that mix view as the engine pushes it (a "mix_view_updated" frame):
//   chunked through the link and its router into MixStore, beside a bare parse of the same bytes and
//   MixStore's own share. It should fit one 60 Hz frame (16 ms): `fits_60hz_frame` says whether its
//   median did, `slowest_ms` is its slowest reply; `ratio_to_bare_parse` is its median over the median
//   of a bare parse (the general allocator) timed in the same loop; `ratio_to_simdjson` is its median
//   over the median of a simdjson DOM parse and walk of the same bytes timed in the same loop (the
//   reference; goal: at most 3); the `_cpu` counters are the same in this thread's processor time,
//   which other programs on a busy machine do not inflate; `heap_peak_bytes` is the most the link and
//   the store held on the heap while a reply went through (what they keep between replies included),
//   counted by this program's operator new. The last two rows take the mix's length in sections
//   (38 to 600: 0.6 to 9.3 MB), views the fixtures' scaling script writes from the 150-section one.
#include "support/fixtures.h"

#include "kit/fatal_handler.h"
#include "kit/clock.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/mix/mix_store.h"
#include "kit/log/app_log.h"
#include "kit/json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json/monotonic_resource.hpp>

#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include <malloc.h>
#include <time.h>

// ---- heap counting: every allocation of the program goes through these ----

namespace heap {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocated{0};

void *counted(void *p)
{
    if (p) {
        const std::size_t n = malloc_usable_size(p);
        allocated.fetch_add(n, std::memory_order_relaxed);
        const std::size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
        std::size_t high = peak.load(std::memory_order_relaxed);
        while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void release(void *p)
{
    if (p) {
        live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
        std::free(p);
    }
}

void *plain(std::size_t n)
{
    return counted(std::malloc(n ? n : 1));
}

void *aligned(std::size_t n, std::align_val_t al)
{
    const auto a = std::max(static_cast<std::size_t>(al), sizeof(void *));
    return counted(std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a));
}

template<class P>
P orThrow(P p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace heap

void *operator new(std::size_t n)
{
    return heap::orThrow(heap::plain(n));
}
void *operator new[](std::size_t n)
{
    return heap::orThrow(heap::plain(n));
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return heap::plain(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return heap::plain(n);
}
void *operator new(std::size_t n, std::align_val_t al)
{
    return heap::orThrow(heap::aligned(n, al));
}
void *operator new[](std::size_t n, std::align_val_t al)
{
    return heap::orThrow(heap::aligned(n, al));
}
void *operator new(std::size_t n, std::align_val_t al, const std::nothrow_t &) noexcept
{
    return heap::aligned(n, al);
}
void *operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t &) noexcept
{
    return heap::aligned(n, al);
}
void operator delete(void *p) noexcept
{
    heap::release(p);
}
void operator delete[](void *p) noexcept
{
    heap::release(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    heap::release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    heap::release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    heap::release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    heap::release(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    heap::release(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    heap::release(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    heap::release(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    heap::release(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    heap::release(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    heap::release(p);
}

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

// ---- the mix view's whole path ----

/// The view of a mix of `sections` sections: the 150-section fixture, or one the fixtures' scaling
/// script writes from it (once per size and run); "" when it cannot be made.
const std::string &mixViewText(std::int64_t sections)
{
    static std::map<std::int64_t, std::string> made;
    static QTemporaryDir dir;
    if (auto it = made.find(sections); it != made.end())
        return it->second;
    std::string &text = made[sections];
    if (sections == 150) {
        text = largeMixText();
        return text;
    }
    const QString out = dir.filePath(QStringLiteral("mix-%1.json").arg(sections));
    QProcess script;
    script.start(QStringLiteral("python3"),
                 {QStringLiteral(TAVOLUNE_FIXTURES_DIR "/mix/scale_mix.py"), QString::number(sections), out});
    if (script.waitForFinished(120'000) && script.exitCode() == 0) {
        QFile file(out);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
    return text;
}

/// The mix sizes the view's rows run at: 0.6 to 9.3 MB.
void mixSizes(benchmark::internal::Benchmark *b)
{
    for (const int sections : {38, 75, 150, 300, 600})
        b->Arg(sections);
}

constexpr double kFrameBudgetMs = 16.0;
constexpr std::size_t kMixViewPiece = 64 * 1024;

QCoro::Task<> awaitAnswer(QCoro::Task<json::object> task, std::shared_ptr<bool> answered)
{
    co_await std::move(task);
    *answered = true;
}

/// The frames of the mix view as a chunked reply to `id`.
std::vector<QString> chunkedFrames(const json::object &mixView, const json::value &id)
{
    json::object reply = mixView;
    reply["request_id"] = id;
    const std::string whole = encodeJson(reply);
    const std::size_t total = (whole.size() + kMixViewPiece - 1) / kMixViewPiece;
    std::vector<QString> frames;
    frames.push_back(QString::fromStdString(
        encodeJson(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}})));
    for (std::size_t seq = 0; seq < total; ++seq) {
        frames.push_back(QString::fromStdString(encodeJson(
            json::object{{"chunk_of", id}, {"seq", seq}, {"data", whole.substr(seq * kMixViewPiece, kMixViewPiece)}})));
    }
    return frames;
}

void BM_MixView_BareParse(benchmark::State &state)
{
    const std::string &text = largeMixText();
    for (auto _ : state) {
        auto value = parseJson(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MixView_BareParse)->Unit(benchmark::kMillisecond);

void BM_MixView_AppliedToMixStoreOnly(benchmark::State &state)
{
    auto parsed = parseJson(largeMixText());
    if (!parsed || !parsed->is_object()) {
        state.SkipWithError("the large mix fixture is missing or unreadable");
        return;
    }
    const json::object &content = *jsonObject(parsed->get_object(), "mix_content");
    MixStore mix(Clock::system());
    for (auto _ : state)
        benchmark::DoNotOptimize(mix.updateMixContent(content));
}
BENCHMARK(BM_MixView_AppliedToMixStoreOnly)->Unit(benchmark::kMillisecond);

void BM_MixView_ChunkFramesParsedOnly(benchmark::State &state)
{
    auto parsed = parseJson(largeMixText());
    if (!parsed || !parsed->is_object()) {
        state.SkipWithError("the large mix fixture is missing or unreadable");
        return;
    }
    const auto frames = chunkedFrames(parsed->get_object(), json::value("mix-view"));
    std::vector<std::string> texts;
    for (const auto &frame : frames)
        texts.push_back(frame.toStdString());
    for (auto _ : state) {
        for (const auto &text : texts) {
            auto value = parseJson(text, json::make_shared_resource<json::monotonic_resource>());
            benchmark::DoNotOptimize(value);
        }
    }
}
BENCHMARK(BM_MixView_ChunkFramesParsedOnly)->Unit(benchmark::kMillisecond);

/// The reference: a simdjson DOM parse of the bytes and a walk over every value, as a reader that
/// takes the whole view in would.
class SimdjsonReference
{
public:
    explicit SimdjsonReference(const std::string &bytes)
        : m_padded(bytes)
    {}
    /// Parses and walks once; false when the bytes do not parse.
    bool run()
    {
        simdjson::dom::element root;
        if (m_parser.parse(m_padded).get(root) != simdjson::SUCCESS)
            return false;
        m_seen = 0;
        walk(root);
        benchmark::DoNotOptimize(m_seen);
        return true;
    }

private:
    void walk(simdjson::dom::element value)
    {
        switch (value.type()) {
        case simdjson::dom::element_type::OBJECT:
            for (auto field : simdjson::dom::object(value)) {
                m_seen += field.key.size();
                walk(field.value);
            }
            break;
        case simdjson::dom::element_type::ARRAY:
            for (auto item : simdjson::dom::array(value))
                walk(item);
            break;
        case simdjson::dom::element_type::STRING:
            m_seen += std::string_view(value).size();
            break;
        case simdjson::dom::element_type::INT64:
            m_seen += static_cast<std::size_t>(int64_t(value));
            break;
        case simdjson::dom::element_type::DOUBLE:
            m_seen += static_cast<std::size_t>(double(value) > 0);
            break;
        default:
            ++m_seen;
            break;
        }
    }

    simdjson::padded_string m_padded;
    simdjson::dom::parser m_parser;
    std::size_t m_seen = 0;
};

void BM_MixView_SimdjsonParseAndWalk(benchmark::State &state)
{
    const std::string &bytes = mixViewText(state.range(0));
    SimdjsonReference reference(bytes);
    for (auto _ : state) {
        if (!reference.run()) {
            state.SkipWithError("the mix view does not parse");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MixView_SimdjsonParseAndWalk)->Apply(mixSizes)->Unit(benchmark::kMillisecond);

/// This thread's processor time in ms: it leaves out the time other programs hold the processors,
/// which the wall clock counts when the machine is busy.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

/// The allocator merges the small blocks freed since its last large request at its next one: a row
/// settles what it freed itself, so that the next row does not pay for it.
void settleFreedBlocks()
{
    void *large = std::malloc(4096);
    benchmark::DoNotOptimize(large);
    std::free(large);
}

void BM_MixView_ChunkedThroughLinkRouterAndMixStore(benchmark::State &state)
{
    const std::string &bytes = mixViewText(state.range(0));
    auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) {
        state.SkipWithError("the mix view is missing or unreadable");
        return;
    }
    // The request names its own id, so the frames of its reply are cut once, before timing.
    const json::value id("mix-view");
    const auto frames = chunkedFrames(parsed->get_object(), id);
    parsed = json::value();

    // The reference's parser keeps its buffers: made before counting starts, so they are not counted.
    SimdjsonReference reference(bytes);
    if (!reference.run()) {
        state.SkipWithError("the large mix fixture does not parse");
        return;
    }
    const std::size_t heapBefore = heap::live.load();
    MixStore mix(Clock::system());
    BenchTransport *transport = nullptr;
    WebSocketService link(
        Clock::system(),
        [&transport] {
            auto made = std::make_unique<BenchTransport>();
            transport = made.get();
            return made;
        },
        LinkWiring{.mixStore = &mix});
    link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), 6789, false});
    emit transport->handshakeDone();

    std::vector<double> wholeMs, wholeCpuMs;
    std::vector<double> bareMs, bareCpuMs;
    std::vector<double> simdMs, simdCpuMs;
    std::size_t allocatedPerReply = 0;
    std::size_t heapPeak = 0;
    double slowestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto answered = std::make_shared<bool>(false);
        json::object request{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", id}};
        fireAndForget(awaitAnswer(link.sendRequest(std::move(request)), answered));
        const std::size_t allocatedBefore = heap::allocated.load();
        heap::peak.store(heap::live.load());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadCpuMs();
        for (const auto &frame : frames)
            transport->deliver(frame);
        settleFreedBlocks();
        wholeCpuMs.push_back(threadCpuMs() - startCpu);
        const auto tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        allocatedPerReply = heap::allocated.load() - allocatedBefore;
        heapPeak = std::max(heapPeak, heap::peak.load() - heapBefore);
        wholeMs.push_back(tookMs);
        slowestMs = std::max(slowestMs, tookMs);
        if (!*answered || !mix.segments() || mix.segments()->empty()) {
            state.SkipWithError("the mix view did not reach its caller and MixStore");
            return;
        }
        // The baseline, interleaved so that both see the same load.
        const auto bareStart = std::chrono::steady_clock::now();
        const double bareStartCpu = threadCpuMs();
        {
            auto value = parseJson(bytes);
            benchmark::DoNotOptimize(value);
        }
        bareCpuMs.push_back(threadCpuMs() - bareStartCpu);
        bareMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bareStart).count());
        const auto simdStart = std::chrono::steady_clock::now();
        const double simdStartCpu = threadCpuMs();
        if (!reference.run()) {
            state.SkipWithError("the large mix fixture does not parse");
            return;
        }
        simdCpuMs.push_back(threadCpuMs() - simdStartCpu);
        simdMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - simdStart).count());
        settleFreedBlocks(); // what the bare parse freed
        state.ResumeTiming();
    }
    const double wholeMedian = median(wholeMs);
    const double bareMedian = median(bareMs);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["median_ms"] = wholeMedian;
    state.counters["slowest_ms"] = slowestMs;
    state.counters["fits_60hz_frame"] = wholeMedian <= kFrameBudgetMs ? 1 : 0;
    state.counters["bare_parse_median_ms"] = bareMedian;
    state.counters["ratio_to_bare_parse"] = bareMedian > 0 ? wholeMedian / bareMedian : 0;
    const double wholeCpu = median(wholeCpuMs);
    const double bareCpu = median(bareCpuMs);
    state.counters["median_cpu_ms"] = wholeCpu;
    state.counters["ratio_to_bare_parse_cpu"] = bareCpu > 0 ? wholeCpu / bareCpu : 0;
    const double simdMedian = median(simdMs);
    const double simdCpu = median(simdCpuMs);
    state.counters["simdjson_median_ms"] = simdMedian;
    state.counters["ratio_to_simdjson"] = simdMedian > 0 ? wholeMedian / simdMedian : 0;
    state.counters["ratio_to_simdjson_cpu"] = simdCpu > 0 ? wholeCpu / simdCpu : 0;
    state.counters["heap_peak_bytes"] = static_cast<double>(heapPeak);
    state.counters["heap_allocated_per_reply"] = static_cast<double>(allocatedPerReply);
    state.counters["frames_per_reply"] = static_cast<double>(frames.size());
    link.disconnect();
}
BENCHMARK(BM_MixView_ChunkedThroughLinkRouterAndMixStore)->Apply(mixSizes)->Unit(benchmark::kMillisecond);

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
