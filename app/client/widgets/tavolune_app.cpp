/*
 * Assembles the client's user interface over the booted services and controls when it appears and
 * goes. `ClientView` starts the boot and, once the stores exist, creates `TavoluneApp`, which
 * fills a shell context with hooks, mounts the navigator and host scope binding, and creates the
 * root gate last because the gate dials at once. The helpers above the classes turn `BootedClient`
 * into screen factories. These factories run later, so they capture shared state by value, guard
 * objects that may go away, and leave an option unset when the service behind it is absent. On the
 * way down the link closes first, then the screens go, then the client.
 */
#include "widgets/tavolune_app.h"
#include "state/preference_flags.h"

#include "kit/fatal_handler.h"
#include "kit/observable_value.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "main/account_rows.h"
#include "main/boot.h"
#include "kit/log/tutorial_gesture.h"
#include "main/library_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/guest/guest_session_store.h"
#include "services/guest/phone_engine_provider.h"
#include "services/guest/phone_session_owner.h"
#include "state/account/account_store.h"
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
#include "widgets/guests/paired_devices_section.h"
#include "widgets/library/music_folders_section.h"
#include "widgets/settings/account_section.h"
#include "widgets/settings/settings_panel.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/guests/clipboard_join_offer.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/guest_leave_button.h"
#include "widgets/guests/join_flow_page.h"
#include "widgets/home/home_dashboard_host.h"
#include "widgets/library/host_collections_section.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/navigator.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/eligible_pool_sheet.h"
#include "widgets/library/row_tutorial_anchor.h"
#include "widgets/mix_source/mix_source_card.h"
#include "widgets/library/clip_detail.h"
#include "widgets/kit/scroll_offsets.h"
#include "widgets/library/library_curation_page.h"
#include "widgets/links/url_opener.h"
#include "widgets/mix_deck/shell_deck.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/mix_toasts/mix_toasts.h"
#include "widgets/onboarding/add_folder_page.h"
#include "widgets/onboarding/onboarding_container.h"
#include "widgets/opener_picker/opener_picker.h"
#include "widgets/request_page/request_page.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/shell/orientation_policy.h"
#include "widgets/startup/startup_notices.h"
#include "widgets/style/palette.h"
#include "widgets/tutorial/deck_invitation.h"
#include "widgets/tutorial/first_pack_panel.h"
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
    // The factory below may be called long after this function returned, so it checks the link
    // again at each call. Without account rows or a link `makeDeviceSignin` stays unset.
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
    // Created at the first call and shared by every context built here, so what one approval page
    // logged is still known to the next.
    static DeviceApprovalLoggedPlatforms logged;
    return logged;
}

/// The approval page's account service, guest journey and local-network probe over the client.
DeviceApprovalScreenContext approvalContext(BootedClient &client)
{
    DeviceApprovalScreenContext context;
    context.store = client.accountStore();
    // Grants, pairer and presence are separate capabilities: each is set only when its service
    // exists, and the context is returned with the others even if one is absent.
    if (AccountRows *rows = client.accountRows())
        context.grants = rows->deviceGrants();
    if (GuestSessionStore *guests = client.stores().guestSession)
        context.pairer = guestJourneyPairer(*guests, client.clock());
    if (HostDiscoveryService *discovery = client.stores().joinDiscovery)
        context.presence = mdnsPresence(*discovery);
    context.loggedPlatforms = &approvalLoggedPlatforms();
    return context;
}

/// Hands a host the waiting room found to the gate, while there is one: this device becomes its remote.
QCoro::Task<> pickHost(QPointer<RootGate> gate, QString address)
{
    // The arguments are taken by value, so they live in the coroutine frame. The gate is checked
    // before use because the page that held the callback can outlive it.
    if (!gate)
        co_return;
    auto picked = gate->onWaitingRoomHostPicked(std::move(address));
    co_await std::move(picked);
}

/// The sign-in gate's "Join a mix": a guest by choice first while the account still asks, then the journey.
QCoro::Task<> joinMixFromGate(QPointer<AccountStore> account, QPointer<GuestSessionStore> guests)
{
    // The choice has to be settled first: `beginJoin` runs only after `continueAsGuest` has
    // completed, and an exception from it skips the join.
    if (account && account->needsFirstRunChoice()) {
        auto asGuest = account->continueAsGuest();
        co_await std::move(asGuest);
    }
    // Checked after the await, since the guest store may have gone while the account was working.
    if (guests)
        guests->beginJoin();
}

/// Starts the gate's guest join, with a copied link when there is one.
void startJoin(QPointer<RootGate> gate, std::optional<QString> link)
{
    // The join runs detached, so the page that asked need not wait for it or even survive it. An
    // empty `link` starts a join without a copied link.
    if (gate)
        fireAndForget(gate->startGuestJoin(std::move(link)), QStringLiteral("waiting room join"));
}

