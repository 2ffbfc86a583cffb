#pragma once

#include "models/mix/queued_drop.h"
#include "models/mix/queued_drop_event.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <map>
#include <vector>

/// The engine's queued drops and the latest event of each drop. App lifetime; the link writes it.
class QueuedDropsStore : public QObject, public HostScopedStore, public link_neighbours::QueuedDropsStore
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const std::vector<QueuedDrop> &drops() const { return m_drops; }
    [[nodiscard]] const std::map<QString, QueuedDropEvent> &events() const { return m_events; }

    /// Every map element of a list that reads becomes a drop, in order; anything but a list empties
    /// the drops. The directory and the warming flag are not used. Always notifies.
    void replaceFromWire(const json::value &queuedDrops, const json::value *clipDirectory,
                         const json::value *identityWarming) override;
    /// Replaces an earlier event of the same drop.
    void recordEvent(const QueuedDropEvent &event) override;
    /// Notifies only when something was held.
    void clear();
    void resetForNewHost() override;

signals:
    void changed();

private:
    std::vector<QueuedDrop> m_drops;
    std::map<QString, QueuedDropEvent> m_events;
};
