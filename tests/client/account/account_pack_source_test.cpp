// The pack stores follow the account store: its user id while signed in, its access token for the
// pack service, and a store provisioned for whoever signs in.

#include "account_fakes.h"

#include "state/packs/account_pack_source.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

namespace {

const QString kRefresh = QStringLiteral("/v1/token/refresh");
const QString kRevoke = QStringLiteral("/v1/token/revoke");
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kIdentities = QStringLiteral("/v1/account/identities");

// Runs an AccountPackSource over an account store whose service is scripted. The store factory
// given to the provider returns no store and only records the user id it is called with, so a test
// reads that list to learn for whom stores were wanted.
class AccountPackSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A token refresh is refused by default, so an access token seen in a test comes from its
        // own sign-in.
        rig.service.answer(kRefresh, 401, QStringLiteral(R"({"error":"invalid_grant"})"));
        rig.service.answer(kRevoke, 200, QStringLiteral("{}"));
        rig.service.answer(kIdentities, 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        awaitTask(rig.make().load());
        source = std::make_unique<AccountPackSource>(*rig.store);
        provider = std::make_unique<HostCollectionsProvider>(*source, [this](QString account) {
            asked.push_back(account);
            return noStore();
        });
    }

    static QCoro::Task<std::unique_ptr<HostCollectionsStore>> noStore()
    {
        co_return std::unique_ptr<HostCollectionsStore>();
    }

    void signIn(const char *userId)
    {
        rig.service.once(kVerify, 200, sessionBody("at-1", "rt-1", userId));
        awaitTask(rig.store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("123")));
        QCoreApplication::processEvents(); // the provider follows after the current work
    }

    // Members are destroyed from the bottom up: the provider goes before the source it was built
    // on, and the source before the store inside rig. Another order would leave references to dead
    // objects.
    AppLogCapture logs;
    AccountRig rig;
    std::unique_ptr<AccountPackSource> source;
    std::unique_ptr<HostCollectionsProvider> provider;
    std::vector<QString> asked;
};

TEST_F(AccountPackSourceTest, ASignedInAccountGivesItsIdAndToken)
{
    int changes = 0;
    QObject::connect(source.get(), &PackAccountSource::changed, [&] { ++changes; });
    signIn("user-1");
    EXPECT_GT(changes, 0);
    EXPECT_EQ(source->signedInUserId(), "user-1");
    EXPECT_EQ(awaitTask(source->accessToken()), "at-1");
    ASSERT_FALSE(asked.empty()) << "no store was asked for the account";
    // The two numbers agree only when no other id, not even an empty one, was asked for.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), QStringLiteral("user-1")), std::ssize(asked));
}

TEST_F(AccountPackSourceTest, WithoutASessionThereIsNoUserAndNoToken)
{
    const auto expectNone = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(source->signedInUserId(), std::nullopt);
        EXPECT_EQ(awaitTask(source->accessToken()), std::nullopt);
    };
    expectNone("never signed in");
    awaitTask(rig.store->continueAsGuest());
    expectNone("guest");
    // Signing in first gives this round a real id and token that must be gone afterwards. The
    // queued events have to run before the check, because the provider follows later.
    signIn("user-1");
    awaitTask(rig.store->signOut());
    QCoreApplication::processEvents();
    expectNone("signed out");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), QStringLiteral("user-1")), std::ssize(asked))
        << "a store was asked for someone else";
}

} // namespace
