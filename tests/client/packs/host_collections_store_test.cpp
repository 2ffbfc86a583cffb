/*
 * Drives HostCollectionsStore, and the provider that builds it, over fake ports, a virtual clock
 * and an event loop turned by hand. A test scripts the fakes, starts a coroutine, drains the
 * queued work and then checks rows, failure sentences or call counts. The retry checks move the
 * clock and then drain, since woken work needs turns of the event loop to run. The last test
 * covers CollectionsProvider, which offers no store even after sign-in.
 */
#include "state/packs/host_collections_store.h"

#include "fake_pack_ports.h"
#include "state/packs/collections_provider.h"
#include "state/packs/host_collections_provider.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

// An account source with one settable user. Assigning `user` notifies nobody; the test has to emit
// changed() afterwards.
class FakeAccounts final : public PackAccountSource
{
public:
    std::optional<QString> signedInUserId() const override { return user; }
    QCoro::Task<std::optional<QString>> accessToken() override
    {
        co_return std::optional<QString>(QStringLiteral("t"));
    }
    std::optional<QString> user;
};

// The order of the members matters. `store` is initialised by make(), which uses the members above
// it, so it must stay last; it is then also destroyed first, before the fakes it refers to. In the
// same way, `service` needs `signer` before it.
struct HostFixture
{
    VirtualClock clock;
    Ed25519Signer signer;
    FakeCollectionsService service{signer};
    FakeInstaller installer;
    FakeHostVerbs verbs;
    HostScope scope;
    // Stands for the MixStore: only its changed() signal is read.
    FakeAccounts mix;
    bool connected = true;
    QTemporaryDir dir;
    std::unique_ptr<HostCollectionsStore> store = make();

    std::unique_ptr<HostCollectionsStore> make()
    {
        // Each call builds a separate store over the same fakes and directory. The callbacks
        // capture `this`, so no store made here may outlive the fixture.
        auto collections = std::make_unique<CollectionsStore>(
            "account-1", service, installer, dir.path(), clock, [](const QString &) { return std::int64_t(1) << 40; },
            [this] { return signer.publicKey(); });
        return std::make_unique<HostCollectionsStore>(
            &mix, [this] { return connected; }, scope, verbs, std::move(collections), clock);
    }
    // Runs a task to its end. An exception from the task stays in the outcome and is not reported
    // here, so tests check the store's own state. A failed ASSERT leaves only this helper, not the
    // calling test.
    void run(QCoro::Task<> task)
    {
        auto o = start(std::move(task));
        ASSERT_TRUE(drainUntil([&] { return o->done; }));
    }
};

json::object row(const char *id, std::int64_t version, bool enabled = true)
{
    return {{"collection_id", id}, {"version", version}, {"state", "installed"}, {"enabled", enabled}};
}

TEST(HostCollectionsStore, ListOutcomesBecomeRowsOrASentence)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeHostVerbs &)> arrange;
        std::optional<QString> failure;
        std::size_t rows;
    };
    const Case cases[] = {
        {"rows sorted",
         [](FakeHostVerbs &v) {
             v.listReply = {{"collections", json::array{row("zeta", 1), row("alpha", 2)}}};
         },
         std::nullopt, 2},
        {"signed out", [](FakeHostVerbs &v) { v.listRefusal = "signed_out"; },
         QStringLiteral("Sign in on this computer to use packs."), 0},
        {"row without id",
         [](FakeHostVerbs &v) {
             // One row without a collection_id fails the whole listing; it is not skipped.
             v.listReply = {{"collections", json::array{json::object{}}}};
         },
         QStringLiteral("Couldn't reach Tavolune on this computer. Try again in a moment."), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostFixture f;
        c.arrange(f.verbs);
        f.service.index.reset();
        f.run(f.store->refresh(false));
        EXPECT_TRUE(f.store->loaded());
        EXPECT_EQ(f.store->listFailure(), c.failure);
        EXPECT_EQ(f.store->rows().size(), c.rows);
        // No value means that the listing failed and nothing is known, which differs from an empty
        // set, where no pack is playing.
        EXPECT_EQ(f.store->playingPacks().has_value(), !c.failure.has_value());
    }
    HostFixture f;
    // Given out of order and with alpha switched off: alpha comes first in the rows, but only zeta
    // counts as playing, written as id@version.
    f.verbs.listReply = {{"collections", json::array{row("zeta", 1), row("alpha", 2, false)}}};
    f.run(f.store->refresh(false));
    EXPECT_EQ(f.store->rows()[0].collectionId, "alpha");
    EXPECT_EQ(*f.store->playingPacks(), QSet<QString>{"zeta@1"});
}

TEST(HostCollectionsStore, IndexFailuresRetryAfterFiveThirtyOneTwentyAndSixHundredSeconds)
{
    HostFixture f;
    f.service.indexFailure = std::make_exception_ptr(CollectionsReachError("down"));
    f.run(f.store->refresh());
    EXPECT_EQ(f.service.indexCalls, 1);
    // Each delay counts from the previous attempt, so the reads fall at 0, 5, 35, 155 and 755
    // seconds. One second short of a delay nothing may happen, and the last second must bring
    // exactly one more read.
    for (const auto delay : {5s, 30s, 120s, 600s}) {
        const int before = f.service.indexCalls;
        f.clock.advance(delay - 1s);
        drain();
        EXPECT_EQ(f.service.indexCalls, before) << delay.count();
        f.clock.advance(1s);
        ASSERT_TRUE(drainUntil([&] { return f.service.indexCalls == before + 1; })) << delay.count();
    }
    // After the fourth retry the store gives up: an hour more leaves the count at 1 + 4 = 5.
    f.clock.advance(3600s);
    drain();
    EXPECT_EQ(f.service.indexCalls, 5);
}

