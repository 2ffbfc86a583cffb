/*
 * Calls the supervisor's control API over loopback and turns each reply into a value or a typed
 * exception. Every request goes through one sending step, which reports time-outs and socket
 * failures itself but passes on any HTTP status. The status query accepts only 200, while the
 * commands share one path that accepts 202 and 409. Accepted bodies must then parse as JSON and
 * contain a valid status, or the call fails as a bad reply.
 */
#include "services/morvant/morvant_client.h"

#include "kit/clock.h"
#include "services/morvant/loopback_http.h"

#include <stdexcept>

namespace {

// The context, such as "GET /v1/status", opens the error text so that the message tells which
// request got the unreadable body.
json::value decode(const QByteArray &body, const QString &context)
{
    auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!parsed)
        throw MorvantException(MorvantErrorKind::BadReply, context + QStringLiteral(": the reply is not JSON (")
                                                               + QString::fromStdString(parsed.error())
                                                               + QLatin1Char(')'));
    return std::move(parsed).value();
}

MorvantStatus parseStatus(const json::value &value, const QString &context)
{
    auto status = MorvantStatus::fromJson(value);
    if (!status)
        throw MorvantException(MorvantErrorKind::BadReply, context + QStringLiteral(": ") + status.error());
    return std::move(status).value();
}

} // namespace

HttpMorvantClient::HttpMorvantClient(Clock &clock, std::optional<QUrl> baseUri, std::chrono::milliseconds limit)
    : m_clock(clock)
    , m_base(baseUri.value_or(QUrl(QStringLiteral("http://127.0.0.1:6788"))))
    , m_limit(limit)
{
    const QString host = m_base.host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        throw std::invalid_argument("Invalid argument (baseUri): \"" + m_base.toString().toStdString()
                                    + "\": the morvant listens on loopback only");
}

QString HttpMorvantClient::requestName(const QString &method, const QString &path) const
{
    return method + QLatin1Char(' ') + path + QStringLiteral(" on ") + m_base.host() + QLatin1Char(':')
           + QString::number(m_base.port(6788));
}

QCoro::Task<HttpMorvantClient::Response> HttpMorvantClient::send(QString method, QString path,
                                                                 std::optional<QByteArray> body)
{
    LoopbackHttpRequest request;
    request.method = method;
    // An absolute path replaces any path of the base: with a base ending in "/x", "/v1/status"
    // still resolves to "/v1/status". Only the path is kept, so a query in the argument would be
    // lost.
    request.path = m_base.resolved(QUrl(path)).path();
    request.host = m_base.host();
    request.port = static_cast<quint16>(m_base.port(6788));
    request.headers.emplaceBack("X-Tavolune-Helper", "1");
    // The content type goes only with a body the caller supplied; the empty one made for a bare
    // POST carries none.
    if (body)
        request.headers.emplaceBack("Content-Type", "application/json");
    else if (method == QLatin1String("POST"))
        body = QByteArray(); // an empty body, said with a zero length
    request.body = std::move(body);
    // Only locals after the wait: the client may be gone by the time a late answer arrives.
    const QString name = requestName(method, path);
    const std::chrono::milliseconds limit = m_limit;
    // The same limit bounds the head and the body in turn, so with the default of 3000 ms a slow
    // call can take nearly 6000 ms and still succeed.
    const LoopbackHttpResult result = co_await loopbackHttpExchange(std::move(request), m_clock, limit, limit);
    switch (result.outcome) {
    case LoopbackHttpResult::Outcome::Timeout:
        throw MorvantException(MorvantErrorKind::Timeout, name + QStringLiteral(" did not answer within ")
                                                              + QString::number(limit.count()) + QStringLiteral(" ms"));
    case LoopbackHttpResult::Outcome::SocketFailure:
        throw MorvantException(MorvantErrorKind::Unreachable, name + QStringLiteral(": ") + result.failure);
    // A reply with any status gets through; judging the number is left to the caller.
    case LoopbackHttpResult::Outcome::Response:
        break;
    }
    co_return Response{result.status, result.body};
}

QCoro::Task<MorvantStatus> HttpMorvantClient::status()
{
    const QString path = QStringLiteral("/v1/status");
    const Response response = co_await send(QStringLiteral("GET"), path, std::nullopt);
    if (response.status != 200)
        throw morvantRejected(QStringLiteral("GET"), path, response.status, response.body);
    const QString context = QStringLiteral("GET ") + path;
    co_return parseStatus(decode(response.body, context), context);
}

QCoro::Task<MorvantCommandResult> HttpMorvantClient::command(QString path, std::optional<QByteArray> body)
{
    const Response response = co_await send(QStringLiteral("POST"), path, std::move(body));
    // A 409 is a refusal whose reply is still usable, so it becomes a result marked false with its
    // reason instead of an exception.
    if (response.status != 202 && response.status != 409)
        throw morvantRejected(QStringLiteral("POST"), path, response.status, response.body);
    const QString context = QStringLiteral("POST ") + path;
    const json::value reply = decode(response.body, context);
    const json::object *object = reply.if_object();
    if (!object)
        throw MorvantException(MorvantErrorKind::BadReply, context + QStringLiteral(": the reply is not a JSON object"),
                               response.status);
    // A missing member is parsed as JSON null, so it takes the same checks as one that is present.
    const json::value *status = object->if_contains("status");
    (void)parseStatus(status ? *status : json::value(), context); // a bad status fails even an accepted command
    // The status was only checked and is dropped here; the caller gets the acceptance and the
    // optional reason.
    co_return MorvantCommandResult{response.status == 202, jsonQString(*object, "reason")};
}

QCoro::Task<MorvantCommandResult> HttpMorvantClient::startEngine()
{
    // Hands on the inner task without awaiting it. That works because the path is taken by value
    // and so lives in the inner coroutine's frame.
    return command(QStringLiteral("/v1/engine/start"));
}

QCoro::Task<MorvantCommandResult> HttpMorvantClient::stopEngine()
{
    return command(QStringLiteral("/v1/engine/stop"));
}

QCoro::Task<MorvantCommandResult> HttpMorvantClient::retrySetup()
{
    return command(QStringLiteral("/v1/setup/retry"));
}

QCoro::Task<MorvantCommandResult> HttpMorvantClient::uninstall(bool removeLibraryData)
{
    json::object body;
    body["remove_library_data"] = removeLibraryData;
    // The flag is sent even when false, as {"remove_library_data":false}, so the supervisor need
    // not assume a default.
    return command(QStringLiteral("/v1/uninstall"), QByteArray::fromStdString(encodeJson(body)));
}

MorvantException morvantRejected(const QString &method, const QString &path, int status, const QByteArray &body)
{
    // The raw body is the fallback when it is not a JSON object or has no text under "error". A
    // 503 with {"error":"busy"} gives "GET /v1/status answered 503: busy", while a plain "oops" is
    // quoted whole.
    QString detail = QString::fromUtf8(body);
    auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (parsed && parsed->is_object())
        if (auto error = jsonQString(parsed->as_object(), "error"))
            detail = *error;
    return MorvantException(MorvantErrorKind::Rejected,
                            method + QLatin1Char(' ') + path + QStringLiteral(" answered ") + QString::number(status)
                                + QStringLiteral(": ") + detail,
                            status);
}
