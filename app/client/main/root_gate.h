#pragma once

#include "main/root_gate_route.h"
#include "services/host/engine_build_check.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class AlbumArtService;
class Clock;
class HostIdentity;
class MixStore;
class OwnIpv4Snapshot;
class PhoneSessionOwner;
class Timer;
class WebSocketService;
struct HostAddress;

/// Where `address` is dialled: an IPv6 text (bracketed, with or without a port, or a bare literal)
/// as `parseHostAddress` reads it; any other text split at ":" into host (the first part) and port
/// (the second part when it is a whole port number, else 6789), further parts ignored.
[[nodiscard]] HostAddress dialTargetFor(const QString &address);

/// Dials `address`: tells the host identity whether the engine is on this computer, then points the
/// link at the target; through `phoneSession` when given, so that its dial hook hears of it.
void connectWithSettings(WebSocketService &link, HostIdentity *hostIdentity, const QString &address,
                         AlbumArtService *albumArt = nullptr, PhoneSessionOwner *phoneSession = nullptr);

/// What the gate calls and reads of stores that other parts of the client build. Every member may be
/// empty: a reader that is empty means the store is not provided, an empty action is skipped.
struct RootGateNeighbours
{
    std::function<std::optional<AccountFacts>()> account;
    std::function<std::optional<ArrivalFacts>()> arrival;
    std::function<std::optional<GuestPhase>()> guest;
    /// The wizard's scan or first-pack download still runs.
    std::function<bool()> wizardEngaged;

    /// Hands the account to the engine on this computer; `canBind` is asked before it binds.
    std::function<QCoro::Task<>(std::function<bool()> canBind)> bindAccountToHost;
    std::function<void()> unbindAccount;
    /// The one-shot notices the account and guest stores leave.
    std::function<std::optional<QString>()> consumeHostNotice;
    std::function<std::optional<QString>()> consumePairedNotice;
    std::function<void()> markArrivalResolved;
    /// The guest session registers this device with the host after its handshake.
    std::function<QCoro::Task<>()> guestSocketConnected;
    /// The gate's hook, run by the guest session after a re-registration.
    std::function<void(std::function<QCoro::Task<>()>)> setAfterReregistration;
    /// The requests page state, for a guest that stayed a guest.
    std::function<QCoro::Task<>()> loadRequests;
    /// Starts a join given at launch: host, port and secret.
    std::function<QCoro::Task<>(QString host, int port, QString secret)> joinDirect;

    // hydration beside the link's own reads
    std::function<void()> refreshProcessingPosture;
    std::function<void()> refetchCatalogProcessing;
    std::function<void()> loadPlaylists;
    /// The overview's reread, when the overview store is bound to the link.
    std::function<void()> refetchMixOverview;
    /// Reads the saved mixes again when their last read failed (a failure no longer true once the
    /// host answers again).
    std::function<void()> rereadFailedSavedMixes;

    // when the wizard finishes
    std::function<void()> noteWizardCompleted;
    std::function<void()> armFirstMashupReadyNotice;

    /// Calls `onChange` with `receiver` as context whenever a store the route reads changes.
    std::function<void(QObject *receiver, std::function<void()> onChange)> watchStores;

    /// Shows a brief message at the bottom of the screen (text, how long, key).
    std::function<void(const QString &text, std::chrono::milliseconds duration, const QString &key)> showNotice;

    // the arrival answer and the guest join the gate starts
    std::function<void(ArrivalRole role)> chooseArrival;
    std::function<QCoro::Task<>()> continueAsGuest;
    /// Empty without a guest journey.
    std::function<void()> beginGuestJoin;
    std::function<QCoro::Task<>(QString link)> submitJoinLink;
};

/// What the gate is built on. The link, the mix store and the clock must outlive the gate; the rest
/// may be null.
struct RootGateContext
{
    Clock *clock = nullptr;
    WebSocketService *link = nullptr;
    MixStore *mixStore = nullptr;
    HostIdentity *hostIdentity = nullptr;
    OwnIpv4Snapshot *ownAddresses = nullptr;
    EngineBuildChecker *buildChecker = nullptr;
    MorvantMonitorView *monitor = nullptr;
    /// Pointed at the host of each dialled address.
    AlbumArtService *albumArt = nullptr;
    /// Every dial goes through it; the gate's own dial hook is set there while the gate lives.
    PhoneSessionOwner *phoneSession = nullptr;

    /// The saved address (`loadSettings`), its save and the first-run flag.
    std::function<QCoro::Task<QString>()> loadSettings;
    std::function<QCoro::Task<>(QString address)> saveServerAddress;
    std::function<QCoro::Task<bool>()> hasCompletedFirstRun;
    /// Replaces what `loadSettings` answers, for this run only.
    std::optional<QString> addressOverride;

    RootGateNeighbours neighbours;
};

