/*
 * Checks the status strip of the deck: which text it shows, what it offers to click and which icon
 * leads it. The line depends on the mix store, the link, an invitation object and the current
 * downbeat, and the tests change these and read shownText(). The timed test moves the clock by
 * hand with advanceAlive(), so its turns are exact to the millisecond. StripTest sets up the
 * strip, and the parameterised icon test at the end builds on it and looks at the drawn pixels.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "widgets/mix_deck/deck_icons.h"
#include "widgets/mix_deck/live_mix_strip.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace {

/// An invitation line the test sets.
class FakeInvitation final : public DeckInvitation
{
public:
    void setInvitation(std::optional<QString> text)
    {
        // Stored before the signal goes out, so a listener that asks for the line in its slot gets
        // the new one.
        m_invitation = std::move(text);
        emit changed();
    }
    [[nodiscard]] std::optional<QString> invitationLine() const override { return m_invitation; }
    [[nodiscard]] std::optional<QString> mashupLine() const override { return std::nullopt; }

private:
    std::optional<QString> m_invitation;
};

class StripTest : public MixWidgetTest
{
protected:
    LiveMixStrip *showStrip(bool compact = false)
    {
        auto *strip = new LiveMixStrip(screens(), MixDeckScope{.invitation = &invitation}, &downbeat);
        showInWindow(strip, QSize(900, 56));
        LiveMixStripInputs in;
        in.height = 56;
        in.compact = compact;
        in.onStartNewMix = [this] { ++newMixes; };
        strip->setInputs(in);
        return strip;
    }
    void setLimit(const char *text)
    {
        const json::value limit = object(text);
        t.mixStore().setMixLimit(&limit);
    }

    FakeInvitation invitation;
    ObservableDouble downbeat;
    int newMixes = 0;
};

TEST_F(StripTest, NearTheLimitTakesTurnsWithTheOtherLine)
{
    LiveMixStrip *strip = showStrip();
    connectLink();
    // Both lines are there from the start: the invitation is set before the limit, so the turns
    // begin with the status at 0 ms, change at 4000, back at 10000 and again at 14000.
    invitation.setInvitation(QStringLiteral("Tap a vocal to try a mashup."));
    setLimit(R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true})");
    const QString status = QStringLiteral("This mix is almost at its length limit.");
    const QString other = QStringLiteral("Tap a vocal to try a mashup.");
    EXPECT_EQ(strip->shownText(), status);
    advanceAlive(ms(3999));
    EXPECT_EQ(strip->shownText(), status);
    advanceAlive(ms(1));
    EXPECT_EQ(strip->shownText(), other) << "the status shows 4 s";
    advanceAlive(ms(5999));
    EXPECT_EQ(strip->shownText(), other);
    advanceAlive(ms(1));
    EXPECT_EQ(strip->shownText(), status) << "the other line shows 6 s";

    // Another status text in between starts the turns again with the status.
    advanceAlive(ms(4000));
    ASSERT_EQ(strip->shownText(), other);
    t.mixStore().setAudioOutputDegraded(true);
    EXPECT_EQ(strip->shownText(), "No audio output device");
    // Had the old turns gone on, the other line would be up again after this, as it had only just
    // begun its 6 s.
    t.mixStore().setAudioOutputDegraded(false);
    EXPECT_EQ(strip->shownText(), status);
    advanceAlive(ms(3999));
    EXPECT_EQ(strip->shownText(), status);
    EXPECT_TRUE(ui.shows("mixLimitNewMixLink"));
    ui.click(ui.find("mixLimitNewMixLink"));
    EXPECT_EQ(newMixes, 1);
}

TEST_F(StripTest, ALinkThatIsDownSaysConnectingWithTheAddress)
{
    LiveMixStrip *strip = showStrip();
    t.mixStore().setWsServerAddress(QStringLiteral("studio.lan:6789"));
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    EXPECT_EQ(strip->shownText(), "Connecting…");
    EXPECT_TRUE(ui.findAs<QLabel>("live_mix_strip_text")->styleSheet().contains("#f44336"));
    EXPECT_EQ(ui.findAs<QLabel>("live_mix_strip_status_detail")->text(), "studio.lan:6789");
    EXPECT_FALSE(ui.shows("deck-status-action"));

    ui.click(ui.find("deck-status-read"));
    ASSERT_TRUE(strip->openDialog());
    EXPECT_EQ(ui.findAs<QLabel>("deck-status-dialog-text", strip->openDialog())->text(), "Connecting…");
    EXPECT_EQ(ui.findAs<QLabel>("deck-status-dialog-detail", strip->openDialog())->text(), "studio.lan:6789");
    ui.click(ui.find("deck-status-dialog-close", strip->openDialog()));
    EXPECT_FALSE(strip->openDialog());
}

TEST_F(StripTest, AGuestsLimitLineOffersNothing)
{
    LiveMixStrip *strip = showStrip();
    connectLink();
    t.setGuest(true);
    setLimit(R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true,"at_end":true})");
    EXPECT_EQ(strip->shownText(), "This mix is at its length limit. The host can start a new one.");
    EXPECT_FALSE(ui.shows("mixLimitNewMixLink"));
}

TEST_F(StripTest, RestartMixingSendsOneRequestAndKeepsItsNote)
{
    LiveMixStrip *strip = showStrip();
    FakeLinkTransport *transport = connectLink();
    // The health comes in as a link event, not through a setter, so the path from the link to the
    // strip is tested as well.
    transport->receive(
        object(R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":"degraded"})"));
    WidgetHarness::flush();
    ASSERT_EQ(strip->shownText(), "Mixing stopped.");
    auto *restart = ui.findAs<QPushButton>("deck-status-action");
    ASSERT_TRUE(restart);
    ui.click(restart);
    // The first click has disabled the button, so the second sends nothing.
    ui.click(restart);
    EXPECT_EQ(transport->sentFrames("start_worker").size(), 1u);
    EXPECT_EQ(transport->sentFrames("start_worker").front().at("worker"), "mix_manager");
    EXPECT_EQ(strip->shownText(), "Mixing stopped. Restarting…");
    EXPECT_FALSE(restart->isEnabled());

    reply(transport, "start_worker", object(R"({"status":"error","code":"spawn_failed"})"));
    EXPECT_EQ(strip->shownText(), "Mixing stopped. Couldn't restart mixing.");
    EXPECT_TRUE(logged("worker", "start_worker refused"));

    // The refusal made the button usable again. The pointer taken at the start still serves after
    // the text has changed twice, so the strip has to keep the button rather than make a new one.
    ui.click(restart);
    ASSERT_EQ(transport->sentFrames("start_worker").size(), 2u);
    reply(transport, "start_worker", object(R"({"status":"success"})"));
    // "Mixing stopped." is 15 characters long, so this rules out the text with and without its
    // note and leaves open what is shown instead.
    EXPECT_NE(strip->shownText().left(15), "Mixing stopped.") << "the link cleared the worker health";
}

TEST_F(StripTest, TheDialogClosesWhenItsStatusGoes)
{
    LiveMixStrip *strip = showStrip();
    connectLink();
    t.mixStore().setAudioOutputDegraded(true);
    ui.click(ui.find("deck-status-read"));
    // A QPointer, because the dialog may be deleted by the time it is checked; gone and merely
    // hidden both pass.
    QPointer<QDialog> dialog = strip->openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(ui.find("deck-status-dialog-action", dialog)->isEnabled());
    t.mixStore().setAudioOutputDegraded(false);
    WidgetHarness::flush();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_FALSE(strip->openDialog());
}

TEST_F(StripTest, ATickRebuildsOnlyWhenTheSongChanges)
{
    LiveMixStrip *strip = showStrip();
    connectLink();
    // Two songs of 8 downbeats: Alpha from 0 up to 8 and Beta from 8. Ticks at 1, 2.5 and 7.9 stay
    // in Alpha, and 8.1 is the first in Beta. Beta has no artists, so its line has no "by".
    ASSERT_TRUE(t.mixStore().updateMixContent(object(R"({"segments":[
        {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":120},
        {"compseg_index":1,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","bpm":120}],
        "clip_directory":{"a":{"title":"Alpha","artists":["Ann"]},"b":{"title":"Beta"}}})")));
    downbeat.setValue(0.5);
    EXPECT_EQ(strip->shownText(), "Alpha by Ann");
    // Read after the first song is up, so the rebuilds of the setup do not count.
    const int before = strip->rebuildCount();
    for (double at : {1.0, 2.5, 7.9})
        downbeat.setValue(at);
    EXPECT_EQ(strip->rebuildCount(), before);
    downbeat.setValue(8.1);
    EXPECT_EQ(strip->rebuildCount(), before + 1);
    EXPECT_EQ(strip->shownText(), "Beta");
}

} // namespace

struct IconCase
{
    const char *name;
    DeckIcon icon;
    // Given as 0xAARRGGBB with full alpha, since the pixels are compared after their alpha is set
    // to 0xFF.
    QRgb colour;
};

// Adds only the parameter interface, as StripTest already brings the gtest base class;
// TestWithParam would bring it a second time.
class StripIconTest : public StripTest, public ::testing::WithParamInterface<IconCase>
{
protected:
    // The names have to match those in the list at the end: an unknown one passes through and
    // leaves the strip as it was.
    void setLine(const std::string &name)
    {
        if (name == "link_down") {
            t.mixStore().setWsStatus(LinkStatus::Disconnected);
        } else if (name == "invitation") {
            connectLink();
            invitation.setInvitation(QStringLiteral("Tap a vocal to try a mashup."));
        } else if (name == "near_limit") {
            connectLink();
            setLimit(R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true})");
        } else if (name == "mixing_stopped") {
            connectLink()->receive(
                object(R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":"degraded"})"));
        }
        WidgetHarness::flush();
    }
};

TEST_P(StripIconTest, TheLineLeadsWithItsIconDrawnInItsColour)
{
    const IconCase &c = GetParam();
    showStrip();
    setLine(c.name);
    auto *view = dynamic_cast<DeckIconView *>(ui.find(QStringLiteral("live_mix_strip_icon")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->icon(), c.icon);
    // Drawn whatever fonts the computer has: no glyph that could come out as a missing-glyph box.
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to 0xFF before comparing, so 0x80F44336 counts as 0xFFF44336, but a
    // different shade does not count.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += (image.pixel(x, y) | 0xFF000000u) == c.colour;
    }
    EXPECT_GE(inked, 6);
}

// The case names become part of the test names, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, StripIconTest,
                         ::testing::Values(IconCase{"link_down", DeckIcon::CloudOff, 0xFFF44336},
                                           IconCase{"invitation", DeckIcon::PointingHand, 0xFF671DE7},
                                           IconCase{"near_limit", DeckIcon::StopCircle, 0xFF671DE7},
                                           IconCase{"mixing_stopped", DeckIcon::Warning, 0xFFF44336}),
                         [](const ::testing::TestParamInfo<IconCase> &row) { return std::string(row.param.name); });
