/*
 * Holds the dismissed offer keys as a string list in the preferences; a missing list reads as
 * empty, so the first dismissal creates it.
 */
#include "state/host_your_own_cta_store.h"

#include "kit/preferences.h"

void HostYourOwnCtaStore::markDismissed(Preferences &preferences, const std::optional<QString> &key)
{
    if (!key || key->isEmpty())
        return;
    QStringList dismissed = preferences.getStringList(kPrefKey).value_or(QStringList());
    // Returning here also spares a preference write.
    if (dismissed.contains(*key))
        return;
    dismissed.append(*key);
    preferences.setStringList(kPrefKey, dismissed);
}

bool HostYourOwnCtaStore::isDismissed(const Preferences &preferences, const QString &key)
{
    if (key.isEmpty())
        return false;
    return preferences.getStringList(kPrefKey).value_or(QStringList()).contains(key);
}
