// The mix screens' controls against every answer that is not a plain success: an engine error, a
// refusal, a busy host and a malformed reply, over the real link and the stand-in engine on loopback.
// The screens get their shared objects as the program fills them, with the library's song browser and
// the tutorial's invitation as real callables: a callable freed twice aborts the process here.
#include "client/mix_widgets/mix_widget_fixture.h"

#include "engine_standin.h"

#include "services/engine_link/websocket_transport.h"
#include "services/tutorial/tutorial_controller.h"
#include "support/wait.h"
#include "widgets/library/browse_surface.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/tutorial/deck_invitation.h"

#include <QAbstractButton>

#include <functional>
#include <map>
#include <optional>

namespace {

enum class Reply { Error, Refusal, Busy, Malformed };

const char *nameOf(Reply reply)
{
    switch (reply) {
    case Reply::Error:
        return "Error";
    case Reply::Refusal:
        return "Refusal";
    case Reply::Busy:
        return "Busy";
    case Reply::Malformed:
        break;
    }
    return "Malformed";
}

/// What the engine answers every request of the action with, however often the link asks again.
json::object answerOf(Reply reply, const std::string &errorCode)
{
    switch (reply) {
    case Reply::Error:
        return {{"status", "error"}, {"code", errorCode}};
    case Reply::Refusal:
        return {{"status", "ignored"}};
    case Reply::Busy:
        return {{"status", "processing"}, {"retry_hint", 0}};
    case Reply::Malformed:
        break;
    }
    return {{"status", json::array{1, 2}},
            {"undone", 7},
            {"pieces_truncated", "many"},
            {"target_bpm", "fast"},
            {"code", json::object{{"nested", true}}}};
}

void answerAlways(EngineStandin &engine, const std::string &action, json::object fields)
{
    engine.setHandler(action, [fields](const json::object &) { return fields; });
}

/// Where a control of the mix screens lies.
enum class Place { Deck, ControlsPanel, VocalEditBar };

/// One control of the mix screens: the action it sends, where it is pressed, and the sentence each
/// answer ends in (none: the control only has to stay usable).
struct Control
{
    const char *name;
    std::string action;
    std::string errorCode;
    Place place;
    const char *key;
    std::map<Reply, QString> sentence;
};

class MixRepliesTest : public MixWidgetTest, public ::testing::WithParamInterface<std::tuple<int, Reply>>
{
public:
    MixRepliesTest()
        : MixWidgetTest(WebSocketTransport::factory())
        , tutorial(TutorialController::Inputs{&t.mixStatus(), &t.mixStore(), nullptr, &link, &t.preferences(), {}},
                   t.clock())
    {}

    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected() && t.mixStore().segments(); }));
        t.expertMode().setEnabled(true);
        // The host holds an edit to take back: a vocal of its mix extended.
        heldEdit.emplace(link.sendRequest(json::object{{"action", "extend_vocal_rect"},
                                                     {"lane", "line"},
                                                     {"rect_start_downbeat", 19.489},
                                                     {"rect_end_downbeat", 22.057},
                                                     {"clip_id", "avenue-of-engine-a10b6df9a23d"}}));
        ASSERT_TRUE(waitUntil([&] { return t.mixStore().undoLastAvailable(); }));
    }

    /// The screens' objects as the program fills them.
    [[nodiscard]] MixScreens programScreens()
    {
        MixScreens s = screens();
        s.stores.tutorial = &tutorial;
        s.browseSurface = browsePickerSurface(&t.clock(), nullptr, nullptr);
        s.makeInvitation = firstMashupInvitationFactory(s.stores, t.clock());
        return s;
    }

    /// The deck with its controls panel open, in a window.
    MixDeckHost *showDeck()
    {
        const MixScreens s = programScreens();
        EXPECT_TRUE(s.browseSurface && s.makeInvitation);
        MixDeckHostInputs in;
        in.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
        in.sectionCount = [] { return std::optional<int>(4); };
        auto *host = new MixDeckHost(s, true, &downbeat, std::move(in),
                                     [](QWidget *parent, const MixDeckScope &) { return new QWidget(parent); });
        showInWindow(host, QSize(1600, 1000));
        return host;
    }

    void openPanel()
    {
        ui.click(ui.find(QStringLiteral("deck-controls")));
        EXPECT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("dj-undo-edits")); }));
    }

    void clickKey(const QString &key)
    {
        auto *button = ui.findAs<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->isEnabled(); })) << key.toStdString();
        ui.click(button);
    }

    /// Shows the deck and presses the control where it lies.
    void press(const Control &control)
    {
        MixDeckHost *host = showDeck();
        if (control.place == Place::ControlsPanel)
            openPanel();
        if (control.place == Place::VocalEditBar) {
            showVocalEditUndoBar(host, programScreens(), VocalEditKind::Dismiss);
            WidgetHarness::flush();
        }
        clickKey(QString::fromLatin1(control.key));
    }

    EngineStandin engine;
    TutorialController tutorial;
    ObservableDouble downbeat;
    std::optional<QCoro::Task<json::object>> heldEdit;
};

