/*
 * Runs library scans over the engine link for the onboarding wizard and, when a hand-off is given,
 * starts the first mix. The container owns the scan store, which the link is given and the wizard
 * reads; answers to status requests are recorded there too. `build()` gathers the wizard's inputs
 * afresh whenever something they depend on changes. The requests are coroutines that may finish
 * after the container is deleted, which is why they carry guarded pointers.
 */
#include "widgets/onboarding/onboarding_container.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/one_shot.h"
#include "main/connection_settings.h"
#include "models/library/processing_posture.h"
#include "services/deck/first_mix_start.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/websocket_service.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/scan_library_store.h"
#include "state/mix/mix_store.h"
#include "state/onboarding/onboarding_addresses.h"
#include "state/packs/host_collections_provider.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <QVBoxLayout>

namespace {

const QString kOnboardingContainerTag = QStringLiteral("onboarding");

QString failureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A missing or non-boolean "running" counts as not running.
bool isRunning(const json::object &reply)
{
    const json::value *running = reply.if_contains("running");
    return running && running->is_bool() && running->get_bool();
}

/// Sends `request` over the link; a failure of the link is logged at `level` with `line` and gives none.
QCoro::Task<std::optional<json::object>> askEngine(QPointer<WebSocketService> link, json::object request,
                                                   AppLogLevel level, QString line)
{
    if (!link)
        co_return std::nullopt;
    std::optional<json::object> reply;
    // Only a `LinkFailure` becomes an empty answer; another exception passes on to the awaiting
    // coroutine.
    try {
        auto asking = link->sendRequest(std::move(request));
        reply = co_await std::move(asking);
    } catch (const LinkFailure &e) {
        AppLog::log(level, kOnboardingContainerTag, line, failureText(e));
    }
    co_return reply;
}

json::object scanStatusRequest()
{
    return json::object{{"action", "get_scan_status"}};
}

// The time comes from the clock passed in, so a caller with its own clock decides when the wait
// ends.
QCoro::Task<> waitOn(Clock &clock, std::chrono::milliseconds delay)
{
    auto shot = std::make_shared<OneShot<bool>>();
    shot->settleAfter(clock, delay, true);
    co_await *shot;
}

// Separates two kinds of false: with `cancelled` set the run was dropped, without it the intent
// itself answered that nothing plays. The flag is shared with the `isCancelled` callback of the
// same run.
QCoro::Task<bool> playWhenBuiltStep(QPointer<MixStartIntent> intent, std::shared_ptr<bool> cancelled)
{
    if (!intent) {
        *cancelled = true;
        co_return false;
    }
    auto waiting = intent->playWhenBuilt();
    const std::optional<bool> answer = co_await std::move(waiting);
    if (!answer) {
        // Superseded by a newer run: this one ends cancelled.
        *cancelled = true;
        co_return false;
    }
    co_return *answer;
}

QCoro::Task<bool> playWhenReadyStep(QPointer<WebSocketService> link, std::shared_ptr<bool> cancelled)
{
    // A lost link is a plain false here and leaves `cancelled` alone, unlike a lost intent in
    // `playWhenBuiltStep`.
    if (!link)
        co_return false;
    WebSocketService::PlayWhenReady options;
    options.isCancelled = [cancelled] { return *cancelled; };
    auto waiting = link->playWhenMixReady(std::move(options));
    co_return co_await std::move(waiting);
}

QCoro::Task<json::object> startMixOver(QPointer<WebSocketService> link, QStringList mainPlaylists, QStringList vocalPlaylists)
{
    // Throws because an empty object would look like a reply from the engine.
    if (!link)
        throw NotConnectedException();
    WebSocketService::MixRecipe recipe;
    recipe.mainPlaylists = std::move(mainPlaylists);
    recipe.vocalPlaylists = std::move(vocalPlaylists);
    auto starting = link->requestStartMix(std::move(recipe));
    co_return co_await std::move(starting);
}

} // namespace

