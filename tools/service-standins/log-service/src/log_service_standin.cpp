/*
 * Checks each log upload in stages, cheapest first: path, method, headers, gzip body, then JSON
 * shape. The first failing stage decides the answer, and only a request that passes them all is
 * stored. Requests come from the server owned here or from a caller that invokes handle()
 * directly; both feed the same lists of uploads and refusals.
 */
#include "log_service_standin.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <zlib.h>

namespace {

constexpr qsizetype kMaxInflated = 64 * 1024 * 1024;

/// The gzip member inflated, or none when it is not one.
std::optional<QByteArray> gunzip(const QByteArray &gz)
{
    // Without the two gzip magic bytes, an empty or plain body ends here before zlib is set up.
    if (!gz.startsWith("\x1f\x8b"))
        return std::nullopt;
    z_stream s{};
    // 31 is 15 + 16: the largest window, with a gzip wrapper required.
    if (inflateInit2(&s, 31) != Z_OK)
        return std::nullopt;
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.constData()));
    s.avail_in = uInt(gz.size());
    int result = Z_OK;
    // The cap is tested between chunks, so output can pass it by at most one 64 KiB chunk.
    // Stopping there leaves Z_OK, which is rejected below; truncated input ends the loop with
    // Z_BUF_ERROR.
    while (result == Z_OK && out.size() <= kMaxInflated) {
        s.next_out = reinterpret_cast<Bytef *>(chunk.data());
        s.avail_out = uInt(chunk.size());
        result = inflate(&s, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(s.avail_out));
    }
    inflateEnd(&s);
    // Bytes left after the first member, even a second gzip member, make the whole body invalid.
    if (result != Z_STREAM_END || s.avail_in != 0)
        return std::nullopt;
    return out;
}

} // namespace

LogServiceStandin::LogServiceStandin(QObject *parent)
    : QObject(parent)
    , m_http(std::make_unique<StandinHttpServer>([this](const StandinRequest &r) { return handle(r); }))
{}

LogServiceStandin::~LogServiceStandin() = default;

bool LogServiceStandin::listen(const QHostAddress &address, quint16 port)
{
    return m_http->listen(address, port);
}

QString LogServiceStandin::baseUrl() const
{
    return m_http->baseUrl();
}

StandinResponse LogServiceStandin::handle(const StandinRequest &request)
{
    // Only these 400 answers enter the refusal list; the 404 and 405 below bypass it.
    const auto refuse = [this](const QString &reason) {
        m_refusals << reason;
        boost::json::object body{{"error", "bad_request"}, {"reason", reason.toStdString()}};
        return StandinHttpServer::json(400, QByteArray::fromStdString(boost::json::serialize(body)));
    };
    if (request.path != u"/api/logs")
        return StandinHttpServer::json(404, R"({"error":"not_found"})");
    if (request.method != "POST")
        return StandinHttpServer::json(405, R"({"error":"method_not_allowed"})");
    // The match is exact: "application/json; charset=utf-8" is refused.
    if (request.headers.value("content-type") != "application/json")
        return refuse(QStringLiteral("content-type"));
    if (request.headers.value("content-encoding") != "gzip")
        return refuse(QStringLiteral("content-encoding"));
    for (const char *name : {"x-tavolune-install", "x-tavolune-platform", "x-tavolune-version", "x-tavolune-channel"}) {
        if (request.headers.value(name).isEmpty())
            return refuse(QString::fromLatin1(name));
    }
    const auto inflated = gunzip(request.body);
    if (!inflated)
        return refuse(QStringLiteral("body is not gzip"));
    // With an error code passed in, malformed JSON is reported through it instead of thrown.
    boost::system::error_code error;
    boost::json::value parsed = boost::json::parse(
        std::string_view(inflated->constData(), std::size_t(inflated->size())), error);
    if (error || !parsed.is_object())
        return refuse(QStringLiteral("body is not a JSON object"));
    const boost::json::object &body = parsed.as_object();
    const auto *batches = body.if_contains("batches");
    if (!body.if_contains("host_session") || !body.if_contains("account_id") || !batches || !batches->is_array())
        return refuse(QStringLiteral("missing fields"));
    // Headers and body are copied, since `body` refers into the local `parsed`.
    m_uploads.push_back({request.headers, body});
    return StandinHttpServer::json(200, R"({"ok":true})");
}
