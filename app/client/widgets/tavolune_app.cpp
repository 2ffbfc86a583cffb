#include "widgets/tavolune_app.h"
#include "state/preference_flags.h"

#include "kit/fatal_handler.h"
#include "kit/observable_value.h"
#include "main/account_rows.h"
#include "main/boot.h"
#include "main/library_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/guest/guest_session_store.h"
#include "services/guest/phone_session_owner.h"
#include "state/account/engine_device_signin.h"
#include "state/host_scope.h"
#include "state/mix/new_mix_attention.h"
#include "state/mix/playhead_controller.h"
#include "state/requests/request_store.h"
#include "services/guest/guest_session_store.h"
#include "services/guest/host_discovery.h"
#include "state/account/account_screens.h"
#include "state/guest/arrival_store.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/account/device_approval_screen.h"
#include "widgets/account/waiting_room_page.h"
#include "services/guest/avahi_browser.h"
#include "widgets/guests/arrival_pages.h"
#include "widgets/account/signed_out_notice.h"
#include "widgets/album_art_image.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/diagnostics/crash_report_offer.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/diagnostics/update_nudge_widgets.h"
#include "widgets/engine/gpu_install_defect_toast.h"
#include "widgets/engine/morvant_dock_handler.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/guests/clipboard_join_offer.h"
#include "widgets/guests/guest_leave_button.h"
#include "widgets/guests/join_flow_page.h"
#include "widgets/kit/navigator.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"
#include "widgets/links/url_opener.h"
#include "widgets/mix_deck/shell_deck.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/mix_toasts/mix_toasts.h"
#include "widgets/request_page/request_page.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/shell/orientation_policy.h"
#include "widgets/startup/startup_notices.h"
#include "widgets/style/palette.h"
#include "widgets/tutorial/deck_invitation.h"
#include "widgets/tutorial/tutorial_shell.h"

#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

/// The sign-in gate's services over the client: its clock, the Google adapter and, with a link, the
/// engine's device sign-in.
AccountGateServices accountGateServices(BootedClient &client)
{
    AccountGateServices services;
    services.clock = &client.clock();
    AccountRows *rows = client.accountRows();
    services.google = rows ? rows->google() : nullptr;
    QPointer<WebSocketService> link(client.link());
    if (rows && link)
        services.makeDeviceSignin = [rows, link]() -> std::unique_ptr<DeviceSigninBackend> {
            return link ? rows->makeDeviceSignin(*link) : nullptr;
        };
    return services;
}

/// The unknown platforms an approval page has logged, for the whole process.
DeviceApprovalLoggedPlatforms &approvalLoggedPlatforms()
{
    static DeviceApprovalLoggedPlatforms logged;
    return logged;
}

/// The approval page's account service, guest journey and local-network probe over the client.
DeviceApprovalScreenContext approvalContext(BootedClient &client)
{
    DeviceApprovalScreenContext context;
    context.store = client.accountStore();
    if (AccountRows *rows = client.accountRows())
        context.grants = rows->deviceGrants();
    if (GuestSessionStore *guests = client.stores().guestSession)
        context.pairer = guestJourneyPairer(*guests, client.clock());
    if (HostDiscoveryService *discovery = client.stores().joinDiscovery)
        context.presence = mdnsPresence(*discovery);
    context.loggedPlatforms = &approvalLoggedPlatforms();
    return context;
}

/// Hands a host the waiting room found to the gate, while there is one.
QCoro::Task<> pickHost(QPointer<RootGate> gate, QString address)
{
    if (!gate)
        co_return;
    auto picked = gate->onHostPicked(std::move(address));
    co_await std::move(picked);
}

