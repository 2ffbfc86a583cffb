/*
 * Drives CollectionsClient against a fake HTTP layer and a virtual clock, covering the index,
 * version links, manifests and object downloads. A test registers a handler for a path, starts a
 * fetch, and compares the value or the failure text; time limits are reached by advancing the
 * clock, not by waiting. Downloads add a temporary object folder, where tests look at finished
 * files and their .part files. The last test destroys a client while requests are out and expects
 * them to end at once.
 */
#include "services/packs/collections_client.h"

#include "fake_collections_http.h"
#include "kit/log/iso_time.h"
#include "packs_test_util.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

// The client is declared last, so what it is built from exists before it and is destroyed after
// it. Its two callbacks capture this, so a fixture must not be copied or moved while its client is
// in use.
struct ClientFixture
{
    VirtualClock clock;
    FakeCollectionsHttp http;
    Ed25519Signer signer;
    // The callback reads this member each time it is called, so a test can change the token
    // between two requests on the same client.
    std::optional<QString> token = QStringLiteral("tok");
    CollectionsClient client{"http://service.test/base/",
                             [this]() -> QCoro::Task<std::optional<QString>> { co_return token; }, http, clock,
                             [this] { return signer.publicKey(); }};

    template<class Task>
    auto run(Task task)
    {
        return finish(std::move(task));
    }
};

QByteArray jsonBytes(const json::value &v)
{
    return QByteArray::fromStdString(encodeJson(v));
}

// The envelope is signed with the fixture's signer, whose public key is the one the client is
// given, so verification can succeed. The base address ends in a slash, and the request must still
// have a single slash before api.
TEST(CollectionsClient, IndexRequestCarriesTheHeadersAndVerifiesTheEnvelope)
{
    ClientFixture f;
    f.http.handlers["/api/collections"] = [&](FakeExchange &x) {
        x.respond(200, jsonBytes(json::object{{"index", envelope(f.signer, indexBody(4))}}));
    };
    auto o = f.run(f.client.fetchIndex());
    // Stops the test here on failure, because the next line dereferences a value that would then
    // be absent.
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    EXPECT_EQ(o->value->indexVersion, 4);
    ASSERT_EQ(f.http.requests.size(), 1u);
    const auto &request = f.http.requests[0];
    EXPECT_EQ(request.url.toString(), "http://service.test/base/api/collections");
    // Compares names exactly, including case, and gives an empty array when there is no match, so
    // a missing header shows up as a failed comparison below.
    const auto header = [&](const char *name) {
        for (const auto &[n, v] : request.headers) {
            if (n == name)
                return v;
        }
        return QByteArray();
    };
    EXPECT_EQ(header("User-Agent"), "TavoluneApp/demo-collections");
    EXPECT_EQ(header("Authorization"), "Bearer tok");
    EXPECT_EQ(header("X-Tavolune-Accepts"), "salience-fusion-v1, salience-fusion-v2, tonality-s1-tuned_ks_hpss_v1, "
                                            "tonality-s2-basic_pitch_notes_v1");
}

