// Song preparation, the Live Mix and tips switches, host controls and the audio output, over the real
// link on a fake connection and virtual time.
#include "client/settings_widgets/settings_fixture.h"

#include "services/tutorial/tutorial_controller.h"
#include "state/library/processing_posture_store.h"
#include "widgets/settings/host_sections.h"
#include "widgets/settings/posture_section.h"
#include "widgets/settings/switch_sections.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace {

// Checks the remaining settings sections by mounting one at a time and playing the host's replies
// to it. A test shows a section, answers the read it sends, flips a switch or clicks a button, and
// compares the frames sent with the widgets and the notice bar. Host replies are JSON literals;
// the posture tests start from the shared one here and merge in what differs. Sections shown in
// the same test share one transport, so frame counts can run on from one to the next. Time is
// virtual, so timeouts, polls and notices that expire are reached by advancing the clock.
constexpr const char *kPosture = R"({"status":"success","posture":"full","pin_main_only":false,
    "fast_start_light_intake":true,"light_admission_active":false,"idle_processing_enabled":true,
    "process_all_asap":false})";

class SectionsTest : public SettingsWidgetTest
{
protected:
    // Works for any section that can be built from a settings context. The flush afterwards lets
    // its first read go out, so callers can answer at once.
    template<class Section>
    Section *showSection(QSize size = QSize(560, 900))
    {
        // The link is made only once per test. Showing another section, or the same one again in a
        // loop, keeps the transport and whatever was set on the stores.
        if (!transport)
            transport = connectLink();
        auto *section = new Section(context());
        showInWindow(section, size);
        WidgetHarness::flush();
        return section;
    }
    // Replaces top-level keys only: a nested object in the second text takes the place of the
    // whole one in the first. A key can be overwritten but not removed, and a null stays in the
    // result as null.
    static json::object merged(const char *base, const char *extra)
    {
        json::object a = object(base);
        for (const auto &m : object(extra))
            a[m.key()] = m.value();
        return a;
    }
    /// Clicks the button of the open dialog with the key.
    void answerDialog(const QString &dialogKey, const QString &buttonKey)
    {
        // A dialog is a window of its own, so it is looked for among the application's top-level
        // widgets and not under the test window. Hidden ones are passed over, as a dialog closed
        // earlier may still exist under the same name.
        QDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == dialogKey && w->isVisible())
                dialog = qobject_cast<QDialog *>(w);
        }
        ASSERT_TRUE(dialog) << dialogKey.toStdString();
        dialog->findChild<QPushButton *>(buttonKey)->click();
        WidgetHarness::flush();
    }
    // Gives the visible worker switches as one string, such as "audio_engine:on mix_manager:off",
    // so a single comparison covers which are listed, their order and their state.
    [[nodiscard]] QString workerNames() const
    {
        QStringList names;
        for (QCheckBox *box : ui.window()->findChildren<QCheckBox *>()) {
            // The prefix "worker-toggle-" is 14 characters long, so mid(14) leaves the worker's
            // own name.
            if (box->objectName().startsWith(QStringLiteral("worker-toggle-")) && box->isVisible())
                names << box->objectName().mid(14) + (box->isChecked() ? QStringLiteral(":on") : QStringLiteral(":off"));
        }
        return names.join(u' ');
    }

};

// ---------------------------------------------------------------- song preparation

