// The action catalogue as the engine sees it: every method's exact frame, how it is sent and how
// long the link waits for it.

#include "link_test_support.h"

#include "kit/log/action_telemetry.h"
#include "models/mix/cue_state.h"
#include "support/link_neighbour_fakes.h"

#include <QRegularExpression>

#include <functional>
#include <variant>

namespace {

using namespace std::chrono_literals;

using Started = std::variant<bool, std::shared_ptr<CallOutcome>>;

/// How a request ends when nothing answers it.
enum class OnTimeout { Fails, Answers };

// One entry of a table below, filled by position, so the order of the members here is the order
// inside each pair of braces. The last three have defaults: a plain send stops after its frame, a
// request adds its wait, and a request that turns a time-out into a value also gives that value's
// text.
struct Row
{
    // Goes into SCOPED_TRACE, so a failure inside the shared loop says which row it belongs to.
    const char *name;
    // Runs the method under test and reports how it was started: a bool for a plain send, an
    // outcome to watch for a request. runRows picks its checks by which of the two comes back, so
    // the conversion inside each lambda decides how the row is tested.
    std::function<Started(WebSocketService &)> call;
    /// The frame as written, with `client_seq` left out, a generated id's number as "#" and the
    /// gesture counter as "#" (both checked apart).
    const char *frame;
    /// Requests only: the wait, and what the method makes of its end.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // Fails expects the text "error: Request timed out" once the wait is over. Answers expects the
    // method to finish with a value of its own, whose text is answerAtTimeout.
    OnTimeout onTimeout = OnTimeout::Fails;
    // Read only when onTimeout is Answers; a text given together with Fails would be ignored.
    const char *answerAtTimeout = "";
};

// Shortens the cue rows: line("ln-1") must come out as "lane":"line","target":"ln-1" in the frame.
CueTarget line(const char *id)
{
    return CueTarget::unit("line", id);
}

// Runs tables of rows against one connected link. GoogleTest builds a new fixture for each TEST_F,
// so the gesture count below starts again with every test, while the rows inside one test share
// it.
class ActionTableTest : public LinkTest
{
protected:
    /// The frame with the parts that depend on the order of rows made plain, after checking them.
    json::object normalized(json::object frame, std::size_t index)
    {
        // The index must be the frame's place in the transport's whole sent list, counted from
        // zero and with heartbeats included: the frame at sent[7] has to carry 7. Since the value
        // depends on how many beats earlier rows let through, it is checked here and then removed,
        // and the expected texts can stay fixed.
        EXPECT_EQ(frame.at("client_seq").as_int64(), static_cast<std::int64_t>(index)) << "client_seq is the position";
        frame.erase("client_seq");
        if (const auto id = jsonString(frame, "request_id")) {
            // Anchored at both ends, so only a complete generated id is rewritten: "c17" becomes
            // "c#", while a caller's "tap-x" stays and is compared letter for letter. The prefix
            // is kept on purpose, as the rows use it to tell awaited requests (c) from action
            // sends (a), routed reads (f) and heartbeats (hb). Being static, the pattern is
            // compiled once.
            static const QRegularExpression generated(QStringLiteral("^(c|a|f|hb)\\d+$"));
            const QString text = toQString(*id);
            // A new prefix in the link must be added to the pattern too; until then its ids keep
            // their numbers and the text comparison fails.
            if (const auto m = generated.match(text); m.hasMatch())
                frame["request_id"] = (m.captured(1) + QStringLiteral("#")).toStdString();
        }
        // Many frames have no gesture counter, and nothing is put in for them. A counter that is
        // missing where a row expects "#", or present where the row has none, therefore shows up
        // as a difference in the compared text.
        if (const auto seq = jsonInt(frame, "gesture_seq")) {
            // This works only if frames with a counter pass through here once each and in the
            // order they were sent. Two gestures from a single call would leave a gap, because
            // runRows normalizes just the first frame of a call.
            EXPECT_EQ(*seq, lastGestureSeq + 1) << "gesture_seq rises by one per gesture";
            // Takes over the value found, not the one expected, so a single jump is reported once:
            // after 1, 2, 4 the 4 fails against 3, and a following 5 passes again.
            lastGestureSeq = *seq;
            frame["gesture_seq"] = "#";
        }
        return frame;
    }

    /// Moves time on with the engine still talking, so that only the request's own clock runs out.
    void advanceWhileAlive(FakeLinkTransport *t, std::chrono::milliseconds d)
    {
        // Cuts the wait into steps of at most one second with a message after each. For a 10 s
        // request runRows passes 9,999 ms, which makes nine steps of 1 s and one of 999 ms, so ten
        // messages. One long jump would leave the link without a word from the engine for the
        // whole time, and a silence check could end the request before its own timeout did.
        while (d > 0ms) {
            // The template argument is needed because d counts milliseconds and 1s is a seconds
            // value; std::min would not deduce one type from the two.
            const auto step = std::min<std::chrono::milliseconds>(d, 1s);
            advance(step);
            d -= step;
            // The id has none of the generated forms, so it can't match the request that is being
            // timed. The message counts as a sign of life and completes nothing the row is waiting
            // for.
            t->receive(json::object{{"request_id", "gone-0"}, {"status", "success"}}); // a stale reply
        }
    }

    void runRows(const std::vector<Row> &rows)
    {
        // One connection serves the whole table, so client_seq, the gesture counter and the clock
        // run on from row to row. A row may not assume that it is the first to use the link.
        auto *t = connectLink();
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            // The size before the call is also the index of the next frame to be written. It skips
            // what the handshake and earlier rows have sent, and it doubles as the client_seq that
            // normalized expects.
            std::size_t before = t->sent.size();
            // The call has to return without waiting for its reply, since the clock only moves
            // further down in this same loop.
            const Started result = row.call(link);
            // Without a new frame, the index used next would be out of range. The ASSERT leaves
            // runRows, not the test body, but the table tests call runRows last, so nothing more
            // runs on a half-checked link.
            ASSERT_GT(t->sent.size(), before) << "nothing written";
            // Heartbeats may go out while a request waits; the row's frame is the first after the call.
            EXPECT_EQ(encodeJson(normalized(t->sent.at(before), before)), row.frame);
            // get_if gives null when the row started a request, and the code after this block then
            // handles the outcome. For a send, the bool has to be true as well as the frame being
            // right.
            if (const bool *sent = std::get_if<bool>(&result)) {
                EXPECT_TRUE(*sent);
                // Catches a table entry that gives a wait to a plain send. Without this check the
                // continue would pass over that wait and the row would seem to test it.
                EXPECT_FALSE(row.timeout) << "a send has no timeout";
                // A send has nothing left to wait for, so the clock stays where it is and the next
                // row follows at once.
                continue;
            }
            // The variant has just two alternatives and the bool was dealt with above, so this get
            // can't throw.
            const auto out = std::get<std::shared_ptr<CallOutcome>>(result);
            // The optional is dereferenced on the next line, which is undefined when it is empty,
            // so a request row without a wait has to stop here.
            ASSERT_TRUE(row.timeout) << "a request needs its timeout";
            // Together with the single millisecond below, this pins the wait from both sides. For
            // k10s the request must still be open at 9,999 ms and be finished at 10,000 ms, so a
            // shorter wait fails the first check and a longer one the second.
            advanceWhileAlive(t, *row.timeout - 1ms);
            EXPECT_FALSE(out->done) << "still waiting 1 ms before its timeout";
            // No message follows this last step. Silence has lasted one millisecond at this point,
            // so what ends the call is its own timeout.
            advance(1ms);
            ASSERT_TRUE(out->done);
            // Compares the complete text, so an error with other wording fails too. The "error: "
            // prefix marks a call that ended in failure; the refusal tests at the end of the file
            // look for the same prefix.
            EXPECT_EQ(out->text, row.onTimeout == OnTimeout::Fails ? std::string("error: Request timed out")
                                                                   : std::string(row.answerAtTimeout));
        }
    }

