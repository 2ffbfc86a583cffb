// The mix screens' controls (the deck and its controls panel, the undo bar of a vocal edit, the
// inspector's edit verbs, the theme, the song requests) against every answer that is not a plain success: an engine
// error, a refusal, a busy host and a malformed reply, over the real link and the stand-in engine on
// loopback. Each ends in its sentence and the same control works again afterwards.
// The screens get their shared objects as the program fills them, with the library's song browser and
// the tutorial's invitation as real callables: a callable freed twice aborts the process here.
#include "client/mix_widgets/mix_widget_fixture.h"

#include "engine_standin.h"
#include "reply_kinds.h"

#include "services/engine_link/websocket_transport.h"
#include "services/tutorial/tutorial_controller.h"
#include "support/wait.h"
#include "widgets/library/browse_surface.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/mix_inspector/mix_inspector.h"
#include "widgets/theme_editor/mix_theme_editor.h"
#include "widgets/library/clip_list_panel.h"
#include "widgets/request_page/request_page.h"
#include "state/requests/request_store.h"
#include "main/app_stores.h"
#include "main/mix_session_wiring.h"
#include "state/mix/job_stores.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/tutorial/deck_invitation.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <map>
#include <optional>

namespace {

void answerAlways(EngineStandin &engine, const std::string &action, json::object fields)
{
    engine.setHandler(action, [fields](const json::object &) { return fields; });
}

class MixRepliesTest;

/// Which screen a control lies on; each is shown once per row and pressed again after the answer.
enum class Screen {
    Deck,
    ControlsPanel,
    VocalEditBar,
    VocalInspector,
    SectionInspector,
    SwitchInspector,
    ThemeEditor,
    RequestPage,
    RequestPageWithARequest
};

/// Where a screen writes its sentence.
enum class Says { Bar, InspectorNotice, ThemeVerdict, RequestBanner };

/// One control of the mix screens: the action it sends, where it is pressed, and the sentence each
/// answer ends in (none: the control only has to stay usable).
struct Control
{
    const char *name;
    std::string action;
    std::string errorCode;
    Screen screen;
    const char *key;
    std::map<Reply, QString> sentence;
    /// The control that asks again afterwards when the first one goes with its answer.
    const char *again = nullptr;
    /// The request page's panel that holds the control.
    std::optional<RequestPanelId> panel = std::nullopt;
};

class MixRepliesTest : public MixWidgetTest, public ::testing::WithParamInterface<RowAndReply>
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
        AppStores stores;
        stores.requests = &requests;
        wireMixSessionStores(stores, link);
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

    /// The inspector of a selection in the engine's mix, as the live view opens it.
    void showInspector(SelectedRollObject selection)
    {
        ASSERT_TRUE(waitUntil([&] { return t.mixStore().segments() && t.mixStore().segments()->size() == 4; }));
        auto *inspector =
            new MixInspector(programScreens(), InspectorStores{&slot, &regenerate}, selection, true, [] {}, false);
        showInWindow(inspector, QSize(1600, 1000));
        // The edit verbs follow the size of the window it now stands in.
        inspector->setSelection(std::move(selection), false);
        WidgetHarness::flush();
    }

