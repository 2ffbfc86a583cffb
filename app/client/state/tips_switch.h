#pragma once

#include <QObject>

/// This device's "show tips" switch as the settings panel sees it. The tutorial controller is the
/// one implementation; the panel shows no tips row without one.
class TipsSwitch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual bool tipsEnabled() const = 0;
    /// Takes the value at once and keeps it for the next launch; emits `changed()` when it moved.
    virtual void setTipsEnabled(bool enabled) = 0;

signals:
    void changed();
};
