#pragma once

#include "main/app_stores.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <memory>

class EngineEventLogStore;
class ExpertModePreference;
class FollowDetachPreference;
class HostScope;
class LiveMixOrientationPreference;
class MixStatusStore;
class MixStore;
class Preferences;

/// `AppStores` made of real stores on a virtual clock and preferences in a temporary file. Stores
/// that do not exist yet stay null, which the screens treat as "feature off".
class TestStores
{
public:
    TestStores();
    ~TestStores();
    TestStores(const TestStores &) = delete;
    TestStores &operator=(const TestStores &) = delete;

    [[nodiscard]] const AppStores &stores() const { return m_stores; }
    [[nodiscard]] VirtualClock &clock() { return m_clock; }
    [[nodiscard]] HostScope &hostScope() { return *m_hostScope; }
    [[nodiscard]] Preferences &preferences() { return *m_preferences; }
    [[nodiscard]] MixStore &mixStore() { return *m_mixStore; }
    [[nodiscard]] MixStatusStore &mixStatus() { return *m_mixStatus; }
    [[nodiscard]] ExpertModePreference &expertMode() { return *m_expertMode; }

    /// Makes the connection a guest's (or a host's again).
    void setGuest(bool guest);

private:
    QTemporaryDir m_dir;
    VirtualClock m_clock;
    std::unique_ptr<HostScope> m_hostScope;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<MixStore> m_mixStore;
    std::unique_ptr<MixStatusStore> m_mixStatus;
    std::unique_ptr<EngineEventLogStore> m_eventLog;
    std::unique_ptr<FollowDetachPreference> m_followDetach;
    std::unique_ptr<LiveMixOrientationPreference> m_liveMixOrientation;
    std::unique_ptr<ExpertModePreference> m_expertMode;
    AppStores m_stores;
};
