/*
 * Builds the stores that widget tests run on and fills one AppStores table with pointers to them.
 * The preference objects share a single Preferences, and both mix stores share the one virtual
 * clock.
 */
#include "support/widgets/test_stores.h"

#include "kit/preferences.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"

TestStores::TestStores()
    : m_hostScope(std::make_unique<HostScope>())
    , m_preferences(std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("prefs.ini"))))
    , m_mixStore(std::make_unique<MixStore>(m_clock))
    , m_mixStatus(std::make_unique<MixStatusStore>(m_clock))
    , m_eventLog(std::make_unique<EngineEventLogStore>(*m_hostScope))
    , m_followDetach(std::make_unique<FollowDetachPreference>(*m_preferences))
    , m_liveMixOrientation(std::make_unique<LiveMixOrientationPreference>(*m_preferences))
    , m_expertMode(std::make_unique<ExpertModePreference>(*m_preferences))
{
    // The table only borrows: the unique_ptr members keep ownership, so these pointers are valid
    // no longer than this object.
    m_stores.mixStore = m_mixStore.get();
    m_stores.mixStatus = m_mixStatus.get();
    m_stores.engineEventLog = m_eventLog.get();
    m_stores.followDetach = m_followDetach.get();
    m_stores.liveMixOrientation = m_liveMixOrientation.get();
    m_stores.expertMode = m_expertMode.get();
}

// Defined here because deleting through unique_ptr needs the complete types, which the header only
// forward-declares.
TestStores::~TestStores() = default;

void TestStores::setGuest(bool guest)
{
    m_mixStore->setConnectionClass(guest ? ConnectionClass::Guest : ConnectionClass::Host);
}
