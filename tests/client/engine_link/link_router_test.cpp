/*
 * Drives a WebSocketService over a fake transport and checks what each JSON frame sets off: calls
 * into stores, hooks and signals, actions written back, and changes in the dropped and unhandled
 * counters. The fixture funnels the reactions into one ordered call log, while newSends reads what
 * the link wrote. A long table feeds frames one after another to a single link, so its rows build
 * on each other's state. The remaining tests cover what a table row can't show: waiting callers,
 * timed polling, guest registration, reconnects, a host change and queued-drop reads.
 */
#include "link_test_support.h"

#include "support/link_neighbour_fakes.h"

#include <functional>
#include <vector>

namespace {

using ms = std::chrono::milliseconds;

// Fixture that lets one frame's effects be compared as a single list. Hooks, the quality listener
// and Qt signals write into the same stores.calls log as the fake stores, so a test also checks
// the order between, say, a store call and a signal.
class RouterTest : public LinkTest
{
protected:
    RouterTest()
    {
        stores.wire(link);
        link.hooks.requests.onRequestStateChanged = [this](const json::object &frame) {
            stores.calls.add("onRequestStateChanged(" + fakes::textOf(frame, "event") + ")");
        };
        // The time is cut to whole seconds for the log: 12.5 is logged as 12, and a missing time
        // as "null". A test that needs the fraction can't take it from this entry.
        link.hooks.requests.onRequestFulfilled = [this](const QString &collection, const QString &clip,
                                                        std::optional<double> at) {
            stores.calls.add("onRequestFulfilled(" + collection.toStdString() + "," + clip.toStdString() + ","
                             + (at ? std::to_string(static_cast<int>(*at)) : "null") + ")");
        };
        link.mixQualityListener = [this](const QString &quality) {
            stores.calls.add("mixQualityListener(" + quality.toStdString() + ")");
        };
        QObject::connect(&link, &WebSocketService::remotePairingEvent, [this](const json::object &frame) {
            stores.calls.add("remotePairingEvent(" + fakes::textOf(frame, "event") + ")");
        });
        QObject::connect(&link, &WebSocketService::audioFileRenderEvent, [this](const AudioFileRenderEvent &event) {
            stores.calls.add("audioFileRenderEvent(" + event.jobId.toStdString() + "," + event.state.toStdString()
                             + ")");
        });
        // The count is read from the link when the signal fires, so the entry proves that the
        // counter was already raised by then: 1 after the failed scan in the table, 2 after the
        // completed one.
        QObject::connect(&link, &WebSocketService::scanFinishedCountChanged,
                         [this] { stores.calls.add("scanFinishedCount=" + std::to_string(link.scanFinishedCount())); });
    }

    /// The actions written since the last call.
    std::vector<std::string> newSends(FakeLinkTransport *t)
    {
        std::vector<std::string> actions;
        // Starts at the first frame not yet looked at. m_seen is a position in one transport's
        // sent list, so the tests that call this stay on the transport connectLink gave them.
        for (std::size_t i = m_seen; i < t->sent.size(); ++i) {
            const std::string action = actionOfSent(t->sent[i]);
            // State reads are left out, so no expected list has to mention them. A test that cares
            // about get_engine_state or get_playback_state must look at sentFrames instead, as the
            // guest registration test does.
            if (action != "get_playback_state" && action != "get_engine_state")
                actions.push_back(action);
        }
        // Moves past the filtered frames too; otherwise they would be walked again on the next
        // call.
        m_seen = t->sent.size();
        return actions;
    }

    // When jsonString finds no action the result is an empty string, which newSends still lists,
    // so such a frame shows up as a mismatch instead of vanishing.
    static std::string actionOfSent(const json::object &frame)
    {
        return std::string(jsonString(frame, "action").value_or(""));
    }

    fakes::AllNeighbours stores;
    // Index of the first sent frame that newSends has not read yet.
    std::size_t m_seen = 0;
};

/// What a row's check may read.
struct Seen
{
    // The checks in the table are lambdas without captures and can't reach the fixture's members,
    // so these references hand them over. They refer to the live objects, so a check sees the
    // state right after its row's frame.
    const WebSocketService &link;
    const MixStore &mix;
    const EngineEventLogStore &eventLog;
};

// One frame together with everything it may cause. What a row leaves out is still checked: the
// default is an empty list or zero, so a row with just a name and a frame demands no logged call,
// no listed send and no counter change.
struct Row
{
    using Check = std::function<void(const Seen &)>;
    Row(const char *rowName, const char *rowFrame, std::vector<std::string> rowCalls = {},
        std::vector<std::string> rowSends = {}, int rowDropped = 0, int rowUnhandled = 0, Check rowCheck = {})
        : name(rowName)
        , frame(rowFrame)
        , calls(std::move(rowCalls))
        , sends(std::move(rowSends))
        , dropped(rowDropped)
        , unhandled(rowUnhandled)
        , check(std::move(rowCheck))
    {}

