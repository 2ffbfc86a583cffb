// The engine-backed rows over the real link on a fake connection and virtual time.
#include "client/settings_widgets/settings_fixture.h"

#include "widgets/settings/engine_rows.h"
#include "widgets/settings/settings_panel.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

// Drives the engine-backed settings rows from both ends: the test works the widgets like a user
// and answers for the host through a fake transport. A typical test mounts the rows, lets their
// first reads go out, answers or refuses these by action name, moves a control, then checks the
// frames sent, the widget state and the stored preferences. Mounting sets the transport that the
// reply and lookup helpers use, so it comes before them. A second fixture, derived from the first,
// mounts the whole settings panel in a short window to check how sliders and the scroll area share
// the wheel.
class EngineRowsTest : public SettingsWidgetTest
{
protected:
    // Makes a new link on each call, so a test that loops over cases gets a new transport each
    // time. The flush lets the rows send their first reads, so a caller can answer them straight
    // away.
    EngineRowsGroup *showRows()
    {
        transport = connectLink();
        auto *rows = new EngineRowsGroup(context());
        showInWindow(rows, QSize(560, 1200));
        WidgetHarness::flush();
        return rows;
    }
    // An error reply means the host turned the request down. It doesn't change the link status, so
    // a test that wants a lost link sets that separately.
    void refuse(const std::string &action) { reply(transport, action, json::object{{"status", "error"}}); }
    // Needs at least one frame of that action to have been sent, since it takes the last one
    // without checking for an empty list.
    [[nodiscard]] json::value lastSent(const std::string &action, const char *field) const
    {
        return transport->sentFrames(action).back().at(field);
    }
};

TEST_F(EngineRowsTest, EachRowReadsItsValueAfterItsFirstFrame)
{
    showRows();
    // Each read must go out exactly once, with no user action and before any of them is answered.
    for (const char *action : {"get_content_filter_strength", "get_prefer_english", "get_mix_quality", "get_variety",
                               "get_master_gain"})
        EXPECT_EQ(sentCount(action), 1u) << action;
    answer("get_content_filter_strength", {{"strength", 2.7}});
    answer("get_prefer_english", {{"enabled", false}});
    answer("get_variety", {{"variety", 0.5}});
    answer("get_master_gain", {{"master_gain_db", -12.0}});
    // Slider positions are whole numbers in tenths of the strength, so 2.0 sits at 20.
    EXPECT_EQ(slider(QStringLiteral("content-filter-slider"))->value(), 20); // 2.7 clamped to 2.0
    EXPECT_EQ(text(QStringLiteral("content-filter-readout")), QStringLiteral("2.0"));
    EXPECT_FALSE(toggle(QStringLiteral("prefer-english-switch"))->isChecked());
    // One position is 0.05 of variety, so 0.5 / 0.05 = 10.
    EXPECT_EQ(slider(QStringLiteral("variety-slider"))->value(), 10);
    EXPECT_EQ(text(QStringLiteral("master-gain-readout")), QStringLiteral("-12.0 dB"));
    EXPECT_FALSE(ui.shows(QStringLiteral("master-gain-loading")));
}

TEST_F(EngineRowsTest, NothingShowsForAGuestOrWithoutAConnection)
{
    // Guest status is set before the rows are built. The link is up in this test, so the status
    // alone has to hide the rows and hold back the read.
    t.setGuest(true);
    transport = connectLink();
    showInWindow(new EngineRowsGroup(context()));
    WidgetHarness::flush();
    for (const char *key : {"content-filter-slider", "prefer-english-switch", "mix-quality-slider", "variety-section",
                            "master-gain-row"})
        EXPECT_FALSE(ui.shows(QString::fromLatin1(key))) << key;
    EXPECT_EQ(sentCount("get_variety"), 0u);
}

