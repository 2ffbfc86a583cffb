/*
 * Gathers what the stores and the engine link know into one set of inputs for the Home page, and
 * carries out the actions the page offers. Store signals queue a refresh, which reads the stores
 * again, decides which cards to show and hands the result over in one call. The parts of the page
 * are kept between refreshes and updated in place, or deleted when their condition ends. Requests
 * to the engine run as coroutines that may outlive this widget, so callbacks and coroutines reach
 * it through guarded pointers.
 */
#include "widgets/home/home_dashboard_host.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/tutorial_gesture.h"
#include "models/home/home_layout_rules.h"
#include "models/home/home_rules.h"
#include "services/deck/deck_health.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/playlist_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_length.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_status_store.h"
#include "state/packs/host_collections_provider.h"
#include "state/packs/host_collections_store.h"
#include "state/preference_flags.h"
#include "state/update_nudge_store.h"
#include "widgets/diagnostics/update_nudge_widgets.h"
#include "widgets/home/home_cards.h"
#include "widgets/home/home_dashboard_page.h"
#include "widgets/home/home_recent_mixes.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_source/mix_advisories.h"
#include "widgets/mix_source/mix_source_card.h"
#include "widgets/saved_mixes/current_mix_card.h"
#include "widgets/saved_mixes/mix_library_panel.h"
#include "widgets/theme_editor/mix_theme_editor.h"
#include "widgets/tutorial/tutorial_anchor.h"

#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {

HomePlaylistListing listingOf(const PlaylistStore &store)
{
    return HomePlaylistListing{store.playlists(), store.origins(), store.packLabels(), store.clipCounts()};
}

/// Its result and failure are the scan store's to show.
QCoro::Task<> scanUnobserved(QPointer<WebSocketService> link, QString folder)
{
    if (!link)
        co_return;
    try {
        // Sending and waiting are both inside the try, so a failure in either ends the task
        // quietly.
        auto scan = link->sendScanAndMatchLibrary(std::move(folder));
        co_await std::move(scan);
    } catch (...) {
    }
}

bool installedPackEnabled(const AppStores &stores)
{
    const HostCollectionsStore *packs = stores.hostCollections ? stores.hostCollections->store() : nullptr;
    if (!packs)
        return false;
    // A pack counts only when it is both enabled and installed, and one such row settles the
    // answer. An enabled pack in any other state does not count.
    for (const HostCollectionRow &row : packs->rows()) {
        if (row.enabled && row.state == u"installed")
            return true;
    }
    return false;
}

} // namespace

HomeMixSelection homeMixSelectionOf(const MixStore *mix, const ExpertModePreference *expert)
{
    HomeMixSelection s;
    // Expert mode is filled in even without a mix store; the other fields then keep their
    // defaults.
    s.expertMode = expertModeOf(mix, expert);
    if (!mix)
        return s;
    s.enginePlaying = mix->playback().isPlaying;
    s.connected = mix->wsStatus() == LinkStatus::Connected;
    // Stays unset until the connection knows the answer, so that refresh can tell "not known yet"
    // from "no". Once known, a missing value counts as no.
    if (mix->connection().needsLibraryOnboardingKnown)
        s.needsLibraryOnboarding = mix->connection().needsLibraryOnboarding.value_or(false);
    s.library = mix->library();
    s.mixName = mix->mixName();
    if (const MixSegments &segments = mix->segments())
        s.secondsPerDownbeat = meanSecondsPerDownbeat(*segments);
    return s;
}

