#include "pack_service_standin.h"

#include "ed25519_signer.h"
#include "index_signing.h"
#include "kit/digests.h"
#include "kit/json.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

std::int64_t trackCount(const QByteArray &manifest)
{
    auto parsed = parseJson(manifest.toStdString());
    if (!parsed || !parsed->is_object())
        return 0;
    const auto *tracks = jsonArray(parsed->as_object(), "tracks");
    return tracks ? static_cast<std::int64_t>(tracks->size()) : 0;
}

} // namespace

PackServiceStandin::PackServiceStandin(const Ed25519Signer &signer, QString token, QObject *parent)
    : QObject(parent)
    , m_signer(signer)
    , m_token(std::move(token))
    , m_server(new QTcpServer(this))
{
    m_secret = QByteArray::number(QRandomGenerator::global()->generate64());
    connect(m_server, &QTcpServer::newConnection, this, &PackServiceStandin::onConnection);
}

PackServiceStandin::~PackServiceStandin() = default;

bool PackServiceStandin::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 PackServiceStandin::port() const
{
    return m_server->serverPort();
}

QString PackServiceStandin::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

int PackServiceStandin::countRequests(const QString &pathStart) const
{
    int n = 0;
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
    json::object envelope = signedIndexEnvelope(m_signer, QByteArray::fromStdString(encodeJson(body)));
    if (knobs.tamperIndex) {
        json::object changed = body;
        changed["index_version"] = indexVersion + 1000;
        envelope["body"] = encodeJson(changed);
    }
    return QByteArray::fromStdString(encodeJson(json::object{{"index", std::move(envelope)}}));
}

QString PackServiceStandin::sign(const QString &path, qint64 expires) const
{
    return sha256Hex(m_secret + path.toUtf8() + QByteArray::number(expires)).left(32);
}

QByteArray PackServiceStandin::versionReply(const QString &id, std::int64_t number) const
{
    const Version &version = packs.at(id).versions.at(number);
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

void PackServiceStandin::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty())
                return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            handle(socket, head);
        });
    }
}

void PackServiceStandin::reply(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType,
                               const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out + body);
    socket->disconnectFromHost();
}

void PackServiceStandin::serveBody(QTcpSocket *socket, int status, const QByteArray &body, qint64 from, qint64 total)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
    out += "Content-Type: application/octet-stream\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (status == 206)
        out += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(total - 1) + '/'
               + QByteArray::number(total) + "\r\n";
    out += "Connection: close\r\n\r\n";
    QPointer<QTcpSocket> guard(socket);
    const auto send = [this, guard, out, body] {
        if (!guard)
            return;
        if (knobs.stallAfter) {
            guard->write(out + body.left(*knobs.stallAfter));
            return; // and nothing more
        }
        if (knobs.dropAfter) {
            guard->write(out + body.left(*knobs.dropAfter));
            guard->flush();
            guard->abort();
            return;
        }
        guard->write(out + body);
        guard->disconnectFromHost();
    };
    if (knobs.lateHeadMs > 0)
        QTimer::singleShot(knobs.lateHeadMs, this, send);
    else
        send();
}

void PackServiceStandin::handle(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    const QString path = target.path();
    Seen s{QString::fromUtf8(requestLine.value(0)) + QLatin1Char(' ') + path, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            s.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const auto headers = s.headers;
    seen.push_back(std::move(s));
    emit requestSeen(seen.back().line);

    for (const auto &[prefix, status] : knobs.statusFor) {
        if (path.startsWith(prefix)) {
            reply(socket, status, {});
            return;
        }
    }
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.value(0) == QStringLiteral("api") && parts.value(1) == QStringLiteral("collections")) {
        const auto auth = headers.find("authorization");
        if (auth == headers.end() || auth->second != "Bearer " + m_token.toUtf8()) {
            reply(socket, 401, R"({"error":"unauthorized"})");
            return;
        }
        if (knobs.redirectTo) {
            reply(socket, 302, {}, "text/plain", {{"Location", (*knobs.redirectTo + path).toUtf8()}});
            return;
        }
        if (parts.size() == 2) {
            reply(socket, 200, indexReply());
            return;
        }
        const QString id = parts.value(2);
        bool ok = false;
        const std::int64_t version = parts.value(3).toLongLong(&ok);
        if (parts.size() != 4 || !ok || !packs.count(id) || !packs.at(id).versions.count(version)) {
            reply(socket, 404, R"({"error":"not found"})");
            return;
        }
        reply(socket, 200, versionReply(id, version));
        return;
    }
    if (parts.value(0) != QStringLiteral("files")) {
        reply(socket, 404, {});
        return;
    }
    const QUrlQuery query(target);
    const qint64 expires = query.queryItemValue(QStringLiteral("exp")).toLongLong();
    if (query.queryItemValue(QStringLiteral("sig")) != sign(path, expires)
        || expires < QDateTime::currentSecsSinceEpoch()) {
        reply(socket, 403, {}, "text/plain");
        return;
    }
    QByteArray body;
    if (parts.value(1) == QStringLiteral("manifest")) {
        const auto pack = packs.find(parts.value(2));
        if (pack == packs.end() || !pack->second.versions.count(parts.value(3).toLongLong())) {
            reply(socket, 404, {});
            return;
        }
        body = knobs.otherManifest.value_or(pack->second.versions.at(parts.value(3).toLongLong()).manifest);
        reply(socket, 200, body, "application/json");
        return;
    }
    const QString sha = parts.value(2);
    bool found = false;
    for (const auto &[id, pack] : packs) {
        for (const auto &[number, version] : pack.versions) {
            if (auto it = version.objects.find(sha); it != version.objects.end()) {
                body = it->second;
                found = true;
            }
        }
    }
    if (!found) {
        reply(socket, 404, {});
        return;
    }
    if (knobs.flipByte && !body.isEmpty())
        body[0] = static_cast<char>(body[0] ^ 0x01);
    if (knobs.oneByteTooMany)
        body += 'x';
    const qint64 total = body.size();
    qint64 from = 0;
    if (const auto range = headers.find("range"); range != headers.end() && !knobs.ignoreRange) {
        const QByteArray spec = range->second;
        if (spec.startsWith("bytes=") && spec.endsWith('-'))
            from = spec.mid(6, spec.size() - 7).toLongLong();
        if (from > 0 && from < total) {
            serveBody(socket, 206, body.mid(from), from, total);
            return;
        }
    }
    serveBody(socket, 200, body, 0, total);
}
