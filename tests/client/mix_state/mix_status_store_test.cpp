/*
 * Feeds JSON replies and pushes to a mix status store and checks what it then reports: fields,
 * change notifications, telemetry lines and advisory sentences. The fixture gives each test a new
 * store, but calls within a test build on each other, because a block that a reply leaves out may
 * keep or clear earlier values depending on the block. `changes.take()` returns the notification
 * count and sets it back to zero, so an expected count covers what happened since the previous
 * take. Moving a call across a take therefore changes the expected numbers.
 */
#include "mix_state_test_support.h"

#include "models/library/pool_wire_exception.h"
#include "state/mix/mix_status_store.h"
#include "support/virtual_clock.h"

namespace {

// Wires a store to a virtual clock, a telemetry capture and a change counter, so a test can see
// both the state and the side effects of a reply.
class MixStatusStoreTest : public ::testing::Test
{
protected:
    // Wire errors pass through to the caller, which the `EXPECT_THROW` checks depend on. Badly
    // written test JSON instead records a failure and applies an empty object.
    void apply(std::string_view reply) { store.applyFromWire(jsonObjectOf(reply)); }

    // The order of these members matters. The store is built from the clock and the counter
    // connects to the store, so each must follow what it uses. Destruction runs in reverse, which
    // removes the counter and the store before the telemetry observer is put back.
    VirtualClock clock;
    TelemetryCapture telemetry;
    MixStatusStore store{clock};
    ChangeCounter<MixStatusStore> changes{store};
};

} // namespace

TEST_F(MixStatusStoreTest, AFailedStatusNotifiesOnceAndTheNextSuccessClearsIt)
{
    // The store starts out available, so this first failure is a real change and notifies once.
    apply(R"({"status":"error","mix_name":"ignored"})");
    EXPECT_TRUE(store.statusUnavailable());
    EXPECT_FALSE(store.status().mixName) << "a failed reply applies nothing";
    EXPECT_EQ(changes.take(), 1);

    // The status is already unavailable here. Another reply that is not a success, followed by a
    // direct mark, changes nothing and stays silent.
    apply(R"({"status":"busy"})");
    store.markStatusUnavailable();
    EXPECT_EQ(changes.take(), 0);

    // One success clears the failure and fills the fields under a single notification. The count
    // 12.9 is truncated to 12, while the downbeats keep their fraction at 96.5.
    apply(R"({"status":"success","mix_name":"Evening","compseg_count":12.9,"total_downbeats":96.5})");
    EXPECT_FALSE(store.statusUnavailable());
    EXPECT_TRUE(store.hasStatus());
    EXPECT_EQ(store.status().mixName, "Evening");
    EXPECT_EQ(store.status().compsegCount, 12);
    EXPECT_EQ(store.status().totalDownbeats, 96.5);
    EXPECT_EQ(changes.take(), 1);
}

