/*
 * Checks the wording and picking rules for the mix source: the value shown in a slot, the notice
 * about applying a choice, the tick boxes, and the card for the main and vocals lanes. The first
 * three are driven with plain values. The card is read from a PlaylistStore that is hydrated,
 * given song counts, and then sent a write which a fake engine answers. Each reading of the card
 * is a snapshot, so it is taken again after the store changes.
 */
#include "state/library/mix_source_values.h"

#include "state/host_scope.h"
#include "state/library/playlist_store.h"

#include "client/library/fake_engine_calls.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

// Makes the display name visibly different from the stored one, so a slot that skipped the name
// function would show "road" and fail against "ROAD".
QString upper(const QString &name)
{
    return name.toUpper();
}

} // namespace

TEST(MixSourceSlotValue, BaseTextAndSongCount)
{
    struct Case
    {
        const char *name;
        QStringList names;
        // No value means the count is not known and drops the songs part; 0 is a known count and
        // still reads "0 songs".
        std::optional<std::int64_t> count;
        QString value;
    };
    const Case cases[] = {
        {"no names is everything", {}, std::nullopt, "Everything"},
        {"everything with a count", {}, 40, "Everything · 40 songs"},
        {"one playlist by its display name, one song", {"road"}, 1, "ROAD · 1 song"},
        {"one playlist, no songs", {"road"}, 0, "ROAD · 0 songs"},
        {"three playlists, summed count", {"a", "b", "c"}, 12, "3 playlists · 12 songs"},
        {"a count not known leaves the songs out", {"a", "b"}, std::nullopt, "2 playlists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mixSourceSlotValue(c.names, c.count, upper), c.value);
    }
}

TEST(MixSourceApplyNoticeText, CheckingUnknownOutcomesAndEachCause)
{
    struct Case
    {
        const char *name;
        bool unknown;
        // No value and an empty string give different texts: the first ends in "Try again.", the
        // second adds nothing after the main sentence.
        std::optional<QString> failure;
        QString text;
        QString key;
    };
    // An unknown outcome takes priority over the failure: the first case supplies a cause, yet the
    // text is the checking line.
    const Case cases[] = {
        {"the host may still apply it", true, QString("The host took too long."), "Checking with the host…",
         "mix-source-apply-checking"},
        {"a cause", false, QString("The host is busy."), "Couldn't update the mix source. The host is busy.",
         "mix-source-apply-failed"},
        // A mixed demo selection leaves an empty cause: it is not worded as "Try again.".
        {"an empty cause stands alone", false, QString(""), "Couldn't update the mix source.",
         "mix-source-apply-failed"},
        {"no cause", false, std::nullopt, "Couldn't update the mix source. Try again.", "mix-source-apply-failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MixSourceApplyNotice n = mixSourceApplyNotice(c.unknown, c.failure);
        EXPECT_EQ(n.text, c.text);
        EXPECT_EQ(n.key, c.key);
    }
}

TEST(MixSourcePickTest, TickingKeepsOrderAndLeavesSameAsMain)
{
    MixSourcePick followed(true, {"Road", "House"});
    EXPECT_TRUE(followed.sameAsMain());
    EXPECT_TRUE(followed.selected().isEmpty()) << "vocals that follow main start with no box ticked";
    EXPECT_FALSE(followed.everything());
    // House is ticked before Road, the reverse of the list given above, so the result proves that
    // selected() follows the order of ticking. The first tick also ends following main.
    followed.toggle("House");
    followed.toggle("Road");
    EXPECT_FALSE(followed.sameAsMain());
    EXPECT_EQ(followed.selected(), (QStringList{"House", "Road"}));
    followed.toggle("House");
    followed.toggle("Road");
    EXPECT_TRUE(followed.everything()) << "unticking every box brings back Everything";

    MixSourcePick own(false, {"Road"});
    EXPECT_TRUE(own.ticked("Road"));
    own.chooseSameAsMain();
    EXPECT_TRUE(own.sameAsMain());
    EXPECT_FALSE(own.ticked("Road"));
    own.chooseEverything();
    EXPECT_TRUE(own.everything());
}

namespace {

struct CardValuesTest : ::testing::Test
{
    AppLogCapture log;
    VirtualClock clock;
    HostScope scope;
    FakeEngineCalls engine;
    // Members are built in the order they are declared and destroyed in reverse, so the store
    // comes after the scope, clock and engine that it is built from or that its callback reaches
    // through this.
    PlaylistStore store{scope, clock,
                        PlaylistEngineCalls{[this](json::object r, std::chrono::milliseconds) {
                            return engine.call(std::move(r));
                        }}};

    void hydrate(const QStringList &main, const QStringList &vocals)
    {
        store.applyHydration(main, vocals, {{"Road", "user"}, {"House", "user"}, {"Soul", "user"}}, {});
    }
};

} // namespace

TEST_F(CardValuesTest, LanesLoadingMatchingOwnAndRebuilding)
{
    MixSourceCardValues v = mixSourceCardValues(store, true);
    EXPECT_EQ(v.mainValue, "Loading…");
    EXPECT_EQ(v.vocalsValue, "Loading…");

    hydrate({"Road"}, {"Road"});
    // Road and House add up to 1 + 7 = 8 songs when both are picked. Soul gets no count, so a lane
    // that picks it shows the name alone.
    store.setClipCounts({{"Road", 1}, {"House", 7}});
    v = mixSourceCardValues(store, false);
    EXPECT_EQ(v.mainValue, "Road · 1 song");
    EXPECT_EQ(v.vocalsValue, "Same as main");
    EXPECT_FALSE(v.showVocals) << "one slot speaks for both lanes";
    EXPECT_TRUE(mixSourceCardValues(store, true).showVocals) << "expert mode shows both lanes";

    hydrate({"Road", "House"}, {"Soul"});
    v = mixSourceCardValues(store, false);
    EXPECT_EQ(v.mainValue, "2 playlists · 8 songs");
    EXPECT_EQ(v.vocalsValue, "Soul") << "Soul's count is not known";
    EXPECT_TRUE(v.showVocals);

    // The host takes the vocals write but rebuilds the pool first.
    hydrate({"Road"}, {"Road"});
    // A success that is not yet applied and carries a rebuild id counts as an accepted write, so
    // the task below yields true while the vocals lane is marked as rebuilding. The reply must be
    // in place before the write is sent.
    engine.autoReply = [](const json::object &) {
        return std::optional<json::object>(json::object{{"status", "success"}, {"applied", false}, {"rebuild_id", "r1"}});
    };
    QCoro::Task<bool> write = store.setVocalsSelection({"House"});
    ASSERT_TRUE(QCoro::waitFor(std::move(write)));
    v = mixSourceCardValues(store, false);
    EXPECT_TRUE(v.vocalsRebuilding);
    EXPECT_FALSE(v.mainRebuilding);
    EXPECT_EQ(v.vocalsValue, *store.rebuildLabelFor("vocals"));
    EXPECT_TRUE(v.showVocals) << "a rebuilding vocals lane is shown even when it matched main";
}
