/*
 * Turns the signals of one HTTP exchange into a queue that a coroutine reads one event at a time.
 * `follow` routes the signals to `push`, which stores an event and, if a coroutine is waiting,
 * queues one wake. `next` suspends only while the queue is empty. `closeNow` wakes the waiter
 * directly, without the event loop.
 */
#include "services/packs/collections_http.h"

#include "kit/one_shot.h"

#include <QCoreApplication>
#include <QMetaObject>

void CollectionsExchangeDeleter::operator()(CollectionsHttpExchange *exchange) const
{
    if (!exchange)
        return;
    // Disconnecting first keeps whatever abort() might still emit from reaching the owner.
    exchange->disconnect();
    exchange->abort();
    exchange->deleteLater();
}

void deleteExchangeNow(CollectionsExchangePtr &exchange)
{
    if (CollectionsHttpExchange *held = exchange.release()) {
        held->disconnect();
        held->abort();
        delete held;
    }
}

void CollectionsHttpEvents::push(CollectionsHttpEvent event)
{
    m_events.push_back(std::move(event));
    // Several pushes in one turn share a wake: three chunks queue one call, and `next` then hands
    // out all three without suspending again.
    if (!m_waiter || m_wakeQueued)
        return;
    m_wakeQueued = true;
    std::weak_ptr<CollectionsHttpEvents> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_wakeQueued = false;
            // The waiter is taken out before it is settled, since the resumed coroutine may call
            // `next` again and store a new one.
            if (auto waiter = std::static_pointer_cast<OneShot<bool>>(std::exchange(self->m_waiter, nullptr)))
                waiter->settle(true);
        },
        Qt::QueuedConnection);
}

void CollectionsHttpEvents::follow(CollectionsHttpExchange &exchange)
{
    std::weak_ptr<CollectionsHttpEvents> weak = weak_from_this();
    using Kind = CollectionsHttpEvent::Kind;
    QObject::connect(&exchange, &CollectionsHttpExchange::headReceived, &exchange, [weak](int status) {
        if (auto self = weak.lock())
            self->push({Kind::Head, status, {}, {}});
    });
    QObject::connect(&exchange, &CollectionsHttpExchange::chunkReceived, &exchange, [weak](const QByteArray &bytes) {
        if (auto self = weak.lock())
            self->push({Kind::Chunk, 0, bytes, {}});
    });
    QObject::connect(&exchange, &CollectionsHttpExchange::finished, &exchange, [weak] {
        if (auto self = weak.lock())
            self->push({Kind::End, 0, {}, {}});
    });
    QObject::connect(&exchange, &CollectionsHttpExchange::failed, &exchange, [weak](const QString &error) {
        if (auto self = weak.lock())
            self->push({Kind::Error, 0, {}, error});
    });
}

void CollectionsHttpEvents::closeNow()
{
    m_events.push_back({CollectionsHttpEvent::Kind::Closed, 0, {}, {}});
    // A wake already queued finds no waiter then, and does nothing.
    if (auto waiter = std::static_pointer_cast<OneShot<bool>>(std::exchange(m_waiter, nullptr)))
        waiter->settle(true);
}

QCoro::Task<CollectionsHttpEvent> CollectionsHttpEvents::next()
{
    // Keeps the queue alive while suspended, even if the caller's own pointer goes.
    auto self = shared_from_this();
    while (m_events.empty()) {
        auto waiter = std::make_shared<OneShot<bool>>();
        m_waiter = waiter;
        co_await *waiter;
    }
    CollectionsHttpEvent event = std::move(m_events.front());
    m_events.pop_front();
    co_return event;
}