TEST_F(MixStatusStoreTest, APartWayFailureKeepsEarlierKeysAndTheLinkNotifiesExactlyOnce)
{
    apply(R"({"status":"error"})");
    changes.take();

    struct Case
    {
        const char *name;
        const char *reply;
    };
    // Every reply has a valid name and one value of the wrong kind in a later block. The name must
    // already be stored when the bad value throws, so these rows also pin down that the name is
    // read first.
    const Case cases[] = {
        {"strict theme text", R"({"status":"success","mix_name":"Kept","theme":{"description":5}})"},
        {"strict refusal code",
         R"({"status":"success","mix_name":"Kept","generation":{"start_refusal":{"error":[]}}})"},
        {"strict playhead", R"({"status":"success","mix_name":"Kept","playback":{"playhead_downbeat":"3"}})"},
        {"strict warm phase", R"({"status":"success","mix_name":"Kept","warm":{"warm_phase":1}})"},
        {"eligible count", R"({"status":"success","mix_name":"Kept","eligible":{"resident_main":2.5}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset removes the name left by the previous row, so finding "Kept" afterwards proves
        // that this row's reply stored it. The mark then puts the store into the failed state
        // before the reply arrives.
        store.reset();
        store.markStatusUnavailable();
        changes.take();
        // Either wire error type is accepted, since the rows reach different parsers. A reply that
        // throws nothing is reported by the `ADD_FAILURE`.
        try {
            apply(c.reply);
            ADD_FAILURE() << "no error";
        } catch (const MixStatusWireError &) {
        } catch (const PoolWireException &) {
        }
        EXPECT_EQ(store.status().mixName, "Kept") << "keys before the fault stay applied";
        EXPECT_EQ(changes.take(), 0) << "the failing call itself does not notify";
        // A second mark in a row is silent in the test above. Here it has to notify, because the
        // success reply changed the store without a notification before it threw, and this is the
        // call that tells listeners.
        store.markStatusUnavailable(); // what the link does with the error
        EXPECT_EQ(changes.take(), 1);
    }
    // Top-level keys are strict as well: a number for the name or a string for the count throws
    // instead of being read as none.
    EXPECT_THROW(apply(R"({"status":"success","mix_name":7})"), MixStatusWireError);
    EXPECT_THROW(apply(R"({"status":"success","compseg_count":"3"})"), MixStatusWireError);
}

TEST_F(MixStatusStoreTest, ThemeBlockReplacesItsFieldsOnlyWhenPresent)
{
    // The block mixes several reading rules: 3.7 clips becomes 3, an empty shortfall reason
    // becomes none, and a steering source that is not a known word is dropped without an error.
    apply(R"({"status":"success","theme":{"description":"calm","pending_description":"warm","pending_id":4,
        "intent_result":{"id":3,"description":"calm","outcome":"applied","code":"ok"},
        "embedding_failed":true,"embedding_failure_reason":"model offline","steering_evidence":"full",
        "steering_source":"elsewhere","shortfall_clips":3.7,"shortfall_reason":"","shortfall_code":"no_bpm"}})");
    // This reference is bound once and read again after later replies, so the test relies on
    // `status()` returning the live state and not a copy.
    const auto &s = store.status();
    EXPECT_EQ(s.themeDescription, "calm");
    EXPECT_EQ(s.pendingThemeDescription, "warm");
    EXPECT_EQ(s.pendingThemeId, 4);
    EXPECT_EQ(s.themeIntentResult, (ThemeIntentResult{3, "calm", "applied", QString("ok")}));
    EXPECT_EQ(s.embeddingFailureReason, "model offline");
    EXPECT_EQ(s.steeringEvidence, "full");
    EXPECT_FALSE(s.steeringSource) << "a word outside the list is none";
    EXPECT_EQ(s.shortfallClips, 3);
    EXPECT_FALSE(s.shortfallReason);
    EXPECT_EQ(s.shortfallCode, "no_bpm");

    apply(R"({"status":"success"})");
    EXPECT_EQ(s.themeDescription, "calm") << "a reply without a theme keeps the theme";
    EXPECT_EQ(s.pendingThemeId, 4);

    // The block is present but lacks nearly all its keys, so the earlier values go. The reason 7
    // has the wrong type, yet nothing throws, because `embedding_failed` is absent and the reason
    // is not read.
    apply(R"({"status":"success","theme":{"embedding_failure_reason":7}})");
    EXPECT_EQ(s.themeDescription, "") << "an empty theme block clears the theme";
    EXPECT_FALSE(s.pendingThemeDescription);
    EXPECT_FALSE(s.pendingThemeId);
    EXPECT_FALSE(s.themeIntentResult);
    EXPECT_FALSE(s.embeddingFailed);
    EXPECT_FALSE(s.embeddingFailureReason) << "the reason is read only while embedding failed";
    EXPECT_FALSE(s.steeringEvidence);
    EXPECT_FALSE(s.shortfallClips);
    EXPECT_FALSE(s.shortfallCode);
}