/// The waiting room for a device without an engine: its own browse, the desktop link actions, the
/// copied-link offer, and the gate for a picked host, a join and the host picker; "Start over" only
/// while the arrival question is open.
RootGateWidget::ScreenFactories::WaitingRoomFactory waitingRoomScreen(BootedClient &client, QPointer<ArrivalStore> arrival)
{
    std::shared_ptr<DiagnosticsSaveDialog> saveDialog = fileDialogSaveDialog();
    // `services` keeps just the raw pointer from `links.get()`, so the returned factory captures
    // `links` and `saveDialog` to keep both alive as long as it can build pages.
    auto links = std::make_shared<DesktopWaitingRoomLinks>(*saveDialog);
    WaitingRoomServices services;
    services.clock = &client.clock();
    services.preferences = &client.preferences();
    services.links = links.get();
    // Made once per factory, not per page: every waiting room this factory builds gets a copy of
    // the same services.
    services.discover = waitingRoomDiscovery(client.serviceBrowsers(), client.clock());
    services.accountHosts = client.stores().accountHosts;
    if (DiagnosticsRows *rows = client.diagnostics())
        services.telemetry = rows->firstContact();
    return [saveDialog, links, services, arrival](const GateRoute &, RootGateWidget &gateWidget,
                                                   QWidget *parent) -> QWidget * {
        // The options are rebuilt for each page because their callbacks belong to the gate widget
        // passed in. Each callback holds a guarded pointer and does nothing once that gate is
        // gone.
        WaitingRoomOptions options;
        QPointer<RootGate> gate(&gateWidget.gate());
        QPointer<RootGateWidget> holder(&gateWidget);
        options.onHostPicked = [gate](QString address) { return pickHost(gate, std::move(address)); };
        options.onJoin = [gate] { startJoin(gate, std::nullopt); };
        options.onFindComputer = [holder] {
            if (holder)
                holder->openHostPicker();
        };
        // Checked twice on purpose: here it decides whether the page offers the action at all, and
        // inside the callback it covers a store that was destroyed while the page was open.
        if (arrival && !arrival->resolved())
            options.onStartOver = [arrival] {
                if (arrival)
                    arrival->startOver();
            };
        // A copy for this page, since the clipboard offer is tied to this gate; writing into the
        // captured `services` would not work either, as the lambda's captures are const.
        WaitingRoomServices pageServices = services;
        pageServices.makeClipboardOffer = [gate](QWidget *offerParent) -> QWidget * {
            return new ClipboardJoinOffer([gate](const QString &link) { startJoin(gate, link); },
                                          std::make_shared<SystemClipboardJoinSource>(), {}, {}, offerParent);
        };
        return new WaitingRoomPage(std::move(options), std::move(pageServices), parent);
    };
}

/// Pushes the sign-in page for the first pack on the root navigator; completes when it closed.
QCoro::Task<> firstPackSignIn(AccountGateServices services, AccountStore *account)
{
    // Without an account store or an attached navigator there is nowhere to show the page, and the
    // task completes at once.
    Navigator *navigator = rootNavigatorKey().navigator();
    if (!account || !navigator)
        co_return;
    AccountGateOptions options;
    options.title = QStringLiteral("Sign in");
    // True only for a guest whose id has not been absorbed yet; a guest already absorbed and any
    // other status sign in without the conversion.
    options.convertGuid = account->status() == AccountStatus::Guest && !account->guidAbsorbed();
    QPointer<Navigator> nav(navigator);
    // `onDone` has to name the page, but the options are moved into the page's constructor before
    // it exists. The shared holder is filled right after construction and read when the callback
    // runs.
    auto page = std::make_shared<QPointer<QWidget>>();
    options.onDone = [nav, page] {
        // Pops only while this page is on top, so a late `onDone` cannot close a page pushed above
        // it or one that was there before.
        if (nav && *page && nav->topPage() == *page)
            nav->pop();
    };
    auto *gate = new AccountGatePage(*account, std::move(options), services);
    *page = gate;
    // The end is tied to the page's destruction and not to `onDone`, so the awaiting caller
    // resumes when the user goes back without signing in too. The shared pointer keeps the
    // one-shot alive for both the connection and the coroutine. It is connected before the push,
    // so no early close is missed.
    auto closed = std::make_shared<OneShot<bool>>();
    QObject::connect(gate, &QObject::destroyed, [closed] { closed->settle(true); });
    navigator->push(gate);
    co_await *closed;
}

