#pragma once

#include "kit/log/app_log_sink.h"
#include "main/account_rows.h"
#include "main/diagnostics_rows.h"
#include "main/app_stores.h"
#include "main/morvant_start.h"
#include "main/root_gate.h"
#include "services/engine_link/link_transport.h"
#include "services/guest/service_browser.h"
#include "services/identity/install_identity.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ConnectivityMonitor;
class ConnectivityWatcher;
class EngineBuildChecker;
class EngineEventLogPersistence;
class EngineEventLogStore;
class ExpertModePreference;
class FollowDetachPreference;
struct GuestRows;
class HostCollectionsProvider;
class HostIdentity;
class HostScope;
class LibraryFilterStore;
class LibraryStore;
class LiveMixOrientationPreference;
struct LibraryDataStores;
class MixLibraryStore;
class MixOverviewStore;
class MixStartIntent;
class MixStatusStore;
class MixStore;
class NewMixAttention;
class OwnIpv4Snapshot;
class PackAccountSource;
class PlaylistStore;
class Preferences;
class QueryLibraryStore;
class QueuedDropsStore;
class RegenerateStore;
class RequestStore;
class TranscribeStore;
class TutorialRows;
class WebSocketService;
class FolderPicker;

/// What the start-up runs on. Every member may stay empty: the product's defaults are the system
/// clock, the platform's preference store, real WebSocket connections, the platform's connectivity
/// monitor and the application support folder.
struct BootOptions
{
    Clock *clock = nullptr;
    /// Must outlive the client when given.
    Preferences *preferences = nullptr;
    LinkTransportFactory transports;
    std::function<std::unique_ptr<ConnectivityMonitor>()> connectivityMonitor;
    AppLogDirectoryLookup supportDirectory;
    /// The build checker; the one for this executable when empty.
    std::function<std::unique_ptr<EngineBuildChecker>(Clock &clock)> buildChecker;
    /// Replaces the saved engine address for this run (the environment's, in the product).
    std::optional<QString> engineAddressOverride;
    /// Where the supervisor's control API is asked; its own port on loopback when empty.
    std::optional<QUrl> morvantBaseUri;
    /// What the account rows run on.
    AccountRowOptions account;
    /// The local network's service browser of the guest join; Avahi's when empty.
    ServiceBrowserFactory serviceBrowsers;
    /// Runs the application root once every object exists (the desktop host shows it).
    std::function<void()> runApp;
    /// The platform's folder picker; none: typed folder paths only.
    std::shared_ptr<FolderPicker> folderPicker;
};

/// Every long-lived object of the client, made once by `mainZoneBody` and never replaced. A row that
/// another part of the client has not built yet stays null in `stores()`.
class BootedClient
{
public:
    BootedClient();
    ~BootedClient();
    BootedClient(const BootedClient &) = delete;
    BootedClient &operator=(const BootedClient &) = delete;

    [[nodiscard]] const AppStores &stores() const { return m_stores; }
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] Clock &clock() const { return *m_clock; }
    [[nodiscard]] Preferences &preferences() const { return *m_preferences; }
    [[nodiscard]] WebSocketService *link() const { return m_link.get(); }
    [[nodiscard]] FolderPicker *folderPicker() const { return m_folderPicker.get(); }
    [[nodiscard]] HostScope *hostScope() const { return m_hostScope.get(); }
    [[nodiscard]] InstallIdentity *installIdentity() const { return m_installIdentity.get(); }
    [[nodiscard]] HostIdentity *hostIdentity() const { return m_hostIdentity.get(); }
    /// Browsers for the screens that look for hosts themselves (the test's scripted ones, else Avahi's).
    [[nodiscard]] const ServiceBrowserFactory &serviceBrowsers() const { return m_serviceBrowsers; }
    [[nodiscard]] const InstallIdentityBoot &installBoot() const { return m_installBoot; }
    [[nodiscard]] EngineBuildChecker *buildChecker() const { return m_buildChecker.get(); }
    [[nodiscard]] OwnIpv4Snapshot *ownAddresses() const { return m_ownAddresses.get(); }
    [[nodiscard]] EngineEventLogPersistence *eventLogPersistence() const { return m_eventLogPersistence.get(); }
    [[nodiscard]] ConnectivityWatcher *connectivity() const { return m_connectivity.get(); }
    [[nodiscard]] const MorvantParts &morvant() const { return m_morvant; }
    [[nodiscard]] AccountStore *accountStore() const { return m_account ? m_account->store() : nullptr; }
    [[nodiscard]] AccountRows *accountRows() const { return m_account.get(); }
    [[nodiscard]] DiagnosticsRows *diagnostics() const { return m_diagnostics.get(); }
    [[nodiscard]] TutorialRows *tutorialRows() const { return m_tutorialRows.get(); }

    /// What the root gate is built on: the link, its stores, the settings and the override.
    [[nodiscard]] RootGateContext rootGateContext() const;
    /// The end of a guest session: every host-scoped store forgets the host, the session's own ones
    /// included, each once; the scope forgets its host key.
    void resetHostScopedState();

