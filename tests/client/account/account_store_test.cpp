/*
 * Drives AccountStore through load, sign-in, refresh, sign-out, deletion and the hand-over to the
 * engine, with the service, vault and engine replaced by scripted fakes. A test sets replies, runs
 * the store's tasks, then checks what was sent and what is left in the vault and the preferences.
 * Races are made with a OneShot gate: an answer tied to it stays away until settle, so a second
 * action can run in between. Service replies given with answer stand until replaced; those given
 * with once go first and are used up.
 */
#include "account_fakes.h"

#include "kit/install_ids.h"
#include "state/account/account_store_keys.h"
#include "support/app_log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

using namespace account_keys;

namespace {

const QString kRefresh = QStringLiteral("/v1/token/refresh");
const QString kRevoke = QStringLiteral("/v1/token/revoke");
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kIdentities = QStringLiteral("/v1/account/identities");
const QString kDelete = QStringLiteral("/v1/account/delete");

// The defaults let refresh, sign-out and the display fetch succeed, and a test overrides only the
// reply it is about. The verify path has no default, so a sign-in must queue its own session body
// first.
class AccountStoreTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    AccountRig rig;

    void SetUp() override
    {
        rig.service.answer(kRefresh, 200, sessionBody("at-2", "rt-2"));
        rig.service.answer(kRevoke, 200, QStringLiteral("{}"));
        rig.service.answer(kIdentities, 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
    }

    // Loads a store with nothing saved and signs it in with at-1 and rt-1. The blanks around the
    // address and the code must not reach the service, which the code sign-in test checks on the
    // request.
    AccountStore &signedIn(const char *userId = "user-1")
    {
        AccountStore &store = rig.make();
        awaitTask(store.load());
        rig.service.once(kVerify, 200, sessionBody("at-1", "rt-1", userId));
        awaitTask(store.signInWithCode(QStringLiteral(" a@b.c "), QStringLiteral(" 123 ")));
        return store;
    }

    [[nodiscard]] std::vector<QString> summaries() const
    {
        std::vector<QString> out;
        for (const auto &r : logs.records("account"))
            out.push_back(jsonQString(r, "summary").value_or(QString()));
        return out;
    }
    [[nodiscard]] bool logged(const QString &summary) const
    {
        const auto all = summaries();
        return std::find(all.begin(), all.end(), summary) != all.end();
    }
};

TEST_F(AccountStoreTest, LoadReadsTheSavedAccountAsTheTableSays)
{
    // Each row lists what is saved, how the vault behaves and what load must make of it. A user id
    // with neither a token nor the host-bound mark is a permanent failure, since nothing is left
    // to read; a locked vault is a passing one. Either way the store falls back to Guest if a guid
    // exists and to SignedOut if not, and the first-run choice is asked again, even of a guest.
    const struct Case
    {
        const char *name;
        std::optional<QString> guid, userId, vaultToken;
        bool hostBound = false;
        bool vaultFails = false;
        bool permanent = false;
        AccountStatus status;
        bool refreshes;
        std::optional<bool> failurePermanent; // none: no failure recorded
        bool firstRunChoice;
    } cases[] = {
        {"nothing saved", {}, {}, {}, false, false, false, AccountStatus::SignedOut, false, {}, true},
        {"guest", QStringLiteral("a-guid"), {}, {}, false, false, false, AccountStatus::Guest, false, {}, false},
        {"signed in",
         {},
         QStringLiteral("user-1"),
         QStringLiteral("rt"),
         false,
         false,
         false,
         AccountStatus::SignedIn,
         true,
         {},
         false},
        // the engine holds the session: no network call at all
        {"host-bound", {}, QStringLiteral("user-1"), {}, true, false, false, AccountStatus::SignedIn, false, {}, false},
        {"vault emptied",
         {},
         QStringLiteral("user-1"),
         {},
         false,
         false,
         false,
         AccountStatus::SignedOut,
         false,
         true,
         true},
        {"vault emptied, guest",
         QStringLiteral("a-guid"),
         QStringLiteral("user-1"),
         {},
         false,
         false,
         false,
         AccountStatus::Guest,
         false,
         true,
         true},
        {"vault locked",
         {},
         QStringLiteral("user-1"),
         {},
         false,
         true,
         false,
         AccountStatus::SignedOut,
         false,
         false,
         true},
        {"vault item broken",
         QStringLiteral("a-guid"),
         QStringLiteral("user-1"),
         {},
         false,
         true,
         true,
         AccountStatus::Guest,
         false,
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountRig r;
        r.service.answer(kRefresh, 200, sessionBody("at", "rt-next"));
        if (c.guid)
            r.prefs.setString(kGuid, *c.guid);
        if (c.userId)
            r.prefs.setString(kUserId, *c.userId);
        if (c.hostBound)
            r.prefs.setBool(kHostBound, true);
        r.vault.stored = c.vaultToken;
        if (c.vaultFails)
            r.vault.readFailure = TokenVaultError(QStringLiteral("read"), QStringLiteral("x"), c.permanent);
        AccountStore &store = r.make();
        awaitTask(store.load());
        EXPECT_EQ(store.status(), c.status);
        EXPECT_EQ(r.service.calls(kRefresh), c.refreshes ? 1 : 0);
        EXPECT_EQ(store.vaultReadFailure().has_value(), c.failurePermanent.has_value());
        if (c.failurePermanent && store.vaultReadFailure()) {
            EXPECT_EQ(store.vaultReadFailure()->permanent, *c.failurePermanent);
        }
        EXPECT_EQ(store.needsFirstRunChoice(), c.firstRunChoice);
        if (c.vaultFails) {
            EXPECT_EQ(r.vault.writes + r.vault.deletes, 0) << "a failed read never touches the vault";
        }
        // The refresh rotates the token: rt was saved, rt-next came back and must have replaced it
        // in the vault, or the next start would send the old one.
        if (c.refreshes) {
            EXPECT_EQ(r.vault.stored, "rt-next");
        }
    }
}

// The saved user id has no token in the vault, so load records a permanent failure and asks for
// the first-run choice although a guid exists. Choosing guest answers it without minting a new
// guid. The owner key counts only together with the absorbed marker; alone it is logged and
// ignored.
TEST_F(AccountStoreTest, AStoredOwnerWithoutTheMarkerIsIgnoredAndGuestChoiceClearsTheGate)
{
    rig.prefs.setString(kGuid, QStringLiteral("a-guid"));
    rig.prefs.setString(kGuidAbsorbedOwner, QStringLiteral("user-9"));
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    AccountStore &store = rig.make();
    awaitTask(store.load());
    EXPECT_EQ(store.guid(), "a-guid");
    EXPECT_FALSE(store.guidAbsorbedOwner());
    EXPECT_TRUE(logged(QStringLiteral("absorbed-guid owner stored without the absorbed marker; ignoring the owner")));
    EXPECT_TRUE(store.needsFirstRunChoice());
    EXPECT_FALSE(awaitTask(store.retryVaultRead())) << "a permanent failure is not retried";
    awaitTask(store.continueAsGuest());
    EXPECT_FALSE(store.needsFirstRunChoice());
    EXPECT_EQ(store.guid(), "a-guid");
}

// A token found in the preferences is written to the vault and read back. The preference copy may
// go only when both agree, or the single good copy could be lost. Once the refresh has stored a
// rotated token, the old copy is of no more use, so it goes in both rounds.
TEST_F(AccountStoreTest, ALegacyTokenMovesIntoTheVaultOnlyAfterAMatchingReadBack)
{
    for (const bool matches : {true, false}) {
        SCOPED_TRACE(matches ? "read-back matches" : "read-back differs");
        AccountRig r;
        r.service.answer(kRefresh, 200, sessionBody("at", "rt-legacy-next"));
        r.prefs.setString(kLegacyRefreshToken, QStringLiteral("rt-legacy"));
        r.prefs.setString(kUserId, QStringLiteral("user-1"));
        if (!matches)
            r.vault.readBackOverride = QStringLiteral("something else");
        AccountStore &store = r.make();
        awaitTask(store.load());
        EXPECT_EQ(store.status(), AccountStatus::SignedIn);
        // The refresh that follows stores its rotated token in the vault either way, and any legacy
        // copy goes once a token was written there.
        EXPECT_EQ(r.prefs.getString(kLegacyRefreshToken), std::nullopt);
        EXPECT_EQ(r.vault.stored, "rt-legacy-next");
    }
    // Without the refresh (the service is down) the copy stays when the read-back differs.
    AccountRig r;
    // With a 503 there is no rotated token, and the old copy is the only good one. The store still
    // counts as signed in, because a service that is down says nothing about the session.
    r.service.answer(kRefresh, 503, QString());
    r.prefs.setString(kLegacyRefreshToken, QStringLiteral("rt-legacy"));
    r.vault.readBackOverride = QStringLiteral("something else");
    AccountStore &store = r.make();
    awaitTask(store.load());
    EXPECT_EQ(r.prefs.getString(kLegacyRefreshToken), "rt-legacy");
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
}

TEST_F(AccountStoreTest, GuidsHaveTheVersionShapeAndTheInstallClass)
{
    // A lowercase hex id of 36 characters whose first character marks the install class, a for
    // real, with the version digit 4 and a variant digit from 8 to b at their usual UUID places.
    static const QRegularExpression shape(
        QStringLiteral("^a[0-9a-f]{7}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // Many draws, since a wrongly set version or variant digit could still fit the pattern now and
    // then.
    for (int i = 0; i < 500; ++i) {
        const QString guid = mintTypedInstallId(QStringLiteral("real"));
        ASSERT_EQ(guid.size(), 36);
        ASSERT_TRUE(shape.match(guid).hasMatch()) << guid.toStdString();
    }
    EXPECT_TRUE(mintTypedInstallId(QStringLiteral("synthetic")).startsWith(u'b'));
    EXPECT_THROW((void)mintTypedInstallId(QStringLiteral("other")), std::invalid_argument);

    AccountStore &store = rig.make();
    awaitTask(store.load());
    awaitTask(store.continueAsGuest());
    const auto first = store.guid();
    awaitTask(store.continueAsGuest());
    EXPECT_EQ(store.guid(), first);
    EXPECT_EQ(rig.prefs.getString(kGuid), first);
    EXPECT_EQ(store.status(), AccountStatus::Guest);
}

TEST_F(AccountStoreTest, CodeSignInKeepsTheRefreshTokenOnlyInTheVault)
{
    AccountStore &store = signedIn();
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.userId(), "user-1");
    EXPECT_EQ(rig.vault.stored, "rt-1");
    EXPECT_EQ(rig.prefs.getString(kUserId), "user-1");
    const AuthRequest &verify = rig.service.seen.at(0);
    EXPECT_EQ(encodeJson(verify.body), R"({"email":"a@b.c","code":"123"})");
    // Writes pending preference changes to disk, so the raw file read below is what a later start
    // would find. Searching the bytes catches a token whatever key it was stored under.
    rig.prefs.sync();
    QFile file(rig.prefs.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_FALSE(saved.contains("rt-1"));
    EXPECT_FALSE(saved.contains("at-1"));
    // the display is fetched for the new account
    EXPECT_EQ(store.accountDisplay(), (AccountDisplay{QStringLiteral("a@b.c"), false}));
}

TEST_F(AccountStoreTest, AVaultWriteFailureKeepsTheSessionInMemoryOnly)
{
    // The failure stays set through the sign-in, so the token can't be sealed. The store must
    // neither give up the session nor put the token into the plain preferences instead.
    rig.vault.writeFailure = TokenVaultError(QStringLiteral("write"), QStringLiteral("vault_error: locked"));
    AccountStore &store = signedIn();
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_FALSE(rig.vault.stored);
    EXPECT_FALSE(rig.prefs.containsKey(kLegacyRefreshToken));
    // the next start finds a user id and no sealed copy
    AccountStore next({rig.prefs, AuthApi(QStringLiteral("https://accounts.example"), rig.service.transport()),
                       rig.vault, rig.google, &rig.pairings, QStringLiteral("real")});
    // This second store shares preferences and vault with the first and so stands for the next
    // start: the user id was saved, the token was not.
    awaitTask(next.load());
    ASSERT_TRUE(next.vaultReadFailure());
    EXPECT_EQ(next.vaultReadFailure()->detail, "no sealed copy for a signed-in account");
}

// The sign-in is waiting on the service when sign-out runs to its end. Its session arrives
// afterwards and must be thrown away: the task fails with no_session, and neither a token nor a
// provider hint is kept. Storing it would sign the user in again just after they signed out.
TEST_F(AccountStoreTest, AGoogleSignInOvertakenBySignOutStoresNothing)
{
    AccountStore &store = rig.make();
    awaitTask(store.load());
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(QStringLiteral("/v1/google/signin"), 200, sessionBody("at-g", "rt-g", "user-g"), gate);
    auto signingIn = store.signInWithGoogleIdToken(QStringLiteral("id-token"));
    awaitTask(store.signOut());
    gate->settle(true);
    const auto error = authFailureOf(std::move(signingIn));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "no_session");
    EXPECT_EQ(error->detail(), "sign-out began during provider sign-in");
    EXPECT_FALSE(rig.vault.stored);
    EXPECT_FALSE(store.providerHint());
    EXPECT_NE(store.status(), AccountStatus::SignedIn);
}

// Actions given to persist run one after another in the order given, even when only the first has
// something to wait for. A failure belongs to the task of the action that threw; the chain goes
// on, or one full disk would block later writes.
TEST_F(AccountStoreTest, ThePersistenceChainKeepsOrderPastAFailingAction)
{
    AccountStore &store = rig.make();
    auto gate = std::make_shared<OneShot<bool>>();
    std::vector<int> order;
    auto first = store.persist([&, gate](Preferences &) -> QCoro::Task<> {
        co_await *gate;
        order.push_back(1);
    });
    auto second = store.persist([&](Preferences &) -> QCoro::Task<> {
        order.push_back(2);
        throw std::runtime_error("disk full");
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the
        // returned task instead of leaving the call.
        co_return;
    });
    auto third = store.persist([&](Preferences &p) -> QCoro::Task<> {
        order.push_back(3);
        p.setBool(QStringLiteral("k"), true);
        co_return;
    });
    EXPECT_TRUE(order.empty());
    gate->settle(true);
    awaitTask(std::move(first));
    EXPECT_THROW(awaitTask(std::move(second)), std::runtime_error);
    awaitTask(std::move(third));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Loading starts a refresh with the saved token and is held there. Both calls made meanwhile must
// join it rather than send their own: a refresh rotates the token, so a second one could send a
// token already replaced. That gives 1 refresh, while the callback runs twice, each time with
// at-3.
TEST_F(AccountStoreTest, ConcurrentCallsShareOneRefreshAndA401IsRetriedOnce)
{
    rig.vault.stored = QStringLiteral("rt-2");
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kRefresh, 200, sessionBody("at-3", "rt-3"), gate);
    AccountStore &third = rig.make();
    auto loading = third.load();
    const int before = 0;
    int tokensSeen = 0;
    const auto call = [&](QString token) -> QCoro::Task<json::value> {
        ++tokensSeen;
        EXPECT_EQ(token, "at-3");
        co_return json::value("ok");
    };
    auto a = third.authorized(call);
    auto b = third.authorized(call);
    gate->settle(true);
    awaitTask(std::move(loading));
    EXPECT_EQ(awaitTask(std::move(a)), json::value("ok"));
    EXPECT_EQ(awaitTask(std::move(b)), json::value("ok"));
    EXPECT_EQ(rig.service.calls(kRefresh) - before, 1);
    EXPECT_EQ(tokensSeen, 2);

    // 401 → one refresh → one retry; a second 401 is the caller's
    rig.service.answer(kRefresh, 200, sessionBody("at-4", "rt-4"));
    int attempts = 0;
    // Refuses whatever token it gets. The first attempt fails, the refresh brings at-4, the second
    // attempt fails too and its error goes to the caller: 2 attempts and 1 refresh, with no
    // endless loop.
    const auto refused = [&](QString) -> QCoro::Task<json::value> {
        ++attempts;
        throw AuthApiError(QStringLiteral("unauthorized"), 401);
        co_return json::value{};
    };
    const int refreshesBefore = rig.service.calls(kRefresh);
    const auto error = authFailureOf(third.authorized(refused));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 401);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(rig.service.calls(kRefresh) - refreshesBefore, 1);
}

// Status and code decide together. The rows that sign out carry 401, and the same
// account_suspended with 403 leaves the session alone, as do 429 and 503. A deleted account also
// clears the Google state, which the other rejections leave as it was.
TEST_F(AccountStoreTest, RefreshRejectionsSignOutOnlyForTheirCodes)
{
    const struct Case
    {
        const char *code;
        int status;
        bool signsOut;
        std::optional<SignOutReason> reason;
        bool clearsGoogle;
    } cases[] = {
        {"account_deleted", 401, true, SignOutReason::AccountDeleted, true},
        {"invalid_refresh", 401, true, SignOutReason::Expired, false},
        {"unauthorized", 401, true, SignOutReason::Expired, false},
        {"account_suspended", 401, true, SignOutReason::AccountSuspended, false},
        {"account_suspended", 403, false, {}, false},
        {"rate_limited", 429, false, {}, false},
        {"server_down", 503, false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.status));
        AccountRig r;
        r.service.answer(kIdentities, 200, QStringLiteral(R"({"account":{"email":null,"is_private_email":true}})"));
        AccountStore &store = r.make();
        awaitTask(store.load());
        r.service.once(kVerify, 200, sessionBody("at", "rt", "user-1"));
        awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
        // Taken after the sign-in, so that clears from earlier steps don't count.
        const int googleClears = r.google.clears;
        r.service.answer(kRefresh, c.status, QStringLiteral(R"({"error":"%1"})").arg(QString::fromUtf8(c.code)));
        const auto error = authFailureOf(store.refreshAccessToken());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(store.status() != AccountStatus::SignedIn, c.signsOut);
        EXPECT_EQ(store.signOutNotice(), c.reason ? std::optional(SignOutNotice{*c.reason}) : std::nullopt);
        EXPECT_EQ(r.vault.stored.has_value(), !c.signsOut);
        EXPECT_EQ(r.google.clears > googleClears, c.clearsGoogle);
        if (c.signsOut) {
            EXPECT_EQ(r.pairings.clears, 1);
        }
    }
}

// A refresh for user-1 is rejected only after user-1 signed out and user-2 signed in. The
// rejection concerns the first session, so applying it would delete rt-b and sign out the wrong
// user. The caller still gets the error; the store only logs that it ignored the answer.
TEST_F(AccountStoreTest, ARejectionArrivingAfterSignOutChangesNothing)
{
    AccountStore &store = signedIn();
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kRefresh, 401, QStringLiteral(R"({"error":"invalid_refresh"})"), gate);
    auto refreshing = store.refreshAccessToken();
    awaitTask(store.signOut());
    rig.service.once(kVerify, 200, sessionBody("at-b", "rt-b", "user-2"));
    awaitTask(store.signInWithCode(QStringLiteral("b@b.c"), QStringLiteral("2")));
    gate->settle(true);
    EXPECT_TRUE(authFailureOf(std::move(refreshing)));
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.userId(), "user-2");
    EXPECT_FALSE(store.signOutNotice());
    EXPECT_EQ(rig.vault.stored, "rt-b");
    EXPECT_TRUE(logged(QStringLiteral("late refresh rejection ignored (session changed while it was in flight)")));
}