/// What every onboarding container of the app works with: the link, the stores, the folder picker
/// and the first pack's sign-in page.
OnboardingContainerContext onboardingContext(BootedClient &client)
{
    OnboardingContainerContext context;
    context.link = client.link();
    context.clock = &client.clock();
    context.stores = client.stores();
    // The stores are copied in above and the first-pack factory is then set on that copy; the
    // client's own stores are not changed.
    context.stores.firstPack = starterPackFactory(client.clock());
    context.picker = client.folderPicker();
    // Without an account store `signInPage` stays unset, so whoever receives this context has to
    // test it before the call.
    if (client.accountStore()) {
        const AccountGateServices services = accountGateServices(client);
        context.signInPage = [services](AccountStore *account) { return firstPackSignIn(services, account); };
    }
    return context;
}

/// The first-run wizard over the client's link, stores and folder picker.
RootGateWidget::ScreenFactories::WaitingRoomFactory firstRunWizardScreen(BootedClient &client)
{
    // The context is built once and captured by value. The link, the preferences and the clock in
    // it are plain pointers, so the client has to outlive each wizard made from it.
    const OnboardingContainerContext context = onboardingContext(client);
    Preferences *preferences = &client.preferences();
    return [context, preferences](const GateRoute &, RootGateWidget &gateWidget, QWidget *parent) -> QWidget * {
        // Both endings report to the same gate method, the first with false and the second with
        // true, and are ignored once the gate has gone.
        QPointer<RootGate> guarded(&gateWidget.gate());
        return new FirstRunWizardContainer(
            [guarded] {
                if (guarded)
                    guarded->onWizardFinished(false);
            },
            [guarded] {
                if (guarded)
                    guarded->onWizardFinished(true);
            },
            *preferences, context, parent);
    };
}

/// The root gate's sign-in, join and discover-hosts screens, and the arrival route's chooser,
/// approval page, sign-in frames and waiting room.
RootGateWidget::ScreenFactories gateScreens(BootedClient &client)
{
    RootGateWidget::ScreenFactories screens;
    // The wizard needs the link, so without one the factory stays unset. The same holds for the
    // factories below: each is set only when the stores it needs exist.
    if (client.link())
        screens.firstRunWizard = firstRunWizardScreen(client);
    screens.discoveryBrowsers = client.serviceBrowsers();
    screens.hostIdentity = client.hostIdentity();
    if (GuestSessionStore *guest = client.stores().guestSession) {
        QPointer<GuestSessionStore> journey(guest);
        screens.joinAsGuest = [journey] {
            if (journey)
                journey->beginJoin();
        };
        // May be null when there is no account store; it is handed on to the join page through
        // `followAccount` as it is.
        QPointer<AccountStore> account(client.accountStore());
        screens.joinFlow = [journey, account](const GateRoute &, QWidget *parent) -> QWidget * {
            // The factory can be called after the guest store has gone; a null result means there
            // is no page to show.
            if (!journey)
                return nullptr;
            auto *page = new JoinFlowPage(
                *journey,
                [journey] {
                    if (journey)
                        journey->leave();
                },
                std::make_shared<SystemClipboardJoinSource>(), parent);
            page->followAccount(account);
            return page;
        };
    }
    AccountStore *store = client.accountStore();
    QPointer<ArrivalStore> arrival(client.stores().arrival);
    // Set before the check for an account store, because the waiting room does not depend on one.
    if (arrival)
        screens.waitingRoom = waitingRoomScreen(client, arrival);
    if (!store)
        return screens;
    const AccountGateServices services = accountGateServices(client);
    QPointer<GuestSessionStore> guests(client.stores().guestSession);
    screens.accountGate = [store, services, arrival, guests](const GateRoute &route, QWidget *parent) -> QWidget * {
        AccountGateOptions options;
        options.offerGuest = true;
        options.showHostFraming = route.hostFramingCard;
        // Offered only when the route asks for it and a guest store is still there. The callback
        // takes guarded pointers, since the join awaits the account in between.
        if (route.joinAction && guests)
            options.onJoinMix = [account = QPointer<AccountStore>(store), guests] { return joinMixFromGate(account, guests); };
        auto *gate = new AccountGatePage(*store, std::move(options), services);
        // A route without a back frame, or an arrival store that has gone, gets the bare sign-in
        // page parented directly. Otherwise the frame receives the page and takes the parent in
        // its place.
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
        // The approval is optional and is dereferenced below, so this check has to come first.
        // Without a pending one there is nothing to sign in for.
        if (!arrival || !arrival->pendingApproval())
            return nullptr;
        // Copied, not referenced: the frame goes on showing this approval, and hands exactly this
        // one to `clearPendingApproval`, even if the store's pending approval changes meanwhile.
        const DeviceApproval approval = *arrival->pendingApproval();
        AccountGateOptions options;
        options.offerGuest = true;
        auto *gate = new AccountGatePage(*store, std::move(options), services);
        return new ArrivalSignInFrame(
            approval,
            [arrival, approval] {
                if (arrival)
                    arrival->clearPendingApproval(approval);
            },
            gate, parent);
    };
    // Built once and captured by value, so every approval screen from this factory works with the
    // same services and the same record of logged platforms.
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
    // With no account there is no sign-out to announce, so the wrapped screen is returned as it
    // came and the caller need not tell the two cases apart.
    if (!store)
        return child;
    const AccountGateServices services = accountGateServices(client);
    QPointer<Navigator> nav(navigator);
    // The account arrives as an argument when the button is used; only the navigator and the gate
    // services are captured. If the navigator has gone, the action does nothing.
    auto openSignIn = [nav, services](AccountStore &account) {
        if (!nav)
            return;
        AccountGateOptions options;
        options.title = QStringLiteral("Sign in");
        pushAccountGate(*nav, account, std::move(options), services);
    };
    return new SignedOutNotice(store, QStringLiteral(TAVOLUNE_SUPPORT_EMAIL), std::move(openSignIn), child);
}

