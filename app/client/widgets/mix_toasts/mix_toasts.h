#pragma once

#include "widgets/diagnostics/send_diagnostics_action.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class HostScope;
class MixStatusStore;
class MixStore;
class OncePerHost;
class OverlayLayer;

/// The base of the mix's invisible watchers: an empty box that speaks only through the nearest
/// message bar host, and only while it is on screen.
class MixToastWatcher : public QWidget
{
    Q_OBJECT
public:
    explicit MixToastWatcher(const QString &name, QWidget *parent);

protected:
    /// The message bar host, or null while not shown or without one.
    [[nodiscard]] OverlayLayer *messenger() const;
    [[nodiscard]] static bool isHost(const MixStore &store);
};

/// A tracked tap that the host refused, gave up on, or still works on: one bar at a time, 6 s;
/// events while it shows are absorbed.
class TapGiveUpToast : public MixToastWatcher
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kShown{6};
    TapGiveUpToast(MixStore *store, DiagnosticsActionFactory diagnostics, QWidget *parent = nullptr);

private:
    void check();
    QPointer<MixStore> m_store;
    DiagnosticsActionFactory m_diagnostics;
    int m_giveUps = 0;
    int m_refusals = 0;
    int m_holdings = 0;
    bool m_showing = false;
};

/// The host opened a new mix because a saved one failed to open: once per notice and host, 30 s.
class MixRestoreNoticeToast : public MixToastWatcher
{
    Q_OBJECT
public:
    /// `alerted` must outlive the toast; the product passes `alertedSignatures`.
    MixRestoreNoticeToast(MixStatusStore *status, OncePerHost &alerted, QWidget *parent = nullptr);
    /// The process's register of notices already shown, per host.
    [[nodiscard]] static OncePerHost &alertedSignatures(const HostScope &scope);

private:
    void check();
    QPointer<MixStatusStore> m_status;
    OncePerHost &m_alerted;
};

/// The audio went silent (6 s), or the mix ran out of main songs (30 s); hides the bar on screen.
class AudioDropoutToast : public MixToastWatcher
{
    Q_OBJECT
public:
    AudioDropoutToast(MixStore *store, QWidget *parent = nullptr);

private:
    void check();
    QPointer<MixStore> m_store;
    int m_dropouts = 0;
    int m_stalls = 0;
};

/// A song's audio was unreadable: 12 s, with "Send diagnostics" for the host; hides the bar on screen.
class StemDecodeFailureToast : public MixToastWatcher
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kShown{12};
    StemDecodeFailureToast(MixStore *store, DiagnosticsActionFactory diagnostics, QWidget *parent = nullptr);

private:
    void check();
    QPointer<MixStore> m_store;
    DiagnosticsActionFactory m_diagnostics;
    int m_baseline = 0;
    int m_generation = 0;
};
