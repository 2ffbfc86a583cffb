#pragma once

class AccountHostsStore;
class AccountStore;
class AlbumArtService;
class ArrivalStore;
class CatalogProcessingStore;
class EligiblePoolStore;
class EngineEventLogStore;
struct FirstPackFactory;
class FirstMashupReadyNotice;
class ExpertModePreference;
class HostCollectionsProvider;
class FollowDetachPreference;
class GuestAccessStore;
class GuestSessionPhaseSource;
class GuestSessionStore;
class GuestWifiCredentials;
class LibraryFilesStore;
class LibraryFilterStore;
class LibraryStore;
class LiveMixOrientationPreference;
class MixLibraryStore;
class MixOverviewStore;
class MixStartIntent;
class MixStatusStore;
class MixStore;
class MorvantMonitor;
class MusicFoldersStore;
class NewMixAttention;
class PairedDevicesStore;
class HostDiscoveryService;
class PhoneSessionOwner;
class PlaylistStore;
class ProcessingPostureStore;
class QueryLibraryStore;
class QueuedDropsStore;
class ReadinessStore;
class RegenerateStore;
class RequestStore;
class TipsSwitch;
class TranscribeStore;
class TutorialController;
class UpdateNudgeStore;

/// The long-lived stores, created once at start-up and handed to every screen's constructor.
/// A null member turns off the feature that reads it.
struct AppStores
{
    MixStore *mixStore = nullptr;
    MixStatusStore *mixStatus = nullptr;
    MixStartIntent *mixStartIntent = nullptr;
    TranscribeStore *transcribe = nullptr;
    /// The app-lifetime one; each mix page makes its own as well.
    RegenerateStore *regenerate = nullptr;
    MixLibraryStore *mixLibrary = nullptr;
    MixOverviewStore *mixOverview = nullptr;
    QueuedDropsStore *queuedDrops = nullptr;
    RequestStore *requests = nullptr;
    PlaylistStore *playlists = nullptr;
    /// The app-wide filters; the panels and pickers make their own without the preferences.
    LibraryFilterStore *libraryFilter = nullptr;
    LibraryStore *library = nullptr;
    QueryLibraryStore *queryLibrary = nullptr;
    NewMixAttention *newMixAttention = nullptr;
    EngineEventLogStore *engineEventLog = nullptr;
    FollowDetachPreference *followDetach = nullptr;
    LiveMixOrientationPreference *liveMixOrientation = nullptr;
    ExpertModePreference *expertMode = nullptr;
    ReadinessStore *readiness = nullptr;
    CatalogProcessingStore *catalogProcessing = nullptr;
    EligiblePoolStore *eligiblePool = nullptr;
    ProcessingPostureStore *processingPosture = nullptr;
    MusicFoldersStore *musicFolders = nullptr;
    LibraryFilesStore *libraryFiles = nullptr;
    /// Resets itself with the host scope.
    AlbumArtService *albumArt = nullptr;
    /// The signed-in account's packs on the host (its store is null while signed out).
    HostCollectionsProvider *hostCollections = nullptr;
    MorvantMonitor *morvantMonitor = nullptr;
    AccountStore *accountStore = nullptr;
    AccountHostsStore *accountHosts = nullptr;
    /// The host's guest switch and join code, and the devices paired with it.
    GuestAccessStore *guestAccess = nullptr;
    PairedDevicesStore *pairedDevices = nullptr;
    /// How this device is used, loaded at start-up.
    ArrivalStore *arrival = nullptr;
    /// This device's journey into another computer's mix, its phase for the parts that re-read on a
    /// reconnect, and which flow owns the engine session.
    GuestSessionStore *guestSession = nullptr;
    GuestSessionPhaseSource *guestPhase = nullptr;
    PhoneSessionOwner *phoneSession = nullptr;
    /// The join-time lookup of a host by install id on the local network.
    HostDiscoveryService *joinDiscovery = nullptr;
    /// The guest Wi-Fi's name and password, as the host last saved them.
    GuestWifiCredentials *guestWifi = nullptr;
    UpdateNudgeStore *updateNudge = nullptr;
    /// The tips switch of this device (the tutorial controller); no tips row without it.
    TipsSwitch *tips = nullptr;
    /// The first-run starter pack's controller and panels; null: no pack offer.
    const FirstPackFactory *firstPack = nullptr;
    /// The tip engine and the first-mashup ready notice.
    TutorialController *tutorial = nullptr;
    FirstMashupReadyNotice *firstMashupReady = nullptr;
};
