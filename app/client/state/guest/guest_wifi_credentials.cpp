/*
 * Saves and reloads the guest Wi-Fi name and password across two places, the preferences and the
 * secure store. save() also records whether the password is empty, and load() uses that mark to
 * skip the secure store for an open network. Neither touches a member after its wait.
 */
#include "state/guest/guest_wifi_credentials.h"

#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "kit/secure_store.h"

namespace {

const QString kGuestWifiCredentialsTag = QStringLiteral("guest-access");

} // namespace

GuestWifiCredentials::GuestWifiCredentials(Preferences &preferences, SecureStore *secrets)
    : m_preferences(preferences)
    , m_secrets(secrets)
{}

QCoro::Task<GuestWifiFields> GuestWifiCredentials::load()
{
    GuestWifiFields fields;
    // The mark counts only together with a name; without one, the secure store is still asked.
    fields.ssid = m_preferences.getString(kSsidKey).value_or(QString());
    // An open network has no password to ask the secure store for, which may not answer.
    if (!fields.ssid.isEmpty() && m_preferences.getBool(kOpenKey).value_or(false))
        co_return fields;
    if (!m_secrets) {
        fields.passwordUnread = !fields.ssid.isEmpty();
        co_return fields;
    }
    const SecureStore::Answer answer = co_await m_secrets->read(kPasswordName);
    // A status other than Ok or Failed leaves the password empty and unmarked, so it isn't
    // reported as unread.
    if (answer.status == SecureStore::Status::Ok) {
        fields.password = answer.value;
    } else if (answer.status == SecureStore::Status::Failed) {
        AppLog::w(kGuestWifiCredentialsTag, QStringLiteral("could not read the guest Wi-Fi password"), answer.error);
        fields.passwordUnread = !fields.ssid.isEmpty();
    }
    co_return fields;
}

QCoro::Task<bool> GuestWifiCredentials::save(QString ssid, std::optional<QString> password)
{
    m_preferences.setString(kSsidKey, ssid.trimmed());
    if (!password)
        co_return true;
    // Written before the secure store is tried, so an open network is recognised by load() even on
    // a device without one, although save() then returns false.
    m_preferences.setBool(kOpenKey, password->isEmpty());
    if (!m_secrets) {
        AppLog::w(kGuestWifiCredentialsTag, QStringLiteral("no secure store on this device — the guest Wi-Fi password is not kept"));
        co_return false;
    }
    // An empty password is written as well, so that it replaces the one stored earlier.
    const SecureStore::Answer answer = co_await m_secrets->write(kPasswordName, *password);
    if (answer.status == SecureStore::Status::Failed) {
        AppLog::e(kGuestWifiCredentialsTag, QStringLiteral("could not keep the guest Wi-Fi password"), answer.error);
        co_return false;
    }
    co_return true;
}