TEST_F(EngineRowsTest, AFailedVarietyReadIsWordedByWhetherTheLinkIsStillUp)
{
    showRows();
    refuse("get_variety");
    EXPECT_EQ(text(QStringLiteral("variety-section")).isEmpty(), true);
    auto *section = ui.find(QStringLiteral("variety-section"));
    // Picks the failure line by how its text begins and skips hidden labels, so it returns an
    // empty string when no failure is on screen.
    const auto failureText = [&] {
        for (QLabel *label : section->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().startsWith(QStringLiteral("Couldn't read")))
                return label->text();
        }
        return QString();
    };
    EXPECT_EQ(failureText(), QStringLiteral("Couldn't read the variety setting. Try again."));
    EXPECT_FALSE(ui.shows(QStringLiteral("variety-slider")));

    ui.click(ui.find(QStringLiteral("variety-retry")));
    EXPECT_EQ(sentCount("get_variety"), 2u);
    // The link goes down while the retry's read is still out. The wording therefore has to come
    // from the status at the time of the failure, not from when the read was sent.
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    refuse("get_variety");
    EXPECT_EQ(failureText(), QStringLiteral("Couldn't read the variety setting. Not connected to the host."));
}

TEST_F(EngineRowsTest, VarietySendsTwoDecimals)
{
    showRows();
    answer("get_variety", {{"variety", 0.5}});
    // Position 7 is 7 × 0.05 = 0.35000000000000003.
    slider(QStringLiteral("variety-slider"))->setValue(7);
    WidgetHarness::flush();
    // An exact comparison is intended: the raw product 0.35000000000000003 would not equal 0.35,
    // so the value must be rounded before it is sent.
    EXPECT_EQ(lastSent("set_variety", "variety").as_double(), 0.35);
    // The slider is locked while its write is out, and the reply unlocks it.
    EXPECT_FALSE(slider(QStringLiteral("variety-slider"))->isEnabled());
    answer("set_variety", {{"variety", 0.35}});
    EXPECT_TRUE(slider(QStringLiteral("variety-slider"))->isEnabled());
    // In doubles 0.35 / 0.05 comes out just under 7, so a conversion that truncates would put the
    // slider at 6.
    EXPECT_EQ(slider(QStringLiteral("variety-slider"))->value(), 7);
}

TEST_F(EngineRowsTest, MasterVolume)
{
    showRows();
    // Until the read is answered there is no gain to show, so the row shows its loading state and
    // the slider can't be moved.
    EXPECT_TRUE(ui.shows(QStringLiteral("master-gain-loading")));
    EXPECT_FALSE(slider(QStringLiteral("master-gain-slider"))->isEnabled());
    answer("get_master_gain", {{"master_gain_db", 0.0}});
    QSlider *s = slider(QStringLiteral("master-gain-slider"));
    ASSERT_TRUE(s->isEnabled());

    // A release at the confirmed value sends nothing.
    dragTo(s, 60);
    EXPECT_EQ(sentCount("set_master_gain"), 0u);
    // Positions are decibels plus 60: 60 is 0 dB, 66 is +6 dB and 0 is -60 dB.
    dragTo(s, 66);
    EXPECT_EQ(lastSent("set_master_gain", "master_gain_db").as_double(), 6.0);
    answer("set_master_gain", {{"master_gain_db", 6.0}});
    EXPECT_EQ(text(QStringLiteral("master-gain-readout")), QStringLiteral("+6.0 dB"));
    dragTo(s, 0);
    answer("set_master_gain", {{"master_gain_db", -60.0}});
    // The lowest position is sent and confirmed as -60 dB, but the readout words it as silence.
    EXPECT_EQ(text(QStringLiteral("master-gain-readout")), QStringLiteral("-∞ dB"));
}

