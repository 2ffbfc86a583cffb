// The mix deck, its strip, the DJ controls panel and the undo bar, wide and narrow, rendered to the
// gallery folder.

#include "client/mix_widgets/mix_widget_fixture.h"
#include "gallery_support.h"
#include "widgets/dj_controls/dj_controls_panel.h"
#include "widgets/mix_deck/live_mix_strip.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/mix_inspector/mix_inspector.h"
#include "widgets/mix_page/mix_page.h"
#include "state/mix/job_stores.h"
#include "state/mix/playhead_controller.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/style/palette.h"

namespace {

// Renders the mix deck, its panels, the inspector and the mix page in chosen states, and saves a
// wide and a narrow picture of each. A test gives renderBoth an arrange step that shows a widget,
// connects the link and feeds the stores; the window is rendered as soon as that step returns. The
// stores belong to the fixture and last for the whole test, while a new widget is shown for each
// picture. A state set for one pair of pictures therefore carries into the next unless the test
// clears it.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

class MixScreensGallery : public MixWidgetTest
{
protected:
    // Shows a deck host whose content is a blank page, so the picture depends on the deck alone.
    // Code that looks a MixDeckHost up in the window needs this call first.
    MixDeckHost *showHost(QSize size)
    {
        MixDeckHostInputs in;
        const MixScreens s = screens();
        // The screens are captured by value because the callback is moved into the host and is
        // used after this function's local has gone.
        in.actions = [s] { return deckTransportActionsFor(s, nullptr, nullptr); };
        // Asks the fixture on each call instead of fixing the count when the host is built.
        in.sectionCount = [this] { return sections; };
        in.secondLine = [] { return std::optional<QString>(QStringLiteral("Evening · About 40 min built")); };
        auto *host = new MixDeckHost(s, false, &downbeat, std::move(in), [](QWidget *parent, const MixDeckScope &) {
            auto *page = new QWidget(parent);
            page->setAutoFillBackground(true);
            QPalette palette = page->palette();
            palette.setColor(QPalette::Window, Palette::surface);
            page->setPalette(palette);
            return page;
        });
        showInWindow(host, size);
        return host;
    }

