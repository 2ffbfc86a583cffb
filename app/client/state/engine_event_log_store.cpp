/*
 * Keeps a short in-memory list of engine events and mirrors new ones to the attached persistence.
 * pointAtHost attaches a file key and then reloads the list from it; until something is attached,
 * events live in memory only.
 */
#include "state/engine_event_log_store.h"

#include "kit/fatal_handler.h"
#include "state/engine_event_log_persistence.h"

#include <QPointer>

EngineEventLogStore::EngineEventLogStore(HostScope &scope, QObject *parent)
    : QObject(parent)
    , m_scope(scope)
{}

// Builds a new list with the event in front; when ten are already held, the oldest falls off.
void EngineEventLogStore::record(EngineEvent event)
{
    std::vector<EngineEvent> next;
    next.reserve(kMaxEvents);
    next.push_back(event);
    for (std::size_t i = 0; i < m_events.size() && next.size() < kMaxEvents; ++i)
        next.push_back(m_events[i]);
    m_events = std::move(next);
    emit changed();
    if (m_persistence && m_sessionKey)
        fireAndForget(m_persistence->appendEvent(std::move(event), *m_sessionKey),
                      QStringLiteral("engine event append"));
}

// Empties the list in memory only; the file and the attachment stay.
void EngineEventLogStore::clear()
{
    if (m_events.empty())
        return;
    m_events.clear();
    emit changed();
}

void EngineEventLogStore::attach(EngineEventLogPersistence *persistence, QString sessionKey)
{
    m_persistence = persistence;
    m_sessionKey = std::move(sessionKey);
}

QCoro::Task<> EngineEventLogStore::pointAtHost(EngineEventLogPersistence *persistence, QString host, int port)
{
    attach(persistence, host + QLatin1Char(':') + QString::number(port));
    co_await rehydrateFromPersistence();
}

QCoro::Task<> EngineEventLogStore::rehydrateFromPersistence()
{
    if (!m_persistence || !m_sessionKey)
        co_return;
    QPointer<EngineEventLogStore> self(this);
    // Taken before the await, so that a host change during the load makes the ticket invalid and
    // the old host's events are discarded.
    const HostTicket ticket = m_scope.ticket();
    std::vector<EngineEvent> loaded = co_await m_persistence->loadRecent(*m_sessionKey);
    if (!self || !ticket.valid())
        co_return;
    // Empty replaced by empty is no change, so listeners are not woken.
    if (loaded.empty() && m_events.empty())
        co_return;
    m_events = std::move(loaded);
    emit changed();
}
