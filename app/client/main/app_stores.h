#pragma once

class EngineEventLogStore;

/// The long-lived stores, created once at start-up and handed to every screen's constructor.
/// A null member turns off the feature that reads it.
struct AppStores {
    EngineEventLogStore *engineEventLog = nullptr;
};