// The page is made first because refresh pushes inputs into it. The dial count and the mix
// selection are read before the stores are watched, so that later signals are compared with a real
// starting point.
HomeDashboardHost::HomeDashboardHost(HomeHostContext context, SelectTab onSelectTab, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_onSelectTab(std::move(onSelectTab))
{
    setObjectName(QStringLiteral("home-dashboard-host"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_page = new HomeDashboardPage(HomePageHooks{m_context.clock, m_context.computerActions}, this);
    column->addWidget(m_page);

    if (m_context.link)
        m_failedDials = static_cast<int>(m_context.link->connectRetry().failedDials);
    m_selection = homeMixSelectionOf(m_context.stores.mixStore, m_context.stores.expertMode);
    watchStores();
    wirePostureRefresh();
    if (m_context.hostScope)
        m_arrival = new HostArrivalReload(*m_context.hostScope, this, [this] { loadForHost(); });
    refresh();
    // The first load waits for the next turn of the event loop, so the constructor returns before
    // any request goes out. The timer is bound to this widget and does not fire once it is
    // destroyed.
    QTimer::singleShot(0, this, [this] { loadForHost(); });
}

// An open "Mixes" sheet stays: its actions hold a guarded pointer and do nothing once the tab is gone.
HomeDashboardHost::~HomeDashboardHost() = default;

void HomeDashboardHost::watchStores()
{
    const AppStores &s = m_context.stores;
    // Takes the signal from the store's own type, so one lambda serves each store class that has a
    // changed signal. A null store is skipped.
    const auto watch = [this](auto *store) {
        if (store)
            connect(store, &std::remove_pointer_t<decltype(store)>::changed, this, [this] { scheduleRefresh(); });
    };
    watch(s.catalogProcessing);
    watch(s.readiness);
    watch(s.processingPosture);
    watch(s.mixStatus);
    watch(s.engineEventLog);
    watch(s.updateNudge);
    watch(s.playlists);
    if (s.mixLibrary) {
        watch(s.mixLibrary);
        // A second connection beside the watch: the switcher is refreshed at once, while the page
        // waits for the queued refresh.
        connect(s.mixLibrary, &MixLibraryStore::changed, this, [this] { refreshSwitcher(); });
    }
    // Goes through a comparison instead of the plain watch, so a change in the mix store that
    // leaves the selection as it was costs no refresh.
    if (s.mixStore)
        connect(s.mixStore, &MixStore::changed, this, [this] { onMixStoreChanged(); });
    // Expert mode is part of the mix selection, so it takes the same comparison.
    if (s.expertMode)
        connect(s.expertMode, &ExpertModePreference::changed, this, [this] { onMixStoreChanged(); });
    if (HostCollectionsProvider *provider = s.hostCollections) {
        // The provider can change its store, so the connection to the current one sits in a handle
        // shared by the copies of the lambda. Each change cuts the old connection and follows the
        // new store. Without the cut, a former store that is still alive would go on queuing
        // refreshes.
        auto follow = std::make_shared<QMetaObject::Connection>();
        const auto rewatch = [this, provider, follow] {
            // On the first run the handle is empty, and disconnecting an empty connection does
            // nothing.
            disconnect(*follow);
            if (HostCollectionsStore *store = provider->store())
                *follow = connect(store, &HostCollectionsStore::changed, this, [this] { scheduleRefresh(); });
            // Also needed when the provider now has no store, since the rows of the former one
            // must stop counting as installed packs.
            scheduleRefresh();
        };
        connect(provider, &HostCollectionsProvider::storeChanged, this, rewatch);
        // Run once by hand to follow the store that is already there, for which no storeChanged
        // will come.
        rewatch();
    }
    if (m_context.link)
        connect(m_context.link, &WebSocketService::connectRetryChanged, this, [this] {
            // The retry state can signal without a new failure, so the count is compared with the
            // last one seen before a refresh is queued.
            const int failed = static_cast<int>(m_context.link->connectRetry().failedDials);
            if (failed == m_failedDials)
                return;
            m_failedDials = failed;
            scheduleRefresh();
        });
}

void HomeDashboardHost::wirePostureRefresh()
{
    // Both stores are needed: the first tells when songs are done, and the second is read again
    // because of it.
    CatalogProcessingStore *processing = m_context.stores.catalogProcessing;
    if (!processing || !m_context.stores.processingPosture)
        return;
    m_processing = processing;
    // Starts from the present count, so songs finished before this widget existed do not cause a
    // read.
    m_lastDoneCount = processing->state().done;
    connect(processing, &CatalogProcessingStore::changed, this, [this] { onProcessingChanged(); });
}

// Reads the posture again when the done count moves. Going from 12 to 13 asks for a refresh; a
// change of phase or of the time left while the count stays at 12 does not.
void HomeDashboardHost::onProcessingChanged()
{
    if (!m_processing)
        return;
    const int done = m_processing->state().done;
    if (done == m_lastDoneCount)
        return;
    m_lastDoneCount = done;
    ProcessingPostureStore *posture = m_context.stores.processingPosture;
    // The store's own in-flight flag keeps a burst of updates to one read at a time.
    if (posture && !posture->busy())
        fireAndForget(posture->refresh(), QStringLiteral("home posture refresh"));
}

void HomeDashboardHost::onMixStoreChanged()
{
    HomeMixSelection next = homeMixSelectionOf(m_context.stores.mixStore, m_context.stores.expertMode);
    // Taken before the move below, while m_selection still holds the old name.
    const bool nameChanged = next.mixName != m_selection.mixName;
    if (next == m_selection)
        return;
    m_selection = std::move(next);
    scheduleRefresh();
    if (nameChanged)
        refreshSwitcher();
}

// Merges a burst of signals into one refresh on the next turn of the event loop. Ten stores
// changing in one turn set the flag once and start one timer.
void HomeDashboardHost::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh in the meantime clears the flag, and this pass is then dropped because
        // its work is done.
        if (m_refreshQueued)
            refresh();
    });
}

