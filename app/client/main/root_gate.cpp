/*
 * Runs the client's root gate: it gathers facts from the link, the mix store, the supervisor
 * monitor and optional neighbour callbacks, and turns them into a route. Listeners, clocks and
 * coroutines change `m_fields` and then call `rebuild`; `decide` joins those fields with fresh
 * `facts()`. Start-up reads the launch values and settings, then dials; a host connection leads on
 * to the build check, the account binding and hydration. Coroutines may outlive the gate, so they
 * hold a `QPointer` and test it after a suspension before touching members again.
 */
#include "main/root_gate.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "main/connection_settings.h"
#include "main/launch_readers.h"
#include "services/engine_link/websocket_service.h"
#include "services/guest/phone_session_owner.h"
#include "services/host/host_address.h"
#include "services/host/local_lan_address.h"
#include "services/identity/host_identity.h"
#include "services/library/album_art_service.h"
#include "state/mix/mix_store.h"

#include <QStringList>
#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

const QString kRootGateTag = QStringLiteral("root-gate");

/// The name of the type of the error in flight, for a log detail.
QString currentErrorTypeName()
{
    // Rethrowing inside the function is what gives access to the dynamic type, so this must be
    // called from within a catch block.
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception &e) {
        int status = 0;
        // The demangler returns a buffer from `malloc`, hence `std::free` as the deleter. If
        // demangling fails, the raw type name is used.
        std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     std::free);
        return QString::fromUtf8(status == 0 && name ? name.get() : typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString currentErrorText()
{
    return FatalHandler::describe(std::current_exception());
}

/// Sends one fallback read and logs its failure; its answer is dropped.
template<class T>
QCoro::Task<> loggedRead(QCoro::Task<T> read, QString failureText)
{
    // The failure ends here, so reads started side by side can't stop one another.
    try {
        co_await std::move(read);
    } catch (...) {
        AppLog::w(kRootGateTag, failureText, currentErrorText());
    }
}

bool phaseSaysEngineComesUp(const std::optional<QString> &phase)
{
    // A missing phase equals neither string, so it counts as an engine that is not coming up.
    return phase == QStringLiteral("starting") || phase == QStringLiteral("running");
}

} // namespace

// Reads the text after the first colon as the port and falls back to the default otherwise:
// "studio:9000" dials port 9000, while "studio", "studio:abc" and "studio:70000" keep
// `kDefaultEnginePort`.
HostAddress dialTargetFor(const QString &address)
{
    const HostAddressResult parsed = parseHostAddress(address);
    // An IPv6 address has colons of its own and would be cut apart by the split below, so the
    // parsed result is used as it is.
    if (parsed.address && parsed.address->isIpv6)
        return *parsed.address;
    const QStringList parts = address.split(QLatin1Char(':'));
    HostAddress target;
    target.host = parts.isEmpty() ? QStringLiteral("localhost") : parts.front();
    target.port = kDefaultEnginePort;
    if (parts.size() >= 2) {
        bool ok = false;
        const int port = parts.at(1).toInt(&ok);
        // A number no socket can use dials the default port like any other non-number.
        if (ok && port >= 0 && port <= 65535)
            target.port = port;
    }
    return target;
}

void connectWithSettings(WebSocketService &link, HostIdentity *hostIdentity, const QString &address,
                         AlbumArtService *albumArt, PhoneSessionOwner *phoneSession)
{
    // The identity learns whether the target is this device before the connect begins. Album art
    // gets the host from the same parsed target as the link, so the two can't disagree about it.
    const auto dial = [&] {
        const HostAddress target = dialTargetFor(address);
        if (hostIdentity)
            hostIdentity->setTargetIsThisDevice(addressIsLoopbackHost(address));
        link.connectVia(target);
        if (albumArt)
            albumArt->configure(target.host);
    };
    // With a phone session the dial is handed over as a callback and the session decides when it
    // runs; without one it runs at once.
    if (phoneSession)
        phoneSession->dialComputer(address, dial);
    else
        dial();
}