/// The process's diagnostics context, for the screens that cannot be handed one (the app menu's
/// feedback dialog): the link's requests, the client's tools, the desktop save dialog.
void fillAppDiagnosticsContext(BootedClient &client)
{
    DiagnosticsScreenContext &context = appDiagnosticsContext();
    // Starts from an empty context, so nothing from an earlier application root in the same
    // process remains, such as a callback to a link this client does not have.
    context = {};
    context.mixStore = client.stores().mixStore;
    context.clock = &client.clock();
    context.saveDialog = fileDialogSaveDialog();
    if (DiagnosticsRows *rows = client.diagnostics())
        context.tools = rows->tools();
    if (WebSocketService *link = client.link()) {
        // These callbacks hold the link as a plain pointer, which is valid only because the root's
        // destructor empties this context while the link still exists.
        context.saveRecording = [link] { return link->requestSaveRecording(); };
        context.submitFeedback = [link](QString text, std::optional<QString> ref) {
            return link->submitFeedback(std::move(text), std::move(ref));
        };
    }
}

/// The song detail of the library page; "Start here" once the mix screens are assembled.
ClipDetailStores libraryDetailStores(const AppStores &stores, WebSocketService *link, Clock *clock,
                                     std::shared_ptr<std::optional<MixScreens>> mixScreens)
{
    return clipDetailStoresOf(stores, link, clock, [stores, mixScreens](const StartMixSong &song, QWidget *parent) -> QWidget * {
        // Read when the button is asked for, not when the stores are put together: the shared
        // optional is still empty at that moment and is filled later in the constructor.
        if (!*mixScreens)
            return nullptr;
        return new StartMixFromSongButton({song.clipId, song.label, song.mixReady, stores.mixStore, stores.mixStatus,
                                           mixLaunchHooksFor(**mixScreens)},
                                          parent);
    });
}

} // namespace

