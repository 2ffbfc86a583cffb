/*
 * Fetches the signed collections index, version records and manifests, and downloads a
 * collection's objects into a folder addressed by hash. Each exchange feeds one event queue, where
 * response data, time limits, cancels and the client's shutdown meet, so a coroutine has a single
 * place to wait. JSON requests carry the account's token; manifest and object links are fetched
 * without it. downloadObjects walks the plan and renews links, and fetchOne resumes a `.part`
 * file, checks its size and hash and then renames it into place.
 */
#include "services/packs/collections_client.h"

#include "kit/clock.h"
#include "kit/digests.h"
#include "kit/fatal_handler.h"
#include "kit/service_address.h"
#include "models/packs/collections_errors.h"
#include "services/packs/collections_http.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <filesystem>

extern const char *const kServiceApiBaseText;

namespace {

using Kind = CollectionsHttpEvent::Kind;

const QByteArray kUserAgent = QByteArrayLiteral("TavoluneApp/demo-collections");
const QByteArray kAccepts = QByteArrayLiteral(
    "salience-fusion-v1, salience-fusion-v2, tonality-s1-tuned_ks_hpss_v1, tonality-s2-basic_pitch_notes_v1");

/// An object link answered 403; refreshed inside the download, never seen outside it.
struct LinkExpired
{};

QString cancelledText()
{
    return QStringLiteral("the download was cancelled");
}

QString closedText()
{
    return QStringLiteral("the pack service client closed with the program");
}

/// A timer on `clock` that adds `kind` to `events` when it fires.
std::unique_ptr<Timer> eventTimer(Clock &clock, const std::shared_ptr<CollectionsHttpEvents> &events, Kind kind)
{
    auto timer = clock.createTimer();
    timer->setSingleShot(true);
    // Held weakly, so the timer does not keep a finished exchange's queue alive and a late firing
    // does nothing.
    std::weak_ptr<CollectionsHttpEvents> weak = events;
    QObject::connect(timer.get(), &Timer::timeout, timer.get(), [weak, kind] {
        if (auto e = weak.lock())
            e->push({kind, 0, {}, {}});
    });
    return timer;
}

// May still be waiting after the download has ended, hence the weak queue. A signal settled with
// false adds no event.
QCoro::Task<> forwardCancel(CollectionsCancelSignal cancel, std::weak_ptr<CollectionsHttpEvents> events)
{
    const bool cancelled = co_await *cancel;
    if (cancelled) {
        if (auto e = events.lock())
            e->push({Kind::Cancelled, 0, {}, {}});
    }
}

// Resumes after a queued call has run, which lets the event loop handle what was already waiting.
// The shared pointer keeps the shot alive for both the queued call and the coroutine.
QCoro::Task<> nextTurn()
{
    auto shot = std::make_shared<OneShot<bool>>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [shot] { shot->settle(true); }, Qt::QueuedConnection);
    co_await *shot;
}

// Error texts quote this form, so nothing carried in a query ends up in them.
QString urlText(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

/// Status and whole body of an exchange limited to `kTimeout` as a whole; a transport failure or the
/// limit fails with `failurePrefix` and the reason.
QCoro::Task<std::pair<int, QByteArray>> wholeAnswer(Clock &clock, CollectionsHttp &http,
                                                    std::shared_ptr<CollectionsHttpEvents> events,
                                                    CollectionsHttpRequest request, QString failurePrefix)
{
    CollectionsExchangePtr exchange = http.get(request);
    events->follow(*exchange);
    auto limit = eventTimer(clock, events, Kind::TimedOut);
    // Started once and not restarted by chunks, unlike the `quiet` timer in fetchOne, so a slow
    // but steady body also runs into it.
    limit->start(CollectionsClient::kTimeout);
    // Stays 0 if the answer ends without a head; both callers then fail it as an unexpected
    // status.
    int status = 0;
    QByteArray body;
    for (bool done = false; !done;) {
        CollectionsHttpEvent event = co_await events->next();
        switch (event.kind) {
        case Kind::Head:
            status = event.status;
            break;
        case Kind::Chunk:
            body += event.bytes;
            break;
        case Kind::End:
            done = true;
            break;
        case Kind::Error:
            throw CollectionsReachError(failurePrefix + withoutUrlQueries(event.error));
        case Kind::TimedOut:
        case Kind::Cancelled:
            throw CollectionsReachError(failurePrefix + QStringLiteral("no answer within ")
                                        + QString::number(CollectionsClient::kTimeout.count()) + QStringLiteral(" ms"));
        // Sent by the client's destructor through closeNow(), so the coroutine must leave at once
        // without using the client again.
        case Kind::Closed:
            deleteExchangeNow(exchange);
            throw CollectionsCancelledError(closedText());
        }
    }
    co_return std::pair<int, QByteArray>(status, std::move(body));
}

} // namespace

