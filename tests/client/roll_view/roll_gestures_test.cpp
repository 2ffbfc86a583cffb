// Pointers on the live roll offscreen: what each gesture sends over the link, marks in MixStore,
// selects, opens and says.
#include "roll_gesture_support.h"

#include "generated/product_copy.h"
#include "roll/vocal_runs.h"
#include "support/app_log_capture.h"

#include <QGuiApplication>
#include <QPointingDevice>
#include <QStyleHints>
#include <QPushButton>
#include <QWheelEvent>

namespace {

// 1200 × 350: lanes 60 high; the rows' middles.
constexpr double kLineY = 32;
// Consecutive row middles are 64 apart although a lane is 60 high. The section row spans 66 to
// 126, which puts its middle at 96. The alternatives row starts at 4 × 64 = 256, so 270 lands near
// its top instead of its middle.
constexpr double kSectionY = 96;
constexpr double kMainY = 160;
constexpr double kInstrumentalY = 224;
constexpr double kAltY = 270;

QPointingDevice *touchScreen()
{
    // The device is created on the first call and shared by the tests in this process, so touch
    // sequences of different tests come from the same screen. Nothing here deletes it.
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

const json::value *field(const json::object &frame, std::string_view key)
{
    // The result is a pointer that is null when the frame lacks the key. The tests use it to check
    // that a field was left out, which differs from a field sent empty.
    return jsonMember(frame, key);
}

} // namespace

// ---------------------------------------------------------------- follow-only view and pinches

TEST_F(RollGestureTest, WheelAndPinchLeaveTheViewWhereItWas)
{
    // The roll follows the playhead, so neither input may scroll or zoom it. Offset, column origin
    // and now line are captured or known beforehand and compared afterwards, and the status label
    // must still read zoom 1.00 in follow mode.
    PianoRoll &r = show();
    v.at(10.0);
    const double offset = r.laneColumnOffsetPx();
    const double origin = r.columnOriginDownbeat();
    // An angle delta of −480 is four ordinary wheel notches of 120, far more than a stray tick, so
    // a view that scrolled at all would show it.
    QWheelEvent wheel(QPointF(400, kSectionY), r.mapToGlobal(QPointF(400, kSectionY)), QPoint(0, 0), QPoint(0, -480),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&r, &wheel);
    // The touch sequence built here is a temporary that sends its points when the statement ends,
    // so both fingers go down in a single event. The pinch must be active as soon as that event is
    // handled.
    QTest::touchEvent(&r, touchScreen()).press(0, QPoint(300, kSectionY)).press(1, QPoint(500, kSectionY));
    EXPECT_TRUE(r.pointers().pinchActive());
    // The fingers go from 200 px apart to 500 px apart. That would be a zoom of 2.5 if pinches
    // scaled the view.
    QTest::touchEvent(&r, touchScreen()).move(0, QPoint(200, kSectionY)).move(1, QPoint(700, kSectionY));
    QTest::touchEvent(&r, touchScreen()).release(0, QPoint(200, kSectionY)).release(1, QPoint(700, kSectionY));
    WidgetHarness::flush();
    EXPECT_FALSE(r.pointers().pinchActive());
    EXPECT_DOUBLE_EQ(r.laneColumnOffsetPx(), offset);
    EXPECT_DOUBLE_EQ(r.columnOriginDownbeat(), origin);
    EXPECT_DOUBLE_EQ(r.nowLineX(), 60);
    EXPECT_EQ(r.statusLabel(), QStringLiteral("roll zoom=1.00 mode=follow motion=idle sel=none"));
    EXPECT_TRUE(frames("extend_vocal_rect").empty());
}

TEST_F(RollGestureTest, ATapRightAfterAPinchIsDropped)
{
    QStringList lanes;
    // With cue mode known to be off, a tap on a lane reports that lane through onLaneTap, which
    // makes dropped and accepted taps easy to tell apart.
    v.t.mixStore().setCueMode(false);
    PianoRoll &r = show(QSize(1200, 350),
                        [&](PianoRollInputs &in) { in.onLaneTap = [&](const QString &l) { lanes << l; }; });
    v.at(10.0);
    QTest::touchEvent(&r, touchScreen()).press(0, QPoint(300, kSectionY)).press(1, QPoint(500, kSectionY));
    QTest::touchEvent(&r, touchScreen()).release(1, QPoint(500, kSectionY)); // the pinch ends here
    // The second finger leaves after the pinch has already ended. Its release must not be taken
    // for a tap of its own.
    QTest::touchEvent(&r, touchScreen()).release(0, QPoint(300, kSectionY));
    EXPECT_TRUE(lanes.isEmpty());
    // The quiet time after a pinch is 100 ms from the lift of the first finger. At 99 ms a
    // complete tap is still dropped.
    advance(ms(99));
    QTest::touchEvent(&r, touchScreen()).press(0, QPoint(300, kLineY));
    QTest::touchEvent(&r, touchScreen()).release(0, QPoint(300, kLineY));
    EXPECT_TRUE(lanes.isEmpty());
    // This brings the total to exactly 100 ms, where taps count again. It also shows that the tap
    // dropped at 99 ms did not start the wait anew.
    advance(ms(1));
    QTest::touchEvent(&r, touchScreen()).press(0, QPoint(300, kLineY));
    QTest::touchEvent(&r, touchScreen()).release(0, QPoint(300, kLineY));
    EXPECT_EQ(lanes, QStringList{QStringLiteral("line")});
}

// The picker takes precedence over two-finger input: while it is open, a second finger must leave
// pinchActive false. Expert mode is needed first, because the secondary click then opens the
// picker.
TEST_F(RollGestureTest, ASecondFingerWithThePickerOpenStartsNoPinch)
{
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show();
    v.at(10.0);
    tap(QPointF(xOf(11), kSectionY), Qt::RightButton); // opens the alternatives of that vocal
    ASSERT_TRUE(r.pickerState().target);
    EXPECT_TRUE(pickerOpen.value());
    QTest::touchEvent(&r, touchScreen()).press(0, QPoint(300, kSectionY)).press(1, QPoint(500, kSectionY));
    EXPECT_FALSE(r.pointers().pinchActive());
    QTest::touchEvent(&r, touchScreen()).release(0, QPoint(300, kSectionY)).release(1, QPoint(500, kSectionY));
}

// ---------------------------------------------------------------- swipes

TEST_F(RollGestureTest, ASlowDragOf48PxExtendsAndMarksTheRunFor45Seconds)
{
    v.t.expertMode().setEnabled(true);
    show();
    v.at(10.0);
    // At playhead 10 the drag starts at x = 60 + (11 − 10) × 200 = 260 and ends at 307. Those 47
    // px, released at rest, fall one short of the swipe distance, so neither a frame nor a pending
    // mark may appear.
    drag(QPointF(xOf(11), kSectionY), QPointF(47, 0));
    EXPECT_TRUE(frames("extend_vocal_rect").empty());
    EXPECT_TRUE(store().pendingVocalEditsForLane("section").empty());

    // One pixel more, 260 to 308, is a swipe. The threshold therefore includes 48 itself.
    drag(QPointF(xOf(11), kSectionY), QPointF(48, 0));
    const auto sent = frames("extend_vocal_rect");
    ASSERT_EQ(sent.size(), 1u);
    const json::object &f = sent.front();
    EXPECT_EQ(jsonString(f, "lane"), "section");
    EXPECT_EQ(jsonString(f, "clip_id"), "hollow-harbour-21debe6183ef");
    // A rightward extend carries no direction at all. The field appears when a vocal is to start
    // earlier, where it reads "backward".
    EXPECT_FALSE(field(f, "direction"));
    EXPECT_TRUE(jsonInt(f, "gesture_seq"));
    // The mark is set when the frame goes out, before any answer, so the roll can show the edit as
    // under way. How long it lasts without an answer is timed in
    // AnUnansweredExtendKeepsItsMarkFor45SecondsAndFailsAt120.
    const auto pending = store().pendingVocalEditsForLane("section");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->second, VocalEditKind::Extend);
    EXPECT_EQ(pending.begin()->first.rfind("seg:", 0), 0u) << pending.begin()->first;

