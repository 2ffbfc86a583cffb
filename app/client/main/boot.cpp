#include "main/boot.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/engine_build_check.h"
#include "services/host/local_lan_address.h"
#include "services/identity/host_identity.h"
#include "services/identity/log_identity_readers.h"
#include "state/engine_event_log_persistence.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"

#include <cstdio>

BootedClient::BootedClient() = default;

BootedClient::~BootedClient()
{
    // The log reads the identities from its writer thread: it must stop reading them first.
    AppLog::configure({});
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

RootGateContext BootedClient::rootGateContext() const
{
    RootGateContext context;
    context.clock = m_clock;
    context.link = m_link.get();
    context.mixStore = m_mixStore.get();
    context.hostIdentity = m_hostIdentity.get();
    context.ownAddresses = m_ownAddresses.get();
    context.buildChecker = m_buildChecker.get();
    Preferences *preferences = m_preferences;
    context.loadSettings = [preferences] { return loadSettings(*preferences); };
    context.saveServerAddress = [preferences](QString address) { return saveServerAddress(*preferences, address); };
    context.hasCompletedFirstRun = [preferences] { return hasCompletedFirstRun(*preferences); };
    context.addressOverride = m_addressOverride;
    if (m_account)
        m_account->fillNeighbours(context.neighbours, m_link.get());
    return context;
}

void BootedClient::resetHostScopedState()
{
    if (!m_hostScope)
        return;
    // The session's own stores, in this order; the readiness, catalog-processing and transcription
    // stores join here once they exist.
    std::vector<HostScopedStore *> extra;
    if (m_mixStatus)
        extra.push_back(m_mixStatus.get());
    m_hostScope->sessionEnded(QStringLiteral("the session ended"), extra);
}

void installBootFatalSink()
{
    const FatalHandler::Sink previous = AppLog::installFatalSink();
    const FatalHandler::Sink toLog = FatalHandler::setSink({});
    FatalHandler::setSink([toLog, previous](const FatalReport &report) {
        if (toLog)
            toLog(report);
        if (report.kind != QLatin1String("widget_error"))
            return;
        if (previous)
            previous(report);
        else
            std::fprintf(stderr, "widget error: %s\n%s\n", qPrintable(report.message), qPrintable(report.stack));
    });
}

QCoro::Task<> mainZoneBody(BootedClient &client, BootOptions options)
{
    client.m_clock = options.clock ? options.clock : &Clock::system();
    Clock &clock = *client.m_clock;
    if (options.preferences) {
        client.m_preferences = options.preferences;
    } else {
        client.m_ownPreferences = std::make_unique<Preferences>();
        client.m_preferences = client.m_ownPreferences.get();
    }
    Preferences &preferences = *client.m_preferences;

    // 3. The install identity; a failure boots unpersisted.
    client.m_installIdentity = std::make_unique<InstallIdentity>(preferences);
    InstallIdentity::setInstance(client.m_installIdentity.get());
    client.m_installBoot = co_await InstallIdentityBoot::boot(*client.m_installIdentity);

    // 4. The host identity.
    client.m_hostIdentity = std::make_unique<HostIdentity>(preferences, clock);
    client.m_hostIdentity->load();
    HostIdentity::setInstance(client.m_hostIdentity.get());

    // 5, 6. The log, then the install identity's failure into it; from here on uncaught errors are
    // records of the log.
    AppLog::configure({&clock, options.supportDirectory, hostIdReaderOf(*client.m_hostIdentity),
                       installReaderOf(*client.m_installIdentity)});
    installBootFatalSink();
    fireAndForget(AppLog::initialize(client.m_installBoot.installClass, client.m_installBoot.installId),
                  QStringLiteral("app log start"));
    client.m_installBoot.reportFailure();

    // 8. This computer's own addresses, which the root gate reads before it dials.
    client.m_ownAddresses = std::make_unique<OwnIpv4Snapshot>();
    client.m_ownAddresses->warm();

    // 10. The global handlers (a terminate, a fatal toolkit message).
    installGlobalErrorHandlers();

    // 12. The store rows that exist, in their order.
    client.m_hostScope = std::make_unique<HostScope>();
    HostScope::setInstance(client.m_hostScope.get());
    client.m_hostScope->setInstallIdLookup([identity = client.m_hostIdentity.get()](const QString &address) {
        return identity->lastLearnedIdFor(address);
    });
    client.m_mixStore = std::make_unique<MixStore>(clock);
    client.m_eventLog = std::make_unique<EngineEventLogStore>(*client.m_hostScope);
    client.m_eventLogPersistence = std::make_unique<EngineEventLogPersistence>(
        options.supportDirectory ? options.supportDirectory() : EngineEventLogPersistence::defaultFolder());
    client.m_mixStatus = std::make_unique<MixStatusStore>(clock);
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
    // address is saved once its handshake completed; rediscovery and the album art's address wait for
    // the guest and album-art code.
    client.m_buildChecker = options.buildChecker ? options.buildChecker(clock)
                                                 : EngineBuildChecker::forThisExecutable(clock);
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
    client.m_link->hooks.rediscovery.onAddressConfirmed = [&preferences](const QString &address) {
        fireAndForget(saveServerAddress(preferences, address), QStringLiteral("save the confirmed address"));
    };

    client.m_addressOverride = options.engineAddressOverride;
    client.m_stores.mixStore = client.m_mixStore.get();
    client.m_stores.mixStatus = client.m_mixStatus.get();
    client.m_stores.engineEventLog = client.m_eventLog.get();
    client.m_stores.followDetach = client.m_followDetach.get();
    client.m_stores.liveMixOrientation = client.m_liveMixOrientation.get();
    client.m_stores.expertMode = client.m_expertMode.get();
    client.m_stores.accountStore = client.m_account->store();
    client.m_stores.accountHosts = client.m_account->hosts();
    client.m_ready = true;

    // 25. The application root.
    if (options.runApp)
        options.runApp();
}
