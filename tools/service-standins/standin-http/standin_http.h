#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

struct StandinRequest
{
    QByteArray method;
    QString path; ///< without the query
    QString query;
    QHash<QByteArray, QByteArray> headers; ///< names in lower case
    QByteArray body;
};

struct StandinResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers = {}; ///< extra header lines
    // How the answer goes out, for handlers that script transfer faults of their own.
    int lateHeadMs = 0;                              ///< wait this long before the head
    std::optional<qint64> stallAfter = std::nullopt; ///< send this many body bytes, then nothing
    std::optional<qint64> dropAfter = std::nullopt;  ///< send this many body bytes, then close
};

/// What a test makes one path do instead of its normal answer.
struct StandinKnob
{
    std::optional<int> status = std::nullopt;          ///< answer this status ...
    std::optional<QByteArray> error = std::nullopt;    ///< ... with {"error": this}
    std::optional<QByteArray> body = std::nullopt;     ///< ... or with exactly these bytes (odd bodies)
    bool noHead = false;                               ///< read the request, never answer
    bool stallBody = false;                            ///< send the head and half the body, then nothing
    bool drop = false;                                 ///< close the connection without an answer
    std::optional<QByteArray> location = std::nullopt; ///< a Location header (redirect tests)
    bool once = false;                                 ///< the knob applies to the next request only
};

/// A small HTTP/1.1 server for stand-ins of outside services: one request per connection, a handler
/// for the normal answers, and knobs per path. Loopback only.
class StandinHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<StandinResponse(const StandinRequest &)>;

    explicit StandinHttpServer(Handler handler, QObject *parent = nullptr);
    ~StandinHttpServer() override;

    /// Listens on `address` (loopback) and `port` (0: a free one); false when it cannot.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString baseUrl() const;
    void close();

    void setKnob(const QString &path, StandinKnob knob);
    void clearKnobs();
    /// How many requests reached a path (knobs included).
    [[nodiscard]] int hits(const QString &path) const { return m_hits.value(path); }

    [[nodiscard]] static StandinResponse json(int status, const QByteArray &body)
    {
        return {status, body, "application/json"};
    }

signals:
    void requestSeen(const QString &path);

private:
    void accept();
    void read(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const StandinRequest &request);
    void send(QTcpSocket *socket, const StandinResponse &response, const std::optional<StandinKnob> &knob);

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, StandinKnob> m_knobs;
    QHash<QString, int> m_hits;
    std::vector<QPointer<QTcpSocket>> m_held; ///< connections a knob keeps open without an answer
};
