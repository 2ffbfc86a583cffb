// What a user waits on in the diagnostics: one log-sync flush over a full 5 MiB session file (on the
// UI thread), the gzip of one 256 KiB batch, and a diagnostic bundle of about 150 MiB. Each row
// carries its goal in the label and a ratio to a baseline measured in the same run: reading the same
// file, encoding the same body, copying the same bytes.
#include "kit/clock.h"
#include "kit/json.h"
#include "kit/log/app_log_sink.h"
#include "services/diagnostics/app_log_direct_uploader.h"
#include "services/diagnostics/app_log_sync.h"
#include "services/diagnostics/diagnostic_bundle_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// One record as a JSON line with its newline. The index changes the numbers in the summary, so the
// lines are not all identical; the raw string keeps the backslashes that escape the JSON nested in
// "detail".
QByteArray recordLine(int i)
{
    return QStringLiteral(
               R"({"ts":"2026-12-16T10:00:00.000Z","host_id":"h","level":"info","tag":"ws","summary":"frame %1 routed: mix_status seq=%2 view=%3","detail":"{\"action\":\"get_mix_status\",\"elapsed_ms\":12}"})")
               .arg(i)
               .arg(i * 7)
               .arg(i * 13)
               .toUtf8()
           + '\n';
}

/// Writes `bytes` bytes of session-file lines (a header first) to `path`.
void writeSessionFile(const QString &path, qint64 bytes)
{
    // QFile::open does not create missing folders, so the parent path has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk = R"({"session_id":"s1","app_version":"0.14.1"})"
                       "\n";
    // The loop stops at the first line that reaches the wanted size, and the write below cuts the
    // surplus. The file therefore has the exact size, though its last record may be cut short.
    for (int i = 0; chunk.size() < bytes; ++i)
        chunk += recordLine(i);
    file.write(chunk.left(bytes - (bytes > 0 ? 0 : 0)));
}

// Stands in for the server: it acknowledges each batch at once with the batch's own "seq", so no
// network time enters the flush. A batch without "seq" makes at() throw.
QCoro::Task<json::object> ackAt(json::object batch)
{
    json::object ack;
    ack["status"] = "ok";
    ack["acked_seq"] = batch.at("seq");
    co_return ack;
}

// Times the flush and a plain read of the same file in each pass. The row's own time covers both,
// so the flush alone is in "flush_ms".
void BM_LogSyncFlushOfAFullSessionFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const AppLogSessionHeader header{QStringLiteral("s1"),        QStringLiteral("0.14.1"), QStringLiteral("linux"),
                                     QStringLiteral("Debian 12"), QStringLiteral("inst"),   QStringLiteral("real"),
                                     QStringLiteral("acct"),      QStringLiteral("h")};
    auto sink = std::make_shared<AppLogSink>(header, Clock::system(), kAppLogMaxFileBytes,
                                             [p = dir.path()] { return p; });
    // The sink chooses the file name, so it has to exist before the file can be written where the
    // flush will look for it.
    writeSessionFile(dir.filePath(QStringLiteral("app_log/") + sink->fileName()), kAppLogMaxFileBytes);
    double flushMs = 0;
    double readMs = 0;
    for (auto _ : state) {
        // A new sync object in each pass carries over no member state from the previous flush.
        AppLogSync sync([](json::object batch) { return ackAt(std::move(batch)); }, Clock::system(),
                        [sink] { return std::vector<std::shared_ptr<AppLogSink>>{sink}; });
        const auto start = Steady::now();
        QCoro::waitFor(sync.flush(true));
        flushMs += msSince(start);
        const auto readStart = Steady::now();
        QFile file(dir.filePath(QStringLiteral("app_log/") + sink->fileName()));
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
        readMs += msSince(readStart);
    }
    state.counters["flush_ms"] = flushMs / double(state.iterations());
    // Both sums cover the same passes, so their ratio equals the ratio of the means: 250 ms of
    // flushing against 50 ms of reading over 5 passes gives 5.
    state.counters["ratio_to_read"] = flushMs / readMs;
    state.SetLabel("goal: flush under 100 ms on the UI thread");
}