    // A completed reply brings up the undo bar and records the tutorial gesture, but does not take
    // the mark away.
    reply("extend_vocal_rect", json::object{{"status", "completed"}});
    EXPECT_EQ(undoBars, std::vector<VocalEditKind>{VocalEditKind::Extend});
    EXPECT_EQ(gestures, QStringList{QStringLiteral("vocal_edit")});
    EXPECT_EQ(store().pendingVocalEditsForLane("section").size(), 1u); // until the next mix view
}

TEST_F(RollGestureTest, AFastFlickBackAfterARightDragStartsTheVocalEarlier)
{
    v.t.expertMode().setEnabled(true);
    // Starting a vocal earlier depends on the host having announced support for it. Without this
    // flag the same gesture ends in a notice, as AHostWithoutEarlierStartsGetsNoFrame shows.
    store().setHostSupportsExtendBackward(true);
    show();
    v.at(20.0);
    // The midnight-engine vocal starts at 24, ahead of the playhead.
    const QPointF from(xOf(24.5), kSectionY);
    // The pointer goes from x 960 to 1020 and back to 995. Its net travel is +35 px, too short for
    // a swipe and in the wrong direction. The last 25 px back within 100 ms give the −250 px/s
    // that decide the gesture, so release velocity outranks displacement.
    press(from);
    move(from + QPointF(30, 0));
    advance(ms(150));
    move(from + QPointF(60, 0));
    advance(ms(100));
    move(from + QPointF(35, 0)); // −250 px/s
    release(from + QPointF(35, 0));
    const auto sent = frames("extend_vocal_rect");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "direction"), "backward");
    EXPECT_EQ(store().pendingVocalEditsForLane("section").begin()->second, VocalEditKind::ExtendStart);
}

TEST_F(RollGestureTest, AHostWithoutEarlierStartsGetsNoFrame)
{
    // The capture has to exist before the drag, since it is the drag that writes the log record
    // examined at the end.
    AppLogCapture logs;
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show();
    v.at(20.0);
    // A slow drag of 60 px to the left passes the distance threshold, so it counts as a request
    // for an earlier start. The store was never told that the host supports this, and the request
    // stops on the client.
    drag(QPointF(xOf(24.5), kSectionY), QPointF(-60, 0));
    EXPECT_TRUE(frames("extend_vocal_rect").empty());
    EXPECT_EQ(lastNotice(), QStringLiteral("This host needs an update to start a vocal earlier."));
    EXPECT_EQ(notices.back().ms, 3000);
    // The refused swipe is still felt as one haptic tap, along with a notice shown for 3 s.
    EXPECT_EQ(r.hapticTaps(), 1);
    // The refusal also leaves a record in the "edit" log category. The newest record is searched
    // for the reason as text, so rewording that message breaks this test.
    const auto edits = logs.records("edit");
    ASSERT_FALSE(edits.empty());
    EXPECT_NE(encodeJson(edits.back()).find("left swipe not sent: the host did not advertise supports_extend_backward"),
              std::string::npos);
}

