/*
 * Decides when a one-time notice may show: it must be loaded, armed and not closed, with a song
 * finished and no broken banner up. Signals from the two stores, as well as load, armForPosture
 * and close, lead to recompute, the one place that sets the visible flag. The armed and done flags
 * are kept in preferences under two keys, so they outlast the run.
 */
#include "services/tutorial/first_mashup_ready_notice.h"

#include "kit/preferences.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/library/catalog_processing_store.h"

namespace {
const QString kArmedKey = QStringLiteral("first_mashup_ready_notice_armed");
const QString kDoneKey = QStringLiteral("first_mashup_ready_notice_done");
} // namespace

FirstMashupReadyNotice::FirstMashupReadyNotice(CatalogProcessingStore *processing, TutorialController *tutorial,
                                               Preferences *preferences, QObject *parent)
    : QObject(parent)
    , m_processing(processing)
    , m_tutorial(tutorial)
    , m_pendingPreferences(preferences)
{
    if (processing)
        m_connections.push_back(connect(processing, &CatalogProcessingStore::changed, this, [this] { recompute(); }));
    if (tutorial) {
        if (auto *inputs = tutorial->precedenceInputs())
            m_connections.push_back(
                connect(inputs, &TutorialPrecedenceInputs::changed, this, [this] { recompute(); }));
    }
}

FirstMashupReadyNotice::~FirstMashupReadyNotice()
{
    dispose();
}

QCoro::Task<> FirstMashupReadyNotice::load()
{
    if (m_disposed)
        co_return;
    // Until this assignment armForPosture finds m_preferences null and arms in memory only, which
    // is why the flags are merged with "or" below instead of being overwritten.
    m_preferences = m_pendingPreferences;
    bool storedArmed = false;
    if (m_preferences) {
        m_done = m_done || m_preferences->getBool(kDoneKey).value_or(false);
        storedArmed = m_preferences->getBool(kArmedKey).value_or(false);
        // Armed before the load: keep it for later launches.
        if (m_armed && !storedArmed && !m_done)
            m_preferences->setBool(kArmedKey, true);
    }
    m_armed = m_armed || storedArmed;
    m_loaded = true;
    recompute();
}

void FirstMashupReadyNotice::armForPosture(const std::optional<QString> &posture)
{
    // A missing posture compares unequal to the string, so it leaves here too.
    if (m_disposed || posture != QStringLiteral("fast_start") || m_armed || m_done)
        return;
    m_armed = true;
    if (m_preferences)
        m_preferences->setBool(kArmedKey, true);
    recompute();
}

void FirstMashupReadyNotice::close()
{
    if (m_disposed || m_done)
        return;
    m_done = true;
    if (m_preferences) {
        m_preferences->setBool(kDoneKey, true);
        // Once done is stored the armed flag has no effect, since recompute rejects a done notice
        // whatever m_armed says.
        m_preferences->remove(kArmedKey);
    }
    recompute();
}

void FirstMashupReadyNotice::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
}

void FirstMashupReadyNotice::recompute()
{
    if (m_disposed)
        return;
    const bool songDone = m_processing && m_processing->state().done >= 1;
    const bool banner = m_tutorial && m_tutorial->brokenBannerVisible();
    // The banner hides the notice without using it up: m_done stays false, so the notice returns
    // when the banner goes.
    const bool next = m_loaded && m_armed && !m_done && songDone && !banner;
    if (next == m_visible)
        return;
    m_visible = next;
    emit changed();
}