RootGate::RootGate(RootGateContext context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_link(m_context.link)
{
    m_engineBuild.explanation = QStringLiteral("not checked");
    WebSocketService &link = *m_link;

    fireAndForget(restoreFirstRunCompletion(), QStringLiteral("first-run flag"));
    QObject::connect(m_context.mixStore, &MixStore::changed, this, &RootGate::onWsStatusChanged);
    if (m_context.monitor) {
        QObject::connect(m_context.monitor, &MorvantMonitorView::changed, this, &RootGate::onHelperChanged);
        m_monitorPage = m_context.monitor->page();
    }

    // The link may already have an adoption hook. It is kept, called first from the replacement
    // below, and put back by the destructor.
    m_keptAddressAdopted = link.hooks.rediscovery.onAddressAdopted;
    QPointer<RootGate> self(this);
    link.hooks.rediscovery.onAddressAdopted = [self, kept = m_keptAddressAdopted](const QString &address) {
        if (kept)
            kept(address);
        if (self)
            self->adoptSupersededAddress(address);
    };

    // Seeds the start-up state from the link's present report without a rebuild, since no change
    // signal will come for a state reached before the connection below is made.
    applyEngineStartup(link.engineStartup(), false);
    QObject::connect(&link, &WebSocketService::engineStartupChanged, this, &RootGate::onEngineStartupChanged);

    // The gate's own dial hook; on this platform a dial changes nothing it shows.
    if (m_context.phoneSession)
        m_context.phoneSession->setDialHook(this, [](const QString &) {});
    // The callbacks handed out from here on hold a `QPointer`, because their holders may still
    // call them once the gate is gone.
    if (m_context.neighbours.watchStores)
        m_context.neighbours.watchStores(this, [self] {
            if (self && self->shown())
                self->rebuild();
        });
    if (m_context.neighbours.setAfterReregistration) {
        m_context.neighbours.setAfterReregistration([self]() -> QCoro::Task<> {
            if (self)
                co_await self->afterReregistration();
        });
    }

    link.hooks.connection.onHostConnected = [self] {
        if (self)
            fireAndForget(self->afterHostConnect(), QStringLiteral("after host connect"));
    };
    // No value means there is nothing to hold for; a task means the answer decides whether the
    // link may go on.
    link.hooks.connection.buildCheckHold = [self]() -> std::optional<QCoro::Task<bool>> {
        if (!self)
            return std::nullopt;
        return self->holdForBuildCheck();
    };

    // A repeating timer, unlike the single-shot clocks made by `restartClock`.
    m_updateNudge = m_context.clock->createTimer();
    m_updateNudge->setSingleShot(false);
    QObject::connect(m_updateNudge.get(), &Timer::timeout, this, [this] {
        if (m_link)
            fireAndForget(m_link->refreshUpdateNudge(), QStringLiteral("update nudge"));
    });
    m_updateNudge->start(kUpdateNudge);

    fireAndForget(initServices(), QStringLiteral("root gate services"));
}

RootGate::~RootGate()
{
    m_disposed = true;
    if (m_context.phoneSession)
        m_context.phoneSession->clearDialHook(this);
    // Closing the link below changes the stores the gate watches: no build may follow it.
    QObject::disconnect(m_context.mixStore, nullptr, this, nullptr);
    // Dropping the clocks here keeps an expiry from reaching a gate that is half torn down while
    // the link closes.
    m_updateNudge.reset();
    m_giveUp.reset();
    m_slow.reset();
    m_localEngine.reset();
    m_workerStart.reset();
    m_lost.reset();
    // Signals and hooks are detached before `disconnect`, so closing the link can't call back into
    // this gate.
    if (m_link) {
        QObject::disconnect(m_link, nullptr, this, nullptr);
        m_link->hooks.connection.onHostConnected = {};
        m_link->hooks.connection.buildCheckHold = {};
        m_link->hooks.rediscovery.onAddressAdopted = m_keptAddressAdopted;
        m_link->disconnect();
    }
}

// ---------------------------------------------------------------- the build

RouteFacts RootGate::facts() const
{
    RouteFacts facts;
    facts.linkConnected = m_link && m_link->isConnected();
    const MixConnectionFacts &connection = m_context.mixStore->connection();
    // An answer that isn't known yet is left at the default in `RouteFacts`, so the router doesn't
    // take the store's raw flag for a real answer.
    if (connection.needsLibraryOnboardingKnown)
        facts.needsLibraryOnboarding = connection.needsLibraryOnboarding;
    const RootGateNeighbours &n = m_context.neighbours;
    // Each neighbour callback is optional; a missing one leaves its fact at the default.
    if (n.account)
        facts.account = n.account();
    if (n.arrival)
        facts.arrival = n.arrival();
    if (n.guest)
        facts.guest = n.guest();
    if (m_context.monitor)
        facts.monitor = MonitorFacts{m_context.monitor->page(), m_context.monitor->lastPhase()};
    facts.wizardEngaged = n.wizardEngaged && n.wizardEngaged();
    return facts;
}

RouteDecision RootGate::decide()
{
    // The decision feeds back into the state: `wizardShown` is stored so that the next call to
    // `buildRoute` sees what this one chose.
    RouteDecision decision = buildRoute(m_fields, facts());
    m_fields.wizardShown = decision.wizardShown;
    // The flags are set at once but the join is queued, so it runs from the event loop after this
    // decision has been returned. Host and secret are copied into the lambda, which makes the
    // queued call independent of `m_launchJoin`.
    if (decision.startLaunchJoin && m_launchJoin) {
        m_fields.launchJoinStarted = true;
        m_fields.launchJoinBusy = true;
        QPointer<RootGate> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, host = m_launchJoin->first, secret = m_launchJoin->second] {
                if (self && self->shown())
                    fireAndForget(self->runLaunchJoin(host, secret), QStringLiteral("launch join"));
            },
            Qt::QueuedConnection);
    }
    return decision;
}

