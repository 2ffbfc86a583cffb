#include "main/connection_settings.h"

#include "kit/preferences.h"

#include <QtGlobal>

#include <stdexcept>

QCoro::Task<QString> loadSettings(Preferences &preferences)
{
    co_return preferences.getString(kServerAddressKey).value_or(kDefaultServerAddress);
}

QCoro::Task<> saveServerAddress(Preferences &preferences, QString address)
{
    preferences.setString(kServerAddressKey, address);
    if (!preferences.sync())
        throw std::runtime_error("the preferences store refused the write");
    co_return;
}

QCoro::Task<bool> hasCompletedFirstRun(Preferences &preferences)
{
    co_return preferences.getBool(kFirstRunCompleteKey).value_or(false);
}

std::optional<QString> engineAddressOverride()
{
    const QString value = qEnvironmentVariable(kEngineAddressVariable).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}