TEST_F(SectionsTest, PostureReadsOnceAndShowsWhatTheHostReports)
{
    showSection<ProcessingPostureSection>();
    EXPECT_EQ(sentCount("get_processing_posture"), 1u);
    // The label that carries errors also carries the waiting text until the first reply.
    EXPECT_EQ(text(QStringLiteral("processing-posture-error")), QStringLiteral("Checking…"));
    // The reply covers the awkward values: a null quality class must read as Unknown, and a Vulkan
    // backend is worded by the vendor of the card. The fallback code on the second model has to
    // become a sentence for the user.
    answer("get_processing_posture",
           merged(kPosture, R"({"processing_models":{"separation":{"quality_class":null,"backend":"vulkan","gpu_vendor":"amd"},
                "stt":{"quality_class":"high","backend":"cpu","gpu_fallback_code":"card_too_small"}}})"));
    EXPECT_TRUE(ui.shows(QStringLiteral("processing-model-settings")));
    // Joins the labels with a bar so the check below also proves that the two texts stand next to
    // each other.
    const QString models = [&] {
        QStringList lines;
        for (QLabel *l : ui.find(QStringLiteral("processing-model-settings"))->findChildren<QLabel *>())
            lines << l->text();
        return lines.join(u'|');
    }();
    EXPECT_TRUE(models.contains(QStringLiteral("Quality: Unknown|Runs on: AMD graphics card"))) << models.toStdString();
    EXPECT_EQ(text(QStringLiteral("processing-fallback-reason")),
              QStringLiteral("Your graphics card doesn't have enough memory, so songs are prepared on the processor."));
    // The three switches follow pin_main_only, idle_processing_enabled and process_all_asap of the
    // reply: off, on, off.
    EXPECT_FALSE(toggle(QStringLiteral("processing-posture-pin-switch"))->isChecked());
    EXPECT_TRUE(toggle(QStringLiteral("processing-idle-drip-switch"))->isChecked());
    EXPECT_FALSE(toggle(QStringLiteral("processing-asap-switch"))->isChecked());
}