TEST_F(MixStatusStoreTest, AKeptThemeIsSettledByNewsOrLostAfterThreeRepliesWithout)
{
    // This reply has a theme block but no intent result, no pending description, and a description
    // other than the kept "calm", so it counts as one reply without news.
    const auto noNews = R"({"status":"success","theme":{"description":"other"}})";
    struct Case
    {
        const char *name;
        // Without an id a kept theme can be settled by its description. With an id, the same
        // description is not enough.
        std::optional<int> keptId;
        std::vector<const char *> replies;
        bool stillKept;
        std::optional<ThemeIntentResult> result;
    };
    // With id 7, three replies without news give the outcome "lost", while two leave the theme
    // kept. A reply with no theme block leaves the tally at two, so the third row is still being
    // followed.
    const Case cases[] = {
        {"lost on the third reply", 7, {noNews, noNews, noNews}, false, ThemeIntentResult{7, "calm", "lost", {}}},
        {"two replies keep following", 7, {noNews, noNews}, true, std::nullopt},
        {"replies without a theme do not count", 7, {noNews, noNews, R"({"status":"success"})"}, true, std::nullopt},
        {"a result with the same id settles",
         7,
         {R"({"status":"success","theme":{"intent_result":{"id":7,"description":"x","outcome":"applied"}}})"},
         false,
         ThemeIntentResult{7, "x", "applied", {}}},
        {"a pending description settles",
         7,
         {R"({"status":"success","theme":{"pending_description":"y"}})"},
         false,
         std::nullopt},
        {"without an id the applied description settles",
         std::nullopt,
         {R"({"status":"success","theme":{"description":"calm"}})"},
         false,
         std::nullopt},
        {"with an id the description alone does not",
         7,
         {R"({"status":"success","theme":{"description":"calm"}})"},
         true,
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows end with the theme still kept or with replies already tallied. The reset keeps
        // that out of the next row and has to come before the new theme is noted.
        store.reset();
        store.noteThemeKept("calm", c.keptId);
        for (const char *reply : c.replies)
            apply(reply);
        // Being settled and having a result are separate: a pending description ends the kept
        // theme and leaves the result empty, so both are checked.
        EXPECT_EQ(store.status().keptThemeDescription.has_value(), c.stillKept);
        EXPECT_EQ(store.status().themeIntentResult, c.result);
    }
}

TEST_F(MixStatusStoreTest, TheKeptThemeFoldRunsBeforeTheLaterThemeKeys)
{
    // The fold follows the intent result; a fault further down the theme block does not undo it.
    store.noteThemeKept("calm", 7);
    // Here `embedding_failed` is true, so the reason is read and the 5 throws. By then the pending
    // description "calm" has been stored and has settled the kept theme.
    EXPECT_THROW(apply(R"({"status":"success","theme":{"description":"other","pending_description":"calm",
        "embedding_failed":true,"embedding_failure_reason":5}})"),
                 MixStatusWireError);
    EXPECT_EQ(store.status().pendingThemeDescription, "calm");
    EXPECT_FALSE(store.status().keptThemeDescription) << "the pending description settled the kept theme";
}

TEST_F(MixStatusStoreTest, PlaybackAndGenerationBlocksWriteTheirTelemetryOnChange)
{
    // Numbers follow different rules side by side: surplus 4.9 is truncated to 4, the string "6"
    // gives none, `required` accepts integers only, and a playable count of -1 is none.
    apply(R"({"status":"success","generation":{"mix_running":true,"generating":true,"surplus":4.9,
        "surplus_target":"6","start_refusal":{"message":"Not enough songs","error":"too_few_songs","ready":2,"required":5.0},
        "playable_count":-1},"playback":{"engine_reachable":true,"is_playing":true,"playhead_downbeat":12.5}})");
    const auto &s = store.status();
    EXPECT_TRUE(s.mixRunning);
    EXPECT_EQ(s.surplus, 4);
    EXPECT_FALSE(s.surplusTarget);
    EXPECT_EQ(s.startRefusalError, "too_few_songs");
    EXPECT_EQ(s.startRefusalReady, 2);
    EXPECT_FALSE(s.startRefusalRequired) << "a real is not an integer";
    EXPECT_FALSE(s.playableCount);
    EXPECT_EQ(s.isPlaying, true);
    EXPECT_EQ(s.playheadDownbeat, 12.5);
    // The running line is written before the playing line. Clearing the list afterwards lets the
    // next check show that the second reply writes nothing.
    EXPECT_EQ(telemetry.lines, (QStringList{"render mix_running=true", "render is_playing=true"}));
    telemetry.lines.clear();

    // `mix_running` repeats its value and `is_playing` turns unknown, and neither writes a line. A
    // refusal that is not an object clears the earlier one, and `engine_reachable` given as 1 is
    // not accepted as true.
    apply(R"({"status":"success","generation":{"mix_running":true,"start_refusal":"none","playable_count":2.5},
        "playback":{"engine_reachable":1}})");
    EXPECT_FALSE(s.startRefusalMessage);
    EXPECT_FALSE(s.playableCount);
    EXPECT_FALSE(s.isPlaying) << "a playback block without is_playing makes the flag unknown";
    EXPECT_FALSE(s.engineReachable);
    EXPECT_EQ(s.playheadDownbeat, 0);
    EXPECT_TRUE(telemetry.lines.isEmpty()) << telemetry.lines.join("; ").toStdString();

    // The playing flag is unknown at this point, so the first acknowledgement is a change and is
    // logged. The second repeats it and adds no line.
    store.applyTransportAck(false);
    store.applyTransportAck(false);
    EXPECT_EQ(telemetry.lines, QStringList{"render is_playing=false"});
}