/// The root gate's service side: from the moment it exists it dials the engine, runs the connect
/// clocks, decides after every handshake whether the engine may be driven and hydrates the host's
/// state; its `decide` picks the screen. It owns the link's after-connect hooks while it lives and
/// closes the link when it goes. UI thread; every clock on the context's clock.
class RootGate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kGiveUp{8};
    static constexpr std::chrono::seconds kGiveUpLoopback{180};
    static constexpr std::chrono::seconds kSlow{4};
    static constexpr std::chrono::seconds kLocalEngine{6};
    static constexpr std::chrono::seconds kLost{120};
    static constexpr std::chrono::seconds kWorkerStart{240};
    static constexpr std::chrono::seconds kUpdateNudge{3600};
    static constexpr std::chrono::seconds kHostNotice{8};
    static constexpr std::chrono::seconds kPairedNotice{6};

    explicit RootGate(RootGateContext context, QObject *parent = nullptr);
    ~RootGate() override;

    /// One build: the route for the current state, read afresh from the stores.
    RouteDecision decide();
    [[nodiscard]] RouteFacts facts() const;
    [[nodiscard]] const RootGateFields &fields() const { return m_fields; }

    [[nodiscard]] const EngineBuildVerdict &engineBuild() const { return m_engineBuild; }
    [[nodiscard]] std::int64_t verifiedConnection() const { return m_verifiedConnection; }
    [[nodiscard]] bool hydrationDeferred() const { return m_hydrationDeferred; }
    [[nodiscard]] std::optional<MorvantPage> monitorPage() const { return m_monitorPage; }

    /// Reads the launch extras and the saved address and dials; the settings error screen's retry
    /// runs it again.
    QCoro::Task<> initServices();
    /// Arms the clocks for `address` and dials it.
    void connect(const QString &address);
    /// The user chose a host: dial it (loopback when it is this computer), then save it as picked.
    QCoro::Task<> onHostPicked(QString address);
    /// The first-run wizard finished; `handOff` when its first mix started.
    void onWizardFinished(bool handOff);
    /// Starts the guest join journey: continues as a guest first where the account still asks, records
    /// the arrival role "join", then begins the journey and submits `link` once it runs.
    QCoro::Task<> startGuestJoin(std::optional<QString> link = std::nullopt);
    /// The arrival chooser's answer: "join" starts the guest join, any other role is recorded.
    void onArrivalChosen(ArrivalRole role);
    /// A computer picked in the waiting room: this device becomes its remote, then dials it.
    QCoro::Task<> onWaitingRoomHostPicked(QString address);

    /// The link's after-connect operation (public for the link's hook and for tests).
    QCoro::Task<> afterHostConnect();

signals:
    /// The state the route reads changed: build again.
    void changed();
    /// A connection's hydration went out (the boot state applied, the missing reads sent).
    void hydrated();

private:
    void armConnectUi(const QString &address, const std::function<void()> &dial);
    void restartClock(std::unique_ptr<Timer> &timer, std::chrono::milliseconds interval, void (RootGate::*onExpiry)());
    void giveUpExpired();
    void slowExpired();
    void localEngineExpired();
    void lostExpired();
    void workerStartExpired();

    void onWsStatusChanged();
    void onSocketConnected();
    void noteHostReached();
    void onEngineStartupChanged();
    void applyEngineStartup(const EngineStartupStatus &report, bool rebuild);
    void onHelperChanged();
    void adoptSupersededAddress(const QString &address);

    [[nodiscard]] bool engineBuildCheckApplies(bool logSkip) const;
    std::optional<QCoro::Task<bool>> holdForBuildCheck();
    QCoro::Task<bool> engineBuildAllowsDriving();
    void setEngineBuild(const EngineBuildVerdict &verdict);
    void bindAccountToLocalEngine();
    QCoro::Task<> bindAndNotice(std::function<bool()> canBind);
    QCoro::Task<> hydrateHostSurfaces();
    void sendFallbacks(const std::set<QString> &applied);
    QCoro::Task<> afterReregistration();
    void showNotice(const std::optional<QString> &text, std::chrono::milliseconds duration, const QString &key);
    QCoro::Task<> restoreFirstRunCompletion();
    QCoro::Task<> runLaunchJoin(QString host, QString secret);
    /// Continues as a guest when the account still asks for its first-run choice.
    QCoro::Task<> continueAsGuestIfAsked();
    /// Records `role` when an arrival store is there and holds another.
    void chooseArrivalUnlessAlready(ArrivalRole role);
    [[nodiscard]] bool guestIdle() const;
    [[nodiscard]] bool shown() const { return !m_disposed; }
    void rebuild() { emit changed(); }

    RootGateContext m_context;
    QPointer<WebSocketService> m_link;
    RootGateFields m_fields;
    EngineBuildVerdict m_engineBuild;
    std::int64_t m_verifiedConnection = -1;
    bool m_hydrationDeferred = false;
    std::optional<MorvantPage> m_monitorPage;
    std::optional<std::pair<QString, QString>> m_launchJoin;
    std::function<void(const QString &)> m_keptAddressAdopted;
    bool m_disposed = false;

    std::unique_ptr<Timer> m_giveUp;
    std::unique_ptr<Timer> m_slow;
    std::unique_ptr<Timer> m_localEngine;
    std::unique_ptr<Timer> m_lost;
    std::unique_ptr<Timer> m_workerStart;
    std::unique_ptr<Timer> m_updateNudge;
};