// Maps each kind of answer to its failure. 401 and 403 both mean that the account was rejected,
// while 402 and 302 get the general message with the status. A 200 can still fail: an array is not
// the expected object, and an empty object gets as far as the envelope check and fails there as a
// signature error.
TEST(CollectionsClient, StatusesAndBodiesBecomeTheirErrors)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QString failure;
    };
    const Case cases[] = {
        {"array", 200, "[1]", "CollectionsReachError: the collections index is not an object"},
        {"401", 401, "", "CollectionsAuthError: the collections door rejected this account (401)"},
        {"403", 403, "", "CollectionsAuthError: the collections door rejected this account (403)"},
        {"402", 402, "", "CollectionsReachError: GET http://service.test/base/api/collections answered 402"},
        // A redirect is never followed: the token must not reach another origin.
        {"302", 302, "", "CollectionsReachError: GET http://service.test/base/api/collections answered 302"},
        {"404", 404, "", "CollectionsNotFoundError: the collections index is not in the index"},
        {"410", 410, "", "CollectionsGoneError: the collections index has been retired"},
        {"503", 503, "", "CollectionsUnconfiguredError: demo collections are not available on this server"},
        {"no index member", 200, "{}", "CollectionsSignatureError: the index is not a JSON object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps requests and handlers from mixing.
        ClientFixture f;
        f.http.handlers["/api/collections"] = [&](FakeExchange &x) { x.respond(c.status, c.body); };
        auto o = f.run(f.client.fetchIndex());
        EXPECT_EQ(failureOf(*o).toStdString(), c.failure.toStdString());
    }
    // Malformed JSON is tested apart from the table because the message goes on with details of
    // the parse error, so just its start is compared.
    ClientFixture f;
    f.http.handlers["/api/collections"] = [](FakeExchange &x) { x.respond(200, "{nope"); };
    EXPECT_TRUE(failureOf(*f.run(f.client.fetchIndex()))
                    .startsWith("CollectionsReachError: the collections index is not JSON: "));
}

TEST(CollectionsClient, NoTokenSendsNothingAndSilenceEndsAfterTheLimit)
{
    ClientFixture f;
    // This is an engaged optional holding a null string, not an empty optional, and the client
    // must treat it as signed out too.
    f.token = QString();
    EXPECT_EQ(failureOf(*f.run(f.client.fetchIndex())), "CollectionsAuthError: sign in to use demo collections");
    EXPECT_TRUE(f.http.requests.empty());

    f.token = QStringLiteral("tok");
    // Sends the head but neither body nor end, so receiving a status alone must not count as an
    // answer.
    f.http.handlers["/api/collections"] = [](FakeExchange &x) { emit x.headReceived(200); };
    auto o = start(f.client.fetchIndex());
    // Lets the request go out and reach its wait before time moves. The limit is then bracketed:
    // still pending after 29 s, over at 29 + 1 = 30 s, the 30000 ms of the message.
    drain();
    f.clock.advance(29s);
    drain();
    EXPECT_FALSE(o->done);
    f.clock.advance(1s);
    ASSERT_TRUE(drainUntil([&] { return o->done; }));
    EXPECT_EQ(failureOf(*o), "CollectionsReachError: GET http://service.test/base/api/collections failed: no answer "
                             "within 30000 ms");
}

// An error text can quote a signed link, whose query grants access. The query must be cut from the
// question mark up to the next blank, while the path and the rest of the sentence stay readable.
TEST(CollectionsClient, TransportErrorsLoseTheQueriesOfSignedLinks)
{
    ClientFixture f;
    f.http.handlers["/api/collections"] = [](FakeExchange &x) {
        emit x.failed("Error transferring https://cdn.test/o/ab?sig=SECRET&exp=1 - server replied: x");
    };
    const QString text = failureOf(*f.run(f.client.fetchIndex()));
    EXPECT_FALSE(text.contains("SECRET")) << text.toStdString();
    EXPECT_TRUE(text.contains("https://cdn.test/o/ab - server replied")) << text.toStdString();
}

// The expiry is passed as text, not as a time, so that a case can send one that doesn't parse.
json::object versionReply(const char *id, std::int64_t version, json::array objects, const char *expires,
                          const char *manifestUrl = "http://cdn.test/m.json?sig=1")
{
    return {{"collection_id", id},
            {"version", version},
            {"objects", std::move(objects)},
            {"manifest_url", manifestUrl},
            {"expires_at", expires}};
}

json::object link(const QString &sha, std::int64_t bytes, const char *url)
{
    return {{"sha256", sha.toStdString()}, {"bytes", bytes}, {"url", url}, {"expires_at", "2030-01-01T00:00:00Z"}};
}

