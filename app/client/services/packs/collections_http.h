#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

struct CollectionsHttpRequest
{
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
};

/// One GET in flight. Emits `headReceived` once, then `chunkReceived` for the body, then exactly one
/// of `finished` and `failed`. Never follows a redirect: a 3xx is a head like any other.
class CollectionsHttpExchange : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    /// Stops the exchange; no signal follows.
    virtual void abort() = 0;

signals:
    void headReceived(int status);
    void chunkReceived(const QByteArray &bytes);
    void finished();
    void failed(const QString &error);
};

/// Deletes an exchange on a later turn: its owner may let go of it inside one of its signals.
struct CollectionsExchangeDeleter
{
    void operator()(CollectionsHttpExchange *exchange) const;
};
using CollectionsExchangePtr = std::unique_ptr<CollectionsHttpExchange, CollectionsExchangeDeleter>;

/// Stops and deletes an exchange at once, for an owner that lets go of it outside its signals while the
/// event loop may not turn again (the program is closing).
void deleteExchangeNow(CollectionsExchangePtr &exchange);

/// The HTTP client of the pack service.
class CollectionsHttp
{
public:
    virtual ~CollectionsHttp() = default;
    [[nodiscard]] virtual CollectionsExchangePtr get(const CollectionsHttpRequest &request) = 0;
};

/// What happened next on an exchange, or to the one waiting for it.
struct CollectionsHttpEvent
{
    /// Closed: the client that made the exchange is going, with the program.
    enum class Kind { Head, Chunk, End, Error, TimedOut, Cancelled, Closed };
    Kind kind = Kind::End;
    int status = 0;
    QByteArray bytes;
    QString error;
};

/// The events of one exchange (and of the timers and the cancel signal the caller adds) in order.
/// Wakes the waiting coroutine on a later turn of the event loop, never inside a signal, so the
/// waiter may drop whatever emitted it.
class CollectionsHttpEvents : public std::enable_shared_from_this<CollectionsHttpEvents>
{
public:
    void push(CollectionsHttpEvent event);
    /// Forwards every signal of `exchange` as an event.
    void follow(CollectionsHttpExchange &exchange);
    QCoro::Task<CollectionsHttpEvent> next();
    /// Adds a Closed event and wakes the waiting coroutine inside this call: the program may be closing
    /// and no later turn of the event loop come to wake it, which would leave it suspended for ever.
    void closeNow();

private:
    std::deque<CollectionsHttpEvent> m_events;
    std::shared_ptr<void> m_waiter;
    bool m_wakeQueued = false;
};