private:
    friend QCoro::Task<> mainZoneBody(BootedClient &client, BootOptions options);

    Clock *m_clock = nullptr;
    std::unique_ptr<Preferences> m_ownPreferences;
    Preferences *m_preferences = nullptr;
    std::unique_ptr<InstallIdentity> m_installIdentity;
    InstallIdentityBoot m_installBoot;
    std::unique_ptr<HostIdentity> m_hostIdentity;
    ServiceBrowserFactory m_serviceBrowsers;
    std::unique_ptr<OwnIpv4Snapshot> m_ownAddresses;
    std::unique_ptr<HostScope> m_hostScope;
    std::unique_ptr<MixStore> m_mixStore;
    std::unique_ptr<RequestStore> m_requests;
    std::unique_ptr<PlaylistStore> m_playlists;
    std::unique_ptr<QueuedDropsStore> m_queuedDrops;
    std::unique_ptr<EngineEventLogStore> m_eventLog;
    std::unique_ptr<LibraryFilterStore> m_libraryFilter;
    std::unique_ptr<LibraryStore> m_library;
    std::unique_ptr<QueryLibraryStore> m_queryLibrary;
    std::unique_ptr<RegenerateStore> m_regenerate;
    std::unique_ptr<TranscribeStore> m_transcribe;
    std::unique_ptr<MixOverviewStore> m_mixOverview;
    std::unique_ptr<EngineEventLogPersistence> m_eventLogPersistence;
    std::unique_ptr<MixLibraryStore> m_mixLibrary;
    std::unique_ptr<MixStatusStore> m_mixStatus;
    std::unique_ptr<MixStartIntent> m_mixStartIntent;
    std::unique_ptr<NewMixAttention> m_newMixAttention;
    std::unique_ptr<FollowDetachPreference> m_followDetach;
    std::unique_ptr<LiveMixOrientationPreference> m_liveMixOrientation;
    std::unique_ptr<ExpertModePreference> m_expertMode;
    std::unique_ptr<ConnectivityWatcher> m_connectivity;
    std::unique_ptr<EngineBuildChecker> m_buildChecker;
    std::unique_ptr<WebSocketService> m_link;
    std::unique_ptr<LibraryDataStores> m_libraryData;
    std::unique_ptr<PackAccountSource> m_packAccounts;
    std::unique_ptr<HostCollectionsProvider> m_hostCollections;
    MorvantParts m_morvant;
    std::unique_ptr<AccountRows> m_account;
    std::unique_ptr<GuestRows> m_guest;
    std::unique_ptr<DiagnosticsRows> m_diagnostics;
    std::unique_ptr<TutorialRows> m_tutorialRows;
    std::optional<QString> m_addressOverride;
    std::shared_ptr<FolderPicker> m_folderPicker;
    AppStores m_stores;
    bool m_ready = false;
};

/// Routes every uncaught error to the application log as a "fatal" record of its kind; an error a
/// screen threw also goes on to the sink that was there before (or to standard error).
void installBootFatalSink();

/// The start-up, in its fixed order: identities, the log, the error handlers, the stores, the link
/// and its callbacks, then `options.runApp`. Waits only for the two identities; never fails (a failed
/// install identity runs unpersisted).
QCoro::Task<> mainZoneBody(BootedClient &client, BootOptions options);
