#pragma once

#include "roll/roll_geometry.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

/// Where the roll's viewport is; shared by the deck and the roll.
class RollViewportStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const RollViewport &view() const { return m_view; }
    /// Replaces the view and notifies.
    void setView(const RollViewport &view);

    /// Written by the roll on every layout, without a notification.
    double nowLineX = rollNowLineX(0, 0);
    double visibleWidth = 0;

signals:
    void changed();

private:
    RollViewport m_view;
};

/// Whether an alternatives picker is open on the roll; only the roll writes it.
class RollPickerOpen : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] bool value() const { return m_open; }
    void setValue(bool open);

signals:
    void changed();

private:
    bool m_open = false;
};

/// One inspector action at a time: a second caller is refused, not queued.
class InspectorActionSlot : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// The name of the running action, or none.
    [[nodiscard]] const std::optional<QString> &running() const { return m_running; }

    /// False at once, without running `action`, while another runs; otherwise runs it to its end and
    /// gives true. A failure of the action clears the slot and reaches the caller.
    QCoro::Task<bool> run(QString name, std::function<QCoro::Task<>()> action);

signals:
    void changed();

private:
    void setRunning(std::optional<QString> name);

    std::optional<QString> m_running;
};

/// The inspector's refusal of a second action.
[[nodiscard]] QString inspectorActionBusyMessage(const std::optional<QString> &running);