    void show(Screen screen)
    {
        switch (screen) {
        case Screen::Deck:
            showDeck();
            return;
        case Screen::ControlsPanel:
            showDeck();
            ui.click(ui.find(QStringLiteral("deck-controls")));
            EXPECT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("dj-undo-edits")); }));
            return;
        case Screen::VocalEditBar:
            showVocalEditUndoBar(showDeck(), programScreens(), VocalEditKind::Dismiss);
            WidgetHarness::flush();
            return;
        case Screen::VocalInspector: {
            SelectedRollObject vocal;
            vocal.kind = RollObjectKind::VocalRect;
            vocal.lane = "section";
            // The last section's vocal, in a section with two rejected vocals.
            vocal.segref = "sr-330e87831d";
            showInspector(vocal);
            return;
        }
        case Screen::SectionInspector: {
            SelectedRollObject section;
            section.kind = RollObjectKind::Compseg;
            section.compseg = 3; // not yet played
            showInspector(section);
            return;
        }
        case Screen::SwitchInspector: {
            SelectedRollObject other;
            other.kind = RollObjectKind::SecondaryMain;
            other.compseg = 0;
            other.original = 1;
            showInspector(other);
            return;
        }
        case Screen::RequestPage:
        case Screen::RequestPageWithARequest: {
            RequestPageContext context;
            context.requests = &requests;
            context.mixStore = &t.mixStore();
            context.link = &link;
            context.clock = &t.clock();
            requestPage = new RequestPage(context);
            showInWindow(requestPage, QSize(1280, 720));
            fireAndForget(requests.loadAll());
            ASSERT_TRUE(waitUntil([&] { return requests.loaded(); }));
            WidgetHarness::flush();
            if (screen == Screen::RequestPageWithARequest) {
                // A song requested while the engine still takes requests.
                ui.click(ui.find(QStringLiteral("clip-tile-clip-1"), requestPage->panel(RequestPanelId::MainSongs)));
                ASSERT_TRUE(waitUntil([&] {
                    return ui.shows(QStringLiteral("clip-tile-clip-1"), requestPage->panel(RequestPanelId::MainRequests));
                }));
            }
            return;
        }
        case Screen::ThemeEditor: {
            MixThemeEditor::Env env;
            env.mixStore = &t.mixStore();
            env.link = &link;
            env.preferences = &t.preferences();
            env.clock = &t.clock();
            showInWindow(new MixThemeEditor(env, themeEditorInputsOf(t.mixStatus().status(), std::nullopt)));
            WidgetHarness::flush();
            return;
        }
        }
    }

    void clickKey(const QString &key)
    {
        auto *button = ui.findAs<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->isEnabled(); })) << key.toStdString();
        ui.click(button);
    }

    void press(const Control &control, bool again = false)
    {
        if (again && control.again) {
            clickKey(QString::fromLatin1(control.again));
            return;
        }
        if (control.screen == Screen::ThemeEditor && control.action == "set_theme") {
            auto *field = ui.findAs<QLineEdit>(QStringLiteral("mix-config-theme-field"));
            ASSERT_NE(field, nullptr);
            field->setText(QStringLiteral("late night disco"));
        }
        if (control.panel) {
            ui.click(ui.find(QString::fromLatin1(control.key), requestPage->panel(*control.panel)));
            return;
        }
        clickKey(QString::fromLatin1(control.key));
    }

    [[nodiscard]] QString said(Says where) const
    {
        const char *key = where == Says::InspectorNotice ? "inspector_notice"
                          : where == Says::RequestBanner ? "request-transient-error-text"
                                                         : "mix-config-theme-verdict";
        switch (where) {
        case Says::Bar:
            return barText();
        case Says::InspectorNotice:
        case Says::ThemeVerdict:
        case Says::RequestBanner:
            break;
        }
        return ui.shows(QString::fromLatin1(key)) ? ui.findAs<QLabel>(QString::fromLatin1(key))->text() : QString();
    }

    /// Whether the screen is free for the next press: no undo, inspector verb or theme still running.
    [[nodiscard]] bool settled() const
    {
        return !undoInFlight.value() && !slot.running() && !ui.shows(QStringLiteral("mix-config-theme-pending"));
    }

    /// Waits until the screen is free; a gesture the host keeps busy retries on the link's clock.
    [[nodiscard]] bool waitSettled()
    {
        return waitUntil([&] {
            if (settled())
                return true;
            advance(ms(250));
            return false;
        });
    }

    EngineStandin engine;
    TutorialController tutorial;
    ObservableDouble downbeat;
    InspectorActionSlot slot;
    RegenerateStore regenerate;
    RequestStore requests{t.clock(), t.hostScope()};
    QPointer<RequestPage> requestPage;
    std::optional<QCoro::Task<json::object>> heldEdit;
};

Says saysOf(Screen screen)
{
    switch (screen) {
    case Screen::VocalInspector:
    case Screen::SectionInspector:
    case Screen::SwitchInspector:
        return Says::InspectorNotice;
    case Screen::ThemeEditor:
        return Says::ThemeVerdict;
    case Screen::RequestPage:
    case Screen::RequestPageWithARequest:
        return Says::RequestBanner;
    case Screen::Deck:
    case Screen::ControlsPanel:
    case Screen::VocalEditBar:
        break;
    }
    return Says::Bar;
}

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

/// An edit verb of the inspector: the engine's code for a section already played, a refusal that
/// names the host when `hostOnly`, the busy host and the verb's own sentence for anything else.
std::map<Reply, QString> verbSentences(const char *phrase, const char *fallback, bool hostOnly,
                                       const char *error = "That section has already played.")
{
    const QString otherwise = QString::fromUtf8(fallback);
    return {
        {Reply::Error, QString::fromUtf8(error)},
        {Reply::Refusal, hostOnly ? QStringLiteral("Only the host can change the mix.") : otherwise},
        {Reply::Busy, QStringLiteral("Couldn't %1 because the host is busy. Try again in a moment.").arg(
                          QString::fromUtf8(phrase))},
        {Reply::Malformed, otherwise},
    };
}

/// A song request the engine did not take: the song moves back, and the page says so.
std::map<Reply, QString> requestSentences(const char *verb, const char *song)
{
    const QString action = QStringLiteral("%1 \"%2\"").arg(QString::fromUtf8(verb), QString::fromUtf8(song));
    const QString otherwise = QStringLiteral("Couldn't %1. Try again.").arg(action);
    return {{Reply::Error, otherwise},
            {Reply::Refusal, otherwise},
            {Reply::Busy, QStringLiteral("Couldn't %1 because the host is busy. Try again in a moment.").arg(action)},
            {Reply::Malformed, otherwise}};
}