QString serviceApiBase()
{
    return serviceAddress("TAVOLUNE_SERVICE_API_BASE", kServiceApiBaseText);
}

CollectionsClient::CollectionsClient(const QString &baseAddress, TokenProvider tokens, CollectionsHttp &http,
                                     Clock &clock, CollectionsKeySource keys)
    : m_base(baseAddress)
    , m_tokens(std::move(tokens))
    , m_http(http)
    , m_clock(clock)
    , m_keys(std::move(keys))
{
    // Request paths begin with a slash, so a trailing one on the base is dropped: "/v1/" becomes
    // "/v1" and gives "/v1/api/collections" rather than "/v1//api/collections".
    QString path = m_base.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    m_base.setPath(path);
}

// The list is moved out of m_open before the walk, so a coroutine resumed by closeNow() cannot
// change what is being iterated.
CollectionsClient::~CollectionsClient()
{
    // What waits on an exchange resumes now and unwinds: left suspended, its coroutines would never end.
    for (const std::weak_ptr<CollectionsHttpEvents> &open : std::exchange(m_open, {}))
        if (const std::shared_ptr<CollectionsHttpEvents> events = open.lock())
            events->closeNow();
}

// Registers a queue for the destructor to close. The list holds weak pointers and drops expired
// ones on each call, so it does not grow with finished exchanges.
std::shared_ptr<CollectionsHttpEvents> CollectionsClient::openEvents()
{
    std::erase_if(m_open, [](const std::weak_ptr<CollectionsHttpEvents> &open) { return open.expired(); });
    auto events = std::make_shared<CollectionsHttpEvents>();
    m_open.push_back(events);
    return events;
}

// The first two digits form a subfolder: a hash starting "ab12" lies in `sha256/ab/` under its
// full name, which keeps single folders small.
QString CollectionsClient::objectPath(const QString &objectsDir, const QString &sha256)
{
    return objectsDir + QStringLiteral("/sha256/") + sha256.left(2) + u'/' + sha256;
}

QCoro::Task<json::object> CollectionsClient::requestJson(QString path, QString what)
{
    // Asked for on every request, so a renewed token is picked up. Without one the call fails
    // before anything is sent.
    const std::optional<QString> token = co_await m_tokens();
    if (!token || token->isEmpty())
        throw CollectionsAuthError(QStringLiteral("sign in to use demo collections"));
    QUrl url = m_base;
    url.setPath(m_base.path() + path);
    CollectionsHttpRequest request{
        url,
        {{"User-Agent", kUserAgent}, {"X-Tavolune-Accepts", kAccepts}, {"Authorization", "Bearer " + token->toUtf8()}}};
    const QString failurePrefix = QStringLiteral("GET ") + urlText(url) + QStringLiteral(" failed: ");
    const auto [status, body] = co_await wholeAnswer(m_clock, m_http, openEvents(), std::move(request), failurePrefix);
    switch (status) {
    case 200: {
        auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        if (!parsed)
            throw CollectionsReachError(what + QStringLiteral(" is not JSON: ") + toQString(parsed.error()));
        if (!parsed->is_object())
            throw CollectionsReachError(what + QStringLiteral(" is not an object"));
        co_return std::move(parsed->as_object());
    }
    // Here 403 is about the account; on an object link fetchOne reads the same status as an
    // expired link.
    case 401:
    case 403:
        throw CollectionsAuthError(QStringLiteral("the collections door rejected this account (%1)").arg(status));
    case 404:
        throw CollectionsNotFoundError(what + QStringLiteral(" is not in the index"));
    case 410:
        throw CollectionsGoneError(what + QStringLiteral(" has been retired"));
    case 503:
        throw CollectionsUnconfiguredError(QStringLiteral("demo collections are not available on this server"));
    default:
        throw CollectionsReachError(QStringLiteral("GET ") + urlText(url) + QStringLiteral(" answered ")
                                    + QString::number(status));
    }
}

