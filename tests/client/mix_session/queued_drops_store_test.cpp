/*
 * Checks how queued drops are read from JSON and how their store keeps them. An entry is taken
 * whole or skipped, and one bad entry does not affect its neighbours. The store holds two separate
 * things: the list of drops, which each reply replaces, and the events, which build up by drop id
 * until the store is cleared or reset.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "state/mix/queued_drops_store.h"

namespace {

std::vector<QString> idsOf(const QueuedDropsStore &store)
{
    std::vector<QString> ids;
    for (const QueuedDrop &drop : store.drops())
        ids.push_back(drop.dropId);
    return ids;
}

TEST(QueuedDrop, EntriesAreValidatedWhole)
{
    const char *good = R"({"drop_id":"d1","clip_id":"c","lane":"vocal","anchor":"plus_4","queued_at_ts_utc":"t"})";
    // Only the drop id is kept. The other fields must be present and valid, but are then dropped.
    EXPECT_EQ(QueuedDrop::fromJson(jsonObjectOf(good)), QueuedDrop{"d1"});
    struct Case
    {
        const char *name;
        const char *entry;
    };
    // Each entry breaks a single rule and is otherwise valid, so a failure points at that rule.
    const Case skipped[] = {
        {"lane vocals is not vocal",
         R"({"drop_id":"d","clip_id":"c","lane":"vocals","anchor":"plus_2","queued_at_ts_utc":"t"})"},
        {"an anchor outside the table",
         R"({"drop_id":"d","clip_id":"c","lane":"main","anchor":"plus_3","queued_at_ts_utc":"t"})"},
        {"words are case-sensitive",
         R"({"drop_id":"d","clip_id":"c","lane":"Main","anchor":"plus_2","queued_at_ts_utc":"t"})"},
        {"no queued time, though it is not kept",
         R"({"drop_id":"d","clip_id":"c","lane":"main","anchor":"next_downbeat"})"},
        {"a null key", R"({"drop_id":"d","clip_id":null,"lane":"main","anchor":"plus_6","queued_at_ts_utc":"t"})"},
        {"a key that is not text",
         R"({"drop_id":7,"clip_id":"c","lane":"main","anchor":"next_phrase_end","queued_at_ts_utc":"t"})"},
    };
    for (const Case &c : skipped) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueuedDrop::fromJson(jsonObjectOf(c.entry)), std::nullopt);
    }
    EXPECT_EQ(dropAnchorText(DropAnchor::NextPhraseEnd), "DropAnchor.nextPhraseEnd");
    EXPECT_EQ(dropLaneText(DropLane::Vocal), "DropLane.vocal");
}

TEST(QueuedDropsStore, RepliesReplaceTheDropsAndEventsAccumulate)
{
    QueuedDropsStore store;
    ChangeCounter<QueuedDropsStore> changes(store);
    store.replaceFromWire(jsonValueOf(R"([
        {"drop_id":"a","clip_id":"c","lane":"main","anchor":"plus_2","queued_at_ts_utc":"t"},
        "not a map",
        {"drop_id":"b","clip_id":"c","lane":"vocals","anchor":"plus_2","queued_at_ts_utc":"t"},
        {"drop_id":"c","clip_id":"c","lane":"vocal","anchor":"next_downbeat","queued_at_ts_utc":"t"}])"),
                          nullptr, nullptr);
    // The plain text and the drop with lane vocals are skipped, and the two valid drops keep their
    // order.
    EXPECT_EQ(idsOf(store), (std::vector<QString>{"a", "c"}));
    EXPECT_EQ(changes.take(), 1);

    // An event for a drop that is not listed is kept; a later one of the same drop replaces it.
    const WallTime t1(std::chrono::seconds(100));
    const WallTime t2(std::chrono::seconds(200));
    store.recordEvent({"zz", DropEventKind::Fulfilled, std::nullopt, t1});
    store.recordEvent({"a", DropEventKind::Skipped, QStringLiteral("late"), t1});
    store.recordEvent({"a", DropEventKind::Expired, std::nullopt, t2});
    ASSERT_EQ(store.events().size(), 2u);
    EXPECT_EQ(store.events().at("a").kind, DropEventKind::Expired);
    EXPECT_EQ(store.events().at("a").time, t2);
    // Three events were recorded and each one notified, including the one that only replaced an
    // earlier event.
    EXPECT_EQ(changes.take(), 3);

    // A map where the list belongs empties the drops but leaves the events.
    store.replaceFromWire(jsonValueOf(R"({"drop_id":"a"})"), nullptr, nullptr);
    // A reply of the wrong shape counts as an empty list, so old drops do not linger.
    EXPECT_TRUE(store.drops().empty());
    EXPECT_EQ(store.events().size(), 2u);
    EXPECT_EQ(changes.take(), 1);
}

TEST(QueuedDropsStore, ClearNotifiesOnlyWhenSomethingWasHeld)
{
    QueuedDropsStore store;
    ChangeCounter<QueuedDropsStore> changes(store);
    store.clear();
    EXPECT_EQ(changes.take(), 0);
    store.resetForNewHost();
    // A reset notifies even when the store was empty, unlike clear.
    EXPECT_EQ(changes.take(), 1);
    store.recordEvent({"a", DropEventKind::Fulfilled, std::nullopt, WallTime{}});
    changes.take();
    store.resetForNewHost();
    EXPECT_TRUE(store.events().empty());
    // One more than for the empty store, because this time there was an event to clear.
    EXPECT_EQ(changes.take(), 2);
}

} // namespace