TEST_F(MixStatusStoreTest, AudioWarmAndRestoreBlocks)
{
    // The bad audio values are read as none without an error: "no" is not a boolean, "asleep" is
    // not an accepted state, and -1 seconds is negative. Compare the warm phase, where a wrong
    // type throws.
    apply(R"({"status":"success","mix_restore":{"mix_name":"Old","message":"Couldn't reopen","missing_count":2},
        "audio":{"stream_open":true,"stream_dead":"no","audio_state":"asleep",
        "audio_waking_seconds":-1},"warm":{"warm_phase":"warming","warm_ready":false}})");
    const auto &s = store.status();
    EXPECT_EQ(s.streamOpen, true);
    EXPECT_FALSE(s.streamDead);
    EXPECT_FALSE(s.audioState);
    EXPECT_FALSE(s.audioWakingSeconds);
    EXPECT_EQ(s.warmPhase, "warming");
    ASSERT_TRUE(s.mixRestore);
    EXPECT_EQ(s.mixRestore->missingCount, 2);
    // The blocks differ in how long they last. The restore notice belongs to one reply, whereas
    // the warm phase stays until another warm block replaces it.
    apply(R"({"status":"success","audio":{"audio_state":"waking","audio_waking_seconds":2}})");
    EXPECT_FALSE(s.mixRestore) << "a reply without the notice clears it";
    EXPECT_EQ(s.warmPhase, "warming") << "a reply without the warm block keeps the phase";
    EXPECT_EQ(s.audioState, "waking");
    EXPECT_EQ(s.audioWakingSeconds, 2.0);
}

TEST_F(MixStatusStoreTest, PoolsComeFromThePoolAndCollectionsBlocks)
{
    // The number among the playlist names is skipped, and 40.6 clips is truncated to 40. The
    // vocals lane is also named under `collections` with a value that is not a list.
    apply(R"({"status":"success",
        "pool":{"main":{"playlist_names":["Road",3,"Night"],"pool_loaded":true,"clip_count":40.6,"hidden_excluded":null,
                        "rebuilding":true,"rebuild_id":"r1"},
                "vocals":{"playlist_names":["Ignored"],"unresolved_playlist_names":["Gone"],"instrumental_excluded":2}},
        "collections":{"vocals":{"playlists":"not a list"}}})");
    const auto main = store.poolFor("main");
    EXPECT_EQ(main.playlistNames, (QStringList{"Road", "Night"}));
    EXPECT_EQ(main.clipCount, 40);
    EXPECT_TRUE(main.reportsHiddenExcluded) << "a null value still counts as reported";
    EXPECT_FALSE(main.hiddenExcluded);
    EXPECT_FALSE(main.reportsInstrumentalExcluded);
    EXPECT_TRUE(main.rebuilding);
    EXPECT_EQ(main.rebuildId, "r1");
    const auto vocals = store.poolFor("vocals");
    // The unusable `collections` value does not fall back to the pool's "Ignored". The unresolved
    // names still come from the pool block, so one lane can draw on both blocks.
    EXPECT_FALSE(vocals.playlistNames) << "collections win over the pool when they name playlists";
    EXPECT_EQ(vocals.unresolvedPlaylistNames, QStringList{"Gone"});
    EXPECT_EQ(store.status().mainPlaylistNames, main.playlistNames);
    EXPECT_FALSE(store.status().vocalsPlaylistNames);

    // Pools do not persist as the theme does: a success without them puts the lanes back to their
    // default status, and the playlist names in the main status go too.
    apply(R"({"status":"success"})");
    EXPECT_EQ(store.poolFor("main"), PoolCollectionStatus{}) << "a reply without pools resets both";
    EXPECT_FALSE(store.status().mainPlaylistNames);
}

