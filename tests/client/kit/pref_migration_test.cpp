/*
 * Checks that settings stored under old kelvaran_ keys move to their tavolune_ names with value
 * and type intact. Each test gets its own INI file in a temporary folder; most seed a legacy key,
 * run a migrating read, write or removal, and then look at both keys. The migrating calls are
 * coroutine tasks, so awaitTask has to finish them before the store is inspected. The last two
 * tests cover refusals, where the error text and the surviving keys matter.
 */
#include "client/account/await_task.h"
#include "kit/pref_migration.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

const QString kAddress = QStringLiteral("tavolune_server_address");
const QString kLegacyAddress = QStringLiteral("kelvaran_server_address");
const QString kTheme = QStringLiteral("tavolune_live_theme");
const QString kLegacyTheme = QStringLiteral("kelvaran_live_theme");
const QString kFirstRun = QStringLiteral("tavolune_first_run_complete");
const QString kLegacyFirstRun = QStringLiteral("kelvaran_first_run_complete");

// Runs the task and turns a std::exception into its text. An empty string means that it finished
// without throwing; its result is dropped, and other exception types pass through to the test.
template<class T>
std::string failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

struct PrefMigrationTest : ::testing::Test
{
    // Declared before preferences, whose initialiser takes its path from it. Members are destroyed
    // in reverse order, so the store goes before the folder is deleted.
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
};

} // namespace

TEST_F(PrefMigrationTest, TheLegacyTextMovesUnlessTheCurrentKeyAlreadyHoldsOne)
{
    struct Case
    {
        const char *name;
        std::optional<QString> current, legacy;
        std::optional<QString> read;
    };
    const Case cases[] = {
        {"only legacy", std::nullopt, QStringLiteral("studio.lan:7000"), QStringLiteral("studio.lan:7000")},
        {"both: current wins", QStringLiteral("a:1"), QStringLiteral("b:2"), QStringLiteral("a:1")},
        {"only current", QStringLiteral("a:1"), std::nullopt, QStringLiteral("a:1")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One store serves all rows, so a key left by the row before would change the case under
        // test.
        preferences.clear();
        if (c.current)
            preferences.setString(kAddress, *c.current);
        if (c.legacy)
            preferences.setString(kLegacyAddress, *c.legacy);
        EXPECT_EQ(awaitTask(migratedGetString(preferences, kAddress)), c.read);
        EXPECT_FALSE(preferences.containsKey(kLegacyAddress));
        EXPECT_EQ(preferences.getString(kAddress), c.read);
        // A second launch reads the same from disk.
        Preferences reopened(preferences.fileName());
        EXPECT_FALSE(reopened.containsKey(kLegacyAddress));
        // The row with neither key expects the default address, localhost:6789.
        EXPECT_EQ(awaitTask(loadSettings(reopened)), c.read.value_or(QStringLiteral("localhost:6789")));
    }
}

TEST_F(PrefMigrationTest, ValuesKeepTheirOwnType)
{
    preferences.setBool(kLegacyFirstRun, true);
    EXPECT_EQ(awaitTask(migratedGetBool(preferences, kFirstRun)), true);
    EXPECT_EQ(preferences.getBool(kFirstRun), true);
    EXPECT_TRUE(awaitTask(hasCompletedFirstRun(preferences)));

    // A whole number is copied as one: a text read then finds nothing.
    preferences.setInt(kLegacyAddress, 6789);
    // The move happens even though the requested type doesn't match: the read is empty, yet 6789
    // now sits under the current key.
    EXPECT_EQ(awaitTask(migratedGetString(preferences, kAddress)), std::nullopt);
    EXPECT_EQ(preferences.getInt(kAddress), 6789);
    EXPECT_FALSE(preferences.containsKey(kLegacyAddress));
}

TEST_F(PrefMigrationTest, RemoveWithLegacyLeavesNeitherKey)
{
    // With just the legacy key set, removing the current name alone would let the next migrating
    // read bring sunset back.
    preferences.setString(kLegacyTheme, QStringLiteral("sunset"));
    awaitTask(removeWithLegacy(preferences, kTheme));
    EXPECT_FALSE(preferences.containsKey(kTheme));
    EXPECT_FALSE(preferences.containsKey(kLegacyTheme));
}

TEST_F(PrefMigrationTest, WritersMigrateBeforeTheirOwnWrite)
{
    // The write wins over an older legacy value, which must not come back on the next read.
    preferences.setString(kLegacyAddress, QStringLiteral("old.lan:6789"));
    awaitTask(saveServerAddress(preferences, QStringLiteral("new.lan:6789")));
    EXPECT_FALSE(preferences.containsKey(kLegacyAddress));
    EXPECT_EQ(awaitTask(loadSettings(preferences)), QStringLiteral("new.lan:6789"));

    // An older false must not survive as the answer once the run is marked complete.
    preferences.setBool(kLegacyFirstRun, false);
    awaitTask(markFirstRunComplete(preferences));
    EXPECT_FALSE(preferences.containsKey(kLegacyFirstRun));
    EXPECT_TRUE(awaitTask(hasCompletedFirstRun(preferences)));
}

TEST_F(PrefMigrationTest, RefusalsLeaveTheStoreAsItWas)
{
    preferences.setString(QStringLiteral("tavolune_expert_mode"), QStringLiteral("x"));
    // keys() captures names, not values, so the final comparison shows that no key was added or
    // dropped.
    const QStringList before = preferences.keys();
    const std::string error = failureOf(migrateLegacyPrefKey(preferences, QStringLiteral("tavolune_expert_mode")));
    EXPECT_NE(error.find("(key)"), std::string::npos) << error;
    EXPECT_NE(error.find("tavolune_expert_mode"), std::string::npos) << error;
    EXPECT_EQ(preferences.keys(), before);
}

TEST_F(PrefMigrationTest, ALegacyValueThatCannotBeCopiedStays)
{
    // A store on a path whose folder is a file keeps nothing it is given.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    // Opening for writing creates the file. Without it the path below could become a real folder,
    // and the store would then be writable.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences unwritable(dir.filePath(QStringLiteral("not-a-folder/prefs.ini")));
    unwritable.setString(kLegacyAddress, QStringLiteral("old.lan:6789"));
    EXPECT_NE(failureOf(migratedGetString(unwritable, kAddress)).find("kelvaran_server_address is kept"),
              std::string::npos);
    EXPECT_TRUE(unwritable.containsKey(kLegacyAddress));

    // A value that no longer decodes has no type to copy it with.
    {
        // Writing through QSettings bypasses the type tag that Preferences would add. The end of
        // the block destroys the object, which flushes the value before the store is opened again.
        QSettings raw(preferences.fileName(), QSettings::IniFormat);
        raw.setValue(kLegacyAddress, QStringLiteral("?:garbled"));
    }
    Preferences reopened(preferences.fileName());
    EXPECT_EQ(failureOf(migratedGetString(reopened, kAddress)),
              "legacy pref kelvaran_server_address holds unmigratable type unknown");
    EXPECT_TRUE(reopened.containsKey(kLegacyAddress));
}