// Runs after construction and again as the callback given to HostArrivalReload. The saved mixes
// are refreshed on each run, while the playlists are loaded only if they are neither loaded nor
// loading.
void HomeDashboardHost::loadForHost()
{
    if (MixLibraryStore *mixes = m_context.stores.mixLibrary)
        fireAndForget(mixes->refresh(), QStringLiteral("home mix library"));
    m_playlistsRequested = false;
    PlaylistStore *playlists = m_context.stores.playlists;
    if (!m_playlistsRequested && playlists) {
        m_playlistsRequested = true;
        if (!playlists->loaded() && !playlists->loading())
            fireAndForget(playlists->loadAll(), QStringLiteral("home playlists"));
    }
}

OverlayLayer *HomeDashboardHost::messenger()
{
    return nearestOverlayLayer(this);
}

// Works out the page's inputs from the stores. The order counts, as later answers rest on earlier
// ones: liveness, readiness and the packs give the lifecycle, the lifecycle gates the set-up card,
// and the facts collected for the library card are used again by the resume card and the current
// mix card.
void HomeDashboardHost::refresh()
{
    // Cleared first, so that a store changing during this pass can queue another one.
    m_refreshQueued = false;
    ++m_refreshCount;
    const AppStores &s = m_context.stores;
    m_selection = homeMixSelectionOf(s.mixStore, s.expertMode);
    const MixStatus *status = s.mixStatus ? &s.mixStatus->status() : nullptr;
    const bool answered = status && status->hasStatus;

    // 1–5: the mix, onboarding, the connection, a scan to resume, where the engine runs.
    const bool enginePlaying = m_selection.enginePlaying;
    // Once the status has answered, mixLive follows it alone, while live accepts either source. If
    // the status says stopped but playback still reports playing, mixLive is false and live is
    // true: the shelf is told of a stopped mix and the lifecycle of a running one.
    const bool mixLive = answered ? status->mixRunning : enginePlaying;
    const bool live = enginePlaying || (answered && status->mixRunning);
    // Not known yet counts as not needed here. The attention card is told separately whether the
    // answer is known.
    const bool onboardingNeeded = m_selection.needsLibraryOnboarding == true;
    // Being disconnected is not enough, since the first dial may still be under way; it takes at
    // least one failed dial to call the host unreachable.
    const bool unreachable = !m_selection.connected && m_failedDials >= 1;
    const int resumePending = m_selection.library.libraryResumePending.value_or(0);
    QString address = m_context.link ? m_context.link->url() : QString();
    // The link may be missing or have no URL, and then the address kept by the mix store decides
    // whether the engine is on another machine.
    if (address.isEmpty() && s.mixStore)
        address = s.mixStore->connection().wsServerAddress;
    const bool remoteEngine = engineIsOnAnotherMachine(address);

    // 6–7: readiness and whether packs supply songs.
    const ReadinessRollup *rollup = s.readiness ? &s.readiness->rollup() : nullptr;
    const bool readinessKnown = rollup && rollup->ready;
    // A total of 0 can mean an empty library or no rollup at all, so the two functions below are
    // given readinessKnown along with it.
    const int libraryTotal = rollup ? rollup->total : 0;
    const std::vector<HomePackEntry> packs = s.playlists ? homePacksOf(listingOf(*s.playlists))
                                                         : std::vector<HomePackEntry>{};
    const bool packsSupplySongs =
        packsSupplySongsFor(readinessKnown, libraryTotal, status ? status->playableCount : std::nullopt,
                            installedPackEnabled(s), !packs.empty());
    const HomeLifecycle lifecycle =
        homeLifecycleFor(live, packsSupplySongs, onboardingNeeded, readinessKnown, libraryTotal);

    // 8–10: preparing, the posture, expert mode.
    HomePageInputs in;
    in.lifecycle = lifecycle;
    LibraryCardFacts &f = in.library;
    if (const CatalogProcessingStore *processing = s.catalogProcessing) {
        const CatalogProcessingState &p = processing->state();
        f.processDone = p.done;
        // Failed songs stay in the total but not in the remainder: 40 done, 2 failed, 1 in
        // progress and 57 pending give a total of 100 with 58 remaining.
        f.processTotal = p.done + p.failed + p.inProgress + p.pending;
        f.processRemaining = p.pending + p.inProgress;
        f.etaSeconds = p.etaSeconds;
        f.pausedForMix = p.live;
        f.userStopped = p.userStopped;
        f.halted = p.halted;
        f.haltReason = p.haltReason;
        f.skipped = p.skipped;
        f.gaveUp = p.gaveUp;
        f.phase = p.phase;
        f.phaseIndex = p.phaseIndex;
        f.phaseTotal = p.phaseTotal;
        f.etaIsPreMeasurement = processing->etaIsPreMeasurement();
    }
    f.readinessKnown = readinessKnown;
    f.libraryTotal = libraryTotal;
    f.mixReady = rollup ? rollup->mixReady : 0;
    f.mainReady = rollup ? rollup->mainReady : std::nullopt;
    f.readinessWarming = rollup && rollup->warming;
    f.packsSupplySongs = packsSupplySongs;
    const std::optional<ProcessingPosture> *posture = s.processingPosture ? &s.processingPosture->posture() : nullptr;
    // Two things can be missing: the pointer is null without a posture store, and the optional is
    // empty while the store holds no posture. In both cases the library card gets none.
    if (posture && *posture) {
        f.posture = (*posture)->posture;
        f.gpuRedoPending = (*posture)->gpuRedoPending.value_or(0);
    }
    f.canProcessNow = m_selection.library.canProcessNow == true;
    in.expertMode = m_selection.expertMode;

    // The page and its cards keep the callbacks made from here on, so each checks this guarded
    // pointer and does nothing once the host widget is gone.
    QPointer<HomeDashboardHost> self(this);
    in.onProcessNow = [self] {
        if (self)
            self->processNow();
    };
    in.onStopProcessing = [self] {
        if (self)
            self->stopProcessing();
    };
    // Left unset while the host is unreachable. The cards below copy it as their tap action, so it
    // must be settled before their specs are built, and without it they are not tappable.
    if (!unreachable)
        in.onAddMusic = [self] {
            if (self)
                self->openAddMusic();
        };

    // The set-up and attention cards.
    const HomeSetupCard setup = homeSetupCardFor(remoteEngine, lifecycle, onboardingNeeded, unreachable);
    HomeCtaCard::Spec setupSpec;
    if (setup == HomeSetupCard::RemoteHostEmpty)
        setupSpec = {.key = QStringLiteral("home-remote-host-empty"),
                     .icon = QStringLiteral("▣"),
                     .title = QStringLiteral("Your computer has no music yet"),
                     .line = QStringLiteral(
                         "Pick your music folder in Tavolune on that computer, then come back here to mix.")};
    else if (setup == HomeSetupCard::Onboarding)
        setupSpec = {.key = QStringLiteral("home-onboarding-cta"),
                     .icon = QStringLiteral("+"),
                     .title = QStringLiteral("Add your music library"),
                     .line = QStringLiteral("Point Tavolune at your music so it has something to mix."),
                     .chevron = true,
                     .onTap = in.onAddMusic};
    // The card needs both a choice from homeSetupCardFor and the first-run lifecycle. In any other
    // lifecycle placeCard is told it is not wanted and removes it.
    in.setupCard = placeCard(m_setup, setup != HomeSetupCard::None && lifecycle == HomeLifecycle::FirstRun,
                             std::move(setupSpec));

    // Takes both whether onboarding is needed and whether that is known, because onboardingNeeded
    // is false for "no" and for "no answer yet" alike.
    const HomeAttentionCard attention = homeAttentionCardFor(
        remoteEngine, m_selection.needsLibraryOnboarding.has_value(), unreachable, resumePending, onboardingNeeded);
    HomeCtaCard::Spec attentionSpec;
    if (attention == HomeAttentionCard::HostUnreachable) {
        attentionSpec = {.key = QStringLiteral("home-host-unreachable"),
                         .icon = QStringLiteral("⚠"),
                         .title = QStringLiteral("Can't reach the host")};
    } else if (attention == HomeAttentionCard::Resume) {
        const MixLibraryFacts &lib = m_selection.library;
        // The library total is passed only when a rollup exists, so a missing readiness store is
        // not taken for a library of 0 songs. The mix store's own figures go along beside it.
        const ResumeCtaCounts counts =
            resumeCtaCounts(readinessKnown, f.mainReady, rollup ? std::optional<int>(libraryTotal) : std::nullopt,
                            f.readinessWarming, resumePending, lib.libraryPrepared, lib.libraryTotal);
        const ResumeCard card = resumeCardFor(counts, lib.libraryProcessing, lib.libraryPaused, lib.libraryPausedCode);
        // The card ends in either a Resume button or a chevron, not both. The button resumes the
        // scan, while a tap elsewhere on the card opens the add-music page.
        attentionSpec = {.key = QStringLiteral("home-resume-cta"),
                         .icon = card.icon == ResumeCard::Icon::Sync ? QStringLiteral("⟳") : QStringLiteral("▶"),
                         .title = card.title,
                         .line = card.body,
                         .chevron = !card.resumeButton,
                         .buttonText = card.resumeButton ? QStringLiteral("Resume") : QString(),
                         .buttonKey = QStringLiteral("home-resume-button"),
                         .onButton =
                             [self] {
                                 if (self)
                                     self->resume();
                             },
                         .onTap = in.onAddMusic};
    }
    in.attentionCard = placeCard(m_attention, attention != HomeAttentionCard::None, std::move(attentionSpec));

    // Activity lines.
    std::vector<std::optional<QString>> eventLines;
    if (s.engineEventLog) {
        for (const EngineEvent &event : s.engineEventLog->events())
            eventLines.push_back(event.activityLine());
    }
    in.activityLines = homeActivityLines(eventLines, s.playlists ? s.playlists->readmitLine() : std::nullopt);

    // Each of these three builders returns its widget, updated, or deletes it and returns null
    // when there is nothing to show.
    in.currentMixCard = buildCurrentMixCard(f.readinessWarming, libraryTotal, in.expertMode, f.posture);
    in.playlistShelf = buildShelf(mixLive);
    in.recentMixes = buildRecentMixes();

    // The update banner, the guest section and the packs column.
    UpdateNudgeStore *nudge = s.updateNudge;
    if (nudge && nudge->shouldShow()) {
        if (!m_nudge) {
            // The banner gets a function and not an answer, so the link's URL is read when the
            // banner asks and a later change of address is seen. A link that is gone counts as not
            // remote.
            QPointer<WebSocketService> link(m_context.link);
            m_nudge = new VersionNudgeBanner(
                *nudge, [link] { return link && engineIsOnAnotherMachine(link->url()); }, nullptr);
            parkHomePart(m_nudge, this);
        }
    } else {
        delete m_nudge;
    }
    in.updateNudge = m_nudge;
    // Needs both the guest store and a factory for the section. If either is missing, a section
    // built earlier is removed.
    if (s.guestAccess && m_context.guestAccessSection) {
        if (!m_guest) {
            m_guest = m_context.guestAccessSection(nullptr);
            parkHomePart(m_guest, this);
        }
    } else {
        delete m_guest;
    }
    in.guestAccessSection = m_guest;
    // Built on the first refresh and then kept, so the section factories run once. A factory that
    // is absent or returns null leaves its place out, with the demo packs above the host's when
    // both exist.
    if (!m_packs) {
        m_packs = new QWidget;
        m_packs->setObjectName(QStringLiteral("home-packs-column"));
        auto *stack = new QVBoxLayout(m_packs);
        stack->setContentsMargins(0, 0, 0, 0);
        if (m_context.demoCollectionsSection)
            if (QWidget *demo = m_context.demoCollectionsSection(m_packs))
                stack->addWidget(demo);
        if (m_context.hostCollectionsSection)
            if (QWidget *host = m_context.hostCollectionsSection(m_packs))
                stack->addWidget(host);
        parkHomePart(m_packs, this);
    }
    in.packsColumn = m_packs;

    m_page->setInputs(std::move(in));
}