TEST_F(RollGestureTest, DismissUsesTheLinesOwnEnd)
{
    v.t.expertMode().setEnabled(true);
    show();
    v.at(11.3);
    // Line 1 of the hollow-harbour vocal ends at 11.154; its run goes on to 16.
    drag(QPointF(xOf(11.1), kSectionY), QPointF(0, -60));
    EXPECT_TRUE(frames("dismiss_vocal_rect").empty());
    EXPECT_EQ(lastNotice(), QStringLiteral("That section has already played."));

    // Downbeat 12.0 lies at x = 60 + 0.7 × 200 = 200, over the second line, which is still to
    // come. The same upward drag now sends a dismissal for that line.
    drag(QPointF(xOf(12.0), kSectionY), QPointF(0, -60));
    const auto sent = frames("dismiss_vocal_rect");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "segref_id"), "sr-9f71ec1fe4");
    EXPECT_EQ(jsonInt(sent.front(), "line_index"), 2);
    const auto pending = store().pendingVocalEditsForLane("section");
    ASSERT_EQ(pending.size(), 1u);
    // The key joins the reference and the line index, so the mark covers a single line of the run
    // and leaves the others unmarked.
    EXPECT_EQ(pending.begin()->first, "seg:sr-9f71ec1fe4#line2");
    EXPECT_EQ(pending.begin()->second, VocalEditKind::Dismiss);
}

TEST_F(RollGestureTest, DismissWithoutALineIndexSendsNeitherReferenceNorIndex)
{
    // The same mix, its first section's vocal lines without line indexes.
    auto frame = parseJson(readSharedFixture("mix/small-mix-4.json"));
    // This is a copy of the fixture's mix. The edits below change the copy, and the store sees
    // them through updateMixContent.
    json::object content = frame->as_object().at("mix_content").as_object();
    for (auto &line : content.at("segments").as_array()[0].as_object().at("section_vocal_lines").as_array())
        line.as_object().erase("line_index");
    ASSERT_TRUE(store().updateMixContent(content));
    v.t.expertMode().setEnabled(true);
    show();
    v.at(10.0);
    drag(QPointF(xOf(12.0), kSectionY), QPointF(0, -60));
    const auto sent = frames("dismiss_vocal_rect");
    ASSERT_EQ(sent.size(), 1u);
    // A reference without a line index could stand for the whole run, so both are left out of the
    // frame together. The local mark still needs a key and falls back to the reference without a
    // "#line" suffix.
    EXPECT_FALSE(field(sent.front(), "segref_id"));
    EXPECT_FALSE(field(sent.front(), "line_index"));
    const auto pending = store().pendingVocalEditsForLane("section");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->first, "seg:sr-9f71ec1fe4");
}

// Expert mode stays off here, which disables the vocal swipes. A drag that would have been a swipe
// on the section row earns a hint instead, judged by the same 48 px threshold, while the other two
// rows stay silent even at 80 px.
TEST_F(RollGestureTest, WithSwipesOffOnlyAFarOrFastDragOnAVocalEarnsTheHint)
{
    PianoRoll &r = show();
    v.at(10.0);
    struct Case
    {
        const char *name;
        double y;
        double dx;
        bool hint;
    };
    const Case cases[] = {
        {"47 px slowly", kSectionY, 47, false},
        {"48 px", kSectionY, 48, true},
        {"the main vocals row", kMainY, 80, false},
        {"the instrumental row", kInstrumentalY, 80, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Notices are emptied so that a hint from an earlier case cannot count for the current
        // one.
        notices.clear();
        drag(QPointF(xOf(11), c.y), QPointF(c.dx, 0));
        EXPECT_EQ(!notices.empty(), c.hint);
        if (c.hint) {
            EXPECT_EQ(lastNotice(), QStringLiteral("Press and hold a song to change its vocals."));
            EXPECT_EQ(barKey(), QStringLiteral("vocal_swipes_off_snackbar"));
        }
    }
    EXPECT_TRUE(frames("extend_vocal_rect").empty());
    // The haptic count runs across the four cases, so a total of one means that the 48 px case was
    // felt and the three silent ones were not.
    EXPECT_EQ(r.hapticTaps(), 1);
}

// Expert mode is on and both drags are 80 px long, so they would be an extend and a dismissal for
// a host. A guest gets no frame and no notice either, not even the hint about pressing and
// holding.
TEST_F(RollGestureTest, AGuestNeverSwipes)
{
    v.t.expertMode().setEnabled(true);
    v.t.setGuest(true);
    show(QSize(1200, 350), [](PianoRollInputs &in) { in.readOnly = true; });
    v.at(10.0);
    drag(QPointF(xOf(11), kSectionY), QPointF(80, 0));
    drag(QPointF(xOf(12), kSectionY), QPointF(0, -80));
    EXPECT_TRUE(frames("extend_vocal_rect").empty());
    EXPECT_TRUE(frames("dismiss_vocal_rect").empty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(RollGestureTest, EditRepliesAreWordedAndAVanishedReferenceRereadsTheMix)
{
    v.t.expertMode().setEnabled(true);
    show();
    v.at(10.0);
    struct Case
    {
        const char *code;
        const char *text;
        bool rereads;
    };
    const Case cases[] = {
        {"segref_not_found", "That section just changed. Refreshing…", true},
        {"rect_not_found", "That section just changed. Refreshing…", true},
        {"no_next_line", "That vocal has nothing left to extend.", false},
        {"line_not_found", "Couldn't tell which line that was. Try again on the lyrics.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The number of reads is taken before the drag, because earlier cases have added reads of
        // their own. The check is then for exactly one more, or none.
        const auto reads = frames("get_mix_content").size();
        drag(QPointF(xOf(11), kSectionY), QPointF(60, 0));
        // The reply goes to the newest extend frame, so this step relies on the drag above having
        // sent one. That works on each round because the previous error removed the pending mark.
        reply("extend_vocal_rect", json::object{{"status", "error"}, {"code", c.code}});
        EXPECT_EQ(lastNotice(), QString::fromUtf8(c.text));
        // The two codes for a vanished reference mean that the client's copy of the mix is stale,
        // so it is read again. The other two codes describe a mix that is still current, and a
        // notice is enough.
        EXPECT_EQ(frames("get_mix_content").size(), reads + (c.rereads ? 1 : 0));
        EXPECT_TRUE(store().pendingVocalEditsForLane("section").empty());
    }
    EXPECT_TRUE(undoBars.empty());
}

TEST_F(RollGestureTest, ASwipeDownAdvancesByItsReference)
{
    v.t.expertMode().setEnabled(true);
    show();
    v.at(10.0);
    // A downward drag asks for the next vocal in place of the current one, while an upward drag
    // dismisses a line. The vocal is named by its reference and index, and compseg_index is left
    // out.
    drag(QPointF(xOf(12), kSectionY), QPointF(0, 60));
    const auto sent = frames("advance_mashup_vocal");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "segref_id"), "sr-9f71ec1fe4");
    EXPECT_EQ(jsonInt(sent.front(), "segmentref_index"), 0);
    EXPECT_FALSE(field(sent.front(), "compseg_index"));
    // The status says completed, but no_alternative means that nothing was replaced. The mark must
    // go at once, since no changed mix will follow to clear it.
    reply("advance_mashup_vocal", json::object{{"status", "completed"}, {"no_alternative", true}});
    EXPECT_EQ(lastNotice(), QStringLiteral("No more alternatives for that vocal."));
    EXPECT_TRUE(store().pendingVocalEditsForLane("section").empty());
}

// ---------------------------------------------------------------- cue taps and lane taps

TEST_F(RollGestureTest, CueTapsByWhereTheyLand)
{
    PianoRoll &r = show();
    store().setCueMode(true);
    v.at(10.0);
    // The pinned art of the lit, fully-on hollow-harbour block: nothing to ask.
    tap(QPointF(20, kSectionY));
    EXPECT_TRUE(frames("set_vocal_cue").empty());
    // The instrumental row in cue mode only nudges.
    tap(QPointF(xOf(12), kInstrumentalY));
    EXPECT_EQ(nudges, 1);
    // Empty line-row space right of the now line: the next block before the right edge, lit.
    tap(QPointF(xOf(12.7), kLineY));
    const auto sent = frames("set_vocal_cue");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "lane"), "line");
    EXPECT_EQ(jsonString(sent.front(), "state"), "lit");
    EXPECT_FALSE(store().cuePendingKeys().empty());
    // Empty space left of the now line: the nudge.
    v.at(13.0);
    tap(QPointF(57, kLineY));
    EXPECT_EQ(nudges, 2);
    // The count is unchanged from before the playhead moved, so the nudge on empty space asked
    // nothing of the engine.
    EXPECT_EQ(frames("set_vocal_cue").size(), 1u);
    EXPECT_EQ(r.hapticTaps(), 0);
}