TEST_F(AccountStoreTest, AKeyringThatAnswersAfterTheStoreIsGoneLeavesThePreferencesAlone)
{
    // The program closing while the keyring still writes a sign-in, then while it removes one.
    for (const bool signingOut : {false, true}) {
        SCOPED_TRACE(signingOut ? "sign-out" : "sign-in");
        AccountStore &store = signingOut ? signedIn() : (rig.loadSignedOut(), *rig.store);
        rig.vault.gate = std::make_shared<OneShot<bool>>();
        const int before = signingOut ? rig.vault.deletes : rig.vault.writes;
        auto pending = signingOut ? store.signOut() : rig.signingIn("user-9", "at-9");
        // Waits until the vault has really been called; dropping the store earlier would test a
        // step that had not got that far.
        ASSERT_TRUE(waitUntil([&] { return (signingOut ? rig.vault.deletes : rig.vault.writes) > before; }));
        // The value just before the store goes is the measure, whatever the step has saved by
        // then. What must not happen is a change once the keyring answers.
        const std::string userIdBefore = rig.prefs.getString(kUserId).value_or(QString()).toStdString();
        rig.store.reset();
        rig.vault.gate->settle(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.prefs.getString(kUserId).value_or(QString()).toStdString(), userIdBefore);
        rig.vault.gate.reset();
    }
}

