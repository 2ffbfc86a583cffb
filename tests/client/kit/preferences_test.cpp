/*
 * Checks that Preferences keeps values, their types and their key names intact across an INI file.
 * Round-trip tests write and sync with one instance, then read with a second one after the first
 * is gone. Damaged entries are planted through a raw QSettings on the same path. Change signals
 * are collected in a list, which shows the calls that announce something.
 */
#include "kit/preferences.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class PreferencesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("prefs.ini")); }
};

TEST_F(PreferencesTest, ValuesKeepTheirTypeInAFreshInstance)
{
    {
        Preferences writer(path());
        // As plain INI text, the integer 2 and the string 2 look alike, so the type has to be
        // stored with the value. QSettings also reads a one-element list back as a string and
        // splits unquoted text at commas, which the entries one, tricky and commas probe.
        writer.setInt(QStringLiteral("int"), 2);
        writer.setDouble(QStringLiteral("real"), 2.0);
        writer.setString(QStringLiteral("text"), QStringLiteral("2"));
        writer.setBool(QStringLiteral("flag"), true);
        writer.setStringList(QStringLiteral("one"), {QStringLiteral("only")});
        writer.setStringList(QStringLiteral("tricky"), {QStringLiteral("a,b"), QStringLiteral("\"q\""), QString()});
        writer.setString(QStringLiteral("commas"), QStringLiteral("x, y"));
        // Stops here if the write fails, since the reads below would then report misleading
        // mismatches.
        ASSERT_TRUE(writer.sync());
    }
    Preferences reader(path());
    EXPECT_EQ(reader.get(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reader.get(QStringLiteral("real")).typeId(), QMetaType::Double);
    EXPECT_EQ(reader.get(QStringLiteral("text")).typeId(), QMetaType::QString);
    EXPECT_EQ(reader.get(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    EXPECT_EQ(reader.get(QStringLiteral("one")).typeId(), QMetaType::QStringList);

    EXPECT_EQ(reader.getInt(QStringLiteral("int")), 2);
    EXPECT_EQ(reader.getDouble(QStringLiteral("real")), 2.0);
    EXPECT_EQ(reader.getString(QStringLiteral("text")), QStringLiteral("2"));
    EXPECT_EQ(reader.getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(reader.getStringList(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    EXPECT_EQ(reader.getStringList(QStringLiteral("tricky")),
              (QStringList{QStringLiteral("a,b"), QStringLiteral("\"q\""), QString()}));
    EXPECT_EQ(reader.getString(QStringLiteral("commas")), QStringLiteral("x, y"));
}

TEST_F(PreferencesTest, AWrongTypeReadsAsAbsent)
{
    Preferences prefs(path());
    // The getters return optionals, so the checks ask whether a value came back at all. The
    // integer 2 is not converted to 2.0, text or true.
    prefs.setInt(QStringLiteral("k"), 2);
    EXPECT_FALSE(prefs.getDouble(QStringLiteral("k")));
    EXPECT_FALSE(prefs.getString(QStringLiteral("k")));
    EXPECT_FALSE(prefs.getBool(QStringLiteral("k")));
    EXPECT_FALSE(prefs.getInt(QStringLiteral("absent")));
}

TEST_F(PreferencesTest, HandEditedOrDamagedValuesReadAsAbsent)
{
    {
        QSettings raw(path(), QSettings::IniFormat);
        // Without a type tag the text could be a string or a number, so get() yields an invalid
        // QVariant.
        raw.setValue(QStringLiteral("untagged"), QStringLiteral("2"));
        // The next three have a tag but a payload that doesn't fit it: a word for an integer,
        // numbers in a list of strings, and yes for a flag.
        raw.setValue(QStringLiteral("badint"), QStringLiteral("i:two"));
        raw.setValue(QStringLiteral("badlist"), QStringLiteral("l:[1,2]"));
        raw.setValue(QStringLiteral("badbool"), QStringLiteral("b:yes"));
        raw.sync();
    }
    Preferences prefs(path());
    EXPECT_FALSE(prefs.get(QStringLiteral("untagged")).isValid());
    EXPECT_FALSE(prefs.getInt(QStringLiteral("badint")));
    EXPECT_FALSE(prefs.getStringList(QStringLiteral("badlist")));
    EXPECT_FALSE(prefs.getBool(QStringLiteral("badbool")));
    // The entry is still stored: containsKey reports presence, not whether the value can be read.
    EXPECT_TRUE(prefs.containsKey(QStringLiteral("badint")));
}

TEST_F(PreferencesTest, RemoveAndChangeSignal)
{
    Preferences prefs(path());
    QStringList changed;
    QObject::connect(&prefs, &Preferences::changed, [&](const QString &key) { changed << key; });
    // One signal for the write and one for the first removal; the second removal finds nothing and
    // stays silent.
    prefs.setString(QStringLiteral("a"), QStringLiteral("x"));
    prefs.remove(QStringLiteral("a"));
    prefs.remove(QStringLiteral("a"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("a")));
    EXPECT_EQ(changed, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
}

// QSettings treats slashes as group separators, folds repeated, leading and trailing ones, and
// turns backslashes into slashes. Used raw, the first five keys would therefore share one slot.
TEST_F(PreferencesTest, OddKeysStayDistinctAndRoundTrip)
{
    // Each key names its own value: no two of them may share a slot, and keys() gives them back as written.
    const QStringList keys{QStringLiteral("a/b"),
                           QStringLiteral("a//b"),
                           QStringLiteral("/a/b"),
                           QStringLiteral("a/b/"),
                           QStringLiteral("a\\b"),
                           QStringLiteral("a"),
                           QStringLiteral(" spaced key "),
                           QStringLiteral("cl\u00e9/\u043a\u043b\u044e\u0447"),
                           QStringLiteral("ws://studio.local:6789/"),
                           QStringLiteral("%2F"),
                           QStringLiteral("General/x"),
                           QStringLiteral("a=b;c#d")};
    {
        Preferences writer(path());
        // The index makes a collision visible: if /a/b overwrote a/b, reading key 0 would give
        // value 2.
        for (qsizetype i = 0; i < keys.size(); ++i)
            writer.setString(keys[i], QStringLiteral("value %1").arg(i));
        ASSERT_TRUE(writer.sync());
    }
    Preferences reader(path());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].toStdString());
        EXPECT_EQ(reader.getString(keys[i]), QStringLiteral("value %1").arg(i));
        EXPECT_TRUE(reader.containsKey(keys[i]));
    }
    QStringList listed = reader.keys();
    listed.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(listed, expected);

    // Removing one key leaves the keys that merely start with it.
    QStringList changed;
    QObject::connect(&reader, &Preferences::changed, [&](const QString &key) { changed << key; });
    // QSettings::remove also deletes the children of a group, so passing it a raw a would take a/b
    // along. The survivors hold 0 and 3, their positions in the list.
    reader.remove(QStringLiteral("a"));
    EXPECT_FALSE(reader.containsKey(QStringLiteral("a")));
    EXPECT_EQ(reader.getString(QStringLiteral("a/b")), QStringLiteral("value 0"));
    EXPECT_EQ(reader.getString(QStringLiteral("a/b/")), QStringLiteral("value 3"));
    EXPECT_EQ(changed, QStringList{QStringLiteral("a")});
}