// This calls sendCueAsk directly with a hand-made hit, so the order of frames can be checked
// without finding a partly-off block in the fixture.
TEST_F(RollGestureTest, APartlyOffBlockSendsItsOtherUnitsFirstAndStopsWhenTheLinkIsDown)
{
    show();
    RollNotices bars;
    QStringList shown;
    bars.plainText = [&](const QString &text, int) { shown << text; };
    CueTapHit hit;
    hit.lane = "section";
    hit.target = CueTarget::unit("section", "u1");
    hit.state = CueState::Lit;
    hit.partlyOff = true;
    hit.blockUnits = {CueTarget::unit("section", "u2"), CueTarget::unit("section", "u3")};
    // A unit listed in together gets a pending mark but no frame of its own: three frames leave
    // for u2, u3 and u1, while u9 is found among the pending keys.
    hit.together = {CueTarget::unit("section", "u9")};
    sendCueAsk(&link, bars, hit, CueState::Lit);
    const auto sent = frames("set_vocal_cue");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(jsonValueText(*field(sent[0], "target")), QStringLiteral("u2"));
    EXPECT_EQ(jsonValueText(*field(sent[1], "target")), QStringLiteral("u3"));
    // The tapped unit goes last, after the other units of its block.
    EXPECT_EQ(jsonValueText(*field(sent[2], "target")), QStringLiteral("u1"));
    EXPECT_TRUE(store().cuePendingKeys().count(CueTarget::unit("section", "u9").key()));
    EXPECT_TRUE(shown.isEmpty());

    wire->end();
    WidgetHarness::flush();
    wire = nullptr; // gone with its connection
    // The same ask would again be three frames. A single notice shows that sending stops at the
    // first failure and does not repeat the message for each unit.
    sendCueAsk(&link, bars, hit, CueState::Lit);
    EXPECT_FALSE(net.latest());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Not connected to the host. Try again once it's back.")});
}

TEST_F(RollGestureTest, ALaneTapWaitsForTheCueModeToBeKnown)
{
    QStringList lanes;
    show(QSize(1200, 350), [&](PianoRollInputs &in) { in.onLaneTap = [&](const QString &l) { lanes << l; }; });
    v.at(10.0);
    // The reset makes the cue mode unknown again. Connected is then set explicitly, so the silence
    // of the next tap comes from the unknown mode and not from a missing link.
    store().resetForNewHost();
    store().setWsStatus(LinkStatus::Connected);
    tap(QPointF(xOf(11), kSectionY));
    EXPECT_TRUE(lanes.isEmpty());
    EXPECT_TRUE(notices.empty());
    // Once the mode is known to be off, the same tap switches the lane. The earlier tap was
    // dropped and not held back, as the list has one entry and not two.
    store().setCueMode(false);
    tap(QPointF(xOf(11), kSectionY));
    EXPECT_EQ(lanes, QStringList{QStringLiteral("section")});
    // With the store reporting no link, the tap is answered by a notice of 2 s and the lane
    // callback is not called, so the count stays at 1.
    store().setWsStatus(LinkStatus::Disconnected);
    tap(QPointF(xOf(11), kSectionY));
    EXPECT_EQ(lanes.size(), 1);
    EXPECT_EQ(lastNotice(), QStringLiteral("Not connected to the host. Try again once it's back."));
    EXPECT_EQ(notices.back().ms, 2000);
}