TEST_F(SectionsTest, PostureVariants)
{
    struct Case
    {
        const char *name;
        const char *extra;
        bool upgradeLine;
        const char *fastStart;
    } cases[] = {
        {"no idle flag", R"({"idle_processing_enabled":null})", true, "Mix before songs finish preparing: On|Songs can "
                                                                      "play in mixes before they're ready for mashups."},
        {"main only without light intake", R"({"posture":"main_only_host","fast_start_light_intake":false})", false,
         "Mix before songs finish preparing: Off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The link is kept between cases, so what belongs to the host is cleared here and each
        // case starts with a read of its own.
        t.hostScope().clear(QStringLiteral("next case"));
        showSection<ProcessingPostureSection>();
        // Merging can't leave a key out, so the null marker is turned into a missing key here.
        json::object reply = merged(kPosture, c.extra);
        if (reply.at("idle_processing_enabled").is_null())
            reply.erase("idle_processing_enabled");
        answer("get_processing_posture", reply);
        EXPECT_EQ(ui.shows(QStringLiteral("processing-upgrade-faucet-unavailable")), c.upgradeLine);
        // The upgrade line stands in for the idle switch: when the host doesn't report the flag
        // there is nothing to switch, so exactly one of the two shows.
        EXPECT_EQ(ui.shows(QStringLiteral("processing-idle-drip-switch")), !c.upgradeLine);
        QStringList lines;
        for (QLabel *l : ui.find(QStringLiteral("processing-fast-start-state"))->findChildren<QLabel *>())
            lines << l->text();
        EXPECT_EQ(lines.join(u'|'), QString::fromUtf8(c.fastStart));
    }
}

TEST_F(SectionsTest, PinningAsksFirstAndTheSwitchFollowsTheHost)
{
    showSection<ProcessingPostureSection>();
    answer("get_processing_posture", object(kPosture));
    flip(QStringLiteral("processing-posture-pin-switch"));
    // The flip only opens the question. The switch must still show the host's value while the
    // dialog is up.
    EXPECT_FALSE(toggle(QStringLiteral("processing-posture-pin-switch"))->isChecked());
    answerDialog(QStringLiteral("processing-posture-pin-consequences"), QStringLiteral("processing-posture-pin-cancel"));
    EXPECT_EQ(sentCount("set_processing_posture"), 0u);

    flip(QStringLiteral("processing-posture-pin-switch"));
    answerDialog(QStringLiteral("processing-posture-pin-consequences"), QStringLiteral("processing-posture-pin-confirm"));
    ASSERT_EQ(sentCount("set_processing_posture"), 1u);
    // The switch is locked from the moment the write goes out.
    EXPECT_FALSE(toggle(QStringLiteral("processing-posture-pin-switch"))->isEnabled());
    // The reply to the write carries no posture. A new read follows it, and that read's answer
    // turns the switch on and unlocks it.
    answer("set_processing_posture", {});
    answer("get_processing_posture", merged(kPosture, R"({"pin_main_only":true,"posture":"pinned_main_only"})"));
    EXPECT_TRUE(toggle(QStringLiteral("processing-posture-pin-switch"))->isChecked());
    EXPECT_TRUE(toggle(QStringLiteral("processing-posture-pin-switch"))->isEnabled());

    // A refused write keeps the host's value and explains itself for 4 s.
    flip(QStringLiteral("processing-asap-switch"));
    // The host's own message is not shown; the bar has a fixed sentence.
    answer("set_processing_posture", {{"status", "error"}, {"message", "busy preparing"}});
    EXPECT_EQ(barText(), QStringLiteral("Couldn't change that setting. Try again."));
    EXPECT_FALSE(toggle(QStringLiteral("processing-asap-switch"))->isChecked());
    // Just past the four seconds, so the notice must have gone by itself.
    advance(std::chrono::milliseconds(4100));
    EXPECT_EQ(barText(), QString());
}

TEST_F(SectionsTest, AFailedPostureReadOffersTryAgain)
{
    showSection<ProcessingPostureSection>();
    answer("get_processing_posture", {{"status", "error"}, {"message", "no posture"}});
    EXPECT_TRUE(ui.shows(QStringLiteral("processing-posture-retry")));
    ui.click(ui.find(QStringLiteral("processing-posture-retry")));
    EXPECT_EQ(sentCount("get_processing_posture"), 2u);
}

TEST_F(SectionsTest, AGuestSeesNoHostSection)
{
    t.setGuest(true);
    showSection<ProcessingPostureSection>();
    // The section is looked up directly, so it has to exist and be hidden rather than be left out.
    EXPECT_FALSE(ui.window()->findChild<QWidget *>(QStringLiteral("processing-posture-section"))->isVisible());
    showSection<OperatorSettingsSection>();
    EXPECT_FALSE(ui.window()->findChild<QWidget *>(QStringLiteral("host-controls-section"))->isVisible());
    showSection<SessionSection>();
    EXPECT_FALSE(ui.window()->findChild<QWidget *>(QStringLiteral("settings-session-section"))->isVisible());
    // Hiding is not enough: for a guest the sections must not ask the host either.
    EXPECT_EQ(sentCount("get_processing_posture"), 0u);
    EXPECT_EQ(sentCount("get_fleet_status"), 0u);
    EXPECT_EQ(sentCount("get_audio_health"), 0u);
}

// ---------------------------------------------------------------- Live Mix and tips

TEST_F(SectionsTest, TipsFollowTheSwitchOfThisDevice)
{
    showInWindow(new TipsSection(&tips));
    flip(QStringLiteral("tutorial_tips_switch"));
    // The fake records each request, so this proves that one flip asks exactly once, and for off.
    EXPECT_EQ(tips.asked, std::vector<bool>{false});
    EXPECT_FALSE(toggle(QStringLiteral("tutorial_tips_switch"))->isChecked());
    // A change made elsewhere has to reach the switch as well, without a click on it.
    tips.setTipsEnabled(true);
    WidgetHarness::flush();
    EXPECT_TRUE(toggle(QStringLiteral("tutorial_tips_switch"))->isChecked());

    // With no tips switch to work on, the section offers nothing.
    showInWindow(new TipsSection(nullptr));
    EXPECT_FALSE(ui.shows(QStringLiteral("tutorial_tips_switch")));
}

TEST_F(SectionsTest, WithoutATipsSwitchOfItsOwnTheTutorialsIsShown)
{
    TutorialController::Inputs inputs;
    inputs.preferences = &t.preferences();
    TutorialController controller(inputs, t.clock());
    AppStores stores = t.stores();
    // Only the tutorial is filled in on this copy of the stores, so the lookup below has to fall
    // back to the controller.
    stores.tutorial = &controller;
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->addWidget(new TipsSection(tipsSwitchOf(stores)));
    showInWindow(holder);
    ASSERT_TRUE(toggle(QStringLiteral("tutorial_tips_switch"))->isChecked());
    flip(QStringLiteral("tutorial_tips_switch"));
    // The flip must reach the controller itself, and the controller's own change must come back to
    // the widget.
    EXPECT_FALSE(controller.tipsEnabled());
    controller.setTipsEnabled(true);
    WidgetHarness::flush();
    EXPECT_TRUE(toggle(QStringLiteral("tutorial_tips_switch"))->isChecked());
}

TEST_F(SectionsTest, TheLiveMixGroupOffersWhatApplies)
{
    struct Case
    {
        const char *name;
        bool guest;
        bool cueSupported;
        bool cueKnown;
        bool withExpert;
        bool expertShown;
        bool cueShown;
    } cases[] = {
        {"guest", true, true, true, true, false, false},
        {"no cue support", false, false, true, true, true, false},
        {"cue mode not known yet", false, true, false, true, true, false},
        {"cue only", false, true, true, false, false, true},
        {"both", false, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the cue support and mode left by the case before. Without it the case where the
        // mode isn't known yet would inherit a known one.
        t.mixStore().resetForNewHost();
        t.setGuest(c.guest);
        t.mixStore().setHostSupportsCueMode(c.cueSupported);
        // Applying false still counts as known: off is a reported mode, unlike no report at all.
        if (c.cueKnown)
            t.mixStore().applyHostCueMode(false);
        SettingsContext ctx = context();
        if (!c.withExpert)
            ctx.stores.expertMode = nullptr;
        showInWindow(new ExpertModeSection(ctx));
        EXPECT_EQ(ui.shows(QStringLiteral("expert-mode-switch")), c.expertShown);
        EXPECT_EQ(ui.shows(QStringLiteral("cue-mode-switch")), c.cueShown);
    }
}

TEST_F(SectionsTest, CueModeWhileDisconnectedTellsWhyAndStays)
{
    // These are set with no link so that the switch is offered at all; the flip then meets the
    // missing connection.
    t.mixStore().setHostSupportsCueMode(true);
    t.mixStore().applyHostCueMode(false);
    showInWindow(new ExpertModeSection(context()));
    flip(QStringLiteral("cue-mode-switch"));
    // With no connection the flip is undone at once and explained, rather than kept for later.
    EXPECT_FALSE(toggle(QStringLiteral("cue-mode-switch"))->isChecked());
    EXPECT_EQ(barText(), QStringLiteral("Not connected to the host. Try again once it's back."));
    advance(std::chrono::milliseconds(4100));
    EXPECT_EQ(barText(), QString());

    transport = connectLink();
    t.mixStore().setHostSupportsCueMode(true);
    t.mixStore().applyHostCueMode(false);
    WidgetHarness::flush();
    flip(QStringLiteral("cue-mode-switch"));
    // No reply has been given at this point, so the switch shows the new mode as soon as the
    // request is sent.
    EXPECT_EQ(sentCount("set_cue_mode"), 1u);
    EXPECT_TRUE(toggle(QStringLiteral("cue-mode-switch"))->isChecked());
}

TEST_F(SectionsTest, ExpertModeIsKeptOnThisDevice)
{
    // No link is made in this test, so the setting has to work without a host. The flip must
    // change both the live value and the stored preference.
    showInWindow(new ExpertModeSection(context()));
    flip(QStringLiteral("expert-mode-switch"));
    EXPECT_TRUE(t.expertMode().value());
    EXPECT_EQ(t.preferences().getBool(QStringLiteral("tavolune_expert_mode")), true);
}

// ---------------------------------------------------------------- host controls

TEST_F(SectionsTest, TheFleetListsEveryProgramButTheVisualizer)
{
    showSection<OperatorSettingsSection>();
    answer("get_fleet_status", object(R"({"fleet":{"workers":{"audio_engine":{"running":true},"visualizer":{"running":true},
        "mix_manager":{"running":false}}}})"));
    // The visualizer is in the reply and running, yet it must not get a switch.
    EXPECT_EQ(workerNames(), QStringLiteral("audio_engine:on mix_manager:off"));
    QStringList labels;
    // A worker's row is recognised by having an accessible name and a checkbox inside it. Unnamed
    // containers around the rows also hold checkboxes, so the name check keeps them out.
    for (QWidget *w : ui.window()->findChildren<QWidget *>()) {
        if (!w->accessibleName().isEmpty() && w->findChild<QCheckBox *>())
            labels << w->accessibleName();
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Audio engine"), QStringLiteral("Background program")}));
}

TEST_F(SectionsTest, StoppingTheAudioEngineAsksAndAFailurePutsTheSwitchBack)
{
    showSection<OperatorSettingsSection>();
    answer("get_fleet_status", object(R"({"fleet":{"workers":{"audio_engine":{"running":true}}}})"));
    flip(QStringLiteral("worker-toggle-audio_engine"));
    // Cancelling must send nothing and leave the switch on, as the engine is still running.
    answerDialog(QStringLiteral("stop-audio-engine-confirm-dialog"), QStringLiteral("stop-audio-engine-cancel"));
    EXPECT_EQ(sentCount("stop_worker"), 0u);
    EXPECT_EQ(workerNames(), QStringLiteral("audio_engine:on"));

    flip(QStringLiteral("worker-toggle-audio_engine"));
    answerDialog(QStringLiteral("stop-audio-engine-confirm-dialog"), QStringLiteral("stop-audio-engine-confirm"));
    ASSERT_EQ(sentCount("stop_worker"), 1u);
    // Once confirmed, the switch goes off before the host has replied, and the progress mark tells
    // that the stop is still under way.
    EXPECT_EQ(workerNames(), QStringLiteral("audio_engine:off"));
    EXPECT_TRUE(ui.shows(QStringLiteral("worker-op-progress-audio_engine")));
    // The refusal has to undo that early change, so the switch is on again and the bar gives the
    // reason.
    answer("stop_worker", {{"status", "error"}});
    EXPECT_EQ(workerNames(), QStringLiteral("audio_engine:on"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't stop the audio engine. Try again."));
}

TEST_F(SectionsTest, AStartWithoutAReplyInTimeIsNotConfirmed)
{
    showSection<OperatorSettingsSection>();
    answer("get_fleet_status", object(R"({"fleet":{"workers":{"mix_manager":{"running":false}}}})"));
    flip(QStringLiteral("worker-toggle-mix_manager"));
    ASSERT_EQ(sentCount("start_worker"), 1u);
    // Lets 167 s pass with no answer to the start. The switch returns to off, and the notice says
    // the outcome is unknown instead of claiming a failure, since the host may have acted on the
    // request.
    advanceAlive(std::chrono::seconds(167));
    EXPECT_EQ(workerNames(), QStringLiteral("mix_manager:off"));
    EXPECT_EQ(barText(), QStringLiteral("No reply from the host. Check whether it worked before you try again."));
}

TEST_F(SectionsTest, AFailedFleetReadShowsTheRedLineAndRetriesOnReconnect)
{
    showSection<OperatorSettingsSection>();
    answer("get_fleet_status", {{"status", "error"}});
    EXPECT_TRUE(ui.shows(QStringLiteral("worker-fleet-unavailable")));
    // The drop and the return are flushed separately so that both are seen; the return alone must
    // cause the second read, with no click.
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    WidgetHarness::flush();
    t.mixStore().setWsStatus(LinkStatus::Connected);
    WidgetHarness::flush();
    EXPECT_EQ(sentCount("get_fleet_status"), 2u);
}

// ---------------------------------------------------------------- audio output

TEST_F(SectionsTest, TheOutputRowShowsTheDeviceAndItsTrouble)
{
    struct Case
    {
        const char *name;
        const char *health;
        const char *device;
        // Null means that no amber line is expected, which the checks below use both to test
        // visibility and to skip the text.
        const char *amber;
    } cases[] = {
        {"named", R"({"stream_config":{"device_name":"USB DAC"}})", "USB DAC", nullptr},
        {"no config", R"({})", "Unknown", nullptr},
        {"degraded", R"({"audio_output_degraded":true})", "Unknown",
         "No audio device. Plug one in, then tap Reconnect audio."},
        {"recovering", R"({"stream_recovery":{"consecutive_failures":2}})", "Unknown", "Reconnecting audio…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass mounts a new row on the same link, and the loading mark shows that it waits
        // for its own read instead of reusing the last device.
        showSection<AudioOutputRow>();
        EXPECT_TRUE(ui.shows(QStringLiteral("audio-device-loading")));
        // The case texts hold only the inner object, so it is wrapped in "health" as the row
        // expects it.
        answer("get_audio_health", json::object{{"health", object(c.health)}});
        EXPECT_EQ(text(QStringLiteral("audio-device-name")), QString::fromUtf8(c.device));
        EXPECT_EQ(ui.shows(QStringLiteral("audio-device-degraded")), c.amber != nullptr);
        if (c.amber) {
            EXPECT_EQ(text(QStringLiteral("audio-device-degraded")), QString::fromUtf8(c.amber));
        }
    }
}

TEST_F(SectionsTest, ReconnectingPollsUntilTheStreamIsOpen)
{
    showSection<AudioOutputRow>();
    answer("get_audio_health", object(R"({"health":{"stream_config":{"device_name":"Old"}}})"));
    ui.click(ui.find(QStringLiteral("audio-reconnect-button")));
    // The amber line and the locked button come with the click, before the host has answered.
    EXPECT_EQ(text(QStringLiteral("audio-device-degraded")), QStringLiteral("Reconnecting audio…"));
    EXPECT_FALSE(ui.find(QStringLiteral("audio-reconnect-button"))->isEnabled());
    // The empty success reply only means that the request was taken. Whether the audio is back is
    // learned from the polls that follow.
    answer("reconnect_audio", {});
    for (int poll = 1; poll <= 3; ++poll) {
        advance(std::chrono::milliseconds(500));
        // The first read counts as one, so the polls bring the total to 2, 3 and 4. Each is
        // answered before the next half second passes.
        ASSERT_EQ(sentCount("get_audio_health"), std::size_t(1 + poll));
        answer("get_audio_health", object(poll < 3 ? R"({"health":{"stream_open":false}})"
                                                    : R"({"health":{"stream_open":true,
                                                         "stream_config":{"device_name":"New DAC"}}})"));
    }
    // Open at the third poll, 1.5 s after the reply: no further polls.
    advance(std::chrono::seconds(5));
    // Still four after another five seconds: an open stream ends the polling.
    EXPECT_EQ(sentCount("get_audio_health"), 4u);
    EXPECT_EQ(text(QStringLiteral("audio-device-name")), QStringLiteral("New DAC"));
    EXPECT_FALSE(ui.shows(QStringLiteral("audio-device-degraded")));
    EXPECT_TRUE(ui.find(QStringLiteral("audio-reconnect-button"))->isEnabled());
}

TEST_F(SectionsTest, AFailedReconnectClearsTheAmberLineAndSaysWhy)
{
    showSection<AudioOutputRow>();
    answer("get_audio_health", object(R"({"health":{}})"));
    ui.click(ui.find(QStringLiteral("audio-reconnect-button")));
    answer("reconnect_audio", {{"status", "error"}});
    // The click put the amber line up, so a refusal must take it down again, or the row would go
    // on claiming to reconnect.
    EXPECT_FALSE(ui.shows(QStringLiteral("audio-device-degraded")));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't reconnect the audio. Try again."));
    // This notice is expected to be gone after 3.1 s, a shorter wait than the 4.1 s used for the
    // posture notice.
    advance(std::chrono::milliseconds(3100));
    EXPECT_EQ(barText(), QString());
}

TEST_F(SectionsTest, AFailedHealthReadHidesReconnect)
{
    showSection<AudioOutputRow>();
    answer("get_audio_health", {{"status", "error"}});
    EXPECT_TRUE(ui.shows(QStringLiteral("audio-device-unavailable")));
    // Without a health report the row shows only that the output is unavailable and offers no
    // reconnect.
    EXPECT_FALSE(ui.shows(QStringLiteral("audio-reconnect-button")));
}

} // namespace

namespace {

TEST_F(SectionsTest, SaveAndSendHoldsItsRowsInOrderAndTalksThroughTheWindowsBar)
{
    transport = connectLink();
    SettingsContext c = context();
    // The recording is requested through a callback in the context, wired here to the real link so
    // that the click sends a frame the test can answer.
    c.diagnostics.saveRecording = [this] { return link.requestSaveRecording(); };
    // Made before it has a window, as the panel makes it.
    auto *section = new SessionSection(c);
    showInWindow(section);
    // Rows may sit in different parents, so their positions are mapped to the section before the
    // heights are compared; a smaller y is higher up.
    const auto top = [&](const char *key) { return ui.find(QString::fromLatin1(key))->mapTo(section, QPoint()).y(); };
    EXPECT_LT(top("save_recording_button"), top("export_setlist_row"));
    EXPECT_LT(top("export_setlist_row"), top("save_diagnostics_button"));
    EXPECT_LT(top("save_diagnostics_button"), top("send_diagnostics_button"));
    EXPECT_LT(top("send_diagnostics_button"), top("settings-feedback-row"));

    ui.click(ui.find(QStringLiteral("save_recording_button")));
    answer("save_recording", {{"path", "/tmp/last-minute.wav"}});
    // The section had no window when it was built, so this also proves that it finds the bar of
    // the window it was placed in later.
    EXPECT_EQ(barText(), QStringLiteral("Saved recording to /tmp/last-minute.wav."));
}

} // namespace
