/*
 * Checks the chain of counts that explains how many songs are eligible to play, and how its store
 * behaves when a read fails, is overtaken or outlives a host change. Status replies go into
 * MixStatusStore, and EligiblePoolStore derives the stages from it, each with either a count or a
 * reason why there is none. Some tests put a status in directly through applyStatus; the others
 * call refresh() and answer the fake engine by hand, which lets them choose the order in which
 * replies arrive.
 */
#include "state/library/eligible_pool_store.h"

#include "models/library/pool_wire_exception.h"
#include "state/mix/mix_status_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "request_failures.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

json::object mixStatusRequest()
{
    return json::object{{"action", "get_mix_status"}};
}

/// As the link does: the reply reaches the mix status store before the caller.
QCoro::Task<json::object> readAndApply(FakeEngineCalls &engine, MixStatusStore &mixStatus)
{
    // The references are used again after this suspension, so both objects must outlive the task;
    // in the fixture they are members.
    json::object reply = co_await engine.call(mixStatusRequest());
    mixStatus.applyFromWire(reply);
    co_return reply;
}

struct EligiblePoolFixture : ::testing::Test
{
    AppLogCapture log;
    VirtualClock clock;
    HostScope scope;
    MixStatusStore mixStatus{clock};
    FakeEngineCalls engine;
    // Declared last because it is built from scope and mixStatus and its callback uses engine.
    // Members are destroyed in reverse order, so the store goes before what it refers to.
    EligiblePoolStore store{scope, mixStatus, [this] { return readAndApply(engine, mixStatus); },
                            [](const std::exception_ptr &e) { return causeForTest(e, true); }};

    // Splices raw JSON into a successful reply and applies it directly, without a refresh, so the
    // store's failure state is not touched.
    void applyStatus(const char *eligible, const char *pools = R"({})")
    {
        mixStatus.applyFromWire(
            objectOf(std::string(R"({"status":"success","eligible":)") + eligible + R"(,"pool":)" + pools + "}"));
    }
    // Returns a copy, since the chain is a temporary that is gone once this expression ends.
    [[nodiscard]] PoolStage stage(PoolStageId id) const { return *store.chain(120, 80).stage(id); }
    // "(count)" stands for a stage that has a number, so a reason check cannot pass by accident on
    // a counted stage.
    [[nodiscard]] QString reason(PoolStageId id) const { return stage(id).unknownReason.value_or("(count)"); }
};

// A stage must have exactly one of a count and a reason; having neither or both throws.
TEST(PoolStage, RefusesABlankAndADoubleAnswerWithItsTexts)
{
    try {
        PoolStage(PoolStageId::Hidden, "t", "b", std::nullopt, PoolStageLane::Main);
        FAIL() << "a blank was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "PoolStage PoolStageId.hidden has no count and no unknownReason — an unexplained blank "
                               "is exactly the dishonesty this surface removes");
    }
    try {
        PoolStage(PoolStageId::MixReady, "t", "b", 3, PoolStageLane::Catalog, QStringLiteral("why"));
        FAIL() << "both were accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "PoolStage PoolStageId.mixReady has both a count and an unknownReason — pick one");
    }
    // An empty reason counts as none.
    EXPECT_THROW(PoolStage(PoolStageId::Catalog, "t", "b", std::nullopt, PoolStageLane::Catalog, QString()),
                 std::invalid_argument);
}

TEST(EligibleWire, WholeRealsReadAsCountsAndTextIsAWireError)
{
    EXPECT_EQ(EligibleResidency::fromWire(valueOf(R"({"resident_main":12.0})")).residentMain, 12);
    try {
        (void)EligibleResidency::fromWire(valueOf(R"({"resident_main":"12"})"));
        FAIL() << "a text count was read";
    } catch (const PoolWireException &e) {
        // The error names the dotted path of the field as well as the type and value received.
        EXPECT_EQ(e.text(), "PoolWireException: eligible.resident_main is not an integer or null (got string: 12)");
    }
}

TEST_F(EligiblePoolFixture, ChainFollowsTheTableInOrderWithCountsAndReasons)
{
    applyStatus(R"({"resident_main":40,"still_preparing_excluded":0,"main_only_excluded":6,
                    "light_with_mashable_parts":4})",
                R"({"main":{"clip_count":null,"pool_loaded":false,"hidden_excluded":2},
                    "vocals":{"pool_loaded":true,"instrumental_excluded":null}})");
    // The first argument is the catalog count and the second the mix-ready count, which is left
    // unknown here to get the "still loading" reason.
    const EligiblePoolChain chain = store.chain(120, std::nullopt);
    std::vector<PoolStageId> ids;
    for (const auto &s : chain.stages)
        ids.push_back(s.id);
    // Stages appear even when the host sent nothing for them, so the list and its order do not
    // depend on the reply.
    EXPECT_EQ(ids, (std::vector{PoolStageId::Catalog, PoolStageId::MixReady, PoolStageId::InActivePlaylists,
                                PoolStageId::Hidden, PoolStageId::ResidentNow, PoolStageId::InstrumentalOnly,
                                PoolStageId::StillPreparing, PoolStageId::MainOnly, PoolStageId::StemFeatures,
                                PoolStageId::MetadataUnreadable}));
    EXPECT_EQ(chain.eligibleNow(), 40);

    struct Row
    {
        PoolStageId id;
        std::optional<int> count;
        const char *reason;
    };
    // Null and absent mean different things. An exclusion sent as null is known but not yet
    // counted, and the wording then depends on pool_loaded: false for main gives "Nothing to count
    // yet.", true for vocals gives "Still counting." A key that is absent, as for StemFeatures,
    // reads as something the host cannot report.
    const Row rows[] = {
        {PoolStageId::Catalog, 120, nullptr},
        {PoolStageId::MixReady, std::nullopt, "Your library is still loading."},
        {PoolStageId::InActivePlaylists, std::nullopt, "Nothing to count yet."},
        {PoolStageId::Hidden, 2, nullptr},
        {PoolStageId::InstrumentalOnly, std::nullopt, "Still counting. This fills in on the next update."},
        {PoolStageId::StillPreparing, 0, nullptr},
        {PoolStageId::MainOnly, 6, nullptr},
        {PoolStageId::StemFeatures, std::nullopt, "Not available yet. Update Tavolune to see this."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(poolStageIdText(r.id).toStdString());
        const PoolStage &s = *chain.stage(r.id);
        EXPECT_EQ(s.count, r.count);
        EXPECT_EQ(s.unknownReason, r.reason ? std::optional(QString::fromUtf8(r.reason)) : std::nullopt);
    }
    // The mashable note goes only to a tier with songs of its own.
    EXPECT_EQ(chain.stage(PoolStageId::StillPreparing)->note, std::nullopt);
    // The 4 comes from light_with_mashable_parts. StillPreparing has a count of 0, so it gets no
    // note.
    EXPECT_EQ(chain.stage(PoolStageId::MainOnly)->note, "4 of them can still play under vocals from other songs.");
    EXPECT_EQ(chain.stage(PoolStageId::Hidden)->kind, PoolStageKind::Excluded);
    EXPECT_EQ(chain.stage(PoolStageId::ResidentNow)->lane, PoolStageLane::Main);
}