TEST_F(EngineRowsTest, AFailedWriteRestoresTheConfirmedValueWithANotice)
{
    enum class Change { ContentFilter, Variety, English, MixQuality };
    struct Case
    {
        const char *name;
        Change change;
        const char *action;
        const char *notice;
    } cases[] = {
        {"content filter", Change::ContentFilter, "set_content_filter_strength",
         "Couldn't update the content filter. Try again."},
        {"variety", Change::Variety, "set_variety", "Couldn't update the variety setting. Try again."},
        {"english", Change::English, "set_prefer_english", "Couldn't save the language preference. Try again."},
        {"mix quality", Change::MixQuality, "set_mix_quality", "Couldn't update mix quality. Try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showRows();
        // The confirmed values every case must return to: 0.5 is position 5 of the content filter,
        // 0.5 is position 10 of variety, and medium is position 2 of mix quality.
        answer("get_content_filter_strength", {{"strength", 0.5}});
        answer("get_prefer_english", {{"enabled", true}});
        answer("get_mix_quality", {{"mix_quality", "medium"}});
        answer("get_variety", {{"variety", 0.5}});
        switch (c.change) {
        case Change::ContentFilter:
            dragTo(slider(QStringLiteral("content-filter-slider")), 15);
            break;
        case Change::Variety:
            dragTo(slider(QStringLiteral("variety-slider")), 15);
            break;
        case Change::English:
            flip(QStringLiteral("prefer-english-switch"));
            // The switch moves before the host replies, so the later check that it is on again
            // proves a real restore.
            EXPECT_FALSE(toggle(QStringLiteral("prefer-english-switch"))->isChecked());
            break;
        case Change::MixQuality:
            dragTo(slider(QStringLiteral("mix-quality-slider")), 4);
            break;
        }
        refuse(c.action);
        EXPECT_EQ(barText(), QString::fromLatin1(c.notice));
        // All four rows are checked in every case, so a failed write must also leave its
        // neighbours alone.
        EXPECT_EQ(slider(QStringLiteral("content-filter-slider"))->value(), 5);
        EXPECT_EQ(slider(QStringLiteral("variety-slider"))->value(), 10);
        EXPECT_EQ(slider(QStringLiteral("mix-quality-slider"))->value(), 2);
        EXPECT_TRUE(toggle(QStringLiteral("prefer-english-switch"))->isChecked());
        // Takes the notice down before the next case puts up its own.
        layer->hideCurrent();
    }
}

TEST_F(EngineRowsTest, TheContentFilterIsLiveBeforeItsRead)
{
    showRows();
    QSlider *s = slider(QStringLiteral("content-filter-slider"));
    EXPECT_TRUE(s->isEnabled());
    EXPECT_EQ(s->value(), 0);
    // Setting a Qt slider to the value it already has emits no change signal, so the write checked
    // below has to come from the release. With no confirmed value yet, a release at 0 is still
    // sent.
    s->setValue(0);
    dragTo(s, 0);
    EXPECT_EQ(lastSent("set_content_filter_strength", "strength").as_double(), 0.0);
}

TEST_F(EngineRowsTest, MixQualityFallsBackToTheStoredTierAndReadsAgainOnReconnect)
{
    // Stored before the rows exist, so it is there to fall back on when the host refuses the read;
    // high is position 3.
    t.preferences().setString(QStringLiteral("tavolune_mix_quality"), QStringLiteral("high"));
    showRows();
    refuse("get_mix_quality");
    answer("get_content_filter_strength", {{"strength", 0.5}});
    QSlider *s = slider(QStringLiteral("mix-quality-slider"));
    EXPECT_EQ(s->value(), 3);
    dragTo(s, 3);
    EXPECT_EQ(sentCount("set_mix_quality"), 0u);

    // The flush between the two changes lets the drop be handled before the link returns.
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    WidgetHarness::flush();
    t.mixStore().setWsStatus(LinkStatus::Connected);
    WidgetHarness::flush();
    // The refused read is repeated after the reconnect, while the content filter, already
    // answered, is not read again.
    EXPECT_EQ(sentCount("get_mix_quality"), 2u);
    EXPECT_EQ(sentCount("get_content_filter_strength"), 1u);
}

TEST_F(EngineRowsTest, MixQualityPushesMoveTheSliderAndAreKept)
{
    showRows();
    answer("get_mix_quality", {{"mix_quality", "low"}});
    transport->receive(object(R"({"event":"mix_quality_changed","mix_quality":"very_high"})"));
    WidgetHarness::flush();
    EXPECT_EQ(slider(QStringLiteral("mix-quality-slider"))->value(), 4);
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), QStringLiteral("very_high"));

    // A tier the client doesn't know must change neither the slider nor the stored preference.
    transport->receive(object(R"({"event":"mix_quality_changed","mix_quality":"ultra"})"));
    WidgetHarness::flush();
    EXPECT_EQ(slider(QStringLiteral("mix-quality-slider"))->value(), 4);
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), QStringLiteral("very_high"));

    dragTo(slider(QStringLiteral("mix-quality-slider")), 1);
    // The write names its field "tier", while replies and pushed events use "mix_quality".
    EXPECT_EQ(lastSent("set_mix_quality", "tier").as_string(), "low");
    answer("set_mix_quality", {{"mix_quality", "low"}});
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), QStringLiteral("low"));
}

