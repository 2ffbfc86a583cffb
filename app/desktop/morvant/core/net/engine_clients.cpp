/*
 * Sends the HTTP GET requests for the engine's status, join link and update check, and for the
 * published release record, and hands each result to a callback as a value or an error. Each
 * request follows the same path: no response first, then any status but 200, then the body through
 * the decoder of its reply type. The callback moves into the handler given to HttpClient, so
 * nothing is returned to the caller directly. HostStatusClient owns its client, while the
 * EngineRequests functions borrow one from the caller.
 */
#include "core/net/engine_clients.h"

#include "core/net/http_get.h"

namespace {

// The view borrows the bytes and is valid just as long as the array lives. The handlers pass it to
// a decoder while their answer is still in scope, and the decoded records hold strings of their
// own.
std::string_view viewOf(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

HostStatusClient::HostStatusClient(int imagePort)
    : m_imagePort(imagePort)
    , m_client(std::make_unique<HttpClient>(HttpClient::Proxy::None, 2000, HttpClient::Limit::WholeExchange))
{}

// Defined here because the header merely forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
HostStatusClient::~HostStatusClient() = default;

void HostStatusClient::fetch(std::optional<int> enginePort,
                             std::function<void(Expected<HostStatusReply, HostStatusError>)> done)
{
    using Result = Expected<HostStatusReply, HostStatusError>;
    // An engine port of 8080 gives the query port=8080; without a port the query is empty.
    const QString query = enginePort ? QStringLiteral("port=%1").arg(*enginePort) : QString();
    m_client->get(
        loopbackUrl(m_imagePort, QStringLiteral("/host/status"), query), [done = std::move(done)](HttpAnswer answer) {
            if (!answer.hasResponse()) {
                // With no response, an empty error text is told apart as NoBody, and any other
                // text is passed on as Transport.
                done(Result::failure(answer.error.isEmpty() ? HostStatusError{HostStatusError::Kind::NoBody, 0, {}}
                                                            : HostStatusError{HostStatusError::Kind::Transport, 0,
                                                                              answer.error.toStdString()}));
                return;
            }
            if (answer.status != 200) {
                done(Result::failure({HostStatusError::Kind::BadStatus, answer.status, {}}));
                return;
            }
            // The decoder reports a plain string, which is wrapped as NotARecord so that the
            // caller gets one error type for all failures.
            auto reply = HostStatusReply::decode(viewOf(answer.body));
            if (!reply)
                done(Result::failure({HostStatusError::Kind::NotARecord, 0, reply.error()}));
            else
                done(std::move(reply).value());
        });
}

void EngineRequests::fetchJoinLink(HttpClient &client, int imagePort,
                                   std::function<void(Expected<std::string, JoinLinkError>)> done)
{
    using Result = Expected<std::string, JoinLinkError>;
    // The host is handed to the decoder so that a link to another host comes back as an error
    // instead of a link.
    client.get(loopbackUrl(imagePort, QStringLiteral("/host/join-link")), [done = std::move(done)](HttpAnswer answer) {
        if (!answer.hasResponse())
            done(Result::failure({JoinLinkError::Kind::Transport, 0, answer.error.toStdString()}));
        else if (answer.status != 200)
            done(Result::failure({JoinLinkError::Kind::BadStatus, answer.status, {}}));
        else
            done(JoinLink::decode(viewOf(answer.body), WebAddresses::joinLinkHost()));
    });
}

void EngineRequests::fetchUpdateCheck(HttpClient &client, int imagePort,
                                      std::function<void(Expected<UpdateCheckReply, std::string>)> done)
{
    using Result = Expected<UpdateCheckReply, std::string>;
    // The decoder already yields the callback's own type, so its result, good or bad, is passed on
    // as it is.
    client.get(loopbackUrl(imagePort, QStringLiteral("/host/update-check")),
               [done = std::move(done)](HttpAnswer answer) {
                   if (!answer.hasResponse())
                       done(Result::failure(answer.error.toStdString()));
                   else if (answer.status != 200)
                       done(Result::failure("badStatus(" + std::to_string(answer.status) + ")"));
                   else
                       done(UpdateCheckReply::decode(viewOf(answer.body)));
               });
}

// Unlike the other requests this one goes to the public web address and not to the loopback port,
// so the client passed in must be one that can reach the internet.
void EngineRequests::fetchPublishedRelease(HttpClient &client,
                                           std::function<void(Expected<PublishedRelease, std::string>)> done)
{
    using Result = Expected<PublishedRelease, std::string>;
    client.get(QUrl(QString::fromStdString(WebAddresses::publishedReleaseURL())),
               [done = std::move(done)](HttpAnswer answer) {
                   // The record declared in the last condition is still in scope in the final
                   // branch, which reads its error there. A decoding failure becomes a text such
                   // as notARecord("no artifacts list").
                   if (!answer.hasResponse())
                       done(Result::failure(answer.error.toStdString()));
                   else if (answer.status != 200)
                       done(Result::failure("badStatus(" + std::to_string(answer.status) + ")"));
                   else if (auto record = PublishedRelease::decode(viewOf(answer.body)))
                       done(std::move(record).value());
                   else
                       done(Result::failure("notARecord(\"" + record.error() + "\")"));
               });
}
