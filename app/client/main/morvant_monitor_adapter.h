#pragma once

#include "main/morvant_monitor_view.h"

class MorvantMonitor;

/// The root gate's view of the real supervisor monitor.
class MorvantMonitorAdapter final : public MorvantMonitorView
{
    Q_OBJECT
public:
    /// `monitor` must outlive the adapter.
    explicit MorvantMonitorAdapter(MorvantMonitor &monitor, QObject *parent = nullptr);

    [[nodiscard]] MorvantPage page() const override;
    [[nodiscard]] std::optional<QString> lastPhase() const override;

private:
    MorvantMonitor &m_monitor;
};