const QString kUndoBusy = QStringLiteral("Couldn't undo that edit because the host is busy. Try again in a moment.");
const std::map<Reply, QString> kUndoSentences{
    {Reply::Error, QStringLiteral("Nothing left to undo.")},
    {Reply::Refusal, QStringLiteral("Only the host can change the mix.")},
    {Reply::Busy, kUndoBusy},
    {Reply::Malformed, QStringLiteral("Couldn't undo that edit. Try again.")},
};
const std::map<Reply, QString> kTargetBpmSentences{
    {Reply::Error, QStringLiteral("Couldn't set the target BPM. Try again.")},
    {Reply::Refusal, QStringLiteral("Couldn't set the target BPM. Try again.")},
    {Reply::Busy, QStringLiteral("Couldn't set the target BPM because the host is busy. Try again in a moment.")},
    {Reply::Malformed, QStringLiteral("Couldn't set the target BPM. Try again.")},
};

const std::vector<Control> &controls()
{
    static const std::vector<Control> table{
        {"DeckUndo", "undo_last_edit", "nothing_to_undo", Place::Deck, "deck-undo", kUndoSentences},
        {"PanelUndo", "undo_last_edit", "nothing_to_undo", Place::ControlsPanel, "dj-undo-edits", kUndoSentences},
        {"VocalBarUndo", "undo_last_edit", "nothing_to_undo", Place::VocalEditBar, "vocal_edit_undo_action",
         kUndoSentences},
        {"Play", "transport_play", "audio_unavailable", Place::Deck, "transportButton", {}},
        {"SkipAhead", "transport_seek_relative", "mix_unavailable", Place::ControlsPanel, "controls-skip-ahead", {}},
        {"JumpToDownbeat", "transport_seek_downbeat", "mix_unavailable", Place::ControlsPanel, "controls-jump-go", {}},
        {"TargetBpm", "set_target_bpm", "mix_unavailable", Place::ControlsPanel, "target-bpm-auto-switch",
         kTargetBpmSentences},
    };
    return table;
}

TEST_P(MixRepliesTest, EndsInItsSentenceWithoutACrash)
{
    const auto [index, reply] = GetParam();
    const Control &control = controls().at(static_cast<std::size_t>(index));
    answerAlways(engine, control.action, answerOf(reply, control.errorCode));

    press(control);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames(control.action).empty(); }))
        << "nothing sent for " << control.action;

    if (const auto sentence = control.sentence.find(reply); sentence != control.sentence.end()) {
        ASSERT_TRUE(waitUntil([&] { return barText() == sentence->second; }))
            << "shown: " << barText().toStdString();
    }
    // Whatever the answer, the screens go on: the flag of a running undo is down, the link is up,
    // and another undo can be asked for.
    ASSERT_TRUE(waitUntil([&] { return !undoInFlight.value(); }));
    EXPECT_TRUE(link.isConnected());
    answerAlways(engine, "undo_last_edit", answerOf(Reply::Error, "nothing_to_undo"));
    const std::size_t undos = engine.receivedFrames("undo_last_edit").size();
    clickKey(QStringLiteral("deck-undo"));
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("undo_last_edit").size() == undos + 1; }));
    EXPECT_TRUE(waitUntil([&] { return barText() == QStringLiteral("Nothing left to undo."); }))
        << barText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryControlAndAnswer, MixRepliesTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(controls().size())),
                                            ::testing::Values(Reply::Error, Reply::Refusal, Reply::Busy,
                                                              Reply::Malformed)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Reply>> &row) {
                             return std::string(controls().at(static_cast<std::size_t>(std::get<0>(row.param))).name)
                                    + nameOf(std::get<1>(row.param));
                         });

} // namespace
