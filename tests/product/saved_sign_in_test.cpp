// The sign-in the app keeps itself, in the keyring, across launches of the assembled program.
#include "product_rig.h"

#include "client/account/await_task.h"
#include "state/account/account_store.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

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

TEST(ProductSavedSignIn, ASignInInTheKeyringIsReadAtTheNextLaunchWithNoFailureShown)
{
    ProductRig rig;
    const QString problem = rig.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // A fresh install: nothing to read, and nothing to complain about.
    rig.launch();
    AccountStore *account = rig.client().accountStore();
    ASSERT_TRUE(waitUntil([&] { return account->status() != AccountStatus::Unknown; }, ProductRig::kLimitMs));
    EXPECT_EQ(account->status(), AccountStatus::SignedOut);
    EXPECT_FALSE(account->vaultReadFailure().has_value()) << account->vaultReadFailure()->detail.toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.gate() && rig.gate()->screen(); }, ProductRig::kLimitMs));
    EXPECT_FALSE(showsUnreadableSignIn(*rig.window));

    const QString email = QStringLiteral("keeps@tavolune.test");
    awaitTaskWithin(account->requestSignInCode(email), 60s, "the code request");
    awaitTaskWithin(account->signInWithCode(email, rig.accounts.lastCode(email).value()), 60s, "the sign-in");
    ASSERT_EQ(account->status(), AccountStatus::SignedIn);
    EXPECT_EQ(unhandledChannelLines(), std::vector<std::string>{});
    rig.quit();

    rig.launch();
    account = rig.client().accountStore();
    ASSERT_TRUE(waitUntil([&] { return account->status() != AccountStatus::Unknown; }, ProductRig::kLimitMs));
    EXPECT_EQ(account->status(), AccountStatus::SignedIn) << "the keyring's sign-in was not read";
    EXPECT_EQ(account->userId(), rig.accounts.userIdOf(email));
    EXPECT_FALSE(account->vaultReadFailure().has_value());
    EXPECT_FALSE(showsUnreadableSignIn(*rig.window));
    EXPECT_EQ(unhandledChannelLines(), std::vector<std::string>{});
}
