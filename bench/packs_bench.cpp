// Pack paths a user waits on: the index signature check, and one large object downloaded over
// loopback, hashed and put in place. Each against a baseline in the same run: OpenSSL's own
// verification, and a plain GET of the same bytes that keeps nothing.
#include "ed25519_signer.h"
#include "kit/clock.h"
#include "kit/digests.h"
#include "kit/json.h"
#include "kit/one_shot.h"
#include "kit/ed25519_verify.h"
#include "kit/fatal_handler.h"
#include "pack_service_standin.h"
#include "services/packs/collections_client.h"
#include "services/packs/qt_collections_http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

void BM_Ed25519Verify(benchmark::State &state)
{
    Ed25519Signer signer;
    const QByteArray message(4000, 'm');
    const QByteArray signature = signer.sign(message);
    const QByteArray key = signer.publicKey();
    for (auto _ : state)
        benchmark::DoNotOptimize(ed25519Verify(message, key, signature));
}
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMillisecond);

// Signing and reading the key stay outside the loop, and the message has the same length as in the
// row above, so the two times compare one check with one check.
void BM_Ed25519VerifyOpenSslBaseline(benchmark::State &state)
{
    Ed25519Signer signer;
    const QByteArray message(4000, 'm');
    const QByteArray signature = signer.sign(message);
    const QByteArray key = signer.publicKey();
    for (auto _ : state)
        benchmark::DoNotOptimize(Ed25519Signer::referenceVerify(message, key, signature));
}
BENCHMARK(BM_Ed25519VerifyOpenSslBaseline)->Unit(benchmark::kMillisecond);

constexpr qint64 kObjectBytes = 64LL << 20;

/// The stand-in on a thread of its own, so that only the client's work counts on this event loop.
struct Service
{
    Ed25519Signer signer;
    QThread thread;
    // Has no parent, which moveToThread requires, so the finished connection made in the
    // constructor is what deletes it.
    PackServiceStandin *standin = new PackServiceStandin(signer, QStringLiteral("t"));
    QByteArray body = QByteArray(kObjectBytes, 'p');
    // Computed from the body, so it must stay declared after it.
    QString sha = sha256Hex(body);
    Service()
    {
        PackServiceStandin::Pack pack;
        pack.versions[1].manifest = "{}";
        pack.versions[1].objects[sha] = body;
        standin->packs["pack"] = pack;
        standin->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, standin, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(
            standin, [this] { standin->listen(); }, Qt::BlockingQueuedConnection);
        base = standin->baseUrl();
    }
    ~Service()
    {
        thread.quit();
        thread.wait();
    }
    QString base;
};

/// The longest gap between two turns of the event loop while `running` holds, in milliseconds.
class TurnWatch
{
public:
    TurnWatch()
    {
        // A zero-interval timer fires once per turn of the loop. The first tick starts the clock
        // and later ones measure the gap since the last: ticks at 0, 3 and 20 ms give gaps of 3
        // and 17, so the longest is 17.
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            if (m_clock.isValid())
                m_longest = std::max(m_longest, m_clock.restart());
            else
                m_clock.start();
        });
        m_tick.start(0);
    }
    [[nodiscard]] qint64 longest() const { return m_longest; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Blocks the caller while events keep flowing. The result slot is shared, so the coroutine and
// this loop both keep it alive.
template<class T>
T runToEnd(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    // The task and the slot are passed as parameters, not captured: a coroutine copies its
    // parameters into its frame, whereas captures would die with this temporary lambda.
    fireAndForget(
        [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> {
            o->emplace(co_await std::move(t));
        }(std::move(task), out),
        QStringLiteral("bench"));
    while (!*out)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return std::move(**out);
}

// Returns a dummy int because runToEnd stores the result in a std::optional, which cannot hold
// void.
QCoro::Task<int> download(CollectionsClient &client, CollectionObjectsDownload job)
{
    co_await client.downloadObjects(std::move(job));
    co_return 0;
}

QCoro::Task<int> plainGet(QNetworkAccessManager &network, QUrl url)
{
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    auto done = std::make_shared<OneShot<bool>>();
    // Draining the reply as data arrives keeps it from buffering the whole 64 MiB.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [done] { done->settle(true); });
    co_await *done;
    // Deferred deletion keeps the reply alive until control is back in the event loop, even if the
    // await resumes inside its finished signal.
    reply->deleteLater();
    co_return 0;
}

void downloadBench(benchmark::State &state, bool keep)
{
    Service service;
    QNetworkAccessManager network;
    QtCollectionsHttp http(network);
    CollectionsClient client(
        service.base,
        [] {
            return []() -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(QStringLiteral("t"));
            }();
        },
        http, Clock::system());
    // Fetched before the loop, so the lookup is not timed. The pack name and version must match
    // what Service stored.
    const SignedCollectionVersion links = runToEnd(client.fetchVersion(QStringLiteral("pack"), 1));
    qint64 longest = 0;
    for (auto _ : state) {
        // A new directory per iteration means the object is never already there from the previous
        // one.
        QTemporaryDir dir;
        TurnWatch watch;
        if (keep) {
            CollectionObjectsDownload job;
            // Nothing settles this and isCancelled stays false, so the job is never cancelled.
            job.cancel = std::make_shared<OneShot<bool>>();
            job.isCancelled = [] { return false; };
            job.objectsDir = dir.path();
            job.objects = {{service.sha, kObjectBytes}};
            job.signedVersion = links;
            runToEnd(download(client, std::move(job)));
        } else {
            runToEnd(plainGet(network, links.objects.at(service.sha).url));
        }
        longest = std::max(longest, watch.longest());
    }
    state.SetBytesProcessed(state.iterations() * kObjectBytes);
    state.counters["longest_turn_ms"] = static_cast<double>(longest);
}

/// 64 MiB fetched, written, hashed in slices and renamed into the object store.
void BM_ObjectDownloadHashRename(benchmark::State &state)
{
    downloadBench(state, true);
}
BENCHMARK(BM_ObjectDownloadHashRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// The same bytes over the same loopback, read and dropped.
void BM_ObjectPlainGetBaseline(benchmark::State &state)
{
    downloadBench(state, false);
}
BENCHMARK(BM_ObjectPlainGetBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Qt and then the benchmark library each take their own flags out of argc and argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