/// The waiting room for a device without an engine: its own browse, the desktop link actions, and
/// the gate for a picked host; "Start over" only while the arrival question is open.
RootGateWidget::ScreenFactories::WaitingRoomFactory waitingRoomScreen(BootedClient &client, QPointer<ArrivalStore> arrival)
{
    std::shared_ptr<DiagnosticsSaveDialog> saveDialog = fileDialogSaveDialog();
    auto links = std::make_shared<DesktopWaitingRoomLinks>(*saveDialog);
    WaitingRoomServices services;
    services.clock = &client.clock();
    services.preferences = &client.preferences();
    services.links = links.get();
    services.discover = waitingRoomDiscovery(client.serviceBrowsers(), client.clock());
    return [saveDialog, links, services, arrival](const GateRoute &, RootGate &gate, QWidget *parent) -> QWidget * {
        WaitingRoomOptions options;
        QPointer<RootGate> guarded(&gate);
        options.onHostPicked = [guarded](QString address) { return pickHost(guarded, std::move(address)); };
        if (arrival && !arrival->resolved())
            options.onStartOver = [arrival] {
                if (arrival)
                    arrival->startOver();
            };
        return new WaitingRoomPage(std::move(options), services, parent);
    };
}

/// The root gate's sign-in, join and discover-hosts screens, and the arrival route's chooser,
/// approval page, sign-in frames and waiting room.
RootGateWidget::ScreenFactories gateScreens(BootedClient &client)
{
    RootGateWidget::ScreenFactories screens;
    screens.discoveryBrowsers = client.serviceBrowsers();
    screens.hostIdentity = client.hostIdentity();
    if (GuestSessionStore *guest = client.stores().guestSession) {
        QPointer<GuestSessionStore> journey(guest);
        screens.joinAsGuest = [journey] {
            if (journey)
                journey->beginJoin();
        };
        screens.joinFlow = [journey](const GateRoute &, QWidget *parent) -> QWidget * {
            if (!journey)
                return nullptr;
            return new JoinFlowPage(
                *journey,
                [journey] {
                    if (journey)
                        journey->leave();
                },
                std::make_shared<SystemClipboardJoinSource>(), parent);
        };
    }
    AccountStore *store = client.accountStore();
    QPointer<ArrivalStore> arrival(client.stores().arrival);
    if (arrival)
        screens.waitingRoom = waitingRoomScreen(client, arrival);
    if (arrival)
        screens.arrivalChooser = [arrival](const GateRoute &, QWidget *parent) -> QWidget * {
            return new ArrivalChooserPage(
                [arrival](ArrivalRole role) {
                    if (arrival)
                        arrival->choose(role);
                },
                parent);
        };
    if (!store)
        return screens;
    const AccountGateServices services = accountGateServices(client);
    screens.accountGate = [store, services, arrival](const GateRoute &route, QWidget *parent) -> QWidget * {
        AccountGateOptions options;
        options.offerGuest = true;
        options.showHostFraming = route.hostFramingCard;
        auto *gate = new AccountGatePage(*store, std::move(options), services);
        if (!route.backFrame || !arrival) {
            gate->setParent(parent);
            return gate;
        }
        return new ArrivalBackFrame(
            [arrival] {
                if (arrival)
                    arrival->startOver();
            },
            gate, parent);
    };
    if (!arrival)
        return screens;
    screens.arrivalSignIn = [store, services, arrival](const GateRoute &, QWidget *parent) -> QWidget * {
        if (!arrival || !arrival->pendingApproval())
            return nullptr;
        const DeviceApproval approval = *arrival->pendingApproval();
        AccountGateOptions options;
        auto *gate = new AccountGatePage(*store, std::move(options), services);
        return new ArrivalSignInFrame(
            approval,
            [arrival, approval] {
                if (arrival)
                    arrival->clearPendingApproval(approval);
            },
            gate, parent);
    };
    const DeviceApprovalScreenContext context = approvalContext(client);
    screens.deviceApproval = [arrival, context](const GateRoute &, QWidget *parent) -> QWidget * {
        if (!arrival)
            return nullptr;
        return new KeyedDeviceApprovalScreen(*arrival, context, deviceApprovalScreenBuilder(), parent);
    };
    return screens;
}

