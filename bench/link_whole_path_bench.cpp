// The whole inbound path of the largest frame the client takes: the 2.3 MB mix view of a long
// evening, as a chunked reply through the link, its router and into MixStore, beside a bare parse of
// the same bytes in the same run. The whole path should fit one 60 Hz frame (16 ms); the counter
// `fits_60hz_frame` says whether it did on this machine.
#include "support/fixtures.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "state/mix/mix_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr double kFrameBudgetMs = 16.0;
constexpr std::size_t kPiece = 64 * 1024;

/// A connection that is open at once and hands the bench what the link writes.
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

QCoro::Task<> awaitReply(QCoro::Task<json::object> task, std::shared_ptr<bool> answered)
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
    const std::size_t total = (whole.size() + kPiece - 1) / kPiece;
    std::vector<QString> frames;
    frames.push_back(QString::fromStdString(
        encodeJson(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}})));
    for (std::size_t seq = 0; seq < total; ++seq) {
        frames.push_back(QString::fromStdString(
            encodeJson(json::object{{"chunk_of", id}, {"seq", seq}, {"data", whole.substr(seq * kPiece, kPiece)}})));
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

void BM_MixView_ChunkedThroughLinkRouterAndMixStore(benchmark::State &state)
{
    auto parsed = parseJson(largeMixText());
    if (!parsed || !parsed->is_object()) {
        state.SkipWithError("the large mix fixture is missing or unreadable");
        return;
    }
    const json::object mixView = parsed->get_object();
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

    // The request names its own id, so the frames of its reply are cut once, before timing.
    const json::value id("mix-view");
    const auto frames = chunkedFrames(mixView, id);
    double slowestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto answered = std::make_shared<bool>(false);
        json::object request{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", id}};
        fireAndForget(awaitReply(link.sendRequest(std::move(request)), answered));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto &frame : frames)
            transport->deliver(frame);
        const auto tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        slowestMs = std::max(slowestMs, tookMs);
        if (!*answered || !mix.segments() || mix.segments()->empty()) {
            state.SkipWithError("the mix view did not reach its caller and MixStore");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeMixText().size()));
    state.counters["slowest_ms"] = slowestMs;
    state.counters["fits_60hz_frame"] = slowestMs <= kFrameBudgetMs ? 1 : 0;
    state.counters["frames_per_reply"] = static_cast<double>((largeMixText().size() + kPiece - 1) / kPiece + 1);
    link.disconnect();
}
BENCHMARK(BM_MixView_ChunkedThroughLinkRouterAndMixStore)->Unit(benchmark::kMillisecond);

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