TEST_F(MixStatusStoreTest, QualityShortfallsAndTheirTelemetry)
{
    struct Case
    {
        const char *name;
        const char *pool;
        // A key reads lane, colon, fresh songs left, slash, songs needed. "Vocals:0/10" thus means
        // 0 left where 10 are needed.
        QStringList keys;
    };
    // A shortfall needs both numbers, and fewer songs left than needed: 5 of 5 is enough, and the
    // string "2" counts as missing. Main with 0 fresh but 50 clips is left out, while the same
    // numbers under vocals are reported.
    const Case cases[] = {
        {"main with songs but none fresh is no shortfall",
         R"({"main":{"fresh_floor":10,"fresh_resident":0,"clip_count":50}})",
         {}},
        {"the same under vocals is",
         R"({"vocals":{"fresh_floor":10,"fresh_resident":0,"clip_count":50}})",
         {"Vocals:0/10"}},
        {"main first, numbers truncated",
         R"({"vocals":{"fresh_floor":12,"fresh_resident":3},"main":{"fresh_floor":8.9,"fresh_resident":2.2}})",
         {"Main:2/8", "Vocals:3/12"}},
        {"enough fresh songs", R"({"main":{"fresh_floor":5,"fresh_resident":5}})", {}},
        {"a missing number", R"({"main":{"fresh_floor":5,"fresh_resident":"2"}})", {}},
    };
    // The rows share one store with no reset, so the telemetry below is one sequence. The states
    // none, Vocals, both lanes, none, none produce three lines.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        apply(std::string(R"({"status":"success","pool":)") + c.pool + "}");
        QStringList keys;
        for (const auto &shortfall : store.status().qualityShortfalls)
            keys.append(shortfall.logKey());
        EXPECT_EQ(keys, c.keys);
    }
    EXPECT_EQ(telemetry.lines,
              (QStringList{"render quality_supply=Vocals:0/10", "render quality_supply=Main:2/8,Vocals:3/12",
                           "render quality_supply=none"}))
        << "the first none is not written and repeats are suppressed";

    // With one lane short, the sentence names that lane and puts both numbers in brackets.
    apply(R"({"status":"success","pool":{"vocals":{"fresh_floor":10,"fresh_resident":0}}})");
    EXPECT_EQ(store.qualitySupplyAdvisory(),
              "Not enough unplayed songs for Vocals at this Mix quality (0 left, 10 needed). Lower Mix quality or "
              "add more songs.");
    // With two lanes short, the wording changes to one sentence for each lane, Main before Vocals,
    // and the advice appears once at the end.
    apply(
        R"({"status":"success","pool":{"main":{"fresh_floor":4,"fresh_resident":1},"vocals":{"fresh_floor":10,"fresh_resident":0}}})");
    EXPECT_EQ(store.qualitySupplyAdvisory(),
              "Not enough unplayed songs for this Mix quality. Main has 1 left and needs 4. Vocals has 0 left and "
              "needs 10. Lower Mix quality or add more songs.");
}

