/*
 * Takes a new host from no pack to a started mix: sign in, download, switch on, start. The offer
 * is worked out afresh from the account and the host's stores whenever it is asked for, while
 * m_step, m_failure and m_note record how a flow is going. By that offer play runs one of two
 * coroutines, which sleep in nextChange until onStoresChanged has them woken. The controller, the
 * host or the sign-in may go while a flow sleeps, so the flows test for this after their awaits.
 */
#include "services/tutorial/starter_pack_controller.h"

#include "kit/log/app_log.h"
#include "models/account/account_status.h"
#include "models/packs/collections_index.h"
#include "state/account/account_store.h"
#include "state/packs/collections_store.h"
#include "state/packs/host_collections_store.h"

#include <QTimer>

namespace {

const QString kStarterPackControllerTag = QStringLiteral("collections");
const QString kNotAvailable = QStringLiteral("Packs aren't available right now.");
const QString kCouldNotInstall =
    QStringLiteral("This computer couldn't install or change that pack. Try again, or remove it and reinstall.");
const QString kStopped = QStringLiteral("Download stopped. Tap Play the pack to finish it.");
const QString kMixDidNotStart =
    QStringLiteral("The pack is on, but the mix didn't start. Try again, or add your own music.");

} // namespace

QString firstPackOfferName(FirstPackOffer offer)
{
    switch (offer) {
    case FirstPackOffer::Checking:
        return QStringLiteral("checking");
    case FirstPackOffer::SignIn:
        return QStringLiteral("signIn");
    case FirstPackOffer::None:
        return QStringLiteral("none");
    case FirstPackOffer::Ready:
        return QStringLiteral("ready");
    case FirstPackOffer::Unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

// Falls through three choices, each of which must be in the index and not retired at `now`: the
// index's own first offer, the pack with id "starter", then the first live entry in list order.
// With a retired offerFirst, no "starter" and the entries b (retired) and c, the result is c.
std::optional<QString> starterPackId(const std::optional<CollectionsIndex> &index, WallTime now)
{
    if (!index)
        return std::nullopt;
    const auto live = [&](const QString &id) {
        const CollectionEntry *e = index->collection(id);
        return e && !e->isRetired(now);
    };
    if (index->offerFirst && live(*index->offerFirst))
        return index->offerFirst;
    if (live(QStringLiteral("starter")))
        return QStringLiteral("starter");
    for (const CollectionEntry &e : index->collections) {
        if (!e.isRetired(now))
            return e.id;
    }
    return std::nullopt;
}

StarterPackController::StarterPackController(FirstPackActions actions, Clock &clock, QObject *parent)
    : FirstPackController(parent)
    , m_actions(std::move(actions))
    , m_clock(clock)
{}

StarterPackController::~StarterPackController()
{
    dispose();
}

CollectionsStore *StarterPackController::collections() const
{
    return m_host ? &m_host->collections() : nullptr;
}

void StarterPackController::attach(AccountStore *account, HostCollectionsStore *hostCollections)
{
    if (disposed())
        return;
    const bool hostChanged = hostCollections != m_host.data();
    const bool accountChanged = account != m_account.data();
    // Attaching the same pair again must not rewire or emit, so callers may repeat it freely.
    if (!hostChanged && !accountChanged)
        return;
    m_host = hostCollections;
    m_account = account;
    rewire();
    onStoresChanged();
}

void StarterPackController::rewire()
{
    // Connections to the former stores go first; otherwise a replaced store would still drive this
    // controller, and a kept one would call the handler twice per change.
    for (const auto &c : m_listeners)
        disconnect(c);
    m_listeners.clear();
    const auto handler = [this] { onStoresChanged(); };
    if (m_host) {
        m_listeners.push_back(connect(m_host, &HostCollectionsStore::changed, this, handler));
        m_collections = &m_host->collections();
        m_listeners.push_back(connect(m_collections, &CollectionsStore::changed, this, handler));
    } else {
        m_collections = nullptr;
    }
    if (m_account)
        m_listeners.push_back(connect(m_account, &AccountStore::changed, this, handler));
}

bool StarterPackController::signedIn() const
{
    if (m_account)
        return m_account->status() == AccountStatus::SignedIn;
    // Without an account store to ask, having a host counts as being signed in.
    return m_host != nullptr;
}

// The order of the tests matters: sign-in comes before list trouble, and a list failure before
// "not loaded", so a failed list is reported as Unavailable and doesn't stay at Checking.
FirstPackOffer StarterPackController::rawOffer() const
{
    if (!m_host)
        return m_account ? (signedIn() ? FirstPackOffer::Checking : FirstPackOffer::SignIn) : FirstPackOffer::None;
    if (!signedIn())
        return FirstPackOffer::SignIn;
    if (m_host->listFailure())
        return FirstPackOffer::Unavailable;
    if (!m_host->loaded())
        return FirstPackOffer::Checking;
    const CollectionsStore &packs = m_host->collections();
    if (!packs.index())
        return packs.indexFailure() ? FirstPackOffer::Unavailable : FirstPackOffer::Checking;
    const std::optional<QString> starter = starterPackId(packs.index(), m_clock.now());
    if (!starter)
        return FirstPackOffer::None;
    if (!packs.indexFailure())
        return FirstPackOffer::Ready;
    // An index is held but its last fetch failed. A pack that is already installed needs no
    // download, so it can still be offered; one that isn't installed can't.
    const HostCollectionRow *row = m_host->row(*starter);
    return row && row->state == QStringLiteral("installed") ? FirstPackOffer::Ready : FirstPackOffer::Unavailable;
}

FirstPackOffer StarterPackController::offer() const
{
    const FirstPackOffer raw = rawOffer();
    // The timeout overrides Checking alone. If the stores arrive late, the raw offer becomes Ready
    // and is passed on although m_lookupTimedOut is still set.
    return raw == FirstPackOffer::Checking && m_lookupTimedOut ? FirstPackOffer::Unavailable : raw;
}

bool StarterPackController::engaged() const
{
    return running() || m_everRan;
}

std::optional<QString> StarterPackController::packId() const
{
    // A running flow pins its pack, so an index that changes its first offer midway doesn't switch
    // progress, cancel or the entry to another pack.
    if (m_runningPackId)
        return m_runningPackId;
    return m_host ? starterPackId(m_host->collections().index(), m_clock.now()) : std::nullopt;
}

const CollectionEntry *StarterPackController::entry() const
{
    const std::optional<QString> id = packId();
    return id && m_host ? m_host->collections().entry(*id) : nullptr;
}

bool StarterPackController::packInstalled() const
{
    const std::optional<QString> id = packId();
    const HostCollectionRow *row = id && m_host ? m_host->row(*id) : nullptr;
    return row && row->state == QStringLiteral("installed");
}

bool StarterPackController::anyPackEnabled() const
{
    if (!m_host)
        return false;
    return std::any_of(m_host->rows().begin(), m_host->rows().end(), [](const HostCollectionRow &r) {
        return r.state == QStringLiteral("installed") && r.enabled;
    });
}

std::optional<CollectionDownloadProgress> StarterPackController::progress() const
{
    const std::optional<QString> id = packId();
    if (m_step != FirstPackStep::Downloading || !id || !m_host)
        return std::nullopt;
    const CollectionSlot *slot = m_host->collections().findSlot(*id);
    return slot ? slot->progress : std::nullopt;
}

// The Downloading step spans two phases of the slot. This is true in the Installing phase and
// canCancel in the Downloading phase, so the two are never true together.
bool StarterPackController::installing() const
{
    const std::optional<QString> id = packId();
    const CollectionSlot *slot = id && m_host ? m_host->collections().findSlot(*id) : nullptr;
    return m_step == FirstPackStep::Downloading && slot && slot->phase == CollectionPhase::Installing;
}

bool StarterPackController::canCancel() const
{
    const std::optional<QString> id = packId();
    const CollectionSlot *slot = id && m_host ? m_host->collections().findSlot(*id) : nullptr;
    return m_step == FirstPackStep::Downloading && slot && slot->phase == CollectionPhase::Downloading;
}

std::optional<QString> StarterPackController::unavailableReason() const
{
    if (offer() != FirstPackOffer::Unavailable)
        return std::nullopt;
    if (m_host && m_host->listFailure())
        return m_host->listFailure();
    if (m_host && m_host->collections().indexFailure())
        return m_host->collections().indexFailure();
    // Reached when neither store gives a reason, as after a lookup timeout.
    return kNotAvailable;
}

bool StarterPackController::canRetryList() const
{
    if (offer() != FirstPackOffer::Unavailable || !m_host || m_host->collections().indexUnavailable())
        return false;
    // These two list failures are recognised by their exact text, because the failure is carried
    // as a plain string. Rewording either message where it is produced would make the retry appear
    // for it.
    const std::optional<QString> &failure = m_host->listFailure();
    return !failure
           || (*failure != QStringLiteral("Packs are off in this version of Tavolune.")
               && *failure != QStringLiteral("This version of Tavolune can't install packs on this computer."));
}

bool StarterPackController::showsAt(FirstPackPlace place) const
{
    const FirstPackOffer o = offer();
    // A failure or note left by the last flow keeps the offer in view on every place but the first
    // screen, so the user can read how it ended.
    const bool told = m_failure || m_note;
    const bool readyAndOff = o == FirstPackOffer::Ready && !anyPackEnabled();
    switch (place) {
    case FirstPackPlace::FirstScreen:
        return o == FirstPackOffer::SignIn || o == FirstPackOffer::Checking || o == FirstPackOffer::Ready || running();
    case FirstPackPlace::WhileWaiting:
        return running() || told || readyAndOff;
    case FirstPackPlace::AfterScan:
        return running() || told;
    case FirstPackPlace::ShortOfMusic:
        return running() || told || o == FirstPackOffer::SignIn || o == FirstPackOffer::Unavailable || readyAndOff;
    }
    return false;
}

// Keeps a timer running exactly while the raw offer is Checking and hasn't timed out. A timer
// already running is left alone, so frequent store changes can't push the deadline back.
void StarterPackController::syncLookupTimer()
{
    if (rawOffer() == FirstPackOffer::Checking && !m_lookupTimedOut) {
        if (m_lookupTimer)
            return;
        m_lookupTimer = m_clock.createTimer();
        m_lookupTimer->setSingleShot(true);
        connect(m_lookupTimer.get(), &Timer::timeout, this, [this] {
            if (disposed())
                return;
            AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: no pack store or index after 30 s"));
            m_lookupTimedOut = true;
            // The timer is emitting the signal that runs this lambda, so it is handed to the event
            // loop for deletion; destroying it here would pull it out from under its own emission.
            // Emptying the pointer also lets syncLookupTimer create a new one later.
            m_lookupTimer.release()->deleteLater();
            onStoresChanged();
        });
        m_lookupTimer->start(kLookupTimeout);
    } else if (m_lookupTimer) {
        m_lookupTimer->stop();
        m_lookupTimer.release()->deleteLater();
    }
}

void StarterPackController::onStoresChanged()
{
    if (disposed())
        return;
    syncLookupTimer();
    // The flows look again after the change is through, not inside the store's notification.
    QTimer::singleShot(0, this, [this] { wakeWaiters(); });
    emit changed();
}

// Failure and note are replaced along with the step, so an old message doesn't survive into the
// next one.
void StarterPackController::setStep(FirstPackStep step, std::optional<QString> failure, std::optional<QString> note)
{
    m_step = step;
    m_failure = std::move(failure);
    m_note = std::move(note);
    if (!disposed())
        emit changed();
}

// Flows that wait at the same time share one OneShot. Waking says only that something may have
// changed, so callers loop and test their own condition again.
QCoro::Task<> StarterPackController::nextChange()
{
    if (disposed())
        co_return;
    if (!m_change)
        m_change = std::make_shared<OneShot<bool>>();
    const std::shared_ptr<OneShot<bool>> change = m_change; // the waiting frame keeps it
    co_await *change;
}

void StarterPackController::wakeWaiters()
{
    // The member is emptied before settling, so a flow that resumes and waits again gets a fresh
    // OneShot and not the one already settled.
    if (auto change = std::exchange(m_change, nullptr))
        change->settle(true);
}

QCoro::Task<> StarterPackController::play()
{
    if (disposed() || running())
        co_return;
    const FirstPackOffer o = offer();
    if (o == FirstPackOffer::SignIn) {
        auto flow = signInFlow();
        co_await std::move(flow);
    } else if (o == FirstPackOffer::Ready) {
        auto flow = packFlow();
        co_await std::move(flow);
    } else {
        AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: pack pressed with no pack offered"), firstPackOfferName(o));
    }
}

QCoro::Task<> StarterPackController::signInFlow()
{
    if (!m_account)
        co_return;
    QPointer self(this);
    setStep(FirstPackStep::SigningIn);
    if (m_actions.signInGate) {
        try {
            auto gate = m_actions.signInGate(m_account);
            co_await std::move(gate);
        } catch (const std::exception &e) {
            // A gate that throws isn't the end of the flow: signedIn() below decides, whatever the
            // gate reported.
            AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: the sign-in gate failed"), QString::fromUtf8(typeid(e).name()));
        } catch (...) {
            AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: the sign-in gate failed"), QStringLiteral("unknown"));
        }
    }
    // `self` is tested first because disposed() may be called only while the object still exists.
    if (!self || disposed())
        co_return;
    if (!signedIn()) {
        setStep(FirstPackStep::Idle);
        co_return;
    }
    // Signing in earns a new lookup period; with the old flag still set, offer() would turn
    // Checking into Unavailable at once and the loop below would end.
    m_lookupTimedOut = false;
    setStep(FirstPackStep::WaitingForPack);
    syncLookupTimer();
    // This can't wait for ever on silent stores: the lookup timer calls onStoresChanged, which
    // wakes the flow, and offer() then gives Unavailable.
    while (self && !disposed() && signedIn()
           && (offer() == FirstPackOffer::Checking || offer() == FirstPackOffer::SignIn)) {
        auto change = nextChange();
        co_await std::move(change);
    }
    if (!self || disposed())
        co_return;
    if (!signedIn()) {
        setStep(FirstPackStep::Idle);
        co_return;
    }
    const FirstPackOffer o = offer();
    // Ready returns to Idle without touching the pack; it takes another call of play to enter
    // packFlow.
    if (o == FirstPackOffer::Ready)
        setStep(FirstPackStep::Idle);
    else if (o == FirstPackOffer::Unavailable)
        setStep(FirstPackStep::Idle, unavailableReason());
    else
        setStep(FirstPackStep::Idle, kNotAvailable);
}

// A flow belongs to the host it began with. A swapped host ends it just as a sign-out or dispose
// does, so it doesn't carry on with a store that is no longer attached.
bool StarterPackController::left(HostCollectionsStore *host) const
{
    return disposed() || host != m_host.data() || !signedIn();
}

// Runs download, enable and start in order and skips what is already done: an installed pack isn't
// downloaded again, and an enabled one goes straight to the mix.
QCoro::Task<> StarterPackController::packFlow()
{
    QPointer<HostCollectionsStore> host(m_host);
    const std::optional<QString> id = packId();
    if (!host || !id)
        co_return;
    QPointer self(this);
    m_runningPackId = id;
    m_cancelled = false;
    m_everRan = true;
    // However the flow ends, the running pack goes and the listeners hear of it.
    struct Ending
    {
        QPointer<StarterPackController> self;
        // Runs on every exit, early co_return and exceptions included. Clearing m_runningPackId
        // lets packId() follow the index again, and clearing m_startedDownload keeps a later
        // dispose from cancelling an install that is over.
        ~Ending()
        {
            if (!self)
                return;
            self->m_runningPackId.reset();
            self->m_startedDownload = false;
            if (!self->disposed())
                emit self->changed();
        }
    } ending{self};
    // Called after an await; true means the caller must co_return. It touches no member once
    // `self` is gone, and otherwise puts the step back to Idle unless the controller is disposed.
    const auto leave = [&]() -> bool {
        if (!self)
            return true;
        if (!left(host))
            return false;
        if (!disposed())
            setStep(FirstPackStep::Idle);
        return true;
    };

    // The pack may already be busy before this flow begins. The flow then waits for that work and
    // doesn't start a second install; m_startedDownload stays false, so dispose won't cancel it.
    const bool wasBusy = host->isBusy(*id);
    if (wasBusy) {
        setStep(FirstPackStep::Downloading);
        while (self && !left(host) && host->isBusy(*id)) {
            auto change = nextChange();
            co_await std::move(change);
        }
        if (leave())
            co_return;
    }
    // Looks the row up on each call, since the state read before an await may no longer hold after
    // it.
    const auto installed = [&] {
        const HostCollectionRow *row = host ? host->row(*id) : nullptr;
        return row && row->state == QStringLiteral("installed");
    };
    if (!wasBusy && !installed()) {
        m_startedDownload = true;
        setStep(FirstPackStep::Downloading);
        auto install = host->install(*id);
        co_await std::move(install);
        if (leave())
            co_return;
    }
    // A reported failure wins over a cancel, and a cancel over a missing row. An awaited download
    // that ends with no failure and no installed row counts as stopped and gives a note; the
    // flow's own install ending that way gives a failure.
    if (wasBusy || m_startedDownload) {
        if (const auto failure = host->failure(*id)) {
            setStep(FirstPackStep::Idle, failure);
            co_return;
        }
        if (m_cancelled || (wasBusy && !installed())) {
            setStep(FirstPackStep::Idle, std::nullopt, kStopped);
            co_return;
        }
        if (!installed()) {
            AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: the host does not list the pack after its install"));
            setStep(FirstPackStep::Idle, kCouldNotInstall);
            co_return;
        }
    }
    const HostCollectionRow *row = host->row(*id);
    if (!row || !row->enabled) {
        setStep(FirstPackStep::Enabling);
        auto enable = host->setEnabled(*id, true);
        co_await std::move(enable);
        if (leave())
            co_return;
        if (const auto failure = host->failure(*id)) {
            setStep(FirstPackStep::Idle, failure);
            co_return;
        }
        // setEnabled may end without a failure, so the row is fetched again and has to say enabled
        // before the mix is started.
        const HostCollectionRow *after = host->row(*id);
        if (!after || !after->enabled) {
            AppLog::w(kStarterPackControllerTag, QStringLiteral("first run: the host does not list the pack as on"));
            setStep(FirstPackStep::Idle, kCouldNotInstall);
            co_return;
        }
    }
    setStep(FirstPackStep::Starting);
    // Stays false when no start action was given, which ends the flow with the same message as a
    // mix that failed to start.
    bool started = false;
    if (m_actions.startFirstMix) {
        auto start = m_actions.startFirstMix();
        started = co_await std::move(start);
    }
    // Leaner than leave(): a sign-out or a new host during the start doesn't hide the result,
    // because the pack is on by now.
    if (!self || disposed())
        co_return;
    if (started)
        setStep(FirstPackStep::Done);
    else
        setStep(FirstPackStep::Idle, kMixDidNotStart);
}

void StarterPackController::cancel()
{
    if (!m_runningPackId || !canCancel() || !m_host)
        return;
    // Set before the call into the host, so the flow finds the flag however soon the cancelled
    // install resumes it, and shows the stopped note.
    m_cancelled = true;
    m_host->cancelInstall(*m_runningPackId);
}

QCoro::Task<> StarterPackController::retryList()
{
    if (!m_host || m_retrying || running() || disposed())
        co_return;
    QPointer self(this);
    QPointer<HostCollectionsStore> host(m_host);
    m_retrying = true;
    m_failure.reset();
    m_note.reset();
    m_lookupTimedOut = false;
    emit changed();
    // The exception is held back so that m_retrying is cleared first; otherwise one failed refresh
    // would block all later retries. It is then rethrown to whoever awaits this.
    std::exception_ptr failure;
    try {
        auto refresh = host->refresh();
        co_await std::move(refresh);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the refresh, while the local copies of `self`
    // and the exception live on in the coroutine frame.
    if (self) {
        m_retrying = false;
        onStoresChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void StarterPackController::disposeImpl()
{
    // Must come before the waiters are woken: a flow that resumes and ends clears both
    // m_startedDownload and m_runningPackId, and the install could then no longer be cancelled
    // here.
    if (m_startedDownload && m_runningPackId && m_host)
        m_host->cancelInstall(*m_runningPackId);
    if (m_lookupTimer) {
        m_lookupTimer->stop();
        m_lookupTimer.reset();
    }
    wakeWaiters(); // the flows see the dispose and end
    for (const auto &c : m_listeners)
        disconnect(c);
    m_listeners.clear();
}