QCoro::Task<> RootGate::runLaunchJoin(QString host, QString secret)
{
    QPointer<RootGate> self(this);
    const RootGateNeighbours &n = m_context.neighbours;
    std::exception_ptr error;
    try {
        auto asGuest = continueAsGuestIfAsked();
        co_await std::move(asGuest);
        // `n` refers into the gate, so this test has to come before it is used again.
        if (!self)
            co_return;
        const HostAddressResult parsed = parseHostAddress(host);
        // A host that can't be parsed ends the join here: the busy flag is cleared so the screen
        // doesn't wait on, and no arrival role is chosen.
        if (!parsed.address) {
            AppLog::e(kRootGateTag, QStringLiteral("direct-join host extra unparseable: ") + parsed.error);
            m_fields.launchJoinBusy = false;
            rebuild();
            co_return;
        }
        chooseArrivalUnlessAlready(ArrivalRole::Join);
        if (n.joinDirect)
            co_await n.joinDirect(parsed.address->host, parsed.address->port, secret);
    } catch (...) {
        // The error is kept rather than passed on at once, so the busy flag is cleared on success
        // and failure alike; it is rethrown at the end for the caller to report.
        error = std::current_exception();
    }
    if (self && self->shown()) {
        m_fields.launchJoinBusy = false;
        rebuild();
    }
    if (error)
        std::rethrow_exception(error);
}

// ---------------------------------------------------------------- services and the first dial

QCoro::Task<> RootGate::initServices()
{
    // Settles what start-up does first. A join secret with a host leads to a launch join and no
    // dial from here; otherwise the saved settings are read and an address is dialled. The gate
    // may vanish or stop being shown during a read, so both are tested after each one.
    QPointer<RootGate> self(this);
    const auto secret = co_await readLaunchJoinSecret();
    if (!self || !shown())
        co_return;
    if (secret) {
        const auto host = co_await readLaunchHost();
        if (!self || !shown())
            co_return;
        // Returning here skips the settings and the dial: `decide` starts the join once the route
        // asks for it. A secret without a host falls through to the ordinary dial.
        if (host) {
            m_launchJoin = std::make_pair(*host, *secret);
            m_fields.hasLaunchJoin = true;
            rebuild();
            co_return;
        }
        AppLog::w(kRootGateTag, QStringLiteral("join_secret launch extra without a host extra — ignored"));
    }

    const auto launchHost = co_await readLaunchHost();
    if (!self || !shown())
        co_return;
    // The launch host isn't dialled directly. It is saved first, so that the settings read below
    // comes after the save.
    if (launchHost && m_context.saveServerAddress) {
        co_await m_context.saveServerAddress(*launchHost);
        if (!self || !shown())
            co_return;
    }

    // Later sources win: the default, then the loaded settings, then the override.
    QString address = kDefaultServerAddress;
    if (m_context.loadSettings) {
        try {
            address = co_await m_context.loadSettings();
        } catch (...) {
            const QString type = currentErrorTypeName();
            AppLog::e(kRootGateTag, QStringLiteral("Saved connection settings could not be read"), type);
            // Unreadable settings stop start-up before the dial, so the client doesn't go to the
            // default address in place of the one the user saved.
            if (self && shown()) {
                m_fields.settingsUnreadable = true;
                rebuild();
            }
            co_return;
        }
        if (!self || !shown())
            co_return;
    }
    if (m_context.addressOverride)
        address = *m_context.addressOverride;
    m_fields.settingsUnreadable = false;
    rebuild();
    // Applied last, so an overridden address goes through the loopback preference too.
    if (m_context.ownAddresses)
        address = m_context.ownAddresses->preferLoopbackOnHostBox(address);
    connect(address);
}

