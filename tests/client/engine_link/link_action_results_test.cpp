// What the actions do with their answers and with the stores around them.

#include "link_test_support.h"

#include "kit/log/action_telemetry.h"
#include "models/mix/cue_state.h"
#include "support/link_neighbour_fakes.h"

using namespace std::chrono_literals;

namespace {

// Adds two recorders to the link fixture: the telemetry lines the actions write, and the calls
// they make on the fake neighbour stores. Tests compare both as ordered lists.
class ActionResultsTest : public LinkTest
{
protected:
    ActionResultsTest()
    {
        // The observer is set for the whole process and captures `this`, so the destructor puts
        // the previous one back before the next fixture is built.
        m_previousObserver = setActionTelemetryObserver(
            [this](const QString &t) { telemetry.push_back(t.toStdString()); });
        fakes.wire(link);
    }
    ~ActionResultsTest() override { setActionTelemetryObserver(m_previousObserver); }

    std::vector<std::string> telemetry;
    fakes::AllNeighbours fakes;
    // A short name for the list inside `fakes`, so it has to be declared after it.
    NeighbourCalls &calls = fakes.calls;

private:
    ActionTelemetryObserver m_previousObserver;
};

TEST_F(ActionResultsTest, ACueTapWithTwoTogetherTargetsSendsOneFrameAndMarksThreePendingUnderItsId)
{
    auto *t = connectLink();
    const auto a = CueTarget::unit("line", "ln-1");
    const auto b = CueTarget::unit("line", "ln-2");
    const auto c = CueTarget::unit("section", "sec-1");
    // `a` is the tapped target and `b` and `c` go along with it. All three must end up pending
    // under the id of the single frame.
    ASSERT_TRUE(link.sendCueTap(a, CueState::Lit, {b, c}));

    const auto frames = t->sentFrames("set_vocal_cue");
    ASSERT_EQ(frames.size(), 1u);
    const std::string id(frames[0].at("request_id").as_string());
    // rfind with position 0 looks only at the start, so this checks that the id begins with "a".
    EXPECT_EQ(id.rfind('a', 0), 0u);
    EXPECT_TRUE(link.hasPendingAck(id));
    for (const auto *target : {&a, &b, &c}) {
        SCOPED_TRACE(target->key());
        // Pending cues are filed by target key, each with a list of requests. The assertions come
        // before the reads because a missing key or an empty list must not be read from.
        const auto found = mix.pendingCues().find(target->key());
        ASSERT_NE(found, mix.pendingCues().end());
        ASSERT_EQ(found->second.size(), 1u);
        EXPECT_EQ(found->second[0].request, id);
        EXPECT_EQ(found->second[0].state, CueState::Lit);
    }

    // Not written: nothing is marked.
    t->failSends = true;
    EXPECT_FALSE(link.sendCueTap(CueTarget::unit("line", "ln-9"), CueState::Dim));
    EXPECT_EQ(mix.pendingCues().count(CueTarget::unit("line", "ln-9").key()), 0u);
}

TEST_F(ActionResultsTest, TransportTelemetryAndThePauseCancelEvenWhenNotWritten)
{
    // Counts calls of the hook, which must come from the pause alone: after a play and a pause it
    // stands at 1.
    int cancels = 0;
    link.hooks.cancelMixStartIntent = [&] { ++cancels; };
    // No connection: neither frame is written, but the pause still cancels a start-then-play run.
    EXPECT_FALSE(link.sendTransportPlay());
    EXPECT_FALSE(link.sendTransportPause());
    EXPECT_EQ(cancels, 1);
    // The pause is noted in the playback state although its frame was not written; the play that
    // is written below clears it.
    EXPECT_TRUE(mix.playback().pauseRequested);

    connectLink();
    EXPECT_TRUE(link.sendTransportPlay());
    EXPECT_FALSE(mix.playback().pauseRequested);
    // Each try leaves a line, written or not, in the order of the calls. The last field carries
    // the result that the call returned.
    EXPECT_EQ(telemetry, (std::vector<std::string>{"send action=transport_play sent=false",
                                                   "send action=transport_pause sent=false",
                                                   "send action=transport_play sent=true"}));
}

TEST_F(ActionResultsTest, TheSecondaryMainSwitchTurnsEveryEndIntoAResult)
{
    // Disconnected: nothing is sent.
    auto offline = started(link.requestSwitchToSecondaryMain(1, 1));
    ASSERT_TRUE(offline->done);
    EXPECT_EQ(offline->text, "AffordanceStatus.transportFailed");

    auto *t = connectLink();
    // The request made while offline was not held back for sending after the connection came up.
    EXPECT_TRUE(t->sentFrames("switch_to_secondary_main").empty());
    struct Case
    {
        const char *name;
        const char *reply;
        const char *expected;
    };
    // A success from the engine reads as "binding", and a reply with no status at all counts as an
    // error.
    const Case cases[] = {
        {"success binds", R"({"status":"success","role":"main"})", "AffordanceStatus.binding"},
        {"a suggestion", R"({"status":"suggestion"})", "AffordanceStatus.suggestion"},
        {"ignored", R"({"status":"ignored"})", "AffordanceStatus.ignored"},
        {"no status is an error", R"({"message":"?"})", "AffordanceStatus.error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = started(link.requestSwitchToSecondaryMain(2, 1));
        reply(t, "switch_to_secondary_main", parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, c.expected);
    }
}

TEST_F(ActionResultsTest, TheSectionRegenerationDrivesItsStore)
{
    auto *t = connectLink();
    // `calls` is the full list of store calls expected for one request, so an extra or missing
    // call fails the case as well as a wrong one.
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<CallOutcome>()> call;
        const char *action;
        const char *reply; // empty: the request times out
        std::vector<std::string> calls;
    };
    // The start is noted in the store before the reply, so it comes first in each regenerate case.
    // A computing reply is of use only with its progress id; without one the store is reset.
    // Keeping the original goes idle even on an error reply, while applying an alternative resets
    // on one.
    const std::vector<Case> cases{
        {"computing with an id",
         [&] { return started(link.requestRegenerateCompseg(3)); },
         "regenerate_compseg",
         R"({"status":"computing","progress_event_id":"pe-7"})",
         {"RegenerateStore.startRegenerate(3)", "RegenerateStore.recordComputingReply(pe-7)"}},
        {"computing without an id resets",
         [&] { return started(link.requestRegenerateCompseg(3)); },
         "regenerate_compseg",
         R"({"status":"computing"})",
         {"RegenerateStore.startRegenerate(3)", "RegenerateStore.reset"}},
        {"success leaves it",
         [&] { return started(link.requestRegenerateCompseg(4)); },
         "regenerate_compseg",
         R"({"status":"success"})",
         {"RegenerateStore.startRegenerate(4)"}},
        {"a failure resets",
         [&] { return started(link.requestRegenerateCompseg(5)); },
         "regenerate_compseg",
         "",
         {"RegenerateStore.startRegenerate(5)", "RegenerateStore.reset"}},
        {"apply success goes idle",
         [&] { return started(link.requestApplyCompsegAlternative(QStringLiteral("pe"), 1)); },
         "apply_compseg_alternative",
         R"({"status":"success"})",
         {"RegenerateStore.resetToIdle"}},
        {"apply error resets",
         [&] { return started(link.requestApplyCompsegAlternative(QStringLiteral("pe"), 1)); },
         "apply_compseg_alternative",
         R"({"status":"error"})",
         {"RegenerateStore.reset"}},
        {"keep original with an error still goes idle",
         [&] { return started(link.requestKeepOriginalCompseg(QStringLiteral("pe"))); },
         "keep_original_compseg",
         R"({"status":"error"})",
         {"RegenerateStore.resetToIdle"}},
        {"keep original failing resets",
         [&] { return started(link.requestKeepOriginalCompseg(QStringLiteral("pe"))); },
         "keep_original_compseg",
         "",
         {"RegenerateStore.reset"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list, so that calls from the case before are not counted in this one.
        calls.take();
        auto out = c.call();
        if (*c.reply) {
            reply(t, c.action, parse(c.reply));
        } else {
            // No reply is sent, so the clock moves in steps of one second until the request gives
            // up, for at most 120 steps. Each step also brings in a frame with an id that belongs
            // to no request here, so the connection is not silent meanwhile.
            for (int i = 0; i < 120 && !out->done; ++i) {
                advance(1s);
                t->receive(json::object{{"request_id", "gone-0"}});
            }
        }
        ASSERT_TRUE(out->done);
        // The outcome starts with "error: " exactly when no reply came. A reply with status error
        // still ends the call normally and shows only in the store calls.
        EXPECT_EQ(out->text.rfind("error: ", 0) == 0, *c.reply == '\0') << out->text;
        EXPECT_EQ(calls.take(), c.calls);
    }
}

TEST_F(ActionResultsTest, SongRequestsReadTheirIdsAndWordTheirRefusals)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        bool add;
        const char *reply;
        const char *expected;
    };
    // A success answers the ids joined by commas, and a missing list reads as empty. A refusal
    // uses the engine's message when there is one; otherwise the text is built from the action,
    // the clip and the status, with "unknown" for a missing status. A `clip_ids` that is not a
    // list fails the call and is not read as empty.
    const Case cases[] = {
        {"added", true, R"({"status":"success","clip_ids":["a","clip-3"]})", "a,clip-3"},
        {"removed, no ids left", false, R"({"status":"success"})", ""},
        {"refused without a message", true, R"({"status":"error"})",
         R"(error: add_request refused for "clip-3" (status: error))"},
        {"refused without a status", false, R"({})", R"(error: remove_request refused for "clip-3" (status: unknown))"},
        {"refused with the engine's words", true, R"({"status":"error","message":"Already requested"})",
         "error: Already requested"},
        {"ids that are not a list fail", true, R"({"status":"success","clip_ids":"a"})",
         "error: `clip_ids` is string, not a list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.add ? started(link.addRequest(QStringLiteral("clip-3"), QStringLiteral("main")))
                         : started(link.removeRequest(QStringLiteral("clip-3"), QStringLiteral("main")));
        // The reply is addressed by action name, so the name must be the one the chosen call sent.
        reply(t, c.add ? "add_request" : "remove_request", parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, c.expected);
    }
}

TEST_F(ActionResultsTest, TheCollectionStateKeepsMapsAndCountsThePoolLoadedUnlessFalse)
{
    struct Case
    {
        const char *name;
        const char *reply;
        std::size_t directory;
        int clips;
        int played;
        bool loaded;
    };
    // Entries and fields of the wrong kind are passed over: "b" is a number, so the first
    // directory has one clip, and a directory given as a list has none. Only a real false unloads
    // the pool; the number 0 does not.
    const Case cases[] = {
        {"pool_loaded absent", R"({"clip_directory":{"a":{"t":1},"b":3},"clip_ids":["a"]})", 1, 1, 0, true},
        {"pool_loaded false", R"({"pool_loaded":false,"played_ids":["a","b"]})", 0, 0, 2, false},
        {"pool_loaded not a flag", R"({"pool_loaded":0,"clip_directory":[1]})", 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The parser is called directly, so this test needs no connection.
        const CollectionState state = parseCollectionState(parse(c.reply));
        EXPECT_EQ(state.clipDirectory.size(), c.directory);
        EXPECT_EQ(state.clipIds.size(), c.clips);
        EXPECT_EQ(state.playedIds.size(), c.played);
        EXPECT_EQ(state.poolLoaded, c.loaded);
    }
}

TEST_F(ActionResultsTest, ASavedRecordingIsNotedWithItsFileNameAndSamples)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        const char *reply;
        std::optional<std::string> summary; // none: nothing recorded
        std::optional<std::string> detail;
    };
    // The summary is the part of the path after the last slash or backslash; in the JSON text the
    // doubled backslash stands for one. A success without a path is still noted, with an empty
    // summary, while a refusal notes nothing.
    const Case cases[] = {
        {"a path and samples", R"({"status":"success","path":"/a/b/mix.wav","written_samples":44100})", "mix.wav",
         "44100 samples"},
        {"a windows path", R"({"status":"success","path":"C:\\rec\\set.wav"})", "set.wav", std::nullopt},
        {"no path", R"({"status":"success"})", "", std::nullopt},
        {"refused", R"({"status":"error","path":"/a/x.wav"})", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The event log carries over from case to case, so each case compares with the size it
        // found and not with a fixed number.
        const std::size_t before = eventLog.events().size();
        auto out = started(link.requestSaveRecording());
        reply(t, "save_recording", parse(c.reply));
        ASSERT_TRUE(out->done);
        if (!c.summary) {
            EXPECT_EQ(eventLog.events().size(), before);
            continue;
        }
        ASSERT_EQ(eventLog.events().size(), before + 1);
        const EngineEvent &e = eventLog.events().front(); // newest first
        EXPECT_EQ(e.kind, EngineEventKind::SaveRecording);
        EXPECT_EQ(e.summary.toStdString(), *c.summary);
        // Both sides become an optional standard string, so a missing detail is told apart from an
        // empty one.
        EXPECT_EQ(e.detail ? std::optional(e.detail->toStdString()) : std::nullopt, c.detail);
    }
}

TEST_F(ActionResultsTest, TranscriptionAndScanStartsDriveTheirStores)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        bool scan;
        const char *reply; // empty: the request times out
        std::vector<std::string> calls;
    };
    // A transcription always notes its start first, then exactly one end: the progress id, a
    // completion at once, or an error. The error text is taken from `error_message` when there is
    // no `message`, and a reply with neither names the status, or "(missing)" if that is absent
    // too.
    const std::vector<Case> cases{
        {"computing with an id",
         false,
         R"({"status":"computing","progress_event_id":"p1"})",
         {"TranscribeStore.startTranscribe(c1)", "TranscribeStore.recordComputingReply(c1,p1)"}},
        {"computing without an id",
         false,
         R"({"status":"computing"})",
         {"TranscribeStore.startTranscribe(c1)",
          "TranscribeStore.recordError(c1,engine returned status=computing without progress_event_id)"}},
        {"answered at once",
         false,
         R"({"status":"success"})",
         {"TranscribeStore.startTranscribe(c1)", "TranscribeStore.recordSyncCompletion(c1)"}},
        {"an error_message when no message",
         false,
         R"({"status":"error","error_message":"no audio"})",
         {"TranscribeStore.startTranscribe(c1)", "TranscribeStore.recordError(c1,no audio)"}},
        {"no status at all",
         false,
         R"({})",
         {"TranscribeStore.startTranscribe(c1)",
          "TranscribeStore.recordError(c1,transcribe_clip returned status=(missing))"}},
        {"a transport failure",
         false,
         "",
         {"TranscribeStore.startTranscribe(c1)", "TranscribeStore.recordError(c1,transport: Request timed out)"}},
        // A refusal is a reply, not a transport failure.
        {"a refused scan",
         true,
         R"({"status":"error"})",
         {"ScanLibraryStore.startScan", "ScanLibraryStore.recordReply(error)"}},
        {"a scan that times out",
         true,
         "",
         {"ScanLibraryStore.startScan", "ScanLibraryStore.recordError(transport: Request timed out)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.take();
        auto out = c.scan ? started(link.sendScanAndMatchLibrary(QStringLiteral("/music")))
                          : started(link.requestTranscribeClip(QStringLiteral("c1")));
        if (*c.reply) {
            reply(t, c.scan ? "scan_and_match_library" : "transcribe_clip", parse(c.reply));
        } else {
            // Steps the clock as in the section test, but for up to 600 seconds, and stops as soon
            // as the call is done. The odd frame each second answers no request.
            for (int i = 0; i < 600 && !out->done; ++i) {
                advance(1s);
                t->receive(json::object{{"request_id", "gone-0"}});
            }
        }
        ASSERT_TRUE(out->done);
        // Only the cases without a reply end in an error. The refused scan ends normally, and its
        // store gets the status through recordReply.
        EXPECT_EQ(out->text.rfind("error: ", 0) == 0, *c.reply == '\0') << out->text;
        EXPECT_EQ(calls.take(), c.calls);
    }
}

TEST_F(ActionResultsTest, PlaylistClipIdsNameTheRefusal)
{
    auto *t = connectLink();
    // The playlist name is part of each refusal, followed by the engine's message or, without one,
    // the bare status. A success without ids is an empty list, not a failure.
    const std::pair<const char *, const char *> cases[] = {
        {R"({"status":"success","clip_ids":["a","b"]})", "a,b"},
        {R"({"status":"success"})", ""},
        {R"({"status":"error"})", R"(error: get_playlist_clip_ids failed for "Road": error)"},
        {R"({"status":"error","message":"no such playlist"})",
         R"(error: get_playlist_clip_ids failed for "Road": no such playlist)"},
    };
    for (const auto &[answer, expected] : cases) {
        SCOPED_TRACE(answer);
        auto out = started(link.getPlaylistClipIds(QStringLiteral("Road")));
        reply(t, "get_playlist_clip_ids", parse(answer));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, expected);
    }
}

TEST_F(ActionResultsTest, SettingsAnswerTheirValueOrNoneAndLeaveFailuresInTheSlot)
{
    // Disconnected: none, with the failure in the slot.
    FailureSlot offline;
    // The setter returns an optional and does not throw; why there is no value is left in the slot
    // that the caller passed in.
    auto write = startedOptional(link.setVariety(0.5, &offline));
    ASSERT_TRUE(write->done);
    EXPECT_EQ(write->text, "none");
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(LinkTest::errorOf(offline.error), "WebSocket not connected");

    auto *t = connectLink();
    struct Case
    {
        const char *name;
        // Takes the slot as a parameter because each case gets a new one, made after this table.
        // Calls that have no slot parameter ignore it.
        std::function<std::shared_ptr<CallOutcome>(FailureSlot *)> call;
        const char *action;
        const char *reply;
        const char *expected;
    };
    // A field that is missing or of the wrong kind gives "none", so 1 is not taken for true, but
    // the integer -3 is accepted where a real is wanted. A tempo reading is never "none" here:
    // without `target_bpm` it is auto, and with 124 and no mode it is fixed. Of the five crash
    // reports two stay, since the others have no path, an empty path, or are not a map.
    const std::vector<Case> cases{
        {"a success without the field", [&](FailureSlot *s) { return startedOptional(link.setVariety(0.5, s)); },
         "set_variety", R"({"status":"success"})", "none"},
        {"a success with it", [&](FailureSlot *s) { return startedOptional(link.setVariety(0.5, s)); }, "set_variety",
         R"({"status":"success","variety":0.5})", "0.5"},
        {"an integer reads as a real", [&](FailureSlot *s) { return startedOptional(link.getMasterGain(s)); },
         "get_master_gain", R"({"status":"success","master_gain_db":-3})", "-3"},
        {"enabled as 1 is none", [&](FailureSlot *s) { return startedOptional(link.setPreferEnglish(true, s)); },
         "set_prefer_english", R"({"status":"success","enabled":1})", "none"},
        {"a refusal is none",
         [&](FailureSlot *s) { return startedOptional(link.setMixQuality(QStringLiteral("x"), s)); }, "set_mix_quality",
         R"({"status":"error","mix_quality":"x"})", "none"},
        {"tempo absent is auto", [&](FailureSlot *s) { return startedOptional(link.getTargetBpm(s)); },
         "get_target_bpm", R"({"status":"success"})", "TargetBpmReading(mode: auto, bpm: null)"},
        {"a tempo without a mode is fixed", [&](FailureSlot *s) { return startedOptional(link.getTargetBpm(s)); },
         "get_target_bpm", R"({"status":"success","target_bpm":124})", "TargetBpmReading(mode: fixed, bpm: 124)"},
        {"a worker op answers its worker",
         [&](FailureSlot *s) {
             // The operation is turned into the action name: "start" is sent as "start_worker".
             return startedOptional(link.workerOp(QStringLiteral("w"), QStringLiteral("start"), s));
         },
         "start_worker", R"({"status":"success","worker":{"state":"up"}})", R"({"state":"up"})"},
        {"the fleet's workers", [&](FailureSlot *) { return startedOptional(link.getFleetStatus()); },
         "get_fleet_status", R"({"status":"success","fleet":{"workers":{"a":1}}})", R"({"a":1})"},
        {"fleet workers as a list", [&](FailureSlot *) { return startedOptional(link.getFleetStatus()); },
         "get_fleet_status", R"({"status":"success","fleet":{"workers":[1]}})", "none"},
        {"crash reports keep those with a path", [&](FailureSlot *) { return started(link.listCrashReports()); },
         "list_crash_reports",
         R"({"reports":[{"path":"/r/1"},{"worker":"mix"},{"path":""},3,{"path":"/r/2","returncode":-11}]})",
         "/r/1,/r/2"},
        {"crash reports not a list", [&](FailureSlot *) { return started(link.listCrashReports()); },
         "list_crash_reports", R"({"reports":{"path":"/r/1"}})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FailureSlot slot;
        auto out = c.call(&slot);
        reply(t, c.action, parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, c.expected);
        // The slot is for calls that got no answer. A refusal is an answer, so it gives "none" and
        // leaves the slot empty, unlike the offline call above.
        EXPECT_FALSE(slot.error) << "an answer leaves the slot empty";
    }

    // An operation of another name sends nothing.
    const std::size_t before = t->sent.size();
    FailureSlot slot;
    // "pause" has no action to go with it, so the call ends at once with "none", and the count of
    // sent frames stays as it was.
    auto unknown = startedOptional(link.workerOp(QStringLiteral("w"), QStringLiteral("pause"), &slot));
    ASSERT_TRUE(unknown->done);
    EXPECT_EQ(unknown->text, "none");
    EXPECT_EQ(t->sent.size(), before);
}

} // namespace
