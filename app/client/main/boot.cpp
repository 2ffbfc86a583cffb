/*
 * Builds the client's long-lived objects in one coroutine, `mainZoneBody`, and keeps them in the
 * `BootedClient` it is given, which owns them while `AppStores` and the hooks borrow raw pointers.
 * The order matters: identities come before the log that reads them, stores before the link that
 * is handed them, and the link before the guest, pack and tutorial rows. Several objects are also
 * registered as process-wide instances, and the destructor withdraws those. `rootGateContext`
 * packs the finished objects into callbacks for the root gate, and `resetHostScopedState` is the
 * path a guest session takes to make the stores forget a host.
 */
#include "main/boot.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"
#include "main/guest_rows.h"
#include "main/tutorial_rows.h"
#include "main/library_data_stores.h"
#include "main/library_wiring.h"
#include "main/mix_session_wiring.h"
#include "main/morvant_monitor_adapter.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/guest/avahi_browser.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/engine_build_check.h"
#include "services/host/local_lan_address.h"
#include "services/identity/host_identity.h"
#include "services/library/album_art_service.h"
#include "services/identity/log_identity_readers.h"
#include "services/packs/host_collections_provisioning.h"
#include "state/engine_event_log_persistence.h"
#include "state/deck/mix_start_intent.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/query_library_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/new_mix_attention.h"
#include "state/mix/queued_drops_store.h"
#include "state/onboarding/first_pack.h"
#include "state/packs/account_pack_source.h"
#include "state/packs/host_collections_provider.h"
#include "state/requests/request_store.h"
#include "state/preference_flags.h"

#include <cstdio>

BootedClient::BootedClient() = default;

// The body runs while the members are still alive; they are destroyed afterwards in reverse order
// of declaration, so moving a member in the header changes what outlives what. Each process-wide
// instance is cleared only if it still points at this client's object: if client B registered its
// own link after client A, destroying A leaves B's registration in place.
BootedClient::~BootedClient()
{
    // The log reads the identities from its writer thread: it must stop reading them first.
    AppLog::configure({});
    if (m_libraryData && AlbumArtService::instance() == m_libraryData->albumArt.get())
        AlbumArtService::setInstance(nullptr);
    // The scope is declared before the provider and so outlives it. Without this removal it would
    // keep the source lambda added at start-up, which holds a raw pointer to the provider.
    if (m_hostScope && m_hostCollections)
        m_hostScope->removeSource(m_hostCollections.get());
    if (m_link && WebSocketService::instance() == m_link.get())
        WebSocketService::setInstance(nullptr);
    if (m_hostScope && HostScope::instance() == m_hostScope.get())
        HostScope::setInstance(nullptr);
    if (m_hostIdentity && HostIdentity::instance() == m_hostIdentity.get())
        HostIdentity::setInstance(nullptr);
    if (m_installIdentity && InstallIdentity::instance() == m_installIdentity.get())
        InstallIdentity::setInstance(nullptr);
    if (m_buildChecker && EngineBuildChecker::instance() == m_buildChecker.get())
        EngineBuildChecker::setInstance(nullptr);
}

