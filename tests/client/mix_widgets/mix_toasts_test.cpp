// The mix's four watchers: what each shows for the store's counters, for how long, and when not.

#include "mix_widget_fixture.h"
#include "models/mix/backpressure_report.h"
#include "state/host_scope.h"
#include "widgets/mix_toasts/mix_toasts.h"

namespace {

// Sets up four watchers that turn events in the mix stores into message bars. A test records an
// event on a store, flushes so the watcher can react, then moves virtual time to the millisecond
// on which the bar must vanish.
class MixToastsTest : public MixWidgetTest
{
protected:
    /// The four watchers in the shell's order over a window with a message bar host.
    void showWatchers()
    {
        auto *content = new QWidget;
        // Creates the overlay layer used below, so it has to come before the watchers are added.
        showInWindow(content, QSize(900, 600));
        // Ignores the layer it is given and returns an action that only counts presses, so a test
        // can see that the button ran.
        const DiagnosticsActionFactory diagnostics = [this](QPointer<OverlayLayer>) {
            return MessageBarAction{QStringLiteral("Send diagnostics"), QStringLiteral("send-diagnostics-action"),
                                    [this] { ++diagnosticsSent; }};
        };
        layer->addOverlay(new StemDecodeFailureToast(&t.mixStore(), diagnostics), OverlayLayer::Placement::Free);
        layer->addOverlay(new AudioDropoutToast(&t.mixStore()), OverlayLayer::Placement::Free);
        layer->addOverlay(new MixRestoreNoticeToast(&t.mixStatus(), alerted), OverlayLayer::Placement::Free);
        layer->addOverlay(new TapGiveUpToast(&t.mixStore(), diagnostics), OverlayLayer::Placement::Free);
        WidgetHarness::flush();
    }