// Covers the checks on a version reply: the collection and version must match what was asked, rows
// must be objects, and both object links and the manifest link must use http or https.
TEST(CollectionsClient, VersionLinksAreCheckedAndKeyedByDigest)
{
    const QString a(64, u'a');
    {
        ClientFixture f;
        // The capital letter makes this an invalid id, which is refused before a request is sent.
        auto o = f.run(f.client.fetchVersion("Pack", 2));
        EXPECT_EQ(failureOf(*o), "CollectionsNotFoundError: \"Pack\" is not a collection id");
        EXPECT_TRUE(f.http.requests.empty());
    }
    struct Case
    {
        const char *name;
        json::object reply;
        QString failure;
    };
    // The requests below ask for pack version 2, so the first reply fails for its version alone;
    // the others match it and each break one later rule.
    const Case cases[] = {
        {"other version", versionReply("pack", 3, {}, "2030-01-01T00:00:00Z"),
         "CollectionsWireDataError: asked for pack version 2, the door answered pack version 3"},
        {"row not object", versionReply("pack", 2, {1}, "2030-01-01T00:00:00Z"),
         "CollectionsWireDataError: an objects[] row is not an object"},
        {"file link", versionReply("pack", 2, {link(a, 1, "file:///etc/passwd")}, "2030-01-01T00:00:00Z"),
         QStringLiteral("CollectionsWireDataError: the link of object ") + a
             + QStringLiteral(" is not an http or https link")},
        {"qrc manifest", versionReply("pack", 2, {}, "2030-01-01T00:00:00Z", "qrc:/x"),
         "CollectionsWireDataError: manifest_url is not an http or https link"},
        {"bad time", versionReply("pack", 2, {}, "later"),
         "CollectionsWireDataError: expires_at \"later\" is not a timestamp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.http.handlers["/api/collections/pack/2"] = [&](FakeExchange &x) { x.respond(200, jsonBytes(c.reply)); };
        EXPECT_EQ(failureOf(*f.run(f.client.fetchVersion("pack", 2))).toStdString(), c.failure.toStdString());
    }
    ClientFixture f;
    // Two rows carry the same digest with different links. Links are keyed by digest, so one entry
    // remains and the later row wins.
    f.http.handlers["/api/collections/pack/2"] = [&](FakeExchange &x) {
        x.respond(200,
                  jsonBytes(versionReply("pack", 2, {link(a, 1, "http://cdn.test/1"), link(a, 1, "http://cdn.test/2")},
                                         "2030-01-01T00:00:00Z")));
    };
    auto o = f.run(f.client.fetchVersion("pack", 2));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    ASSERT_EQ(o->value->objects.size(), 1u);
    EXPECT_EQ(o->value->objects.at(a).url.toString(), "http://cdn.test/2");
}

// Far east of UTC a zone-less expiry read as local time comes out hours early.
TEST(CollectionsClient, AZonelessExpiryIsReadAsUtc)
{
    // An unset variable comes back as a null array, which differs from one set to an empty value;
    // the restore below depends on that difference.
    const QByteArray savedTz = qgetenv("TZ");
    // Tokyo is nine hours ahead of UTC, so 12:30 wrongly read as local time would come out as
    // 03:30 UTC and fail the comparison at the end. The tzset call makes the C library pick up the
    // new zone.
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    const QString a(64, u'a');
    ClientFixture f;
    json::object row = link(a, 1, "http://cdn.test/1");
    row["expires_at"] = "2030-01-01T00:00:00"; // a link's own zone-less expiry is accepted too
    f.http.handlers["/api/collections/pack/2"] = [&](FakeExchange &x) {
        // This expiry has a blank where the link's has a T, so both separators are covered.
        x.respond(200, jsonBytes(versionReply("pack", 2, {row}, "2030-01-01 12:30:00")));
    };
    auto o = f.run(f.client.fetchVersion("pack", 2));
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    // The zone is put back before the first ASSERT, because a failing ASSERT returns from the test
    // and would leave later tests running in Tokyo time.
    tzset();
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    EXPECT_EQ(o->value->expiresAt, *parseIsoTime(u"2030-01-01T12:30:00Z"));
}

// Two separate checks are at work. Version 3 bytes against the digest of version 2 fail on the
// hash; the same bytes against their own digest pass the hash and then fail because the manifest
// names another version than the one asked for.
TEST(CollectionsClient, ManifestMustHashToTheSignedDigestAndNameTheVersion)
{
    const QByteArray good = jsonBytes(manifestDoc("pack", 2));
    const QByteArray other = jsonBytes(manifestDoc("pack", 3));
    SignedCollectionVersion version{"pack", 2, QUrl("http://cdn.test/m.json"), {}, {}};
    CollectionVersionRow row{2, sha256Hex(good), 0, 1, std::nullopt};
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QString expectedSha;
        QString failure;
    };
    const Case cases[] = {
        {"other manifest's bytes", 200, other, sha256Hex(good),
         QStringLiteral("CollectionsVerifyError: the manifest hashes to ") + sha256Hex(other)
             + QStringLiteral(", not the signed index's ") + sha256Hex(good)},
        {"names another version", 200, other, sha256Hex(other),
         "CollectionsWireDataError: the manifest names pack version 3, not pack version 2"},
        {"status", 500, "", sha256Hex(good), "CollectionsReachError: the manifest download answered 500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.http.handlers["/m.json"] = [&](FakeExchange &x) { x.respond(c.status, c.body); };
        // The row is shared by the cases, so its digest has to be set again before each fetch, and
        // once more for the good manifest below.
        row.manifestSha256 = c.expectedSha;
        EXPECT_EQ(failureOf(*f.run(f.client.fetchManifest(version, row))).toStdString(), c.failure.toStdString());
    }
    ClientFixture f;
    f.http.handlers["/m.json"] = [&](FakeExchange &x) {
        // The manifest comes from a host other than the service, so the account's token must not
        // go with the request.
        EXPECT_TRUE(x.header("Authorization").isEmpty());
        x.respond(200, good);
    };
    row.manifestSha256 = sha256Hex(good);
    auto o = f.run(f.client.fetchManifest(version, row));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    // The result carries the bytes exactly as received; a re-encoded copy could hash differently
    // from the signed digest.
    EXPECT_EQ(o->value->first, good);
}

// ---- object download ----

struct DownloadFixture : ClientFixture
{
    // Members are initialised in the order written, and several need an earlier one: objects needs
    // dir, sha needs body, and expires needs the clock of the base class. Keep that order when
    // adding fields.
    QTemporaryDir dir;
    QString objects = dir.path() + "/Collections/objects";
    // Settling with true wakes a waiting download to cancel it. The flag below is asked separately
    // through a callback, so a test that cancels sets both.
    CollectionsCancelSignal cancel = std::make_shared<OneShot<bool>>();
    bool cancelled = false;
    std::vector<CollectionDownloadProgress> progress;
    int refreshes = 0;
    QByteArray body = QByteArray(5000, 'x');
    QString sha = sha256Hex(body);
    WallTime expires = clock.now() + 1h;

    // Runs before the members and the base class's client are destroyed, so whatever still waits
    // on the signal is released with no cancel. After a test that cancelled, this is a second
    // settle on the same signal.
    ~DownloadFixture() { cancel->settle(false); }

    // Builds links with the current expiry. The object is stored under its own digest, and its
    // path is the one that serve registers, without the query.
    SignedCollectionVersion links() const
    {
        SignedCollectionVersion v{"pack", 2, QUrl("http://cdn.test/m"), {}, expires};
        v.objects[sha] = {sha, body.size(), QUrl("http://cdn.test/o/" + sha + "?sig=1")};
        return v;
    }
    // The links are a snapshot taken at this call, so a test must set expires first. The callbacks
    // capture this, so the fixture has to outlive the download.
    CollectionObjectsDownload download()
    {
        return {cancel,
                [this] { return cancelled; },
                objects,
                [this](const CollectionDownloadProgress &p) { progress.push_back(p); },
                {{sha, body.size()}},
                [this]() -> QCoro::Task<SignedCollectionVersion> {
                    // Counts the refresh and moves the expiry to one hour from the clock's present
                    // time, so the links it returns aren't due for another refresh straight away.
                    ++refreshes;
                    expires = clock.now() + 1h;
                    co_return links();
                },
                links()};
    }
    QString path() const { return CollectionsClient::objectPath(objects, sha); }
    // Leaves a partial file where the client looks for one. The folder is made here because no
    // download has run yet to create it.
    void writePart(const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path() + ".part");
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    [[nodiscard]] QByteArray read(const QString &p) const
    {
        QFile file(p);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    void serve(std::function<void(FakeExchange &)> handler) { http.handlers["/o/" + sha] = std::move(handler); }
};

// Both runs start from a part of 1000 bytes. A 206 answer brings the other 4000, to be appended. A
// 200 answer brings the full 5000, which must replace the part, since appending would give 6000
// bytes and a wrong hash.
TEST(DownloadObjects, ResumesAPartWithARangeOrStartsAgainOnAFullAnswer)
{
    for (const int status : {206, 200}) {
        SCOPED_TRACE(status);
        DownloadFixture f;
        f.writePart(f.body.left(1000));
        f.serve([&](FakeExchange &x) {
            EXPECT_EQ(x.header("Range"), "bytes=1000-");
            x.respond(status, status == 206 ? f.body.mid(1000) : f.body);
        });
        auto o = f.run(f.client.downloadObjects(f.download()));
        ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
        EXPECT_EQ(f.read(f.path()), f.body);
        // The part must be gone once the finished object stands under its final name.
        EXPECT_FALSE(QFile::exists(f.path() + ".part"));
        EXPECT_EQ(f.progress.back(), (CollectionDownloadProgress{5000, 5000}));
    }
}

// Covers what is already on disk. A finished object needs no request, and neither does a part that
// already has the full 5000 bytes. A part of 6000 bytes can't be a beginning of the object, so it
// is dropped and fetched afresh.
TEST(DownloadObjects, PresentFilesAreNotFetched)
{
    struct Case
    {
        const char *name;
        bool complete;
        QByteArray part;
        int requests;
    };
    const Case cases[] = {
        {"complete object", true, {}, 0},
        {"part of the full size", false, QByteArray(5000, 'x'), 0},
        {"part too large", false, QByteArray(6000, 'x'), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        if (c.complete) {
            QDir().mkpath(QFileInfo(f.path()).absolutePath());
            QFile file(f.path());
            file.open(QIODevice::WriteOnly);
            file.write(f.body);
        } else {
            f.writePart(c.part);
        }
        f.serve([&](FakeExchange &x) {
            // Runs just for the oversized part. An empty Range shows that the download starts from
            // the first byte instead of resuming.
            EXPECT_TRUE(x.header("Range").isEmpty());
            x.respond(200, f.body);
        });
        auto o = f.run(f.client.downloadObjects(f.download()));
        ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
        EXPECT_EQ(f.http.requests.size(), static_cast<std::size_t>(c.requests));
        EXPECT_EQ(f.read(f.path()), f.body);
        // Progress has to end at the full size even when nothing was fetched, so a display built
        // on it still reaches its end.
        EXPECT_EQ(f.progress.back(), (CollectionDownloadProgress{5000, 5000}));
    }
}

TEST(DownloadObjects, LinksAreRefreshedBeforeTheyExpireAndAtMostThreeTimes)
{
    // Brackets the margin for an early refresh: links with 4 minutes left are renewed before use,
    // links with 6 minutes left are used as they are.
    for (const auto &[left, refreshes] : {std::pair{4min, 1}, std::pair{6min, 0}}) {
        DownloadFixture f;
        f.expires = f.clock.now() + left;
        f.serve([&](FakeExchange &x) { x.respond(200, f.body); });
        auto o = f.run(f.client.downloadObjects(f.download()));
        ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
        EXPECT_EQ(f.refreshes, refreshes);
    }
    DownloadFixture f;
    // A 403 on an object is taken as an expired link, so the client refreshes and tries again. The
    // first attempt plus one after each of 3 refreshes makes 4 requests, and then it gives up.
    f.serve([](FakeExchange &x) { x.respond(403); });
    auto o = f.run(f.client.downloadObjects(f.download()));
    EXPECT_EQ(failureOf(*o), "CollectionsReachError: the download links kept expiring after 3 refreshes");
    EXPECT_EQ(f.http.requests.size(), 4u);
    EXPECT_EQ(f.refreshes, 3);
}

TEST(DownloadObjects, BadBodiesEndTheObject)
{
    // Needed just for its digest, which the expected messages quote. The fixtures in the loop have
    // the same 5000-byte body and so the same digest.
    DownloadFixture base;
    const QString sha = base.sha;
    struct Case
    {
        const char *name;
        std::function<void(FakeExchange &, const QByteArray &)> serve;
        QString failure;
        bool partKept;
    };
    // A body of 5001 bytes breaks the size limit and is deleted. The flipped one is 10 + 1 + 4989
    // = 5000 bytes, the right size, so just the hash can catch it, and it is deleted too. A short
    // body may be a good beginning, so its part stays. A 500 leaves no part at all.
    const Case cases[] = {
        {"one byte too many", [](FakeExchange &x, const QByteArray &b) { x.respond(200, b + 'y'); },
         QStringLiteral("CollectionsReachError: object ") + sha
             + QStringLiteral(" sent more than the manifest's 5000 bytes; deleted"),
         false},
        {"flipped byte",
         [](FakeExchange &x, const QByteArray &b) {
             QByteArray flipped = b;
             flipped[10] = 'z';
             x.respond(200, flipped);
         },
         QStringLiteral("CollectionsVerifyError: object ") + sha + QStringLiteral(" hashed to ")
             + sha256Hex(QByteArray(10, 'x') + 'z' + QByteArray(4989, 'x')) + QStringLiteral("; deleted"),
         false},
        {"short", [](FakeExchange &x, const QByteArray &b) { x.respond(200, b.left(10)); },
         QStringLiteral("CollectionsReachError: object ") + sha
             + QStringLiteral(" is 10 bytes, the manifest says 5000"),
         true},
        {"status", [](FakeExchange &x, const QByteArray &) { x.respond(500); },
         QStringLiteral("CollectionsReachError: object ") + sha + QStringLiteral(" answered 500"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.serve([&](FakeExchange &x) { c.serve(x, f.body); });
        auto o = f.run(f.client.downloadObjects(f.download()));
        EXPECT_EQ(failureOf(*o).toStdString(), c.failure.toStdString());
        EXPECT_EQ(QFile::exists(f.path() + ".part"), c.partKept);
        // Whatever went wrong, nothing may appear under the final name, since a file there is
        // taken as complete and not fetched again.
        EXPECT_FALSE(QFile::exists(f.path()));
    }
}

// The head and 100 bytes arrive, then nothing. The download must still be waiting at 29 s and end
// at 30 s. The 100 bytes stay in the part, from which a later download can resume.
TEST(DownloadObjects, AStallEndsAfterThirtySecondsAndKeepsThePart)
{
    DownloadFixture f;
    f.serve([&](FakeExchange &x) {
        emit x.headReceived(200);
        emit x.chunkReceived(f.body.left(100));
    });
    auto o = start(f.client.downloadObjects(f.download()));
    drain();
    f.clock.advance(29s);
    drain();
    EXPECT_FALSE(o->done);
    f.clock.advance(1s);
    ASSERT_TRUE(drainUntil([&] { return o->done; }));
    EXPECT_EQ(failureOf(*o),
              QStringLiteral("CollectionsReachError: object ") + f.sha + QStringLiteral(" sent nothing for 30000 ms"));
    EXPECT_EQ(f.read(f.path() + ".part"), f.body.left(100));
}

TEST(DownloadObjects, CancelWhileWaitingForTheHeadEndsAtOnce)
{
    DownloadFixture f;
    // The handler does nothing, so the request stays open without even a status.
    f.serve([](FakeExchange &) {});
    auto o = start(f.client.downloadObjects(f.download()));
    drain();
    EXPECT_FALSE(o->done);
    // The flag is set before the signal, so code woken by the signal already reads the download as
    // cancelled.
    f.cancelled = true;
    f.cancel->settle(true);
    ASSERT_TRUE(drainUntil([&] { return o->done; }));
    EXPECT_EQ(failureOf(*o), "CollectionsCancelledError: the download was cancelled");
    // The exchange may have been removed from the list, deleted, or still exist but be aborted;
    // each counts as ended. The order of the tests keeps back() off an empty list and skips a null
    // pointer.
    EXPECT_TRUE(f.http.exchanges.empty() || !f.http.exchanges.back() || f.http.exchanges.back()->aborted);

    // The same silence without a cancel: after 30 s it ends as a reach error that names the host
    // instead of the full signed link.
    DownloadFixture g;
    g.serve([](FakeExchange &) {});
    auto silent = start(g.client.downloadObjects(g.download()));
    drain();
    g.clock.advance(30s);
    ASSERT_TRUE(drainUntil([&] { return silent->done; }));
    EXPECT_EQ(failureOf(*silent), QStringLiteral("CollectionsReachError: object ") + g.sha
                                      + QStringLiteral(" failed: no answer from cdn.test"));
}

// The program closes while a request is out: the fetch ends inside the client's destruction, with no
// later turn of the event loop (there may be none), and its exchange goes with it.
TEST(CollectionsClient, WhatIsStillOutEndsWithTheClient)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeExchange &)> serve;
    };
    // Each handler serves both the index and the object request, so both kinds of fetch are caught
    // at the same stage: before the head, or after 10 bytes of a body.
    const Case cases[] = {
        {"waiting for the head", [](FakeExchange &) {}},
        {"waiting for the rest of the body",
         [](FakeExchange &x) {
             emit x.headReceived(200);
             emit x.chunkReceived(QByteArray(10, 'x'));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        // This test needs a client it can destroy while the fixture lives on, so it doesn't use
        // the fixture's own. It shares the fixture's HTTP fake and clock, which is why both
        // requests show up in f.http.
        auto client = std::make_unique<CollectionsClient>(
            "http://service.test/", []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); },
            f.http, f.clock, [&f] { return f.signer.publicKey(); });
        f.http.handlers["/api/collections"] = c.serve;
        f.serve(c.serve);
        auto index = start(client->fetchIndex());
        auto objects = start(client->downloadObjects(f.download()));
        // Both requests must be out, and neither finished, before the client goes; otherwise the
        // checks below would prove nothing.
        ASSERT_TRUE(drainUntil([&] { return f.http.exchanges.size() == 2; }));
        drain();
        ASSERT_FALSE(index->done || objects->done);

        // Keep drain and similar calls out of the lines from here to the end of the loop: they
        // would turn the event loop and hide a fetch that ends too late.
        client.reset();
        EXPECT_TRUE(index->done && objects->done);
        EXPECT_EQ(failureOf(*index), "CollectionsCancelledError: the pack service client closed with the program");
        EXPECT_EQ(failureOf(*objects), "CollectionsCancelledError: the pack service client closed with the program");
        // A QPointer turns null when its object is destroyed, so a null here shows that the
        // exchange was deleted directly and not left to deleteLater.
        for (const QPointer<FakeExchange> &exchange : f.http.exchanges)
            EXPECT_FALSE(exchange) << "an exchange waits for a turn of the event loop to be deleted";
    }
}

} // namespace