// The context borrows raw pointers, and its callbacks capture more of them, so it must not be used
// after this client is gone. A neighbour whose store is null stays an empty function, so calling
// this before start-up has finished gives a partly filled context.
RootGateContext BootedClient::rootGateContext() const
{
    RootGateContext context;
    context.clock = m_clock;
    context.link = m_link.get();
    context.mixStore = m_mixStore.get();
    context.hostIdentity = m_hostIdentity.get();
    context.ownAddresses = m_ownAddresses.get();
    context.buildChecker = m_buildChecker.get();
    context.albumArt = m_stores.albumArt;
    context.monitor = m_morvant.view.get();
    // The callbacks capture this local pointer by value, not `this`, so they keep working when the
    // context is copied or moved. They read the preferences at each call, so a server address
    // saved later is seen by the next `loadSettings`.
    Preferences *preferences = m_preferences;
    context.loadSettings = [preferences] { return loadSettings(*preferences); };
    context.saveServerAddress = [preferences](QString address) { return saveServerAddress(*preferences, address); };
    context.hasCompletedFirstRun = [preferences] { return hasCompletedFirstRun(*preferences); };
    context.addressOverride = m_addressOverride;
    if (MixOverviewStore *overview = m_mixOverview.get()) {
        context.neighbours.refetchMixOverview = [overview] {
            // Skips the request while the store has no fetch bound to it; the wiring near the end
            // of start-up comes long after the store is created.
            if (overview->fetchBound())
                fireAndForget(overview->requestMixOverview(), QStringLiteral("mix overview on connect"));
        };
    }
    if (MixLibraryStore *mixes = m_mixLibrary.get())
        context.neighbours.rereadFailedSavedMixes = [mixes] {
            // Only a list whose last read failed is read again. With `failed()` true and
            // `loading()` false a refresh starts; a list that loaded, or one whose read is still
            // running, is left alone, so a reconnect does not start a second read beside the
            // first.
            if (mixes->failed() && !mixes->loading())
                fireAndForget(mixes->refresh(), QStringLiteral("saved mixes on connect"));
        };
    if (WebSocketService *link = m_link.get())
        context.neighbours.wizardEngaged = [link] {
            // The scan store may be null, and then the first-pack controller alone decides. A
            // stage text other than "idle" answers true at once; "idle" falls through to
            // `anyEngaged()`.
            const link_neighbours::ScanLibraryStore *scan = link->scanLibraryStore();
            return (scan && scan->stageText() != QLatin1String("idle")) || FirstPackController::anyEngaged();
        };
    // The cold-open hydration reads the library's processing state and, when the boot state left
    // them out, the playlists: from the same stores the screens show.
    if (ProcessingPostureStore *posture = m_stores.processingPosture)
        context.neighbours.refreshProcessingPosture = [posture] {
            fireAndForget(posture->refresh(), QStringLiteral("processing posture on connect"));
        };
    // Needs both the store and the link: the store is given the request as a callable, and that
    // callable uses the link pointer captured here.
    if (CatalogProcessingStore *catalog = m_stores.catalogProcessing; catalog && m_link) {
        WebSocketService *link = m_link.get();
        context.neighbours.refetchCatalogProcessing = [catalog, link] {
            fireAndForget(catalog->refetch([link] { return link->requestCatalogProcessingState(); }),
                          QStringLiteral("processing manifest on connect"));
        };
    }
    if (PlaylistStore *playlists = m_playlists.get())
        context.neighbours.loadPlaylists = [playlists] {
            fireAndForget(playlists->loadAll(), QStringLiteral("playlists on connect"));
        };
    // Returns what `loadAll` returns, so the caller holds the result, where the playlists'
    // callback above starts its load detached and gives nothing back.
    if (RequestStore *requests = m_requests.get())
        context.neighbours.loadRequests = [requests] { return requests->loadAll(); };
    if (m_account)
        m_account->fillNeighbours(context.neighbours, m_link.get());
    if (m_tutorialRows)
        m_tutorialRows->fillNeighbours(context.neighbours, m_stores);
    // The phone session is filled in by the guest rows, so it is handed over only together with
    // them.
    if (m_guest) {
        m_guest->fillNeighbours(context.neighbours);
        context.phoneSession = m_stores.phoneSession;
    }
    return context;
}

// The guest session calls this through the lambda it receives at start-up. Without a host scope
// there is nothing to reset and it returns at once.
void BootedClient::resetHostScopedState()
{
    if (!m_hostScope)
        return;
    // The session's own stores, in this order.
    std::vector<HostScopedStore *> extra;
    // The mix status and transcribe stores are constructed without the host scope, so they are
    // named here explicitly. A store that is null is left out, and the list never carries a null
    // pointer to `sessionEnded`.
    if (m_mixStatus)
        extra.push_back(m_mixStatus.get());
    if (m_stores.readiness)
        extra.push_back(m_stores.readiness);
    if (m_stores.catalogProcessing)
        extra.push_back(m_stores.catalogProcessing);
    if (m_transcribe)
        extra.push_back(m_transcribe.get());
    m_hostScope->sessionEnded(QStringLiteral("the session ended"), extra);
}

