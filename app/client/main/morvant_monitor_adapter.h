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
    [[nodiscard]] MorvantMonitor *monitor() const override { return &m_monitor; }

private:
    MorvantMonitor &m_monitor;
};