TEST_F(MixStatusStoreTest, MissingPlaylistSentencesAndTelemetry)
{
    struct Case
    {
        const char *name;
        const char *pool;
        std::optional<QString> advisory;
    };
    // "Has no songs" needs a reported count of 0 and every chosen playlist missing. The vocals
    // lane chose C and D but misses C and X, so D is not known to be missing and the weaker "add
    // no songs" is used despite its count of 0.
    const Case cases[] = {
        {"every chosen playlist missing and no songs",
         R"({"main":{"playlist_names":["Road"],"unresolved_playlist_names":["Road"],"clip_count":0}})",
         QString(
             "Main has no songs because the playlist 'Road' isn't available. Choose another playlist or import it.")},
        {"no count reported", R"({"main":{"playlist_names":["Road"],"unresolved_playlist_names":["Road"]}})",
         QString("The Main playlist 'Road' isn't available and adds no songs. Choose another playlist or import it.")},
        {"two lanes, several names",
         R"({"main":{"playlist_names":["A","B"],"unresolved_playlist_names":["A","B"],"clip_count":0},
             "vocals":{"playlist_names":["C","D"],"unresolved_playlist_names":["C","X"],"clip_count":0}})",
         QString("Main has no songs because the playlists 'A', 'B' aren't available. Choose other playlists or "
                 "import them. The Vocals playlists 'C', 'X' aren't available and add no songs. Choose other "
                 "playlists or import them.")},
        {"nothing missing", R"({"main":{"playlist_names":["Road"],"unresolved_playlist_names":[]}})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        apply(std::string(R"({"status":"success","pool":)") + c.pool + "}");
        EXPECT_EQ(store.missingPlaylistAdvisory(), c.advisory);
    }
    // The first two rows both yield "Main:Road", so the second adds no line. A bar separates names
    // within a lane and a comma separates lanes.
    EXPECT_EQ(telemetry.lines,
              (QStringList{"render missing_playlists=Main:Road", "render missing_playlists=Main:A|B,Vocals:C|X",
                           "render missing_playlists=none"}));

    // This pool has both problems, 1 fresh song where 4 are needed and a missing playlist, so the
    // test shows which advisory wins.
    apply(R"({"status":"success","pool":{"main":{"fresh_floor":4,"fresh_resident":1,
        "playlist_names":["Road"],"unresolved_playlist_names":["Road"]}}})");
    EXPECT_EQ(store.poolAdvisory(), store.missingPlaylistAdvisory()) << "missing playlists come first";
    // The last state logged named a missing playlist, so the next empty reply would normally write
    // "none". The reset also forgets what was logged, which makes that reply silent again.
    store.reset();
    telemetry.lines.clear();
    apply(R"({"status":"success"})");
    EXPECT_TRUE(telemetry.lines.isEmpty()) << "after a reset the first none is not written again";
}

