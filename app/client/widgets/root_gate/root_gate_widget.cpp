/*
 * Turns the gate's current decision into one visible screen. The constructor wires the gate's
 * change signal to a rebuild and runs the first one itself; each rebuild asks the gate for a route
 * and swaps the stacked screen only if that route differs from the one shown. Screens come from
 * built-in pages or injected factories, with a placeholder where neither yields a page. A host
 * discovery page can also be pushed over the current screen, and it is closed before the screen is
 * swapped. Callbacks given to screens mostly hold guarded pointers, so a late call does nothing.
 */
#include "widgets/root_gate/root_gate_widget.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log_sink.h"
#include "services/engine_link/websocket_service.h"
#include "services/morvant/morvant_monitor.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/engine/engine_pages.h"
#include "widgets/guests/arrival_pages.h"
#include "widgets/guests/discover_hosts_page.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/root_gate/gate_pages.h"
#include "widgets/startup/startup_notices.h"

#include <QStackedLayout>

// With no screen factories, the screens that depend on one end up as placeholders.
RootGateWidget::RootGateWidget(RootGateContext context, ShellFactory makeShell, QWidget *parent)
    : RootGateWidget(std::move(context), std::move(makeShell), ScreenFactories{}, parent)
{}

RootGateWidget::RootGateWidget(RootGateContext context, ShellFactory makeShell, ScreenFactories screens,
                               QWidget *parent)
    : QWidget(parent)
    , m_makeShell(std::move(makeShell))
    , m_screens(std::move(screens))
{
    setObjectName(QStringLiteral("root-gate"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_overlay = new OverlayLayer(this, *context.clock);
    // The notice callback travels inside the context into the gate, so it checks a guarded pointer
    // instead of relying on this widget still being there.
    QPointer<RootGateWidget> self(this);
    context.neighbours.showNotice = [self](const QString &text, std::chrono::milliseconds duration,
                                           const QString &key) {
        if (!self)
            return;
        MessageBarSpec spec;
        spec.text = text;
        spec.duration = duration;
        spec.key = key;
        self->m_overlay->showMessageBar(std::move(spec));
    };
    // The monitor, link and clock are copied out here because the context is moved into the gate
    // below and must not be read afterwards.
    m_monitor = context.monitor ? context.monitor->monitor() : nullptr;
    m_link = context.link;
    m_clock = context.clock;
    m_gate = std::make_unique<RootGate>(std::move(context));
    connect(m_gate.get(), &RootGate::changed, this, &RootGateWidget::build);
    // The first screen doesn't wait for a change signal; after this call there is a route and a
    // screen.
    build();
}

// Child screens are deleted later, by the QWidget destructor, so they briefly outlive the gate.
// Their guarded gate pointers are null by then.
RootGateWidget::~RootGateWidget()
{
    // The gate closes the link; the screens it chose go with this widget.
    m_gate.reset();
}

void RootGateWidget::build()
{
    const RouteDecision decision = m_gate->decide();
    // An equal route keeps the existing screen together with whatever the user has entered in it.
    // The guarded pointer is also null if the screen was destroyed elsewhere, which forces a new
    // one even for an equal route.
    if (!m_screen || m_route != decision.route) {
        // A pushed discovery page belongs to the old screen. Left in place, it would keep
        // m_discovery set and openDiscovery would refuse to open another.
        closeDiscovery();
        QWidget *next = makeScreen(decision.route);
        m_stack->addWidget(next);
        m_stack->setCurrentWidget(next);
        // The old screen goes only after the new one is current, and through deleteLater, because
        // this rebuild may have been started from one of the old screen's own callbacks.
        if (m_screen)
            m_screen->deleteLater();
        m_screen = next;
        m_route = decision.route;
    }
    appMenuSettings().setBlocker(settingsBlockerFor(m_screen));
}

QWidget *RootGateWidget::makeOfflinePage(const GateRoute &route)
{
    EngineOfflineActions actions;
    // Offered under the same condition makeDiscoveryPage checks, so the action is absent when no
    // discovery page could be made.
    if (m_screens.discoveryBrowsers && m_clock)
        actions.findAnotherHost = [self = QPointer<RootGateWidget>(this), address = route.address] {
            if (self)
                self->openDiscovery(address);
        };
    QPointer<WebSocketService> link = m_link;
    if (link) {
        // There is no co_await or co_return here, so this is an ordinary function that passes on
        // the link's task. With the link gone, it throws at the call itself and not when a task is
        // awaited.
        actions.startMixWorker = [link]() -> QCoro::Task<json::object> {
            if (!link)
                throw std::runtime_error("the link is gone");
            return link->requestStartMixWorker();
        };
        actions.connectRetry = [link] { return link ? link->connectRetry() : ConnectRetryStatus{}; };
        // The receiver is the connection's context object, so Qt drops the connection when the
        // receiver is destroyed.
        actions.watchConnectRetry = [link](QObject *receiver, std::function<void()> onChange) {
            if (link)
                QObject::connect(link, &WebSocketService::connectRetryChanged, receiver, std::move(onChange));
        };
    }
    actions.supportDirectory = [] { return defaultAppSupportDirectory(); };
    return new EngineOfflinePage(route.address, route.offline.value_or(OfflineVariant::EngineNotRunning),
                                 route.workerHealth, m_monitor, std::move(actions),
                                 m_clock ? *m_clock : Clock::system(), this);
}

// Returns null without browsers or a clock; makeScreen then falls back to the placeholder and
// openDiscovery leaves the current screen alone.
QWidget *RootGateWidget::makeDiscoveryPage(const QString &unanswered, bool pushed)
{
    if (!m_screens.discoveryBrowsers || !m_clock)
        return nullptr;
    QPointer<RootGate> gate(m_gate.get());
    QPointer<RootGateWidget> self(this);
    // Pushed over the offline page, every choice first closes the page.
    const auto close = [self, pushed] {
        if (pushed && self)
            self->closeDiscovery();
    };
    DiscoverHostsPage::Actions actions;
    actions.pick = [gate, close](const QString &address) {
        // Closing comes first because the pick may change the route and rebuild the screen. The
        // page is only scheduled for deletion, so it still exists while this callback runs.
        close();
        if (gate)
            fireAndForget(gate->onHostPicked(address), QStringLiteral("discovered host picked"));
    };
    if (m_screens.joinAsGuest)
        actions.joinAsGuest = [close, join = m_screens.joinAsGuest] {
            close();
            join();
        };
    // Only a pushed page has a screen beneath it to go back to; as the route's own screen it gets
    // no back action.
    if (pushed)
        actions.back = close;
    return new DiscoverHostsPage(unanswered, std::move(actions), m_screens.discoveryBrowsers, *m_clock,
                                 m_screens.hostIdentity, this);
}

void RootGateWidget::openDiscovery(const QString &unanswered)
{
    // One pushed page at a time: a second request while one is open is ignored, even with a
    // different address.
    if (m_discovery)
        return;
    QWidget *page = makeDiscoveryPage(unanswered, true);
    if (!page)
        return;
    m_discovery = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

void RootGateWidget::openHostPicker()
{
    openDiscovery(m_gate->fields().address);
}

PhoneComputerActions RootGateWidget::phoneComputerActions()
{
    PhoneComputerActions actions;
    QPointer<RootGateWidget> self(this);
    actions.openHostPicker = [self] {
        if (self)
            self->openHostPicker();
    };
    actions.startGuestJoin = m_screens.joinAsGuest;
    // Only a saved computer that boot names is offered; this build boots into none.
    if (const QString &address = m_gate->fields().address; bootNamesASavedHost() && addressNamesAComputer(address))
        actions.savedComputer = address;
    // Unlike a pick on the discovery page, this closes no pushed page itself; it only hands the
    // address to the gate.
    actions.dialPickedAddress = [gate = QPointer<RootGate>(m_gate.get())](const QString &address) {
        if (gate)
            fireAndForget(gate->onHostPicked(address), QStringLiteral("computer picked"));
    };
    return actions;
}

// The walk starts at the widget itself and goes up the parents, so the nearest gate wins. A null
// place gives no actions.
std::optional<PhoneComputerActions> phoneComputerActionsOf(QWidget *place)
{
    for (QWidget *w = place; w; w = w->parentWidget())
        if (auto *gate = qobject_cast<RootGateWidget *>(w))
            return gate->phoneComputerActions();
    return std::nullopt;
}

void RootGateWidget::closeDiscovery()
{
    if (!m_discovery)
        return;
    // The screen beneath is made current before the pushed page is scheduled for deletion.
    if (m_screen)
        m_stack->setCurrentWidget(m_screen);
    m_discovery->deleteLater();
    // Cleared at once because deleteLater acts only later; until then the guarded pointer would
    // still be set and block openDiscovery.
    m_discovery = nullptr;
}

// A case returns its page or breaks to the placeholder at the end. For example, AccountGate with
// no factory, or with one that returns null, breaks and gets the placeholder for the same route.
QWidget *RootGateWidget::makeScreen(const GateRoute &route)
{
    switch (route.screen) {
    case GateScreen::Loading:
        return new GateLoadingPage(this);
    case GateScreen::SettingsError: {
        QPointer<RootGate> gate(m_gate.get());
        return new SavedSettingsError(
            [gate]() -> QCoro::Task<> {
                if (gate)
                    co_await gate->initServices();
            },
            this);
    }
    case GateScreen::Shell:
        // The shell factory's result is returned unchecked, so a factory that is set has to
        // deliver a widget.
        if (m_makeShell)
            return m_makeShell(this, route.landingTab);
        break;
    case GateScreen::EngineStartup:
        return new EngineStartupScreen(route.startup, this);
    case GateScreen::EngineSetup:
        if (m_monitor)
            return new EngineSetupPage(
                *m_monitor, [this] { showAppFeedbackDialog(this); }, this);
        break;
    case GateScreen::EngineOffline:
        return makeOfflinePage(route);
    case GateScreen::AccountGate:
        if (m_screens.accountGate)
            if (QWidget *page = m_screens.accountGate(route, this))
                return page;
        break;
    case GateScreen::WaitingRoom:
        if (m_screens.waitingRoom)
            if (QWidget *page = m_screens.waitingRoom(route, *this, this))
                return page;
        break;
    case GateScreen::ArrivalChooser: {
        QPointer<RootGate> gate(m_gate.get());
        return new ArrivalChooserPage(
            [gate](ArrivalRole role) {
                if (gate)
                    gate->onArrivalChosen(role);
            },
            this);
    }
    case GateScreen::ArrivalSignIn:
    case GateScreen::DeviceApproval: {
        // Both screens are built alike and differ only in the factory; the reference avoids
        // copying it.
        const ScreenFactory &make =
            route.screen == GateScreen::ArrivalSignIn ? m_screens.arrivalSignIn : m_screens.deviceApproval;
        if (make)
            if (QWidget *page = make(route, this))
                return page;
        break;
    }
    case GateScreen::Discovery:
        // Not pushed: this page is the route's screen, so picking a host leaves it up until the
        // gate's route changes.
        if (QWidget *page = makeDiscoveryPage(route.address, false))
            return page;
        break;
    case GateScreen::FirstRunWizard:
        if (m_screens.firstRunWizard)
            if (QWidget *page = m_screens.firstRunWizard(route, *this, this))
                return page;
        break;
    case GateScreen::JoinFlow:
        if (m_screens.joinFlow)
            if (QWidget *page = m_screens.joinFlow(route, this))
                return page;
        break;
    default:
        break;
    }
    return new GatePlaceholderPage(route, this);
}
