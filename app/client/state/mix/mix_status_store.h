#pragma once

#include "state/host_scope.h"
#include "state/mix/mix_status.h"

#include <QObject>

class Clock;

/// The host's report on the running mix: the "get_mix_status" reply plus the "pool_changed" and
/// "activation_changed" pushes. The engine link writes into it; screens read it.
class MixStatusStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    explicit MixStatusStore(Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] const MixStatus &status() const { return m_status; }
    [[nodiscard]] bool hasStatus() const { return m_status.hasStatus; }
    [[nodiscard]] bool statusUnavailable() const { return m_status.statusUnavailable; }
    [[nodiscard]] PoolCollectionStatus poolFor(const QString &collection) const { return m_status.poolFor(collection); }
    [[nodiscard]] std::optional<QString> missingPlaylistAdvisory() const { return ::missingPlaylistAdvisory(m_status); }
    [[nodiscard]] std::optional<QString> qualitySupplyAdvisory() const { return ::qualitySupplyAdvisory(m_status); }
    [[nodiscard]] std::optional<QString> poolAdvisory() const { return ::poolAdvisory(m_status); }
    [[nodiscard]] std::optional<QString> activationLabel() const { return ::activationLabel(m_status); }

    /// Applies a "get_mix_status" reply and notifies once. Throws at a strict key of the wrong type,
    /// keeping what was read before it and without notifying; the link then marks the status unavailable.
    void applyFromWire(const json::object &reply);
    void markStatusUnavailable();
    void applyPoolChanged(const json::object &push);
    void applyActivationChanged(const json::object &push);
    /// The success of a tracked "transport_play" (true) or "transport_pause" (false).
    void applyTransportAck(bool playing);
    /// A theme gesture the host answered with "theme_deferred": followed until a reply settles it.
    void noteThemeKept(const QString &description, std::optional<int> intentId);
    void withdrawPlayableCount();
    void reset();
    void resetForNewHost() override { reset(); }

signals:
    void changed();

private:
    void writeTelemetry(const QString &line) const;
    void logNote(const std::optional<StatusLogNote> &note) const;

    Clock &m_clock;
    MixStatus m_status;
};