// ---------------------------------------------------------------- alternatives

TEST_F(RollGestureTest, TheAlternativesOfASectionVocal)
{
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show();
    v.at(10.0);
    tap(QPointF(xOf(11), kSectionY), Qt::RightButton);
    const auto asked = frames("get_segmentref_alternatives");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(jsonInt(asked.front(), "top_n"), 20);
    EXPECT_EQ(jsonInt(asked.front(), "compseg_index"), 0);
    EXPECT_EQ(jsonString(asked.front(), "segmentref_kind"), "vocal");
    EXPECT_EQ(jsonString(asked.front(), "segref_id"), "sr-9f71ec1fe4");
    // The picker opens in its loading state as soon as the request is sent. It does not wait for
    // the reply.
    ASSERT_TRUE(r.pickerState().target);
    EXPECT_TRUE(r.pickerState().loading);
    EXPECT_EQ(r.pickerState().lane, QStringLiteral("section"));

    // The two alternatives differ in whether they can be named exactly. The first has a segment
    // index, which appears in its label and allows it to be rejected. The second is marked as
    // rejected but has no index, so it offers neither reject nor restore.
    reply("get_segmentref_alternatives",
          json::object{{"status", "completed"},
                       {"alternatives", json::array{json::object{{"clip_id", "night-road"}, {"segment_index", 3}},
                                                    json::object{{"clip_id", "b"}, {"rejected", true}}}}});
    const auto &items = r.pickerState().items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, QStringLiteral("night-road#3"));
    EXPECT_TRUE(items[0].reject);
    EXPECT_FALSE(items[0].restore);
    EXPECT_FALSE(items[1].reject || items[1].restore); // no segment index
    EXPECT_FALSE(r.pickerState().loading);

    r.pickAlternative(items[0]);
    EXPECT_FALSE(r.pickerState().target); // closed before the reply
    EXPECT_FALSE(pickerOpen.value());
    // The switch is marked as pending for section 0 before the host answers. The refusal further
    // down has to remove that mark again.
    EXPECT_EQ(store().switchPendingCompseg(), 0);
    const auto swaps = frames("swap_segmentref");
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(jsonString(swaps.front(), "new_clip_id"), "night-road");
    EXPECT_EQ(jsonInt(swaps.front(), "new_segment_index"), 3);
    EXPECT_EQ(jsonInt(swaps.front(), "current_segmentref_index"), 0);
    reply("swap_segmentref", json::object{{"status", "refused"}, {"message", "Not now."}});
    EXPECT_FALSE(store().switchPendingCompseg());
}

TEST_F(RollGestureTest, ClosingThePanelDropsALateReply)
{
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show();
    v.at(10.0);
    tap(QPointF(xOf(11), kSectionY), Qt::RightButton);
    r.closePicker();
    // The count is taken after closing, so calls made by opening and closing the panel are
    // included. Anything beyond it could come only from the late reply, which must change neither
    // the panel nor the picker's items.
    const auto seen = panel.size();
    reply("get_segmentref_alternatives",
          json::object{{"status", "completed"},
                       {"alternatives", json::array{json::object{{"clip_id", "x"}, {"segment_index", 1}}}}});
    EXPECT_FALSE(r.pickerState().target);
    EXPECT_TRUE(r.pickerState().items.empty());
    EXPECT_EQ(panel.size(), seen);
}

// ---------------------------------------------------------------- main switches

TEST_F(RollGestureTest, ATapWhileTheRollMovesUsesWhereTheFingerWentDown)
{
    PianoRoll &r = show();
    v.at(15.0);
    // Over the second section's first tile (16.14 to 17.64) when pressed; 0.5 later it is past it.
    const QPointF at(xOf(17.5), kAltY);
    // The press is at x = 60 + 2.5 × 200 = 560, over downbeat 17.5. By the release the playhead is
    // at 15.5 and the same x stands for 18.0, beyond the tile's end at 17.64. The target must
    // therefore be settled on the press.
    press(at);
    v.at(15.5);
    release(at);
    const auto sent = frames("switch_to_secondary_main");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonInt(sent.front(), "compseg_index"), 1);
    EXPECT_EQ(jsonInt(sent.front(), "secondary_index"), 0);
    EXPECT_EQ(store().switchPendingCompseg(), 1);
    (void)r;
}

// A suggestion is still awaiting a decision, so its mark stays and nothing is said. An ignored or
// failed switch is over: its mark goes and a notice gives the reason.
TEST_F(RollGestureTest, EachSwitchOutcome)
{
    struct Case
    {
        const char *name;
        json::object reply;
        bool pendingStays;
        const char *notice; // "" for none
    };
    const Case cases[] = {
        {"suggestion", json::object{{"status", "suggestion"}}, true, ""},
        {"ignored", json::object{{"status", "ignored"}}, false, "Only the host can change the mix."},
        {"error", json::object{{"status", "error"}}, false, "Couldn't make that switch. Try again."},
    };
    PianoRoll &r = show();
    v.at(15.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The suggestion case leaves its mark in place on purpose, so it is cleared here before
        // the next case runs.
        store().clearSwitchPending();
        notices.clear();
        tap(QPointF(xOf(17), kAltY));
        reply("switch_to_secondary_main", c.reply);
        EXPECT_EQ(store().switchPendingCompseg().has_value(), c.pendingStays);
        EXPECT_EQ(lastNotice(), QString::fromUtf8(c.notice));
    }
    EXPECT_TRUE(gestures.isEmpty());
    // The link is down: nothing reaches the engine.
    wire->end();
    WidgetHarness::flush();
    wire = nullptr;
    // The store still claims to be connected, so a check of its status would let the tap through.
    // The failure has to come from the link itself, which must then remove the pending mark and
    // show the notice.
    store().setWsStatus(LinkStatus::Connected); // the store has not heard yet
    tap(QPointF(xOf(17), kAltY));
    WidgetHarness::flush();
    EXPECT_FALSE(store().switchPendingCompseg());
    EXPECT_EQ(lastNotice(), QStringLiteral("Not connected to the host. Try again once it's back."));
    (void)r;
}

