/*
 * Checks the controls panel and its target tempo control by clicking their widgets and reading the
 * frames that reach a fake link. The panel tests share a ControlsPanelController, whose open state
 * shows or hides the panel; showPanel() builds the panel, connects and toggles it open. The tempo
 * tests connect first, answer the control's requests with reply() and then look at the switch, the
 * step value and the readout, which can differ from one another. A tempo that was sent stays
 * pending until its reply, so the order of clicks and replies matters.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "support/widgets/recording_fakes.h"
#include "widgets/dj_controls/dj_controls_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {

class PanelTest : public MixWidgetTest
{
protected:
    /// The panel open over a space of `size` (the card gets 16 pixels less each way).
    DjControlsPanel *showPanel(QSize size)
    {
        auto *panel = new DjControlsPanel(screens(), MixDeckScope{.controller = &controller});
        showInWindow(panel, size);
        transport = connectLink();
        // toggle() flips the state, so the controller has to be closed on entry; were it open,
        // this would close the panel.
        controller.toggle();
        WidgetHarness::flush();
        return panel;
    }

    ControlsPanelController controller;
    FakeLinkTransport *transport = nullptr;
};

TEST_F(PanelTest, ArrangementFollowsTheSpaceAndExpertMode)
{
    struct Case
    {
        const char *name;
        bool expert;
        QSizeF space; ///< what the body may use: the area below the deck less 16 each way
        int width;
        bool tabs;
        bool jumpField;
        bool healthHeading;
    };
    // Width and height decide together: with 384 across, expert mode fits one untabbed column at a
    // height of 813 but turns to tabs at 484, and at 656 by 539 it takes 640, twice the 320 of a
    // column.
    const Case cases[] = {
        {"everyday, one column", false, {484, 684}, 320, false, false, false},
        {"everyday, wide and short", false, {456, 347}, 456, false, false, false},
        {"expert, tall", true, {384, 813}, 320, false, true, true},
        {"expert, two columns", true, {656, 539}, 640, false, true, true},
        {"expert, small", true, {384, 484}, 320, true, false, false},
    };
    connectLink();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.expertMode().setEnabled(c.expert);
        auto *body = new ControlsPanelBody(screens(), MixDeckScope{.controller = &controller}, c.space, [] {});
        showInWindow(body, QSize(900, 900));
        EXPECT_EQ(body->width(), c.width);
        EXPECT_EQ(ui.shows("controls-view-expert"), c.tabs);
        EXPECT_EQ(ui.shows("controls-jump-field"), c.jumpField);
        EXPECT_EQ(ui.shows("controls-mix-health-heading"), c.healthHeading);
        EXPECT_TRUE(c.tabs || ui.shows("dj-live-mix-help-link")) << "the guide link closes every untabbed panel";
    }
}

TEST_F(PanelTest, TabsSwitchViewsAndClosingForgetsThem)
{
    t.expertMode().setEnabled(true);
    // 400 by 500 less 16 each way is 384 by 484, the small expert case of the table above, so the
    // tabs are there.
    DjControlsPanel *panel = showPanel(QSize(400, 500));
    ui.click(ui.find("controls-view-health"));
    EXPECT_EQ(panel->body()->view(), 2);
    EXPECT_TRUE(ui.shows("controls-mix-health"));
    EXPECT_FALSE(ui.shows("controls-mix-health-heading")) << "the tab shows the rows without heading";
    ui.click(ui.find("controls-view-expert"));
    auto *field = ui.findAs<QLineEdit>("controls-jump-field");
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("12.5"));
    ui.click(ui.find("controls-jump-go"));
    ASSERT_EQ(transport->sentFrames("transport_seek_downbeat").size(), 1u);
    EXPECT_EQ(transport->sentFrames("transport_seek_downbeat").front().at("downbeat").as_double(), 12.5);

    ui.click(ui.find("dj-queue-collapse"));
    EXPECT_FALSE(controller.open());
    // The same panel is opened again, so the view has to be reset by closing or opening, not by
    // building a new panel.
    controller.toggle();
    WidgetHarness::flush();
    EXPECT_EQ(panel->body()->view(), 0) << "it opens again on the Controls view";
}

TEST_F(PanelTest, JumpNeedsANumberAndSkipsGoEightEachWay)
{
    t.expertMode().setEnabled(true);
    showPanel(QSize(400, 900));
    auto *field = ui.findAs<QLineEdit>("controls-jump-field");
    EXPECT_EQ(field->text(), "0");
    for (const char *typed : {"", "."}) {
        SCOPED_TRACE(typed);
        field->setText(QString::fromUtf8(typed));
        ui.click(ui.find("controls-jump-go"));
        EXPECT_EQ(barText(), "Enter a downbeat number first.");
    }
    EXPECT_TRUE(transport->sentFrames("transport_seek_downbeat").empty());
    // A letter or a second point typed at the end is dropped.
    field->setText(QStringLiteral("12."));
    // These go in as key presses, because setText bypasses the checks a line edit makes on typing.
    ui.key(field, Qt::Key_A);
    ui.key(field, Qt::Key_Period);
    EXPECT_EQ(field->text(), "12.");

    ui.click(ui.find("controls-skip-back"));
    ui.click(ui.find("controls-skip-ahead"));
    const auto skips = transport->sentFrames("transport_seek_relative");
    ASSERT_EQ(skips.size(), 2u);
    EXPECT_EQ(skips[0].at("offset_downbeats").to_number<double>(), -8);
    EXPECT_EQ(skips[1].at("offset_downbeats").to_number<double>(), 8);
    EXPECT_TRUE(skips[1].contains("gesture_seq"));
}

TEST_F(PanelTest, TheScrimClosesOnAPressOutsideTheCard)
{
    DjControlsPanel *panel = showPanel(QSize(800, 600));
    ui.clickAt(QPoint(20, 500));
    EXPECT_FALSE(controller.open());
    EXPECT_FALSE(panel->isVisible());
    // The press outside has closed the panel, so one toggle opens it for the second half.
    controller.toggle();
    WidgetHarness::flush();
    ui.click(ui.find("dj-undo-edits"));
    EXPECT_TRUE(controller.open()) << "a press inside the card keeps it";
}

TEST_F(PanelTest, GuestsNeverSeeIt)
{
    t.setGuest(true);
    DjControlsPanel *panel = showPanel(QSize(800, 600));
    // Open and visible are separate: the controller's state does not tell whether the panel is on
    // screen.
    EXPECT_TRUE(controller.open());
    EXPECT_FALSE(panel->isVisible());
}

class TargetTempoTest : public MixWidgetTest
{
protected:
    TargetBpmControl *showControl()
    {
        // Connected first, so that the get_target_bpm request the control makes has a link to go
        // out on.
        transport = connectLink();
        auto *control = new TargetBpmControl(screens());
        showInWindow(control, QSize(400, 300));
        return control;
    }
    QString readout() { return ui.findAs<QLabel>("target-bpm-readout")->text(); }

    FakeLinkTransport *transport = nullptr;
};

TEST_F(TargetTempoTest, LoadsClampsStepsAndSends)
{
    TargetBpmControl *control = showControl();
    EXPECT_TRUE(ui.shows("target-bpm-loading"));
    reply(transport, "get_target_bpm", object(R"({"status":"success","target_bpm":250})"));
    // The step value is held within its range while the readout keeps what the link reported: 250
    // gives 220 here and 250 there.
    EXPECT_EQ(control->stepBpm(), 220);
    EXPECT_EQ(readout(), "Now 120 → 250");
    // The reply has no mode, so the number alone turns the switch on; a null tempo further down
    // means Auto.
    EXPECT_TRUE(ui.findAs<QCheckBox>("target-bpm-auto-switch")->isChecked());
    EXPECT_EQ(ui.findAs<QLabel>("target-bpm-value")->text(), "220 BPM");

    ui.click(ui.find("target-bpm-inc"));
    ASSERT_EQ(transport->sentFrames("set_target_bpm").size(), 1u);
    EXPECT_EQ(transport->lastSent().at("target_bpm").to_number<double>(), 220) << "clamped at the top";
    ui.click(ui.find("target-bpm-inc"));
    EXPECT_EQ(transport->sentFrames("set_target_bpm").size(), 1u) << "one send at a time";
    // The reply ends the pending send and so clears the way for the next one.
    reply(transport, "set_target_bpm", object(R"({"status":"success","mode":"fixed","target_bpm":220})"));

    ui.click(ui.find("target-bpm-auto-switch"));
    EXPECT_TRUE(transport->lastSent().at("target_bpm").is_null());
    reply(transport, "set_target_bpm", object(R"({"status":"success","target_bpm":null})"));
    EXPECT_TRUE(ui.shows("target-bpm-auto-note"));
    EXPECT_EQ(readout(), "Now 120 → Auto");
}

TEST_F(TargetTempoTest, AFailedSendKeepsTheSwitchAndSaysWhy)
{
    TargetBpmControl *control = showControl();
    reply(transport, "get_target_bpm", object(R"({"status":"success","mode":"fixed","target_bpm":40})"));
    ui.click(ui.find("target-bpm-dec"));
    EXPECT_EQ(transport->lastSent().at("target_bpm").to_number<double>(), 40) << "minus at 40 sends 40 again";
    reply(transport, "set_target_bpm", object(R"({"status":"success","mode":"fixed","target_bpm":40})"));

    transport->end();
    WidgetHarness::flush();
    // Step and readout part here: plus moves the step from 40 to 41 though the send fails, while
    // the readout stays at the 40 the link last confirmed.
    ui.click(ui.find("target-bpm-inc"));
    EXPECT_EQ(barText(), "Not connected to the host. Couldn't set the target BPM.");
    EXPECT_TRUE(ui.findAs<QCheckBox>("target-bpm-auto-switch")->isChecked()) << "the switch keeps its old position";
    EXPECT_EQ(readout(), "Now 120 → 40");
    EXPECT_EQ(control->stepBpm(), 41) << "the step stays where it was put";
    // Cleared after a failure too; left set, it would block the next try.
    EXPECT_FALSE(control->sending());
    EXPECT_TRUE(logged("targetBpm", "set_target_bpm failed"));
}

TEST_F(TargetTempoTest, ALoadFailureReplacesTheControl)
{
    showControl();
    reply(transport, "get_target_bpm", object(R"({"status":"error"})"));
    EXPECT_EQ(ui.findAs<QLabel>("target-bpm-unavailable")->text(), "Couldn't read the target BPM. Try again.");
    EXPECT_FALSE(ui.shows("target-bpm-auto-switch"));
}

} // namespace

TEST_F(PanelTest, TheHelpLinksFallbackShowsBelowTheLinkInEveryArrangement)
{
    FakeUrlLauncher launcher;
    // A launcher that answers false makes opening the link fail, which brings up the two fallback
    // lines checked below.
    launcher.answer = false;
    for (const QSize space : {QSize(400, 900), QSize(800, 600), QSize(700, 380), QSize(400, 380)}) {
        SCOPED_TRACE(std::to_string(space.width()) + "x" + std::to_string(space.height()));
        // From the second round on the controller is still open, and showPanel() would close it;
        // this puts it back to closed first.
        if (controller.open())
            controller.toggle();
        DjControlsPanel *panel = showPanel(space);
        // Searches are limited to this round's panel, so that they cannot hit a widget of an
        // earlier one.
        ui.click(ui.find("help-link", panel));
        auto *helpLink = ui.find("help-link", panel);
        auto *failure = ui.findAs<QLabel>("help-link-failure", panel);
        auto *address = ui.findAs<QLabel>("help-link-address", panel);
        ASSERT_TRUE(failure && address);
        ASSERT_TRUE(failure->isVisible());
        // The labels can have different parents, so their places are compared in the panel's
        // coordinates.
        const auto inPanel = [panel](QWidget *w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        EXPECT_FALSE(inPanel(failure).intersects(inPanel(helpLink)));
        EXPECT_FALSE(inPanel(address).intersects(inPanel(failure)));
        // Each line gets the height its wrapped text needs, and the card grows to show it where there is room.
        for (QLabel *label : {failure, address})
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        // Only the 900 and 600 high spaces are expected to show the whole address; at 380 it may
        // lie outside the scrolled area.
        if (space.height() >= 600) {
            auto *body = panel->body();
            const QRect shown(address->mapTo(body, QPoint(0, 0)), address->size());
            EXPECT_TRUE(body->rect().contains(shown)) << "the address is cut off at the card's edge";
            auto *viewport = ui.findAs<QScrollArea>("dj-panel-body-scroll", panel)->viewport();
            EXPECT_TRUE(viewport->rect().contains(QRect(address->mapTo(viewport, QPoint(0, 0)), address->size())));
        }
    }
}