    const char *name;
    const char *frame;
    std::vector<std::string> calls; // store calls, hooks and link outputs, in order
    std::vector<std::string> sends; // frames the link wrote for it
    // How much this one frame adds to the link's dropped count, not the total so far. It can
    // exceed one: the backpressure row with three unreadable blocks adds 3.
    int dropped;
    // Also an increment. A row may expect calls and an unhandled count together, since the two are
    // compared separately.
    int unhandled;
    // Optional extra look at link, mix or event log. An empty std::function tests as false and is
    // skipped.
    Check check;
};

TEST_F(RouterTest, EveryFrameGoesWhereItBelongs)
{
    using V = std::vector<std::string>;
    stores.scan.running = true;
    const Row rows[] = {
        // ---- the worker start (step 4) and the event rows (step 5), in table order ----
        {"worker not ready: noted, and its stale reply is quiet",
         R"({"request_id":"c900","status":"error","code":"worker_unavailable","message":"warming up"})",
         {},
         {},
         0,
         0,
         [](const Seen &f) {
             // The capabilities row further down expects this flag to be down again. The frame's
             // id c900 has no waiting caller, yet it must not count as dropped, unlike the
             // unclaimed success reply c777 under shape I.
             EXPECT_TRUE(f.link.engineStartup().workerStarting);
             EXPECT_EQ(f.link.engineStartup().message, QStringLiteral("warming up"));
         }},
        {"remote pairing request", R"({"event":"remote_pairing_request","code":"123"})",
         V{"remotePairingEvent(remote_pairing_request)"}},
        {"remote pairing result", R"({"event":"remote_pairing_result"})",
         V{"remotePairingEvent(remote_pairing_result)"}},
        {"remote pairing invite closed", R"({"event":"remote_pairing_invite_closed"})",
         V{"remotePairingEvent(remote_pairing_invite_closed)"}},
        {"remote pairing typed closed", R"({"event":"remote_pairing_typed_closed"})",
         V{"remotePairingEvent(remote_pairing_typed_closed)"}},
        {"two-lane view ends as an unhandled push", R"({"event":"two_lane_view"})", {}, {}, 0, 1},
        {"creation draft progress ends as an unhandled push", R"({"event":"creation_draft_progress"})", {}, {}, 0, 1},
        {"the first mix name is a mix change", R"({"event":"mix_view_updated","mix_content":{"mix_name":"Harbour"}})",
         V{"MixOverviewStore.clearForMixSwitch", "MixLibraryStore.refresh", "PlaylistStore.loadAll"},
         V{"get_mix_status"}, 0, 0, [](const Seen &f) { EXPECT_EQ(f.mix.mixName(), QStringLiteral("Harbour")); }},
        {"the same name within 3 s reads nothing",
         R"({"event":"mix_view_updated","mix_content":{"mix_name":"Harbour"}})",
         {}},
        {"a mix view without a map goes on to the shapes",
         R"({"event":"mix_view_updated","mix_content":7})",
         {},
         {},
         0,
         1},
        {"pool changed", R"({"event":"pool_changed","collection":"main"})",
         V{"PlaylistStore.applyPoolChanged(main)", "EligiblePoolStore.refresh"}},
        {"pool changed for an unknown collection", R"({"event":"pool_changed","collection":"vocal"})", {}, {}, 1},
        {"activation changed", R"({"event":"activation_changed","active":true})", {}},
        {"a transition without a usable id",
         R"({"event":"transition_event","event_type":"transition_started"})",
         {},
         {},
         0,
         1},
        {"another transition type", R"({"event":"transition_event","event_type":"transition_paused"})", {}, {}, 0, 1},
        {"request state changed", R"({"event":"request_state_changed"})",
         V{"onRequestStateChanged(request_state_changed)"}},
        {"request fulfilled",
         R"({"event":"request_event","event_type":"fulfilled","collection":"req","clip_id":"c1","fulfilled_at":12.5})",
         V{"onRequestFulfilled(req,c1,12)"}},
        {"request fulfilled without a time",
         R"({"event":"request_event","event_type":"fulfilled","collection":"req","clip_id":"c1"})",
         V{"onRequestFulfilled(req,c1,null)"}},
        // A time of the wrong type fails the routing: the frame counts as dropped.
        {"request fulfilled at a text time",
         R"({"event":"request_event","event_type":"fulfilled","collection":"req","clip_id":"c1","fulfilled_at":"noon"})",
         {},
         {},
         1},
        {"a request starts playing", R"({"event":"request_event","event_type":"playing"})",
         V{"onRequestStateChanged(request_event)"}},
        {"an unreadable request event", R"({"event":"request_event","event_type":"fulfilled","collection":"req"})", {}},
        {"queued drops changed", R"({"event":"queued_drops_state_changed"})", {}, V{"get_queued_drops"}},
        {"audio file render",
         R"({"event":"audio_file_render","audio_file_render":{"job_id":"j1","state":"rendering","fraction":0.5}})",
         V{"audioFileRenderEvent(j1,rendering)"}},
        {"audio file render without a job", R"({"event":"audio_file_render","audio_file_render":{"state":"x"}})", {}},
        {"regenerate progress", R"({"event":"compseg_regenerate_progress"})", V{"RegenerateStore.handleProgressEvent"}},
        {"transcribe progress", R"({"event":"stt_progress"})", V{"TranscribeStore.handleProgressEvent"}},
        {"a failed scan is finished but changes no catalog", R"({"event":"scan_progress","stage":"error"})",
         V{"ScanLibraryStore.handleProgressEvent", "scanFinishedCount=1"}, V{"get_engine_capabilities"}, 0, 0,
         [](const Seen &f) { EXPECT_FALSE(f.mix.library().libraryProcessing); }},
        {"an analysis step changes the catalog and goes on",
         R"({"event":"scan_progress","stage":"analyze_completed","prepare_remaining":4})",
         V{"ScanLibraryStore.handleProgressEvent", "QueryLibraryStore.markCatalogChanged"}},
        {"a completed scan", R"({"event":"scan_progress","stage":"completed"})",
         V{"ScanLibraryStore.handleProgressEvent", "scanFinishedCount=2", "QueryLibraryStore.markCatalogChanged"},
         V{"get_engine_capabilities"}},
        // A finished song rereads the manifest and the readiness rollup.
        {"processing completed", R"({"event":"processing_progress","stage":"completed"})",
         V{"CatalogProcessingStore.handleProgressEvent", "QueryLibraryStore.markCatalogChanged",
           "CatalogProcessingStore.rereadAfterClipOutcome"},
         V{"get_readiness"}},
        {"processing failed", R"({"event":"processing_progress","stage":"failed"})",
         V{"CatalogProcessingStore.handleProgressEvent", "CatalogProcessingStore.rereadAfterClipOutcome"}},
        // The frame's own manifest counts spare the manifest read.
        {"processing failed with its counts",
         R"({"event":"processing_progress","stage":"failed","pending":1,"in_progress":0,"done":3,"failed":1})",
         V{"CatalogProcessingStore.handleProgressEvent"}},
        {"readiness snapshot", R"({"event":"readiness_snapshot","readiness":{"total":3}})",
         V{"CatalogProcessingStore.handleReadinessSnapshot", "ReadinessStore.ingestRollupSnapshot"}},
        // The readiness store throws: the frame counts as dropped after the processing store took it.
        {"a readiness snapshot the store refuses",
         R"({"event":"readiness_snapshot","readiness":{}})",
         V{"CatalogProcessingStore.handleReadinessSnapshot"},
         {},
         1},
        {"selected vocals applied", R"({"event":"selected_vocals_applied"})",
         V{"MixOverviewStore.onSelectedVocalsApplied"}},
        {"queued drop event",
         R"({"event":"queued_drop_event","drop_id":"d1","event_type":"skipped","reason":"late"})",
         V{"QueuedDropsStore.recordEvent(d1,skipped)"},
         {},
         0,
         0,
         [](const Seen &f) {
             // An ASSERT inside a lambda leaves the lambda, not the test. It keeps front() from
             // running on an empty log, and the table then goes on with the next row.
             ASSERT_FALSE(f.eventLog.events().empty());
             EXPECT_EQ(f.eventLog.events().front().kind, EngineEventKind::QueuedDropSkipped);
             // The event log entry is built from the frame's own fields: event_type picks the
             // kind, drop_id becomes the summary and reason the detail.
             EXPECT_EQ(f.eventLog.events().front().summary, QStringLiteral("d1"));
             EXPECT_EQ(f.eventLog.events().front().detail, QStringLiteral("late"));
         }},
        {"an unreadable queued drop event", R"({"event":"queued_drop_event","drop_id":"d1","event_type":"gone"})", {}},
        {"mix quality", R"({"event":"mix_quality_changed","mix_quality":"high"})", V{"mixQualityListener(high)"}},
        {"target bpm", R"({"event":"target_bpm_changed","target_bpm":124.5})", {}},
        {"engine health without a health still asks",
         R"({"event":"engine_health_changed"})",
         {},
         V{"get_audio_health"}},
        {"mix worker health",
         R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":"degraded"})",
         {},
         {},
         0,
         0,
         [](const Seen &f) { EXPECT_EQ(f.link.engineStartup().workerHealth, QStringLiteral("degraded")); }},
        {"mix worker health that is no text",
         R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":3})",
         {},
         {},
         1},
        {"another worker's health",
         R"({"event":"worker_health_changed","worker":"scanner","worker_health":"ok"})",
         {},
         {},
         0,
         1},
        {"the host gave up a held Play",
         R"({"event":"held_play_gave_up","code":"audio_cold","waited_seconds":30})",
         {},
         {},
         0,
         0,
         [](const Seen &f) {
             // The frame names no action, only a code. The link itself files the refusal under
             // transport_play, so that is the name to look for.
             EXPECT_EQ(f.mix.taps().expectedRefusalAction, QStringLiteral("transport_play"));
             EXPECT_EQ(f.mix.taps().expectedRefusal->code, QStringLiteral("audio_cold"));
             // An expected refusal has a counter of its own and leaves the dropped and unhandled
             // totals alone. It stands at 1 because this is the first one on this link.
             EXPECT_EQ(jsonInt(f.link.wireLossCounters(), "expected_refusals"), 1);
         }},
        {"stem decode failure", R"({"event":"stem_decode_failure","clip":"c9","total":2})", {}},
        {"acs window collapsed",
         R"({"event":"acs_degraded","degraded":true,"context":"main"})",
         {},
         {},
         0,
         0,
         [](const Seen &f) { EXPECT_NE(f.link.acsWindowReport().find(QStringLiteral("main")), nullptr); }},
        {"acs without its flag", R"({"event":"acs_degraded","context":"main"})", {}, {}, 1},
        {"audio dropout", R"({"event":"audio_dropout","kind":"underrun","wall_seconds":0.2})", {}},
        {"audio dropout of no kind", R"({"event":"audio_dropout","kind":5})", {}, {}, 1},
        // Each unreadable block counts; the rest of the step still runs.
        {"backpressure with bad blocks",
         R"({"event":"generation_backpressure","overlay_loss":{"new":"x","total":2},"sheds":[],"famine":1,"state":"tight"})",
         {},
         {},
         3},
        {"backpressure without a state", R"({"event":"generation_backpressure","overlay_loss":[]})", {}, {}, 2},
        // ---- the shapes (step 6) ----
        {"A: a mix-status reply nobody waits for", R"({"generation":{},"collections":{},"warm":{}})", {}},
        {"B: audio health",
         R"({"health":{"audio_output_degraded":true,"stream_dead":true}})",
         {},
         {},
         0,
         0,
         [](const Seen &f) {
             // The wire names and the store names differ here: stream_dead in the health block
             // ends up as audioStreamDead.
             EXPECT_TRUE(f.mix.health().audioOutputDegraded);
             EXPECT_TRUE(f.mix.health().audioStreamDead);
         }},
        {"C: a playback push",
         R"({"playback":{"is_playing":true,"source":"local_engine","current_downbeat":3}})",
         {},
         {},
         0,
         0,
         [](const Seen &f) { EXPECT_TRUE(f.mix.playback().isPlaying); }},
        {"D: mix content", R"({"mix_content":{"mix_name":"Harbour"}})", {}},
        // The first scan still runs: false is held back.
        {"E: capabilities",
         R"({"supports_transport":true,"needs_library_onboarding":false,"is_loopback":true})",
         {},
         {},
         0,
         0,
         [](const Seen &f) {
             EXPECT_FALSE(f.link.engineStartup().workerStarting) << "a capabilities reply ends the worker start";
             // The frame does carry the onboarding key, yet the answer stays unknown. is_loopback
             // from the same frame is applied, so the hold covers that one answer and not the
             // frame as a whole.
             EXPECT_FALSE(f.mix.connection().needsLibraryOnboardingKnown);
             EXPECT_TRUE(f.mix.connection().isLoopback);
         }},
        {"F: clip counts", R"({"counts":{"Road":3,"Dusk":"many"}})", V{"PlaylistStore.setClipCounts(Road=3)"}},
        {"G: engine state",
         R"({"state":{"is_playing":false,"audio_state":"ready"}})",
         {},
         {},
         0,
         0,
         [](const Seen &f) { EXPECT_FALSE(f.mix.playback().isPlaying); }},
        {"H: an event nobody handles", R"({"event":"mystery"})", {}, {}, 0, 1},
        {"I: a reply nobody waits for", R"({"request_id":"c777","status":"success"})", {}, {}, 1},
        // The oldest waiter takes it: the handshake's update check, then the mix-status read the
        // first mix view started.
        {"I: a reply without an id", R"({"status":"success"})", V{"UpdateNudgeStore.ingestReply(success)"}},
        {"I: another reply without an id", R"({"status":"success"})", V{"PlaylistStore.reconcileFromServer(0)"}},
        {"I: a reply without an id while nothing waits", R"({"status":"success"})", {}},
        // ---- edge cases ----
        {"chunked without a text id is an ordinary frame", R"({"chunked":true,"counts":{"Road":1}})",
         V{"PlaylistStore.setClipCounts(Road=1)"}},
    };
    // The link connects after the table is built and before any frame is sent, so
    // stores.scan.running is already set when the handshake runs.
    auto *t = connectLink();
    // Connecting writes frames of its own. This call moves m_seen past them, or the first row
    // would be blamed for them.
    newSends(t);
    // Running totals to compare with the link's counters, which are expected to start at zero.
    // Each row adds its share: six rows with one drop apiece bring the total to 6, and the
    // backpressure row with three bad blocks takes it to 9. Since the totals carry on, a wrong
    // count in one row also makes the rows after it fail, so look at the first failure.
    std::int64_t dropped = 0;
    std::int64_t unhandled = 0;
    for (const Row &row : rows) {
        // The rows share the same EXPECT lines, so the trace is what tells which row failed.
        SCOPED_TRACE(row.name);
        // Throws away what was logged before this frame, such as calls made while connecting.
        stores.calls.take();
        // Nothing moves the clock or runs an event loop between this call and the checks, so the
        // expected calls and sends have to happen inside receive. The table clock standing still
        // is also what keeps the repeated "Harbour" frame within its 3 s.
        t->receive(parse(row.frame));
        EXPECT_EQ(stores.calls.take(), row.calls);
        EXPECT_EQ(newSends(t), row.sends);
        dropped += row.dropped;
        unhandled += row.unhandled;
        EXPECT_EQ(link.droppedMessageCount(), dropped);
        EXPECT_EQ(link.unhandledPushCount(), unhandled);
        if (row.check)
            row.check(Seen{link, mix, eventLog});
    }
}

// Follows frames that have a caller waiting for them. The caller must be completed, and a frame
// that would change state or count as unhandled when it came as a push must not do so as a reply.
TEST_F(RouterTest, RepliesAndShapesMeetTheirWaitingCallers)
{
    auto *t = connectLink();
    // A playback reply to an ordinary request completes it and leaves the playhead alone.
    auto read = request(json::object{{"action", "get_playback_state"}});
    reply(t, "get_playback_state", parse(R"({"playback":{"is_playing":true,"source":"local_engine"}})"));
    ASSERT_TRUE(read->done);
    EXPECT_TRUE(read->reply);
    // Shape C in the table sends a playback block as a push and expects isPlaying to become true.
    // Here a reply with the same two fields must leave it false.
    EXPECT_FALSE(mix.playback().isPlaying);

    // Shapes A, B and E complete their callers themselves.
    auto health = request(json::object{{"action", "get_audio_health"}});
    reply(t, "get_audio_health", parse(R"({"health":{"audio_output_degraded":false}})"));
    EXPECT_TRUE(health->reply);
    auto caps = request(json::object{{"action", "get_engine_capabilities"}});
    reply(t, "get_engine_capabilities",
          parse(R"({"supports_transport":true,"degraded_capabilities":[],"capability_probe":"complete"})"));
    EXPECT_TRUE(caps->reply);

    // Receive marks ride on every frame, also on chunks.
    t->receive(parse(R"({"chunk_of":"nobody","seq":0,"data":"x","recv_seq":12,"recv_contiguous_seq":10})"));
    // Leaves a gesture waiting for its acknowledgement. Without one pending, the count of 0
    // checked further down would prove nothing, hence the ASSERT on the result.
    auto play = link.sendTracked(json::object{{"action", "set_active_lane"}, {"gesture_seq", 1}}, false);
    ASSERT_TRUE(play);
    // A gesture's reply that carries an event is its acknowledgement, not an unhandled push.
    const auto unhandled = link.unhandledPushCount();
    reply(t, "set_active_lane", parse(R"({"event":"lane_set","status":"success"})"));
    EXPECT_EQ(link.pendingAckCount(), 0u);
    EXPECT_EQ(link.unhandledPushCount(), unhandled);
}

// Covers the two triggers of a mix-status read: the timed poll and a change in the engine state.
// The polled part comes first, and its last refusal leaves no read open when the edges are tested.
TEST_F(RouterTest, TheMixStatusIsPolledOnEveryThirdBeatAndOnEngineStateEdges)
{
    // Known onboarding: no capability re-probe writes between the reads counted here.
    mix.setNeedsLibraryOnboarding(false);
    auto *t = connectLink();
    newSends(t);
    std::vector<int> readOnBeats;
    // Nine beats of 2 s make 18 s. With a read on every third beat that gives beats 3, 6 and 9, or
    // one read per 6 s.
    for (int beat = 1; beat <= 9; ++beat) {
        advance(ms(2000));
        const auto sends = newSends(t);
        // Searches the list instead of comparing it whole, so another action written on the same
        // beat doesn't disturb the count.
        if (std::find(sends.begin(), sends.end(), "get_mix_status") != sends.end()) {
            readOnBeats.push_back(beat);
            // A read is answered on the beat it is seen, so the next one is not started on top of
            // an open one. The refusal also prepares the statusUnavailable check after the loop.
            reply(t, "get_mix_status", parse(R"({"status":"error"})"));
        } else {
            // The other beats get an unrelated frame, so the link hears something on each of the
            // nine beats.
            t->receive(json::object{{"event", "tick"}});
        }
    }
    EXPECT_EQ(readOnBeats, (std::vector<int>{3, 6, 9}));
    EXPECT_TRUE(mixStatus.statusUnavailable()) << "a refused reading marks the status unavailable";

    // The first snapshot after the connect is no edge; playing false to true is.
    advance(ms(3000));
    t->receive(parse(R"({"state":{"is_playing":false,"audio_state":"waking"}})"));
    EXPECT_TRUE(newSends(t).empty());
    t->receive(parse(R"({"state":{"is_playing":true,"audio_state":"waking"}})"));
    EXPECT_EQ(newSends(t), std::vector<std::string>{"get_mix_status"});
    // Closes the first edge's read before the second edge arrives, so the next read is a new one.
    reply(t, "get_mix_status", parse(R"({"status":"error"})"));
    t->receive(parse(R"({"state":{"is_playing":true,"audio_state":"ready"}})"));
    EXPECT_EQ(newSends(t), std::vector<std::string>{"get_mix_status"}) << "waking to ready is an edge";
}

// Sets off both triggers of the test above for a guest: six beats, in which a host would read
// twice, and a change of is_playing from false to true. None of it may write get_mix_status.
TEST_F(RouterTest, AGuestWithoutHostRightsNeverReadsTheMixStatus)
{
    link.setGuestSession(true);
    auto *t = connectLink();
    newSends(t);
    // The first snapshot is the baseline. Without it, the later one with is_playing true would be
    // a first snapshot itself and no edge.
    t->receive(parse(R"({"state":{"is_playing":false}})"));
    for (int beat = 1; beat <= 6; ++beat) {
        advance(ms(2000));
        t->receive(json::object{{"event", "tick"}});
    }
    t->receive(parse(R"({"state":{"is_playing":true}})"));
    // One call at the end covers everything written since the handshake, as newSends was not
    // called in between.
    for (const auto &action : newSends(t))
        EXPECT_NE(action, "get_mix_status");
}

// Three observations arrive at 0, 1000 and 2000 ms, and the clock is moved once more after the
// last. The start time must still be that of the first, 3000 ms back; if each frame restarted it,
// it would be 1000 ms back.
TEST_F(RouterTest, WorkerStartsCountTheirObservationsFromTheFirst)
{
    auto *t = connectLink();
    for (int i = 0; i < 3; ++i) {
        t->receive(parse(R"({"status":"error","code":"worker_unavailable"})"));
        advance(ms(1000));
    }
    EXPECT_TRUE(link.engineStartup().workerStarting);
    EXPECT_EQ(link.engineStartup().observations, 3);
    EXPECT_EQ(link.engineStartup().sinceMs, clock.nowMs() - 3000);
}

// Where a registration's end is written down. It is shared between the test and the coroutine, so
// it stays alive for whichever of them finishes last. Either result or error is filled in, and
// done tells a finished call from one still waiting.
struct RegisterOutcome
{
    bool done = false;
    std::optional<RegisterGuestResult> result;
    std::string error;
};

// Awaits the registration and turns a thrown exception into text, since a fire-and-forget
// coroutine has no caller to catch it. Both parameters are taken by value: the coroutine's frame
// then owns them and can go on using them after the call that started it has returned.
QCoro::Task<> captureRegistration(QCoro::Task<RegisterGuestResult> task, std::shared_ptr<RegisterOutcome> out)
{
    try {
        out->result = co_await std::move(task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    // Reached on both paths, so a test can tell an answered call from a hanging one even when it
    // failed.
    out->done = true;
}

TEST_F(RouterTest, GuestRegistrationAnswersAndGrantsHostRightsPerConnection)
{
    link.setGuestSession(true);
    auto *t = connectLink();
    // Starts a registration and returns its outcome at once. The outcome is usually still empty
    // then and is filled in when reply delivers the answer.
    const auto registerAs = [&](RegisterGuestRequest r) {
        auto out = std::make_shared<RegisterOutcome>();
        fireAndForget(captureRegistration(link.registerGuest(std::move(r)), out));
        return out;
    };

    // The error is already there without any reply, so the identity is checked before anything is
    // written; the empty list of sent frames confirms it.
    auto missing = registerAs(RegisterGuestRequest{});
    EXPECT_EQ(missing->error,
              "register_guest needs an identity: pass guid or accountSub (or a pairingId, which IS the identity)");
    EXPECT_TRUE(t->sentFrames("register_guest").empty());

    // A pairing id is enough on its own: neither guid nor accountSub is set here, and the request
    // still goes out.
    RegisterGuestRequest pairing;
    pairing.pairingId = QStringLiteral("p1");
    pairing.pairingHmac = QStringLiteral("h");
    auto paired = registerAs(pairing);
    const auto frame = t->sentFrames("register_guest").back();
    std::vector<std::string> keys;
    // Collects the keys in the order they stand in the frame. The comparison pins that order and
    // also shows that the unset guid and account are left out, not sent empty.
    for (const auto &entry : frame)
        keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "join_secret", "pairing_id", "pairing_hmac", "request_id",
                                              "client_seq"}));
    // Unlike the unset identities, join_secret is written even though this request didn't set it.
    EXPECT_EQ(jsonString(frame, "join_secret"), "");
    reply(t, "register_guest",
          parse(R"({"status":"success","connection_class":"host","media_token":"t","media_token_expires_in_s":1.5})"));
    ASSERT_TRUE(paired->result);
    EXPECT_EQ(paired->result->toString(), QStringLiteral("RegisterGuestResult(ok, host)"));
    // 1.5 s becomes 1,500,000 microseconds; a lifetime held in whole seconds would lose the half.
    EXPECT_EQ(paired->result->mediaTokenLifetime, std::chrono::microseconds(1'500'000));
    EXPECT_TRUE(link.hostRightsOnThisConnection());

