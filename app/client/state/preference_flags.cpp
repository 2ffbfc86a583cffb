/*
 * Holds on/off choices of the user, each under its own preference key. load() fetches the stored
 * value later through applyLoaded(), setAndStore() takes a new one, and m_touched keeps a late
 * load from undoing the user's choice.
 */
#include "state/preference_flags.h"

#include "kit/fatal_handler.h"
#include "kit/preferences.h"
#include "state/mix/mix_store.h"

#include <QPointer>
#include <QTimer>

PreferenceFlag::PreferenceFlag(Preferences &preferences, QString key, bool defaultValue, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_key(std::move(key))
    , m_value(defaultValue)
{}

void PreferenceFlag::load()
{
    QTimer::singleShot(0, this, [guard = QPointer<PreferenceFlag>(this)] {
        if (guard)
            runGuarded([&] { guard->applyLoaded(); }, "preference flag load");
    });
}

// With a default of true and false stored, an untouched flag emits changed() and then loaded();
// loaded() comes even when nothing is stored.
void PreferenceFlag::applyLoaded()
{
    const std::optional<bool> stored = m_preferences.getBool(m_key);
    if (!m_touched && stored && *stored != m_value) {
        m_value = *stored;
        emit changed();
    }
    emit loaded();
}

void PreferenceFlag::setAndStore(bool value)
{
    m_touched = true;
    if (value != m_value) {
        m_value = value;
        emit changed();
    }
    // Written even when the value did not change, so a choice equal to the default is stored as
    // well.
    m_preferences.setBool(m_key, value);
}

ExpertModePreference::ExpertModePreference(Preferences &preferences, QObject *parent)
    : PreferenceFlag(preferences, kKey, false, parent)
{}

LiveMixOrientationPreference::LiveMixOrientationPreference(Preferences &preferences, QObject *parent)
    : PreferenceFlag(preferences, kKey, true, parent)
{}

FollowDetachPreference::FollowDetachPreference(Preferences &preferences, QObject *parent)
    : PreferenceFlag(preferences, kKey, false, parent)
{}

// Without a mixStore the preference alone decides.
bool expertModeOf(const MixStore *mixStore, const ExpertModePreference *preference)
{
    if (mixStore && mixStore->connection().connectionClass == ConnectionClass::Guest)
        return false;
    return preference && preference->value();
}
