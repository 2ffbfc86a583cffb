/*
 * Serves a signed pack index, the link list of one version, and the manifests and objects behind
 * those links, out of the in-memory `packs` map. A client reads the index, asks for a version with
 * its bearer token, then follows the links from versionReply(), which carry an expiry and a
 * signature in place of the token. handle() receives the requests from the HTTP server, records
 * them and picks the answer. Replies are built afresh for each request, so a change to `packs`,
 * `indexVersion` or `knobs` shows in the next one.
 */
#include "pack_service_standin.h"

#include "ed25519_signer.h"
#include "index_signing.h"
#include "kit/digests.h"
#include "kit/json.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

// A manifest that does not parse, or has no tracks array, counts as 0 tracks, so a pack with odd
// manifest bytes still gets its index row.
std::int64_t trackCount(const QByteArray &manifest)
{
    auto parsed = parseJson(manifest.toStdString());
    if (!parsed || !parsed->is_object())
        return 0;
    const auto *tracks = jsonArray(parsed->as_object(), "tracks");
    return tracks ? static_cast<std::int64_t>(tracks->size()) : 0;
}

} // namespace

// Keeps `signer` by reference, so the signer must outlive this object. Requests arrive only after
// listen(), which leaves room to fill `packs` and `knobs` first.
PackServiceStandin::PackServiceStandin(const Ed25519Signer &signer, QString token, QObject *parent)
    : QObject(parent)
    , m_signer(signer)
    , m_token(std::move(token))
    // A child, so that the server moves along when its owner runs on a thread of its own.
    , m_http(
          std::make_unique<StandinHttpServer>([this](const StandinRequest &request) { return handle(request); }, this))
{
    // Drawn anew for each instance, so links handed out by an earlier instance are refused with
    // 403 even on the same port.
    m_secret = QByteArray::number(QRandomGenerator::global()->generate64());
}

PackServiceStandin::~PackServiceStandin() = default;

