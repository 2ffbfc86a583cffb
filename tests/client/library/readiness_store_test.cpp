/*
 * Checks how readiness replies, pushed snapshots and library rows are folded into one rollup, and
 * how a demo pack token is obtained from the account. The store is fed directly, without a host,
 * and all its ingests write to the same rollup, so a value that one of them leaves out or cannot
 * use may remain from an earlier one. A counter on the changed signal shows which ingests notify.
 * The token test uses a fake account and turns thrown failures into text, so that success and
 * failure are compared alike.
 */
#include "state/library/readiness_store.h"

#include "models/account/auth_api.h"
#include "state/library/demo_pack_token.h"

#include "library_test_util.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

struct ReadinessFixture : ::testing::Test
{
    ReadinessStore store;
    // Counts changed signals; a test may set it back to zero to measure a single step.
    int notified = 0;
    void SetUp() override
    {
        QObject::connect(&store, &ReadinessStore::changed, [this] { ++notified; });
    }
};

TEST_F(ReadinessFixture, WarmingReadsTheTotalAloneUnlessMixReadyCame)
{
    store.ingestReadinessReply(objectOf(R"({"status":"success","warming":true,"readiness":{"total":120}})"));
    EXPECT_EQ(store.rollup().total, 120);
    EXPECT_TRUE(store.rollup().warming);
    // Without mix_ready the other counts are not read yet, so the rollup has a total but is not
    // ready.
    EXPECT_FALSE(store.rollup().ready);

    store.ingestReadinessReply(objectOf(R"({"status":"success","warming":true,"readiness":{"total":12.9,
        "metadata_ready":10,"mix_ready":8,"lyrics_complete":5,"lyrics_pending":2,"lyrics_failed":1,"errored":0,
        "main_ready":9}})"));
    // A fractional count is cut, not rounded: 12.9 gives 12.
    EXPECT_EQ(store.rollup().total, 12);
    EXPECT_EQ(store.rollup().mixReady, 8);
    EXPECT_EQ(store.rollup().mainReady, 9);
    // mix_ready was sent, so the full set of counts is read and the rollup is ready even though
    // the host is still warming. The two flags do not exclude each other.
    EXPECT_TRUE(store.rollup().ready);
    EXPECT_TRUE(store.rollup().warming);

    // A push always ends warming.
    store.ingestRollupSnapshot(objectOf(R"({"total":13,"metadata_ready":11,"mix_ready":9,"main_ready":"x"})"));
    EXPECT_FALSE(store.rollup().warming);
    // The push sent text for main_ready. That is skipped without an exception and the earlier 9
    // stays.
    EXPECT_EQ(store.rollup().mainReady, 9);
}