// The token has to be picked up before the local copy is deleted, and rt-1 in the request shows
// that it was. A sign-out the user asked for leaves no notice, unlike one forced by a rejection.
TEST_F(AccountStoreTest, SignOutRevokesAndClearsEverything)
{
    AccountStore &store = signedIn();
    awaitTask(store.signOut());
    EXPECT_EQ(rig.service.calls(kRevoke), 1);
    EXPECT_EQ(encodeJson(rig.service.seen.back().body), R"({"refresh_token":"rt-1"})");
    EXPECT_EQ(store.status(), AccountStatus::SignedOut);
    EXPECT_FALSE(rig.vault.stored);
    EXPECT_FALSE(rig.prefs.containsKey(kUserId));
    EXPECT_FALSE(store.signOutNotice());
    EXPECT_EQ(rig.pairings.clears, 1);
    EXPECT_GE(rig.google.clears, 1);
}

// The deletion of user-1 is held at the service while user-new signs in. Its late success may
// clear only the session it began with.
TEST_F(AccountStoreTest, DeletionRacingANewSignInLeavesTheNewSession)
{
    AccountStore &store = signedIn();
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kDelete, 200, QStringLiteral(R"({"apple_revoke":"none","google_revoke":"none"})"), gate);
    auto deleting = store.deleteAccount();
    rig.service.once(kVerify, 200, sessionBody("at-n", "rt-n", "user-new"));
    awaitTask(store.signInWithCode(QStringLiteral("n@b.c"), QStringLiteral("9")));
    gate->settle(true);
    const AccountDeletionResult result = awaitTask(std::move(deleting));
    EXPECT_FALSE(result.googleManualRevokeRequired);
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.userId(), "user-new");
    EXPECT_EQ(rig.vault.stored, "rt-n");
    // The verify is second to last because the display fetch for the new account follows it.
    EXPECT_EQ(encodeJson(rig.service.seen.at(rig.service.seen.size() - 2).body), R"({"email":"n@b.c","code":"9"})");
}