// Updates the card in place while its key stays the same, so a refresh does not swap a card under
// the pointer. The key is compared with the object name, which HomeCtaCard sets from its spec.
// Going from home-host-unreachable to home-resume-cta changes the key, so the old card is deleted
// and a new one made.
HomeCtaCard *HomeDashboardHost::placeCard(QPointer<HomeCtaCard> &card, bool wanted, HomeCtaCard::Spec spec)
{
    if (wanted && card && card->objectName() == spec.key) {
        card->setSpec(std::move(spec));
        return card;
    }
    // The guarded pointer becomes null by itself on delete, so an unwanted card leaves nothing
    // dangling behind the early return. Deleting a null pointer does nothing.
    delete card;
    if (!wanted)
        return nullptr;
    card = new HomeCtaCard(std::move(spec));
    parkHomePart(card, this);
    return card;
}

// Returns a function so that its holder can ask for the time again later. It keeps the bare clock
// pointer, so the clock must outlive it; without a clock the system time is used.
std::function<QDateTime()> HomeDashboardHost::localNow() const
{
    Clock *clock = m_context.clock;
    return [clock] { return clock ? QDateTime::fromMSecsSinceEpoch(clock->nowMs()) : QDateTime::currentDateTime(); };
}

// The shelf is removed when there is no store, when the playlists failed to load and none are
// there, or when there is nothing to list. Until they are loaded it shows as loading. An error
// after a successful load does not hide it, because loaded() still holds.
QWidget *HomeDashboardHost::buildShelf(bool mixLive)
{
    PlaylistStore *store = m_context.stores.playlists;
    const ReadinessStore *readiness = m_context.stores.readiness;
    const auto drop = [this] {
        delete m_shelf;
        return nullptr;
    };
    if (!store || (store->lastError() && !store->loaded()))
        return drop();
    HomeShelfInputs in;
    if (!store->loaded()) {
        in.loading = true;
    } else {
        in.packs = homePacksOf(listingOf(*store));
        // A pack appears as one entry, so its main and vocals playlists are collected here and
        // left out of the plain list below.
        QSet<QString> packPlaylists;
        for (const HomePackEntry &pack : in.packs) {
            packPlaylists.insert(pack.main);
            if (pack.vocals)
                packPlaylists.insert(*pack.vocals);
        }
        for (const QString &name : store->playlists()) {
            if (packPlaylists.contains(name))
                continue;
            // A playlist with no known clip count is listed without a number, not as 0.
            const auto count = store->clipCounts().find(name);
            in.playlists.push_back({name, count == store->clipCounts().end() ? std::nullopt
                                                                             : std::optional(count->second)});
        }
        // Only a finished rollup can show that the library is empty. Before that the entry for all
        // music may still appear.
        const bool libraryEmpty = readiness && readiness->rollup().ready && readiness->rollup().total == 0;
        if (!libraryEmpty) {
            bool anyPack = false;
            for (const QString &name : store->playlists())
                anyPack = anyPack || store->isPackPlaylist(name);
            // playableSongCount normally gives the number for all music. While a mix runs, no
            // playlist comes from a pack and readiness is known, the rollup's mainReady replaces
            // it: 300 playable with 280 ready shows 280, and an unset mainReady leaves the entry
            // out.
            std::optional<int> count = playableSongCount(store, readiness, m_context.stores.mixStatus);
            if (mixLive && !anyPack && readiness && readiness->rollup().ready)
                count = readiness->rollup().mainReady;
            in.allMusic = count ? std::optional<std::int64_t>(*count) : std::nullopt;
        }
        if (in.playlists.empty() && in.packs.empty() && !in.allMusic)
            return drop();
        for (const QString &name : store->playlists()) {
            if (store->isDemoPlaylist(name))
                in.demoPlaylists.insert(name);
        }
        QPointer<PlaylistStore> guarded(store);
        // Falls back to the raw name once the store is gone, so the shelf can still label its
        // rows.
        in.displayName = [guarded](const QString &name) { return guarded ? guarded->displayName(name) : name; };
    }
    QPointer<HomeDashboardHost> self(this);
    in.onOpenLibrary = [self] {
        if (self && self->m_onSelectTab)
            self->m_onSelectTab(QStringLiteral("Library"));
    };
    in.onOpenPlaylist = [self](const QString &name) {
        if (!self)
            return;
        // Set before the tab changes, so the request is already waiting when the Library tab comes
        // up.
        if (PlaylistStore *playlists = self->m_context.stores.playlists)
            playlists->setPendingOpenPlaylist(name);
        if (self->m_onSelectTab)
            self->m_onSelectTab(QStringLiteral("Library"));
    };
    if (!m_shelf) {
        MixScreens screens = m_context.screens;
        // Stays empty without a link, so the shelf then gets no way to make mix buttons. The
        // lambda holds its own copy of the screens and does not reach back into this widget.
        HomeMixButtonFactory factory;
        if (screens.link)
            factory = [screens](MixButtonConfig config, QWidget *parent) -> QWidget * {
                return new MixButton(screens, std::move(config), parent);
            };
        m_shelf = new HomePlaylistShelf(std::move(factory));
        parkHomePart(m_shelf, this);
    }
    m_shelf->setInputs(std::move(in));
    return m_shelf;
}

