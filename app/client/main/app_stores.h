#pragma once

class EngineEventLogStore;
class MixStatusStore;
class MixStore;

/// The long-lived stores, created once at start-up and handed to every screen's constructor.
/// A null member turns off the feature that reads it.
struct AppStores
{
    MixStore *mixStore = nullptr;
    MixStatusStore *mixStatus = nullptr;
    EngineEventLogStore *engineEventLog = nullptr;
};
