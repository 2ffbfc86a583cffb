#pragma once

#include "services/morvant/morvant_channel.h"

#include <QObject>

#include <functional>
#include <optional>

class MorvantMonitor;

/// Keeps the desktop host's Dock menu at the monitor's phase and the invite test; publishes only
/// when the pair changes. UI thread.
class MorvantDockBinding : public QObject
{
    Q_OBJECT
public:
    struct Published
    {
        bool canInvite = false;
        std::optional<QString> phase;
        bool operator==(const Published &) const = default;
    };

    /// `monitor` must outlive the binding.
    MorvantDockBinding(MorvantMonitor &monitor, MorvantDockPublisher publisher, std::function<bool()> canInvite,
                       QObject *parent = nullptr);

    /// Listens to the monitor and publishes once.
    void attach();
    void refresh();
    [[nodiscard]] const std::optional<Published> &lastPublished() const { return m_last; }

private:
    QCoro::Task<> publish(Published pair);

    MorvantMonitor &m_monitor;
    MorvantDockPublisher m_publisher;
    std::function<bool()> m_canInvite;
    std::optional<Published> m_last;
};