// Choosing guest while signed in gives the install a guid, and the conversion records user-1 as
// its owner. Deleting user-1 must undo that mark, for the guid remains and the store falls back to
// Guest with it; a mark left behind would point to an account that is gone.
TEST_F(AccountStoreTest, DeletionClearsTheSessionAndTheOwnersAbsorbedMarker)
{
    AccountStore &store = signedIn();
    awaitTask(store.continueAsGuest());
    rig.service.answer(QStringLiteral("/v1/guid/convert"), 200, QStringLiteral("{}"));
    awaitTask(store.convertGuidToAccount());
    EXPECT_EQ(store.guidAbsorbedOwner(), "user-1");
    rig.service.answer(kDelete, 200, QStringLiteral(R"({"apple_revoke":"none"})"));
    const auto result = awaitTask(store.deleteAccount());
    EXPECT_TRUE(result.googleManualRevokeRequired) << "a missing google_revoke needs the manual step";
    EXPECT_EQ(encodeJson(rig.service.seen.back().body), R"({"expected_user_id":"user-1"})");
    EXPECT_EQ(store.status(), AccountStatus::Guest);
    EXPECT_FALSE(store.guidAbsorbed());
    EXPECT_FALSE(rig.vault.stored);
    EXPECT_FALSE(store.signOutNotice());
}