QWidget *HomeDashboardHost::buildRecentMixes()
{
    MixLibraryStore *store = m_context.stores.mixLibrary;
    const std::optional<QString> current = m_selection.mixName;
    // A notice keeps the section on view even with no other saved mix. It goes only when there is
    // neither a notice nor a mix besides the current one.
    if (!store || (!store->notice() && !anyOtherMix(store->mixes(), current))) {
        delete m_recent;
        return nullptr;
    }
    QPointer<HomeDashboardHost> self(this);
    HomeRecentMixesInputs in;
    in.mixes = store->mixes();
    in.currentName = current;
    in.onLoad = [self](const QString &name) {
        if (self)
            self->onLoadMix(name);
    };
    in.onSeeAll = [self] {
        if (self)
            self->openMixSwitcher();
    };
    in.loadText = mixLibraryLoadText(store->notice(), store->failed());
    // Retry is offered only after a failed load; otherwise onRetry stays unset.
    if (store->failed())
        in.onRetry = [self] {
            if (self)
                self->refreshMixLibrary();
        };
    in.loading = store->loading();
    in.now = localNow();
    if (!m_recent) {
        m_recent = new HomeRecentMixes;
        parkHomePart(m_recent, this);
    }
    m_recent->setInputs(std::move(in));
    return m_recent;
}

