#pragma once

#include <QObject>
#include <QString>

/// The guest journey's phase as a screen part needs it ("idle", "joining", "joined", …), with a
/// notification when it changes.
class GuestSessionPhaseSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual QString phase() const = 0;
signals:
    void changed();
};