TEST_F(RollGestureTest, ABindingSwitchOffersAnUndoThatNeedsThePreviousSongStillOffered)
{
    show();
    v.at(15.0);
    tap(QPointF(xOf(17), kAltY));
    reply("switch_to_secondary_main", json::object{{"status", "success"}});
    EXPECT_EQ(gestures, QStringList{QStringLiteral("switch_main")});
    ASSERT_FALSE(notices.empty());
    // The notice with the Undo button stays for 8 s, longer than the 2 s and 3 s of the plain
    // notices tested above, which leaves time to press it.
    EXPECT_EQ(notices.back().ms, 8000);
    EXPECT_EQ(barKey(), QStringLiteral("secondary_main_switch_snackbar"));
    const QString label = overlay.currentBar()->text();
    EXPECT_TRUE(label.startsWith(QStringLiteral("Next song changed to"))) << label.toStdString();
    auto *undo = overlay.currentBar()->findChild<QPushButton *>();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    // The second section's options do not hold its own song: nothing to switch back to.
    undo->click();
    WidgetHarness::flush();
    EXPECT_EQ(barKey(), QStringLiteral("secondary_main_switch_no_undo"));
    EXPECT_EQ(lastNotice(), QStringLiteral("Can't undo that change: that song is no longer up next."));
    // The count is still one: the undo was refused on the client and no second switch went to the
    // host.
    EXPECT_EQ(frames("switch_to_secondary_main").size(), 1u);
}

// ---------------------------------------------------------------- long press

TEST_F(RollGestureTest, ALongPressSelectsAndOpensTheSongPanel)
{
    PianoRoll &r = show();
    v.at(10.0);
    press(QPointF(xOf(11), kLineY));
    // The wait is the platform's own press-and-hold interval, read from Qt's style hints and run
    // on the virtual clock, so the test needs no real waiting and follows the platform's setting.
    advance(ms(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
    WidgetHarness::flush();
    release(QPointF(xOf(11), kLineY)); // no tap after the long press
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].first.kind, RollObjectKind::VocalRect);
    EXPECT_EQ(sheets[0].first.lane, "line");
    // The second member tells whether the sheet may edit. It is true for a host and false for a
    // guest.
    EXPECT_TRUE(sheets[0].second);
    EXPECT_EQ(r.statusLabel(), QStringLiteral("roll zoom=1.00 mode=follow motion=idle sel=vocalRect"));
    // A secondary click on empty space selects nothing and opens nothing.
    tap(QPointF(xOf(13.0), kLineY - 25), Qt::RightButton);
    EXPECT_EQ(sheets.size(), 1u);
}

TEST_F(RollGestureTest, AGuestsLongPressOpensTheSheetReadOnly)
{
    v.t.expertMode().setEnabled(true);
    v.t.setGuest(true);
    PianoRoll &r = show(QSize(1200, 350), [](PianoRollInputs &in) { in.readOnly = true; });
    v.at(10.0);
    // A secondary click takes the place of the long press here. With expert mode on it would open
    // the alternatives for a host, but a guest gets the song sheet with editing off.
    tap(QPointF(xOf(11), kSectionY), Qt::RightButton);
    EXPECT_FALSE(r.pickerState().target);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_FALSE(sheets[0].second);
}

// ---------------------------------------------------------------- end column

TEST_F(RollGestureTest, TheEndColumnPreviewsTheNextSectionVocalWithItsDistance)
{
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show(QSize(400, 350), [](PianoRollInputs &in) { in.showEndColumn = true; });
    v.at(45.7);
    ASSERT_TRUE(r.endSectionTarget());
    EXPECT_EQ(r.endSectionTarget()->clipId, "restless-avenue-a300d49225d0");
    const RollNode *badge = r.find(QStringLiteral("end_section_tile_badge"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, QStringLiteral("▵3"));
    EXPECT_TRUE(r.find(QStringLiteral("end_section_alternatives")));
    // A double tap on the tile advances that vocal; the cell dims while it is pending.
    QRectF cell;
    ASSERT_TRUE(r.find(QStringLiteral("end_section_cell"), &cell));
    tap(cell.center());
    // A single tap on the cell must do nothing, since advancing takes two. The clock does not move
    // between the taps, so they fall within any double-tap interval.
    EXPECT_TRUE(frames("advance_mashup_vocal").empty());
    tap(cell.center());
    const auto sent = frames("advance_mashup_vocal");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "segref_id"), "sr-475c105280");
    EXPECT_EQ(jsonString(sent.front(), "lane"), "section");
    const auto anchors = r.tutorialAnchors();
    // This local variable hides the fixture's advance() for the rest of the test, so the virtual
    // clock cannot be moved by that name below.
    const auto advance = std::find_if(anchors.begin(), anchors.end(), [](const RollTutorialAnchor &a) {
        return a.id == QStringLiteral("section-advance-double-tap");
    });
    ASSERT_NE(advance, anchors.end());
    EXPECT_TRUE(advance->mayShow);
    EXPECT_EQ(advance->rect, cell);
    // The playhead is moved slightly before the dimmed node is looked up, so that the lookup sees
    // a roll updated after the double tap.
    v.at(45.8);
    const RollNode *dim = r.find(QStringLiteral("end_section_advancing"));
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity, 0.2);
}

