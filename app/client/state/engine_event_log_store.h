#pragma once

#include "models/engine_event.h"
#include "state/host_scope.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class EngineEventLogPersistence;

/// The recent engine events of the current host (newest first, at most ten), written through to the
/// per-address file so the history survives a restart.
class EngineEventLogStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    static constexpr std::size_t kMaxEvents = 10;

    explicit EngineEventLogStore(HostScope &scope, QObject *parent = nullptr);

    [[nodiscard]] const std::vector<EngineEvent> &events() const { return m_events; }

    /// Keeps the event and appends it to the current file (without waiting for the write).
    void record(EngineEvent event);
    void clear();
    void resetForNewHost() override { clear(); }

    /// Attaches the persistence and the session key (the address as dialled).
    void attach(EngineEventLogPersistence *persistence, QString sessionKey);
    /// The link points the store at host:port: attach that key and reload its recent events.
    QCoro::Task<> pointAtHost(EngineEventLogPersistence *persistence, QString host, int port);
    /// Replaces the list by the current file's recent events, unless the host changed meanwhile.
    QCoro::Task<> rehydrateFromPersistence();

signals:
    void changed();

private:
    HostScope &m_scope;
    std::vector<EngineEvent> m_events;
    EngineEventLogPersistence *m_persistence = nullptr;
    std::optional<QString> m_sessionKey;
};