void RootGate::connect(const QString &address)
{
    armConnectUi(address, [this, address] {
        if (m_link)
            connectWithSettings(*m_link, m_context.hostIdentity, address, m_context.albumArt, m_context.phoneSession);
    });
}

void RootGate::armConnectUi(const QString &address, const std::function<void()> &dial)
{
    // Starts a connection attempt afresh. The address and cleared flags are in place before the
    // dial, so whatever the dial triggers sees the new target and not the outcome of the last one.
    // An empty `dial` resets the flags and clocks alone, for a link that has already moved by
    // itself.
    m_fields.address = address;
    m_fields.timedOut = false;
    m_fields.slow = false;
    m_fields.connectedOnce = false;
    m_fields.lost = false;
    rebuild();
    m_lost.reset();
    if (dial)
        dial();
    // The give-up limit depends on the target: a loopback host has its own interval. The three
    // clocks run side by side from the same moment.
    restartClock(m_giveUp, addressIsLoopbackHost(address) ? kGiveUpLoopback : kGiveUp, &RootGate::giveUpExpired);
    restartClock(m_slow, kSlow, &RootGate::slowExpired);
    restartClock(m_localEngine, kLocalEngine, &RootGate::localEngineExpired);
}

void RootGate::restartClock(std::unique_ptr<Timer> &timer, std::chrono::milliseconds interval,
                            void (RootGate::*onExpiry)())
{
    // Assigning the new timer destroys the old one, so an earlier deadline can't fire later. For
    // the same reason an expiry handler must not restart its own clock, which would destroy the
    // timer during its signal.
    timer = m_context.clock->createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &Timer::timeout, this, [this, onExpiry] {
        if (shown())
            (this->*onExpiry)();
    });
    timer->start(interval);
}

void RootGate::giveUpExpired()
{
    // Not final: a later connection or a new dial clears the flag again.
    m_fields.timedOut = true;
    rebuild();
}

void RootGate::slowExpired()
{
    m_fields.slow = true;
    rebuild();
}

void RootGate::localEngineExpired()
{
    // Only the supervisor starts the engine on this platform: a packaged install never starts its
    // own, so there is nothing to check.
}

void RootGate::lostExpired()
{
    m_fields.lost = true;
    rebuild();
}

void RootGate::workerStartExpired()
{
    m_fields.workerStartOverdue = true;
    rebuild();
}

QCoro::Task<> RootGate::onHostPicked(QString address)
{
    QPointer<RootGate> self(this);
    // The dial comes first and doesn't wait for the save. The address dialled may be the loopback
    // form, while the one saved below is the address as picked.
    connect(m_context.ownAddresses ? m_context.ownAddresses->preferLoopbackOnHostBox(address) : address);
    if (!m_context.saveServerAddress)
        co_return;
    try {
        co_await m_context.saveServerAddress(address);
    } catch (...) {
        // A failed save is logged and goes no further, because the connection attempt is already
        // under way.
        AppLog::e(kRootGateTag, QStringLiteral("the host address %1 was dialled but not saved").arg(address),
                  currentErrorText());
    }
}

QCoro::Task<> RootGate::continueAsGuestIfAsked()
{
    const RootGateNeighbours &n = m_context.neighbours;
    const std::optional<AccountFacts> account = n.account ? n.account() : std::nullopt;
    // Does nothing unless the account is known, still needs its first-run choice and there is a
    // callback to make it.
    if (!account || !account->needsFirstRunChoice || !n.continueAsGuest)
        co_return;
    auto asGuest = n.continueAsGuest();
    co_await std::move(asGuest);
}

void RootGate::chooseArrivalUnlessAlready(ArrivalRole role)
{
    const RootGateNeighbours &n = m_context.neighbours;
    const std::optional<ArrivalFacts> arrival = n.arrival ? n.arrival() : std::nullopt;
    // Unknown arrival facts choose nothing, and a role already in force isn't chosen a second
    // time.
    if (arrival && arrival->role != role && n.chooseArrival)
        n.chooseArrival(role);
}