void installBootFatalSink()
{
    // Two exchanges separate the sinks. `installFatalSink` puts the log's sink in place and
    // returns the one before it, then `setSink({})` takes the log's sink out again and returns it.
    // The lambda below joins the two, so the order of these lines decides which sink ends up as
    // `toLog` and which as `previous`.
    const FatalHandler::Sink previous = AppLog::installFatalSink();
    const FatalHandler::Sink toLog = FatalHandler::setSink({});
    FatalHandler::setSink([toLog, previous](const FatalReport &report) {
        if (toLog)
            toLog(report);
        // The log comes first for each report. A "widget_error" then goes on to the previous sink,
        // or to standard error if there was none; a report of another kind stops here.
        if (report.kind != QLatin1String("widget_error"))
            return;
        if (previous)
            previous(report);
        else
            std::fprintf(stderr, "widget error: %s\n%s\n", qPrintable(report.message), qPrintable(report.stack));
    });
}

// `options` is taken by value so that it lives in the coroutine frame across the suspension below.
// `client` is a reference and is captured by several callbacks, so it must stay at the same
// address and outlive the start-up.
QCoro::Task<> mainZoneBody(BootedClient &client, BootOptions options)
{
    client.m_clock = options.clock ? options.clock : &Clock::system();
    Clock &clock = *client.m_clock;
    if (options.preferences) {
        client.m_preferences = options.preferences;
    } else {
        // The owned preferences are declared ahead of the stores in the class and so are destroyed
        // after them, which matters because many stores and callbacks keep a reference to them.
        client.m_ownPreferences = std::make_unique<Preferences>();
        client.m_preferences = client.m_ownPreferences.get();
    }
    Preferences &preferences = *client.m_preferences;

    // 3. The install identity; a failure boots unpersisted.
    client.m_installIdentity = std::make_unique<InstallIdentity>(preferences);
    InstallIdentity::setInstance(client.m_installIdentity.get());
    // The start-up can suspend here. Until it resumes, the client has only its clock, preferences
    // and install identity; `ready()` is false and the link and stores are null, so accessors used
    // in that time must expect null.
    client.m_installBoot = co_await InstallIdentityBoot::boot(*client.m_installIdentity);

    // 4. The host identity.
    client.m_hostIdentity = std::make_unique<HostIdentity>(preferences, clock);
    // Loaded before the log is configured, because the log is given a reader of this identity.
    client.m_hostIdentity->load();
    HostIdentity::setInstance(client.m_hostIdentity.get());

    // 5, 6. The log, then the install identity's failure into it; from here on uncaught errors are
    // records of the log.
    AppLog::configure({&clock, options.supportDirectory, hostIdReaderOf(*client.m_hostIdentity),
                       installReaderOf(*client.m_installIdentity)});
    installBootFatalSink();
    // The log starts detached, so the boot does not wait for its files. The class and id come from
    // the identity boot awaited above, which is why the log cannot start earlier.
    fireAndForget(AppLog::initialize(client.m_installBoot.installClass, client.m_installBoot.installId),
                  QStringLiteral("app log start"));
    // Runs after the log is configured and its start requested; the failure itself happened before
    // there was a log to take it.
    client.m_installBoot.reportFailure();

    // 8. This computer's own addresses, which the root gate reads before it dials.
    client.m_ownAddresses = std::make_unique<OwnIpv4Snapshot>();
    client.m_ownAddresses->warm();

    // 10. The global handlers (a terminate, a fatal toolkit message).
    installGlobalErrorHandlers();

    // 12. The store rows that exist, in their order.
    client.m_hostScope = std::make_unique<HostScope>();
    HostScope::setInstance(client.m_hostScope.get());
    // Lets the scope turn a host's address into the install id last learned for it. The captured
    // identity is declared before the scope and therefore outlives it.
    client.m_hostScope->setInstallIdLookup([identity = client.m_hostIdentity.get()](const QString &address) {
        return identity->lastLearnedIdFor(address);
    });
    HostScope &hostScope = *client.m_hostScope;
    client.m_mixStore = std::make_unique<MixStore>(clock);
    client.m_requests = std::make_unique<RequestStore>(clock, hostScope);
    // Looks the link up when called instead of storing a pointer now. `m_link` is still null here
    // and is made further down, so a pointer captured at this point would stay null in the
    // playlist and query calls.
    const LinkSource link = [&client] { return client.m_link.get(); };
    client.m_playlists = std::make_unique<PlaylistStore>(hostScope, clock, playlistCallsOver(link), &preferences);
    client.m_playlists->restoreSourcePrefs();
    client.m_queuedDrops = std::make_unique<QueuedDropsStore>();
    client.m_eventLog = std::make_unique<EngineEventLogStore>(hostScope);
    client.m_libraryFilter = std::make_unique<LibraryFilterStore>(&preferences);
    client.m_libraryFilter->load();
    client.m_library = std::make_unique<LibraryStore>(hostScope);
    client.m_queryLibrary = std::make_unique<QueryLibraryStore>(hostScope, clock, queryCallOver(link));
    client.m_regenerate = std::make_unique<RegenerateStore>();
    client.m_transcribe = std::make_unique<TranscribeStore>(clock);
    client.m_mixOverview = std::make_unique<MixOverviewStore>(hostScope);
    // With a support directory of "/data/app" the event log goes to "/data/app/engine_event_log";
    // without a lookup the class's own default folder is used.
    client.m_eventLogPersistence = std::make_unique<EngineEventLogPersistence>(
        options.supportDirectory ? options.supportDirectory() + QStringLiteral("/engine_event_log")
                                 : EngineEventLogPersistence::defaultFolder());
    client.m_mixLibrary = std::make_unique<MixLibraryStore>(clock, hostScope);
    client.m_mixStatus = std::make_unique<MixStatusStore>(clock);
    // Holds a reference to the mix status store, so that store has to be made first and declared
    // earlier.
    client.m_mixStartIntent = std::make_unique<MixStartIntent>(*client.m_mixStatus);
    client.m_newMixAttention = std::make_unique<NewMixAttention>();
    client.m_followDetach = std::make_unique<FollowDetachPreference>(preferences);
    client.m_followDetach->load();
    client.m_liveMixOrientation = std::make_unique<LiveMixOrientationPreference>(preferences);
    client.m_liveMixOrientation->load();
    client.m_expertMode = std::make_unique<ExpertModePreference>(preferences);
    client.m_expertMode->load();
    // 28 to 31. The account.
    client.m_account = std::make_unique<AccountRows>(clock, preferences, client.m_installBoot.installClass,
                                                     std::move(options.account));

    // 16. The connectivity watcher.
    client.m_connectivity = std::make_unique<ConnectivityWatcher>(
        options.connectivityMonitor ? options.connectivityMonitor() : createPlatformConnectivityMonitor());
    fireAndForget(client.m_connectivity->start(), QStringLiteral("connectivity watcher"));

    // 9, 22. The link with its store references and the callbacks start-up owns. The superseding
    // address is saved once its handshake completed; the guest rows below set the LAN re-browse, and
    // the library wiring points the album art at each adopted address.
    client.m_buildChecker = options.buildChecker ? options.buildChecker(clock)
                                                 : EngineBuildChecker::forThisExecutable(clock);
    // Registered before the link is constructed, so code that runs from the link onwards can
    // already find the checker through `instance()`.
    EngineBuildChecker::setInstance(client.m_buildChecker.get());
    client.m_link = std::make_unique<WebSocketService>(
        clock, options.transports ? options.transports : WebSocketTransport::factory(),
        LinkWiring{.hostScope = client.m_hostScope.get(),
                   .hostIdentity = client.m_hostIdentity.get(),
                   .mixStore = client.m_mixStore.get(),
                   .mixStatusStore = client.m_mixStatus.get(),
                   .eventLogStore = client.m_eventLog.get(),
                   .eventLogPersistence = client.m_eventLogPersistence.get()});
    WebSocketService::setInstance(client.m_link.get());
    // Set right after the link is made, before the later rows receive it. The save is detached, so
    // a slow or failed write does not hold up the link.
    client.m_link->hooks.rediscovery.onAddressConfirmed = [&preferences](const QString &address) {
        fireAndForget(saveServerAddress(preferences, address), QStringLiteral("save the confirmed address"));
    };

    // 34, 35. The log upload and sync, the update nudge.
    client.m_diagnostics = std::make_unique<DiagnosticsRows>(clock, preferences, *client.m_account->store(),
                                                             *client.m_connectivity, *client.m_link,
                                                             options.supportDirectory);

    client.m_libraryData = std::make_unique<LibraryDataStores>(
        makeLibraryDataStores(*client.m_hostScope, *client.m_mixStatus, *client.m_link));
    AlbumArtService::setInstance(client.m_libraryData->albumArt.get());
    // Fills its members of `m_stores` early, ahead of the block that assigns the others, because
    // `startGuestSession` below is passed `m_stores.albumArt` by value.
    client.m_libraryData->provideTo(client.m_stores);
    // 32, 36 to 38. Guest access, paired devices, the arrival store (loaded), the LAN re-browse.
    client.m_guest = makeGuestRows(clock, preferences, *client.m_hostScope, *client.m_link,
                                   client.m_diagnostics->firstContact());
    // 20. The guest journey, on the link's close and refusal callbacks and the account's changes.
    client.m_serviceBrowsers = options.serviceBrowsers ? options.serviceBrowsers : AvahiBrowser::factory();
    // The guest rows, account, link and host identity must exist by now, since they are passed as
    // references or pointers. `options.serviceBrowsers` is moved away in this call and may be
    // empty; the copy kept in `m_serviceBrowsers` just above, with Avahi as its fallback, is the
    // one the screens use.
    startGuestSession(*client.m_guest, clock, *client.m_link,
                      GuestSessionNeighbours{*client.m_account->store(), *client.m_mixStore,
                                             client.m_hostIdentity.get(), client.m_stores.albumArt,
                                             client.m_account->pairings(), client.m_account->secureStore(),
                                             &preferences, [&client] { client.resetHostScopedState(); },
                                             std::move(options.serviceBrowsers)});
    client.m_guest->provideTo(client.m_stores);
    wireLibraryDataStores(client.m_stores, *client.m_link);
    // The packs of the signed-in account.
    client.m_packAccounts = std::make_unique<AccountPackSource>(*client.m_account->store());
    // The factory makes the pack store for one account and is itself a coroutine. Its captures
    // live in the lambda object, not in the coroutine frame, so they are all read into `p` before
    // the `co_await`; a capture used after it would depend on the lambda still existing.
    client.m_hostCollections = std::make_unique<HostCollectionsProvider>(
        *client.m_packAccounts,
        [&client, &clock,
         support = options.supportDirectory](QString account) -> QCoro::Task<std::unique_ptr<HostCollectionsStore>> {
            HostCollectionsProvisioning p;
            p.accountId = account;
            p.mixStore = client.m_mixStore.get();
            // Connection, playback and token are passed as callables, so provisioning sees their
            // state at the moment it asks, not the state when the account changed.
            p.connected = [link = client.m_link.get()] { return link->isConnected(); };
            p.playing = [mix = client.m_mixStore.get()] { return mix->playback().isPlaying; };
            p.request = [link = client.m_link.get()](json::object request, std::chrono::milliseconds timeout) {
                return link->sendRequest(std::move(request), timeout);
            };
            p.tokens = [accounts = client.m_packAccounts.get()] { return accounts->accessToken(); };
            p.scope = client.m_hostScope.get();
            p.clock = &clock;
            p.appSupport = support ? support() : defaultAppSupportDirectory();
            co_return co_await provisionHostCollectionsStore(std::move(p));
        });
    // This hook, the next one and the scope source are set before `synchronise()`, so a store that
    // it brings up finds them in place.
    client.m_hostCollections->withdrawPlayableCount = [status = client.m_mixStatus.get()] {
        status->withdrawPlayableCount();
    };
    client.m_hostCollections->reloadPlaylists = [playlists = client.m_playlists.get()] { return playlists->loadAll(); };
    // The scope gets a function rather than a store because the provider's store comes and goes
    // with the account. While signed out `store()` is null and the list is empty; otherwise it
    // holds that one store.
    client.m_hostScope->addSource(client.m_hostCollections.get(), [provider = client.m_hostCollections.get()] {
        std::vector<HostScopedStore *> stores;
        if (auto *store = provider->store())
            stores.push_back(store);
        return stores;
    });
    client.m_hostCollections->synchronise();
    client.m_stores.hostCollections = client.m_hostCollections.get();

    // 23. The supervisor monitor and its Dock binding.
    client.m_morvant = startMorvantMonitor(clock, *client.m_mixStore, options.morvantBaseUri);

    client.m_addressOverride = options.engineAddressOverride;
    client.m_folderPicker = options.folderPicker;
    // The same struct that the library data, guest rows and pack provider have already written to,
    // so members are added to it and it must not be replaced by a fresh one. The pointers are
    // borrowed from the client. `TutorialRows` below receives this struct, so the assignments come
    // before it.
    AppStores &stores = client.m_stores;
    stores.mixStore = client.m_mixStore.get();
    stores.requests = client.m_requests.get();
    stores.playlists = client.m_playlists.get();
    stores.queuedDrops = client.m_queuedDrops.get();
    stores.engineEventLog = client.m_eventLog.get();
    stores.libraryFilter = client.m_libraryFilter.get();
    stores.library = client.m_library.get();
    stores.queryLibrary = client.m_queryLibrary.get();
    stores.regenerate = client.m_regenerate.get();
    stores.transcribe = client.m_transcribe.get();
    stores.mixOverview = client.m_mixOverview.get();
    stores.mixLibrary = client.m_mixLibrary.get();
    stores.mixStatus = client.m_mixStatus.get();
    stores.mixStartIntent = client.m_mixStartIntent.get();
    stores.newMixAttention = client.m_newMixAttention.get();
    stores.followDetach = client.m_followDetach.get();
    stores.liveMixOrientation = client.m_liveMixOrientation.get();
    stores.expertMode = client.m_expertMode.get();
    stores.morvantMonitor = client.m_morvant.monitor.get();
    stores.accountStore = client.m_account->store();
    stores.accountHosts = client.m_account->hosts();
    stores.updateNudge = client.m_diagnostics->updateNudge();
    // 21, 24. The tip engine (the gesture sink from here on) and the first-mashup ready notice.
    client.m_tutorialRows = std::make_unique<TutorialRows>(clock, preferences, stores, client.m_link.get());
    // The rows are built from the struct first and then add their own entries to it, ahead of the
    // wiring calls that follow.
    client.m_tutorialRows->provideTo(stores);
    // The rest of the store references, their calls into the link and the request hooks.
    wireMixSessionStores(stores, *client.m_link);
    wireLibraryStores(stores, *client.m_link);
    // Set before `runApp`, so the application root already finds `ready()` true and the stores
    // wired. Without `runApp` the start-up ends here with a complete client and no screen.
    client.m_ready = true;

    // 25. The application root.
    if (options.runApp)
        options.runApp();
}
