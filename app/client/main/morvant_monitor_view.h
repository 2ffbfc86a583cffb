#pragma once

#include "models/morvant_status.h"

#include <QObject>
#include <QString>

#include <optional>

class MorvantMonitor;

/// What the root gate reads of the supervisor monitor: the page it asks for and the wire phase of
/// its last status ("starting", "running", "stopped", …; none before a good poll). The monitor
/// notifies `changed` whenever either may have moved.
class MorvantMonitorView : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MorvantMonitorView() override = default;

    [[nodiscard]] virtual MorvantPage page() const = 0;
    [[nodiscard]] virtual std::optional<QString> lastPhase() const = 0;
    /// The real monitor behind the view, for the engine screens; none for a stand-in.
    [[nodiscard]] virtual MorvantMonitor *monitor() const { return nullptr; }

signals:
    void changed();
};