QCoro::Task<> RootGate::startGuestJoin(std::optional<QString> link)
{
    const RootGateNeighbours &n = m_context.neighbours;
    if (!n.beginGuestJoin) {
        AppLog::e(kRootGateTag, QStringLiteral("a join was asked for, but this build has no guest journey"));
        co_return;
    }
    QPointer<RootGate> self(this);
    auto asGuest = continueAsGuestIfAsked();
    co_await std::move(asGuest);
    // The gate may have gone during the guest step, and `n` with it.
    if (!self)
        co_return;
    chooseArrivalUnlessAlready(ArrivalRole::Join);
    if (!shown())
        co_return;
    // The journey begins before the phase is read, because the link is submitted only to a journey
    // that has left `Idle`. Without a link the method just opens the journey.
    n.beginGuestJoin();
    const std::optional<GuestPhase> phase = n.guest ? n.guest() : std::nullopt;
    if (link && phase && *phase != GuestPhase::Idle && n.submitJoinLink) {
        auto submit = n.submitJoinLink(*link);
        co_await std::move(submit);
    }
}

void RootGate::onArrivalChosen(ArrivalRole role)
{
    // A join doesn't choose its role here: `startGuestJoin` does so itself, after the guest
    // account step.
    if (role == ArrivalRole::Join) {
        fireAndForget(startGuestJoin(), QStringLiteral("arrival join"));
        return;
    }
    if (m_context.neighbours.chooseArrival)
        m_context.neighbours.chooseArrival(role);
}

QCoro::Task<> RootGate::onWaitingRoomHostPicked(QString address)
{
    // The role is settled before the dial, so the connection that follows is already read as a
    // remote one.
    chooseArrivalUnlessAlready(ArrivalRole::Remote);
    if (!shown())
        co_return;
    auto picked = onHostPicked(std::move(address));
    co_await std::move(picked);
}

void RootGate::onWizardFinished(bool handOff)
{
    if (!shown())
        return;
    if (m_context.neighbours.noteWizardCompleted)
        m_context.neighbours.noteWizardCompleted();
    if (m_context.neighbours.armFirstMashupReadyNotice)
        m_context.neighbours.armFirstMashupReadyNotice();
    // Marks the first run done for this gate at once, without waiting for the stored flag to be
    // read again.
    m_fields.firstRunDone = true;
    if (handOff)
        m_fields.landOnLiveMix = true;
    rebuild();
}

// ---------------------------------------------------------------- listeners

void RootGate::onWsStatusChanged()
{
    // Runs on any change of the mix store, not just of the link, so both branches must bear being
    // repeated.
    if (m_link && m_link->isConnected()) {
        onSocketConnected();
        return;
    }
    // Forgets the verified connection, so the next one is checked again.
    m_verifiedConnection = -1;
    // The lost clock needs an earlier connection, and one already running is left alone; otherwise
    // each store change during an outage would push the deadline back.
    if (m_fields.connectedOnce && !(m_lost && m_lost->isActive()))
        restartClock(m_lost, kLost, &RootGate::lostExpired);
    rebuild();
}

void RootGate::onSocketConnected()
{
    noteHostReached();
    m_lost.reset();
    m_localEngine.reset();
    // The first connection and a return from `lost` are handled alike.
    if (shown() && (!m_fields.connectedOnce || m_fields.lost)) {
        m_fields.connectedOnce = true;
        m_fields.lost = false;
    }
    // Covers a clock still running and one that has already expired, so a late connection also
    // takes back the time-out.
    if ((m_giveUp && m_giveUp->isActive()) || m_fields.timedOut) {
        m_giveUp.reset();
        m_fields.timedOut = false;
    }
    rebuild();
}

void RootGate::noteHostReached()
{
    const RootGateNeighbours &n = m_context.neighbours;
    if (!n.arrival || !n.markArrivalResolved)
        return;
    const auto arrival = n.arrival();
    // Since this is reached on each store change while connected, an arrival that is already
    // resolved returns here. One that isn't loaded yet waits for a later change.
    if (!arrival || !arrival->loaded || arrival->resolved)
        return;
    const auto account = n.account ? n.account() : std::nullopt;
    const bool accountKnown = account
                              && (account->status == AccountStatus::Guest
                                  || account->status == AccountStatus::SignedIn);
    // Either a chosen role or a settled account will do: a signed-in user with no role resolves,
    // while an unknown account with no role doesn't.
    if (arrival->role || accountKnown)
        n.markArrivalResolved();
}

