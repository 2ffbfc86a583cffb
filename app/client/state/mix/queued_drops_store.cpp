/*
 * Holds the queued drops and, apart from them, one event per drop id, signalling after updates.
 * Replacing the drops leaves the events in place; clearing empties both.
 */
#include "state/mix/queued_drops_store.h"

void QueuedDropsStore::replaceFromWire(const json::value &queuedDrops, const json::value * /*clipDirectory*/,
                                       const json::value * /*identityWarming*/)
{
    std::vector<QueuedDrop> drops;
    if (const json::array *list = queuedDrops.if_array()) {
        for (const json::value &element : *list) {
            if (const json::object *entry = element.if_object()) {
                // An entry that does not parse is skipped without rejecting the rest.
                if (auto drop = QueuedDrop::fromJson(*entry))
                    drops.push_back(std::move(*drop));
            }
        }
    }
    m_drops = std::move(drops);
    emit changed();
}

void QueuedDropsStore::recordEvent(const QueuedDropEvent &event)
{
    m_events.insert_or_assign(event.dropId, event);
    emit changed();
}

void QueuedDropsStore::clear()
{
    if (m_drops.empty() && m_events.empty())
        return;
    m_drops.clear();
    m_events.clear();
    emit changed();
}

void QueuedDropsStore::resetForNewHost()
{
    clear();
    // `clear` is silent when nothing is held, so this signal makes a reset notify even then.
    emit changed();
}