QCoro::Task<CollectionsIndex> CollectionsClient::fetchIndex()
{
    const json::object reply = co_await requestJson(QStringLiteral("/api/collections"),
                                                    QStringLiteral("the collections index"));
    // A missing envelope is passed on as JSON null, which leaves the verdict to
    // verifyCollectionsIndex. The keys are fetched after the reply, so they are the ones current
    // at verification.
    const json::value *envelope = reply.if_contains("index");
    co_return verifyCollectionsIndex(envelope ? *envelope : json::value(), m_keys());
}

QCoro::Task<SignedCollectionVersion> CollectionsClient::fetchVersion(QString id, std::int64_t version)
{
    // Checked before the id is put into the request path, so a malformed id causes no request.
    if (!isCollectionId(id))
        throw CollectionsNotFoundError(u'"' + id + QStringLiteral("\" is not a collection id"));
    const json::object reply = co_await requestJson(
        QStringLiteral("/api/collections/") + id + u'/' + QString::number(version),
        QStringLiteral("collection ") + id + QStringLiteral(" version ") + QString::number(version));
    co_return parseSignedCollectionVersion(reply, id, version);
}

QCoro::Task<std::pair<QByteArray, CollectionManifest>> CollectionsClient::fetchManifest(SignedCollectionVersion version,
                                                                                        CollectionVersionRow row)
{
    // Sent without the Authorization header, so the account's token does not reach the host named
    // in the link.
    CollectionsHttpRequest request{version.manifestUrl, {{"User-Agent", kUserAgent}}};
    const QString failurePrefix = QStringLiteral("the manifest download failed: ");
    auto [status, body] = co_await wholeAnswer(m_clock, m_http, openEvents(), std::move(request), failurePrefix);
    if (status != 200)
        throw CollectionsReachError(QStringLiteral("the manifest download answered ") + QString::number(status));
    // `version` says where the bytes are and `row` says what they must hash to, so a link to other
    // content fails here.
    CollectionManifest manifest = CollectionManifest::fromVerifiedBytes(body, row.manifestSha256);
    // The two arguments are independent: bytes that match the row's hash may still describe a
    // different collection or version than the one asked for.
    if (manifest.collectionId != version.id || manifest.version != version.version)
        throw CollectionsWireDataError(QStringLiteral("the manifest names ") + manifest.collectionId
                                       + QStringLiteral(" version ") + QString::number(manifest.version)
                                       + QStringLiteral(", not ") + version.id + QStringLiteral(" version ")
                                       + QString::number(version.version));
    co_return std::pair{std::move(body), std::move(manifest)};
}

QCoro::Task<QString> CollectionsClient::hashFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CollectionsReachError(QStringLiteral("could not read ") + QFileInfo(path).fileName()
                                    + QStringLiteral(": ") + file.errorString());
    Sha256Stream digest;
    while (true) {
        const QByteArray slice = file.read(kHashSlice);
        if (slice.isEmpty())
            break;
        digest.add(slice);
        // Gives the event loop a turn after each slice; hashing a large object in one go would
        // block everything else on this thread.
        co_await nextTurn();
    }
    co_return digest.finishHex();
}