void RootGate::onEngineStartupChanged()
{
    if (!shown() || !m_link)
        return;
    const EngineStartupStatus report = m_link->engineStartup();
    // Compared before `applyEngineStartup` overwrites the old report, which is the last place the
    // previous value can be seen.
    const bool justFinished = m_fields.engineStartup.workerStarting && !report.workerStarting;
    applyEngineStartup(report, true);
    if (!justFinished || !m_link->isConnected() || !guestIdle())
        return;
    // The worker may finish after the link connected, so an account without a host binding gets
    // another chance here.
    const auto account = m_context.neighbours.account ? m_context.neighbours.account() : std::nullopt;
    if (!account || !account->hasHostBinding)
        bindAccountToLocalEngine();
}

void RootGate::applyEngineStartup(const EngineStartupStatus &report, bool rebuildAfter)
{
    // Repeated reports of a starting worker leave the running clock alone, so they can't extend
    // the limit. The first report that it isn't starting stops the clock and clears the overdue
    // flag.
    if (!report.workerStarting)
        m_workerStart.reset();
    else if (!(m_workerStart && m_workerStart->isActive()))
        restartClock(m_workerStart, kWorkerStart, &RootGate::workerStartExpired);
    m_fields.engineStartup = report;
    if (!report.workerStarting)
        m_fields.workerStartOverdue = false;
    if (rebuildAfter)
        rebuild();
}

void RootGate::onHelperChanged()
{
    const std::optional<MorvantPage> page = m_context.monitor ? std::optional(m_context.monitor->page()) : std::nullopt;
    const std::optional<MorvantPage> previous = m_monitorPage;
    m_monitorPage = page;
    const auto phase = m_context.monitor ? m_context.monitor->lastPhase() : std::nullopt;
    // Setup counts as ended when the page goes from `SettingUp` or `Updating` to none and the
    // engine is coming up. `SettingUp` to `None` with phase "running" qualifies; with "stopped" it
    // doesn't.
    const bool setupEnded = (previous == MorvantPage::SettingUp || previous == MorvantPage::Updating)
                            && (!page || page == MorvantPage::None) && phaseSaysEngineComesUp(phase);
    // Time spent on setup shouldn't count against the connection, so the give-up clock starts
    // again; this applies to a loopback target that hasn't connected yet.
    if (setupEnded && shown() && !m_fields.connectedOnce && addressIsLoopbackHost(m_fields.address)) {
        restartClock(m_giveUp, kGiveUpLoopback, &RootGate::giveUpExpired);
        m_fields.timedOut = false;
    }
    rebuild();
}

void RootGate::adoptSupersededAddress(const QString &address)
{
    if (!shown() || address == m_fields.address)
        return;
    AppLog::i(kRootGateTag,
              QStringLiteral("the socket was superseded onto %1 — re-arming the connect clocks for the new target")
                  .arg(address));
    // The dial is empty because the link has already moved to this address; dialling again would
    // disturb it.
    armConnectUi(address, {});
}

bool RootGate::guestIdle() const
{
    // Both a missing guest journey and an unknown phase count as idle, so the host path is the
    // default.
    if (!m_context.neighbours.guest)
        return true;
    const auto phase = m_context.neighbours.guest();
    return !phase || *phase == GuestPhase::Idle;
}

// ---------------------------------------------------------------- after the host connects

QCoro::Task<> RootGate::afterHostConnect()
{
    // Splits on the guest journey. When idle, the build is checked, the account bound and the
    // host's surfaces filled; during a journey the account is unbound and the guest side takes
    // over.
    QPointer<RootGate> self(this);
    if (!m_link)
        co_return;
    if (guestIdle()) {
        if (engineBuildCheckApplies(true)) {
            // The link's build hold may have verified this same connection already; matching
            // epochs avoid a second check.
            if (m_verifiedConnection != m_link->connectionEpoch()) {
                const bool allowed = co_await engineBuildAllowsDriving();
                if (!self || !allowed)
                    co_return;
            }
        } else {
            // Replaces a verdict left from an earlier engine, which says nothing about this one.
            EngineBuildVerdict notChecked;
            notChecked.explanation = QStringLiteral("not checked");
            setEngineBuild(notChecked);
        }
        // Binding runs on its own and isn't awaited, so a slow account doesn't delay hydration.
        bindAccountToLocalEngine();
        if (m_context.neighbours.rereadFailedSavedMixes)
            m_context.neighbours.rereadFailedSavedMixes();
        co_await hydrateHostSurfaces();
        co_return;
    }
    if (m_context.neighbours.unbindAccount)
        m_context.neighbours.unbindAccount();
    if (m_context.neighbours.guestSocketConnected)
        co_await m_context.neighbours.guestSocketConnected();
}