// Makes the card with its source card, theme editor and notice on the first call. Later calls keep
// these and only give them new inputs, so the editor is not rebuilt on each refresh. Without a
// status store the card is removed.
QWidget *HomeDashboardHost::buildCurrentMixCard(bool readinessWarming, int libraryTotal, bool expertMode,
                                                const std::optional<QString> &posture)
{
    MixStatusStore *statusStore = m_context.stores.mixStatus;
    if (!statusStore) {
        delete m_currentMix;
        return nullptr;
    }
    const MixStatus &status = statusStore->status();
    QPointer<HomeDashboardHost> self(this);
    MixThemeEditor *editor = nullptr;
    if (!m_currentMix) {
        CurrentMixCardViews views;
        MixSourceCard::Inputs source;
        source.playlists = m_context.stores.playlists;
        source.mixStore = m_context.stores.mixStore;
        source.expertMode = m_context.stores.expertMode;
        source.onDetails = [self] {
            if (self && self->m_context.showEligiblePoolSheet)
                self->m_context.showEligiblePoolSheet(self);
        };
        views.sourceCard = new MixSourceCard(std::move(source));
        editor = new MixThemeEditor(MixThemeEditor::Env{m_context.stores.mixStore, m_context.link,
                                                        m_context.preferences, m_context.clock, {}},
                                    themeEditorInputsOf(status, posture));
        // This name is how later refreshes find the editor again, so it must match the one looked
        // up below.
        editor->setObjectName(QStringLiteral("home-theme-editor"));
        views.themeEditor = editor;
        views.generationNotice = new OverlayLossNotice(m_context.stores.mixStore);
        m_currentMix = new CurrentMixCard(views, *m_context.clock, m_context.stores.newMixAttention);
        parkHomePart(m_currentMix, this);
    } else {
        editor = m_currentMix->findChild<MixThemeEditor *>(QStringLiteral("home-theme-editor"));
        if (editor)
            editor->setInputs(themeEditorInputsOf(status, posture));
    }

    CurrentMixCardInputs in;
    in.statusKnown = status.hasStatus;
    in.checkingCatalog = readinessWarming;
    in.catalogCount = libraryTotal;
    in.mixName = status.mixName;
    in.sectionCount = status.compsegCount;
    in.totalDownbeats = status.totalDownbeats;
    in.lengthLabel = approximateMixLength(m_selection.secondsPerDownbeat, status.totalDownbeats);
    // The length label is worked out either way; expert mode decides only whether it is shown.
    in.showLength = expertMode;
    in.theme.theme = status.themeDescription;
    in.theme.notApplied = status.embeddingFailed == true;
    in.theme.steeringEvidence = status.steeringEvidence.value_or(QString());
    in.theme.shortfallClips = status.shortfallClips;
    in.theme.shortfallReason = status.shortfallReason;
    in.theme.shortfallCode = status.shortfallCode;
    in.theme.posture = posture;
    in.onOpenSwitcher = [self] {
        if (self)
            self->openMixSwitcher();
    };
    // The card expects a task, but nothing is awaited here: the task is finished as soon as
    // onNewMix returns, whatever that has started.
    in.onNewMix = [self]() -> QCoro::Task<> {
        if (self)
            self->onNewMix(QString());
        co_return;
    };
    in.newMixName = nextDefaultMixName(m_context.stores.mixLibrary ? m_context.stores.mixLibrary->mixes()
                                                                   : std::vector<SavedMix>{});
    in.onOpenLiveMix = [self] {
        if (self && self->m_onSelectTab)
            self->m_onSelectTab(QStringLiteral("Live Mix"));
    };
    in.recordTutorialGesture = [](const QString &gesture) { recordTutorialGesture(gesture); };
    if (TutorialController *tutorial = m_context.stores.tutorial)
        in.tutorialAnchor = [guarded = QPointer<TutorialController>(tutorial)](const QString &moment, bool active,
                                                                              QWidget *target) {
            TutorialAnchor::ensure(guarded, moment, active, target);
        };
    m_currentMix->setInputs(std::move(in));
    return m_currentMix;
}

