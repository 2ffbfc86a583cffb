/*
 * Passes the root gate's questions straight to the supervisor monitor and forwards its change
 * signal, keeping no copy of the state that could go stale.
 */
#include "main/morvant_monitor_adapter.h"

#include "services/morvant/morvant_monitor.h"

MorvantMonitorAdapter::MorvantMonitorAdapter(MorvantMonitor &monitor, QObject *parent)
    : MorvantMonitorView(parent)
    , m_monitor(monitor)
{
    connect(&monitor, &MorvantMonitor::changed, this, &MorvantMonitorView::changed);
}

MorvantPage MorvantMonitorAdapter::page() const
{
    return m_monitor.page();
}

std::optional<QString> MorvantMonitorAdapter::lastPhase() const
{
    // No status yet gives no phase.
    if (const auto &status = m_monitor.status())
        return morvantPhaseWire(status->phase);
    return std::nullopt;
}
