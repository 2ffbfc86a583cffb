// Records through AppLog, from the call to the line on disk. The row without pack clip ids is the
// baseline; the row with 5,000 ids shows what clip redaction costs. The hold row times each
// AppLog::i call on the calling thread (the UI thread in the product) and reports the longest.
#include "kit/log/app_log.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBatch = 2000;

QStringList clipIds()
{
    QStringList ids;
    for (int i = 0; i < 5000; ++i)
        ids << QStringLiteral("Artist %1 - Song Title %2").arg(i % 397).arg(i);
    return ids;
}

QStringList summaries()
{
    // One in ten mentions a pack song; the rest look like ordinary link chatter.
    QStringList out;
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 0)
            out << QStringLiteral("queued artist %1 - song title %2 for the main lane").arg(i % 397).arg(i * 41);
        else
            out << QStringLiteral("frame %1 routed: mix_status seq=%2 view=%3 cue_rev=%4")
                       .arg(i)
                       .arg(i * 7)
                       .arg(i * 13)
                       .arg(i % 5);
    }
    return out;
}

class LogSetup
{
public:
    explicit LogSetup(bool withClipIds)
    {
        AppLog::resetForTesting({nullptr, [p = m_dir.path()] { return p; }, {}, {}});
        QCoro::waitFor(
            AppLog::initialize(QStringLiteral("real"), QStringLiteral("a1b2c3d4-5e6f-4a1b-8c2d-3e4f5a6b7c8d")));
        if (withClipIds)
            AppLog::addCollectionClipIds(clipIds());
    }
    ~LogSetup() { AppLog::resetForTesting(); }
    LogSetup(const LogSetup &) = delete;
    LogSetup &operator=(const LogSetup &) = delete;

private:
    QTemporaryDir m_dir;
};

void throughput(benchmark::State &state, bool withClipIds)
{
    LogSetup setup(withClipIds);
    const QStringList lines = summaries();
    const QString tag = QStringLiteral("ws");
    const QString detail = QStringLiteral(R"({"action":"get_mix_status","status":"success","elapsed_ms":12})");
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            AppLog::i(tag, lines[i % lines.size()], detail);
        QCoro::waitFor(AppLog::sink()->tail());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AppLogRecords_Baseline(benchmark::State &state)
{
    throughput(state, false);
}

void BM_AppLogRecords_5000ClipIds(benchmark::State &state)
{
    throughput(state, true);
}

// Times `call` once per record; `settle` runs untimed after each batch.
template<class Call, class Settle>
void holdTimes(benchmark::State &state, Call call, Settle settle)
{
    std::vector<std::int64_t> held; // nanoseconds per call
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            call(i);
            held.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(held.size()));
    if (held.empty())
        return;
    std::sort(held.begin(), held.end());
    const auto at = [&](double q) {
        return static_cast<double>(held[static_cast<std::size_t>(q * static_cast<double>(held.size() - 1))]) / 1000.0;
    };
    // On a shared machine the longest call is mostly the scheduler: compare with the baseline row.
    state.counters["longest_call_us"] = at(1.0);
    state.counters["p999_call_us"] = at(0.999);
    state.counters["median_call_us"] = at(0.5);
    state.counters["calls_over_1ms"] = static_cast<double>(held.end()
                                                           - std::upper_bound(held.begin(), held.end(), 1'000'000));
}

// The same loop around a copy of the summary: what the machine alone adds to a call.
void BM_CallHold_Baseline(benchmark::State &state)
{
    const QStringList lines = summaries();
    holdTimes(
        state,
        [&](int i) {
            QString copy = lines[i % lines.size()];
            copy.detach();
            benchmark::DoNotOptimize(copy);
        },
        [] {});
}

void BM_AppLogCallHold_5000ClipIds(benchmark::State &state)
{
    LogSetup setup(true);
    const QStringList lines = summaries();
    const QString tag = QStringLiteral("ws");
    holdTimes(
        state, [&](int i) { AppLog::i(tag, lines[i % lines.size()]); }, [] { QCoro::waitFor(AppLog::sink()->tail()); });
}

} // namespace

BENCHMARK(BM_AppLogRecords_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppLogRecords_5000ClipIds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallHold_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppLogCallHold_5000ClipIds)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