bool PackServiceStandin::listen(quint16 port)
{
    return m_http->listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 PackServiceStandin::port() const
{
    return m_http->port();
}

QString PackServiceStandin::baseUrl() const
{
    return m_http->baseUrl();
}

int PackServiceStandin::countRequests(const QString &pathStart) const
{
    int n = 0;
    // Each line is "<method> <path>". Everything after the first space is compared, so "GET
    // /files/object/ab" counts for the start "/files/object/".
    for (const auto &s : seen)
        n += s.line.section(u' ', 1).startsWith(pathStart) ? 1 : 0;
    return n;
}

QByteArray PackServiceStandin::indexReply() const
{
    json::array rows;
    for (const auto &[id, pack] : packs) {
        json::array versions;
        for (const auto &[number, version] : pack.versions) {
            // Sums the stored objects only; the manifest's own size is reported apart from it as
            // manifest_bytes.
            std::int64_t total = 0;
            for (const auto &[sha, bytes] : version.objects)
                total += bytes.size();
            versions.push_back(json::object{{"version", number},
                                            {"manifest_sha256", sha256Hex(version.manifest).toStdString()},
                                            {"manifest_bytes", version.manifest.size()},
                                            {"total_bytes", total},
                                            {"track_count", trackCount(version.manifest)}});
        }
        rows.push_back(json::object{{"id", id.toStdString()},
                                    {"title", pack.title.toStdString()},
                                    {"summary", pack.summary.toStdString()},
                                    {"versions", std::move(versions)},
                                    {"current_version", pack.currentVersion}});
    }
    json::array withdrawn;
    for (const auto &clip : withdrawnClipIds)
        withdrawn.push_back(json::string(clip.toStdString()));
    const json::object body{{"format", "tavolune.collections.index.body"},
                            {"format_version", 2},
                            {"index_version", indexVersion},
                            {"collections", std::move(rows)},
                            {"withdrawn_clip_ids", std::move(withdrawn)}};
    // The body is encoded once and those bytes are both signed and embedded. Encoding it a second
    // time for the envelope would make the signature depend on identical output.
    json::object envelope = signedIndexEnvelope(m_signer, QByteArray::fromStdString(encodeJson(body)));
    // Swaps the body but keeps the signature of the original: index version 1 is served as 1001,
    // still well-formed JSON, and fails verification.
    if (knobs.tamperIndex) {
        json::object changed = body;
        changed["index_version"] = indexVersion + 1000;
        envelope["body"] = encodeJson(changed);
    }
    return QByteArray::fromStdString(encodeJson(json::object{{"index", std::move(envelope)}}));
}

// Only builds the version; the caller stores it in `packs` under the same id and number, which the
// lookups go by. `bodies` must hold at least one entry when `clipIds` does, because tracks pick
// their body modulo its size.
PackServiceStandin::Version PackServiceStandin::publish(const QString &id, std::int64_t number,
                                                        const QStringList &clipIds,
                                                        const std::vector<QByteArray> &bodies)
{
    Version version;
    json::array objects;
    std::int64_t total = 0;
    for (const auto &body : bodies) {
        version.objects[sha256Hex(body)] = body;
        objects.push_back(json::object{{"sha256", sha256Hex(body).toStdString()}, {"bytes", body.size()}});
        total += body.size();
    }
    json::array tracks;
    for (qsizetype i = 0; i < clipIds.size(); ++i) {
        // With five clips and two bodies the tracks use bodies 0, 1, 0, 1, 0.
        const QByteArray &body = bodies.at(static_cast<std::size_t>(i) % bodies.size());
        const json::object audio{{"sha256", sha256Hex(body).toStdString()}, {"bytes", body.size()}, {"ext", "mp3"}};
        tracks.push_back(json::object{{"clip_id", clipIds.at(i).toStdString()},
                                      {"title", QStringLiteral("Track %1").arg(i + 1).toStdString()},
                                      {"artists", json::array{"Stand-in"}},
                                      {"ai_generated", false},
                                      {"kind", "song"},
                                      {"files", json::object{{"audio", audio}}}});
    }
    const json::object doc{{"format", "tavolune.collections.manifest"},
                           {"format_version", 5},
                           {"collection_id", id.toStdString()},
                           {"version", number},
                           {"title", id.toStdString()},
                           {"summary", "A pack"},
                           {"total_bytes", total},
                           {"tracks", std::move(tracks)},
                           {"objects", std::move(objects)}};
    version.manifest = QByteArray::fromStdString(encodeJson(doc));
    return version;
}

// Hashes the secret, path and expiry together and keeps the first 32 hex digits. handle() repeats
// this for an incoming link, so changing its path or its `exp` breaks the match.
QString PackServiceStandin::sign(const QString &path, qint64 expires) const
{
    return sha256Hex(m_secret + path.toUtf8() + QByteArray::number(expires)).left(32);
}

// The id and number must exist, since at() throws otherwise; handle() checks both before calling.
QByteArray PackServiceStandin::versionReply(const QString &id, std::int64_t number) const
{
    const Version &version = packs.at(id).versions.at(number);
    // One expiry is shared by all links of the reply. A negative linkLifetime hands out links that
    // have already expired, which handle() answers with 403.
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + knobs.linkLifetime;
    const QString expiresText = QDateTime::fromSecsSinceEpoch(expires, Qt::UTC).toString(Qt::ISODate);
    const auto link = [&](const QString &path) {
        return baseUrl() + path + QStringLiteral("?exp=%1&sig=%2").arg(expires).arg(sign(path, expires));
    };
    json::array objects;
    for (const auto &[sha, bytes] : version.objects) {
        objects.push_back(
            json::object{{"sha256", sha.toStdString()},
                         {"bytes", bytes.size()},
                         {"url", knobs.objectUrl.value_or(link(QStringLiteral("/files/object/") + sha)).toStdString()},
                         {"expires_at", expiresText.toStdString()}});
    }
    const json::object reply{
        {"collection_id", id.toStdString()},
        {"version", number},
        {"objects", std::move(objects)},
        {"manifest_url", link(QStringLiteral("/files/manifest/%1/%2").arg(id).arg(number)).toStdString()},
        {"expires_at", expiresText.toStdString()}};
    return QByteArray::fromStdString(encodeJson(reply));
}

// Carries the transfer knobs over into the response, where the HTTP server acts them out;
// manifests and JSON replies do not pass through here and are unaffected. For 206 the last
// position is inclusive: from 100 of 250 bytes gives "bytes 100-249/250".
StandinResponse PackServiceStandin::objectBody(int status, const QByteArray &body, qint64 from, qint64 total) const
{
    StandinResponse response{status, body, "application/octet-stream"};
    if (status == 206)
        response.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-'
                                                      + QByteArray::number(total - 1) + '/'
                                                      + QByteArray::number(total)});
    response.lateHeadMs = knobs.lateHeadMs;
    response.stallAfter = knobs.stallAfter;
    response.dropAfter = knobs.dropAfter;
    return response;
}

// The scheme must be spelled exactly "Bearer " (7 characters, hence the mid below). With an empty
// token any non-blank credential passes; otherwise it must match in full.
bool PackServiceStandin::authorized(const QByteArray &header) const
{
    if (!header.startsWith("Bearer "))
        return false;
    const QByteArray presented = header.mid(7);
    return m_token.isEmpty() ? !presented.trimmed().isEmpty() : presented == m_token.toUtf8();
}

