#pragma once

#include "state/guest/guest_session_phase_source.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class MixStore;

/// Reads a screen part's engine value again when the connection becomes usable, if the part still
/// needs it, and never lets two reads of the part overlap. The screen part owns it and hands it
/// its read and its rule for when a read is still needed.
class RefetchOnReconnect : public QObject
{
    Q_OBJECT
public:
    RefetchOnReconnect(QWidget *attached, std::function<QCoro::Task<>()> readRow,
                       std::function<bool()> needsReadOnReconnect, QObject *parent = nullptr);
    ~RefetchOnReconnect() override;

    /// Listens to these stores (each may be null); the state found now is never taken as a change.
    void bind(MixStore *mix, GuestSessionPhaseSource *guest);
    /// The part's read under the guard: a call during a read asks for at most one more. Its failure
    /// goes to the caller.
    QCoro::Task<> runRowRead();

    /// Connected, and no guest journey or one that is idle or joined.
    [[nodiscard]] bool usable() const;
    [[nodiscard]] bool reading() const { return m_reading; }

private:
    void onStoreChanged();
    void checkUsable();
    void unbind();

    QPointer<QWidget> m_attached;
    std::function<QCoro::Task<>()> m_readRow;
    std::function<bool()> m_needsReadOnReconnect;
    QPointer<MixStore> m_mix;
    QPointer<GuestSessionPhaseSource> m_guest;
    bool m_wasUsable = false;
    bool m_checkScheduled = false;
    bool m_reading = false;
    bool m_readAgain = false;
};