// The 409 says that the guid already belongs to an account but not to which, so the marker is set
// and the owner left empty. The marker must also reach the preferences to survive a restart.
TEST_F(AccountStoreTest, GuidTakenMarksTheGuidAbsorbedWithAnUnknownOwner)
{
    AccountStore &store = signedIn();
    awaitTask(store.continueAsGuest());
    rig.service.answer(QStringLiteral("/v1/guid/convert"), 409, QStringLiteral(R"({"error":"guid_taken"})"));
    const auto error = authFailureOf(store.convertGuidToAccount());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "guid_taken");
    EXPECT_TRUE(store.guidAbsorbed());
    EXPECT_FALSE(store.guidAbsorbedOwner());
    EXPECT_EQ(rig.prefs.getBool(kGuidAbsorbed), true);
    EXPECT_EQ(rig.service.seen.back().bearerToken, "at-1");
}

// The held identities reply belongs to the second account. Until it comes the display has to be
// empty, since the first account's address must not be shown for user-2.
TEST_F(AccountStoreTest, TheDisplayOfAnotherAccountWaitsForItsOwnFetch)
{
    AccountStore &store = signedIn();
    ASSERT_TRUE(store.accountDisplay());
    auto gate = std::make_shared<OneShot<bool>>();
    rig.service.once(kIdentities, 200, QStringLiteral(R"({"account":{"email":"b@b.c","is_private_email":false}})"),
                     gate);
    awaitTask(store.signOut());
    rig.service.once(kVerify, 200, sessionBody("at-b", "rt-b", "user-2"));
    awaitTask(store.signInWithCode(QStringLiteral("b@b.c"), QStringLiteral("2")));
    EXPECT_FALSE(store.accountDisplay());
    gate->settle(true);
    // The sign-in task ended without waiting for the display, so the event loop has to deliver it.
    QCoreApplication::processEvents();
    ASSERT_TRUE(store.accountDisplay());
    EXPECT_EQ(store.accountDisplay()->email, "b@b.c");
}

// ---- the engine on this computer ----

TEST_F(AccountStoreTest, BindingWithoutOwnSessionFollowsTheEnginesAccount)
{
    AccountStore &store = rig.make();
    awaitTask(store.load());
    // Standing replies answer repeated requests of that name, whereas queued ones are used once.
    // The engine already has user-e and the app has no session of its own, so binding takes over
    // the engine's account and saves the host-bound mark for the next start.
    rig.engine.standing["account_status"] = FakeEngineAccount::claimed(QStringLiteral("user-e"));
    rig.engine.standing["account_access_token"] = json::object{{"status", "success"}, {"access_token", "eng-at"}};
    awaitTask(store.bindHost(rig.engine.session()));
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(store.userId(), "user-e");
    EXPECT_EQ(rig.prefs.getBool(kHostBound), true);
    EXPECT_TRUE(store.hostSession());
    // every call asks the engine for a token
    awaitTask(store.authorized([](QString token) -> QCoro::Task<json::value> {
        EXPECT_EQ(token, "eng-at");
        co_return json::value{};
    }));
    EXPECT_GE(rig.engine.count("account_access_token"), 1);

    // a restart loads host-bound without the network
    AccountRig again;
    // The vault stays empty here. The host-bound mark is what keeps a user id without a token from
    // counting as a lost sign-in.
    again.prefs.setString(kUserId, QStringLiteral("user-e"));
    again.prefs.setBool(kHostBound, true);
    AccountStore &restarted = again.make();
    awaitTask(restarted.load());
    EXPECT_EQ(restarted.status(), AccountStatus::SignedIn);
    EXPECT_TRUE(again.service.seen.empty());
}

