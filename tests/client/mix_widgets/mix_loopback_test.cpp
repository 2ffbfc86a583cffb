// The mix screens over the real link against the stand-in engine on loopback.
#include "client/mix_widgets/mix_widget_fixture.h"

#include "engine_standin.h"

#include "services/engine_link/websocket_transport.h"
#include "state/mix/job_stores.h"
#include "state/roll_page/roll_page_stores.h"
#include "support/wait.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/mix_inspector/mix_inspector.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

// Gives the base fixture a real WebSocket transport instead of the fake one. Replies arrive in
// real time over a socket, so the tests poll with waitUntil where the fake-link tests step the
// clock or supply replies.
class MixOverLoopback : public MixWidgetTest
{
protected:
    MixOverLoopback()
        : MixWidgetTest(WebSocketTransport::factory())
    {}

    void SetUp() override
    {
        // The engine must be listening before its port is read for the connection below.
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        // Being connected is not enough: the tests work on the engine's mix, so this also waits
        // for the first segments to reach the store.
        ASSERT_TRUE(waitUntil([&] { return link.isConnected() && t.mixStore().segments(); }));
    }

    EngineStandin engine;
};

// Follows a press the whole way: click, frame, engine, playback push, store, button. The label
// changes when the push arrives.
TEST_F(MixOverLoopback, PlayIsAppliedAndThePlaybackPushTurnsTheButtonToPause)
{
    ObservableDouble downbeat;
    MixDeckHostInputs in;
    const MixScreens s = screens();
    // The screens are captured by value, so the callback does not depend on the local `s` when the
    // host calls it.
    in.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
    // Reports an existing mix of four sections, so the press is a plain play and not a start of a
    // new mix.
    in.sectionCount = [] { return std::optional<int>(4); };
    // The page inside the host is an empty widget, because the deck is what is tested.
    auto *host = new MixDeckHost(s, false, &downbeat, std::move(in),
                                 [](QWidget *parent, const MixDeckScope &) { return new QWidget(parent); });
    showInWindow(host, QSize(900, 300));
    auto *play = ui.findAs<DeckPlayButton>("transportButton", host);
    ASSERT_TRUE(play);
    ASSERT_EQ(play->label(), "Play");

    ui.click(play);
    // Waits for the engine to apply the play before looking at the button. If this fails, the
    // frame is at fault; if the next wait fails, the push back is.
    ASSERT_TRUE(waitUntil([&] { return engine.appliedCount("transport_play") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return play->showsPause(); })) << "the engine's playback push, not the click";
    EXPECT_EQ(play->label(), "Pause");
    EXPECT_TRUE(t.mixStore().playback().isPlaying);

    ui.click(play);
    ASSERT_TRUE(waitUntil([&] { return engine.appliedCount("transport_pause") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !play->showsPause(); }));
    EXPECT_EQ(play->label(), "Play");
}

TEST_F(MixOverLoopback, AnUndoAnsweredCompletedSaysWhatItTookBack)
{
    auto *row = new UndoEditsRow(screens());
    showInWindow(row, QSize(400, 120));
    // Tells the local store that an undo is available although the engine has no edit, so the
    // button can be pressed and the engine's "nothing left" answer is reached.
    ASSERT_TRUE(t.mixStore().updateMixContent(object(R"({"undo_last_available":true})")));
    auto *button = ui.findAs<QPushButton>("dj-undo-edits");

    ui.click(button); // nothing was edited yet
    ASSERT_TRUE(waitUntil([&] { return !barText().isEmpty(); }));
    EXPECT_EQ(barText(), "Nothing left to undo.");

    // A vocal of the engine's mix extended: the engine then offers its undo.
    const auto extend = link.sendRequest(json::object{{"action", "extend_vocal_rect"},
                                                      {"lane", "line"},
                                                      {"rect_start_downbeat", 19.489},
                                                      {"rect_end_downbeat", 22.057},
                                                      {"clip_id", "avenue-of-engine-a10b6df9a23d"}},
                                         std::chrono::seconds(120));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("extend_vocal_rect").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    ui.click(button);
    ASSERT_TRUE(waitUntil([&] { return barText() == "Extension undone."; })) << barText().toStdString();
    // One frame from the press that found nothing and one from the press that undid the extension.
    EXPECT_EQ(engine.receivedFrames("undo_last_edit").size(), 2u);
}

TEST_F(MixOverLoopback, RegenerateComputesShowsTheOptionsAndAppliesOne)
{
    RegenerateStore regenerate;
    InspectorActionSlot slot;
    // The link keeps a pointer to a store local to this test, so it must be reset at the end,
    // before the store goes out of scope.
    link.setRegenerateStore(&regenerate);
    SelectedRollObject section;
    section.kind = RollObjectKind::Compseg;
    section.compseg = 3;
    auto *inspector = new MixInspector(
        screens(), InspectorStores{&slot, &regenerate}, section, true, [] {}, false);
    showInWindow(inspector, QSize(1280, 800));
    // On failure, prints the keys found below the inspector, which shows what it built instead.
    ASSERT_TRUE(waitUntil([&] { return ui.shows("inspector_regenerate"); }))
        << WidgetHarness::keysBelow(inspector).join(", ").toStdString();

    ui.click(ui.find("inspector_regenerate"));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("regenerate_compseg").empty(); }));
    EXPECT_EQ(jsonInt(engine.receivedFrames("regenerate_compseg").front(), "compseg_index"), 3);
    // The first reply says only that the work is being computed. The options come later, so the
    // test waits for the store to be completed before counting them.
    ASSERT_TRUE(waitUntil([&] { return regenerate.completed(); }));
    EXPECT_EQ(regenerate.progressEventId(), QStringLiteral("regen-1")) << "the computing reply named the job";
    ASSERT_EQ(regenerate.alternatives().size(), 2u);
    WidgetHarness::flush();
    // The keys end in the options' seeds: applying the row 4102 sends rng_seed 4102 further down.
    EXPECT_TRUE(ui.shows("inspector_alt_4101"));
    EXPECT_TRUE(ui.shows("inspector_alt_4102"));

    ui.click(ui.find("inspector_alt_apply_4102"));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("apply_compseg_alternative").empty(); }));
    const json::object apply = engine.receivedFrames("apply_compseg_alternative").front();
    // The apply frame must carry the id of the job that produced the options, so the engine can
    // tell which set the seed belongs to.
    EXPECT_EQ(jsonString(apply, "progress_event_id"), "regen-1");
    EXPECT_EQ(jsonInt(apply, "rng_seed"), 4102);
    // Both marks have to go: the finished state and the job's id.
    ASSERT_TRUE(waitUntil([&] { return !regenerate.completed() && !regenerate.progressEventId(); }))
        << "an applied option leaves the job";
    link.setRegenerateStore(nullptr);
}

} // namespace
