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