    // Loads three segments of 8 downbeats each, covering 0 to 24, and puts the playhead at 2.5,
    // inside the first one. That segment uses clip a, which has a title and an artist; the other
    // two share clip b, which has a title only.
    void withSong()
    {
        // A failed assertion leaves only this function, so the calling test still goes on to
        // render.
        ASSERT_TRUE(t.mixStore().updateMixContent(object(R"({"segments":[
            {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":124},
            {"compseg_index":1,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","bpm":124},
            {"compseg_index":2,"start_downbeat":16,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","bpm":124}],
            "clip_directory":{"a":{"title":"Harbour Lights","artists":["Mara Quell"]},"b":{"title":"Glass"}}})")));
        t.mixStore().updatePlaybackState(object(R"({"current_downbeat":2.5,"bpm":124})"), 0, 0);
        // The host was given this observable, not the store's playback state, so both have to be
        // set to the same position.
        downbeat.setValue(2.5);
    }

    // Runs the arrange step once per size and adds the suffix to the name: "mix-deck-guest" gives
    // "mix-deck-guest-wide" and "mix-deck-guest-narrow". The step has to build its widget anew
    // each time, as the size is passed to nothing else.
    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    ObservableDouble downbeat;
    std::optional<int> sections = 3;
    InspectorActionSlot slot;
    RegenerateStore regenerate;
    // Built from the base fixture's store and clock, which exist before the members of this class
    // do.
    PlayheadController playhead{t.mixStore(), t.clock()};
};

TEST_F(MixScreensGallery, DeckStates)
{
    renderBoth(QStringLiteral("mix-deck-playing"), [this](QSize size) {
        showHost(size);
        connectLink();
        withSong();
        t.mixStore().setEnginePlaying(true);
    });
    renderBoth(QStringLiteral("mix-deck-compact"), [this](QSize size) {
        // Keeps the width of the pass but fixes the height, giving 1280 × 450 and 420 × 450.
        showHost(QSize(size.width(), 450));
        connectLink();
        withSong();
    });
    renderBoth(QStringLiteral("mix-deck-guest"), [this](QSize size) {
        showHost(size);
        connectLink();
        withSong();
        t.setGuest(true);
    });
    // Guest mode would otherwise carry over into the waking and limit pictures.
    t.setGuest(false);
    renderBoth(QStringLiteral("mix-deck-waking"), [this](QSize size) {
        showHost(size);
        connectLink();
        withSong();
        t.mixStore().setAudioWakeState(true, QStringLiteral("waking"), 3);
    });
    // Ends the wake state left by the narrow pass, so that the limit pictures show the deck awake.
    t.mixStore().setAudioWakeState(false, QStringLiteral("ready"), std::nullopt);
    renderBoth(QStringLiteral("mix-deck-at-limit"), [this](QSize size) {
        showHost(size);
        connectLink();
        withSong();
        // Index 9 is the last of 10 counted from zero, which agrees with at_end. These figures are
        // independent of the three segments loaded by withSong.
        const json::value limit = object(
            R"({"limit":10,"compseg_count":10,"last_index":9,"near_limit":true,"at_end":true})");
        t.mixStore().setMixLimit(&limit);
    });
}

TEST_F(MixScreensGallery, StripStatuses)
{
    // The link is never connected here; the address and the disconnected status are set straight
    // on the store.
    renderBoth(QStringLiteral("mix-strip-connecting"), [this](QSize size) {
        showHost(size);
        t.mixStore().setWsServerAddress(QStringLiteral("studio.lan:6789"));
        t.mixStore().setWsStatus(LinkStatus::Disconnected);
    });
    renderBoth(QStringLiteral("mix-strip-no-output"), [this](QSize size) {
        showHost(size);
        connectLink();
        t.mixStore().setAudioOutputDegraded(true);
    });
    t.mixStore().setAudioOutputDegraded(false);
    renderBoth(QStringLiteral("mix-strip-worker-stopped"), [this](QSize size) {
        showHost(size);
        FakeLinkTransport *transport = connectLink();
        // Worker health comes in as an event frame over the fake transport, so it takes the link's
        // own route to the stores.
        transport->receive(
            object(R"({"event":"worker_health_changed","worker":"mix_manager","worker_health":"degraded"})"));
    });
}

TEST_F(MixScreensGallery, ControlsPanel)
{
    struct Case
    {
        const char *name;
        bool expert;
        int height;
        int view;
    };
    const Case cases[] = {
        {"everyday", false, 800, 0},          {"everyday-short", false, 420, 0}, {"expert-tall", true, 1000, 0},
        {"expert-two-columns", true, 640, 0}, {"expert-tabs", true, 500, 0},
    };
    // Each case replaces the height and keeps the width of the pass: "expert-two-columns" is drawn
    // at 1280 × 640 and at 420 × 640. Expert mode is set before the host is built.
    for (const Case &c : cases) {
        t.expertMode().setEnabled(c.expert);
        renderBoth(QStringLiteral("dj-controls-") + QString::fromUtf8(c.name), [&](QSize size) {
            MixDeckHost *host = showHost(QSize(size.width(), c.height));
            FakeLinkTransport *transport = connectLink();
            withSong();
            t.mixStatus().applyFromWire(object(R"({"status":"success","compseg_count":3,
                "generation":{"mix_running":true,"generating":true,"surplus":2,"surplus_target":3,"playable_count":40},
                "playback":{"is_playing":true,"engine_reachable":true},"audio":{"stream_open":true}})"));
            // Opening the panel may queue a tempo query. The flush lets it go out, and it is
            // answered only if it was really sent, since a reply needs a request to belong to.
            host->scope().controller->toggle();
            WidgetHarness::flush();
            if (!transport->sentFrames("get_target_bpm").empty())
                reply(transport, "get_target_bpm", object(R"({"status":"success","mode":"fixed","target_bpm":126})"));
        });
        auto *host = ui.window()->findChild<MixDeckHost *>();
        // Closes the panel left open by the narrow pass before the next case changes expert mode.
        host->scope().controller->close();
    }
}

TEST_F(MixScreensGallery, UndoBar)
{
    renderBoth(QStringLiteral("vocal-edit-undo-bar"), [this](QSize size) {
        showHost(size);
        connectLink();
        withSong();
        showVocalEditUndoBar(ui.window()->findChild<MixDeckHost *>(), screens(), VocalEditKind::Extend);
    });
}

} // namespace

namespace {

// Gives the inspector tests a suite name of their own while reusing the helpers, slot and stores
// of the deck fixture.
class InspectorGallery : public MixScreensGallery
{};

TEST_F(InspectorGallery, EachBody)
{
    struct Case
    {
        const char *name;
        RollObjectKind kind;
        std::optional<int> compseg;
        std::optional<int> original;
    };
    const Case cases[] = {
        {"section", RollObjectKind::Compseg, 0, std::nullopt},
        {"transition", RollObjectKind::Transition, 1, std::nullopt},
        {"vocal", RollObjectKind::VocalRect, std::nullopt, std::nullopt},
        {"alternative-song", RollObjectKind::SecondaryMain, 0, 1},
    };
    for (const Case &c : cases) {
        renderBoth(QStringLiteral("mix-inspector-") + QString::fromUtf8(c.name), [&](QSize size) {
            ASSERT_TRUE(t.mixStore().updateMixContent(object(kInspectorMixContent)));
            SelectedRollObject selection;
            selection.kind = c.kind;
            selection.compseg = c.compseg;
            selection.original = c.original;
            // A vocal rectangle is found by lane and segment reference, so its case leaves compseg
            // empty. The other kinds carry a compseg, and the alternative song adds the index of
            // the original.
            if (c.kind == RollObjectKind::VocalRect) {
                selection.lane = "section";
                selection.segref = "s1";
            }
            auto *inspector = new MixInspector(screens(), InspectorStores{&slot, &regenerate}, selection, true, {},
                                               false);
            // The width is capped at 640, so the wide pass draws 640 × 700 and the narrow one 420
            // × 700.
            showInWindow(inspector, QSize(std::min(size.width(), 640), 700));
            connectLink();
        });
    }
}

TEST_F(InspectorGallery, MixPage)
{
    renderBoth(QStringLiteral("mix-page"), [&](QSize size) {
        MixPageInputs inputs;
        inputs.playhead = &playhead;
        auto *page = new MixPage(screens(), nullptr, inputs);
        showInWindow(page, size);
        connectLink();
        withSong();
    });
}

} // namespace
