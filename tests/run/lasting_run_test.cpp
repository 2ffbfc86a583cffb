// What lasts when the engine on this computer restarts, as the run command starts the product: the
// engine stand-in keeps its state in a data folder, so an account signed in before the restart is
// still signed in after it, with no notice that this computer was signed out.
#include "run_fixture.h"

#include "client/account/await_task.h"
#include "main/root_gate.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "models/account/auth_api.h"
#include "services/account/http_auth_transport.h"
#include "state/account/account_store.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

class LastingRun : public RunFixture
{
protected:
    LastingRun() { engineExtra = {QStringLiteral("--data-dir"), world.path(QStringLiteral("engine-data"))}; }

    /// Whether a shown label says `text`.
    [[nodiscard]] bool shows(const QString &text) const
    {
        for (const QLabel *label : root()->findChildren<QLabel *>())
            if (label->isVisible() && label->text().contains(text))
                return true;
        return false;
    }
};

} // namespace

TEST_F(LastingRun, AnAccountSignedInBeforeTheEngineRestartsIsStillSignedInAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(clickKey("arrival-role-host"));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-guest"));
    const QString email = QStringLiteral("regular@example.com");
    ASSERT_NO_FATAL_FAILURE(signInWithEmailCode(email));
    AccountStore *account = root()->clientView()->client().stores().accountStore;
    ASSERT_TRUE(account);
    ASSERT_TRUE(waitUntil([&] { return account->status() == AccountStatus::SignedIn && account->hostSession(); }));
    const std::optional<QString> userId = account->userId();
    EXPECT_FALSE(account->holdsRefreshToken()) << "the engine on this computer holds the session";

    // The engine stops and starts again where it was; the window reconnects and binds the account anew.
    ASSERT_TRUE(root()->clientView()->app() && root()->clientView()->app()->rootGate());
    RootGate *gate = &root()->clientView()->app()->rootGate()->gate();
    int hydrations = 0;
    QObject::connect(gate, &RootGate::hydrated, gate, [&hydrations] { ++hydrations; });
    ASSERT_NO_FATAL_FAILURE(startEngine(enginePort, engineImagePort));
    ASSERT_TRUE(waitUntil([&] { return hydrations > 0; }, 60000)) << "the window never reconnected";
    EXPECT_TRUE(awaitTask(account->recheckHostAccount())) << "the restarted engine names the same account";

    EXPECT_EQ(account->status(), AccountStatus::SignedIn);
    EXPECT_EQ(account->userId(), userId);
    EXPECT_FALSE(account->signOutNotice());
    EXPECT_FALSE(shows(QStringLiteral("This computer was signed out of your account.")));

    // And the session it kept is a live one: the engine gets an access token the service takes.
    QString token;
    awaitTask(account->authorized([&token](QString accessToken) -> QCoro::Task<json::value> {
        token = accessToken;
        co_return json::value(nullptr);
    }));
    const AuthApi api(accountBase, httpAuthTransport(Clock::system()));
    EXPECT_EQ(awaitTask(api.accountDisplay(token)).email, email);
}
