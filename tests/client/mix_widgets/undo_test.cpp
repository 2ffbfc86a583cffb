/*
 * Checks the undo of the last vocal edit from the three places that offer it: a row, a button on
 * the deck and the message bar shown after an edit. Each sends undo_last_edit over the link, and
 * while one request waits none of them may send another. The outcome comes back as a sentence in
 * the message bar, chosen from the reply or from the failure. The helpers feed the store and find
 * the bar's button.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/undo_edits.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

class UndoTest : public MixWidgetTest
{
protected:
    // Needs the store to accept the update. The ASSERT leaves only this helper, so the calling
    // test carries on after a failure.
    void undoAvailable(bool available)
    {
        ASSERT_TRUE(t.mixStore().updateMixContent(
            object(available ? R"({"undo_last_available":true})" : R"({"undo_last_available":false})")));
    }

    /// The bar's action button.
    QAbstractButton *barAction()
    {
        // Null when there is no layer, no current bar, or a bar without the Undo button, so a test
        // asserts it before clicking.
        MessageBar *bar = layer ? layer->currentBar() : nullptr;
        return bar ? bar->findChild<QAbstractButton *>(QStringLiteral("vocal_edit_undo_action")) : nullptr;
    }
};

TEST_F(UndoTest, TheRowOffersUndoOnlyWhenThereIsOne)
{
    auto *row = new UndoEditsRow(screens());
    showInWindow(row, QSize(400, 120));
    FakeLinkTransport *transport = connectLink();
    auto *button = ui.findAs<QPushButton>("dj-undo-edits");
    auto *hint = ui.findAs<QLabel>("dj-undo-edits-hint");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(hint->text(), "Nothing to undo. Swipe a vocal to edit.");
    // Cue mode changes only the wording of the hint. The button stays off because there is still
    // nothing to undo.
    t.mixStore().setCueMode(true);
    EXPECT_EQ(hint->text(), "Nothing to undo. Tap a vocal again to change it back.");

    undoAvailable(true);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(hint->isVisible());
    ui.click(button);
    EXPECT_FALSE(button->isEnabled()) << "disabled while the undo waits";
    // The kind in "undone" selects the sentence: "dismiss" means a dropped vocal has come back.
    reply(transport, "undo_last_edit", object(R"({"status":"completed","undone":{"kind":"dismiss"}})"));
    EXPECT_EQ(barText(), "Vocal brought back.");
    EXPECT_TRUE(button->isEnabled());
    advance(ms(3000));
    EXPECT_TRUE(barText().isEmpty()) << "results show for 3 s";
}

TEST_F(UndoTest, DeckButtonAndBarShareOneUndo)
{
    ControlsPanelController controller;
    ObservableDouble downbeat;
    auto *page = new QWidget;
    auto *deck = new MixDeck(screens(), MixDeckScope{.controller = &controller}, &downbeat, page);
    showInWindow(page, QSize(900, 300));
    FakeLinkTransport *transport = connectLink();
    DeckInputs in;
    in.sectionCount = 4;
    deck->setInputs(in);
    undoAvailable(true);
    auto *undo = ui.findAs<QToolButton>("deck-undo");
    ASSERT_TRUE(undo->isEnabled());
    ui.click(undo);
    EXPECT_FALSE(undo->isEnabled());

    showVocalEditUndoBar(page, screens(), VocalEditKind::Extend);
    EXPECT_EQ(barText(), "Extended that vocal.");
    EXPECT_EQ(barKey(), "vocal_edit_snackbar");
    ASSERT_TRUE(barAction());
    // The deck's request is still unanswered, so this click must send nothing and the count stays
    // at 1.
    ui.click(barAction());
    EXPECT_EQ(transport->sentFrames("undo_last_edit").size(), 1u) << "one undo at a time";

    // With pieces_truncated at 2 the undo was partial, and the bar says so instead of reporting a
    // full one.
    reply(transport, "undo_last_edit",
          object(R"({"status":"completed","pieces_truncated":2,"undone":{"kind":"extend"}})"));
    EXPECT_EQ(barText(), "Undid the part that had not played yet.");
    EXPECT_TRUE(undo->isEnabled());
}

// The failure sentence depends on the link status at the time the bar was shown, not at the time
// of the click.
TEST_F(UndoTest, TheBarShowsEightSecondsAndRemembersTheLinkAsItWas)
{
    struct Case
    {
        const char *name;
        bool connectedWhenShown;
        const char *sentence;
    };
    const Case cases[] = {
        {"connected when shown", true, "Couldn't undo that edit. Try again."},
        {"disconnected when shown", false, "Not connected to the host. Couldn't undo that edit."},
    };
    auto *page = new QWidget;
    showInWindow(page, QSize(600, 300));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.mixStore().setWsStatus(c.connectedWhenShown ? LinkStatus::Connected : LinkStatus::Disconnected);
        showVocalEditUndoBar(page, screens(), VocalEditKind::Dismiss);
        EXPECT_EQ(barText(), "Dropped that vocal.");
        // Both cases are disconnected by now, so the only difference left is the status set before
        // the bar appeared.
        t.mixStore().setWsStatus(LinkStatus::Disconnected);
        ui.click(barAction()); // the link was never dialled: the request fails at once
        WidgetHarness::flush();
        EXPECT_EQ(barText(), QString::fromUtf8(c.sentence));
        EXPECT_EQ(barKey(), "vocal_edit_undo_result");
        // A failed request has to release the shared flag, or the other places could not undo any
        // more.
        EXPECT_FALSE(undoInFlight.value());
        EXPECT_TRUE(logged("mix", "undo_last_edit from the vocal bar failed"));
        // Ten seconds outlast the 8 s of the bar with Undo, so that time does not run into the
        // next case.
        advance(ms(10'000));
    }

    showVocalEditUndoBar(page, screens(), VocalEditKind::ExtendStart);
    EXPECT_EQ(barText(), "That vocal starts sooner.");
    // 7999 ms and 1 ms more make the full 8 s.
    advance(ms(7999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty()) << "the bar with Undo shows 8 s";
}

} // namespace
