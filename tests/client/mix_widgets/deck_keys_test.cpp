/*
 * Checks what the deck does with keys: Space plays, Escape closes the controls panel, and other
 * keys go to the live mix's handler. Most tests call showHost(), which shows a MixDeckHost and
 * then connects the fake link; before that the host and transport pointers are null, so press()
 * and plays() cannot be used. Key events mostly go straight to the host and the tests read whether
 * they were taken, while plays() counts the frames that reached the link. Several tests also check
 * which widget holds the focus, since that decides where a key arrives.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "widgets/dj_controls/dj_controls_panel.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const char *kLimitAtEnd = R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true,"at_end":true})";

class DeckKeysTest : public MixWidgetTest
{
protected:
    /// A host with keys around an empty page; connected.
    void showHost(QSize size = QSize(1280, 900))
    {
        MixDeckHostInputs in;
        const MixScreens s = screens();
        // The lambda holds its own copy of the screens, as the keys are pressed after this
        // function has returned.
        in.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
        in.sectionCount = [] { return std::optional<int>(4); };
        // The page is empty but for its name, which lets a test find it and put a button of its
        // own in it.
        host = new MixDeckHost(s, true, &downbeat, std::move(in), [](QWidget *parent, const MixDeckScope &) {
            auto *page = new QWidget(parent);
            page->setObjectName(QStringLiteral("page"));
            return page;
        });
        showInWindow(host, size);
        transport = connectLink();
    }

    // A running total for the connected link, so a test that expects nothing to happen checks that
    // the number stays the same.
    [[nodiscard]] std::size_t plays() const { return transport->sentFrames("transport_play").size(); }
    bool press(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        return key(host, QEvent::KeyPress, k, mods, repeat);
    }

    ObservableDouble downbeat;
    MixDeckHost *host = nullptr;
    FakeLinkTransport *transport = nullptr;
};

TEST_F(DeckKeysTest, SpacePressesPlayOnceForTheHostOnly)
{
    showHost();
    EXPECT_EQ(QApplication::focusWidget(), host->keyHandler()->focusNode()) << "the keys take focus when shown";
    EXPECT_TRUE(press(Qt::Key_Space));
    EXPECT_EQ(plays(), 1u);
    EXPECT_TRUE(press(Qt::Key_Space, Qt::NoModifier, true)) << "a repeat is swallowed";
    EXPECT_TRUE(key(host, QEvent::KeyRelease, Qt::Key_Space)) << "so is the key-up";
    EXPECT_EQ(plays(), 1u);

    // The button is off at the limit; the key still plays.
    const json::value limit = object(kLimitAtEnd);
    t.mixStore().setMixLimit(&limit);
    EXPECT_TRUE(ui.shows("transportPlayDisabled"));
    EXPECT_TRUE(press(Qt::Key_Space));
    EXPECT_EQ(plays(), 2u);

    // The count is looked at only after the keypad press: a total of 3 shows that none of these
    // four presses sent a play.
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        SCOPED_TRACE(held);
        EXPECT_FALSE(press(Qt::Key_Space, held));
    }
    EXPECT_TRUE(press(Qt::Key_Space, Qt::KeypadModifier)) << "the keypad flag is no modifier";
    EXPECT_EQ(plays(), 3u);

    t.setGuest(true);
    EXPECT_FALSE(press(Qt::Key_Space)) << "a guest's Space goes on to other handlers";
    EXPECT_EQ(plays(), 3u);
}

// The press counts as taken although no link can carry it; the message in the bar is what the user
// gets instead.
TEST_F(DeckKeysTest, SpaceWhileDisconnectedSaysSo)
{
    showHost();
    transport->end();
    WidgetHarness::flush();
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    // The ended connection is gone; the message says the press was not sent.
    EXPECT_TRUE(press(Qt::Key_Space));
    EXPECT_EQ(barText(), "Not connected to the host. Try again once it's back.");
}

TEST_F(DeckKeysTest, EscapeClosesThePanelEvenFromTheJumpFieldWhereSpaceDoesNothing)
{
    t.expertMode().setEnabled(true);
    showHost(QSize(1280, 1000));
    host->scope().controller->toggle();
    WidgetHarness::flush();
    auto *field = ui.findAs<QLineEdit>("controls-jump-field");
    ASSERT_TRUE(field);
    field->setFocus();
    WidgetHarness::flush();
    // The answer is not checked, as the field may well take the key itself; what counts is that no
    // play goes out.
    press(Qt::Key_Space);
    EXPECT_EQ(plays(), 0u);
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(host->scope().controller->open());
    EXPECT_FALSE(ui.shows("dj-queue-expanded-panel"));
    // No page placed the live mix's focus node, so the deck keys take focus back.
    EXPECT_EQ(QApplication::focusWidget(), host->keyHandler()->focusNode());
}

TEST_F(DeckKeysTest, OtherKeysGoToTheLiveMixHandler)
{
    showHost();
    LiveMixKeyFocus *focus = host->scope().keyFocus;
    EXPECT_FALSE(press(Qt::Key_1)) << "no handler: ignored";
    QList<int> seen;
    focus->onKey = [&](QKeyEvent *event) {
        // Noted before the answer is chosen, so Key_2 is in the list though it is ignored. The
        // Key_1 pressed before the handler was set is not.
        seen << event->key();
        return event->key() == Qt::Key_1 ? KeyAnswer::Handled : KeyAnswer::Ignored;
    };
    EXPECT_TRUE(press(Qt::Key_1));
    EXPECT_TRUE(press(Qt::Key_1, Qt::KeypadModifier));
    EXPECT_FALSE(press(Qt::Key_2));
    EXPECT_EQ(seen, (QList<int>{Qt::Key_1, Qt::Key_1, Qt::Key_2}));
}

TEST_F(DeckKeysTest, FocusComesBackWhenTheFocusedControlGoes)
{
    showHost();
    auto *button = new QPushButton(QStringLiteral("Gone soon"), ui.find("page"));
    button->show();
    button->setFocus();
    WidgetHarness::flush();
    ASSERT_EQ(QApplication::focusWidget(), button);
    delete button;
    WidgetHarness::flush();
    EXPECT_EQ(QApplication::focusWidget(), host->keyHandler()->focusNode());
    EXPECT_TRUE(press(Qt::Key_Space));
    EXPECT_EQ(plays(), 1u);
}

TEST_F(DeckKeysTest, SpaceReachesTheDeckWhileAPushButtonHasFocus)
{
    showHost();
    auto *button = new QPushButton(QStringLiteral("Mix"), ui.find("page"));
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, button, [&] { ++pressed; });
    button->show();
    ui.click(button);
    ASSERT_EQ(pressed, 1);
    ASSERT_EQ(QApplication::focusWidget(), button) << "the click left the focus on the button";

    // The key as the platform delivers it: to the window, which hands it to the focused button.
    QTest::keyClick(ui.window()->windowHandle(), Qt::Key_Space);
    WidgetHarness::flush();
    EXPECT_EQ(plays(), 1u);
    EXPECT_EQ(pressed, 1) << "the button is not pressed again";

    // A guest's deck takes no Space: the button has it.
    t.setGuest(true);
    QTest::keyClick(ui.window()->windowHandle(), Qt::Key_Space);
    WidgetHarness::flush();
    EXPECT_EQ(plays(), 1u);
    EXPECT_EQ(pressed, 2);
}

TEST_F(DeckKeysTest, AnInactiveHandlerTakesNothing)
{
    auto *guarded = new QWidget;
    bool active = false;
    DeckKeyHandler::Inputs inputs;
    const MixScreens s = screens();
    inputs.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
    // Asked through a reference to the local, so one assignment further down wakes the handler
    // without rebuilding it.
    inputs.isActive = [&] { return active; };
    ControlsPanelController controller;
    // Opened before the handler exists, so that the ignored Escape has an open panel to leave
    // alone and the later one has something to close.
    controller.toggle();
    auto *handler = new DeckKeyHandler(s, guarded, &controller, nullptr, inputs);
    showInWindow(guarded);
    transport = connectLink();
    handler->focusNode()->setFocus();
    WidgetHarness::flush();
    EXPECT_FALSE(key(guarded, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_FALSE(key(guarded, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_TRUE(controller.open());
    active = true;
    EXPECT_TRUE(key(guarded, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_FALSE(controller.open());
    EXPECT_TRUE(key(guarded, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_EQ(plays(), 1u);
}

} // namespace
