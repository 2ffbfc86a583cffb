#include "widgets/root_gate/root_gate_widget.h"

#include "kit/fatal_handler.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/root_gate/gate_pages.h"
#include "widgets/startup/startup_notices.h"

#include <QStackedLayout>

RootGateWidget::RootGateWidget(RootGateContext context, ShellFactory makeShell, QWidget *parent)
    : QWidget(parent)
    , m_makeShell(std::move(makeShell))
{
    setObjectName(QStringLiteral("root-gate"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_overlay = new OverlayLayer(this, *context.clock);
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
    m_gate = std::make_unique<RootGate>(std::move(context));
    connect(m_gate.get(), &RootGate::changed, this, &RootGateWidget::build);
    build();
}

RootGateWidget::~RootGateWidget()
{
    // The gate closes the link; the screens it chose go with this widget.
    m_gate.reset();
}

void RootGateWidget::build()
{
    const RouteDecision decision = m_gate->decide();
    if (!m_screen || m_route != decision.route) {
        QWidget *next = makeScreen(decision.route);
        m_stack->addWidget(next);
        m_stack->setCurrentWidget(next);
        if (m_screen)
            m_screen->deleteLater();
        m_screen = next;
        m_route = decision.route;
    }
    appMenuSettings().setBlocker(settingsBlockerFor(m_screen));
}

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
        if (m_makeShell)
            return m_makeShell(this, route.landingTab);
        break;
    default:
        break;
    }
    return new GatePlaceholderPage(route, this);
}
