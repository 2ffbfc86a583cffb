/*
 * Moves a stored preference from its old key to the current one, then reads or removes it there.
 * The two getters and `removeWithLegacy` await `migrateLegacyPrefKey` first, so the move happens
 * when a key is first used, and once it has succeeded later calls find no legacy entry to move.
 * The order is copy, sync, remove, sync, so a failed copy leaves the old value in place.
 */
#include "kit/pref_migration.h"

#include "kit/preferences.h"

#include <QMetaType>
#include <QVariant>

#include <array>
#include <stdexcept>
#include <utility>

namespace {

// Current key first, legacy key second. A key needs its pair here before it can be passed to the
// functions below, which throw for one that is not listed.
constexpr std::array<std::pair<const char *, const char *>, 4> kLegacyKeys{{
    {"tavolune_server_address", "kelvaran_server_address"},
    {"tavolune_mix_quality", "kelvaran_mix_quality"},
    {"tavolune_live_theme", "kelvaran_live_theme"},
    {"tavolune_first_run_complete", "kelvaran_first_run_complete"},
}};

QString legacyKeyFor(const QString &key)
{
    for (const auto &[current, legacy] : kLegacyKeys) {
        if (key == QLatin1String(current))
            return QString::fromLatin1(legacy);
    }
    throw std::invalid_argument("Invalid argument (key): no legacy key is registered for \"" + key.toStdString()
                                + "\"");
}

// Copies with the setter of the value's own type, so a whole number stays a whole number.
void copyTyped(Preferences &preferences, const QString &key, const QString &legacyKey, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        preferences.setString(key, value.toString());
        return;
    case QMetaType::Bool:
        preferences.setBool(key, value.toBool());
        return;
    case QMetaType::LongLong:
        preferences.setInt(key, value.toLongLong());
        return;
    case QMetaType::Double:
        preferences.setDouble(key, value.toDouble());
        return;
    case QMetaType::QStringList:
        preferences.setStringList(key, value.toStringList());
        return;
    // `Preferences::get` answers an invalid variant for an entry that is present but does not
    // decode, so such a legacy entry ends here and stays stored.
    default:
        throw std::logic_error("legacy pref " + legacyKey.toStdString() + " holds unmigratable type "
                               + (value.isValid() ? value.typeName() : "unknown"));
    }
}

} // namespace

QCoro::Task<> migrateLegacyPrefKey(Preferences &preferences, QString key)
{
    const QString legacyKey = legacyKeyFor(key);
    if (!preferences.containsKey(legacyKey))
        co_return;
    // The current key wins when both are present: its entry stays and the legacy one is dropped
    // uncopied.
    if (!preferences.containsKey(key)) {
        copyTyped(preferences, key, legacyKey, preferences.get(legacyKey));
        // The legacy value is removed only once its copy is known to be on disk.
        if (!preferences.sync())
            throw std::logic_error("the preferences store did not write " + key.toStdString() + "; "
                                   + legacyKey.toStdString() + " is kept");
    }
    preferences.remove(legacyKey);
    preferences.sync();
}

QCoro::Task<std::optional<QString>> migratedGetString(Preferences &preferences, QString key)
{
    QCoro::Task<> migrating = migrateLegacyPrefKey(preferences, key);
    co_await std::move(migrating);
    co_return preferences.getString(key);
}

QCoro::Task<std::optional<bool>> migratedGetBool(Preferences &preferences, QString key)
{
    QCoro::Task<> migrating = migrateLegacyPrefKey(preferences, key);
    co_await std::move(migrating);
    co_return preferences.getBool(key);
}

QCoro::Task<> removeWithLegacy(Preferences &preferences, QString key)
{
    // Removing the current key alone would let the next migration find the legacy value and bring
    // it back.
    QCoro::Task<> migrating = migrateLegacyPrefKey(preferences, key);
    co_await std::move(migrating);
    preferences.remove(key);
    preferences.sync();
}