TEST_F(RollGestureTest, AReadOnlyEndColumnHasNoButtonAndTakesNoTaps)
{
    v.t.setGuest(true);
    PianoRoll &r = show(QSize(400, 350), [](PianoRollInputs &in) {
        in.showEndColumn = true;
        in.readOnly = true;
    });
    v.at(45.7);
    EXPECT_TRUE(r.find(QStringLiteral("end_section_tile")));
    EXPECT_FALSE(r.find(QStringLiteral("end_section_alternatives")));
    QRectF cell;
    ASSERT_TRUE(r.find(QStringLiteral("end_section_cell"), &cell));
    // The same double tap that advances the vocal for a host, and then a secondary click, must
    // both leave the link untouched. The tile itself stays visible to a guest.
    tap(cell.center());
    tap(cell.center());
    tap(cell.center(), Qt::RightButton);
    EXPECT_TRUE(frames("advance_mashup_vocal").empty());
    EXPECT_TRUE(frames("get_segmentref_alternatives").empty());
}

TEST_F(RollGestureTest, AlternativesOfTheNextMainSongDimFromThePendingSection)
{
    // The second section plays a song of its own, so it is the next main song with options.
    auto frame = parseJson(readSharedFixture("mix/small-mix-4.json"));
    json::object content = frame->as_object().at("mix_content").as_object();
    content.at("segments").as_array()[1].as_object()["instrumental_clip_id"] = "other-main";
    ASSERT_TRUE(store().updateMixContent(content));
    PianoRoll &r = show(QSize(400, 350), [](PianoRollInputs &in) { in.showEndColumn = true; });
    v.at(12.0);
    ASSERT_TRUE(r.endMainSegment());
    EXPECT_EQ(r.endMainSegment()->compsegIndex, 1);
    const RollNode *row = r.find(QStringLiteral("end_main_secondary_1"));
    ASSERT_TRUE(row);
    EXPECT_DOUBLE_EQ(row->opacity, 1.0);
    // The pending section, 1, equals the compsegIndex of the segment shown in the column, so its
    // options dim to 0.2.
    store().setSwitchPending(1);
    v.at(12.1);
    EXPECT_DOUBLE_EQ(r.find(QStringLiteral("end_main_secondary_1"))->opacity, 0.2);
    store().clearSwitchPending();
    // A switch pending for section 2 concerns another segment, so the options of section 1 return
    // to full opacity and still take taps.
    store().setSwitchPending(2);
    v.at(12.2);
    EXPECT_DOUBLE_EQ(r.find(QStringLiteral("end_main_secondary_1"))->opacity, 1.0);
    QRectF rect;
    ASSERT_TRUE(r.find(QStringLiteral("end_main_secondary_1"), &rect));
    // One tap is enough here, unlike on the section cell. The number at the end of the node's name
    // is the secondary_index that is sent.
    tap(rect.center());
    const auto sent = frames("switch_to_secondary_main");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonInt(sent.front(), "secondary_index"), 1);
}

// ---------------------------------------------------------------- accessibility rows

TEST_F(RollGestureTest, FiveRowsStandForTheLanesOnlyWhilePlaying)
{
    PianoRoll &r = show();
    v.at(10.0);
    EXPECT_TRUE(r.playingRows().empty());
    EXPECT_TRUE(v.nodeStartingWith(QStringLiteral("lane_row_")));
    // Starting the engine replaces the individual lane nodes with five rows; the two sets are not
    // offered together.
    store().setEnginePlaying(true);
    v.at(10.1);
    ASSERT_EQ(r.playingRows().size(), 5u);
    EXPECT_FALSE(v.nodeStartingWith(QStringLiteral("lane_row_")));
    const RollA11yNode *section = v.node(QStringLiteral("playing_row_1"));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->label, QStringLiteral("Section vocals lane"));
    // For accessibility the rows leave no gaps: each of the first four takes 64, and the last
    // takes the remaining 94, because 4 × 64 + 94 = 350, the height of the roll.
    EXPECT_DOUBLE_EQ(section->rect.top(), 64);
    EXPECT_DOUBLE_EQ(section->rect.height(), 64);
    const RollA11yNode *alt = v.node(QStringLiteral("playing_row_4"));
    ASSERT_TRUE(alt);
    EXPECT_DOUBLE_EQ(alt->rect.height(), 94);
}

TEST_F(RollGestureTest, AGuestsPlayingRowsInCueModeOfferNoAction)
{
    v.t.setGuest(true);
    PianoRoll &r = show(QSize(1200, 350), [](PianoRollInputs &in) { in.readOnly = true; });
    store().setCueMode(true);
    store().setEnginePlaying(true);
    v.at(10.0);
    ASSERT_EQ(r.playingRows().size(), 5u);
    const PlayingRollRow &section = r.playingRows()[1];
    // A guest can still learn which song is in the row and whether it sounds. Hint and activation
    // are absent together, so no action is announced that could not be carried out.
    EXPECT_TRUE(section.song.has_value());
    EXPECT_TRUE(section.sounds.has_value());
    EXPECT_FALSE(section.hint.has_value());
    EXPECT_FALSE(section.activation);
}

TEST_F(RollGestureTest, AHostsPlayingRowActsOnTheVocalUnderTheNowLine)
{
    PianoRoll &r = show();
    store().setCueMode(true);
    store().setEnginePlaying(true);
    v.at(10.0);
    const PlayingRollRow &section = r.playingRows()[1];
    ASSERT_TRUE(section.hint.has_value());
    ASSERT_TRUE(section.activation);
    // Activating the row stands in for a tap, and the vocal at the playhead decides what is asked.
    // The hint and the callback are checked first, since calling an empty std::function would
    // throw.
    section.activation();
    const auto sent = frames("set_vocal_cue");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "lane"), "section");
}

