#pragma once

#include "main/root_gate.h"
#include "services/guest/phone_session_owner.h"
#include "services/guest/service_browser.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class HostIdentity;
class MorvantMonitor;
class OverlayLayer;
class WebSocketService;
class QStackedLayout;

/// The first screen below the application root: it owns the root gate and shows the screen the
/// gate's route names. The screen is made anew only when the route changes; the app menu's settings
/// blocker is set at every build.
class RootGateWidget : public QWidget
{
    Q_OBJECT
public:
    using ShellFactory = std::function<QWidget *(QWidget *parent, std::optional<QString> landingTab)>;

    /// Makes the screen of a route that another part of the client builds (null: the placeholder).
    using ScreenFactory = std::function<QWidget *(const GateRoute &route, QWidget *parent)>;
    struct ScreenFactories
    {
        ScreenFactory accountGate;
        ScreenFactory arrivalSignIn;
        ScreenFactory deviceApproval;
        /// Screens that hand their outcome to the gate's widget (the waiting room: a picked host, a join, the host picker).
        using WaitingRoomFactory =
            std::function<QWidget *(const GateRoute &route, RootGateWidget &gate, QWidget *parent)>;
        WaitingRoomFactory waitingRoom;
        ScreenFactory joinFlow;
        /// The first-run wizard; its finish and hand-off go to the gate.
        WaitingRoomFactory firstRunWizard;
        /// The discover-hosts page browses with these; the placeholder without them.
        ServiceBrowserFactory discoveryBrowsers;
        HostIdentity *hostIdentity = nullptr;
        /// Turns to joining a mix from the discover-hosts page; absent without a guest journey.
        std::function<void()> joinAsGuest;
    };

    /// `makeShell` makes the app shell (a placeholder without it).
    RootGateWidget(RootGateContext context, ShellFactory makeShell, QWidget *parent = nullptr);
    RootGateWidget(RootGateContext context, ShellFactory makeShell, ScreenFactories screens, QWidget *parent = nullptr);
    ~RootGateWidget() override;

    [[nodiscard]] RootGate &gate() const { return *m_gate; }
    [[nodiscard]] const std::optional<GateRoute> &route() const { return m_route; }
    [[nodiscard]] QWidget *screen() const { return m_screen; }
    /// The host picker (the discover-hosts page) over the current screen, with a way back.
    void openHostPicker();
    /// What the gate offers the screens below it for reaching a computer.
    [[nodiscard]] PhoneComputerActions phoneComputerActions();

private:
    void build();
    QWidget *makeScreen(const GateRoute &route);
    QWidget *makeOfflinePage(const GateRoute &route);
    /// The discover-hosts page; `pushed` over the offline page it has a back and closes on every choice.
    QWidget *makeDiscoveryPage(const QString &unanswered, bool pushed);
    void openDiscovery(const QString &unanswered);
    void closeDiscovery();

    ShellFactory m_makeShell;
    ScreenFactories m_screens;
    QPointer<MorvantMonitor> m_monitor;
    QPointer<WebSocketService> m_link;
    Clock *m_clock = nullptr;
    OverlayLayer *m_overlay = nullptr;
    std::unique_ptr<RootGate> m_gate;
    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_screen;
    QPointer<QWidget> m_discovery;
    std::optional<GateRoute> m_route;
};

/// The actions of the root gate above `place`, none when `place` is not under one.
[[nodiscard]] std::optional<PhoneComputerActions> phoneComputerActionsOf(QWidget *place);