TEST_F(ReadinessFixture, AMalformedCountStopsTheIngestWithoutNotifying)
{
    // Fills the counts with 5, so that a 7 or a 5 later tells which ones the failing ingest
    // reached.
    store.ingestReadinessReply(objectOf(R"({"status":"success","readiness":{"total":5,"metadata_ready":5,
        "mix_ready":5,"lyrics_complete":5,"lyrics_pending":5,"lyrics_failed":5,"errored":5}})"));
    // Drops the signal of the ingest above from the count.
    notified = 0;
    try {
        store.ingestReadinessReply(objectOf(R"({"status":"success","readiness":{"total":7,"metadata_ready":7,
            "mix_ready":null,"lyrics_complete":7}})"));
        FAIL() << "a null count was read";
    } catch (const ReadinessFormatError &e) {
        EXPECT_EQ(std::string(e.what()), "readiness.mix_ready is not a number (got null)");
    }
    // The counts before the bad key are written; the ones after are not; nobody heard of it.
    EXPECT_EQ(store.rollup().metadataReady, 7);
    // The second reply did send 7 for this count, but it is read after mix_ready, where the ingest
    // stopped.
    EXPECT_EQ(store.rollup().lyricsComplete, 5);
    EXPECT_EQ(notified, 0);

    // The three stages of refusal in order: the status, then the shape of readiness, then the
    // first count.
    const std::pair<const char *, const char *> refusals[] = {
        {R"({"status":"warming"})", "get_readiness reply not success (status=warming); refusing to read a readiness "
                                    "rollup from a non-success envelope"},
        {R"({"status":"success","readiness":[]})", "get_readiness success reply missing a `readiness` object"},
        {R"({"status":"success","readiness":{"total":null}})", "readiness.total is not a number (got null)"},
    };
    for (const auto &[reply, message] : refusals) {
        try {
            store.ingestReadinessReply(objectOf(reply));
            ADD_FAILURE() << reply;
        } catch (const ReadinessFormatError &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST_F(ReadinessFixture, RowsNotifyOnlyWhenAFlagChanges)
{
    const auto rows = [](const char *text) {
        // Kept in a named value so that the array stays alive while the loop reads it.
        const json::value list = valueOf(text);
        std::vector<json::object> out;
        for (const auto &v : list.as_array())
            out.push_back(v.as_object());
        return out;
    };
    store.ingestLibraryReadiness(rows(R"([{"clip_id":"a","is_mix_ready":true},{"clip_id":"","is_mix_ready":true},
                                          {"clip_id":"b","is_mix_ready":"yes"}])"));
    // One signal for the whole batch. Only "a" is stored: the empty id and the flag sent as text
    // are skipped.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(store.rollup().clipMixReady.size(), 1u);
    store.ingestLibraryReadiness(rows(R"([{"clip_id":"a","is_mix_ready":true}])"));
    // The same flag for the same clip changes nothing, so no signal is sent.
    EXPECT_EQ(notified, 1);
    store.reset();
    // The first reset sends the second signal; this one finds nothing to clear and stays silent.
    store.reset();
    EXPECT_EQ(notified, 2);
}

/// An account that holds a token, or has no session at all.
class FakeAccount : public AccountAuthorizer
{
public:
    // Empty means no session, "expired" means a session whose refresh is refused, and other text
    // is handed to the action as the token.
    std::optional<QString> token;
    QCoro::Task<QString> authorized(Action action) override
    {
        // Thrown inside a coroutine, so the caller meets it when it awaits the task and not at the
        // call.
        if (!token)
            throw AuthApiError(QStringLiteral("no_session"));
        if (*token == QLatin1String("expired"))
            throw AuthApiError(QStringLiteral("refresh_failed"), 401);
        co_return co_await action(*token);
    }
};

/// The token, or the failure's type and text (a task that throws cannot be waited for directly).
QCoro::Task<QString> outcomeOf(std::function<QCoro::Task<QString>()> source)
{
    try {
        // source is a by-value parameter and so lives in this coroutine's frame until the awaited
        // task is done.
        co_return QString::fromUtf8("token ") + co_await source();
    } catch (const AuthApiError &e) {
        // The prefix names the type that was caught, so a test can tell a passed-on account error
        // from a reworded one.
        co_return QString::fromUtf8("AuthApiError ") + e.code();
    } catch (const std::logic_error &e) {
        co_return QString::fromUtf8("logic_error ") + QString::fromUtf8(e.what());
    }
}

TEST(AccountDemoPackToken, AnswersTheAccessTokenOrSaysToSignIn)
{
    FakeAccount account;
    // Made once and used three times below. It asks the account anew on each call, so the account
    // must outlive it.
    const auto tokenSource = accountDemoPackToken(account);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(tokenSource)),
              "logic_error sign in to download demo collections: this device has no account session, and the "
              "collections door is per-account");
    account.token = QStringLiteral("expired");
    // Only the missing session is reworded as a request to sign in; a failed refresh passes
    // through with its own type and code.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(tokenSource)), "AuthApiError refresh_failed");
    account.token = QStringLiteral("tok-1");
    EXPECT_EQ(QCoro::waitFor(outcomeOf(tokenSource)), "token tok-1");
}

} // namespace