// Everything is put together in the order it is needed: navigator, shell hooks, mix screens, the
// shell factory, the host scope binding and at last the root gate. Most of the body runs no screen
// code; it stores factories that the shell and the gate call later. A hook therefore has to be set
// before `makeShell` copies the context, and whatever it captures must still be valid when it is
// called.
TavoluneApp::TavoluneApp(BootedClient &client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_coverObserver(std::make_unique<PageRouteCoverObserver>())
    , m_orientation(std::make_unique<OrientationPolicy>(client.stores().liveMixOrientation))
    , m_artReport(std::make_unique<ArtOnScreen>(client.clock()))
    , m_undoInFlight(std::make_unique<ObservableBool>())
    , m_detailsOpen(std::make_unique<ObservableBool>())
{
    // Registered for the whole process, so the destructor has to withdraw it before the object
    // goes.
    ArtOnScreen::setInstance(m_artReport.get());
    m_artReport->startIfCaptureRun();
    // Before the first screen: the keyboard's focus shows, and sheets hold it, from the start.
    KeyboardKeeper::instance();
    setObjectName(QStringLiteral("tavolune-app"));
    setWindowTitle(QStringLiteral("Tavolune"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    setPalette(palette);

    m_navigator = new Navigator;
    m_navigator->addObserver(m_coverObserver.get());
    m_navigator->setHandlesMouseBack(true);
    // The key is how code without a navigator of its own, such as `firstPackSignIn`, finds this
    // one, so it is attached before any handler that uses it is installed.
    rootNavigatorKey().attach(m_navigator);
    installAppMenuHandler(rootNavigatorKey());
    // Without a monitor no handler is installed. Whether guests can be invited is asked at each
    // call, because it depends on the mix store's state at that time; with no mix store the answer
    // is no.
    if (MorvantMonitor *monitor = client.stores().morvantMonitor) {
        MixStore *mixStore = client.stores().mixStore;
        const GuestAccessSectionContext guests =
            guestAccessSectionContext(client.stores(), client.hostScope(), client.link());
        installMorvantDockHandler(
            rootNavigatorKey(), [mixStore] { return mixStore && canInviteGuests(*mixStore); }, *monitor,
            [guests](QWidget *holder) -> QWidget * { return new GuestAccessSection(guests, false, holder); });
    }

    // A copy of the set of store pointers, not of the stores themselves. The lambdas below capture
    // it by value, so they do not depend on this constructor's locals.
    const AppStores stores = client.stores();
    m_phoneEngine = std::make_unique<PhoneEngineProvider>(stores.accountStore, stores.hostCollections);
    WebSocketService *link = client.link();
    HostIdentity *hostIdentity = client.hostIdentity();
    AppShellContext shellContext;
    shellContext.hostScope = client.hostScope();
    shellContext.rootNavigator = &rootNavigatorKey();
    shellContext.appMenu = &appMenuSettings();
    shellContext.clock = &client.clock();
    shellContext.landscapeRequests = &m_orientation->requests();
    shellContext.coverObserver = m_coverObserver.get();
    // The shell's hooks can fire after the link has gone, so they share this guarded pointer:
    // actions then do nothing and `sendSetActiveLane` returns false.
    QPointer<WebSocketService> guardedLink(link);
    shellContext.hooks.disconnectLink = [guardedLink] {
        if (guardedLink)
            guardedLink->disconnect();
    };
    AlbumArtService *albumArt = stores.albumArt;
    QPointer<PhoneSessionOwner> phoneSession(stores.phoneSession);
    // `hostIdentity` and `albumArt` are captured as plain pointers and have to outlive the shell,
    // while the link and the phone session are looked up again at each call.
    shellContext.hooks.connectWithSettings = [guardedLink, hostIdentity, albumArt,
                                              phoneSession](const QString &address) {
        if (guardedLink)
            connectWithSettings(*guardedLink, hostIdentity, address, albumArt, phoneSession.data());
    };
    shellContext.hooks.sendSetActiveLane = [guardedLink](const QString &lane) {
        return guardedLink && guardedLink->sendSetActiveLane(lane);
    };
    // The hook is set only when its store exists, so the callback needs no check of its own. The
    // attention hook below works the same way.
    if (RequestStore *requests = stores.requests)
        shellContext.hooks.ensureRequestsFresh = [requests] { requests->ensureFreshOnOpen(); };
    if (NewMixAttention *attention = stores.newMixAttention)
        shellContext.hooks.requestNewMixAttention = [attention] { attention->request(); };
    Clock *clock = &client.clock();
    // Uses the mix store the shell passes in, not the captured set; with none there is no playhead
    // to follow and the result is null.
    shellContext.hooks.makePlayhead = [clock](MixStore *mixStore) -> QObject * {
        return mixStore ? new PlayheadController(*mixStore, *clock) : nullptr;
    };
    // The mix's watchers over the page area, in the shell's order.
    const DiagnosticsActionFactory diagnostics = [](QPointer<OverlayLayer> messenger) {
        return sendDiagnosticsSnackBarAction(std::move(messenger));
    };
    // The order of these `push_back` calls is the order of the overlays, so a new one belongs at
    // its place in the sequence and not simply at the end.
    shellContext.hooks.overlays.push_back([mixStore = stores.mixStore, diagnostics](QWidget *host) -> QWidget * {
        return new StemDecodeFailureToast(mixStore, diagnostics, host);
    });
    shellContext.hooks.overlays.push_back(
        [mixStore = stores.mixStore](QWidget *host) -> QWidget * { return new AudioDropoutToast(mixStore, host); });
    // These two take their claims and alerted signatures from the host scope when they are built,
    // so they are left out without one and the overlays after them move up.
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
    // The offer needs both the scope and the link. Its tools are read from the process-wide
    // diagnostics context, so that context must already be filled, which the call just above does.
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
        // Asked when the prompt needs it, not once here, because the link's address can change
        // when the user connects to another host. A missing link counts as not remote.
        const auto remote = [guardedLink] { return guardedLink && engineIsOnAnotherMachine(guardedLink->url()); };
        return new UpdateDialogPrompt(store, remote, nullptr, host);
    });
    {
        // The settings overlay; the sections that other screens build join through its factories.
        SettingsContext settings;
        settings.stores = stores;
        settings.hostScope = client.hostScope();
        settings.link = link;
        settings.preferences = &client.preferences();
        settings.clock = &client.clock();
        settings.rootNavigator = &rootNavigatorKey();
        settings.accountGate = accountGateServices(client);
        // Takes a copy of the context as it is now; a later change to the process-wide one does
        // not reach the settings panel.
        settings.diagnostics = appDiagnosticsContext();
        if (link)
            settings.setlist.exportSetlist = [guardedLink]() -> QCoro::Task<json::object> {
                // The lambda is not a coroutine, so without a link it throws at the call itself
                // and not from the task the caller would await.
                if (!guardedLink)
                    throw std::runtime_error("WebSocket not connected");
                return guardedLink->requestExportSetlist();
            };
        settings.setlist.preferences = &client.preferences();
        settings.pairedDevicesSection = [stores, clock = &client.clock()](QWidget *holder) -> QWidget * {
            return new PairedDevicesSection(pairedDevicesSectionContext(stores, *clock), holder);
        };
        // "Add folder" opens the onboarding container's add-a-folder form; it needs the link.
        AddFolderPageFactory addFolder;
        // Without a link the factory stays empty and is passed on empty, so the section has to
        // test it before offering the form.
        if (link)
            addFolder = onboardingAddFolderPage(onboardingContext(client));
        settings.musicFoldersSection = [stores, addFolder](QWidget *holder) -> QWidget * {
            return new MusicFoldersSection(stores, addFolder, holder);
        };
        // The whole settings context is copied into the hook here, so each section factory has to
        // be set above this line. Every opened panel starts from that same copy.
        shellContext.hooks.settingsPanel = [settings](QWidget *overlayHost, std::function<void()> close,
                                                      std::function<void(const QString &)> save) -> QWidget * {
            return new ShellSettingsPanel(settings, std::move(close), std::move(save), overlayHost);
        };
    }
    addTutorialToShell(shellContext.hooks, stores);
    // The page gets the link as it is when the tab is built, which can be null; the stores and the
    // clock are plain pointers from the client.
    shellContext.hooks.requestPage = [stores, guardedLink, clock = &client.clock()](QWidget *tab) -> QWidget * {
        return new RequestPage(
            {stores.requests, stores.mixStore, guardedLink.data(), clock, tutorialAnchorHook(stores.tutorial)}, tab);
    };
    // The mix screens are assembled below; the library's mix buttons read them when a page is built.
    auto libraryMixScreens = std::make_shared<std::optional<MixScreens>>();
    // The shell builds the Library tab anew on each visit; its lists' places outlive it.
    auto libraryScrollOffsets = std::make_shared<ScrollOffsets>();
    // Builds the stores and actions of one Library page. What should last between visits is
    // captured from outside, like the scroll offsets; everything created inside belongs to the
    // page being built.
    shellContext.hooks.libraryPage = [stores, clock, scope = client.hostScope(), guardedLink, libraryMixScreens,
                                      libraryScrollOffsets](QWidget *tab) {
        LibraryPageStores page;
        page.scrollOffsets = libraryScrollOffsets;
        page.hostScope = scope;
        page.clock = clock;
        page.mixStore = stores.mixStore;
        page.filter = stores.libraryFilter;
        page.query = stores.queryLibrary;
        page.playlists = stores.playlists;
        page.library = stores.library;
        page.files = stores.libraryFiles;
        page.posture = stores.processingPosture;
        // Receives a way to look up the link and not the link itself, so a query sent after the
        // link has gone finds null instead of a dangling pointer.
        page.sendQuery = queryCallOver([guardedLink] { return guardedLink.data(); });
        page.expertMode = [stores] { return expertModeOf(stores.mixStore, stores.expertMode); };
        // Returns null until the mix screens are assembled, so the page has to cope without a
        // button. The screens are reached through the shared optional, which this lambda keeps
        // alive.
        page.mixButton = [libraryMixScreens](MixButtonConfig config, QWidget *owner) -> QWidget * {
            return *libraryMixScreens ? new MixButton(**libraryMixScreens, std::move(config), owner) : nullptr;
        };
        page.startControls = [libraryMixScreens](QWidget *owner) -> QWidget * {
            // Two conditions in one: the screens have to be assembled, and `openerPickerEnvFor`
            // has to yield an environment. If either is missing there are no start controls. Line
            // order matters in the return below, which dereferences the screens only when `env` is
            // set.
            const std::optional<OpenerPickerEnv> env =
                *libraryMixScreens ? openerPickerEnvFor(**libraryMixScreens) : std::nullopt;
            return env ? new StartWithMixControls(*env, mixLaunchHooksFor(**libraryMixScreens), owner) : nullptr;
        };
        page.link = guardedLink.data();
        page.transcribe = stores.transcribe;
        page.recordTutorialGesture = [](const QString &gesture) { recordTutorialGesture(gesture); };
        page.tutorialAnchor = rowTutorialAnchorHook(stores.tutorial);
        page.showEligiblePool = eligiblePoolSheetOpener(
            {stores.library, stores.eligiblePool, stores.readiness, stores.mixStatus, stores.playlists});
        page.mixSourceCard = [stores](QWidget *owner, std::function<void()> onDetails) -> QWidget * {
            return new MixSourceCard({stores.playlists, stores.mixStore, stores.expertMode, 560, true,
                                      std::move(onDetails)},
                                     owner);
        };
        page.detail = std::make_shared<LibraryClipDetailPresenter>(libraryDetailStores(stores, guardedLink.data(), clock, libraryMixScreens));
        // Needs the scope, so it stays unset without one. Each call makes a separate query store
        // that the caller owns, independent of the shared `stores.queryLibrary`.
        if (scope)
            page.makeQueryStore = [scope, clock, guardedLink] {
                return std::make_unique<QueryLibraryStore>(*scope, *clock,
                                                           queryCallOver([guardedLink] { return guardedLink.data(); }));
            };
        // The lambda names no return type, so the cast makes the deduced one `QWidget *` instead
        // of the concrete page class.
        return static_cast<QWidget *>(new LibraryCurationPage(std::move(page), tab));
    };
    // The Home tab: its mix buttons and current mix card read the mix screens assembled below.
    // Home's add-music page: the onboarding container outside the first run.
    std::function<QWidget *(AddMusicOptions)> addMusicPage;
    // Stays empty without a link and is handed to Home in that state. The onboarding context is
    // built once here and shared by each container the function makes.
    if (link)
        addMusicPage = [onboarding = onboardingContext(client)](AddMusicOptions options) -> QWidget * {
            OnboardingContainerInputs inputs;
            inputs.onDone = std::move(options.onDone);
            inputs.onHandOff = std::move(options.onHandOff);
            inputs.showSummary = options.showSummary;
            return new OnboardingContainer(std::move(inputs), onboarding);
        };
    // `addMusicPage` is copied into this hook, so it has to be assigned before. The hook itself
    // runs when the shell builds the Home tab and takes a fresh look at the link and the mix
    // screens then.
    shellContext.hooks.homePage = [stores, clock, scope = client.hostScope(), guardedLink, libraryMixScreens,
                                   addMusicPage, preferences = &client.preferences()](
                                      QWidget *tab, AppShellHooks::SelectTab selectTab) {
        HomeHostContext home;
        home.stores = stores;
        home.link = guardedLink.data();
        home.clock = clock;
        home.hostScope = scope;
        home.preferences = preferences;
        // Copies the screens as they are at this moment, unlike the Library's buttons, which go
        // through the shared optional each time they are made.
        if (*libraryMixScreens)
            home.screens = **libraryMixScreens;
        home.navigator = &rootNavigatorKey();
        home.addMusicPage = addMusicPage;
        // Decided from the tab widget being built, so the answer can differ between shells.
        home.computerActions = phoneComputerActionsOf(tab).has_value();
        if (HostCollectionsProvider *packs = stores.hostCollections)
            home.hostCollectionsSection = [packs](QWidget *holder) -> QWidget * {
                return new HostCollectionsSection(packs, holder);
            };
        // Built anew for each Home page from the link's current pointer, whereas the dock
        // handler's context is taken once in this constructor.
        const GuestAccessSectionContext guests = guestAccessSectionContext(stores, scope, guardedLink.data());
        home.guestAccessSection = [guests](QWidget *holder) -> QWidget * {
            return new GuestAccessSection(guests, true, holder);
        };
        const EligiblePoolSheetStores pool{stores.library, stores.eligiblePool, stores.readiness, stores.mixStatus,
                                           stores.playlists};
        home.showEligiblePoolSheet = eligiblePoolSheetOpener(pool);
        return static_cast<QWidget *>(new HomeDashboardHost(std::move(home), std::move(selectTab), tab));
    };
    // The mix screens come after the Library and Home hooks although those use them; the shared
    // optional bridges the gap. It has to be filled before the root gate exists, because the gate
    // is what can ask for a shell.
    MixScreens mixScreens;
    mixScreens.stores = stores;
    mixScreens.link = link;
    mixScreens.clock = clock;
    mixScreens.hostScope = client.hostScope();
    // Both flags belong to this application object, and every copy of `mixScreens` points at the
    // same two, so the screens agree on whether an undo is running or the details are open.
    mixScreens.undoInFlight = m_undoInFlight.get();
    mixScreens.detailsOpen = m_detailsOpen.get();
    mixScreens.browseSurface = browsePickerSurface(clock, stores.processingPosture, stores.libraryFiles);
    mixScreens.makeInvitation = firstMashupInvitationFactory(stores, *clock);
    // Both leave-button hooks are set together or not at all. They keep the guest store guarded,
    // since the shell can ask whether the button is shown after the store has gone.
    if (stores.guestSession) {
        QPointer<GuestSessionStore> journey(stores.guestSession);
        shellContext.hooks.leaveButtonShown = [journey] { return GuestLeaveButton::isShownFor(journey); };
        shellContext.hooks.leaveButton = [journey](QWidget *strip, bool compact) -> QWidget * {
            return new GuestLeaveButton(journey, compact, strip);
        };
    }
    *libraryMixScreens = mixScreens;
    // The assignment above copied `mixScreens` into the shared optional. A field set on the local
    // after it would reach the deck but not the Library or Home.
    fillShellDeckHooks(shellContext.hooks, mixScreens);
    shellContext.hooks.mixLauncher = [](QWidget *shell, AppShellHooks::SelectTab selectTab) -> QObject * {
        return new MixLauncher(std::move(selectTab), shell);
    };
    // Copies the finished shell context, so hooks added below this line would be missing from
    // every shell. One call builds one shell, each from the same context but with its own landing
    // tab.
    auto makeShell = [stores, shellContext](QWidget *host, std::optional<QString> landingTab) -> QWidget * {
        return new AppShell(stores, shellContext, std::move(landingTab), host);
    };

    // The host scope's binding mounts before anything can dial: mounting forgets the current host,
    // which must not wipe the key the first dial sets.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With a host scope the binding takes the navigator in and stands in the layout for it;
    // without one the navigator is placed there directly.
    if (client.hostScope())
        layout->addWidget(new HostScopeBinding(*client.hostScope(), stores, m_navigator, this));
    else
        layout->addWidget(m_navigator);

    // The root gate dials from the moment it exists.
    m_gate = new RootGateWidget(client.rootGateContext(), makeShell, gateScreens(client));
    // The layers from the outside in are the migration notice, the signed-out notice when there is
    // an account store, and the root gate. This makes the gate part of the navigator's first page,
    // with later pages pushed above it.
    m_navigator->push(new AlphaMigrationNotice(signedOutNotice(client, m_navigator, m_gate)));
}

TavoluneApp::~TavoluneApp()
{
    // The context outlives this object and holds callbacks with plain pointers to the link and the
    // stores, so it is emptied while those still exist.
    appDiagnosticsContext() = {};
    // Another root may have registered its own report since; that one must stay, so only this
    // object's registration is withdrawn.
    if (ArtOnScreen::instance() == m_artReport.get())
        ArtOnScreen::setInstance(nullptr);
}

void TavoluneApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The policy decides from the size of this root, which fills the window area given to the
    // client, so it is told after each change.
    m_orientation->setWindowSize(QSizeF(event->size()));
}