    /// Lets the bar on screen run out.
    void letBarGo() { advance(ms(60'000)); }

    void stall(bool active, const char *reason)
    {
        BackpressureReport report;
        report.state = QStringLiteral("healthy");
        report.stallActive = active;
        report.stallReason = QString::fromLatin1(reason);
        t.mixStore().recordGenerationBackpressure(report);
        WidgetHarness::flush();
    }

    void restore(std::string_view notice)
    {
        // The notice is spliced in as raw JSON and must be a complete value; a broken one fails in
        // object().
        t.mixStatus().applyFromWire(object(R"({"status":"success","mix_restore":)" + std::string(notice) + "}"));
        WidgetHarness::flush();
    }

    // Remembers which hosts have had their restore notice. It lives in the fixture and follows the
    // host scope, so dialling another host lets the notice show again.
    OncePerHost alerted{t.hostScope()};
    int diagnosticsSent = 0;
};

TEST_F(MixToastsTest, TapOutcomesOneBarAtATimeWithDiagnosticsForTheHost)
{
    // Give-ups from before the watcher attached stay unsaid.
    t.mixStore().recordTapGiveUp(QStringLiteral("transport_play"), QStringLiteral("too-stale"), std::nullopt, std::nullopt);
    showWatchers();
    EXPECT_TRUE(barText().isEmpty());

    // Identical to the record made before attaching, so what counts is the increase since the
    // watcher started, not the content.
    t.mixStore().recordTapGiveUp(QStringLiteral("transport_play"), QStringLiteral("too-stale"), std::nullopt, std::nullopt);
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("Couldn't reach the host to play. Check the connection."));
    EXPECT_EQ(barKey(), QStringLiteral("tap-outcome-bar"));
    ASSERT_TRUE(ui.shows(QStringLiteral("send-diagnostics-action")));
    // A second one while the first shows is absorbed, not queued.
    t.mixStore().recordTapGiveUp(QStringLiteral("set_theme"), QStringLiteral("busy"), std::nullopt, std::nullopt);
    WidgetHarness::flush();
    // A tap bar lasts 6 s: present at 5999 ms, gone at 6000. The further minute shows that the
    // absorbed give-up doesn't turn up later.
    advance(ms(5999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
    letBarGo();
    EXPECT_TRUE(barText().isEmpty());

    // An expected refusal names its reason in the bar and offers no diagnostics, unlike the
    // give-up above.
    t.mixStore().recordExpectedRefusal(QStringLiteral("set_vocal_cue"),
                                       TapRefusal{QStringLiteral("cue_mode_off"), std::nullopt, QStringLiteral("x")});
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("Couldn't cue that vocal. Cue mode is off. Turn it on in Settings."));
    EXPECT_FALSE(ui.shows(QStringLiteral("send-diagnostics-action")));
    letBarGo();

    t.mixStore().recordTapHostHolding(QStringLiteral("r1"), QStringLiteral("new_mix"));
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("The host got your tap to start a new mix and is still working on it."));
    letBarGo();

    // A guest gets no diagnostics action.
    t.setGuest(true);
    // The refusal's reason decides the text: the failed action is a pause, yet the bar speaks of
    // the mix that didn't open.
    t.mixStore().recordTapGiveUp(QStringLiteral("transport_pause"), QStringLiteral("refused"), std::nullopt,
                                 TapRefusal{QStringLiteral("mix_open_failed"), std::nullopt, std::nullopt});
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("Couldn't open that mix. The current mix is paused."));
    EXPECT_FALSE(ui.shows(QStringLiteral("send-diagnostics-action")));
}

TEST_F(MixToastsTest, TheDiagnosticsActionRunsFromTheBar)
{
    showWatchers();
    t.mixStore().recordStemDecodeFailure(QStringLiteral("c1"), 0, QStringLiteral("main"), 1);
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("Part of the mix is silent because a song couldn't be read."));
    ui.click(ui.find(QStringLiteral("send-diagnostics-action")));
    EXPECT_EQ(diagnosticsSent, 1);
}

TEST_F(MixToastsTest, StemFailuresCountAgainFromZeroOnANewHost)
{
    showWatchers();
    t.mixStore().recordStemDecodeFailure(QStringLiteral("c1"), 0, QStringLiteral("main"), 2);
    WidgetHarness::flush();
    EXPECT_EQ(barKey(), QStringLiteral("stem-decode-failure-bar"));
    // Stem failure bars last 12 s, twice as long as a tap bar.
    advance(ms(11'999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
    t.mixStore().recordStemDecodeFailure(QStringLiteral("c1"), 0, QStringLiteral("main"), 2);
    WidgetHarness::flush();
    EXPECT_TRUE(barText().isEmpty()); // the same total again is nothing new

    t.mixStore().resetForNewHost();
    // The total of 1 is below the 2 already shown. A watcher that kept its old mark across the
    // reset would take it for old news and stay silent.
    t.mixStore().recordStemDecodeFailure(QStringLiteral("c9"), 0, QStringLiteral("main"), 1);
    WidgetHarness::flush();
    EXPECT_EQ(barKey(), QStringLiteral("stem-decode-failure-bar"));
}

TEST_F(MixToastsTest, DropoutsAndExhaustionReplaceTheBarOnScreen)
{
    showWatchers();
    t.mixStore().recordTapHostHolding(QStringLiteral("r1"), QStringLiteral("transport_play"));
    WidgetHarness::flush();
    ASSERT_EQ(barKey(), QStringLiteral("tap-outcome-bar"));
    t.mixStore().recordAudioDropout(QStringLiteral("start"), std::nullopt);
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("The mix went silent for a moment. Rebuilding that section now."));
    advance(ms(6000));
    EXPECT_TRUE(barText().isEmpty()); // the tap's bar was hidden, not queued behind

    // A stall for another reason shows nothing, nor does its reason changing within the same stall.
    stall(true, "waiting_for_audio");
    EXPECT_TRUE(barText().isEmpty());
    stall(true, "forced_exit_no_candidate");
    EXPECT_TRUE(barText().isEmpty());
    // Ending the stall is what lets the next one speak: the reason is judged when a stall begins,
    // so the same reason that was ignored a moment ago now shows.
    stall(false, "");
    stall(true, "forced_exit_no_candidate");
    EXPECT_EQ(barText(), QStringLiteral("The mix can't continue with your Main songs. Pick more playlists for Main "
                                        "songs, or choose Everything."));
    // Leaves the exhaustion bar 1 ms to live. The dropout bar that follows must replace it and
    // start its own 30 s, or the next 29'999 ms would find the screen empty.
    advance(ms(29'999));
    EXPECT_FALSE(barText().isEmpty());
    // A dropout while the main scope is exhausted takes the exhaustion text, for 30 s.
    t.setGuest(true);
    // Closes the dropout opened earlier in the test, so that the following start begins a new one.
    t.mixStore().recordAudioDropout(QStringLiteral("end"), std::nullopt);
    t.mixStore().recordAudioDropout(QStringLiteral("start"), std::nullopt);
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QStringLiteral("The mix ran out of songs to play. The host can add more."));
    advance(ms(29'999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
}

TEST_F(MixToastsTest, ARestoreNoticeShowsOncePerHostAfterWhatIsShowing)
{
    t.hostScope().sessionDials(QStringLiteral("127.0.0.1:6789"));
    showWatchers();
    t.mixStore().recordAudioDropout(QStringLiteral("start"), std::nullopt);
    WidgetHarness::flush();
    const QString notice = R"({"kind":"mix_missing_clips","mix_name":"Friday","message":"m","missing_count":1})";
    restore(notice.toStdString());
    // Queued behind the dropout bar, not replacing it.
    EXPECT_EQ(barKey(), QStringLiteral("audio-dropout-bar"));
    advance(ms(6000));
    EXPECT_EQ(barText(), QStringLiteral("\"Friday\" opened with 1 song missing. It is no longer on this computer."));
    EXPECT_EQ(barKey(), QStringLiteral("mix-restore-notice-bar"));
    ui.click(ui.find(QStringLiteral("mix-restore-notice-dismiss")));
    EXPECT_TRUE(barText().isEmpty());

    // Same notice and same host after a dismissal: silent. The other host dialled next gets it
    // afresh, this time left to run out after 30 s.
    restore(notice.toStdString());
    EXPECT_TRUE(barText().isEmpty());
    t.hostScope().sessionDials(QStringLiteral("192.168.1.9:6789"));
    restore(notice.toStdString());
    EXPECT_EQ(barKey(), QStringLiteral("mix-restore-notice-bar"));
    advance(ms(29'999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
}

TEST_F(MixToastsTest, NothingWithoutAMessageBarHost)
{
    // Has no overlay layer above it, so there is nowhere to put a bar; the give-up must be dropped
    // without a crash or a backlog.
    auto *orphan = new TapGiveUpToast(&t.mixStore(), {});
    ui.show(orphan);
    t.mixStore().recordTapGiveUp(QStringLiteral("transport_play"), QStringLiteral("busy"), std::nullopt, std::nullopt);
    WidgetHarness::flush();
    EXPECT_EQ(nearestOverlayLayer(orphan), nullptr);
    // Later, with a host, the earlier give-up is not shown after the fact.
    showWatchers();
    // The new watcher was attached after the give-up and takes it as already past.
    EXPECT_TRUE(barText().isEmpty());
}

} // namespace
