/*
 * Runs the saved settings against a preferences file in a temporary folder, and the launch readers
 * against a method channel whose host end is played by the tests. Each coroutine is driven to its
 * end with QCoro::waitFor, so the checks read as plain sequential code. The channel's handler is
 * shared state that outlives the object used to set it, so the fixture clears it after each test.
 */
#include "kit/method_channel.h"
#include "kit/preferences.h"
#include "main/connection_settings.h"
#include "main/launch_readers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

/// The text of the error `task` failed with; empty when it did not fail.
QCoro::Task<std::string> failureOf(QCoro::Task<> task)
{
    try {
        // The await has to sit inside the try, because a task's exception is rethrown at the point
        // where it is awaited.
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return e.what();
    }
    co_return std::string();
}

struct SettingsTest : ::testing::Test
{
    // Without this, the answers of one test would still be served to the next, and a test that
    // expects an unserved channel would depend on the order of the run.
    ~SettingsTest() override { MethodChannel(kLaunchChannel, ChannelEnd::Host).setMethodCallHandler({}); }

    // Plays the host: a method missing from `answers` is reported as not implemented, the text
    // "!error" becomes an error reply, and any other value is returned unchanged, whatever its
    // type.
    void serveLaunch(QVariantMap answers)
    {
        MethodChannel(kLaunchChannel, ChannelEnd::Host)
            .setMethodCallHandler([answers](const QString &method, const QVariant &) -> QCoro::Task<MethodResult> {
                if (!answers.contains(method))
                    co_return MethodResult::notImplemented();
                const QVariant answer = answers.value(method);
                if (answer.typeId() == QMetaType::QString && answer.toString() == QLatin1String("!error"))
                    co_return MethodResult::error(QStringLiteral("E"), QStringLiteral("broken"));
                co_return MethodResult::success(answer);
            });
    }

    // Must be declared before `preferences`, whose initialiser asks it for a path. Destruction
    // runs in reverse, so the store goes before its folder is removed.
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
};

} // namespace

TEST_F(SettingsTest, TheServerAddressDefaultsToThisComputerAndIsSavedUnchanged)
{
    EXPECT_EQ(QCoro::waitFor(loadSettings(preferences)), QStringLiteral("localhost:6789"));
    // The spaces and capitals are there to show that saving does not normalise the address,
    // whereas the launch host reader does trim.
    QCoro::waitFor(saveServerAddress(preferences, QStringLiteral(" Studio.LAN:7000 ")));
    EXPECT_EQ(QCoro::waitFor(loadSettings(preferences)), QStringLiteral(" Studio.LAN:7000 "));
    // A second store on the same file name shows that the value does not live only in the first
    // object.
    Preferences reopened(preferences.fileName());
    EXPECT_EQ(QCoro::waitFor(loadSettings(reopened)), QStringLiteral(" Studio.LAN:7000 "));
}

TEST_F(SettingsTest, AStoreThatCannotKeepTheAddressFailsTheSave)
{
    // A plain file stands where the path needs a folder, so the store's file cannot be created
    // there. This does not depend on permissions, which a privileged user could bypass.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences broken(dir.filePath(QStringLiteral("not-a-folder/prefs.ini"))); // its folder is a file
    EXPECT_EQ(QCoro::waitFor(failureOf(saveServerAddress(broken, QStringLiteral("engine.lan:6789")))),
              "the preferences store refused the write");
}

TEST_F(SettingsTest, TheFirstRunFlagReadsNoUntilSet)
{
    EXPECT_FALSE(QCoro::waitFor(hasCompletedFirstRun(preferences)));
    preferences.setString(kFirstRunCompleteKey, QStringLiteral("yes"));
    EXPECT_FALSE(QCoro::waitFor(hasCompletedFirstRun(preferences))) << "a text is not a flag";
    preferences.setBool(kFirstRunCompleteKey, true);
    EXPECT_TRUE(QCoro::waitFor(hasCompletedFirstRun(preferences)));
}

TEST_F(SettingsTest, LaunchReadersAnswerNoneUnlessTheHostServesAUsableValue)
{
    struct Case
    {
        const char *name;
        // Tells a channel without a handler apart from a handler that has no usable answer; the
        // readers must give none for both.
        bool served;
        QVariantMap answers;
        std::optional<QString> host;
        std::optional<QString> secret;
        std::optional<bool> tips;
    };
    const Case cases[] = {
        {"nobody serves the channel (this platform)", false, {}, std::nullopt, std::nullopt, std::nullopt},
        {"trimmed texts and a boolean",
         true,
         {{QStringLiteral("getLaunchHost"), QStringLiteral("  studio.lan:7000 ")},
          {QStringLiteral("getLaunchJoinSecret"), QStringLiteral("s3cret\n")},
          {QStringLiteral("getLaunchTipsEnabled"), false}},
         QStringLiteral("studio.lan:7000"),
         QStringLiteral("s3cret"),
         false},
        {"blank texts and a text for the switch",
         true,
         {{QStringLiteral("getLaunchHost"), QStringLiteral("   ")},
          {QStringLiteral("getLaunchJoinSecret"), QString()},
          {QStringLiteral("getLaunchTipsEnabled"), QStringLiteral("true")}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"error answers",
         true,
         {{QStringLiteral("getLaunchHost"), QStringLiteral("!error")},
          {QStringLiteral("getLaunchJoinSecret"), QStringLiteral("!error")},
          {QStringLiteral("getLaunchTipsEnabled"), QStringLiteral("!error")}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    // The table separates "no value" from "off": a served false must come back as false, while the
    // text "true" is not converted and gives none. Texts are trimmed first, so "s3cret\n" reads as
    // "s3cret" and three spaces count as no host.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.served)
            serveLaunch(c.answers);
        else
            MethodChannel(kLaunchChannel, ChannelEnd::Host).setMethodCallHandler({});
        EXPECT_EQ(QCoro::waitFor(readLaunchHost()), c.host);
        EXPECT_EQ(QCoro::waitFor(readLaunchJoinSecret()), c.secret);
        EXPECT_EQ(QCoro::waitFor(readLaunchTipsEnabled()), c.tips);
    }
}

TEST_F(SettingsTest, ALaunchHostIsSavedAsTheServerAddress)
{
    EXPECT_EQ(QCoro::waitFor(applyLaunchHostIfPresent(preferences)), std::nullopt);
    // Checks that a missing launch host writes nothing, not even the default address.
    EXPECT_FALSE(preferences.containsKey(kServerAddressKey));
    serveLaunch({{QStringLiteral("getLaunchHost"), QStringLiteral("studio.lan:7000")}});
    EXPECT_EQ(QCoro::waitFor(applyLaunchHostIfPresent(preferences)), QStringLiteral("studio.lan:7000"));
    EXPECT_EQ(preferences.getString(kServerAddressKey), QStringLiteral("studio.lan:7000"));
}