bool RootGate::engineBuildCheckApplies(bool logSkip) const
{
    // An engine on another machine isn't checked, nor is an app build the checker can't judge. The
    // skip is logged on request, so asking from the hold and again after the connect gives one log
    // line.
    if (!m_link || engineIsOnAnotherMachine(m_link->url()))
        return false;
    if (m_context.buildChecker && m_context.buildChecker->checksThisApp())
        return true;
    if (logSkip)
        AppLog::i(
            QStringLiteral("engine-build"),
            QStringLiteral("engine build check skipped: this app build has no release version (a development build)"));
    return false;
}

std::optional<QCoro::Task<bool>> RootGate::holdForBuildCheck()
{
    if (!engineBuildCheckApplies(false))
        return std::nullopt;
    return engineBuildAllowsDriving();
}

QCoro::Task<bool> RootGate::engineBuildAllowsDriving()
{
    QPointer<RootGate> self(this);
    if (!m_link || !m_context.buildChecker)
        co_return false;
    // The epoch and URL are noted before the wait and compared after it. If the link dropped,
    // reconnected or moved meanwhile, the verdict belongs to another connection and the answer is
    // false.
    const std::int64_t epoch = m_link->connectionEpoch();
    const QString url = m_link->url();
    const QUrl parsed(url);
    const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : QStringLiteral("localhost");
    const int port = parsed.port(kDefaultEnginePort);
    const EngineBuildVerdict verdict = co_await m_context.buildChecker->check(host, port);
    if (!self || !shown() || !m_link || m_link->connectionEpoch() != epoch || !m_link->isConnected()
        || m_link->url() != url)
        co_return false;
    setEngineBuild(verdict);
    // Only a mismatch that `holds` blocks driving; one that doesn't is still recorded for display,
    // and the connection counts as verified.
    if (verdict.status == EngineBuildStatus::Mismatch && verdict.holds)
        co_return false;
    m_verifiedConnection = epoch;
    co_return true;
}

void RootGate::setEngineBuild(const EngineBuildVerdict &verdict)
{
    if (!shown())
        return;
    const EngineBuildVerdict &old = m_engineBuild;
    const bool mismatch = verdict.status == EngineBuildStatus::Mismatch;
    // `holds` matters only for a mismatch, and a change in `explanation` alone isn't a difference:
    // two matching verdicts that differ in that text cause no rebuild.
    const bool differs = verdict.status != old.status || verdict.mismatch != old.mismatch
                         || verdict.engine != old.engine || (mismatch && verdict.holds != old.holds);
    if (!differs)
        return;
    m_engineBuild = verdict;
    rebuild();
}

void RootGate::bindAccountToLocalEngine()
{
    const RootGateNeighbours &n = m_context.neighbours;
    if (!n.account || !m_link)
        return;
    // An engine on another machine must not keep the account, so an existing binding is released
    // instead.
    if (engineIsOnAnotherMachine(m_link->url())) {
        if (n.unbindAccount)
            n.unbindAccount();
        return;
    }
    if (!n.bindAccountToHost)
        return;
    QPointer<RootGate> self(this);
    QPointer<WebSocketService> link(m_link);
    const QString url = m_link->url();
    // The binding may take a while, so its conditions travel along as a predicate to be asked
    // again later. The URL is copied: if the link moves to another engine, the comparison fails
    // and the answer turns false.
    auto canBind = [self, link, url] {
        return self && self->shown() && link && link->isConnected() && link->url() == url && self->guestIdle();
    };
    fireAndForget(bindAndNotice(std::move(canBind)), QStringLiteral("account bind"));
}

QCoro::Task<> RootGate::bindAndNotice(std::function<bool()> canBind)
{
    QPointer<RootGate> self(this);
    co_await m_context.neighbours.bindAccountToHost(std::move(canBind));
    // The notice is consumed after the binding has finished, and `showNotice` drops it if there is
    // no text.
    if (self && m_context.neighbours.consumeHostNotice)
        showNotice(m_context.neighbours.consumeHostNotice(), kHostNotice, QStringLiteral("account-host-notice"));
}