TEST_F(MixStatusStoreTest, PoolChangedFollowsTheRebuildInFlight)
{
    // This puts rebuild r1 in flight with 5 clips. The pushes below are judged by whether their id
    // matches the one being followed.
    apply(R"({"status":"success","pool":{"main":{"playlist_names":["Road"],"pool_loaded":false,"clip_count":5,
        "hidden_excluded":2,"rebuilding":true,"rebuild_id":"r1"}}})");
    changes.take();

    // The id r0 is not the r1 in flight, so neither the new count of 9 nor the end of the rebuild
    // is taken over.
    store.applyPoolChanged(jsonObjectOf(R"({"collection":"main","phase":"swapped","rebuild_id":"r0","new_count":9})"));
    EXPECT_EQ(changes.take(), 0) << "a stale swap is ignored";
    EXPECT_EQ(store.poolFor("main").clipCount, 5);

    // A different id is not stale when the phase is "rebuilding": it announces a newer rebuild,
    // and r2 takes the place of r1.
    store.applyPoolChanged(jsonObjectOf(R"({"collection":"main","phase":"rebuilding","rebuild_id":"r2"})"));
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(store.poolFor("main").rebuildId, "r2") << "the pool follows the newer rebuild";

    // The id matches r2, so the swap completes: names are replaced, 9.5 becomes 9, the pool counts
    // as loaded and the rebuild ends. The earlier hidden count of 2 is dropped, as the push does
    // not restate it.
    store.applyPoolChanged(jsonObjectOf(
        R"({"collection":"main","phase":"swapped","rebuild_id":"r2","new_count":9.5,"playlist_names":["Night"]})"));
    auto main = store.poolFor("main");
    EXPECT_EQ(main.playlistNames, QStringList{"Night"});
    EXPECT_EQ(main.poolLoaded, true);
    EXPECT_EQ(main.clipCount, 9);
    EXPECT_FALSE(main.hiddenExcluded);
    EXPECT_FALSE(main.rebuilding);
    EXPECT_FALSE(main.rebuildId);
    EXPECT_EQ(store.status().mainPlaylistNames, QStringList{"Night"});

    // These pushes have no rebuild id and are still accepted, since the vocals lane has no id to
    // compare with. The failure ends the rebuild without adopting its names.
    store.applyPoolChanged(jsonObjectOf(R"({"collection":"vocals","phase":"rebuilding"})"));
    store.applyPoolChanged(jsonObjectOf(R"({"collection":"vocals","phase":"failed","playlist_names":["X"]})"));
    EXPECT_FALSE(store.poolFor("vocals").rebuilding);
    EXPECT_FALSE(store.status().vocalsPlaylistNames) << "a failed rebuild names no playlists";
    store.applyPoolChanged(
        jsonObjectOf(R"({"collection":"vocals","phase":"counted","new_count":4,"playlist_names":["Y"]})"));
    EXPECT_EQ(store.poolFor("vocals").clipCount, 4);
    EXPECT_EQ(store.poolFor("vocals").poolLoaded, std::nullopt) << "another phase leaves the loaded flag";
    // The four notifications since the last take are the r2 swap and the vocals pushes
    // "rebuilding", "failed" and "counted".
    EXPECT_EQ(changes.take(), 4);

    // A collection the store does not hold is dropped without an error or a notification.
    store.applyPoolChanged(jsonObjectOf(R"({"collection":"guests","phase":"swapped"})"));
    EXPECT_EQ(changes.take(), 0);
}

TEST_F(MixStatusStoreTest, ActivationProgressAndItsLabel)
{
    // Elapsed seconds are cut to whole ones, so 12.7 shows as 12s. At 0.4 nothing whole is left
    // and the label omits the time.
    store.applyActivationChanged(jsonObjectOf(R"({"phase":"building","activation_id":"a1","elapsed_s":12.7})"));
    EXPECT_EQ(store.activationLabel(), "Building your mix… 12s");
    store.applyActivationChanged(jsonObjectOf(R"({"phase":"building","activation_id":"a1","elapsed_s":0.4})"));
    EXPECT_EQ(store.activationLabel(), "Building your mix…");
    EXPECT_EQ(changes.take(), 2);

    store.applyActivationChanged(jsonObjectOf(R"({"phase":"ready","activation_id":"a0"})"));
    store.applyActivationChanged(jsonObjectOf(R"({"phase":""})"));
    EXPECT_EQ(changes.take(), 0) << "a stale id and a push without a phase are dropped";
    EXPECT_EQ(store.activationLabel(), "Building your mix…");

    // A new id is accepted for a phase such as "activating" and replaces a1. The "ready" that
    // follows matches a2, so it ends the activation and removes the label, whereas "ready" for a0
    // was ignored.
    store.applyActivationChanged(jsonObjectOf(R"({"phase":"activating","activation_id":"a2"})"));
    store.applyActivationChanged(jsonObjectOf(R"({"phase":"ready","activation_id":"a2"})"));
    EXPECT_EQ(store.activationLabel(), std::nullopt);
    EXPECT_EQ(changes.take(), 2);
}

TEST_F(MixStatusStoreTest, WithdrawingAnAbsentCountDoesNotNotify)
{
    // A new store has no playable count, so there is nothing to withdraw. Once a reply has set it
    // to 3, the same call clears it and notifies.
    store.withdrawPlayableCount();
    EXPECT_EQ(changes.take(), 0);
    apply(R"({"status":"success","generation":{"playable_count":3}})");
    changes.take();
    store.withdrawPlayableCount();
    EXPECT_FALSE(store.status().playableCount);
    EXPECT_EQ(changes.take(), 1);
}