ClientView::ClientView(BootOptions options, QWidget *parent)
    : ClientView(HostChannels{}, std::move(options), parent)
{}

ClientView::ClientView(HostChannels channels, BootOptions options, QWidget *parent)
    : QWidget(parent)
    , m_client(std::make_unique<BootedClient>())
{
    // 1. The host's channels: the start-up reads the token vault and the supervisor's Dock at once.
    if (channels.registerAll)
        channels.registerAll();

    setObjectName(QStringLiteral("client-view"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // An opener supplied by the caller is kept; this is only the default. It has to be set before
    // `options` is moved into the start-up below.
    if (!options.account.openBrowser)
        options.account.openBrowser = [](const QString &address) { return UrlOpener::open(address); };
    // 3. Once every store exists: the application root, which mounts the host scope's binding and
    // then the root gate, whose first dial starts the link.
    QPointer<ClientView> self(this);
    options.runApp = [self] {
        // The start-up is asynchronous and may get here after the view was closed, in which case
        // no application root is built.
        if (!self)
            return;
        // `appShown` is emitted only after the root is built and in the layout, so a listener
        // finds it in place.
        self->m_app = new TavoluneApp(*self->m_client, self);
        self->layout()->addWidget(self->m_app);
        emit self->appShown();
    };
    // 2. The identities, the log, the stores, the host scope and the link wired to them.
    fireAndForget(mainZoneBody(*m_client, std::move(options)), QStringLiteral("start-up"));
}

// The order is the whole point: close the link, delete the application root, and only then let the
// members go. `m_client` is a member and would otherwise be destroyed before the base class
// deletes child widgets, leaving the screens with pointers to stores that no longer exist.
ClientView::~ClientView()
{
    // The link closes while every screen is still whole: closing it from the root gate's end, halfway
    // through taking the screens down, made an open settings panel rebuild inside a dying parent.
    if (WebSocketService *link = m_client->link())
        link->disconnect();
    // The screens read the client's objects while they go: they go first.
    delete m_app;
}