OnboardingContainer::OnboardingContainer(OnboardingContainerInputs inputs, OnboardingContainerContext context,
                                         QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_link(m_context.link)
{
    setObjectName(QStringLiteral("onboarding-container"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_store = new ScanLibraryStore(this);
    if (m_link)
        m_link->setScanLibraryStore(m_store);
    connect(m_store, &ScanLibraryStore::progressChanged, this, &OnboardingContainer::onStoreChanged);

    if (MixStore *mix = m_context.stores.mixStore) {
        // The status at construction is the baseline, so a link that is already connected does not
        // count as a reconnect at the first change.
        m_lastConnectionStatus = toWire(mix->wsStatus());
        connect(mix, &MixStore::changed, this, &OnboardingContainer::onMixStoreChanged);
    } else {
        AppLog::d(kOnboardingContainerTag, QStringLiteral("no MixStore above this container — the reconnect scan re-sync is inactive (test "
                                       "harness?)"));
    }
    // Neither request waits for the other, so the replies may come in either order; both can
    // supply the remembered folder.
    fireAndForget(restoreStatus(), QStringLiteral("scan status restore"));
    fireAndForget(probeResume(), QStringLiteral("scan resume probe"));

    const FirstPackFactory *packs = m_context.stores.firstPack;
    // Without a hand-off there is no first mix to start, so no pack controller is made and the
    // wizard gets a null one.
    if (m_inputs.onHandOff && packs && packs->makeController) {
        QPointer<OnboardingContainer> self(this);
        FirstPackActions actions;
        actions.signInGate = [self](AccountStore *account) -> QCoro::Task<> {
            if (!self || !self->m_context.signInPage)
                co_return;
            auto signingIn = self->m_context.signInPage(account);
            co_await std::move(signingIn);
        };
        actions.startFirstMix = [self]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            auto starting = self->startFirstMix();
            co_return co_await std::move(starting);
        };
        // Must be set before the first `build()`, which attaches the account and collections to
        // the controller and passes it to the wizard.
        m_firstPack = packs->makeController(std::move(actions));
    }
    // Posture and collections can arrive after the wizard is shown; building again refreshes the
    // wizard in place.
    if (ProcessingPostureStore *posture = m_context.stores.processingPosture)
        connect(posture, &ProcessingPostureStore::changed, this, &OnboardingContainer::build);
    if (HostCollectionsProvider *provider = m_context.stores.hostCollections)
        connect(provider, &HostCollectionsProvider::storeChanged, this, &OnboardingContainer::build);
    build();
}

OnboardingContainer::~OnboardingContainer()
{
    // The wizard and its pack panels go before the controller and the store they read.
    delete m_wizard;
    m_wizard = nullptr;
    if (m_firstPack)
        m_firstPack->dispose();
    // Cut before the store is disposed, so a change raised during teardown cannot start a new
    // request from `onStoreChanged`.
    disconnect(m_store, nullptr, this, nullptr);
    if (MixStore *mix = m_context.stores.mixStore)
        disconnect(mix, nullptr, this, nullptr);
    // The link lets go of the store before it is disposed, so late scan progress is not sent to
    // it.
    if (m_link)
        m_link->clearScanLibraryStore(m_store);
    m_store->dispose();
}

// Serves both creation and refresh. The first call creates the wizard with its services; later
// calls replace the inputs only, so a change in the services would not reach an existing wizard.
void OnboardingContainer::build()
{
    // Repeated on every build because the collections provider may hold a different store after
    // `storeChanged`.
    if (m_firstPack)
        m_firstPack->attach(m_context.stores.accountStore, hostCollectionsOf(m_context.stores.hostCollections));
    OnboardingWizardInputs inputs;
    inputs.progress = m_store;
    QPointer<OnboardingContainer> self(this);
    inputs.onScan = [self](const QString &folder) {
        if (self)
            self->scan(folder);
    };
    inputs.onDone = [self] {
        if (self)
            fireAndForget(self->done(), QStringLiteral("onboarding done"));
    };
    // Left empty without a hand-off, as on the "Add folder" page.
    if (m_inputs.onHandOff)
        inputs.onMixMyMusic = [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            auto starting = self->startFirstMix();
            co_await std::move(starting);
        };
    inputs.initialDirectory = m_rememberedFolder;
    inputs.localFilesystem = localFilesystemForServerUrl(m_link ? m_link->url() : QString());
    // Stays unset until the store has a posture; its `changed` signal then brings the value in
    // through another build.
    if (ProcessingPostureStore *posture = m_context.stores.processingPosture; posture && posture->posture())
        inputs.posture = posture->posture()->posture;
    inputs.firstPack = m_firstPack.get();
    if (m_wizard) {
        m_wizard->setInputs(std::move(inputs));
        return;
    }
    OnboardingWizardServices services;
    services.clock = m_context.clock;
    services.link = m_link;
    services.picker = m_context.picker;
    services.folderExists = m_context.folderExists;
    services.copy = m_context.copy;
    services.mixStore = m_context.stores.mixStore;
    services.mixStatus = m_context.stores.mixStatus;
    services.firstPackPanels = m_context.stores.firstPack;
    m_wizard = new OnboardingWizard(std::move(inputs), std::move(services), this);
    layout()->addWidget(m_wizard);
}

void OnboardingContainer::rememberFolder(const json::object &reply)
{
    const std::optional<QString> folder = scanStatusDirectory(reply);
    // A reply without a folder keeps the one known before, and a repeated folder causes no
    // rebuild. If both startup replies name the same folder, only the first one rebuilds.
    if (!folder || folder == m_rememberedFolder)
        return;
    m_rememberedFolder = folder;
    build();
}

QCoro::Task<> OnboardingContainer::restoreStatus()
{
    // Made before the wait, since the container may be gone when the reply comes and `this` could
    // not be tested then.
    QPointer<OnboardingContainer> self(this);
    auto asking = askEngine(m_link, scanStatusRequest(), AppLogLevel::Debug, QStringLiteral("get_scan_status restore skipped"));
    const std::optional<json::object> reply = co_await std::move(asking);
    if (!reply || !self)
        co_return;
    rememberFolder(*reply);
    // `showSummary` goes with this startup restore only; the later status replies are recorded
    // without it.
    m_store->recordScanStatus(*reply, m_inputs.showSummary);
}

QCoro::Task<> OnboardingContainer::probeResume()
{
    QPointer<OnboardingContainer> self(this);
    auto asking = askEngine(m_link, json::object{{"action", "get_engine_capabilities"}}, AppLogLevel::Debug,
                            QStringLiteral("get_engine_capabilities resume probe skipped"));
    const std::optional<json::object> reply = co_await std::move(asking);
    if (!reply || !self)
        co_return;
    rememberFolder(*reply);
    m_store->recordEngineCapabilities(*reply);
}

void OnboardingContainer::scan(const QString &folder)
{
    // Allows one summary request for the new scan; a flag left from the previous scan would
    // suppress it.
    m_summaryEnriched = false;
    fireAndForget(scanTask(folder), QStringLiteral("library scan"));
}

QCoro::Task<> OnboardingContainer::scanTask(QString folder)
{
    QPointer<WebSocketService> link = m_link;
    if (!link)
        co_return;
    try {
        auto scanning = link->sendScanAndMatchLibrary(std::move(folder));
        // The reply is not used here; the page follows the scan through the store's
        // `progressChanged`.
        co_await std::move(scanning);
    } catch (const LinkFailure &e) {
        AppLog::w(kOnboardingContainerTag, QStringLiteral("scan_and_match_library transport error (already surfaced via the scan store)"),
                  failureText(e));
    }
}

void OnboardingContainer::onStoreChanged()
{
    if (m_summaryEnriched || !m_store->progress().finished())
        return;
    // Set before the request, because recording its reply can raise `progressChanged` again with a
    // finished scan, which would otherwise ask without end.
    m_summaryEnriched = true;
    fireAndForget(enrichSummary(), QStringLiteral("scan summary enrichment"));
}

QCoro::Task<> OnboardingContainer::enrichSummary()
{
    QPointer<OnboardingContainer> self(this);
    const QString failed = QStringLiteral("summary enrichment failed (summary counts already shown)");
    auto asking = askEngine(m_link, scanStatusRequest(), AppLogLevel::Warn, failed);
    std::optional<json::object> reply = co_await std::move(asking);
    // The store may report the end while the engine still answers "running". It then asks once
    // more after `kEnrichmentRetry` and records that second reply whatever it says; there is no
    // third try.
    if (reply && isRunning(*reply)) {
        Clock &clock = m_context.clock ? *m_context.clock : Clock::system();
        auto pause = waitOn(clock, kEnrichmentRetry);
        co_await std::move(pause);
        if (!self)
            co_return;
        auto again = askEngine(m_link, scanStatusRequest(), AppLogLevel::Warn, failed);
        reply = co_await std::move(again);
    }
    if (!reply || !self)
        co_return;
    rememberFolder(*reply);
    m_store->recordScanStatus(*reply);
}

void OnboardingContainer::onMixStoreChanged()
{
    MixStore *mix = m_context.stores.mixStore;
    const QString status = mix ? toWire(mix->wsStatus()) : QString();
    // `changed` also fires for matters other than the link, so only the step from another status
    // to "connected" counts. "connected" followed by "connected" does nothing.
    const bool reconnected = status == QLatin1String("connected") && m_lastConnectionStatus != status;
    m_lastConnectionStatus = status;
    const ScanStage stage = m_store->progress().stage;
    // Only a scan under way can have moved on unseen while the link was down; in other stages
    // there is nothing to catch up on.
    if (reconnected && (stage == ScanStage::Scanning || stage == ScanStage::Preparing))
        fireAndForget(resyncAfterReconnect(), QStringLiteral("scan re-sync"));
}

QCoro::Task<> OnboardingContainer::resyncAfterReconnect()
{
    QPointer<OnboardingContainer> self(this);
    auto asking = askEngine(m_link, scanStatusRequest(), AppLogLevel::Warn, QStringLiteral("reconnect scan re-sync failed"));
    const std::optional<json::object> reply = co_await std::move(asking);
    if (!reply || !self)
        co_return;
    const json::value *status = reply->if_contains("status");
    // A reply that arrives can still be a refusal. Anything but "success" is logged and leaves the
    // scan progress as it was.
    if (!status || !status->is_string() || status->get_string() != "success") {
        AppLog::w(kOnboardingContainerTag, QStringLiteral("reconnect scan re-sync refused"), *reply);
        co_return;
    }
    rememberFolder(*reply);
    // Three outcomes: still running, so the progress is taken over; ended during the break, so the
    // summary completes it; or neither, which is recorded as an error so that the wizard does not
    // stay in its scanning stage.
    if (isRunning(*reply)) {
        m_store->recordScanStatus(*reply);
    } else if (const json::value *summary = reply->if_contains("summary"); summary && summary->is_object()) {
        m_store->recordSummary(json::object(summary->get_object()));
    } else {
        m_store->recordError(QStringLiteral("Scan status after reconnect: not running and no summary."),
                             QStringLiteral("scan_interrupted"));
    }
}

QCoro::Task<> OnboardingContainer::done()
{
    QPointer<OnboardingContainer> self(this);
    // Copied so that the function stays alive while it runs, even if it deletes this container.
    std::function<void()> onDone = m_inputs.onDone;
    if (m_inputs.onFirstRunComplete) {
        // A failed flag write ends here: the wizard stays and the failure reaches the fatal handler.
        auto marking = m_inputs.onFirstRunComplete();
        co_await std::move(marking);
    }
    if (self && onDone)
        onDone();
}

// Sets the selection to Everything, then starts the mix and plays it. True means that the mix was
// started; a failed selection write, a container closed during that write and a `NotStarted`
// outcome give false.
QCoro::Task<bool> OnboardingContainer::startFirstMix()
{
    QPointer<OnboardingContainer> self(this);
    // What the later steps use is copied or guarded before the first wait, so they need not read
    // the container's members afterwards.
    QPointer<QObject> messenger = nearestOverlayLayer(this);
    QPointer<MixStartIntent> intent = m_context.stores.mixStartIntent;
    QPointer<WebSocketService> link = m_link;
    QPointer<MixStore> mix = m_context.stores.mixStore;
    ConnectedFlagSource source;
    if (mix)
        source.mixStoreConnected = [mix] { return mix && mix->wsStatus() == LinkStatus::Connected; };
    if (link)
        source.linkConnected = [link] { return link && link->isConnected(); };
    // Read once, before the write, so the failure text and the start both judge by the link's
    // state at the tap.
    const bool connected = connectedFrom(source);
    const std::function<QCoro::Task<>()> onStarted = m_inputs.onFirstRunComplete;
    const std::function<void()> onHandOff = m_inputs.onHandOff;

    std::optional<QString> failure;
    // Without a playlist store the write is skipped and the mix starts with the selection as it
    // is.
    if (QPointer<PlaylistStore> playlists = m_context.stores.playlists) {
        try {
            // The empty selection stands for Everything, the name used in the failure message
            // below.
            auto selecting = playlists->setMixSelection({});
            const bool selected = co_await std::move(selecting);
            // A refused write and a thrown one both end in `failure`. For a refusal the store's
            // own reason is used, then cleared so that it is not left behind for another view.
            if (!selected) {
                failure = playlists ? playlists->lastActionFailure().value_or(QStringLiteral("Try again."))
                                    : QStringLiteral("Try again.");
                if (playlists)
                    playlists->clearActionFailure();
            }
        } catch (const std::exception &e) {
            AppLog::e(kOnboardingContainerTag, QStringLiteral("first-mix Everything write failed"), failureText(e));
            failure = messageForCause(causeOfFailure(std::current_exception(), connected), QStringLiteral("start the mix"));
        }
    }
    if (failure) {
        // Without a message layer the cast gives null and the snack is dropped; the answer is
        // false either way.
        if (auto *bar = qobject_cast<SnackMessenger *>(messenger.data()))
            bar->showSnack(ProductCopy::mixLaunchSelectionFailed(*failure, QStringLiteral("Everything")),
                           QStringLiteral("onboarding-mix-start-error"), SnackMessenger::kDefaultDuration);
        co_return false;
    }
    // The selection is already written at this point, but no mix is started for a page that has
    // gone.
    if (!self)
        co_return false;

    // Shared because both the play step, which may set it, and `isCancelled`, which reads it, are
    // callbacks with lifetimes of their own.
    auto cancelled = std::make_shared<bool>(false);
    FirstMixStartAsk ask;
    ask.messageKeyPrefix = QStringLiteral("onboarding-mix");
    ask.logTag = kOnboardingContainerTag;
    ask.connected = connected;
    ask.messages = messenger;
    ask.isCancelled = [cancelled] { return *cancelled; };
    // True while the container exists, even if it is hidden.
    ask.stillShown = [self] { return !self.isNull(); };
    ask.startMix = [link](QStringList mainPlaylists, QStringList vocalPlaylists) {
        return startMixOver(link, std::move(mainPlaylists), std::move(vocalPlaylists));
    };
    // With an intent, a newer run can supersede this one; without it the link itself waits for the
    // mix to be ready.
    if (intent)
        ask.playStep = [intent, cancelled] { return playWhenBuiltStep(intent, cancelled); };
    else
        ask.playStep = [link, cancelled] { return playWhenReadyStep(link, cancelled); };
    // Starting a mix completes the first run through this callback, since this path does not pass
    // through `done()`.
    ask.onStarted = onStarted;
    ask.onHandOff = onHandOff;
    auto running = startMixThenPlay(std::move(ask));
    const FirstMixStart outcome = co_await std::move(running);
    co_return outcome != FirstMixStart::NotStarted;
}

FirstRunWizardContainer::FirstRunWizardContainer(std::function<void()> finish, std::function<void()> handOff,
                                                 Preferences &preferences, OnboardingContainerContext context,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("first-run-wizard"));
    setScreenKind(this, ScreenKind::FirstRunWizardContainer);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    OnboardingContainerInputs inputs;
    inputs.onDone = std::move(finish);
    // Held by pointer, so the preferences must outlive this container. The flag is written either
    // when the wizard is finished or through the first mix's `onStarted`.
    inputs.onFirstRunComplete = [prefs = &preferences] { return markFirstRunComplete(*prefs); };
    inputs.onHandOff = std::move(handOff);
    inputs.showSummary = true;
    m_container = new OnboardingContainer(std::move(inputs), std::move(context), this);
    layout->addWidget(m_container);
}
