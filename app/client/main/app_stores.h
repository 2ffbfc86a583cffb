#pragma once

class EngineEventLogStore;
class ExpertModePreference;
class FollowDetachPreference;
class LiveMixOrientationPreference;
class MixStatusStore;
class MixStore;

/// The long-lived stores, created once at start-up and handed to every screen's constructor.
/// A null member turns off the feature that reads it.
struct AppStores
{
    MixStore *mixStore = nullptr;
    MixStatusStore *mixStatus = nullptr;
    EngineEventLogStore *engineEventLog = nullptr;
    FollowDetachPreference *followDetach = nullptr;
    LiveMixOrientationPreference *liveMixOrientation = nullptr;
    ExpertModePreference *expertMode = nullptr;
};
