/*
 * Runs one HTTP exchange over a plain TCP socket and hands the outcome to a waiting coroutine.
 * Starting arms a timer and dials; once connected, the whole request is written, and each read
 * adds to one buffer. The head is parsed and cut off that buffer first, then the rest is tested
 * for a complete body after every read and once more at the close. Every ending, good or bad,
 * passes through one finishing step that stops the timer and socket and signals on a later turn of
 * the event loop.
 */
#include "services/morvant/loopback_http.h"

#include "kit/clock.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace {

/// The exchange as a small state machine; `finished` fires once with the result.
class Exchange : public QObject
{
    Q_OBJECT
public:
    Exchange(LoopbackHttpRequest request, Clock &clock, std::chrono::milliseconds headLimit,
             std::chrono::milliseconds bodyLimit)
        : m_request(std::move(request))
        , m_clock(clock)
        , m_headLimit(headLimit)
        , m_bodyLimit(bodyLimit)
    {}

    void start()
    {
        // Without this the socket would follow the application's proxy setting.
        m_socket.setProxy(QNetworkProxy::NoProxy);
        connect(&m_socket, &QTcpSocket::connected, this, &Exchange::onConnected);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Exchange::onReadyRead);
        connect(&m_socket, &QTcpSocket::disconnected, this, &Exchange::onDisconnected);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, &Exchange::onError);
        // One timer covers connecting, sending and waiting for the head; it is armed before
        // dialling so that a stalled connect is bounded too.
        m_timer = m_clock.singleShot(m_headLimit);
        connect(m_timer.get(), &Timer::timeout, this, [this] { finishTimeout(); });
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_request.port);
    }

    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] const LoopbackHttpResult &result() const { return m_result; }

signals:
    void finished();