const std::vector<Control> &controls()
{
    static const std::vector<Control> table{
        // The deck and its controls panel.
        {"DeckUndo", "undo_last_edit", "nothing_to_undo", Screen::Deck, "deck-undo", kUndoSentences},
        {"PanelUndo", "undo_last_edit", "nothing_to_undo", Screen::ControlsPanel, "dj-undo-edits", kUndoSentences},
        {"VocalBarUndo", "undo_last_edit", "nothing_to_undo", Screen::VocalEditBar, "vocal_edit_undo_action",
         kUndoSentences, "deck-undo"},
        {"Play", "transport_play", "audio_unavailable", Screen::Deck, "transportButton", {}},
        {"SkipAhead", "transport_seek_relative", "mix_unavailable", Screen::ControlsPanel, "controls-skip-ahead", {}},
        {"JumpToDownbeat", "transport_seek_downbeat", "mix_unavailable", Screen::ControlsPanel, "controls-jump-go",
         {}},
        {"TargetBpm", "set_target_bpm", "mix_unavailable", Screen::ControlsPanel, "target-bpm-auto-switch",
         kTargetBpmSentences},
        // The inspector of a vocal, of a section and of another main song.
        {"AdvanceVocal", "advance_mashup_vocal", "already_played", Screen::VocalInspector, "inspector_vocal_advance",
         verbSentences("switch that vocal", "Couldn't switch that vocal. Try again.", true)},
        {"DismissVocal", "dismiss_vocal_rect", "already_played", Screen::VocalInspector, "inspector_vocal_dismiss",
         verbSentences("reject that vocal", "Couldn't reject that vocal. Try again.", true)},
        {"ExtendVocal", "extend_vocal_rect", "already_played", Screen::VocalInspector, "inspector_vocal_extend",
         verbSentences("extend that vocal", "Couldn't extend that vocal. Try again.", true)},
        {"VocalAlternatives", "get_segmentref_alternatives", "already_played", Screen::VocalInspector,
         "inspector_vocal_alternatives",
         verbSentences("load the alternatives", "Couldn't load alternatives. Try again.", false)},
        {"RestoreVocal", "restore_vocal_segment", "already_played", Screen::VocalInspector, "inspector_restore_avenue-of-engine-a10b6df9a23d_10",
         verbSentences("restore that vocal", "Couldn't restore that vocal. Try again.", true)},
        {"Regenerate", "regenerate_compseg", "already_played", Screen::SectionInspector, "inspector_regenerate",
         verbSentences("regenerate that section", "Couldn't regenerate that section. Try again.", false)},
        {"SwitchMain", "switch_to_secondary_main", "no_secondary_mains", Screen::SwitchInspector,
         "inspector_switch_main",
         // A busy host ends a switch in its own sentence, as any answer without a known code does.
         {{Reply::Error, QStringLiteral("There's no other song to switch to in this section.")},
          {Reply::Refusal, QStringLiteral("Couldn't switch songs. Try again.")},
          {Reply::Busy, QStringLiteral("Couldn't switch songs. Try again.")},
          {Reply::Malformed, QStringLiteral("Couldn't switch songs. Try again.")}}},
        // The theme of the mix.
        {"SetTheme", "set_theme", "bad_theme", Screen::ThemeEditor, "mix-config-theme-apply",
         {{Reply::Error, QStringLiteral("The host refused this theme.")}}},
        {"ClearTheme", "clear_theme", "mix_unavailable", Screen::ThemeEditor, "mix-config-theme-clear", {}},
        // Song requests: a tap moves the song at once and back when the engine does not take it.
        {"AddRequest", "add_request", "request_limit", Screen::RequestPage, "clip-tile-clip-1",
         requestSentences("add", "Song 1"), nullptr, RequestPanelId::MainSongs},
        {"RemoveRequest", "remove_request", "request_limit", Screen::RequestPageWithARequest, "clip-tile-clip-1",
         requestSentences("remove", "Song 1"), nullptr, RequestPanelId::MainRequests},
    };
    return table;
}

TEST_P(MixRepliesTest, EndsInItsSentenceWithoutACrash)
{
    const auto [index, reply] = GetParam();
    const Control &control = controls().at(static_cast<std::size_t>(index));
    const Says where = saysOf(control.screen);
    answerAlways(engine, control.action, answerOf(reply, control.errorCode));

    show(control.screen);
    press(control);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames(control.action).empty(); }))
        << "nothing sent for " << control.action;

    if (const auto sentence = control.sentence.find(reply); sentence != control.sentence.end()) {
        ASSERT_TRUE(waitUntil([&] { return said(where) == sentence->second; }))
            << "shown: " << said(where).toStdString();
    }
    // Whatever the answer, the screen goes on: nothing is left running, the link is up, and the same
    // control asks again.
    ASSERT_TRUE(waitSettled());
    EXPECT_TRUE(link.isConnected());
    answerAlways(engine, control.action, answerOf(Reply::Error, control.errorCode));
    const std::size_t sent = engine.receivedFrames(control.action).size();
    press(control, true);
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames(control.action).size() > sent; }))
        << control.action << " not sent again";
    if (const auto sentence = control.sentence.find(Reply::Error); sentence != control.sentence.end()) {
        EXPECT_TRUE(waitUntil([&] { return said(where) == sentence->second; })) << said(where).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryControlAndAnswer, MixRepliesTest, everyRowAndReply(controls()),
                         namedByRowAndReply(&controls));

} // namespace