QCoro::Task<> CollectionsClient::downloadObjects(CollectionObjectsDownload download)
{
    // The whole plan is checked before the first download, so a bad entry stops the work before
    // any file is touched. The sum becomes the fixed total for progress.
    std::int64_t total = 0;
    for (const auto &object : download.objects) {
        // The plan reader already refuses these; a name must never leave the object folder.
        if (!isLowerHexSha256(object.sha256) || object.bytes < 0)
            throw CollectionsWireDataError(QStringLiteral("object \"") + object.sha256
                                           + QStringLiteral("\" is not a content address"));
        total += object.bytes;
    }
    // Counts finished objects only; fetchOne adds its own part. With objects of 100 and 50 bytes,
    // the second resumed at 20 and given 10 more, progress reads 130 of 150.
    std::int64_t received = 0;
    // Counted over the whole download and not per object, so links that keep expiring end in an
    // error instead of an endless loop.
    int refreshes = 0;
    SignedCollectionVersion links = download.signedVersion;
    // A coroutine lambda reaches its captures through the closure, so it is a named local that
    // outlives each awaited call.
    const auto refresh = [&]() -> QCoro::Task<> {
        if (refreshes >= kLinkRefreshLimit)
            throw CollectionsReachError(
                QStringLiteral("the download links kept expiring after %1 refreshes").arg(refreshes));
        links = co_await download.refreshLinks();
        ++refreshes;
    };
    for (const auto &object : download.objects) {
        // Objects already on disk never reach the event queue, so a cancel has to be looked for
        // here too.
        if (download.isCancelled && download.isCancelled())
            throw CollectionsCancelledError(cancelledText());
        const QString path = objectPath(download.objectsDir, object.sha256);
        const QFileInfo present(path);
        bool have = false;
        // The size is compared first because it is cheap; the hash then decides. A file of the
        // right size with other content is downloaded again and replaced.
        if (present.isFile() && present.size() == object.bytes)
            have = (co_await hashFile(path)) == object.sha256;
        while (!have) {
            // Renews a link that would expire within the margin, rather than spend a request on
            // one likely to be refused.
            if (m_clock.now() + kLinkMargin > links.expiresAt)
                co_await refresh();
            // Looked up again on each attempt, since a refresh replaces `links`. fetchOne gets a
            // reference into it, which stays valid because no refresh runs during the fetch.
            const auto it = links.objects.find(object.sha256);
            if (it == links.objects.end() || it->second.bytes != object.bytes)
                throw CollectionsWireDataError(QStringLiteral("the door offers no link for object ") + object.sha256
                                               + QStringLiteral(" of ") + QString::number(object.bytes)
                                               + QStringLiteral(" bytes"));
            // C++ does not allow co_await inside a catch handler, so the flag carries the need for
            // a refresh out of it.
            bool expired = false;
            try {
                co_await fetchOne(it->second, path, received, total, download);
                have = true;
            } catch (const LinkExpired &) {
                expired = true;
            }
            if (expired)
                co_await refresh();
        }
        // Objects that were already present count as well, so the last report reaches the total.
        received += object.bytes;
        if (download.progress)
            download.progress({received, total});
    }
}