TEST(HostCollectionsStore, ReconnectingReadsTheIndexOnlyAfterAFailedRead)
{
    for (const bool failed : {true, false}) {
        SCOPED_TRACE(failed);
        HostFixture f;
        if (failed)
            f.service.indexFailure = std::make_exception_ptr(CollectionsReachError("down"));
        else
            f.service.setIndex(1, {});
        f.run(f.store->refresh());
        // Both counts are taken after the first refresh, so the checks below see only what
        // reconnecting adds.
        const int indexCalls = f.service.indexCalls;
        const int lists = f.verbs.lists;
        f.connected = false;
        // The signal carries no state; the store learns of the change through the `connected`
        // callback, so the flag has to be set before each emit.
        emit f.mix.changed();
        f.connected = true;
        emit f.mix.changed();
        ASSERT_TRUE(drainUntil([&] { return f.verbs.lists == lists + 1; }));
        // The new listing may arrive before an index read would. These extra turns give an
        // unwanted read time to show, without which the check for no added call would prove
        // little.
        drain();
        EXPECT_EQ(f.service.indexCalls, indexCalls + (failed ? 1 : 0));
    }
}

TEST(HostCollectionsStore, UserActionsRecordSentencesAndListAgain)
{
    HostFixture f;
    f.verbs.listReply = {{"collections", json::array{row("pack", 1)}}};
    f.verbs.enableRefusal = "mix_playing";
    f.run(f.store->setEnabled("pack", false));
    EXPECT_EQ(f.store->failure("pack"), "Pause the mix, then update or remove the pack.");
    // The test never called refresh, so this one listing comes from setEnabled itself, even though
    // the switch was refused.
    EXPECT_EQ(f.verbs.lists, 1);
    EXPECT_FALSE(f.store->isBusy("pack"));

    // A cancelled download leaves no sentence behind.
    f.service.published[{"other", 1}] = publish("other", 1, {"clip-1"}, {QByteArray(10, 'o')});
    // Comes after publishing, because setIndex lists only versions already in `published`.
    f.service.setIndex(1, {{"other", 1}});
    // Holds the install inside fetchManifest, so it is still busy when it is cancelled.
    f.service.manifestGate = std::make_shared<OneShot<bool>>();
    auto o = start(f.store->install("other"));
    drain();
    EXPECT_TRUE(f.store->isBusy("other"));
    f.store->cancelInstall("other");
    // The install has to end while the gate is still closed, so cancelling may not wait for the
    // held fetch.
    ASSERT_TRUE(drainUntil([&] { return o->done; }));
    EXPECT_EQ(f.store->failure("other"), std::nullopt);
    f.service.manifestGate->settle(true);
}

TEST(HostCollectionsProvider, BuildsOnSignInAndReloadsPlaylistsOnlyWhenPlayingPacksChange)
{
    HostFixture f;
    FakeAccounts accounts;
    int built = 0;
    // Counts the builds and returns a store over the fixture's fakes, so f.verbs scripts the
    // provider's store too.
    HostCollectionsProvider provider(accounts, [&](QString) -> QCoro::Task<std::unique_ptr<HostCollectionsStore>> {
        ++built;
        co_return f.make();
    });
    int reloads = 0;
    int withdrawn = 0;
    provider.reloadPlaylists = [&]() -> QCoro::Task<> {
        ++reloads;
        co_return;
    };
    provider.withdrawPlayableCount = [&] { ++withdrawn; };
    provider.synchronise();
    drain();
    EXPECT_EQ(hostCollectionsOf(&provider), nullptr);

    accounts.user = "user-1";
    emit accounts.changed();
    ASSERT_TRUE(drainUntil([&] { return provider.store() != nullptr; }));
    EXPECT_EQ(built, 1);

    f.verbs.listReply = {{"collections", json::array{row("pack", 1)}}};
    f.run(provider.store()->refresh(false));
    EXPECT_EQ(reloads, 0); // the first set seen
    f.run(provider.store()->refresh(false));
    EXPECT_EQ(reloads, 0); // the same set
    // The id stays the same, but the set changes from pack@1 to pack@2, which is enough for one
    // reload and one withdrawn count.
    f.verbs.listReply = {{"collections", json::array{row("pack", 2)}}};
    f.run(provider.store()->refresh(false));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(withdrawn, 1);

    // Watches the object itself: a null provider.store() would show only that the provider let go
    // of it, not that the old store was destroyed.
    QPointer<HostCollectionsStore> old(provider.store());
    accounts.user.reset();
    emit accounts.changed();
    ASSERT_TRUE(drainUntil([&] { return old.isNull(); }));
    EXPECT_EQ(provider.store(), nullptr);
}

TEST(CollectionsProvider, OffersNoStoreWhateverTheAccount)
{
    FakeAccounts accounts;
    CollectionsProvider provider(&accounts);
    accounts.user = "user-1";
    emit accounts.changed();
    drain();
    EXPECT_EQ(provider.store(), nullptr);
    EXPECT_FALSE(provider.status().provisioning());
    // Reads 2 after construction and a single changed(), although no store is offered.
    EXPECT_EQ(provider.generation(), 2);
}

} // namespace
