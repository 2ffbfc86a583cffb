#include "widgets/root_gate/gate_pages.h"

#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// A plain child widget doesn't fill its own background, so without the auto-fill flag the Window
// colour would not be painted. The white WindowText reaches the labels through palette
// inheritance.
void paintBackground(QWidget *page)
{
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Palette::background);
    palette.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(palette);
}

ScreenKind kindOf(GateScreen screen)
{
    switch (screen) {
    case GateScreen::SettingsError:
        return ScreenKind::SavedSettingsError;
    case GateScreen::ArrivalSignIn:
        return ScreenKind::ArrivalSignInFrame;
    case GateScreen::ArrivalChooser:
        return ScreenKind::ArrivalChooserPage;
    case GateScreen::AccountGate:
        return ScreenKind::AccountGatePage;
    case GateScreen::JoinFlow:
        return ScreenKind::JoinFlowPage;
    case GateScreen::EngineSetup:
        return ScreenKind::EngineSetupPage;
    case GateScreen::EngineOffline:
        return ScreenKind::EngineOfflinePage;
    case GateScreen::FirstRunWizard:
        return ScreenKind::FirstRunWizardContainer;
    case GateScreen::Discovery:
        return ScreenKind::DiscoverHostsPage;
    // These screens are listed instead of caught by a default, so a compiler that checks enum
    // switches can point out a new screen that has no kind yet.
    case GateScreen::Loading:
    case GateScreen::DeviceApproval:
    case GateScreen::WaitingRoom:
    case GateScreen::Shell:
    case GateScreen::EngineStartup:
        break;
    }
    return ScreenKind::Other;
}

QString titleOf(const GateRoute &route)
{
    switch (route.screen) {
    case GateScreen::EngineSetup:
        return QStringLiteral("Setting up the engine");
    case GateScreen::EngineOffline:
        // An offline route without a variant counts as EngineNotRunning, the same fallback
        // makeOfflinePage uses, so it reads "The engine isn't running".
        switch (route.offline.value_or(OfflineVariant::EngineNotRunning)) {
        case OfflineVariant::ConnectionLost:
            return QStringLiteral("Lost the connection to the engine");
        case OfflineVariant::WorkerStalled:
            return QStringLiteral("The engine is stuck starting");
        case OfflineVariant::EngineNotRunning:
            break;
        }
        return QStringLiteral("The engine isn't running");
    case GateScreen::EngineStartup:
        return route.startup.reconnecting ? QStringLiteral("Reconnecting to the engine…")
                                          : QStringLiteral("Starting Tavolune…");
    case GateScreen::Discovery:
        return QStringLiteral("Find your computer");
    case GateScreen::FirstRunWizard:
        return QStringLiteral("Welcome to Tavolune");
    case GateScreen::JoinFlow:
        return QStringLiteral("Join a mix");
    // Screens without a title of their own, such as AccountGate and ArrivalSignIn, share the
    // sign-in title below.
    default:
        break;
    }
    return QStringLiteral("Sign in to Tavolune");
}

} // namespace

QString gatePageKey(GateScreen screen)
{
    return QStringLiteral("gate-") + gateScreenName(screen);
}

GateLoadingPage::GateLoadingPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("gate-loading"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("account-gate-loading"));
    // An equal minimum and maximum of 0 puts the bar into Qt's indeterminate busy mode, so no
    // progress has to be reported.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    layout->addWidget(busy, 0, Qt::AlignCenter);
    layout->addStretch(1);
}

GatePlaceholderPage::GatePlaceholderPage(const GateRoute &route, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(gatePageKey(route.screen));
    setScreenKind(this, kindOf(route.screen));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    QLabel *title = makePlainLabel(titleOf(route), this);
    title->setObjectName(QStringLiteral("gate-title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    if (!route.address.isEmpty()) {
        QLabel *address = makePlainLabel(route.address, this);
        address->setObjectName(QStringLiteral("gate-address"));
        address->setAlignment(Qt::AlignCenter);
        layout->addWidget(address);
    }
    layout->addStretch(1);
}