/// Shows a queued notice after an involuntary sign-out above the screen it wraps; "Sign in" pushes
/// the sign-in gate as a page of its own.
QWidget *signedOutNotice(BootedClient &client, Navigator *navigator, QWidget *child)
{
    AccountStore *store = client.accountStore();
    if (!store)
        return child;
    const AccountGateServices services = accountGateServices(client);
    QPointer<Navigator> nav(navigator);
    auto openSignIn = [nav, services](AccountStore &account) {
        if (!nav)
            return;
        auto page = std::make_shared<QPointer<QWidget>>();
        AccountGateOptions options;
        options.title = QStringLiteral("Sign in");
        options.onDone = [nav, page] {
            if (nav && *page && nav->topPage() == *page)
                nav->pop();
        };
        options.onRouteBack = [nav] {
            if (nav)
                nav->maybePop();
        };
        auto *gate = new AccountGatePage(account, std::move(options), services);
        *page = gate;
        nav->push(gate);
    };
    return new SignedOutNotice(store, QStringLiteral(TAVOLUNE_SUPPORT_EMAIL), std::move(openSignIn), child);
}

/// The process's diagnostics context, for the screens that cannot be handed one (the app menu's
/// feedback dialog): the link's requests, the client's tools, the desktop save dialog.
void fillAppDiagnosticsContext(BootedClient &client)
{
    DiagnosticsScreenContext &context = appDiagnosticsContext();
    context = {};
    context.mixStore = client.stores().mixStore;
    context.clock = &client.clock();
    context.saveDialog = fileDialogSaveDialog();
    if (DiagnosticsRows *rows = client.diagnostics())
        context.tools = rows->tools();
    if (WebSocketService *link = client.link()) {
        context.saveRecording = [link] { return link->requestSaveRecording(); };
        context.submitFeedback = [link](QString text, std::optional<QString> ref) {
            return link->submitFeedback(std::move(text), std::move(ref));
        };
    }
}

} // namespace