StandinResponse PackServiceStandin::handle(const StandinRequest &request)
{
    const QString path = request.path;
    // Requests passed on here return before the recording below, so they show up neither in `seen`
    // nor in countRequests().
    if (m_otherRoutes && !path.startsWith(QStringLiteral("/api/collections")) && !path.startsWith(QStringLiteral("/files/")))
        return m_otherRoutes(request);
    Seen s{QString::fromUtf8(request.method) + QLatin1Char(' ') + path, {}};
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        s.headers[it.key()] = it.value();
    // Recorded before any check, so refused and failed requests count too. The signal goes out
    // before the knobs are read, so a directly connected slot can still change the answer to this
    // very request.
    seen.push_back(std::move(s));
    emit requestSeen(seen.back().line);
    const auto header = [&](const char *name) { return request.headers.value(name); };

    // The map is walked in key order, where a prefix sorts before its extensions. If both "/api"
    // and "/api/collections" match, the status of "/api" is used.
    for (const auto &[prefix, status] : knobs.statusFor) {
        if (path.startsWith(prefix))
            return {status, {}};
    }
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.value(0) == QStringLiteral("api") && parts.value(1) == QStringLiteral("collections")) {
        // Comes before the redirect, so a request without a valid token gets 401 and never learns
        // the redirect target.
        if (!authorized(header("authorization")))
            return {401, R"({"error":"unauthorized"})"};
        if (knobs.redirectTo)
            return {302, {}, "text/plain", {{"Location", (*knobs.redirectTo + path).toUtf8()}}};
        // Two parts are the index, "/api/collections"; a version request has four,
        // "/api/collections/<id>/<number>". A missing or non-numeric number leaves `ok` false and
        // ends in 404.
        if (parts.size() == 2)
            return {200, indexReply()};
        const QString id = parts.value(2);
        bool ok = false;
        const std::int64_t version = parts.value(3).toLongLong(&ok);
        if (parts.size() != 4 || !ok || !packs.count(id) || !packs.at(id).versions.count(version))
            return {404, R"({"error":"not found"})"};
        return {200, versionReply(id, version)};
    }
    if (parts.value(0) != QStringLiteral("files"))
        return {404, {}};
    // No bearer token is asked for here; the link's signature stands in for it. It is checked
    // before any lookup, so a bad link gets 403 even when the file does not exist. A link stays
    // valid through the second named in `exp`.
    const QUrlQuery query(request.query);
    const qint64 expires = query.queryItemValue(QStringLiteral("exp")).toLongLong();
    if (query.queryItemValue(QStringLiteral("sig")) != sign(path, expires)
        || expires < QDateTime::currentSecsSinceEpoch())
        return {403, {}, "text/plain"};
    if (parts.value(1) == QStringLiteral("manifest")) {
        const auto pack = packs.find(parts.value(2));
        if (pack == packs.end() || !pack->second.versions.count(parts.value(3).toLongLong()))
            return {404, {}};
        return {200, knobs.otherManifest.value_or(pack->second.versions.at(parts.value(3).toLongLong()).manifest)};
    }
    const QString sha = parts.value(2);
    QByteArray body;
    bool found = false;
    // Objects are found by hash across all packs and versions, since the path names no pack.
    // `body` is a copy, so the faults below leave the stored bytes intact.
    for (const auto &[id, pack] : packs) {
        for (const auto &[number, version] : pack.versions) {
            if (auto it = version.objects.find(sha); it != version.objects.end()) {
                body = it->second;
                found = true;
            }
        }
    }
    if (!found)
        return {404, {}};
    // Keeps the length and changes the content, so only a hash check notices it.
    if (knobs.flipByte && !body.isEmpty())
        body[0] = static_cast<char>(body[0] ^ 0x01);
    // Added before `total` is taken, so the response is consistent in itself but one byte longer
    // than the size announced in the manifest: 10 bytes become 11.
    if (knobs.oneByteTooMany)
        body += 'x';
    const qint64 total = body.size();
    // Only the open-ended form "bytes=N-" is honoured. For "bytes=100-" (10 characters) mid(6, 3)
    // yields "100". Other forms leave `from` at 0, and an offset at or past the end fails the
    // check below; both get the whole body with 200.
    if (const QByteArray spec = header("range"); !spec.isEmpty() && !knobs.ignoreRange) {
        qint64 from = 0;
        if (spec.startsWith("bytes=") && spec.endsWith('-'))
            from = spec.mid(6, spec.size() - 7).toLongLong();
        if (from > 0 && from < total)
            return objectBody(206, body.mid(from), from, total);
    }
    return objectBody(200, body, 0, total);
}
