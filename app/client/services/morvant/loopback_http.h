#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class Clock;
class QTcpSocket;
class Timer;

/// One HTTP/1.1 request to a server on this computer, sent directly (never through a proxy).
struct LoopbackHttpRequest
{
    QString method;
    QString path;
    QString host; ///< "127.0.0.1" or "localhost"; the socket always dials 127.0.0.1
    quint16 port = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body; ///< none: no body and no content length on a GET
};

/// How one exchange ended: a response, a time-out in one of the two waits, or a socket failure.
struct LoopbackHttpResult
{
    enum class Outcome { Response, Timeout, SocketFailure };
    Outcome outcome = Outcome::SocketFailure;
    int status = 0;
    QByteArray body;
    QString failure; ///< the socket failure's text
};

/// A small HTTP/1.1 client: the response head must arrive within `headLimit` of the start, the
/// whole body within `bodyLimit` after the head. Reads Content-Length, chunked, or until close.
[[nodiscard]] QCoro::Task<LoopbackHttpResult> loopbackHttpExchange(LoopbackHttpRequest request, Clock &clock,
                                                                   std::chrono::milliseconds headLimit,
                                                                   std::chrono::milliseconds bodyLimit);
