#include "guest_fakes.h"

#include "client/account/await_task.h"
#include "kit/preferences.h"
#include "state/guest/guest_wifi_credentials.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

class GuestWifiCredentialsTest : public ::testing::Test, protected DeviceStorage
{
protected:
    AppLogCapture logs;
};

} // namespace

TEST_F(GuestWifiCredentialsTest, ThePasswordLivesInTheSecureStoreOnly)
{
    GuestWifiCredentials wifi(prefs, &secrets);
    EXPECT_EQ(awaitTask(wifi.load()), GuestWifiFields{});

    EXPECT_TRUE(awaitTask(wifi.save(QStringLiteral("  Venue Guest "), QStringLiteral(" pa ss-w0rd "))));
    EXPECT_EQ(secrets.entries.at(GuestWifiCredentials::kPasswordName), QStringLiteral(" pa ss-w0rd "));
    EXPECT_FALSE(prefsFile().contains("pa ss-w0rd"));
    EXPECT_EQ(awaitTask(wifi.load()), (GuestWifiFields{QStringLiteral("Venue Guest"), QStringLiteral(" pa ss-w0rd ")}));
}

TEST_F(GuestWifiCredentialsTest, WithoutAWorkingSecureStoreThePasswordIsNotKeptAnywhere)
{
    secrets.failing = true;
    GuestWifiCredentials locked(prefs, &secrets);
    EXPECT_FALSE(awaitTask(locked.save(QStringLiteral("Venue"), QStringLiteral("secret-1"))));
    // The empty password read back says nothing about the network: it is marked unread.
    EXPECT_EQ(awaitTask(locked.load()), (GuestWifiFields{QStringLiteral("Venue"), QString(), true}));

    GuestWifiCredentials none(prefs, nullptr);
    EXPECT_FALSE(awaitTask(none.save(QStringLiteral("Venue"), QStringLiteral("secret-2"))));
    EXPECT_EQ(awaitTask(none.load()), (GuestWifiFields{QStringLiteral("Venue"), QString(), true}));

    const QByteArray written = prefsFile();
    EXPECT_FALSE(written.contains("secret-1") || written.contains("secret-2"));
}

// Whether the saved password is empty is kept beside the network name (a mark, never the password),
// so an open network comes back as open without asking a secure store that cannot answer.
TEST_F(GuestWifiCredentialsTest, AnOpenNetworkComesBackOpenWithoutTheSecureStore)
{
    secrets.failing = true;
    GuestWifiCredentials wifi(prefs, &secrets);
    awaitTask(wifi.save(QStringLiteral("Cafe"), QString()));
    EXPECT_EQ(prefs.getBool(GuestWifiCredentials::kOpenKey), true);

    GuestWifiCredentials later(prefs, &secrets);
    secrets.reads = 0;
    EXPECT_EQ(awaitTask(later.load()), (GuestWifiFields{QStringLiteral("Cafe"), QString(), false}));
    EXPECT_EQ(secrets.reads, 0) << "the secure store was asked for an open network's password";
    GuestWifiCredentials none(prefs, nullptr);
    EXPECT_EQ(awaitTask(none.load()), (GuestWifiFields{QStringLiteral("Cafe"), QString(), false}));

    // A password saved later clears the mark: unread again while the store fails, read once it works.
    EXPECT_FALSE(awaitTask(wifi.save(QStringLiteral("Cafe"), QStringLiteral("latte-42"))));
    EXPECT_EQ(prefs.getBool(GuestWifiCredentials::kOpenKey), false);
    EXPECT_FALSE(prefsFile().contains("latte-42"));
    EXPECT_EQ(awaitTask(later.load()), (GuestWifiFields{QStringLiteral("Cafe"), QString(), true}));
    secrets.failing = false;
    EXPECT_TRUE(awaitTask(wifi.save(QStringLiteral("Cafe"), QStringLiteral("latte-42"))));
    EXPECT_EQ(awaitTask(later.load()), (GuestWifiFields{QStringLiteral("Cafe"), QStringLiteral("latte-42")}));

    // A rename that keeps the unread password keeps the mark as it was.
    awaitTask(wifi.save(QStringLiteral("Cafe"), QString()));
    awaitTask(wifi.save(QStringLiteral("Cafe 5G"), std::nullopt));
    EXPECT_EQ(prefs.getBool(GuestWifiCredentials::kOpenKey), true);
}
