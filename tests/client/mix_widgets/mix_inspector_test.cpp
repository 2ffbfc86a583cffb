/*
 * Opens the mix inspector on a chosen object and checks the frames its buttons send and how it
 * takes the replies. The fixture owns the action slot, the regenerate store and a count of close
 * requests, and the inspector works on these through pointers and a callback. A typical test
 * selects an object, clicks a button, reads the frame from the fake transport, then answers it or
 * lets time run out. The outcome shows as a notice inside the inspector, a message on the bar, a
 * closed pane or a request to close.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "state/mix/job_stores.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/mix_inspector/mix_inspector.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

class InspectorTest : public MixWidgetTest
{
protected:
    // The mix must be loaded before an inspector is built, because selections refer to sections in
    // it. EXPECT is used since the ASSERT macros return from the function, which a constructor
    // does not allow.
    InspectorTest() { EXPECT_TRUE(t.mixStore().updateMixContent(object(kInspectorMixContent))); }

    // Connects after the window is up and stores the new transport, so `transport` belongs to the
    // latest call. A test that calls this repeatedly sees frames of the last inspector's link.
    MixInspector *showInspector(SelectedRollObject selection, QSize size = QSize(1280, 800))
    {
        auto *inspector = new MixInspector(
            screens(), InspectorStores{&slot, &regenerate}, std::move(selection), true, [this] { ++closes; }, false);
        showInWindow(inspector, size);
        transport = connectLink();
        return inspector;
    }

    // Names just a lane and a segref. The clip "v" and the downbeats 2 to 6 expected in the frames
    // are not in it, so the inspector has to find them in the loaded mix.
    static SelectedRollObject vocal()
    {
        SelectedRollObject object;
        object.kind = RollObjectKind::VocalRect;
        object.lane = "section";
        object.segref = "s1";
        object.label = QStringLiteral("Voice");
        return object;
    }

    // Gives an empty string when no notice is on screen, so isEmpty() also serves as the test for
    // a hidden notice.
    QString notice()
    {
        return ui.shows("inspector_notice") ? ui.findAs<QLabel>("inspector_notice")->text() : QString();
    }

    // Shared with the inspector. It holds the running verb, and a second verb is refused until it
    // is free.
    InspectorActionSlot slot;
    RegenerateStore regenerate;
    FakeLinkTransport *transport = nullptr;
    // Counts how often the inspector asked to be closed. The callback closes nothing, so a test
    // can go on reading the widgets afterwards.
    int closes = 0;
};

// The rows run one after another on a single inspector. That works because a timeout frees the
// slot, and the next click clears the notice left by the row before.
TEST_F(InspectorTest, EachVocalVerbSendsItsFrameAndTimesOutOnTime)
{
    struct Case
    {
        const char *button;
        const char *action;
        // The fields that must be in the frame. Extra fields in the frame are not reported.
        const char *fields;
        ms timeout;
    };
    const Case cases[] = {
        {"inspector_vocal_advance", "advance_mashup_vocal",
         R"({"segmentref_index":0,"segref_id":"s1","lane":"section"})", ms(10'000)},
        {"inspector_vocal_dismiss", "dismiss_vocal_rect",
         R"({"lane":"section","rect_start_downbeat":2.0,"rect_end_downbeat":6.0,"clip_id":"v"})", ms(10'000)},
        {"inspector_vocal_extend", "extend_vocal_rect",
         R"({"lane":"section","rect_start_downbeat":2.0,"rect_end_downbeat":6.0,"clip_id":"v"})", ms(120'000)},
        {"inspector_vocal_alternatives", "get_segmentref_alternatives",
         R"({"compseg_index":0,"segmentref_kind":"vocal","top_n":20,"segref_id":"s1","segmentref_index":0})",
         ms(30'000)},
        {"inspector_restore_r_0", "restore_vocal_segment", R"({"compseg_index":0,"clip_id":"r","segment_index":0})",
         ms(10'000)},
    };
    showInspector(vocal());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        ui.click(ui.find(QString::fromUtf8(c.button)));
        const auto sent = transport->sentFrames(c.action);
        ASSERT_EQ(sent.size(), 1u);
        for (const auto &field : object(c.fields)) {
            ASSERT_TRUE(sent.front().contains(field.key())) << field.key();
            // Each field is wrapped in an object of its own and compared as encoded text, so the
            // order of fields in the frame does not matter.
            EXPECT_EQ(encodeJson(json::object{{field.key(), sent.front().at(field.key())}}),
                      encodeJson(json::object{{field.key(), field.value()}}));
        }
        // Stops 1 ms short of the limit. For the extend row that is 119,999 ms without a notice,
        // and the next millisecond must bring it.
        advanceAlive(c.timeout - ms(1));
        EXPECT_TRUE(notice().isEmpty());
        advanceAlive(ms(1));
        EXPECT_EQ(notice(), "No reply from the host. Check whether it worked before you try again.");
        EXPECT_FALSE(slot.running()) << "the slot is free again";
    }
}

TEST_F(InspectorTest, OneVerbAtATimeAndACompletedExtendClosesWithUndo)
{
    showInspector(vocal());
    ui.click(ui.find("inspector_vocal_extend"));
    EXPECT_EQ(ui.findAs<QLabel>("inspector_running")->text(), "◌ Extend…");
    // Refused on the spot while Extend holds the slot: the notice names the running verb, and no
    // dismiss frame leaves.
    ui.click(ui.find("inspector_vocal_dismiss"));
    EXPECT_EQ(notice(), "Extend is still running. One change at a time.");
    EXPECT_TRUE(transport->sentFrames("dismiss_vocal_rect").empty());

    // Completion asks once for the inspector to close, so the success text goes to the bar, which
    // outlives it. It stays for 8 seconds.
    reply(transport, "extend_vocal_rect", object(R"({"status":"completed"})"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(barText(), "Extended that vocal.");
    EXPECT_EQ(barKey(), "vocal_edit_snackbar");
    advance(ms(7999));
    EXPECT_EQ(barText(), "Extended that vocal.");
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
}

TEST_F(InspectorTest, RefusalsShowTheirSentenceAndDetailsUntilTheNextVerb)
{
    showInspector(vocal());
    ui.click(ui.find("inspector_vocal_dismiss"));
    // A code without a sentence of its own falls back to the verb's general failure text, and the
    // details become available.
    reply(transport, "dismiss_vocal_rect",
          object(R"({"status":"error","code":"odd_code","message":"engine said no"})"));
    EXPECT_EQ(notice(), "Couldn't reject that vocal. Try again.");
    EXPECT_TRUE(ui.shows("inspector_notice_details"));
    EXPECT_EQ(closes, 0);

    ui.click(ui.find("inspector_vocal_advance"));
    EXPECT_TRUE(notice().isEmpty()) << "a new verb clears the notice";
    EXPECT_FALSE(ui.shows("inspector_notice_details"));
    // The status "ignored" outranks the code. The same already_played gets the host-only sentence
    // here, and its own sentence below, where the status is "error".
    reply(transport, "advance_mashup_vocal", object(R"({"status":"ignored","code":"already_played"})"));
    EXPECT_EQ(notice(), "Only the host can change the mix.");

    ui.click(ui.find("inspector_vocal_extend"));
    reply(transport, "extend_vocal_rect", object(R"({"status":"error","code":"already_played"})"));
    EXPECT_EQ(notice(), "That section has already played.");

    // With the link ended, the notice joins the connection problem with the verb that failed.
    transport->end();
    WidgetHarness::flush();
    ui.click(ui.find("inspector_vocal_dismiss"));
    EXPECT_EQ(notice(), "Not connected to the host. Couldn't reject that vocal.");
}

TEST_F(InspectorTest, AlternativesNeedTheWideWindowAndASwapClosesThePane)
{
    struct Case
    {
        QSize size;
        bool offered;
    };
    // Under 600 high only 1280 wide offers the edit verbs; from 600 high the tablet rule from 960.
    const Case cases[] = {{{1279, 599}, false}, {{1280, 599}, true}, {{959, 600}, false}, {{960, 600}, true}};
    // Each pass builds a new inspector, and the steps after the loop use the last one. The final
    // row must therefore stay a size that offers alternatives, as 960 by 600 does.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.width());
        showInspector(vocal(), c.size);
        EXPECT_EQ(ui.shows("inspector_vocal_alternatives"), c.offered);
        EXPECT_TRUE(ui.shows("inspector_vocal_dismiss")) << "the vocal verbs need steering alone";
    }

    ui.click(ui.find("inspector_vocal_alternatives"));
    // The list ends in a bare 7, which is not an object. The three proper entries must still
    // appear.
    reply(transport, "get_segmentref_alternatives", object(R"({"status":"completed","alternatives":[
        {"clip_id":"x","segment_index":2,"score":0.91,"use_alternate":true,"alignment":"start"},
        {"clip_id":"y","segment_index":1,"score":0.5,"out_of_reach":true},
        {"clip_id":"r","segment_index":0,"score":0.4,"rejected":true}, 7]})"));
    // Row keys join clip_id and segment_index, so clip "x" with segment 2 becomes x_2.
    EXPECT_EQ(ui.findAs<QLabel>("inspector_alt_vocal_subtitle_x_2")->text(), "Score 0.91");
    // An entry out of reach shows the reason in place of its score 0.5, and its use button is
    // disabled.
    EXPECT_EQ(ui.findAs<QLabel>("inspector_alt_vocal_subtitle_y_1")->text(), "Too far from this song's tempo to play.");
    EXPECT_FALSE(ui.find("inspector_alt_use_y_1")->isEnabled());
    // Scores are written with two decimals, so 0.4 reads 0.40. A rejected entry keeps its score
    // and also offers a restore.
    EXPECT_EQ(ui.findAs<QLabel>("inspector_alt_vocal_subtitle_r_0")->text(),
              "Score 0.40. You rejected this one earlier.");
    EXPECT_TRUE(ui.shows("inspector_alt_restore_r_0"));

    ui.click(ui.find("inspector_alt_use_x_2"));
    const auto swaps = transport->sentFrames("swap_segmentref");
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps.front().at("new_clip_id"), "x");
    EXPECT_EQ(swaps.front().at("new_use_alternate"), true);
    // The clicked alternative carries no grid id, so this value has to come from somewhere other
    // than that entry.
    EXPECT_EQ(swaps.front().at("new_grid_id"), 1);
    EXPECT_EQ(swaps.front().at("new_alignment"), "start");
    EXPECT_EQ(swaps.front().at("new_segment_index"), 2);
    reply(transport, "swap_segmentref", object(R"({"status":"completed"})"));
    EXPECT_FALSE(ui.shows("inspector_alt_vocal_x_2")) << "a completed swap closes the pane";
    EXPECT_EQ(closes, 0) << "a swap leaves the sheet open";
}

TEST_F(InspectorTest, SectionAndAlternativeSongBodies)
{
    SelectedRollObject section;
    section.kind = RollObjectKind::Compseg;
    section.compseg = 0;
    MixInspector *inspector = showInspector(section);
    EXPECT_EQ(ui.findAs<QLabel>("inspector_title")->text(), "Alpha");
    // 16 s over 8 downbeats makes 2 s for each.
    EXPECT_EQ(ui.findAs<QLabel>("inspector_fact_Length")->text(), "8 downbeats · 16 s");
    EXPECT_EQ(ui.findAs<QLabel>("inspector_fact_Original BPM")->text(), "121.5");
    EXPECT_EQ(ui.findAs<QLabel>("inspector_fact_Energy")->text(), "High (chorus-like)");
    EXPECT_TRUE(ui.shows("inspector_regenerate"));

    // Opening Details asks for the engine's state once and makes every later tile start open.
    EXPECT_FALSE(detailsOpen.value());
    ui.click(ui.find("inspector_details"));
    EXPECT_TRUE(detailsOpen.value());
    EXPECT_EQ(transport->sentFrames("get_engine_state").size(), 1u);
    EXPECT_EQ(ui.findAs<QLabel>("inspector_engine_detail_pending")->text(), "Loading…");

    SelectedRollObject option;
    option.kind = RollObjectKind::SecondaryMain;
    option.compseg = 0;
    option.original = 1;
    // Changes the selection in place, on the same inspector. The flush lets the new body be built
    // before it is read.
    inspector->setSelection(option, false);
    WidgetHarness::flush();
    EXPECT_EQ(ui.findAs<QLabel>("inspector_fact_Transition rating")->text(), "0.73");
    EXPECT_TRUE(ui.find("inspector_details_body")->isVisible()) << "Details start open now";
    ui.click(ui.find("inspector_switch_main"));
    const auto switches = transport->sentFrames("switch_to_secondary_main");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches.front().at("secondary_index"), 1);
    // The section is marked as pending by the press, before any reply. The 0 is the section's
    // index, not a sign that nothing is pending.
    EXPECT_EQ(t.mixStore().switchPendingCompseg(), 0);
    reply(transport, "switch_to_secondary_main", object(R"({"status":"error","code":"no_secondary_mains"})"));
    EXPECT_EQ(notice(), "There's no other song to switch to in this section.");
    // An error reply has to drop the mark as well, or the section would go on looking as if a
    // switch were under way.
    EXPECT_FALSE(t.mixStore().switchPendingCompseg());

    // The loaded section has no option 9, so the inspector must say so instead of showing facts.
    option.original = 9;
    inspector->setSelection(option, false);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.find("inspector_column")->findChildren<QLabel *>().size() > 0);
    bool gone = false;
    // The sentence is searched for by its text among all labels in the column.
    for (QLabel *label : ui.find("inspector_column")->findChildren<QLabel *>())
        gone = gone || label->text() == "That song is no longer an option.";
    EXPECT_TRUE(gone);
}

} // namespace

// Replaces the fixture's mix with a single transition. Names the inspector does not know,
// made_up_rating and zeta, must be listed as "Other" and keep their place.
TEST_F(InspectorTest, SeamRatingsAndCutoffsListInTheOrderTheEngineSent)
{
    ASSERT_TRUE(t.mixStore().updateMixContent(object(R"({"segments":[
        {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":true,"main_vocal_lines":[],
         "section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","from_clip_id":"a","to_clip_id":"b",
         "from_bpm":120,"to_bpm":124,"bpm":122,"segment_type":"0",
         "seam":{"ratings":{"tempo_rating":0.9,"made_up_rating":0.25,"key_rating":0.5},"base_rating":0.8,"rated":true,
                 "thresholds":{"zeta":0.1,"secondary_main_display":0.6}}}],
      "clip_directory":{"a":{"title":"Alpha"},"b":{"title":"Beta"}}})")));
    // Set before the inspector is built, so the details body is open from the start and needs no
    // click.
    detailsOpen.setValue(true);
    SelectedRollObject transition;
    transition.kind = RollObjectKind::Transition;
    transition.compseg = 0;
    showInspector(transition);
    QStringList rows;
    // Looks at direct children alone, so widgets nested in a row are not counted as rows. Children
    // without an accessible name are skipped.
    for (QWidget *row : ui.find("inspector_details_body")->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!row->accessibleName().isEmpty())
            rows << row->accessibleName();
    }
    // Ratings have three decimals and cutoffs two. Alphabetical sorting would put key_rating
    // before tempo_rating and secondary_main_display before zeta, so this list would expose it.
    EXPECT_EQ(rows, (QStringList{"Tempo: 0.900", "Other rating: 0.250", "Key: 0.500", "Other cutoff: 0.10",
                                 "Alternatives cutoff: 0.60"}));
}