// ---------------------------------------------------------------- tutorial anchors

TEST_F(RollGestureTest, TutorialAnchorsPointAtTheirRowsAndNeverShowToAGuest)
{
    v.t.expertMode().setEnabled(true);
    store().setCueMode(false);
    PianoRoll &r = show();
    // The active lane is "line", so the anchor for switching lanes points at the section row, 66
    // to 126, whose middle is kSectionY.
    v.at(10.0, R"(,"active_lane_id":"line")");
    std::map<QString, RollTutorialAnchor> byId;
    for (const auto &a : r.tutorialAnchors())
        byId[a.id] = a;
    EXPECT_TRUE(byId[QStringLiteral("lane-switch-tap")].mayShow);
    EXPECT_EQ(byId[QStringLiteral("lane-switch-tap")].rect, QRectF(0, 66, 1200, 60)); // the section row
    EXPECT_TRUE(byId[QStringLiteral("vocal-swipe-edits")].mayShow);
    EXPECT_EQ(byId[QStringLiteral("vocal-swipe-edits")].rect, QRectF(0, 66, 1200, 60));
    EXPECT_TRUE(byId[QStringLiteral("secondary-main-tap")].mayShow);
    EXPECT_FALSE(byId[QStringLiteral("opener-repick")].mayShow); // the status store does not know it stopped

    v.t.setGuest(true);
    // The fixture's destructor deletes just the roll held in v.roll, so the first roll is
    // scheduled for deletion before a second one is shown. From here on r must not be used.
    RollGestureTest::v.roll->deleteLater();
    WidgetHarness::flush();
    PianoRoll &guest = show(QSize(1200, 350), [](PianoRollInputs &in) { in.readOnly = true; });
    v.at(10.1);
    // Expert mode and cue mode are unchanged from the first half, so the guest state alone
    // accounts for the anchors that may no longer show.
    for (const auto &a : guest.tutorialAnchors())
        EXPECT_FALSE(a.mayShow) << a.id.toStdString();
}

// ---------------------------------------------------------------- timers and a busy host

TEST_F(RollGestureTest, AnUnansweredExtendKeepsItsMarkFor45SecondsAndFailsAt120)
{
    v.t.expertMode().setEnabled(true);
    show();
    v.at(10.0);
    drag(QPointF(xOf(11), kSectionY), QPointF(48, 0));
    ASSERT_EQ(frames("extend_vocal_rect").size(), 1u);
    notices.clear();

    // The mark and the request run on separate timers. The mark is still there at 44,999 ms and
    // gone at 45,000 ms, while the request goes on waiting. Keepalives during the wait stop the
    // link from timing out first and ending the request early.
    advanceAlive(ms(44'999));
    EXPECT_EQ(store().pendingVocalEditsForLane("section").size(), 1u);
    advanceAlive(ms(1));
    EXPECT_TRUE(store().pendingVocalEditsForLane("section").empty()) << "the mark lasts 45 s";

    // 45,000 + 74,999 puts the clock at 119,999 ms, the last moment without a notice. One more
    // millisecond reaches the limit of the request.
    advanceAlive(ms(120'000 - 45'000 - 1));
    EXPECT_TRUE(notices.empty()) << lastNotice().toStdString();
    advanceAlive(ms(1));
    ASSERT_EQ(notices.size(), 1u) << "the request gives up at 120 s";
    // The wording leaves the outcome open, because a missing reply does not tell whether the host
    // made the edit. For the same reason no undo is offered.
    EXPECT_EQ(lastNotice(), QStringLiteral("No reply from the host. Check whether it worked before you try again."));
    EXPECT_TRUE(undoBars.empty());
}

TEST_F(RollGestureTest, AlternativesThatNeverArriveEndTheLoadAt30Seconds)
{
    v.t.expertMode().setEnabled(true);
    PianoRoll &r = show();
    v.at(10.0);
    tap(QPointF(xOf(11), kSectionY), Qt::RightButton);
    ASSERT_EQ(frames("get_segmentref_alternatives").size(), 1u);
    // The request for alternatives gives up after 30 s, much sooner than an edit with its 120 s.
    // Loading is still on at 29,999 ms and ends on the next millisecond.
    advanceAlive(ms(29'999));
    EXPECT_TRUE(r.pickerState().loading);
    EXPECT_FALSE(r.pickerState().error);
    advanceAlive(ms(1));
    EXPECT_FALSE(r.pickerState().loading);
    EXPECT_EQ(r.pickerState().error,
              QStringLiteral("No reply from the host. Check whether it worked before you try again."));
    EXPECT_TRUE(r.pickerState().target) << "the panel stays open with the failure";
}

TEST_F(RollGestureTest, ASwitchTheHostStaysBusyForGivesUpAfterThreeTries)
{
    show();
    v.at(15.0);
    tap(QPointF(xOf(17), kAltY));
    // Each round expects one more frame than the last, answers it as busy and lets the hinted 400
    // ms pass, which brings the next try. The pending mark must survive these waits.
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(frames("switch_to_secondary_main").size(), attempt);
        EXPECT_EQ(store().switchPendingCompseg(), 1) << "pending while the host is busy";
        reply("switch_to_secondary_main",
              json::object{{"status", "processing"}, {"retry_hint", 400}, {"held_by", "mix_worker"}});
        // No time passes after the third reply. The checks below therefore show that the switch is
        // given up as soon as that reply arrives, without another wait.
        if (attempt < 3)
            advanceAlive(ms(400));
    }
    EXPECT_EQ(frames("switch_to_secondary_main").size(), 3u);
    EXPECT_FALSE(store().switchPendingCompseg());
    EXPECT_EQ(lastNotice(), QStringLiteral("The host is busy. Try again in a moment."));
    EXPECT_TRUE(gestures.isEmpty());
}