QCoro::Task<> RootGate::hydrateHostSurfaces()
{
    QPointer<RootGate> self(this);
    QPointer<WebSocketService> link(m_link);
    if (!link || !link->isConnected()) {
        // Nothing is retried from here: the next host connection runs hydration again, and the
        // flag lets that run log that it was deferred.
        m_hydrationDeferred = true;
        AppLog::w(kRootGateTag, QStringLiteral("cold-open hydration skipped — no live socket; deferred to the next connect"));
        co_return;
    }
    if (m_hydrationDeferred) {
        m_hydrationDeferred = false;
        AppLog::i(kRootGateTag, QStringLiteral("re-running the cold-open hydration a drop deferred"));
    }
    const std::int64_t epoch = link->connectionEpoch();
    const std::set<QString> applied = co_await link->hydrateFromBootState();
    if (!self || !link)
        co_return;
    // Being connected isn't enough, as the link may have dropped and come back during the wait;
    // the epoch reveals that. The fallbacks are then left to the new connection's own hydration.
    if (!link->isConnected() || link->connectionEpoch() != epoch) {
        m_hydrationDeferred = true;
        QStringList bands(applied.begin(), applied.end());
        AppLog::w(kRootGateTag,
                  QStringLiteral("cold-open hydration skipped — the socket dropped while get_boot_state was in flight; "
                                 "deferred to the next connect"),
                  QStringLiteral("bands from the bundle: ")
                      + (bands.isEmpty() ? QStringLiteral("(none)") : bands.join(QStringLiteral(", "))));
        co_return;
    }
    sendFallbacks(applied);
    emit hydrated();
}

void RootGate::sendFallbacks(const std::set<QString> &applied)
{
    WebSocketService &link = *m_link;
    const RootGateNeighbours &n = m_context.neighbours;
    // `applied` names the bands the boot state delivered. If it holds "playlists" and
    // "mix_status", those two reads are skipped while queued drops and readiness are fetched.
    auto missing = [&applied](const char *band) { return !applied.contains(QString::fromLatin1(band)); };
    const QString what = QStringLiteral("hydration read");
    if (missing("queued_drops"))
        fireAndForget(loggedRead(link.requestGetQueuedDrops(), QStringLiteral("get_queued_drops failed on connect")),
                      what);
    if (missing("readiness"))
        fireAndForget(loggedRead(link.getReadiness(), QStringLiteral("get_readiness failed on connect")), what);
    // From here some refreshes don't look at `applied`: the posture, the catalog processing, the
    // library with features and the mix overview are requested whatever the bundle held.
    if (n.refreshProcessingPosture)
        n.refreshProcessingPosture();
    if (n.refetchCatalogProcessing)
        n.refetchCatalogProcessing();
    fireAndForget(
        loggedRead(link.sendGetLibraryWithFeatures(), QStringLiteral("get_library_with_features failed on connect")),
        what);
    if (missing("playlists") && n.loadPlaylists)
        n.loadPlaylists();
    if (missing("mix_status"))
        fireAndForget(loggedRead(link.requestGetMixStatus(), QStringLiteral("get_mix_status failed on connect")), what);
    if (n.refetchMixOverview)
        n.refetchMixOverview();
}

QCoro::Task<> RootGate::afterReregistration()
{
    QPointer<RootGate> self(this);
    // A host sends its cold-open burst and hydrates again; other connection classes just load
    // their requests.
    if (m_link && m_context.mixStore->connection().connectionClass == ConnectionClass::Host) {
        m_link->sendHostColdOpenBurst();
        co_await hydrateHostSurfaces();
    } else if (m_context.neighbours.loadRequests) {
        co_await m_context.neighbours.loadRequests();
    }
    if (self && m_context.neighbours.consumePairedNotice)
        showNotice(m_context.neighbours.consumePairedNotice(), kPairedNotice, QStringLiteral("paired-with-host"));
}

void RootGate::showNotice(const std::optional<QString> &text, std::chrono::milliseconds duration, const QString &key)
{
    // The empty text is tested here, so callers can pass on a consumed notice without looking at
    // it.
    if (!text || !shown() || !m_context.neighbours.showNotice)
        return;
    m_context.neighbours.showNotice(*text, duration, key);
}

QCoro::Task<> RootGate::restoreFirstRunCompletion()
{
    QPointer<RootGate> self(this);
    if (!m_context.hasCompletedFirstRun)
        co_return;
    try {
        const bool completed = co_await m_context.hasCompletedFirstRun();
        // The flag is only ever raised here: a false answer or a failed read leaves it as it was,
        // so a late reply can't undo a first run completed meanwhile.
        if (completed && self && self->shown()) {
            m_fields.firstRunCompleted = true;
            rebuild();
        }
    } catch (...) {
        AppLog::w(kRootGateTag, QStringLiteral("The first-run flag could not be read"), currentErrorTypeName());
    }
}
