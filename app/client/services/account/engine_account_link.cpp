/*
 * Builds an account session that sends its requests over the engine's WebSocket link, each one
 * after a check of who owns the engine's end of the connection. The check takes both ends of the
 * link, asks the owner source for a uid and compares it with this process's own. The closures hold
 * the link through a guarded pointer and share ownership of the source, so the session may outlive
 * the link and then fails with a transport error.
 */
#include "services/account/engine_account_link.h"

#include "kit/log/app_log.h"
#include "services/engine_link/websocket_service.h"

#include <QPointer>

#include <unistd.h>

namespace {

TcpEndpoint endpointOf(const QHostAddress &address, quint16 port)
{
    TcpEndpoint end;
    end.port = port;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        end.address[10] = 0xFF;
        end.address[11] = 0xFF;
        end.address[12] = static_cast<std::uint8_t>(v4 >> 24);
        end.address[13] = static_cast<std::uint8_t>(v4 >> 16);
        end.address[14] = static_cast<std::uint8_t>(v4 >> 8);
        end.address[15] = static_cast<std::uint8_t>(v4);
        return end;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    for (int i = 0; i < 16; ++i)
        end.address[static_cast<std::size_t>(i)] = v6[i];
    return end;
}

QString describe(const LinkConnectionEnds &ends)
{
    // One substitution pass: an IPv6 end carries its zone ("fe80::1%2"), which must stay text.
    return QStringLiteral("engine %1 port %2, this app's end %3 port %4")
        .arg(ends.peer.toString(), QString::number(ends.peerPort), ends.local.toString(),
             QString::number(ends.localPort));
}

} // namespace

EngineSocketOwner engineSocketOwner(const std::optional<LinkConnectionEnds> &ends, const PeerOwnerSource &owners)
{
    if (!ends)
        return {};
    // The engine's end goes first, as its owner is the one in question.
    return {true, owners.ownerOf(endpointOf(ends->peer, ends->peerPort), endpointOf(ends->local, ends->localPort))};
}

std::shared_ptr<EngineHostSession> makeEngineHostSession(WebSocketService &link,
                                                         std::shared_ptr<const PeerOwnerSource> owners,
                                                         std::function<bool()> canUse)
{
    QPointer<WebSocketService> guarded(&link);
    // Throws when the engine's end belongs to someone else; a link without a connection is left to
    // fail the call itself.
    auto checkPeer = [guarded, owners] {
        if (!guarded)
            return;
        const auto ends = guarded->connectionEnds();
        const EngineSocketOwner found = engineSocketOwner(ends, *owners);
        // An empty owner equals no uid, so a connection whose owner is unknown is refused as well.
        // Past this line ends is set, because connected is true only then.
        if (!found.connected || found.owner == ::getuid())
            return;
        AppLog::w(QStringLiteral("account"),
                  QStringLiteral("the engine's port is not held by this user's program — account request not sent"),
                  describe(*ends)
                      + (found.owner ? QStringLiteral(", owner uid %1").arg(*found.owner)
                                     : QStringLiteral(", no owner found")));
        throw HostSessionError(QStringLiteral("local_host_only"),
                               QStringLiteral("the engine's connection is not owned by this user"));
    };
    auto linkGone = [] {
        return HostSessionError(QStringLiteral("transport"), QStringLiteral("the engine link is gone"));
    };
    // Wraps an argument-free request so that status, access token and sign-out keep one order:
    // owner check, link check, request. The inner lambda has no co_await and is thus a plain
    // function: it throws at the call, not when the task is awaited, and its captures are not
    // needed once it has returned.
    auto send = [guarded, checkPeer,
                 linkGone](QCoro::Task<json::object> (WebSocketService::*request)()) -> EngineHostSession::Send {
        return [guarded, checkPeer, linkGone, request]() -> QCoro::Task<json::object> {
            checkPeer();
            if (!guarded)
                throw linkGone();
            return ((*guarded).*request)();
        };
    };
    EngineHostSession::SendAdopt adopt = [guarded, checkPeer, linkGone](QString refreshToken,
                                                                        QString userId) -> QCoro::Task<json::object> {
        checkPeer();
        if (!guarded)
            throw linkGone();
        return guarded->requestAccountAdoptSession(std::move(refreshToken), std::move(userId));
    };
    return std::make_shared<EngineHostSession>(std::move(canUse), send(&WebSocketService::requestAccountStatus),
                                               std::move(adopt), send(&WebSocketService::requestAccountAccessToken),
                                               send(&WebSocketService::requestAccountSignOut));
}