TavoluneApp::TavoluneApp(BootedClient &client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_coverObserver(std::make_unique<PageRouteCoverObserver>())
    , m_orientation(std::make_unique<OrientationPolicy>(client.stores().liveMixOrientation))
    , m_artReport(std::make_unique<ArtOnScreen>(client.clock()))
    , m_undoInFlight(std::make_unique<ObservableBool>())
    , m_detailsOpen(std::make_unique<ObservableBool>())
{
    ArtOnScreen::setInstance(m_artReport.get());
    m_artReport->startIfCaptureRun();
    setObjectName(QStringLiteral("tavolune-app"));
    setWindowTitle(QStringLiteral("Tavolune"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    setPalette(palette);

    m_navigator = new Navigator;
    m_navigator->addObserver(m_coverObserver.get());
    m_navigator->setHandlesMouseBack(true);
    rootNavigatorKey().attach(m_navigator);
    installAppMenuHandler(rootNavigatorKey());
    if (MorvantMonitor *monitor = client.stores().morvantMonitor) {
        MixStore *mixStore = client.stores().mixStore;
        installMorvantDockHandler(
            rootNavigatorKey(), [mixStore] { return mixStore && canInviteGuests(*mixStore); }, *monitor);
    }

    const AppStores stores = client.stores();
    WebSocketService *link = client.link();
    HostIdentity *hostIdentity = client.hostIdentity();
    AppShellContext shellContext;
    shellContext.hostScope = client.hostScope();
    shellContext.rootNavigator = &rootNavigatorKey();
    shellContext.appMenu = &appMenuSettings();
    shellContext.clock = &client.clock();
    shellContext.landscapeRequests = &m_orientation->requests();
    shellContext.coverObserver = m_coverObserver.get();
    QPointer<WebSocketService> guardedLink(link);
    shellContext.hooks.disconnectLink = [guardedLink] {
        if (guardedLink)
            guardedLink->disconnect();
    };
    AlbumArtService *albumArt = stores.albumArt;
    QPointer<PhoneSessionOwner> phoneSession(stores.phoneSession);
    shellContext.hooks.connectWithSettings = [guardedLink, hostIdentity, albumArt,
                                              phoneSession](const QString &address) {
        if (guardedLink)
            connectWithSettings(*guardedLink, hostIdentity, address, albumArt, phoneSession.data());
    };
    shellContext.hooks.sendSetActiveLane = [guardedLink](const QString &lane) {
        return guardedLink && guardedLink->sendSetActiveLane(lane);
    };
    if (RequestStore *requests = stores.requests)
        shellContext.hooks.ensureRequestsFresh = [requests] { requests->ensureFreshOnOpen(); };
    if (NewMixAttention *attention = stores.newMixAttention)
        shellContext.hooks.requestNewMixAttention = [attention] { attention->request(); };
    Clock *clock = &client.clock();
    shellContext.hooks.makePlayhead = [clock](MixStore *mixStore) -> QObject * {
        return mixStore ? new PlayheadController(*mixStore, *clock) : nullptr;
    };
    // The mix's watchers over the page area, in the shell's order.
    const DiagnosticsActionFactory diagnostics = [](QPointer<OverlayLayer> messenger) {
        return sendDiagnosticsSnackBarAction(std::move(messenger));
    };
    shellContext.hooks.overlays.push_back([mixStore = stores.mixStore, diagnostics](QWidget *host) -> QWidget * {
        return new StemDecodeFailureToast(mixStore, diagnostics, host);
    });
    shellContext.hooks.overlays.push_back(
        [mixStore = stores.mixStore](QWidget *host) -> QWidget * { return new AudioDropoutToast(mixStore, host); });
    if (HostScope *scope = client.hostScope()) {
        shellContext.hooks.overlays.push_back([mixStore = stores.mixStore, scope](QWidget *host) -> QWidget * {
            return new GpuInstallDefectToast(mixStore, GpuInstallDefectToast::sharedClaims(*scope), host);
        });
        shellContext.hooks.overlays.push_back([mixStatus = stores.mixStatus, scope](QWidget *host) -> QWidget * {
            return new MixRestoreNoticeToast(mixStatus, MixRestoreNoticeToast::alertedSignatures(*scope), host);
        });
    }
    shellContext.hooks.overlays.push_back([mixStore = stores.mixStore, diagnostics](QWidget *host) -> QWidget * {
        return new TapGiveUpToast(mixStore, diagnostics, host);
    });
    // The link outlives every shell and screen: the client view deletes the application root first.
    fillAppDiagnosticsContext(client);
    if (HostScope *scope = client.hostScope(); scope && link) {
        CrashReportOfferContext offer;
        offer.mixStore = stores.mixStore;
        offer.hostScope = scope;
        offer.listCrashReports = [link] { return link->listCrashReports(); };
        offer.discardCrashReports = [link](QStringList paths) { return link->discardCrashReports(std::move(paths)); };
        offer.tools = appDiagnosticsContext().tools;
        shellContext.hooks.overlays.push_back([scope, offer](QWidget *host) -> QWidget * {
            return shellCrashReportOffer(*scope, offer, host);
        });
    }
    shellContext.hooks.overlays.push_back([store = stores.updateNudge, guardedLink](QWidget *host) -> QWidget * {
        const auto remote = [guardedLink] { return guardedLink && engineIsOnAnotherMachine(guardedLink->url()); };
        return new UpdateDialogPrompt(store, remote, nullptr, host);
    });
    addTutorialToShell(shellContext.hooks, stores);
    shellContext.hooks.requestPage = [stores, guardedLink, clock = &client.clock()](QWidget *tab) -> QWidget * {
        return new RequestPage(
            {stores.requests, stores.mixStore, guardedLink.data(), clock, tutorialAnchorHook(stores.tutorial)}, tab);
    };
    // The mix screens are assembled below; the library's mix buttons read them when a page is built.
    auto libraryMixScreens = std::make_shared<std::optional<MixScreens>>();
    shellContext.hooks.libraryPage = [stores, clock, scope = client.hostScope(), guardedLink,
                                      libraryMixScreens](QWidget *tab) {
        LibraryPageStores page;
        page.hostScope = scope;
        page.clock = clock;
        page.mixStore = stores.mixStore;
        page.filter = stores.libraryFilter;
        page.query = stores.queryLibrary;
        page.playlists = stores.playlists;
        page.library = stores.library;
        page.files = stores.libraryFiles;
        page.posture = stores.processingPosture;
        page.sendQuery = queryCallOver([guardedLink] { return guardedLink.data(); });
        page.expertMode = [stores] { return expertModeOf(stores.mixStore, stores.expertMode); };
        page.mixButton = [libraryMixScreens](MixButtonConfig config, QWidget *owner) -> QWidget * {
            return *libraryMixScreens ? new MixButton(**libraryMixScreens, std::move(config), owner) : nullptr;
        };
        page.link = guardedLink.data();
        page.transcribe = stores.transcribe;
        if (scope)
            page.makeQueryStore = [scope, clock, guardedLink] {
                return std::make_unique<QueryLibraryStore>(*scope, *clock,
                                                           queryCallOver([guardedLink] { return guardedLink.data(); }));
            };
        return static_cast<QWidget *>(new LibraryCurationPage(std::move(page), tab));
    };
    MixScreens mixScreens;
    mixScreens.stores = stores;
    mixScreens.link = link;
    mixScreens.clock = clock;
    mixScreens.hostScope = client.hostScope();
    mixScreens.undoInFlight = m_undoInFlight.get();
    mixScreens.detailsOpen = m_detailsOpen.get();
    mixScreens.browseSurface = browsePickerSurface(clock, stores.processingPosture, stores.libraryFiles);
    mixScreens.makeInvitation = firstMashupInvitationFactory(stores, *clock);
    if (stores.guestSession) {
        QPointer<GuestSessionStore> journey(stores.guestSession);
        shellContext.hooks.leaveButtonShown = [journey] { return GuestLeaveButton::isShownFor(journey); };
        shellContext.hooks.leaveButton = [journey](QWidget *strip, bool compact) -> QWidget * {
            return new GuestLeaveButton(journey, compact, strip);
        };
    }
    *libraryMixScreens = mixScreens;
    fillShellDeckHooks(shellContext.hooks, mixScreens);
    shellContext.hooks.mixLauncher = [](QWidget *shell, AppShellHooks::SelectTab selectTab) -> QObject * {
        return new MixLauncher(std::move(selectTab), shell);
    };
    auto makeShell = [stores, shellContext](QWidget *host, std::optional<QString> landingTab) -> QWidget * {
        return new AppShell(stores, shellContext, std::move(landingTab), host);
    };

    m_gate = new RootGateWidget(client.rootGateContext(), makeShell, gateScreens(client));
    m_navigator->push(new AlphaMigrationNotice(signedOutNotice(client, m_navigator, m_gate)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (client.hostScope())
        layout->addWidget(new HostScopeBinding(*client.hostScope(), stores, m_navigator, this));
    else
        layout->addWidget(m_navigator);
}

TavoluneApp::~TavoluneApp()
{
    appDiagnosticsContext() = {};
    if (ArtOnScreen::instance() == m_artReport.get())
        ArtOnScreen::setInstance(nullptr);
}

void TavoluneApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_orientation->setWindowSize(QSizeF(event->size()));
}

ClientView::ClientView(BootOptions options, QWidget *parent)
    : QWidget(parent)
    , m_client(std::make_unique<BootedClient>())
{
    setObjectName(QStringLiteral("client-view"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    if (!options.account.openBrowser)
        options.account.openBrowser = [](const QString &address) { return UrlOpener::open(address); };
    QPointer<ClientView> self(this);
    options.runApp = [self] {
        if (!self)
            return;
        self->m_app = new TavoluneApp(*self->m_client, self);
        self->layout()->addWidget(self->m_app);
        emit self->appShown();
    };
    fireAndForget(mainZoneBody(*m_client, std::move(options)), QStringLiteral("start-up"));
}

ClientView::~ClientView()
{
    // The screens read the client's objects while they go: they go first.
    delete m_app;
}