TEST_F(AccountStoreTest, HandOverOutcomesAsTheEngineAnswers)
{
    // The app offers its session and the reply decides who holds it. Adopted: the engine has it,
    // so the app drops its token. Refused: the app keeps it and stays unbound. With
    // app_family_revoked the app's token is of no more use, so the store follows the engine's
    // user-other and raises a notice. A transport failure leaves open whether the engine took the
    // token, so the app keeps it and marks the hand-over pending. Stranded: the app's copy goes,
    // the engine is unclaimed, and the store is bound with no user.
    const struct Case
    {
        const char *name;
        json::object reply;
        bool transport;
        bool keepsOwnToken;
        bool pending;
        bool bound;
        std::optional<QString> userId;
        bool notice;
    } cases[] = {
        {"adopted",
         [] {
             auto r = FakeEngineAccount::claimed(QStringLiteral("user-1"));
             r["adopted"] = true;
             return r;
         }(),
         false, false, false, true, QStringLiteral("user-1"), false},
        {"claimed other", FakeEngineAccount::refusal("engine_claimed_other_account"), false, true, false, false,
         QStringLiteral("user-1"), false},
        {"claimed other, family revoked",
         [] {
             auto r = FakeEngineAccount::refusal("engine_claimed_other_account");
             r["app_family_revoked"] = true;
             r["account"] = json::object{{"state", "claimed"}, {"user_id", "user-other"}};
             return r;
         }(),
         false, false, false, true, QStringLiteral("user-other"), true},
        {"not available", FakeEngineAccount::refusal("not_available"), false, true, false, false,
         QStringLiteral("user-1"), false},
        {"timed out", {}, true, true, true, false, QStringLiteral("user-1"), false},
        {"stranded",
         [] {
             auto r = FakeEngineAccount::refusal("handoff_stranded");
             r["account"] = json::object{{"state", "unclaimed"}};
             return r;
         }(),
         false, false, false, true, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountRig r;
        r.service.answer(kIdentities, 200, QStringLiteral(R"({"account":{"email":null,"is_private_email":true}})"));
        r.service.answer(kRevoke, 200, QStringLiteral("{}"));
        AccountStore &store = r.make();
        awaitTask(store.load());
        r.service.once(kVerify, 200, sessionBody("at", "rt", "user-1"));
        awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
        // The three parts are the reply, a gate, left empty here, and whether the request fails in
        // transport instead of being answered.
        r.engine.queued["account_adopt_session"].push_back({c.reply, {}, c.transport});
        awaitTask(store.bindHost(r.engine.session()));
        // With a session of its own the store offers it before it asks the engine anything else.
        const json::object &adopt = r.engine.sent.at(0);
        EXPECT_EQ(jsonString(adopt, "refresh_token"), "rt");
        EXPECT_EQ(jsonString(adopt, "user_id"), "user-1");
        EXPECT_EQ(store.holdsRefreshToken(), c.keepsOwnToken);
        EXPECT_EQ(r.vault.stored.has_value(), c.keepsOwnToken);
        EXPECT_EQ(store.handoffPending(), c.pending);
        EXPECT_EQ(r.prefs.getBool(kHandoffPending).value_or(false), c.pending);
        EXPECT_EQ(store.hostSession() != nullptr, c.bound);
        EXPECT_EQ(store.userId(), c.userId);
        const auto notice = store.consumeHostNotice();
        EXPECT_EQ(notice.has_value(), c.notice);
        EXPECT_FALSE(store.consumeHostNotice()) << "the notice is shown once";
        if (c.pending) {
            // an unresolved hand-over blocks the refresh and the revocation of that token
            const auto refresh = authFailureOf(store.refreshAccessToken());
            ASSERT_TRUE(refresh);
            // Reported as a network error and not as a lost session, because the sign-in may still
            // be good.
            EXPECT_EQ(refresh->code(), "network");
            awaitTask(store.signOut());
            // Revoking the token could end a session that the engine has meanwhile taken over.
            EXPECT_EQ(r.service.calls(kRevoke), 0);
        }
    }
}

// The engine's link can come up before a slow keyring gives the saved sign-in back.
TEST_F(AccountStoreTest, ABindThatOvertakesTheLoadHandsTheSavedSessionOverAndSignOutEndsIt)
{
    rig.vault.stored = QStringLiteral("rt-saved");
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    // Holds the vault read, so load is still waiting when the bind starts. The bind has to take
    // the load's result into account: deciding at once, it would see no session and leave the
    // saved one behind in the app.
    rig.vault.gate = std::make_shared<OneShot<bool>>();
    AccountStore &store = rig.make();
    QCoro::Task<> loading = store.load();
    rig.engine.standing["account_status"] = FakeEngineAccount::unclaimed();
    auto adopted = FakeEngineAccount::claimed(QStringLiteral("user-1"));
    adopted["adopted"] = true;
    rig.engine.queued["account_adopt_session"].push_back({adopted});
    QCoro::Task<> binding = store.bindHost(rig.engine.session());
    rig.vault.gate->settle(true);
    awaitTask(std::move(loading));
    awaitTask(std::move(binding));

    EXPECT_EQ(rig.engine.count("account_adopt_session"), 1) << "the saved session stayed in the app";
    EXPECT_FALSE(store.holdsRefreshToken());
    EXPECT_FALSE(rig.vault.stored);
    ASSERT_EQ(store.status(), AccountStatus::SignedIn);

    // Sign-out now goes through the engine, which holds the session; the app has no refresh token
    // left.
    rig.engine.queued["account_sign_out"].push_back({FakeEngineAccount::unclaimed()});
    awaitTask(store.signOut());
    EXPECT_NE(store.status(), AccountStatus::SignedIn);
    EXPECT_FALSE(rig.prefs.containsKey(kUserId));
}

TEST_F(AccountStoreTest, EngineTokenRefusalsAsTheTableSays)
{
    const QString user = QStringLiteral("user-e");
    // An engine refusal doesn't always end the sign-in. For a deletion the engine sends a SHA-256
    // hash of the deleted user id, which has to match the store's own user: a match signs out with
    // AccountDeleted, another hash only fails the call. An unavailable service becomes a network
    // error and leaves the sign-in alone.
    const struct Case
    {
        const char *name;
        json::object reply;
        const char *code;
        bool signsOut;
        std::optional<SignOutReason> reason;
    } cases[] = {
        {"deleted, own mark",
         [&] {
             auto r = FakeEngineAccount::refusal("account_deleted");
             r["account"] = json::object{{"state", "unclaimed"},
                                         {"reason", "account_deleted"},
                                         {"deleted_account_hash", sha256Hex(user).toStdString()},
                                         {"generation", "g1"}};
             return r;
         }(),
         "account_deleted", true, SignOutReason::AccountDeleted},
        {"deleted, another account's mark",
         [] {
             auto r = FakeEngineAccount::refusal("account_deleted");
             r["account"] = json::object{{"state", "unclaimed"},
                                         {"reason", "account_deleted"},
                                         {"deleted_account_hash", sha256Hex(QStringLiteral("someone")).toStdString()},
                                         {"generation", "g1"}};
             return r;
         }(),
         "account_deleted", false, std::nullopt},
        {"not signed in", FakeEngineAccount::refusal("not_signed_in"), "no_session", true,
         SignOutReason::SignedOutOnComputer},
        {"session rejected", FakeEngineAccount::refusal("session_rejected"), "no_session", true,
         SignOutReason::Expired},
        {"unavailable", FakeEngineAccount::refusal("auth_unavailable"), "network", false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountRig r;
        AccountStore &store = r.make();
        awaitTask(store.load());
        r.engine.standing["account_status"] = FakeEngineAccount::claimed(user);
        awaitTask(store.bindHost(r.engine.session()));
        // Replaced only now, so the bind succeeds first and the refusal meets a signed-in store.
        r.engine.standing["account_access_token"] = c.reply;
        ASSERT_EQ(store.status(), AccountStatus::SignedIn);
        // The callback itself never fails, so the error can only come from getting the token.
        const auto error = authFailureOf(store.authorized([](QString) -> QCoro::Task<json::value> { co_return {}; }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(store.status() != AccountStatus::SignedIn, c.signsOut);
        EXPECT_EQ(store.signOutNotice(), c.reason ? std::optional(SignOutNotice{*c.reason}) : std::nullopt);
    }
}

// While bound, a new session from the service is passed on to the engine. If the engine refuses,
// the sign-in fails and the fresh token is revoked, since nobody would hold it; if the engine
// takes it, the app is signed in without a copy of its own.
TEST_F(AccountStoreTest, ANewSignInWhileBoundGoesToTheEngine)
{
    AccountStore &store = rig.make();
    awaitTask(store.load());
    rig.engine.standing["account_status"] = FakeEngineAccount::unclaimed();
    awaitTask(store.bindHost(rig.engine.session()));
    ASSERT_TRUE(store.hostSession());

    rig.engine.queued["account_adopt_session"].push_back({FakeEngineAccount::refusal("engine_claimed_other_account")});
    rig.service.once(kVerify, 200, sessionBody("at", "rt-refused", "user-1"));
    const auto refused = authFailureOf(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "engine_claimed_other_account");
    EXPECT_EQ(rig.service.calls(kRevoke), 1) << "the refused sign-in is revoked";
    EXPECT_FALSE(rig.vault.stored);

    rig.engine.queued["account_adopt_session"].push_back({FakeEngineAccount::claimed(QStringLiteral("user-1"))});
    rig.service.once(kVerify, 200, sessionBody("at", "rt-2", "user-1"));
    awaitTask(store.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_FALSE(store.holdsRefreshToken()) << "the engine keeps the session; the app keeps no copy";
    EXPECT_FALSE(rig.vault.stored);
}

// The re-read of the engine's account is on its way when sign-out begins, and its unclaimed reply
// arrives first. Taken at face value it would look like a sign-out made on the computer and leave
// a notice for something the user did here. So the recheck returns false, user-e stays until the
// sign-out itself ends, and no notice remains.
TEST_F(AccountStoreTest, RecheckDuringASignOutConcludesNothing)
{
    AccountStore &store = rig.make();
    awaitTask(store.load());
    rig.engine.standing["account_status"] = FakeEngineAccount::claimed(QStringLiteral("user-e"));
    awaitTask(store.bindHost(rig.engine.session()));
    EXPECT_TRUE(awaitTask(store.recheckHostAccount()));

    auto gate = std::make_shared<OneShot<bool>>();
    rig.engine.queued["account_status"].push_back({FakeEngineAccount::unclaimed(), gate});
    auto recheck = store.recheckHostAccount();
    auto signOutGate = std::make_shared<OneShot<bool>>();
    rig.engine.queued["account_sign_out"].push_back({FakeEngineAccount::unclaimed(), signOutGate});
    auto signingOut = store.signOut();
    // Releases the recheck while the sign-out is still held by its own gate, so the two really
    // overlap.
    gate->settle(true);
    EXPECT_FALSE(awaitTask(std::move(recheck)));
    EXPECT_EQ(store.userId(), "user-e") << "the re-read changed nothing";
    signOutGate->settle(true);
    awaitTask(std::move(signingOut));
    EXPECT_EQ(store.status(), AccountStatus::SignedOut);
    EXPECT_FALSE(store.signOutNotice());
    EXPECT_FALSE(rig.prefs.containsKey(kHostBound));
}

TEST(HostAccountState, RepliesWithoutAReadableStateAreMalformed)
{
    // A claimed state needs a user id, and a state other than claimed or unclaimed is refused. An
    // unclaimed reply with account_deleted must bring a well-formed hash and a generation that
    // isn't empty: abc fails for the hash even with generation 1. An unreadable reply must not
    // pass for unclaimed, or it could end a good sign-in.
    const struct
    {
        const char *reply;
        bool readable;
    } cases[] = {
        {R"({"account":{"state":"claimed","user_id":"u"}})", true},
        {R"({"account":{"state":"unclaimed"}})", true},
        {R"({"account":{"state":"unclaimed","reason":"account_deleted","deleted_account_hash":"abc","generation":"1"}})",
         false},
        {R"({"account":{"state":"unclaimed","reason":"account_deleted","deleted_account_hash":"0000000000000000000000000000000000000000000000000000000000000000","generation":""}})",
         false},
        {R"({"account":{"state":"claimed"}})", false},
        {R"({"account":{"state":"busy"}})", false},
        {R"({})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(HostAccountState::fromReply(parseJson(c.reply)->as_object()).has_value(), c.readable);
    }
    FakeEngineAccount engine;
    engine.standing["account_status"]
        = parseJson(
              R"({"status":"success","account":{"state":"unclaimed","reason":"account_deleted","deleted_account_hash":"XYZ","generation":"1"}})")
              ->as_object();
    // A status reply that can't be read must surface as an error of the session call itself;
    // ADD_FAILURE catches a call that returns normally.
    try {
        awaitTask(engine.session()->status());
        ADD_FAILURE();
    } catch (const HostSessionError &e) {
        EXPECT_EQ(e.code(), "malformed_reply");
    }
}

} // namespace

// The store goes (the window closes, the client is rebuilt) while one of its steps waits on the
// keyring or the account service: when the answer comes, the step ends without touching it.
TEST(AccountStoreGoing, AStepWaitingWhenTheStoreGoesEndsWithoutTouchingIt)
{
    using Prepare = std::function<void(AccountRig &)>;
    using Step = std::function<QCoro::Task<>(AccountStore &)>;
    enum class Held { Vault, Verify, Delete, Refresh };
    // Built without the permanent flag, so a retry may read again; after a permanent failure
    // retryVaultRead gives up at once.
    const TokenVaultError locked(QStringLiteral("read"), QStringLiteral("locked"));
    // A token in the vault is enough to make load start a refresh; no user id is saved here.
    const Prepare savedSignIn = [](AccountRig &r) { r.vault.stored = QStringLiteral("rt-0"); };
    // A loaded store, signed in or not.
    const Prepare signedOut = [](AccountRig &r) { awaitTask(r.make().load()); };
    const Prepare signedIn = [](AccountRig &r) {
        awaitTask(r.make().load());
        awaitTask(r.store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
    };
    const Step load = [](AccountStore &s) { return s.load(); };
    const Step signIn = [](AccountStore &s) { return s.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")); };
    // Each row brings the rig to the point before a step, names the answer to hold and gives the
    // step to start. The rows differ in where the step waits: on a vault read, write or removal,
    // on a request, or behind another step in the persistence queue.
    const struct Case
    {
        const char *name;
        Prepare prepare;
        Held held;
        Step step;
    } cases[] = {
        {"launch reading a saved sign-in", savedSignIn, Held::Vault, load},
        {"launch whose keyring read fails", [&](AccountRig &r) { r.vault.readFailure = locked; }, Held::Vault, load},
        {"launch moving an old token into the keyring",
         [](AccountRig &r) { r.prefs.setString(kLegacyRefreshToken, QStringLiteral("rt-old")); }, Held::Vault, load},
        {"launch refreshing the saved sign-in", savedSignIn, Held::Refresh, load},
        {"sign-in waiting on the service", signedOut, Held::Verify, signIn},
        {"sign-in storing its token", signedOut, Held::Vault, signIn},
        {"sign-out deleting the token", signedIn, Held::Vault, [](AccountStore &s) { return s.signOut(); }},
        {"deletion waiting on the service", signedIn, Held::Delete,
         [](AccountStore &s) -> QCoro::Task<> { co_await s.deleteAccount(); }},
        {"retry of a failed keyring read",
         [&](AccountRig &r) {
             // The first read has to fail for a retry to have something to do. The failure is then
             // lifted, so that the retry waits at the gate and doesn't fail at once.
             r.vault.stored = QStringLiteral("rt-0");
             r.vault.readFailure = locked;
             awaitTask(r.make().load());
             r.vault.readFailure.reset();
         },
         Held::Vault, [](AccountStore &s) -> QCoro::Task<> { co_await s.retryVaultRead(); }},
        {"guest choice queued behind a token being stored", signedOut, Held::Vault,
         [](AccountStore &s) -> QCoro::Task<> {
             // Started but not awaited, so its token write holds the queue. The guest choice then
             // waits behind it, and the store goes with both unfinished.
             QCoro::Task<> storing = s.signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1"));
             co_await s.continueAsGuest();
             co_await std::move(storing);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppLogCapture logs;
        AccountRig r;
        r.service.answer(kRefresh, 200, sessionBody("at-1", "rt-1"));
        r.service.answer(kRevoke, 200, QStringLiteral("{}"));
        r.service.answer(kIdentities, 200, QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        r.service.answer(kDelete, 200, QStringLiteral(R"({"apple_revoke":"none","google_revoke":"none"})"));
        r.service.answer(kVerify, 200, sessionBody("at-1", "rt-1", "user-1"));
        // Preparation runs with plain answers. The gate is set only afterwards, otherwise the
        // preparation itself would hang on it.
        c.prepare(r);
        // Rows that only fill the vault or the preferences haven't built the store yet. It is made
        // here but not loaded, since load is their step.
        if (!r.store)
            r.make();
        auto gate = std::make_shared<OneShot<bool>>();
        // The vault gate holds whichever vault call comes next, while a service answer is held by
        // queueing one reply ahead of the standing one for that path.
        if (c.held == Held::Vault)
            r.vault.gate = gate;
        else
            r.service.once(c.held == Held::Verify   ? kVerify
                           : c.held == Held::Delete ? kDelete
                                                    : kRefresh,
                           200,
                           c.held == Held::Delete ? QStringLiteral(R"({"google_revoke":"none"})")
                                                  : sessionBody("at-2", "rt-2", "user-1"),
                           gate);
        QCoro::Task<> step = c.step(*r.store);
        // A step that had already ended would prove nothing, since none of its code would run
        // after the store is gone.
        ASSERT_FALSE(step.isReady()) << "the step waits on the held answer";
        // Counted before the store goes, so lines from the preparation and the first half of the
        // step don't matter.
        const std::size_t linesBefore = logs.records("account").size();
        // The store is destroyed before the answer is released, so the step resumes with a
        // reference it must no longer use.
        r.store.reset();
        gate->settle(true);
        try {
            // The time limit keeps a step that never resumes from hanging the whole run.
            awaitTaskWithin(std::move(step), std::chrono::seconds(30), c.name);
        } catch (...) {
            // A step may fail once its store is gone; it must only end.
        }
        EXPECT_EQ(logs.records("account").size(), linesBefore) << "the gone store still reported";
    }
}
