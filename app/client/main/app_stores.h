#pragma once

class AccountHostsStore;
class AccountStore;
class EngineEventLogStore;
class ExpertModePreference;
class FollowDetachPreference;
class LiveMixOrientationPreference;
class MixLibraryStore;
class MixOverviewStore;
class MixStartIntent;
class MixStatusStore;
class MixStore;
class NewMixAttention;
class QueuedDropsStore;
class RegenerateStore;
class RequestStore;
class TranscribeStore;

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
    NewMixAttention *newMixAttention = nullptr;
    EngineEventLogStore *engineEventLog = nullptr;
    FollowDetachPreference *followDetach = nullptr;
    LiveMixOrientationPreference *liveMixOrientation = nullptr;
    ExpertModePreference *expertMode = nullptr;
    AccountStore *accountStore = nullptr;
    AccountHostsStore *accountHosts = nullptr;
};
