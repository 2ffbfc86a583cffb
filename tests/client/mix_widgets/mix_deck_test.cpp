/*
 * Sets the deck's play button and then the whole deck into known states and checks what they show
 * and what a press does. Control runs one way: a test changes the mix store or a DeckInputs,
 * passes the inputs on with setInputs, then reads the widget or clicks it. A press can end in a
 * callback logged in `calls`, in a frame on the fake transport, or in a message on the bar.
 * Stepping time with `advance` shows how long such a message stays.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "widgets/mix_deck/live_mix_strip.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"

#include <QLabel>
#include <QToolButton>

namespace {

// A full mix: the count has reached the limit of 10, and last_index 9 is the tenth section counted
// from 0.
const char *kLimitAtEnd = R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true,"at_end":true})";

class DeckTest : public MixWidgetTest
{
protected:
    // A null text hands the store a default-constructed JSON value, which is how the table test
    // clears the limit that an earlier row may have set.
    void setLimit(const char *text)
    {
        const json::value limit = text ? json::value(object(text)) : json::value();
        t.mixStore().setMixLimit(&limit);
    }

    /// The link's play and pause with recording cancel, start-then-play and gave-up callbacks.
    std::shared_ptr<DeckTransportActions> recordingActions()
    {
        auto actions = deckTransportActionsFor(screens(), nullptr, nullptr);
        // These callbacks replace the real ones and capture the fixture, so the actions must not
        // be called after the test that made them. Play and pause keep their link versions, so a
        // press on those still produces a frame.
        actions->cancel = [this] { calls << "cancel"; };
        actions->startThenPlay = [this] { calls << "startThenPlay"; };
        actions->clearGaveUp = [this] { calls << "clearGaveUp"; };
        return actions;
    }

    // Holds callback names in the order they ran. The table test empties it for each row.
    QStringList calls;
};

// Every row starts from the same base of height 56, four sections and an idle engine, then changes
// one thing. The button must turn that one change into a matching label, ring, tooltip and press.
TEST_F(DeckTest, PlayButtonFollowsTheFirstMatchingRow)
{
    struct Case
    {
        const char *name;
        // Runs before setInputs. It edits the inputs directly, or reaches the mix store through a
        // captured fixture.
        std::function<void(DeckInputs &)> arrange;
        const char *label;
        bool pause;
        const char *ring;
        bool enabled;
        const char *tooltip;
        const char *pressed; ///< the frame sent, the callback called, or the message shown
    };
    // Waking audio arrives by two routes with opposite results. A play held in the mix store's
    // wake state gives an enabled Pause, while a waking state in the inputs' health turns the
    // button off and shows the reason.
    const Case cases[] = {
        {"start queued, nothing playing", [](DeckInputs &in) { in.startQueued = true; }, "Cancel play", true,
         "deck-play-waiting", true, "", "cancel"},
        {"audio waking with a play held",
         [this](DeckInputs &) { t.mixStore().setAudioWakeState(true, QStringLiteral("waking"), 2); }, "Pause", true,
         "deck-play-waiting", true, "", "transport_pause"},
        {"playing a mix", [this](DeckInputs &) { t.mixStore().setEnginePlaying(true); }, "Pause", true, "", true, "",
         "transport_pause"},
        {"audio waking without a held play",
         [](DeckInputs &in) {
             // The health has to be filled before its audio state can be reached through the
             // arrow.
             in.health = DeckMixHealth{};
             in.health->audio.audioState = QStringLiteral("waking");
         },
         "Waking audio…", false, "deck-audio-waking", false, "Waking audio…", "Waking audio…"},
        {"no mix yet", [](DeckInputs &in) { in.sectionCount = 0; }, "Play", false, "", true, "", "startThenPlay"},
        {"at the length limit", [this](DeckInputs &) { setLimit(kLimitAtEnd); },
         "This mix is at its length limit. Start a new mix to keep playing.", false, "", false,
         "This mix is at its length limit. Start a new mix to keep playing.",
         "This mix is at its length limit. Start a new mix to keep playing."},
        {"otherwise", [](DeckInputs &) {}, "Play", false, "", true, "", "clearGaveUp,transport_play"},
    };
    // One button serves all the rows, so store state left by a row would leak into the next. The
    // limit is cleared at the top of the loop, playing and waking at the bottom.
    auto *button = new DeckPlayButton(screens());
    showInWindow(button, QSize(200, 56));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reconnecting per row keeps the frame counts apart: the "no mix yet" row expects
        // startThenPlay alone, although earlier rows sent transport_pause.
        FakeLinkTransport *transport = connectLink();
        setLimit(nullptr);
        calls.clear();
        DeckInputs in;
        in.height = 56;
        // Four sections mean a mix exists. With 0, the press goes to startThenPlay instead of a
        // plain play.
        in.sectionCount = 4;
        in.actions = recordingActions();
        c.arrange(in);
        button->setInputs(in);
        EXPECT_EQ(button->label(), QString::fromUtf8(c.label));
        EXPECT_EQ(button->showsPause(), c.pause);
        EXPECT_EQ(button->ringKey(), QString::fromUtf8(c.ring));
        EXPECT_EQ(button->off(), !c.enabled);
        // The object name changes with the state, so a lookup of "transportButton" finds the
        // button only while it can be pressed.
        EXPECT_EQ(button->objectName(), c.enabled ? "transportButton" : "transportPlayDisabled");
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(c.label));

        ui.click(button);
        // Callbacks come first, then frames in a fixed order. "clearGaveUp,transport_play"
        // therefore proves that both happened, not which came first.
        QStringList happened = calls;
        for (const char *action : {"transport_play", "transport_pause"}) {
            if (!transport->sentFrames(action).empty())
                happened << QString::fromUtf8(action);
        }
        // A button that is off still takes the click. It sends nothing and calls nothing, but puts
        // its reason on the bar.
        if (!c.enabled) {
            EXPECT_TRUE(happened.isEmpty()) << happened.join(',').toStdString();
            EXPECT_EQ(barText(), QString::fromUtf8(c.pressed));
            EXPECT_EQ(barKey(), "deck-play-off-reason");
            advance(ms(3000));
            EXPECT_EQ(barText(), QString()) << "the reason shows for 3 s";
        } else {
            EXPECT_EQ(happened.join(','), QString::fromUtf8(c.pressed));
        }
        t.mixStore().setEnginePlaying(false);
        t.mixStore().setAudioWakeState(false, QStringLiteral("ready"), std::nullopt);
    }
}

// Uses the link's own actions without connecting, so the play has nowhere to go. The message is
// still there at 1999 ms and gone at 2000 ms, a second sooner than the reason for an off button.
TEST_F(DeckTest, APressTheLinkCannotSendSaysSoFor2Seconds)
{
    auto *button = new DeckPlayButton(screens());
    showInWindow(button, QSize(200, 56));
    DeckInputs in;
    in.sectionCount = 4;
    in.actions = deckTransportActionsFor(screens(), nullptr, nullptr);
    button->setInputs(in); // never connected
    ui.click(button);
    EXPECT_EQ(barText(), "Not connected to the host. Try again once it's back.");
    advance(ms(1999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
}

TEST_F(DeckTest, DeckShowsWhatTheConnectionAndSpaceAllow)
{
    ControlsPanelController controller;
    MixDeckScope scope{.controller = &controller};
    ObservableDouble downbeat;
    auto *deck = new MixDeck(screens(), scope, &downbeat);
    showInWindow(deck, QSize(900, 56));
    connectLink();
    // With no target tempo set, the deck must still show a number, 120 BPM.
    t.mixStore().setTargetBpm(std::nullopt);
    DeckInputs in;
    in.height = 56;
    in.sectionCount = 4;
    in.actions = deckTransportActionsFor(screens(), nullptr, nullptr);
    deck->setInputs(in);

    auto *play = ui.findAs<DeckPlayButton>("transportButton", deck);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->circle(), 44);
    EXPECT_TRUE(ui.shows("deck-tempo"));
    EXPECT_EQ(ui.findAs<QLabel>("deck-tempo")->text(), "120 BPM");
    EXPECT_FALSE(ui.shows("deck-downbeat")) << "the downbeat is an expert's";
    EXPECT_TRUE(ui.findAs<QToolButton>("deck-controls")->text().contains("Controls"));
    EXPECT_FALSE(ui.findAs<QToolButton>("deck-undo")->isEnabled()) << "nothing to undo";

    t.expertMode().setEnabled(true);
    // Downbeat 12.7 must read 12, so the fraction is cut off and not rounded up to 13. The label
    // appears without another setInputs call.
    t.mixStore().updatePlaybackState(object(R"({"current_downbeat":12.7,"bpm":120})"), 0, 0);
    EXPECT_TRUE(ui.shows("deck-downbeat"));
    EXPECT_EQ(ui.findAs<QLabel>("deck-downbeat")->text(), "⬇ 12");

    in.height = 44;
    deck->setInputs(in);
    EXPECT_EQ(play->circle(), 36);

    // Narrow: no tempo and no word "Controls".
    ui.resize(QSize(599, 44));
    // At 599 wide the word "Controls" moves from the button's text to its tooltip, so the button
    // can still be identified.
    deck->setInputs(in);
    EXPECT_FALSE(ui.shows("deck-tempo"));
    EXPECT_FALSE(ui.findAs<QToolButton>("deck-controls")->text().contains("Controls"));
    EXPECT_EQ(ui.findAs<QToolButton>("deck-controls")->toolTip(), "Controls");

    // A guest: the tempo when roomy, nothing to press.
    ui.resize(QSize(900, 56));
    t.setGuest(true);
    deck->setInputs(in);
    EXPECT_FALSE(ui.shows("transportButton"));
    EXPECT_FALSE(ui.shows("deck-undo"));
    EXPECT_FALSE(ui.shows("deck-controls"));
    EXPECT_TRUE(ui.shows("deck-tempo"));

    // The tempo goes while the link is down.
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    // No setInputs call comes before this check: the deck has to follow the link status by itself.
    EXPECT_FALSE(ui.shows("deck-tempo"));
}

} // namespace
