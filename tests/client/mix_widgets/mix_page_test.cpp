/*
 * Tests the mix page as a whole: who owns the deck host, what happens to its selection and stores,
 * and how its piano roll follows the user's rights. The page takes a host scope from outside or
 * makes a host of its own. Mix content enters through the mix store, and the page's body compares
 * it with the current selection and speaks through the bar. A change of host replaces the body's
 * stores, so the tests read them from the page again after flushing pending work.
 */
#include "client/mix_widgets/mix_widget_fixture.h"

#include "kit/fatal_handler.h"
#include "state/host_scope.h"
#include "state/mix/job_stores.h"
#include "state/mix/playhead_controller.h"
#include "state/roll_page/roll_page_stores.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_page/mix_page.h"
#include "widgets/roll/piano_roll.h"

namespace {

class MixPageTest : public MixWidgetTest
{
protected:
    MixPageInputs inputs()
    {
        MixPageInputs in;
        in.playhead = &playhead;
        // Tab changes are just logged, so a test can check where the page wanted to go.
        in.selectTab = [this](const QString &label) { selected << label; };
        return in;
    }

    // Wraps the array in a mix content object and flushes, so that widgets have reacted on return.
    // A failed ASSERT leaves this helper alone; the calling test carries on.
    void content(const char *segments)
    {
        ASSERT_TRUE(t.mixStore().updateMixContent(object(std::string(R"({"segments":)") + segments + "}")));
        WidgetHarness::flush();
    }

    // The label is optional because the message for a vanished selection uses it, with a general
    // wording when there is none.
    static SelectedRollObject section(int index, std::optional<QString> label)
    {
        SelectedRollObject object;
        object.kind = RollObjectKind::Compseg;
        object.compseg = index;
        object.label = std::move(label);
        return object;
    }

    PlayheadController playhead{t.mixStore(), t.clock()};
    QStringList selected;
};

// A null scope means no host surrounds the page, so it has to make one, including the handler for
// its keys.
TEST_F(MixPageTest, AloneItMakesAHostWithKeysAndAPlayPauseDeck)
{
    auto *page = new MixPage(screens(), nullptr, inputs());
    showInWindow(page, QSize(1280, 800));
    FakeLinkTransport *transport = connectLink();
    ASSERT_TRUE(page->ownHost());
    ASSERT_TRUE(page->ownHost()->keyHandler());
    EXPECT_EQ(ui.window()->findChildren<MixDeckHost *>().size(), 1);

    // No start-then-play: with nothing built yet the press simply plays.
    EXPECT_TRUE(key(page, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_EQ(transport->sentFrames("transport_play").size(), 1u);

    // Its "start a new mix" asks for attention and leads Home.
    const json::value limit = object(R"({"limit":4,"compseg_count":4,"last_index":3,"near_limit":true,"at_end":true})");
    // Four of four sections used brings up the limit notice with its link to a new mix.
    t.mixStore().setMixLimit(&limit);
    ui.click(ui.find("mixLimitNewMixLink"));
    EXPECT_EQ(selected, QStringList{"Home"});
}

// The page is built by the host's own builder and receives the host's scope, so it must join that
// host and not nest another.
TEST_F(MixPageTest, InsideAHostItBuildsNoSecondOne)
{
    MixPage *page = nullptr;
    MixDeckHostInputs in;
    auto *host = new MixDeckHost(screens(), false, playhead.downbeat(), in,
                                 [&](QWidget *parent, const MixDeckScope &scope) {
                                     // Passing the scope is what marks the page as hosted. `page`
                                     // is captured by reference so that the test can reach the
                                     // widget made here.
                                     page = new MixPage(screens(), &scope, inputs(), parent);
                                     return page;
                                 });
    showInWindow(host);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->ownHost());
    EXPECT_EQ(ui.window()->findChildren<MixDeckHost *>().size(), 1);
    EXPECT_TRUE(host->scope().keyFocus->onKey) << "an active host page handles keys";

    // Turning into a guest must take the handler away at once, without rebuilding the page.
    t.setGuest(true);
    EXPECT_FALSE(host->scope().keyFocus->onKey) << "a guest's page listens to no keys";
}

TEST_F(MixPageTest, AVanishedSelectionIsToldForThreeSecondsAnOutOfWindowOneIsNot)
{
    auto *page = new MixPage(screens(), nullptr, inputs());
    showInWindow(page);
    connectLink();
    content(
        R"([{"compseg_index":3,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":120},
               {"compseg_index":4,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","bpm":120}])");
    RollSelection *selection = page->body()->stores().selection;

    // Section 1 lies before the window, which begins at 3. Its absence proves nothing about the
    // mix, so the selection is kept and marked as outside.
    selection->select(section(1, QStringLiteral("Harbour Lights")));
    content(
        R"([{"compseg_index":3,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":120}])");
    EXPECT_TRUE(barText().isEmpty()) << "outside the window: silent";
    EXPECT_TRUE(selection->outsideWindow());

