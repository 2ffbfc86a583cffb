#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

/// What one GET brought back: an HTTP status and body, or a transport error.
struct HttpAnswer
{
    int status = 0; ///< 0 when no HTTP response arrived
    QByteArray body;
    QString error; ///< the transport's text, empty when a response arrived
    [[nodiscard]] bool hasResponse() const { return status != 0; }
};

/// An HTTP client as the supervisor sets it up: nothing cached or stored, a time-out, and either
/// no proxy (loopback requests) or the system's proxy (the maker's web host). The time-out bounds
/// either each wait for the next bytes, or the whole exchange from the request to the body's last
/// byte (the engine's health and status probes: an answer that drips in counts as none). Lives on
/// the main thread; completions come on it too.
class HttpClient
{
public:
    enum class Proxy { None, System };
    enum class Limit { Inactivity, WholeExchange };
    HttpClient(Proxy proxy, int timeoutMs, Limit limit = Limit::Inactivity);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    /// Sends one GET; `done` runs exactly once, later, on the main thread (not after the client
    /// is gone).
    void get(const QUrl &url, std::function<void(HttpAnswer)> done);

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    int m_timeoutMs;
    Limit m_limit;
};

/// http://127.0.0.1:<port><path>, optionally with a query; invalid for a port outside 1 to 65535.
[[nodiscard]] QUrl loopbackUrl(int port, const QString &path, const QString &query = {});