    // Host rights end with the connection.
    t->end();
    advance(ms(5000));
    t = net.latest();
    t->completeHandshake();
    EXPECT_FALSE(link.hostRightsOnThisConnection());

    // Expected end of one registration. A call that throws is compared by error; one that returns
    // is compared by error, which must be empty, and by text.
    struct Case
    {
        const char *name;
        const char *reply;
        std::string error;
        QString text;
    };
    const Case cases[] = {
        {"unknown class",
         R"({"status":"success","connection_class":"owner"})",
         "register_guest succeeded with unknown connection_class: owner",
         {}},
        {"refused without words", R"({})", "",
         QStringLiteral("RegisterGuestResult(null: register_guest refused (status: unknown))")},
        {"refused", R"({"status":"error","code":"bad_secret","message":"wrong code"})", "",
         QStringLiteral("RegisterGuestResult(bad_secret: wrong code)")},
        {"a guest, with a lifetime that is no number",
         R"({"status":"success","connection_class":"guest","media_token_expires_in_s":-1})", "",
         QStringLiteral("RegisterGuestResult(ok, guest)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RegisterGuestRequest guest;
        guest.guid = QStringLiteral("g1");
        auto out = registerAs(guest);
        reply(t, "register_guest", parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->error, c.error);
        // The unknown class throws and leaves no result, so its empty text is not compared.
        if (out->result) {
            EXPECT_EQ(out->result->toString(), c.text);
            // Holds for the refusals, which carry no lifetime, and for the guest whose lifetime is
            // -1: the value is ignored and the registration still succeeds.
            EXPECT_FALSE(out->result->mediaTokenLifetime);
        }
    }
    // Looks in sentFrames because newSends filters this action out.
    EXPECT_EQ(t->sentFrames("get_engine_state").back().contains("request_id"), true)
        << "a guest reads the engine state at once";
}

} // namespace

namespace {

// Runs one reading after another against the same mix state. The second depends on the first
// having set both audio flags, and the last must be the one that makes the status unavailable.
TEST_F(RouterTest, AMixStatusReadingAppliesItsAudioFactsAndFailsOnAWireError)
{
    auto *t = connectLink();
    const auto read = [&] {
        auto out = std::make_shared<RequestResult>();
        fireAndForget(captureRequest(link.requestGetMixStatus(), out));
        return out;
    };

    // A reading whose connection ended meanwhile leaves the status as it was.
    auto lost = read();
    // Ending the connection fails the waiting caller at once, with no clock step needed. A lost
    // reading says nothing about the engine, so it must not mark the status unavailable as a
    // refused one does.
    t->end();
    EXPECT_EQ(lost->error, "WebSocket disconnected");
    EXPECT_FALSE(mixStatus.statusUnavailable());
    advance(ms(5000));
    t = net.latest();
    t->completeHandshake();

    // Clears what the reconnect logged, so the list compared below belongs to the first reading.
    stores.calls.take();
    auto first = read();
    reply(t, "get_mix_status",
          parse(R"({"status":"success","audio":{"stream_dead":true,"audio_output_degraded":true}})"));
    ASSERT_TRUE(first->reply);
    EXPECT_TRUE(mix.health().audioStreamDead);
    EXPECT_TRUE(mix.health().audioOutputDegraded);
    // The whole list is compared, so this reading may reach no other recorded store or hook.
    EXPECT_EQ(stores.calls.take(), std::vector<std::string>{"PlaylistStore.reconcileFromServer(0)"});

    auto second = read();
    reply(t, "get_mix_status", parse(R"({"status":"success","audio":{"stream_dead":false}})"));
    EXPECT_FALSE(mix.health().audioStreamDead);
    EXPECT_TRUE(mix.health().audioOutputDegraded) << "an absent key leaves the flag as it was";

    // A key of the wrong type in the reading is a failed reading.
    auto broken = read();
    // The status says success, but mix_name is a number. The caller gets an error and no reply,
    // and the status is marked unavailable just as after a refusal.
    reply(t, "get_mix_status", parse(R"({"status":"success","mix_name":5})"));
    ASSERT_TRUE(broken->done);
    EXPECT_FALSE(broken->reply);
    EXPECT_FALSE(broken->error.empty());
    EXPECT_TRUE(mixStatus.statusUnavailable());
}

} // namespace

namespace {

// Checks that work queued for one host is given up, not carried over to the next, and that a
// detached scan store gets no further frames.
TEST_F(RouterTest, AWiredScanStoreAndTheOutboxGoWithTheHostWhenTheScopeResets)
{
    auto *t = connectLink();
    std::vector<ActionAckOutcome> theme;
    ASSERT_TRUE(
        link.sendTracked(json::object{{"action", "set_theme"}, {"description", "dusk"}}, true,
                         [&](ActionAckOutcome outcome, const std::optional<QString> &) { theme.push_back(outcome); }));
    // No answer comes for 5 s, which puts the theme into the replay outbox. The size is asserted
    // because the later check for 0 would otherwise pass without anything having been discarded.
    advance(ms(5000));
    ASSERT_EQ(link.replayOutboxSize(), 1u);
    stores.calls.take();

    // Any inbound frame would redeliver the theme; the host changes before one comes.
    scope.clear(QStringLiteral("the user switched host"));
    // Exactly one outcome in the list also shows that the callback had reported nothing while the
    // theme sat in the outbox.
    EXPECT_EQ(theme, std::vector{ActionAckOutcome::Superseded});
    EXPECT_EQ(link.replayOutboxSize(), 0u);
    const auto calls = stores.calls.take();
    // Other stores may reset as well, so the log is searched for this one entry.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ScanLibraryStore.resetForNewHost"), calls.end());

    // Once the onboarding screen is gone, its scan store is no longer the link's.
    link.clearScanLibraryStore(&stores.scan);
    // The scan rows in the table log a ScanLibraryStore call for such an event. This stage neither
    // finishes a scan nor changes the catalog, so with the store detached nothing at all may be
    // logged.
    t->receive(json::object{{"event", "scan_progress"}, {"stage", "scanning"}});
    EXPECT_TRUE(stores.calls.take().empty());
}

} // namespace

namespace {

// The stored drops are replaced when the reply is a success and has a list. The other two cases
// each miss one of the conditions and must leave the drops alone.
TEST_F(RouterTest, AQueuedDropsReadReplacesTheDropsOnlyFromAListedSuccess)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        const char *reply;
        std::vector<std::string> calls;
    };
    // The refusal carries an empty list on purpose: taking it at face value would wipe the drops.
    // A success without the key is likewise not read as an empty list.
    const Case cases[] = {
        {"a list",
         R"({"status":"success","queued_drops":[{"drop_id":"d"}],"identity_warming":false})",
         {R"(QueuedDropsStore.replaceFromWire([{"drop_id":"d"}]))"}},
        {"success without drops", R"({"status":"success"})", {}},
        {"a refusal", R"({"status":"error","queued_drops":[]})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stores.calls.take();
        auto out = std::make_shared<RequestResult>();
        fireAndForget(captureRequest(link.requestGetQueuedDrops(), out));
        reply(t, "get_queued_drops", parse(c.reply));
        // Holds for the refusal too. Here an error status still reaches the caller as a reply, and
        // just the store update is withheld.
        ASSERT_TRUE(out->reply);
        EXPECT_EQ(stores.calls.take(), c.calls);
    }
}

} // namespace