// Encodes the body and compresses the result in each pass, with a separate clock for each step, so
// "gzip_ms" leaves the encoding out.
void BM_GzipOfA256KiBBatch(benchmark::State &state)
{
    json::array records;
    qsizetype size = 0;
    // Stops at the first line that brings the raw total to 256 KiB or more. Records are stored as
    // JSON strings, so their quotes are escaped and the encoded body is larger than that total.
    for (int i = 0; size < 262'144; ++i) {
        const QByteArray line = recordLine(i);
        records.emplace_back(line.trimmed().toStdString());
        size += line.size();
    }
    json::object body{{"host_session", "s1"}, {"batches", json::array{json::object{{"records", records}}}}};
    double gzipMs = 0;
    double encodeMs = 0;
    for (auto _ : state) {
        const auto encodeStart = Steady::now();
        const QByteArray text = QByteArray::fromStdString(encodeJson(body));
        encodeMs += msSince(encodeStart);
        const auto start = Steady::now();
        benchmark::DoNotOptimize(gzipCompress(text));
        gzipMs += msSince(start);
    }
    state.counters["gzip_ms"] = gzipMs / double(state.iterations());
    state.counters["ratio_to_encode"] = gzipMs / encodeMs;
    state.SetLabel("goal: gzip under 5 ms");
}

long peakRssKiB()
{
    // On Linux ru_maxrss is in KiB and is the high-water mark of the whole process. It does not
    // fall when memory is freed, so the difference between two readings shows only growth beyond
    // the earlier peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds the bundle from generated logs: 20 files of 5 MiB, 4 of 9 MiB, one of 14 MiB and one of 6
// MiB, 156 MiB in all. The files are written once, before the timed loop.
void BM_BundleOfAbout150MiB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    for (int i = 0; i < 10; ++i) {
        writeSessionFile(support + QStringLiteral("/app_log/i-a-s%1.jsonl").arg(i), kAppLogMaxFileBytes);
        writeSessionFile(support + QStringLiteral("/app_log/i-a-s%1.1").arg(i), kAppLogMaxFileBytes);
    }
    for (int i = 0; i < 4; ++i)
        writeSessionFile(support + QStringLiteral("/engine_event_log/host-%1.jsonl").arg(i), 9 * 1024 * 1024);
    const QString hostLog = dir.filePath(QStringLiteral("host/engine.log"));
    writeSessionFile(hostLog, 14 * 1024 * 1024);
    const QString session = dir.filePath(QStringLiteral("session/tap-events-1.jsonl"));
    writeSessionFile(session, 6 * 1024 * 1024);
    const std::vector<LogSource> extra{{QStringLiteral("host"), hostLog, false, 10'485'760},
                                       {QStringLiteral("host_session"), session, false, 4'194'304}};

    double buildMs = 0;
    double copyMs = 0;
    qint64 bundleBytes = 0;
    // Read after the inputs are written, so the memory used to generate them is already in the
    // starting mark.
    const long rssBefore = peakRssKiB();
    for (auto _ : state) {
        DiagnosticBundleService service(Clock::system());
        service.appSupportDirectoryFactory = [support] { return support; };
        service.outputDirectoryFactory = [&dir] { return dir.filePath(QStringLiteral("out")); };
        const auto start = Steady::now();
        const QString path = QCoro::waitFor(service.build(extra, true, QStringLiteral("bench.zip"))).path;
        buildMs += msSince(start);
        // The size has to be read before the bundle is removed at the end of the pass; the
        // counters use the value from the last pass.
        bundleBytes = QFileInfo(path).size();

        // Baseline: read every source file whole and write them into one file.
        const auto copyStart = Steady::now();
        QFile out(dir.filePath(QStringLiteral("copy.bin")));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &folder :
             {support + QStringLiteral("/app_log"), support + QStringLiteral("/engine_event_log")}) {
            for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
                QFile in(info.absoluteFilePath());
                in.open(QIODevice::ReadOnly);
                out.write(in.readAll());
            }
        }
        // Closing flushes QFile's buffer, so the copy's time includes handing the last bytes to
        // the system.
        out.close();
        copyMs += msSince(copyStart);
        // Both outputs go, so the next pass starts without them and the disk holds one set at a
        // time.
        QFile::remove(path);
        QFile::remove(out.fileName());
    }
    state.counters["build_ms"] = buildMs / double(state.iterations());
    state.counters["ratio_to_copy"] = buildMs / copyMs;
    state.counters["bundle_MiB"] = double(bundleBytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = double(peakRssKiB()) / 1024.0;
    // KiB times 1024 over bytes gives a plain ratio: growth of 153,600 KiB for a bundle of
    // 157,286,400 bytes is 1.0.
    state.counters["peak_rss_growth_per_bundle"] = double(peakRssKiB() - rssBefore) * 1024.0 / double(bundleBytes);
    state.SetLabel("goals: under 3 s, peak RSS under twice the bundle");
}

} // namespace

// The pass count is fixed here and for the bundle, so the library does not repeat these slow rows
// to reach its minimum time; the means rest on 5 and 2 passes.
BENCHMARK(BM_LogSyncFlushOfAFullSessionFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GzipOfA256KiBBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleOfAbout150MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    // QCoro::waitFor runs an event loop, which needs an application object; no widgets are used,
    // so the core one is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
