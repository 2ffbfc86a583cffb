/*
 * Reads and stores the saved server address and the first-run flag, falling back to
 * kDefaultServerAddress and false when nothing is stored. Both writers await the legacy-key
 * migration first and throw when the store does not sync. The environment override is read apart
 * from the preferences and is not written to them.
 */
#include "main/connection_settings.h"

#include "kit/pref_migration.h"
#include "kit/preferences.h"

#include <QtGlobal>

#include <stdexcept>

QCoro::Task<QString> loadSettings(Preferences &preferences)
{
    QCoro::Task<std::optional<QString>> reading = migratedGetString(preferences, kServerAddressKey);
    co_return (co_await std::move(reading)).value_or(kDefaultServerAddress);
}

QCoro::Task<> saveServerAddress(Preferences &preferences, QString address)
{
    QCoro::Task<> migrating = migrateLegacyPrefKey(preferences, kServerAddressKey);
    // Finished before the write below, so the migration cannot run after it and meet the new
    // value.
    co_await std::move(migrating);
    preferences.setString(kServerAddressKey, address);
    if (!preferences.sync())
        throw std::runtime_error("the preferences store refused the write");
}

QCoro::Task<bool> hasCompletedFirstRun(Preferences &preferences)
{
    QCoro::Task<std::optional<bool>> reading = migratedGetBool(preferences, kFirstRunCompleteKey);
    co_return (co_await std::move(reading)).value_or(false);
}

QCoro::Task<> markFirstRunComplete(Preferences &preferences)
{
    QCoro::Task<> migrating = migrateLegacyPrefKey(preferences, kFirstRunCompleteKey);
    co_await std::move(migrating);
    preferences.setBool(kFirstRunCompleteKey, true);
    if (!preferences.sync())
        throw std::runtime_error("the preferences store refused the write");
}

std::optional<QString> engineAddressOverride()
{
    // " studio:7000 " comes out as "studio:7000"; a value of spaces trims to empty and counts as
    // unset.
    const QString value = qEnvironmentVariable(kEngineAddressVariable).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}
