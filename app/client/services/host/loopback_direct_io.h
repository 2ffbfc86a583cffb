#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QWebSocket;

// Connections to the engine or the supervisor on this computer never go through a proxy named in
// the environment; every other connection takes the platform's usual choice.

/// "localhost", or an address in 127.0.0.0/8 or ::1 (brackets allowed).
[[nodiscard]] bool isLoopbackHostForProxy(const QString &host);
/// No proxy for a loopback host, else the platform's choice from the proxy environment.
[[nodiscard]] QNetworkProxy loopbackDirectProxyFor(const QUrl &url);
/// The same choice as text: "DIRECT", or "PROXY host:port" (for logs and checks).
[[nodiscard]] QString findProxyDirectForLoopback(const QUrl &url);

/// An HTTP client whose proxy choice is `loopbackDirectProxyFor`; the caller owns it.
[[nodiscard]] std::unique_ptr<QNetworkAccessManager> loopbackDirectHttpClient();
/// Starts opening the engine's WebSocket with that proxy choice; returns at once, the link watches
/// the socket's signals for the outcome.
[[nodiscard]] std::unique_ptr<QWebSocket> connectEngineSocket(const QUrl &url);