// Collects what defaultMixName works from: the saved names, the playlists' main selection and
// today's local date. The date comes from the given clock where there is one, so the name follows
// that clock and not the system's.
QString HomeDashboardHost::nextDefaultMixName(const std::vector<SavedMix> &mixes) const
{
    QStringList names;
    for (const SavedMix &mix : mixes)
        names.append(mix.name);
    const QStringList sources = m_context.stores.playlists ? m_context.stores.playlists->mainSelection() : QStringList();
    const QDate today = m_context.clock ? QDateTime::fromMSecsSinceEpoch(m_context.clock->nowMs()).date()
                                        : QDate::currentDate();
    return defaultMixName(names, sources, today);
}

void HomeDashboardHost::openAddMusic()
{
    Navigator *navigator = m_context.navigator ? m_context.navigator->navigator() : nullptr;
    if (!navigator || !m_context.addMusicPage)
        return;
    QPointer<Navigator> nav(navigator);
    // The callbacks need the page, but the page is made from the options that hold them. They
    // share this pointer, which is filled in once the page exists.
    auto page = std::make_shared<QPointer<QWidget>>();
    const auto popIt = [nav, page] {
        // Goes back only while the add-music page is on top. A second call, or one made after
        // another page was opened above it, therefore pops nothing.
        if (nav && *page && nav->topPage() == *page)
            nav->pop();
    };
    QPointer<HomeDashboardHost> self(this);
    AddMusicOptions options;
    options.onDone = popIt;
    options.onHandOff = [popIt, self] {
        // Leaves the page before changing tab, so it does not stay open over the Live Mix tab.
        popIt();
        if (self && self->m_onSelectTab)
            self->m_onSelectTab(QStringLiteral("Live Mix"));
    };
    QWidget *made = m_context.addMusicPage(std::move(options));
    // A factory that makes no page leaves the navigator as it was.
    if (!made)
        return;
    *page = made;
    m_addMusicPage = made;
    navigator->push(made);
}