    // Section 4 is missing while 3 and 5 are present. The window spans its place, so it really is
    // gone: the selection is dropped and the label announced.
    selection->select(section(4, QStringLiteral("Harbour Lights")));
    content(
        R"([{"compseg_index":3,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":120},
               {"compseg_index":5,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"c","bpm":120}])");
    EXPECT_EQ(barText(), "Harbour Lights is no longer in the mix");
    EXPECT_FALSE(selection->selected());
    advance(ms(3000));
    EXPECT_TRUE(barText().isEmpty());

    // Section 5 gives way to 6 within the window 3 to 6. Without a label the message says "That
    // selection".
    selection->select(section(5, std::nullopt));
    content(
        R"([{"compseg_index":3,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":120},
               {"compseg_index":6,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"c","bpm":120}])");
    EXPECT_EQ(barText(), "That selection is no longer in the mix");
}

TEST_F(MixPageTest, ANewHostGivesFiveNewStoresAndTheLinkTheNewRegenerateStore)
{
    auto *page = new MixPage(screens(), nullptr, inputs());
    showInWindow(page);
    FakeLinkTransport *transport = connectLink();
    // Copies the store pointers for comparison. After the host change the old ones are compared as
    // addresses and must not be followed.
    const MixPageStores before = page->body()->stores();
    // A QPointer becomes null when its object is destroyed, so it can be tested after the old
    // stores are gone.
    QPointer<QObject> oldRegenerate(before.regenerate);

    // Clearing the host scope makes the page replace its body. The flush lets that finish before
    // the new stores are read.
    t.hostScope().clear(QStringLiteral("test host change"));
    WidgetHarness::flush();
    const MixPageStores after = page->body()->stores();
    EXPECT_NE(after.selection, before.selection);
    EXPECT_NE(after.pickerOpen, before.pickerOpen);
    EXPECT_NE(after.survey, before.survey);
    EXPECT_NE(after.actionSlot, before.actionSlot);
    EXPECT_NE(after.regenerate, before.regenerate);
    EXPECT_FALSE(oldRegenerate) << "the old page's stores went with it";

    // The link's regenerate requests now move the new page's store.
    auto *store = after.regenerate;
    // The link is passed as a parameter, not captured: a coroutine's parameters live in its frame,
    // whereas captures would end with the temporary lambda.
    fireAndForget([](WebSocketService &l) -> QCoro::Task<> { co_await l.requestRegenerateCompseg(2); }(link));
    WidgetHarness::flush();
    // The store is running as soon as the request is out, with section 2 noted. The job's id
    // follows with the "computing" reply.
    EXPECT_TRUE(store->running());
    EXPECT_EQ(store->compsegIndex(), 2);
    reply(transport, "regenerate_compseg", object(R"({"status":"computing","progress_event_id":"p-1"})"));
    EXPECT_EQ(store->progressEventId(), QStringLiteral("p-1"));
}

} // namespace

namespace {

// Connection class and expert mode are both switched while the page stays open, and the roll must
// follow each change.
TEST_F(MixPageTest, TheRollFollowsTheConnectionClassAndExpertModeLive)
{
    auto *page = new MixPage(screens(), nullptr, inputs());
    showInWindow(page, QSize(1280, 800));
    connectLink();
    content(R"([{"compseg_index":0,"start_downbeat":0,"downbeats":16,"is_transition":false,"instrumental_clip_id":"a",
                 "main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"bpm":120}])");
    // Fetches the roll anew each time, because the body can be replaced. It gives null while there
    // is no body.
    const auto roll = [&] { return page->body() ? page->body()->roll() : nullptr; };
    ASSERT_TRUE(roll());
    EXPECT_FALSE(roll()->readOnly());
    EXPECT_FALSE(roll()->showsEndColumn());
    EXPECT_EQ(roll()->find(QStringLiteral("end_column")), nullptr);

    t.expertMode().setEnabled(true);
    WidgetHarness::flush();
    EXPECT_TRUE(roll()->showsEndColumn());
    EXPECT_NE(roll()->find(QStringLiteral("end_column")), nullptr);
    // The end column takes space from the lanes, so the visible width of the viewport must shrink
    // below the widget's width.
    EXPECT_LT(roll()->viewportStore().visibleWidth, roll()->width()) << "the column takes its lane's width";

    // The same page, now a guest's: nothing to steer, and no expert column either.
    t.setGuest(true);
    WidgetHarness::flush();
    EXPECT_TRUE(roll()->readOnly());
    EXPECT_FALSE(roll()->showsEndColumn());
    // Expert mode stayed on while the user was a guest, so the column returns as soon as the
    // rights do.
    t.setGuest(false);
    WidgetHarness::flush();
    EXPECT_FALSE(roll()->readOnly());
    EXPECT_TRUE(roll()->showsEndColumn());

    t.expertMode().setEnabled(false);
    WidgetHarness::flush();
    EXPECT_FALSE(roll()->showsEndColumn());
}

} // namespace