TEST_F(EngineRowsTest, AfterThePanelClosesALateReplyChangesNothingAndTheSlotIsClear)
{
    showRows();
    ASSERT_TRUE(link.mixQualityListener);
    delete ui.window();
    WidgetHarness::flush();
    // The link outlives the rows, so they must empty its listener slot when destroyed, or a later
    // push would call into a deleted object.
    EXPECT_FALSE(link.mixQualityListener);
    answer("get_mix_quality", {{"mix_quality", "high"}});
    answer("get_variety", {{"variety", 0.9}});
    transport->receive(object(R"({"event":"mix_quality_changed","mix_quality":"very_high"})"));
    WidgetHarness::flush();
    // The high reply and the very_high push would each have stored a tier, so an unset preference
    // shows that neither was acted on.
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), std::nullopt);
}

TEST_F(EngineRowsTest, AReadAskedDuringAReadLeadsToOneMore)
{
    showRows();
    refuse("get_variety");
    auto *retry = ui.find(QStringLiteral("variety-retry"));
    ui.click(retry);
    EXPECT_EQ(sentCount("get_variety"), 2u);
    // The link drops and returns while the retry's read is out: one more read follows it.
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    WidgetHarness::flush();
    t.mixStore().setWsStatus(LinkStatus::Connected);
    WidgetHarness::flush();
    // The reconnect must not start a second read beside the one still out. It is remembered and
    // sent once that one ends, here by a refusal.
    EXPECT_EQ(sentCount("get_variety"), 2u);
    refuse("get_variety");
    EXPECT_EQ(sentCount("get_variety"), 3u);
    answer("get_variety", {{"variety", 0.25}});
    EXPECT_EQ(slider(QStringLiteral("variety-slider"))->value(), 5);
}

} // namespace

namespace {

// Mounts the whole panel instead of the bare rows, since wheel handling only shows with a scroll
// area around the sliders.
class SettingsScrollTest : public EngineRowsTest
{
protected:
    /// The whole settings sheet in a window too short for it, with every row read.
    void showShortSheet()
    {
        transport = connectLink();
        showInWindow(new ShellSettingsPanel(context(), [] {}, [](const QString &) {}), QSize(560, 420));
        WidgetHarness::flush();
        answer("get_mix_quality", {{"mix_quality", "medium"}});
        answer("get_variety", {{"variety", 0.4}});
        body = ui.findAs<QScrollArea>(QStringLiteral("shell-settings-body"));
        ASSERT_NE(body, nullptr);
    }
    /// Scrolls the body until the slider is in view.
    QSlider *bringIntoView(const QString &key)
    {
        QSlider *s = slider(key);
        // EXPECT is used because the fatal ASSERT macros need a function returning void; callers
        // check the pointer themselves.
        EXPECT_NE(s, nullptr) << key.toStdString();
        if (s)
            body->ensureWidgetVisible(s, 0, 120);
        WidgetHarness::flush();
        return s;
    }
    QPointer<QScrollArea> body;
};

TEST_F(SettingsScrollTest, TheWheelOverAnUnfocusedSliderScrollsThePanelAndChangesNothing)
{
    showShortSheet();
    for (const char *key : {"variety-slider", "mix-quality-slider"}) {
        QSlider *s = bringIntoView(QString::fromLatin1(key));
        ASSERT_NE(s, nullptr);
        const int value = s->value();
        const int scrolled = body->verticalScrollBar()->value();
        // The wheel turns upwards below, so the panel needs room above it; at 0 it could not
        // scroll and the last check would fail.
        ASSERT_GT(scrolled, 0) << key << " lies below the first screen";
        ui.wheel(s, 1);
        EXPECT_EQ(s->value(), value) << key;
        EXPECT_LT(body->verticalScrollBar()->value(), scrolled) << key << ": the panel scrolls instead";
    }
    EXPECT_EQ(sentCount("set_variety"), 0u);
    EXPECT_EQ(sentCount("set_mix_quality"), 0u);
}

TEST_F(SettingsScrollTest, AFocusedSliderTakesTheWheel)
{
    showShortSheet();
    QSlider *s = bringIntoView(QStringLiteral("variety-slider"));
    ASSERT_NE(s, nullptr);
    // Focus is what makes the difference from the test above: the same wheel step now moves the
    // slider by one position and sends a write.
    s->setFocus(Qt::TabFocusReason);
    const int value = s->value();
    ui.wheel(s, 1);
    EXPECT_EQ(s->value(), value + 1);
    EXPECT_EQ(sentCount("set_variety"), 1u);
}

} // namespace
