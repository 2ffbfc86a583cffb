// The sign-in the app keeps itself, in the keyring, as the assembled program reads it at launch.
#include "product_rig.h"

#include "state/account/account_store.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

/// The log lines of the running launch that say a host channel had no handler.
std::vector<std::string> unhandledChannelLines()
{
    std::vector<std::string> out;
    for (const json::object &line : ProductRig::logLines()) {
        const std::string text = encodeJson(line);
        if (text.find("no handler on") != std::string::npos)
            out.push_back(text);
    }
    return out;
}

/// Whether any visible label of the window says the saved sign-in could not be read.
bool showsUnreadableSignIn(const QWidget &window)
{
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().contains(QStringLiteral("saved sign-in couldn't be read")))
            return true;
    }
    return false;
}

} // namespace

class ProductSavedSignIn : public ProductTest
{
protected:
    /// Launches the program and waits until its account has loaded and the gate shows a screen.
    AccountStore &launchUntilTheAccountLoaded()
    {
        rig.launch();
        AccountStore *account = rig.client().accountStore();
        EXPECT_TRUE(waitUntil([&] { return account->status() != AccountStatus::Unknown; }, ProductRig::kLimitMs));
        EXPECT_TRUE(waitUntil([&] { return rig.gate() && rig.gate()->screen(); }, ProductRig::kLimitMs));
        return *account;
    }
};

TEST_F(ProductSavedSignIn, AFreshInstallReadsAnEmptyKeyringWithNoFailureShown)
{
    const AccountStore &account = launchUntilTheAccountLoaded();
    EXPECT_EQ(account.status(), AccountStatus::SignedOut);
    EXPECT_FALSE(account.vaultReadFailure().has_value()) << account.vaultReadFailure()->detail.toStdString();
    EXPECT_FALSE(showsUnreadableSignIn(*rig.window));
    EXPECT_EQ(unhandledChannelLines(), std::vector<std::string>{});
}

TEST_F(ProductSavedSignIn, ASignInInTheKeyringIsReadAtLaunch)
{
    const QString email = QStringLiteral("keeps@tavolune.test");
    ASSERT_NO_FATAL_FAILURE(rig.signInBeforeLaunch(email));

    const AccountStore &account = launchUntilTheAccountLoaded();
    EXPECT_EQ(account.status(), AccountStatus::SignedIn) << "the keyring's sign-in was not read";
    // The account's id comes with the first token refresh after the load.
    EXPECT_TRUE(waitUntil([&] { return account.userId() == rig.accounts.userIdOf(email); }, ProductRig::kLimitMs));
    EXPECT_FALSE(account.vaultReadFailure().has_value()) << account.vaultReadFailure()->detail.toStdString();
    EXPECT_FALSE(showsUnreadableSignIn(*rig.window));
    EXPECT_EQ(unhandledChannelLines(), std::vector<std::string>{});
}