QCoro::Task<> CollectionsClient::fetchOne(const CollectionObjectLink &link, QString path, std::int64_t receivedBefore,
                                          std::int64_t total, const CollectionObjectsDownload &download)
{
    const QString sha = link.sha256;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString part = path + QStringLiteral(".part");
    // Bytes left by an earlier attempt. A file longer than the object cannot be its beginning, so
    // it is removed and the download starts from 0.
    std::int64_t have = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;
    if (have > link.bytes) {
        QFile::remove(part);
        have = 0;
    }
    // A part that already has the full length needs no request and goes straight to the size and
    // hash checks.
    if (have < link.bytes) {
        CollectionsHttpRequest request{link.url, {{"User-Agent", kUserAgent}}};
        // With 400 of 1000 bytes present this asks for "bytes=400-", and a 206 answer is then
        // appended.
        if (have > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(static_cast<qint64>(have)) + "-"});
        auto events = openEvents();
        CollectionsExchangePtr exchange = m_http.get(request);
        events->follow(*exchange);
        // Puts the cancel into the same queue, so it also wakes a download that is receiving
        // nothing.
        if (download.cancel)
            fireAndForget(forwardCancel(download.cancel, events), QStringLiteral("pack download cancel"));
        auto headLimit = eventTimer(m_clock, events, Kind::TimedOut);
        headLimit->start(kTimeout);

        // Up to the response head: a cancel or the head limit ends it at once.
        int status = 0;
        while (status == 0) {
            CollectionsHttpEvent event = co_await events->next();
            switch (event.kind) {
            case Kind::Head:
                status = event.status;
                break;
            case Kind::Cancelled:
                throw CollectionsCancelledError(cancelledText());
            case Kind::Closed:
                deleteExchangeNow(exchange);
                throw CollectionsCancelledError(closedText());
            case Kind::TimedOut:
                throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" failed: no answer from ")
                                            + link.url.host());
            case Kind::Error:
                throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" failed: ")
                                            + withoutUrlQueries(event.error));
            case Kind::Chunk:
            case Kind::End:
                throw CollectionsReachError(QStringLiteral("object ") + sha
                                            + QStringLiteral(" failed: the answer had no head"));
            }
        }
        // The head has arrived; left running, this limit would cut off a long body. `quiet`
        // watches from here on.
        headLimit.reset();
        // Thrown before the part file is opened, so the bytes already there remain for the attempt
        // with a fresh link.
        if (status == 403)
            throw LinkExpired{};
        bool append = false;
        // A 200 to a ranged request means the server sends the object from its first byte, so the
        // old bytes are discarded by truncating. Appending would put the beginning in twice.
        if (have > 0 && status == 200) {
            have = 0;
        } else if (have > 0 && status != 206) {
            throw CollectionsReachError(QStringLiteral("resuming object ") + sha + QStringLiteral(" answered ")
                                        + QString::number(status));
        } else if (have == 0 && status != 200) {
            throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" answered ")
                                        + QString::number(status));
        } else {
            append = have > 0;
        }
        QFile file(part);
        if (!file.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" could not be written: ")
                                        + file.errorString());

        // Restarted after each written chunk, so it limits silence and not the length of the
        // download.
        auto quiet = eventTimer(m_clock, events, Kind::TimedOut);
        quiet->start(kTimeout);
        std::int64_t written = have;
        bool overflow = false;
        // Failures are kept here and thrown after the loop, once the exchange is released and the
        // file closed. `overflow` is separate because it deletes the part, while the other endings
        // leave it for a later resume.
        std::exception_ptr ending;
        for (bool done = false; !done;) {
            CollectionsHttpEvent event = co_await events->next();
            switch (event.kind) {
            case Kind::Chunk:
                if (download.isCancelled && download.isCancelled()) {
                    ending = std::make_exception_ptr(CollectionsCancelledError(cancelledText()));
                    done = true;
                } else if (written + event.bytes.size() > link.bytes) {
                    // Tested before writing: with 990 of 1000 bytes written, a chunk of 20 would
                    // make 1010, so none of it is stored.
                    overflow = true;
                    done = true;
                } else if (file.write(event.bytes) != event.bytes.size()) {
                    ending = std::make_exception_ptr(CollectionsReachError(QStringLiteral("object ") + sha
                                                                           + QStringLiteral(" could not be written: ")
                                                                           + file.errorString()));
                    done = true;
                } else {
                    written += event.bytes.size();
                    if (download.progress)
                        download.progress({receivedBefore + written, total});
                    quiet->start(kTimeout);
                }
                break;
            // An early end is not judged here; the size check after the loop catches a short file.
            case Kind::End:
                done = true;
                break;
            case Kind::Error:
                ending = std::make_exception_ptr(CollectionsReachError(
                    QStringLiteral("object ") + sha + QStringLiteral(" failed: ") + withoutUrlQueries(event.error)));
                done = true;
                break;
            case Kind::TimedOut:
                ending = std::make_exception_ptr(
                    CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" sent nothing for ")
                                          + QString::number(kTimeout.count()) + QStringLiteral(" ms")));
                done = true;
                break;
            case Kind::Cancelled:
                ending = std::make_exception_ptr(CollectionsCancelledError(cancelledText()));
                done = true;
                break;
            case Kind::Closed:
                deleteExchangeNow(exchange);
                ending = std::make_exception_ptr(CollectionsCancelledError(closedText()));
                done = true;
                break;
            case Kind::Head:
                break;
            }
        }
        quiet->stop();
        exchange.reset();
        // Buffered bytes must be on disk before the size is read from the file system below.
        file.flush();
        file.close();
        if (ending)
            std::rethrow_exception(ending);
        if (overflow) {
            QFile::remove(part);
            throw CollectionsReachError(QStringLiteral("object ") + sha
                                        + QStringLiteral(" sent more than the manifest's ")
                                        + QString::number(link.bytes) + QStringLiteral(" bytes; deleted"));
        }
    }
    const std::int64_t size = QFileInfo(part).size();
    // A short part is kept: 600 of 1000 bytes fail here, and the next attempt asks for the rest
    // from 600.
    if (size != link.bytes)
        throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" is ") + QString::number(size)
                                    + QStringLiteral(" bytes, the manifest says ") + QString::number(link.bytes));
    const QString digest = co_await hashFile(part);
    if (digest != sha) {
        // A part with the full length but the wrong content must go, or each later attempt would
        // skip the request and fail on the same hash.
        QFile::remove(part);
        throw CollectionsVerifyError(QStringLiteral("object ") + sha + QStringLiteral(" hashed to ") + digest
                                     + QStringLiteral("; deleted"));
    }
    std::error_code error;
    // Comes last, so a download appears under its final name only after passing both checks. This
    // rename replaces a file already there, such as one with a wrong hash, where QFile::rename
    // would refuse.
    std::filesystem::rename(part.toStdString(), path.toStdString(), error);
    if (error)
        throw CollectionsReachError(QStringLiteral("object ") + sha + QStringLiteral(" could not be put in place: ")
                                    + QString::fromStdString(error.message()));
}