    // The counter value last seen by normalized. Zero means that the first gesture of a test has
    // to carry 1.
    std::int64_t lastGestureSeq = 0;
};

using ms = std::chrono::milliseconds;
// Typed as milliseconds so that they fit Row::timeout directly and runRows can take 1ms off
// without a cast. The waits are written out here and not taken from the service, so a change to a
// wait in the link has to be made in the table as well.
constexpr ms k10s = 10s;
constexpr ms k30s = 30s;
constexpr ms k120s = 120s;

// The cue rows show how a state becomes fields: Lit sends "on":true, Dim sends "on":false, and
// both are chosen. A unit's target is a plain string, while a main part's is an object with index,
// part and uid. sendSetVocalCue keeps the id it is given, and sendCueTap generates an "a" id for
// the same action.
TEST_F(ActionTableTest, TransportCuesAndLiveEdits)
{
    // Twelve of these rows carry a gesture counter, and sends and requests draw on the same one.
    // The two seeks take 1 and 2, the active lane 3, the four cues 4 to 7, the switch to a
    // secondary main 8, the two extends 9 and 10, and the two dismissals 11 and 12. Play, pause
    // and cue mode take none, so they leave no gap.
    const std::vector<Row> rows{
        {"play", [](auto &l) -> Started { return l.sendTransportPlay(); },
         R"({"action":"transport_play","request_id":"a#"})"},
        {"pause", [](auto &l) -> Started { return l.sendTransportPause(); },
         R"({"action":"transport_pause","request_id":"a#"})"},
        {"seek to a downbeat", [](auto &l) -> Started { return l.sendTransportSeekDownbeat(12.5); },
         R"({"action":"transport_seek_downbeat","downbeat":12.5,"gesture_seq":"#","request_id":"a#"})"},
        {"seek back", [](auto &l) -> Started { return l.sendTransportSeekRelative(-4.0); },
         R"({"action":"transport_seek_relative","offset_downbeats":-4.0,"gesture_seq":"#","request_id":"a#"})"},
        {"active lane", [](auto &l) -> Started { return l.sendSetActiveLane(QStringLiteral("section")); },
         R"({"action":"set_active_lane","lane":"section","gesture_seq":"#","request_id":"a#"})"},
        {"cue lit, the caller's id",
         [](auto &l) -> Started { return l.sendSetVocalCue(line("ln-1"), CueState::Lit, QStringLiteral("tap-x")); },
         R"({"action":"set_vocal_cue","lane":"line","target":"ln-1","state":"lit","on":true,"chosen":true,"gesture_seq":"#","request_id":"tap-x"})"},
        {"cue dim",
         [](auto &l) -> Started {
             // A section cue takes the same path as a line cue; the lane name in the frame comes
             // from the target, not from a separate argument.
             return l.sendSetVocalCue(CueTarget::unit("section", "sec-2"), CueState::Dim, QStringLiteral("tap-y"));
         },
         R"({"action":"set_vocal_cue","lane":"section","target":"sec-2","state":"dim","on":false,"chosen":true,"gesture_seq":"#","request_id":"tap-y"})"},
        // None is the lane's default: no `on`, and not chosen.
        {"cue none",
         [](auto &l) -> Started { return l.sendSetVocalCue(line("ln-2"), CueState::None, QStringLiteral("tap-z")); },
         R"({"action":"set_vocal_cue","lane":"line","target":"ln-2","state":"default","chosen":false,"gesture_seq":"#","request_id":"tap-z"})"},
        {"cue on a main part",
         [](auto &l) -> Started { return l.sendCueTap(CueTarget::mainPart(3, std::string("uid-3")), CueState::Dim); },
         R"({"action":"set_vocal_cue","lane":"main","target":{"compseg_index":3,"part":"main","compseg_uid":"uid-3"},"state":"dim","on":false,"chosen":true,"gesture_seq":"#","request_id":"a#"})"},
        {"cue mode", [](auto &l) -> Started { return l.sendSetCueMode(true); },
         R"({"action":"set_cue_mode","enabled":true,"request_id":"a#"})"},
        {"cue mode switch", [](auto &l) -> Started { return l.sendCueModeSwitch(false); },
         R"({"action":"set_cue_mode","enabled":false,"request_id":"a#"})"},
        {"restore a vocal segment",
         [](auto &l) -> Started { return started(l.sendRestoreVocalSegment(2, QStringLiteral("clip-9"), 4)); },
         R"({"action":"restore_vocal_segment","compseg_index":2,"clip_id":"clip-9","segment_index":4,"request_id":"c#"})",
         k10s},
        {"reject a vocal segment",
         [](auto &l) -> Started { return started(l.sendRejectVocalSegment(2, QStringLiteral("clip-9"), 5)); },
         R"({"action":"reject_vocal_segment","compseg_index":2,"clip_id":"clip-9","segment_index":5,"request_id":"c#"})",
         k10s},
        {"undo", [](auto &l) -> Started { return started(l.requestUndoLastEdit()); },
         R"({"action":"undo_last_edit","request_id":"c#"})", k120s},
        // The reference index is always 0; the optional fields keep their places.
        {"advance a mashup vocal",
         [](auto &l) -> Started {
             // With both optional values given, compseg_index comes before the fixed index and
             // segref_id after it. The comparison is on text, so a changed key order fails as much
             // as a changed value.
             return started(l.sendAdvanceMashupVocal(6, QStringLiteral("sr-1"), QStringLiteral("line")));
         },
         R"({"action":"advance_mashup_vocal","compseg_index":6,"segmentref_index":0,"segref_id":"sr-1","lane":"line","request_id":"c#"})",
         k10s},
        {"advance a mashup vocal, nothing optional",
         [](auto &l) -> Started {
             // An absent optional drops its key altogether. No null is sent for it, unlike the
             // tempo setting further down, where null has a meaning of its own.
             return started(l.sendAdvanceMashupVocal(std::nullopt, std::nullopt, QStringLiteral("section")));
         },
         R"({"action":"advance_mashup_vocal","segmentref_index":0,"lane":"section","request_id":"c#"})", k10s},
        // The switch catches its failures: a time-out is a transport failure.
        {"switch to a secondary main", [](auto &l) -> Started { return started(l.requestSwitchToSecondaryMain(1, 2)); },
         R"({"action":"switch_to_secondary_main","compseg_index":1,"secondary_index":2,"gesture_seq":"#","request_id":"c#"})",
         k10s, OnTimeout::Answers, "AffordanceStatus.transportFailed"},
        {"extend a vocal rect backward",
         [](auto &l) -> Started {
             // The braces hold lane, start, end and clip id in that order. The trailing true adds
             // "direction":"backward".
             return started(l.requestExtendVocalRect({QStringLiteral("line"), 1.0, 2.5, QStringLiteral("c1")}, true));
         },
         R"({"action":"extend_vocal_rect","lane":"line","rect_start_downbeat":1.0,"rect_end_downbeat":2.5,"clip_id":"c1","direction":"backward","gesture_seq":"#","request_id":"c#"})",
         k120s},
        {"extend a vocal rect forward",
         [](auto &l) -> Started {
             // The same rectangle without the flag: forward is the default and is shown by leaving
             // direction out, not by sending "forward".
             return started(l.requestExtendVocalRect({QStringLiteral("line"), 1.0, 2.5, QStringLiteral("c1")}));
         },
         R"({"action":"extend_vocal_rect","lane":"line","rect_start_downbeat":1.0,"rect_end_downbeat":2.5,"clip_id":"c1","gesture_seq":"#","request_id":"c#"})",
         k120s},
        {"dismiss a vocal rect at a line",
         [](auto &l) -> Started {
             // The reference and the line index are given together here, so both reach the frame,
             // between the clip id and the gesture counter.
             return started(l.requestDismissVocalRect({QStringLiteral("line"), 0.0, 4.0, QStringLiteral("c2")},
                                                      QStringLiteral("sr-2"), 3));
         },
         R"({"action":"dismiss_vocal_rect","lane":"line","rect_start_downbeat":0.0,"rect_end_downbeat":4.0,"clip_id":"c2","segref_id":"sr-2","line_index":3,"gesture_seq":"#","request_id":"c#"})",
         k10s},
        // A segment reference without its line index sends neither.
        {"dismiss a vocal rect, reference alone",
         [](auto &l) -> Started {
             return started(l.requestDismissVocalRect({QStringLiteral("line"), 0.0, 4.0, QStringLiteral("c2")},
                                                      QStringLiteral("sr-2")));
         },
         R"({"action":"dismiss_vocal_rect","lane":"line","rect_start_downbeat":0.0,"rect_end_downbeat":4.0,"clip_id":"c2","gesture_seq":"#","request_id":"c#"})",
         k10s},
        {"extend the mix forward", [](auto &l) -> Started { return started(l.sendExtendMixForward(2)); },
         R"({"action":"extend_mix_forward","n_segments":2,"request_id":"c#"})", k120s},
        {"selected vocals",
         [](auto &l) -> Started {
             // The indices keep the order in which they are given. The gap between 0 and 2 shows
             // that they are sent as they are and not as a count or a range.
             return started(l.sendSetCompsegSelectedVocals(4, {0, 2}));
         },
         R"({"action":"set_compseg_selected_vocals","compseg_index":4,"mash_indices":[0,2],"request_id":"c#"})", k10s},
        {"swap a reference, everything given",
         [](auto &l) -> Started {
             // Sets all nine fields. C++ wants designated initialisers in the order of
             // declaration, and the frame lists its keys in that same order. The grid id and the
             // alignment are JSON values, so one can go out as the string "g2" and the other as
             // the number 7 without any conversion.
             return started(l.sendSwapSegmentref({.compsegIndex = 1,
                                                  .segmentrefKind = QStringLiteral("vocal"),
                                                  .newClipId = QStringLiteral("n1"),
                                                  .segrefId = QStringLiteral("sr-3"),
                                                  .newUseAlternate = true,
                                                  .newGridId = json::value("g2"),
                                                  .newAlignment = json::value(7),
                                                  .currentSegmentrefIndex = 1,
                                                  .newSegmentIndex = 8}));
         },
         R"({"action":"swap_segmentref","compseg_index":1,"segmentref_kind":"vocal","new_clip_id":"n1","segref_id":"sr-3","new_use_alternate":true,"new_grid_id":"g2","new_alignment":7,"current_segmentref_index":1,"new_segment_index":8,"request_id":"c#"})",
         k10s},
        {"swap a reference, the three required",
         [](auto &l) -> Started {
             // The six fields not named here keep their defaults, and none of them may appear in
             // the frame.
             return started(l.sendSwapSegmentref(
                 {.compsegIndex = 1, .segmentrefKind = QStringLiteral("main"), .newClipId = QStringLiteral("n2")}));
         },
         R"({"action":"swap_segmentref","compseg_index":1,"segmentref_kind":"main","new_clip_id":"n2","request_id":"c#"})",
         k10s},
        {"alternatives, ten by default",
         [](auto &l) -> Started { return started(l.sendGetSegmentrefAlternatives(5, QStringLiteral("vocal"))); },
         R"({"action":"get_segmentref_alternatives","compseg_index":5,"segmentref_kind":"vocal","top_n":10,"request_id":"c#"})",
         k30s},
        {"alternatives, everything given",
         [](auto &l) -> Started {
             // The arguments after the kind are the count, the reference id and the index. The row
             // before this one shows the difference between the defaults: top_n still goes out as
             // 10, while the other two keys are left out.
             return started(l.sendGetSegmentrefAlternatives(5, QStringLiteral("vocal"), 3, QStringLiteral("sr-4"), 2));
         },
         R"({"action":"get_segmentref_alternatives","compseg_index":5,"segmentref_kind":"vocal","top_n":3,"segref_id":"sr-4","segmentref_index":2,"request_id":"c#"})",
         k30s},
        {"regenerate a section", [](auto &l) -> Started { return started(l.requestRegenerateCompseg(3)); },
         R"({"action":"regenerate_compseg","compseg_index":3,"request_id":"c#"})", k120s},
        {"apply an alternative",
         [](auto &l) -> Started { return started(l.requestApplyCompsegAlternative(QStringLiteral("pe-1"), 42)); },
         R"({"action":"apply_compseg_alternative","progress_event_id":"pe-1","rng_seed":42,"request_id":"c#"})", k120s},
        {"keep the original",
         [](auto &l) -> Started { return started(l.requestKeepOriginalCompseg(QStringLiteral("pe-1"))); },
         R"({"action":"keep_original_compseg","progress_event_id":"pe-1","request_id":"c#"})", k10s},
        {"set the theme", [](auto &l) -> Started { return l.requestSetTheme(QStringLiteral("late night")); },
         R"({"action":"set_theme","description":"late night","request_id":"a#"})"},
        {"clear the theme", [](auto &l) -> Started { return l.requestClearTheme(); },
         R"({"action":"clear_theme","request_id":"a#"})"},
    };
    runRows(rows);
}

// Builds the recipe for the mix rows: one main playlist and two vocal ones, so that the order
// inside a list is tested too. Theme and seed are left out unless a row passes them, and a row
// that wants only a seed has to pass std::nullopt for the theme first.
WebSocketService::MixRecipe pools(std::optional<QString> theme = std::nullopt,
                                  std::optional<QString> seed = std::nullopt)
{
    return {{QStringLiteral("Road")}, {QStringLiteral("Voices"), QStringLiteral("Choir")}, theme, seed};
}

// The wait for starting a mix and for both kinds of rebuild, where loading or duplicating a saved
// mix gets 120 s.
constexpr ms k300s = 300s;

// No row here carries a gesture counter. Some values in the frames come from the methods and not
// from the row: saving a recording asks for the last 60 seconds, and the setlist export asks for
// "md" written to disk. A changed default in the service therefore fails here.
TEST_F(ActionTableTest, MixesGenerationAndRequests)
{
    const std::vector<Row> rows{
        // Without theme or seed only the pools go out.
        {"start a mix, pools only", [](auto &l) -> Started { return started(l.requestStartMix(pools())); },
         R"({"action":"start_mix","main_playlists":["Road"],"vocal_playlists":["Voices","Choir"],"request_id":"c#"})",
         k300s},
        {"start a mix, theme and seed",
         [](auto &l) -> Started {
             // Both extras follow the playlists, and the seed travels as seed_clip_id. The
             // separate rebuild with a seed puts that same key ahead of the playlists, so the two
             // frames can't share one expected order.
             return started(l.requestStartMix(pools(QStringLiteral("dusk"), QStringLiteral("clip-1"))));
         },
         R"({"action":"start_mix","main_playlists":["Road"],"vocal_playlists":["Voices","Choir"],"theme":"dusk","seed_clip_id":"clip-1","request_id":"c#"})",
         k300s},
        {"rebuild", [](auto &l) -> Started { return started(l.requestRebuildMix(pools(QStringLiteral("dusk")))); },
         R"({"action":"rebuild_mix","main_playlists":["Road"],"vocal_playlists":["Voices","Choir"],"theme":"dusk","request_id":"c#"})",
         k300s},
        {"rebuild with a seed",
         [](auto &l) -> Started { return started(l.requestRebuildMixWithSeed(QStringLiteral("clip-2"), pools())); },
         R"({"action":"rebuild_mix_with_seed","seed_clip_id":"clip-2","main_playlists":["Road"],"vocal_playlists":["Voices","Choir"],"request_id":"c#"})",
         k300s},
        {"new mix", [](auto &l) -> Started { return l.requestNewMix(QStringLiteral("Friday")); },
         R"({"action":"new_mix","name":"Friday","request_id":"a#"})"},
        {"load", [](auto &l) -> Started { return started(l.requestLoadMix(QStringLiteral("Friday"))); },
         R"({"action":"load_mix","name":"Friday","request_id":"c#"})", k120s},
        {"rename",
         [](auto &l) -> Started {
             // Both arguments are strings, and swapping them would still compile. The frame pins
             // the meaning: first the present name as "name", then the wanted one as "new_name".
             return started(l.requestRenameMix(QStringLiteral("Friday"), QStringLiteral("Saturday")));
         },
         R"({"action":"rename_mix","name":"Friday","new_name":"Saturday","request_id":"c#"})", k10s},
        {"duplicate", [](auto &l) -> Started { return started(l.requestDuplicateMix(QStringLiteral("Friday"))); },
         R"({"action":"duplicate_mix","name":"Friday","request_id":"c#"})", k120s},
        {"delete", [](auto &l) -> Started { return started(l.requestDeleteMix(QStringLiteral("Friday"))); },
         R"({"action":"delete_mix","name":"Friday","request_id":"c#"})", k10s},
        {"list", [](auto &l) -> Started { return started(l.requestListMixes()); },
         R"({"action":"list_mixes","request_id":"c#"})", k10s},
        {"mix content", [](auto &l) -> Started { return l.sendGetMixContent(); },
         R"({"action":"get_mix_content","accept_chunked":true,"request_id":"f#"})"},
        {"overview", [](auto &l) -> Started { return started(l.sendGetMixOverview()); },
         R"({"action":"get_mix_overview","accept_chunked":true,"request_id":"c#"})", k120s},
        {"mix status", [](auto &l) -> Started { return started(l.requestGetMixStatus()); },
         R"({"action":"get_mix_status","request_id":"c#"})", k10s},
        {"engine state", [](auto &l) -> Started { return l.sendGetEngineState(); },
         R"({"action":"get_engine_state","request_id":"f#"})"},
        {"capabilities", [](auto &l) -> Started { return l.sendGetEngineCapabilities(); },
         R"({"action":"get_engine_capabilities","request_id":"f#"})"},
        {"queued drops", [](auto &l) -> Started { return started(l.requestGetQueuedDrops()); },
         R"({"action":"get_queued_drops","request_id":"c#"})", k10s},
        {"requests", [](auto &l) -> Started { return started(l.getRequests(QStringLiteral("main"))); },
         R"({"action":"get_requests","collection":"main","request_id":"c#"})", k10s},
        {"request page", [](auto &l) -> Started { return started(l.getRequestPageState()); },
         R"({"action":"get_request_page_state","accept_chunked":true,"request_id":"c#"})", k120s},
        {"add a request",
         [](auto &l) -> Started { return started(l.addRequest(QStringLiteral("clip-3"), QStringLiteral("vocals"))); },
         R"({"action":"add_request","clip_id":"clip-3","collection":"vocals","request_id":"c#"})", k10s},
        {"remove a request",
         [](auto &l) -> Started {
             // Clip first, collection second, as for adding; only the action differs between the
             // two frames.
             return started(l.removeRequest(QStringLiteral("clip-3"), QStringLiteral("vocals")));
         },
         R"({"action":"remove_request","clip_id":"clip-3","collection":"vocals","request_id":"c#"})", k10s},
        {"collection state", [](auto &l) -> Started { return started(l.getCollectionState(QStringLiteral("main"))); },
         R"({"action":"get_collection_state","collection":"main","request_id":"c#"})", k10s},
        {"save a recording", [](auto &l) -> Started { return started(l.requestSaveRecording()); },
         R"({"action":"save_recording","last_seconds":60,"request_id":"c#"})", k10s},
        {"export the setlist", [](auto &l) -> Started { return started(l.requestExportSetlist()); },
         R"({"action":"export_setlist","formats":["md"],"write_to_disk":true,"request_id":"c#"})", k10s},
    };
    runRows(rows);
}

// Used by one row, the clip preview. Stopping the preview gets the ordinary 10 s.
constexpr ms k35s = 35s;
constexpr ms k60s = 60s;
// The longest wait in the tables, used for processing one clip, for a confirmed reanalysis and for
// a transcription.
constexpr ms k600s = 600s;

// In two places the wait depends on the arguments and not on the action. process_now gets 120 s
// for the whole library but 600 s for a named clip, and cloud_full_reanalysis gets 60 s
// unconfirmed but 600 s confirmed. Both forms need their own row, since one of them would not show
// a mistake in the other.
TEST_F(ActionTableTest, LibraryClipsAndPlaylists)
{
    // Two ids, so that a list sent in the wrong order would show. The lambdas capture it by value,
    // which for a QStringList is a cheap shared copy.
    const QStringList two{QStringLiteral("c1"), QStringLiteral("c2")};
    const std::vector<Row> rows{
        {"query",
         [](auto &l) -> Started {
             // The caller's object goes whole under "query", and accept_chunked stands beside it,
             // not inside it. The text filter therefore can't collide with the link's own keys.
             return started(l.sendQueryClips(json::object{{"text", "rain"}}));
         },
         R"({"action":"query_clips","query":{"text":"rain"},"accept_chunked":true,"request_id":"c#"})", k60s},
        {"library with features", [](auto &l) -> Started { return started(l.sendGetLibraryWithFeatures()); },
         R"({"action":"get_library_with_features","limit":60,"accept_chunked":true,"request_id":"c#"})", k120s},
        {"readiness", [](auto &l) -> Started { return started(l.getReadiness()); },
         R"({"action":"get_readiness","request_id":"c#"})", k120s},
        {"scan", [](auto &l) -> Started { return started(l.sendScanAndMatchLibrary(QStringLiteral("/music"))); },
         R"({"action":"scan_and_match_library","directory":"/music","wait":false,"request_id":"c#"})", k30s},
        {"scan status", [](auto &l) -> Started { return started(l.getScanStatus()); },
         R"({"action":"get_scan_status","request_id":"c#"})", k10s},
        {"processing state", [](auto &l) -> Started { return started(l.requestCatalogProcessingState()); },
         R"({"action":"get_catalog_processing_state","request_id":"c#"})", k10s},
        {"stop processing", [](auto &l) -> Started { return started(l.sendStopCatalogProcessing()); },
         R"({"action":"stop_catalog_processing","request_id":"c#"})", k10s},
        {"process the library now", [](auto &l) -> Started { return started(l.sendProcessNow()); },
         R"({"action":"process_now","request_id":"c#"})", k120s},
        {"process one clip now", [](auto &l) -> Started { return started(l.sendProcessNow(QStringLiteral("c1"))); },
         R"({"action":"process_now","clip_id":"c1","request_id":"c#"})", k600s},
        {"reanalysis unconfirmed", [two](auto &l) -> Started { return started(l.sendCloudFullReanalysis(two, false)); },
         R"({"action":"cloud_full_reanalysis","clip_ids":["c1","c2"],"confirm":false,"request_id":"c#"})", k60s},
        {"reanalysis confirmed", [two](auto &l) -> Started { return started(l.sendCloudFullReanalysis(two, true)); },
         R"({"action":"cloud_full_reanalysis","clip_ids":["c1","c2"],"confirm":true,"request_id":"c#"})", k600s},
        {"reanalysis check", [two](auto &l) -> Started { return started(l.sendCloudFullReanalysisCheck(two)); },
         R"({"action":"cloud_full_reanalysis_check","clip_ids":["c1","c2"],"request_id":"c#"})", k120s},
        {"clip kind",
         [](auto &l) -> Started { return started(l.sendSetClipKind(QStringLiteral("c1"), QStringLiteral("vocal"))); },
         R"({"action":"set_clip_kind","clip_id":"c1","kind":"vocal","request_id":"c#"})", k10s},
        {"metadata edit",
         [](auto &l) -> Started {
             // The edits are nested under metadata_edits in the same way, so a field such as
             // "title" doesn't end up next to clip_id.
             return started(l.sendSetClipMetadataEdit(QStringLiteral("c1"), json::object{{"title", "T"}}));
         },
         R"({"action":"set_clip_metadata_edit","clip_id":"c1","metadata_edits":{"title":"T"},"request_id":"c#"})",
         k10s},
        {"tags",
         [](auto &l) -> Started { return started(l.sendSetClipTags(QStringLiteral("c1"), {QStringLiteral("warm")})); },
         R"({"action":"set_clip_tags","clip_id":"c1","tags":["warm"],"request_id":"c#"})", k10s},
        {"hidden", [](auto &l) -> Started { return started(l.sendSetClipHidden(QStringLiteral("c1"), true)); },
         R"({"action":"set_clip_hidden","clip_id":"c1","hidden":true,"request_id":"c#"})", k10s},
        {"rating", [](auto &l) -> Started { return started(l.sendSetClipRating(QStringLiteral("c1"), 4)); },
         R"({"action":"set_clip_rating","clip_id":"c1","rating":4,"request_id":"c#"})", k10s},
        {"transcribe", [](auto &l) -> Started { return started(l.requestTranscribeClip(QStringLiteral("c1"))); },
         R"({"action":"transcribe_clip","clip_id":"c1","request_id":"c#"})", k600s},
        {"preview", [](auto &l) -> Started { return started(l.requestPreviewClip(QStringLiteral("c1"))); },
         R"({"action":"preview_clip","clip_id":"c1","request_id":"c#"})", k35s},
        {"stop the preview", [](auto &l) -> Started { return started(l.requestStopClipPreview()); },
         R"({"action":"stop_clip_preview","request_id":"c#"})", k10s},
        {"list playlists", [](auto &l) -> Started { return started(l.listPlaylistsReply()); },
         R"({"action":"list_playlists","request_id":"c#"})", k10s},
        {"active playlists", [](auto &l) -> Started { return started(l.getActivePlaylists(QStringLiteral("vocals"))); },
         R"({"action":"get_active_playlists","collection":"vocals","request_id":"c#"})", k10s},
        {"set playlists",
         [](auto &l) -> Started { return started(l.setPlaylists({QStringLiteral("Road")}, QStringLiteral("main"))); },
         R"({"action":"set_playlists","playlist_names":["Road"],"collection":"main","request_id":"c#"})", k120s},
        {"clip counts", [](auto &l) -> Started { return l.sendGetPlaylistClipCounts(); },
         R"({"action":"get_playlist_clip_counts","request_id":"f#"})"},
        {"playlist clip ids", [](auto &l) -> Started { return started(l.getPlaylistClipIds(QStringLiteral("Road"))); },
         R"({"action":"get_playlist_clip_ids","name":"Road","request_id":"c#"})", k10s},
        {"create", [](auto &l) -> Started { return started(l.requestCreatePlaylist(QStringLiteral("Road"))); },
         R"({"action":"create_user_playlist","name":"Road","request_id":"c#"})", k10s},
        {"snapshot",
         [two](auto &l) -> Started { return started(l.requestCreatePlaylistSnapshot(QStringLiteral("Road"), two)); },
         R"({"action":"create_user_playlist_snapshot","name":"Road","clip_ids":["c1","c2"],"request_id":"c#"})", k10s},
        {"add a clip",
         [](auto &l) -> Started {
             // The playlist comes first and the clip second, for adding as for removing. Both are
             // strings, so the compiler would not notice a swap.
             return started(l.requestAddClipToPlaylist(QStringLiteral("Road"), QStringLiteral("c1")));
         },
         R"({"action":"add_clip_to_user_playlist","name":"Road","clip_id":"c1","request_id":"c#"})", k10s},
        {"remove a clip",
         [](auto &l) -> Started {
             return started(l.requestRemoveClipFromPlaylist(QStringLiteral("Road"), QStringLiteral("c1")));
         },
         R"({"action":"remove_clip_from_user_playlist","name":"Road","clip_id":"c1","request_id":"c#"})", k10s},
        {"update", [two](auto &l) -> Started { return started(l.requestUpdatePlaylist(QStringLiteral("Road"), two)); },
         R"({"action":"update_user_playlist","name":"Road","clip_ids":["c1","c2"],"request_id":"c#"})", k10s},
        {"reorder",
         [two](auto &l) -> Started { return started(l.requestReorderPlaylist(QStringLiteral("Road"), two)); },
         R"({"action":"reorder_user_playlist","name":"Road","clip_ids":["c1","c2"],"request_id":"c#"})", k10s},
        {"rename",
         [](auto &l) -> Started {
             // As with renaming a mix, the old name comes first. The actions differ, and this one
             // needs rename_user_playlist.
             return started(l.requestRenamePlaylist(QStringLiteral("Road"), QStringLiteral("Path")));
         },
         R"({"action":"rename_user_playlist","name":"Road","new_name":"Path","request_id":"c#"})", k10s},
        {"delete", [](auto &l) -> Started { return started(l.requestDeletePlaylist(QStringLiteral("Road"))); },
         R"({"action":"delete_user_playlist","name":"Road","request_id":"c#"})", k10s},
        {"themed clips from a playlist",
         [](auto &l) -> Started {
             // Filled by position: playlist, theme, mode, count and source. The first and the last
             // are both playlist names, the one that receives the clips and the one they come
             // from.
             return started(l.requestAddThemedClips(
                 {QStringLiteral("Road"), QStringLiteral("rain"), QStringLiteral("main"), 5, QStringLiteral("Old")}));
         },
         R"({"action":"add_themed_clips_to_user_playlist","name":"Road","theme":"rain","mode":"main","count":5,"source_playlist":"Old","request_id":"c#"})",
         k120s},
        // An empty source playlist is left out.
        {"themed clips, empty source",
         [](auto &l) -> Started {
             // QString() is a null string, and for Qt that also counts as empty, so this row
             // covers an unset source as well.
             return started(l.requestAddThemedClips(
                 {QStringLiteral("Road"), QStringLiteral("rain"), QStringLiteral("vocals"), 3, QString()}));
         },
         R"({"action":"add_themed_clips_to_user_playlist","name":"Road","theme":"rain","mode":"vocals","count":3,"request_id":"c#"})",
         k120s},
    };
    runRows(rows);
}

constexpr ms k15s = 15s;
constexpr ms k40s = 40s;
constexpr ms k90s = 90s;
// Shared by reconnecting the audio and by the general worker operation; both also turn a time-out
// into an empty answer.
constexpr ms k166s = 166s;
// Short name for rows whose method catches the time-out. They go with the text "none", so such a
// call has to finish without a value and without an error.
constexpr auto kCaught = OnTimeout::Answers;

// The same action can be sent in two ways. getAudioHealth waits with a "c" id and answers "none"
// after 10 s, while sendGetAudioHealth writes the same action with an "f" id and returns at once.
// The posture rows and the start of the mix worker are the ones here that let a time-out through
// as an error.
TEST_F(ActionTableTest, SettingsAndEngineOperations)
{
    // Numbers are compared as text, so their kind matters: a tempo must read 124.0 and a gain
    // -3.0, not 124 or -3. Setting the tempo back to auto keeps the target_bpm key and sends null;
    // if the key were dropped, the frame would no longer say what to set.
    const std::vector<Row> rows{
        {"filter read", [](auto &l) -> Started { return startedOptional(l.getContentFilterStrength()); },
         R"({"action":"get_content_filter_strength","request_id":"c#"})", k10s, kCaught, "none"},
        {"filter write", [](auto &l) -> Started { return startedOptional(l.setContentFilterStrength(0.5)); },
         R"({"action":"set_content_filter_strength","strength":0.5,"request_id":"c#"})", k10s, kCaught, "none"},
        {"variety read", [](auto &l) -> Started { return startedOptional(l.getVariety()); },
         R"({"action":"get_variety","request_id":"c#"})", k10s, kCaught, "none"},
        {"variety write", [](auto &l) -> Started { return startedOptional(l.setVariety(0.25)); },
         R"({"action":"set_variety","variety":0.25,"request_id":"c#"})", k10s, kCaught, "none"},
        {"english read", [](auto &l) -> Started { return startedOptional(l.getPreferEnglish()); },
         R"({"action":"get_prefer_english","request_id":"c#"})", k10s, kCaught, "none"},
        {"english write", [](auto &l) -> Started { return startedOptional(l.setPreferEnglish(true)); },
         R"({"action":"set_prefer_english","enabled":true,"request_id":"c#"})", k10s, kCaught, "none"},
        {"quality read", [](auto &l) -> Started { return startedOptional(l.getMixQuality()); },
         R"({"action":"get_mix_quality","request_id":"c#"})", k10s, kCaught, "none"},
        {"quality write", [](auto &l) -> Started { return startedOptional(l.setMixQuality(QStringLiteral("high"))); },
         R"({"action":"set_mix_quality","tier":"high","request_id":"c#"})", k10s, kCaught, "none"},
        {"gain read", [](auto &l) -> Started { return startedOptional(l.getMasterGain()); },
         R"({"action":"get_master_gain","request_id":"c#"})", k10s, kCaught, "none"},
        {"gain write", [](auto &l) -> Started { return startedOptional(l.setMasterGain(-3.0)); },
         R"({"action":"set_master_gain","master_gain_db":-3.0,"request_id":"c#"})", k10s, kCaught, "none"},
        {"tempo read", [](auto &l) -> Started { return startedOptional(l.getTargetBpm()); },
         R"({"action":"get_target_bpm","request_id":"c#"})", k10s, kCaught, "none"},
        {"tempo write", [](auto &l) -> Started { return startedOptional(l.setTargetBpm(124.0)); },
         R"({"action":"set_target_bpm","target_bpm":124.0,"request_id":"c#"})", k10s, kCaught, "none"},
        {"tempo back to auto", [](auto &l) -> Started { return startedOptional(l.setTargetBpm(std::nullopt)); },
         R"({"action":"set_target_bpm","target_bpm":null,"request_id":"c#"})", k10s, kCaught, "none"},
        {"posture read", [](auto &l) -> Started { return started(l.getProcessingPosture()); },
         R"({"action":"get_processing_posture","request_id":"c#"})", k10s},
        {"posture write",
         [](auto &l) -> Started {
             // The false flag is written out like the true one. Leaving it out would make "off"
             // look the same as "not given".
             return started(l.setProcessingPosture({.pinMainOnly = true, .processAllAsap = false}));
         },
         R"({"action":"set_processing_posture","pin_main_only":true,"process_all_asap":false,"request_id":"c#"})",
         k10s},
        {"audio health", [](auto &l) -> Started { return startedOptional(l.getAudioHealth()); },
         R"({"action":"get_audio_health","request_id":"c#"})", k10s, kCaught, "none"},
        {"audio health, routed", [](auto &l) -> Started { return l.sendGetAudioHealth(); },
         R"({"action":"get_audio_health","request_id":"f#"})"},
        {"reconnect audio", [](auto &l) -> Started { return startedOptional(l.reconnectAudio()); },
         R"({"action":"reconnect_audio","request_id":"c#"})", k166s, kCaught, "none"},
        {"restart a worker",
         [](auto &l) -> Started {
             // The worker comes first and the operation second, and the operation becomes part of
             // the action: "restart" gives restart_worker. The next row starts a worker through
             // its own method, with a 90 s wait and an error at the end of it.
             return startedOptional(l.workerOp(QStringLiteral("analysis"), QStringLiteral("restart")));
         },
         R"({"action":"restart_worker","worker":"analysis","request_id":"c#"})", k166s, kCaught, "none"},
        {"start the mix worker", [](auto &l) -> Started { return started(l.requestStartMixWorker()); },
         R"({"action":"start_worker","worker":"mix_manager","request_id":"c#"})", k90s},
        {"fleet", [](auto &l) -> Started { return startedOptional(l.getFleetStatus()); },
         R"({"action":"get_fleet_status","request_id":"c#"})", k10s, kCaught, "none"},
    };
    runRows(rows);
}

// The waits vary more here: 10 s for most of the lookups, 30 s for the account calls other than
// the status, 15 s for feedback and 40 s for the upload. Only the wifi codes turn a time-out into
// an empty answer.
TEST_F(ActionTableTest, AccountsGuestsPairingAndDiagnostics)
{
    const std::vector<Row> rows{
        {"account status", [](auto &l) -> Started { return started(l.requestAccountStatus()); },
         R"({"action":"account_status","request_id":"c#"})", k10s},
        {"access token", [](auto &l) -> Started { return started(l.requestAccountAccessToken()); },
         R"({"action":"account_access_token","request_id":"c#"})", k30s},
        {"adopt a session",
         [](auto &l) -> Started {
             // The refresh token is the first string and the user id the second. The frame is what
             // holds the two apart.
             return started(l.requestAccountAdoptSession(QStringLiteral("rt"), QStringLiteral("u1")));
         },
         R"({"action":"account_adopt_session","refresh_token":"rt","user_id":"u1","request_id":"c#"})", k30s},
        {"sign out", [](auto &l) -> Started { return started(l.requestAccountSignOut()); },
         R"({"action":"account_sign_out","request_id":"c#"})", k30s},
        // To begin, nothing follows the action.
        {"device sign-in, begin", [](auto &l) -> Started { return started(l.requestAccountBeginDeviceSignin()); },
         R"({"action":"account_begin_device_signin","request_id":"c#"})", k30s},
        {"device sign-in, peek",
         [](auto &l) -> Started {
             // Unlike a clip query, the object passed here is not nested: its members join the top
             // level of the frame, between the action and the request id.
             return started(l.requestAccountBeginDeviceSignin(json::object{{"peek", true}}));
         },
         R"({"action":"account_begin_device_signin","peek":true,"request_id":"c#"})", k30s},
        {"pair challenge",
         [](auto &l) -> Started {
             // Does by hand what started does for the other rows, because captureAs is given its
             // own function for turning the QString into text. The outcome is shared, so it
             // outlives this lambda while the request is still waiting.
             auto out = std::make_shared<CallOutcome>();
             // Starts the task and lets it run on. Waiting for it here would block the row, as
             // runRows can move the clock only after the lambda has returned.
             fireAndForget(captureAs(l.getPairChallenge(QStringLiteral("p1")), out,
                                     [](const QString &c) { return c.toStdString(); }));
             return out;
         },
         R"({"action":"get_pair_challenge","pairing_id":"p1","request_id":"c#"})", k10s},
        {"paired devices", [](auto &l) -> Started { return started(l.getPairedDevices()); },
         R"({"action":"get_paired_devices","request_id":"c#"})", k10s},
        {"revoke pairings", [](auto &l) -> Started { return started(l.revokePairings()); },
         R"({"action":"revoke_pairings","request_id":"c#"})", k10s},
        {"wifi codes", [](auto &l) -> Started { return startedOptional(l.getWifiQrPayloads()); },
         R"({"action":"get_wifi_qr_payloads","request_id":"c#"})", k10s, kCaught, "none"},
        {"media token", [](auto &l) -> Started { return started(l.getMediaToken()); },
         R"({"action":"get_media_token","request_id":"c#"})", k10s},
        {"feedback with a reference",
         [](auto &l) -> Started { return started(l.submitFeedback(QStringLiteral("great"), QStringLiteral("r-1"))); },
         R"({"action":"submit_feedback","text":"great","ref":"r-1","request_id":"c#"})", k15s},
        {"feedback without a reference",
         [](auto &l) -> Started { return started(l.submitFeedback(QStringLiteral("great"))); },
         R"({"action":"submit_feedback","text":"great","request_id":"c#"})", k15s},
        {"crash reports", [](auto &l) -> Started { return started(l.listCrashReports()); },
         R"({"action":"list_crash_reports","request_id":"c#"})", k10s},
        {"discard crash reports",
         [](auto &l) -> Started { return started(l.discardCrashReports({QStringLiteral("/r/1.crash")})); },
         R"({"action":"discard_crash_reports","paths":["/r/1.crash"],"request_id":"c#"})", k10s},
        {"upload diagnostics",
         [](auto &l) -> Started { return started(l.uploadDiagnostics(QStringLiteral("/tmp/d.zip"))); },
         R"({"action":"upload_diagnostics","zip_path":"/tmp/d.zip","request_id":"c#"})", k40s},
    };
    runRows(rows);
}

// The frames the link sends of its own accord: the cold-open burst of the handshake, then a host's beat.
TEST_F(ActionTableTest, TheLinksOwnSendsForAHost)
{
    // Set before connecting, because the frames are expected as early as the handshake.
    mix.setNeedsLibraryOnboarding(false);
    auto *t = connectLink();
    // Starts at zero and not at the size after connecting, so whatever connectLink itself caused
    // to be sent is part of the comparison.
    std::size_t at = 0;
    // Long enough for the first beat to go out after the burst, and short enough that a second one
    // isn't expected.
    advance(2s);
    // The order is part of the expectation. Six frames come before the playback read, the same
    // number as its "frames" statistic shows. The engine state is read twice, with an "hb" id in
    // the burst and an "f" id after the beat, so matching on the action alone would not tell the
    // two apart.
    const std::vector<std::string> expected{
        R"({"action":"note_presence","foreground":true,"request_id":"f#"})",
        R"({"action":"get_mix_content","accept_chunked":true,"request_id":"f#"})",
        R"({"action":"get_engine_state","request_id":"hb#"})",
        R"({"action":"get_engine_capabilities","request_id":"f#"})",
        R"({"action":"get_playlist_clip_counts","request_id":"f#"})",
        R"({"action":"get_audio_health","request_id":"f#"})",
        // A host's first beat: playback with the wire statistics, then an engine-state read with an "f" id.
        R"({"action":"get_playback_state","request_id":"hb#","wire_stats":{"frames":6,"unacked":0,"wire":0,"host":0,"unknown":0,"busy_dropped":0,"redelivered":0,"superseded":0,"gave_up":0,"expected_refusals":0}})",
        R"({"action":"get_engine_state","request_id":"f#"})",
    };
    // Has to stop the test on a mismatch: with fewer frames the loop would read past the end, and
    // with more of them the extra ones would go unseen.
    ASSERT_EQ(t->sent.size() - at, expected.size());
    for (const std::string &frame : expected) {
        SCOPED_TRACE(frame);
        // The running index both finds the frame and serves as its expected client_seq, so the
        // eight frames have to carry 0 to 7.
        EXPECT_EQ(encodeJson(normalized(t->sent.at(at), at)), frame);
        ++at;
    }
}

TEST_F(ActionTableTest, TheLinksOwnSendsForAGuest)
{
    // Has to come before connecting, so that the link already knows its role when the handshake
    // decides what to send.
    link.setGuestSession(true);
    auto *t = connectLink();
    // Counts from after the connection, unlike the host's test, so frames written inside
    // connectLink are not looked at here.
    const std::size_t at = t->sent.size();
    advance(2s);
    // Over the same two seconds a guest sends a single frame: no content, capability, clip count
    // or audio health reads follow.
    ASSERT_EQ(t->sent.size() - at, 1u);
    EXPECT_EQ(encodeJson(normalized(t->sent.at(at), at)), R"({"action":"get_engine_state","request_id":"hb#"})");
}

// Both methods must turn an empty list away by themselves. Sent on, it could be taken to mean the
// whole library, and the confirmed form would then start far more than was asked for.
TEST_F(ActionTableTest, EmptyReanalysisListsAreRefusedUnsent)
{
    auto *t = connectLink();
    const std::size_t before = t->sent.size();
    // Confirmed on purpose: the confirmation must not get an empty list past the check.
    auto full = started(link.sendCloudFullReanalysis({}, true));
    auto check = started(link.sendCloudFullReanalysisCheck({}));
    // No time has been moved since the calls, so the refusal has to come at once and not through a
    // time-out.
    ASSERT_TRUE(full->done && check->done);
    EXPECT_EQ(full->text, "error: sendCloudFullReanalysis needs at least one clip id");
    EXPECT_EQ(
        check->text,
        "error: sendCloudFullReanalysisCheck needs at least one clip id — there is no library-wide check, by design.");
    // Compared after both calls, so a frame from either one would show.
    EXPECT_EQ(t->sent.size(), before);
}

// The recipe type has room for a seed, and requestStartMix accepts one there, but a plain rebuild
// must refuse it. Dropping the seed silently would rebuild the mix with an opener the user didn't
// choose.
TEST_F(ActionTableTest, ARebuildWithASeedIsRefusedUnsent)
{
    auto *t = connectLink();
    const std::size_t before = t->sent.size();
    // The theme is skipped with std::nullopt, so the seed is the one thing that sets this call
    // apart from an accepted rebuild.
    auto out = started(link.requestRebuildMix(pools(std::nullopt, QStringLiteral("clip-1"))));
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->text, "error: Use requestRebuildMixWithSeed for a chosen opener");
    // The error alone would not prove that the engine was left out of it; the unchanged count
    // does.
    EXPECT_EQ(t->sent.size(), before);
}

} // namespace