// Continues the scan in the directory the mix store reports. With no directory, an empty one or no
// link there is nothing to continue, so the add-music page opens for a folder to be picked.
void HomeDashboardHost::resume()
{
    const std::optional<QString> directory =
        m_context.stores.mixStore ? m_context.stores.mixStore->library().libraryResumeDirectory : std::nullopt;
    if (!directory || directory->isEmpty() || !m_context.link) {
        openAddMusic();
        return;
    }
    // The scan runs unobserved here; the scan store shows its outcome where one is attached.
    fireAndForget(scanUnobserved(QPointer<WebSocketService>(m_context.link), *directory),
                  QStringLiteral("home resume"));
    // Shown without waiting for the scan, so it says that the work was asked for, not that it
    // succeeded.
    showSnackOn(messenger(), QStringLiteral("Picking your library back up. This runs in the background."),
          std::chrono::seconds(4), QStringLiteral("home-resume-started"));
}

void HomeDashboardHost::stopProcessing()
{
    fireAndForget(runStop(QPointer<HomeDashboardHost>(this)), QStringLiteral("home stop preparing"));
}

void HomeDashboardHost::processNow()
{
    fireAndForget(runProcessNow(QPointer<HomeDashboardHost>(this)), QStringLiteral("home prepare now"));
}

// Takes a guarded pointer that is copied into the coroutine, because the widget may be destroyed
// while the reply is awaited. self is not used after the wait.
QCoro::Task<> HomeDashboardHost::runStop(QPointer<HomeDashboardHost> self)
{
    if (!self || !self->m_context.link)
        co_return;
    // Looked up before the wait, while self is known to exist. The message can then still appear
    // after the user has left Home, as long as the layer lives.
    QPointer<OverlayLayer> layer(self->messenger());
    QPointer<CatalogProcessingStore> processing(self->m_context.stores.catalogProcessing);
    json::object reply;
    try {
        auto request = self->m_context.link->sendStopCatalogProcessing();
        reply = co_await std::move(request);
    } catch (...) {
        AppLog::w(QStringLiteral("catalog-processing"), QStringLiteral("stop_catalog_processing failed"),
                  FatalHandler::describe(std::current_exception()));
        // An exception does not prove that preparing went on, as the request may have arrived and
        // only the reply been lost. So the stopped flag is left alone and the text asks the user
        // to check.
        showSnackOn(layer.data(), QStringLiteral("No reply from the host. Check the connection, then see whether preparing stopped."),
              std::chrono::seconds(4), QStringLiteral("home-stop-processing-failed"));
        co_return;
    }
    // The flag follows the reply and not the click: it is set only when the reply confirms the
    // stop. The message below is shown for any reply.
    if (stopProcessingLatched(reply) && processing)
        processing->markUserStopped(true);
    showSnackOn(layer.data(), stopProcessingMessage(reply), std::chrono::seconds(6), QStringLiteral("home-stop-processing-result"));
}

// The counterpart of runStop, but it shows no message: a failed request ends it quietly and leaves
// the processing store untouched.
QCoro::Task<> HomeDashboardHost::runProcessNow(QPointer<HomeDashboardHost> self)
{
    if (!self || !self->m_context.link)
        co_return;
    // Guarded and fetched before the wait, since both the widget and the store may be gone when
    // the reply comes.
    QPointer<CatalogProcessingStore> processing(self->m_context.stores.catalogProcessing);
    json::object reply;
    try {
        auto request = self->m_context.link->sendProcessNow();
        reply = co_await std::move(request);
    } catch (...) {
        co_return;
    }
    const std::optional<QString> status = jsonQString(reply, "status");
    // Only "started" or "success" lifts the stopped and gave-up marks. Any other status, or a
    // reply without one, leaves them as they were, so the card does not claim that work has begun.
    if ((status == u"started" || status == u"success") && processing) {
        processing->markUserStopped(false);
        processing->clearGaveUp();
    }
}