TEST_F(EligiblePoolFixture, UnknownCountsSayWhyByWhatTheHostReported)
{
    struct Case
    {
        const char *name;
        const char *eligible;
        PoolStageId id;
        const char *reason;
    };
    const Case cases[] = {
        {"no residency block", R"({})", PoolStageId::ResidentNow, "Not available yet. Update Tavolune to see this."},
        {"residency known, no count", R"({"resident_main":null})", PoolStageId::ResidentNow,
         "Nothing is ready to play next until a mix starts."},
        {"tier reported as null", R"({"still_preparing_excluded":null})", PoolStageId::StillPreparing,
         "Not counted yet. No mix has started."},
        {"tier absent", R"({"main_only_excluded":1})", PoolStageId::StillPreparing,
         "Not available yet. Update Tavolune to see this."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each status replaces the previous one. The last row depends on this: if the null from
        // the row before lingered, the tier would read as not counted instead of not available.
        applyStatus(c.eligible);
        EXPECT_EQ(reason(c.id), QString::fromUtf8(c.reason));
    }
}

TEST_F(EligiblePoolFixture, AMalformedBlockFailsTheRefreshWithTryAgain)
{
    // The task starts running at once, so the request is already recorded when refresh() returns
    // and can be answered before waitFor drives the task to its end.
    auto task = store.refresh();
    engine.last().answer(objectOf(R"({"status":"success","eligible":{"resident_main":"12"}})"));
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(store.failure(), "Try again.");
    // After a failed refresh the stage gives the failure as its reason, in place of the texts for
    // a missing block.
    EXPECT_EQ(reason(PoolStageId::ResidentNow), "Couldn't get this from the host. Try again.");
    ASSERT_EQ(log.records("pool").size(), 1u);
    EXPECT_EQ(log.records("pool")[0].at("summary"), "get_mix_status reply was malformed");
}

TEST_F(EligiblePoolFixture, AFailedReadNamesItsCauseAndASuccessClearsIt)
{
    auto failed = store.refresh();
    // The exception passes through the callback given to the store, which turns it into the text
    // expected below.
    engine.last().fail(std::make_exception_ptr(HostBusy()));
    QCoro::waitFor(std::move(failed));
    EXPECT_EQ(store.failure(), "The host is busy. Try again in a moment.");

    auto ok = store.refresh();
    engine.last().answer(objectOf(R"({"status":"success","eligible":{"resident_main":7}})"));
    QCoro::waitFor(std::move(ok));
    EXPECT_EQ(store.failure(), std::nullopt);
    // The eligible count comes from the reply alone, so it is there even with both library counts
    // unknown.
    EXPECT_EQ(store.chain(std::nullopt, std::nullopt).eligibleNow(), 7);
}

TEST_F(EligiblePoolFixture, AnOvertakenOrStaleRefreshChangesNothing)
{
    // Two reads are in flight at once: calls[0] belongs to the first and calls[1] to the second,
    // which is answered first.
    auto first = store.refresh();
    auto second = store.refresh();
    engine.calls[1]->answer(objectOf(R"({"status":"success"})"));
    QCoro::waitFor(std::move(second));
    int notified = 0;
    // Connected after the second read has finished, so that its own notification is not counted.
    QObject::connect(&store, &EligiblePoolStore::changed, [&] { ++notified; });
    // The first read fails late: overtaken, it neither writes the failure nor notifies.
    engine.calls[0]->fail(std::make_exception_ptr(HostBusy()));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(store.failure(), std::nullopt);
    EXPECT_EQ(notified, 0);

    // One answered after a host change notifies but writes nothing.
    auto stale = store.refresh();
    // Cleared while the read is still in flight, so its result belongs to the previous host.
    scope.clear(QStringLiteral("another host"));
    // Starts the count afresh, so that only what the late reply triggers is measured.
    notified = 0;
    engine.last().fail(std::make_exception_ptr(HostBusy()));
    QCoro::waitFor(std::move(stale));
    EXPECT_EQ(store.failure(), std::nullopt);
    EXPECT_EQ(notified, 1);

    const auto before = store.generation();
    store.resetForNewHost();
    EXPECT_EQ(store.generation(), before + 1);
}

} // namespace