private:
    void onConnected()
    {
        QByteArray head = m_request.method.toLatin1() + ' ' + m_request.path.toUtf8() + " HTTP/1.1\r\n";
        head += "Host: " + m_request.host.toLatin1() + ':' + QByteArray::number(m_request.port) + "\r\n";
        for (const auto &[name, value] : m_request.headers)
            head += name + ": " + value + "\r\n";
        // A body that is present but empty still gets "Content-Length: 0"; an absent one gets no
        // such line.
        if (m_request.body)
            head += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
        // Asks the server to close after replying, which is what ends a reply that has neither a
        // length nor chunks.
        head += "Connection: close\r\n\r\n";
        m_socket.write(head + m_request.body.value_or(QByteArray()));
    }

    void onReadyRead()
    {
        m_buffer += m_socket.readAll();
        // False means either that the head is still incomplete, so more data is awaited, or that
        // it was malformed and the exchange has already finished.
        if (!m_headRead && !readHead())
            return;
        checkBody(false);
    }

    void onDisconnected()
    {
        // Takes in bytes that are still unread at the close, since they may complete the head or
        // the body.
        m_buffer += m_socket.readAll();
        if (!m_headRead) {
            if (!readHead())
                return finishFailure(QStringLiteral("the connection closed before a reply"));
        }
        // A body without a declared length is complete now; a chunked or counted one that is still
        // short stays unfinished and becomes the failure below.
        checkBody(true);
        if (!m_done)
            finishFailure(QStringLiteral("the connection closed in the middle of the reply"));
    }

    void onError(QAbstractSocket::SocketError error)
    {
        // The socket reports the remote close as an error before it reports the disconnect.
        // Failing here would throw away a reply whose body legitimately ends with the close.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // `disconnected` decides
        finishFailure(m_socket.errorString());
    }

    bool readHead()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Lines are split at the line feed alone; trimming each one later removes the carriage
        // return.
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        // For "HTTP/1.1 200 OK" the second part is 200. Asking for a missing part yields an empty
        // array, so a short line fails the number test instead of reading out of range.
        m_result.status = statusLine.value(1).toInt(&ok);
        if (!ok || !statusLine.value(0).startsWith("HTTP/")) {
            finishFailure(QStringLiteral("the reply is not HTTP"));
            return false;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                m_contentLength = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                m_chunked = true;
        }
        // Drops the head and its four-byte blank line, so that from here on the buffer starts at
        // the first body byte.
        m_buffer.remove(0, end + 4);
        m_headRead = true;
        // Replacing the timer destroys the head timer, and the body gets a full limit of its own
        // from this moment.
        m_timer = m_clock.singleShot(m_bodyLimit);
        connect(m_timer.get(), &Timer::timeout, this, [this] { finishTimeout(); });
        return true;
    }

    void checkBody(bool closed)
    {
        if (m_done)
            return;
        // Chunked framing is tested first, so it wins over a Content-Length sent with it. Decoding
        // starts again from the front of the buffer on each call, because position and partial
        // body are locals and an incomplete chunk just returns to wait. For "4\r\nWiki\r\n0\r\n"
        // the first line ends at 1, the chunk needs 1+2+4+2 = 9 bytes, and reading goes on at 9,
        // where size 0 ends the body as "Wiki".
        if (m_chunked) {
            QByteArray body;
            qsizetype at = 0;
            while (true) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return;
                bool ok = false;
                // The size is hexadecimal, so "1a" means 26, and anything after a semicolon is a
                // chunk extension that is ignored.
                const qint64 size = m_buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return finishFailure(QStringLiteral("a chunk size is not a number"));
                // The zero chunk ends the reply at once, without waiting for trailer lines.
                if (size == 0)
                    return finishResponse(body);
                if (m_buffer.size() < lineEnd + 2 + size + 2)
                    return;
                body += m_buffer.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
            }
        }
        if (m_contentLength >= 0) {
            // Bytes beyond the declared length are left out of the body.
            if (m_buffer.size() >= m_contentLength)
                finishResponse(m_buffer.left(m_contentLength));
            return;
        }
        if (closed)
            finishResponse(m_buffer);
    }

    void finishResponse(const QByteArray &body)
    {
        m_result.outcome = LoopbackHttpResult::Outcome::Response;
        m_result.body = body;
        finish();
    }
    void finishTimeout()
    {
        m_result.outcome = LoopbackHttpResult::Outcome::Timeout;
        finish();
    }
    void finishFailure(const QString &text)
    {
        // Checked before the result is written, so a later failure cannot overwrite the first
        // outcome. This happens when a malformed head fails the exchange and the disconnect
        // handler then reports its own failure.
        if (m_done)
            return;
        m_result.outcome = LoopbackHttpResult::Outcome::SocketFailure;
        m_result.failure = text;
        finish();
    }
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.reset();
        // Disconnecting comes before aborting, because the abort can emit a disconnect that would
        // re-enter the handlers of this object.
        m_socket.disconnect(this);
        m_socket.abort();
        // Later: the waiting coroutine frees this object, which must not happen inside a socket slot.
        QTimer::singleShot(0, this, [this] { emit finished(); });
    }

    LoopbackHttpRequest m_request;
    // Held by reference, so the clock must outlive the exchange.
    Clock &m_clock;
    std::chrono::milliseconds m_headLimit;
    std::chrono::milliseconds m_bodyLimit;
    QTcpSocket m_socket;
    std::unique_ptr<Timer> m_timer;
    QByteArray m_buffer;
    bool m_headRead = false;
    bool m_chunked = false;
    // Stays at -1 while no length was declared, which differs from a declared length of 0.
    qint64 m_contentLength = -1;
    bool m_done = false;
    LoopbackHttpResult m_result;
};

} // namespace

QCoro::Task<LoopbackHttpResult> loopbackHttpExchange(LoopbackHttpRequest request, Clock &clock,
                                                     std::chrono::milliseconds headLimit,
                                                     std::chrono::milliseconds bodyLimit)
{
    auto exchange = std::make_unique<Exchange>(std::move(request), clock, headLimit, bodyLimit);
    exchange->start();
    // An exchange that already ended inside the start call needs no wait. Freeing it then also
    // drops its pending signal, because the delayed call is bound to the object.
    if (!exchange->done())
        co_await qCoro(exchange.get(), &Exchange::finished);
    co_return exchange->result();
}

#include "loopback_http.moc"
