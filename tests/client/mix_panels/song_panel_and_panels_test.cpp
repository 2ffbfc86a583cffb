/*
 * Checks three mix widgets in small windows: the song panel header, the side panel of alternatives
 * and the button that starts a new mix. Header data is built from the clip directory loaded into
 * the mix store, and its facts, labels and picture are compared. The alternatives panel reports
 * through callbacks, which the fixture turns into counters and lists that add up over a test. The
 * new mix button is driven by an attention object and by a start coroutine that the test holds
 * open. Labels and controls are looked up by object name, so those names are part of what is
 * tested.
 */
#include "client/mix_widgets/mix_widget_fixture.h"
#include "kit/fatal_handler.h"
#include "kit/one_shot.h"
#include "state/mix/inspector_text.h"
#include "state/mix/new_mix_attention.h"
#include "support/widgets/roll_fakes.h"
#include "widgets/alternatives_panel/alternatives_panel.h"
#include "widgets/mix_launcher/new_mix_button.h"
#include "widgets/song_panel/song_panel_header.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

/// A song and a speech recording beside the inspector's mix.
const char *kDirectoryMix = R"({"segments":[
    {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],
     "line_vocal_lines":[],"section_vocal_lines":[],"instrumental_clip_id":"a","bpm":120}],
  "clip_directory":{
    "a":{"title":"Alpha","version":"Live","artists":["Ann","Bo"],"bpm":121.5,"key":"A minor","camelot":"8A"},
    "k":{"title":"Keyed","key":"C major"},
    "s":{"title":"Talk","clip_kind":"speech","speech_source":"Radio","speech_date":"1969"},
    "p":{"title":"Speech Two","clip_kind":"speech","artists":["Dana"],"speech_date":"2001"}}})";

// Works from a store that already holds the four clips of the directory mix: two songs and two
// speech recordings.
class SongPanelTest : public MixWidgetTest
{
protected:
    // Uses EXPECT because ASSERT returns from the function and can't be used in a constructor.
    SongPanelTest() { EXPECT_TRUE(t.mixStore().updateMixContent(object(kDirectoryMix))); }

    // Shows a new header in its own window. The art source gets no service, so a picture can come
    // only from the given pictures.
    SongPanelHeader *showHeader(const SongPanelHeaderData &data, const RollPictureSource *pictures = nullptr)
    {
        auto *header = new SongPanelHeader(data, SongPanelArtSource{nullptr, pictures});
        showInWindow(header, QSize(480, 160));
        return header;
    }
    [[nodiscard]] QString textOf(const QString &key) const { return ui.findAs<QLabel>(key)->text(); }
};

TEST_F(SongPanelTest, HeaderFromTheClipDirectory)
{
    struct Case
    {
        const char *clip;
        // The tempo handed in by the caller. Unset falls back to the directory's, while 0 shows no
        // tempo at all.
        std::optional<double> bpm;
        // Empty when the clip is unknown; the title is then checked only for not being blank.
        const char *title;
        const char *artists;
        std::vector<std::pair<QString, QString>> facts;
    };
    // Clip a shows how the parts are joined: "Alpha" with version "Live" reads "Alpha (Live)", its
    // artists are separated by a comma, and the camelot code follows the key in brackets. Clip k
    // has no code and so no brackets. With 0.0 the tempo is left out rather than taken from the
    // directory's 121.5.
    const Case cases[] = {
        {"a", std::nullopt, "Alpha (Live)", "Ann, Bo",
         {{"part", "Mix section 2"}, {"bpm", "121.5 BPM"}, {"key", "Key A minor (8A)"}}},
        // A given tempo wins; 123.45 shows one decimal.
        {"a", 123.45, "Alpha (Live)", "Ann, Bo",
         {{"part", "Mix section 2"}, {"bpm", "123.5 BPM"}, {"key", "Key A minor (8A)"}}},
        {"a", 0.0, "Alpha (Live)", "Ann, Bo", {{"part", "Mix section 2"}, {"key", "Key A minor (8A)"}}},
        {"k", std::nullopt, "Keyed", "", {{"part", "Mix section 2"}, {"key", "Key C major"}}},
        // Missing from the directory: its fallback identity, no tempo or key unless given.
        {"zz-missing", std::nullopt, "", "", {{"part", "Mix section 2"}}},
        {"zz-missing", 90.0, "", "", {{"part", "Mix section 2"}, {"bpm", "90.0 BPM"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip);
        const SongPanelHeaderData data = songPanelHeaderForClip(&t.mixStore(), QString::fromUtf8(c.clip), 2,
                                                                QStringLiteral("Main song"), c.bpm);
        if (*c.title)
            EXPECT_EQ(data.title, QString::fromUtf8(c.title));
        else
            EXPECT_FALSE(data.title.isEmpty()) << "a placeholder stands in";
        EXPECT_EQ(data.artistLine, QString::fromUtf8(c.artists));
        // Compares the list as a whole, so the order of part, tempo and key counts, and so does a
        // fact that should be missing.
        EXPECT_EQ(songPanelFacts(data), c.facts);
    }
}

// A speech clip reads its artists as speakers and adds an origin made of source and date. Each of
// these may be missing, and its line must then be left out.
TEST_F(SongPanelTest, SpeechHeaderLines)
{
    // A speech clip without artists: no speaker line, still the badge and its origin.
    const SongPanelHeaderData talk = songPanelHeaderForClip(&t.mixStore(), "s", 0, QStringLiteral("Section vocals"));
    EXPECT_TRUE(talk.isSpeech);
    SongPanelHeader *header = showHeader(talk);
    EXPECT_FALSE(ui.shows(QStringLiteral("song_panel_speaker")));
    EXPECT_TRUE(ui.shows(QStringLiteral("song_panel_speech_badge")));
    // Source and date are joined by a comma; the next clip has a date but no source and shows it
    // without one.
    EXPECT_EQ(textOf(QStringLiteral("song_panel_speech_origin")), "Radio, 1969");
    // The label for screen readers runs role, badge, title, origin and section. The missing
    // speaker leaves no gap or stray comma.
    EXPECT_EQ(header->spokenLabel(), "Section vocals, Speech, Talk, Radio, 1969, Mix section 0");

    const SongPanelHeaderData spoken = songPanelHeaderForClip(&t.mixStore(), "p", 1, QStringLiteral("Vocals"));
    showHeader(spoken);
    EXPECT_EQ(textOf(QStringLiteral("song_panel_speaker")), "Spoken by Dana");
    EXPECT_EQ(textOf(QStringLiteral("song_panel_speech_origin")), "2001") << "the date alone";

    // Speech facts are dropped for songs even when the directory names them.
    SongPanelHeaderData song = talk;
    // Only the flag changes; the source "Radio" and the date "1969" are still set, so the flag
    // alone suppresses the origin.
    song.isSpeech = false;
    EXPECT_EQ(songPanelSpeechOrigin(song), std::nullopt);
    SongPanelHeaderData none = talk;
    // With both parts gone the result is no value instead of an empty string.
    none.speechSource.reset();
    none.speechDate.reset();
    EXPECT_EQ(songPanelSpeechOrigin(none), std::nullopt);
}

TEST_F(SongPanelTest, ArtFromTheLiveViewsPicturesWithoutTheService)
{
    FakePictures pictures;
    showHeader(songPanelHeaderForClip(&t.mixStore(), "a", 0, QStringLiteral("Main song")), &pictures);
    QWidget *art = ui.find(QStringLiteral("song_panel_art"));
    ASSERT_TRUE(art);
    EXPECT_EQ(art->size(), QSize(48, 48));
    const QImage drawn = art->grab().toImage();
    // (24, 24) is the middle of the 48 px square. It is compared with a pixel of the source
    // picture, which a placeholder would not match.
    EXPECT_EQ(drawn.pixelColor(24, 24), pictures.picture("a").pixelColor(32, 32)) << "the picture covers the square";
}

// ---- alternatives panel ----

class AlternativesPanelTest : public MixWidgetTest
{
protected:
    // Counts calls of onClose. The panel only reports the wish to close and stays up, which lets
    // one test close it several times.
    int closes = 0;
    int retries = 0;
    // Ranks of the picked rows, in the order of the picks.
    std::vector<int> selected;
    // Records the reject and restore calls with their rank, so their order can be checked too.
    std::vector<QString> actions;

    // Gives a panel with no rows, no error and no loading, which is the empty state; tests add
    // what they need. The callbacks point back into the fixture.
    AlternativesPanelInputs inputs()
    {
        AlternativesPanelInputs in;
        in.target.compsegIndex = 3;
        in.target.segmentrefIndex = 0;
        in.target.label = QStringLiteral("Voice");
        in.onClose = [this] { ++closes; };
        in.onRetry = [this] { ++retries; };
        in.onSelect = [this](const AlternativeItem &item) { selected.push_back(item.rank); };
        return in;
    }

    // One row of each kind: a normal one that can be rejected, a rejected one that can be
    // restored, and one out of reach without any action.
    [[nodiscard]] std::vector<AlternativeItem> items()
    {
        AlternativeItem best;
        // Ranks count from 0, but the row shows them from 1, so this one reads "#1".
        best.rank = 0;
        best.title = QStringLiteral("Next best, same song");
        best.label = QStringLiteral("Voice #2");
        best.score = 0.914;
        best.nextBestSameSong = true;
        best.reject = [this] { actions.push_back(QStringLiteral("reject 0")); };
        AlternativeItem rejected;
        rejected.rank = 1;
        rejected.title = QStringLiteral("Rejected");
        rejected.label = QStringLiteral("Other #0");
        rejected.rejected = true;
        rejected.restore = [this] { actions.push_back(QStringLiteral("restore 1")); };
        AlternativeItem far;
        far.rank = 2;
        far.title = QStringLiteral("Alternative");
        far.label = QStringLiteral("Far #4");
        far.disabled = true;
        // The reason is derived from an engine-style object, so the row test also covers how
        // out_of_reach turns into its sentence.
        far.disabledReason = vocalAlternativeDisabledReason(object(R"({"out_of_reach":true})"));
        return {best, rejected, far};
    }

    // Puts the panel over an owner widget that is already on screen and returns it after its first
    // layout.
    AlternativesPanel *showPanel(AlternativesPanelInputs in, int windowWidth = 1200)
    {
        auto *owner = new QWidget;
        owner->setObjectName(QStringLiteral("panel_owner"));
        QWidget *window = showInWindow(owner, QSize(windowWidth, 700));
        auto *panel = new AlternativesPanel(std::move(in), nullptr, nullptr, owner);
        // Needed because Qt does not show a child that is added to a parent already visible.
        panel->show();
        WidgetHarness::flush();
        // The panel widget covers the whole owner, scrim included; the visible side sheet is the
        // inner panel().
        EXPECT_EQ(panel->geometry(), owner->rect());
        (void)window;
        return panel;
    }

    // Sends a mouse event with a time stamp chosen by the test, since a fling is told from a drag
    // by its speed. The event goes straight to the given widget, and the position is in that
    // widget's coordinates.
    void sendMouse(QWidget *to, QEvent::Type type, QPointF at, std::uint64_t stampMs)
    {
        const QPointF global = to->mapToGlobal(at);
        // A release reports no button as held, the way Qt does for a real one.
        QMouseEvent event(type, at, at, global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(stampMs);
        QApplication::sendEvent(to, &event);
        WidgetHarness::flush();
    }
};

TEST_F(AlternativesPanelTest, WidthFollowsTheWindowWithinBounds)
{
    // 360 of 1200 is 30 %. The same share would give 240 at 800 and 600 at 2000, so these two
    // cases show the lower bound of 280 and the upper bound of 420.
    const std::pair<int, int> cases[] = {{1200, 360}, {800, 280}, {2000, 420}};
    for (const auto &[window, width] : cases) {
        SCOPED_TRACE(window);
        AlternativesPanel *panel = showPanel(inputs(), window);
        EXPECT_EQ(panel->panel()->width(), width);
        EXPECT_EQ(panel->panel()->height(), panel->height());
    }
}

TEST_F(AlternativesPanelTest, FiveWaysToCloseAndATapInsideIsNotOne)
{
    AlternativesPanel *panel = showPanel(inputs());
    // Without the focus, Escape would not reach the panel.
    EXPECT_EQ(QApplication::focusWidget(), panel) << "the panel takes the focus when shown";
    EXPECT_FALSE(key(panel, QEvent::KeyPress, Qt::Key_Space)) << "other keys go on";
    EXPECT_FALSE(key(panel, QEvent::KeyPress, Qt::Key_Return));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(key(panel, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_EQ(closes, 1);

    // The panel sits at the left and is 360 px wide here, so x = 100 is inside it and x = 900
    // below is on the scrim.
    ui.click(panel->panel(), QPoint(100, 300));
    EXPECT_EQ(closes, 1) << "a tap inside the panel";
    ui.clickAt(QPoint(900, 300));
    EXPECT_EQ(closes, 2) << "the scrim";
    ui.click(ui.find(QStringLiteral("alternatives_panel_close")));
    EXPECT_EQ(closes, 3);
    ui.click(ui.find(QStringLiteral("alternatives_panel_cancel")));
    EXPECT_EQ(closes, 4);
    // Escape still closes while one of the panel's own controls has the focus.
    ui.find(QStringLiteral("alternatives_panel_close"))->setFocus();
    EXPECT_TRUE(key(panel, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_EQ(closes, 5);
    // Takes one off the count, so that the fling below brings it to 5 again.
    closes = 4;

    // A slow drag to the left, then a fling.
    QWidget *body = panel->panel();
    // 20 px in 200 ms is 100 px/s, too slow to be a fling.
    sendMouse(body, QEvent::MouseButtonPress, {300, 200}, 1000);
    sendMouse(body, QEvent::MouseMove, {290, 200}, 1100);
    sendMouse(body, QEvent::MouseButtonRelease, {280, 200}, 1200);
    EXPECT_EQ(closes, 4);
    // 100 px in 80 ms is 1250 px/s to the left, which closes the panel.
    sendMouse(body, QEvent::MouseButtonPress, {300, 200}, 2000);
    sendMouse(body, QEvent::MouseMove, {260, 200}, 2040);
    sendMouse(body, QEvent::MouseButtonRelease, {200, 200}, 2080);
    EXPECT_EQ(closes, 5);
    // A fast drag to the right does not close.
    sendMouse(body, QEvent::MouseButtonPress, {100, 200}, 3000);
    // 200 px in 50 ms is faster than the fling above, so only the direction keeps the panel open.
    sendMouse(body, QEvent::MouseButtonRelease, {300, 200}, 3050);
    EXPECT_EQ(closes, 5);
}

// A row reacts to taps and the panel to flings. A gesture that begins on a row must end up as one
// of the two or neither, never as both.
TEST_F(AlternativesPanelTest, AFlingThatStartsOnARowClosesWithoutPicking)
{
    AlternativesPanelInputs in = inputs();
    in.items = items();
    showPanel(std::move(in));
    QWidget *row = ui.find(QStringLiteral("alternative_row_0"));
    QWidget *title = ui.find(QStringLiteral("alternative_row_0_title"));
    // The press lands on the title label inside the row, where a finger would usually hit; the
    // move and the release then go to the row.
    sendMouse(title, QEvent::MouseButtonPress, {40, 5}, 1000);
    sendMouse(row, QEvent::MouseMove, {30, 10}, 1030);
    sendMouse(row, QEvent::MouseButtonRelease, {5, 10}, 1060);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(selected.empty());
    // A slow drag along a row is neither a fling nor a pick.
    sendMouse(row, QEvent::MouseButtonPress, {200, 10}, 2000);
    // 50 px in a whole second is far too slow for a fling, yet too far for a tap.
    sendMouse(row, QEvent::MouseButtonRelease, {150, 10}, 3000);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(selected.empty());
}

// Covers what a row shows and what it lets through: a tap picks it only if it is neither rejected
// nor disabled, and its buttons act without picking it.
TEST_F(AlternativesPanelTest, RowsRankInertRowsAndActions)
{
    AlternativesPanelInputs in = inputs();
    in.items = items();
    showPanel(std::move(in));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternative_row_0_rank"))->text(), "#1");
    // The score of 0.914 is shown with two decimals.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternative_row_0_score"))->text(), "0.91");
    // The two lines come from the target set in inputs(): section 3 and mash 0, then the label.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_subtitle"))->text(), "Mix section 3, mash 0\nVoice");

    ui.click(ui.find(QStringLiteral("alternative_row_0")));
    EXPECT_EQ(selected, std::vector<int>{0});
    // Rejected and out-of-reach rows are faded and do nothing when tapped.
    for (const QString &row : {QStringLiteral("alternative_row_1"), QStringLiteral("alternative_row_2")}) {
        SCOPED_TRACE(row.toStdString());
        // The point lies on the row itself and not on its restore button; otherwise the list of
        // actions below would hold a second restore.
        ui.click(ui.find(row), QPoint(20, 10));
        EXPECT_EQ(selected.size(), 1u);
        // The fading is a graphics effect on the row, so a usable row must have none.
        EXPECT_NE(ui.find(row)->graphicsEffect(), nullptr);
    }
    EXPECT_EQ(ui.find(QStringLiteral("alternative_row_0"))->graphicsEffect(), nullptr);
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternative_row_2_disabled_reason"))->text(),
              "Too far from this song's tempo to play.");
    // A button is there only if its callback was set: row 1 can be restored but not rejected, and
    // row 0 the other way round.
    EXPECT_FALSE(ui.shows(QStringLiteral("alternative_row_1_reject")));
    EXPECT_FALSE(ui.shows(QStringLiteral("alternative_row_0_restore")));
    EXPECT_FALSE(ui.shows(QStringLiteral("alternative_row_2_reject"))) << "no action was given";
    ui.click(ui.find(QStringLiteral("alternative_row_1_restore")));
    ui.click(ui.find(QStringLiteral("alternative_row_0_reject")));
    // In the order of the clicks, restore first, with one call for each.
    EXPECT_EQ(actions, (std::vector<QString>{"restore 1", "reject 0"}));
    EXPECT_EQ(selected.size(), 1u) << "the row's buttons are not a pick";
}

// The body shows one state at a time. Going from one to the next must also remove what belonged to
// the state before, such as the retry button.
TEST_F(AlternativesPanelTest, LoadingErrorAndEmptyBodies)
{
    AlternativesPanelInputs loading = inputs();
    loading.loading = true;
    showPanel(loading);
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_loading"))->text(), "Searching for alternatives…");
    EXPECT_TRUE(ui.shows(QStringLiteral("alternatives_panel_spinner")));
    EXPECT_FALSE(ui.shows(QStringLiteral("alternatives_panel_retry")));

    AlternativesPanelInputs failed = inputs();
    failed.errorText = QStringLiteral("Couldn't load alternatives.");
    AlternativesPanel *panel = showPanel(failed);
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_error_text"))->text(),
              "Couldn't load alternatives.");
    // The text stays blank on an error, so that a failed search doesn't read as a search without
    // results.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_empty"))->text(), "");
    EXPECT_FALSE(ui.shows(QStringLiteral("alternatives_panel_spinner")));
    ui.click(ui.find(QStringLiteral("alternatives_panel_retry")));
    EXPECT_EQ(retries, 1);

    // The owner's next state replaces the contents in place.
    AlternativesPanelInputs empty = inputs();
    // Neither error nor loading is set in these inputs, so the same panel falls back to the empty
    // state.
    panel->setInputs(empty);
    WidgetHarness::flush();
    // inputs() sets no kind, and the text speaks of a vocal.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_empty"))->text(), "No alternatives for this vocal.");
    EXPECT_FALSE(ui.shows(QStringLiteral("alternatives_panel_error")));
    EXPECT_FALSE(ui.shows(QStringLiteral("alternatives_panel_retry")));

    AlternativesPanelInputs instrumental = inputs();
    // The kind changes the title as well as the empty text.
    instrumental.target.kind = QStringLiteral("instrumental");
    panel->setInputs(instrumental);
    WidgetHarness::flush();
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_title"))->text(), "Instrumental alternatives");
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("alternatives_panel_empty"))->text(),
              "No alternatives for this instrumental.");

    AlternativesPanelInputs withHeader = inputs();
    SongPanelHeaderData voice;
    voice.title = QStringLiteral("Voice");
    voice.roleLabel = QStringLiteral("Vocals");
    // A song header takes the place of the subtitle, so the two are never shown together.
    withHeader.header = voice;
    panel->setInputs(withHeader);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("alternatives_panel_song_header")));
    EXPECT_FALSE(ui.shows(QStringLiteral("alternatives_panel_subtitle")));
}

// ---- new mix button ----

class NewMixButtonTest : public MixWidgetTest
{
protected:
    // Where asks for a pulse are made. The button gets a pointer to it and reacts to request().
    NewMixAttention attention;

    // The pulse tests pass no start function, since they never press the button.
    NewMixButton *showButton(std::function<QCoro::Task<>()> onStart = {})
    {
        auto *page = new QWidget;
        auto *button = new NewMixButton(std::move(onStart), &attention, t.clock(), page);
        button->move(40, 40);
        showInWindow(page, QSize(300, 200));
        return button;
    }
};

// A start that stays open until the test settles the gate; true then makes it throw. The gate is
// held by value, so it lives as long as the coroutine does.
QCoro::Task<> waitFor(std::shared_ptr<OneShot<bool>> gate, int *starts)
{
    // Counted before the wait, so a test sees a start while it is still running.
    ++*starts;
    const bool fail = co_await *gate;
    if (fail)
        throw std::runtime_error("engine said no");
}

// One pulse runs for 1400 ms. Progress goes from 0 to 1 over that time and has no value at rest.
TEST_F(NewMixButtonTest, OnePulseRestartedByASecondAsk)
{
    NewMixButton *button = showButton();
    EXPECT_EQ(button->flashProgress(), std::nullopt);
    EXPECT_EQ(button->pulse(), 0);
    attention.request();
    ASSERT_TRUE(button->flashProgress());
    EXPECT_EQ(*button->flashProgress(), 0);
    // A sixth of the run. Whole milliseconds make it 233 instead of 233.3, which is why the peak
    // is compared with a tolerance.
    advance(std::chrono::milliseconds(1400 / 6));
    EXPECT_NEAR(button->pulse(), 1, 0.01) << "the first peak";
    // Adds the remaining 467 ms, so exactly 700 of 1400 ms have passed and the progress is one
    // half.
    advance(700ms - std::chrono::milliseconds(1400 / 6));
    EXPECT_NEAR(*button->flashProgress(), 0.5, 1e-9);
    attention.request();
    EXPECT_EQ(*button->flashProgress(), 0) << "restarted, not queued";
    // Counted from the second ask. The first run would have ended after 700 ms of this, so a pulse
    // still going proves the restart.
    advance(1399ms);
    EXPECT_TRUE(button->flashProgress());
    advance(1ms);
    EXPECT_EQ(button->flashProgress(), std::nullopt) << "one run, then rest";
    EXPECT_EQ(button->pulse(), 0);
}

// Asks made before the button was created are not caught up on; a button shown later would
// otherwise pulse for something long past.
TEST_F(NewMixButtonTest, AnAskBeforeTheButtonExistedDoesNotPulse)
{
    attention.request();
    attention.request();
    NewMixButton *button = showButton();
    EXPECT_EQ(button->flashProgress(), std::nullopt);
    // The first ask after the button exists does start a pulse, so the earlier ones have not used
    // it up.
    attention.request();
    EXPECT_TRUE(button->flashProgress());
}

TEST_F(NewMixButtonTest, OneStartAtATimeAndAFailureOnlyLogs)
{
    // Shared by the test, which settles it, and the start coroutine, which waits on it.
    auto gate = std::make_shared<OneShot<bool>>();
    int starts = 0;
    NewMixButton *button = showButton([gate, &starts]() { return waitFor(gate, &starts); });
    ui.click(button);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->isEnabled());
    // Qt ignores click() on a disabled button, and the flush after it gives a start that was
    // queued the chance to show up.
    button->click();
    WidgetHarness::flush();
    EXPECT_EQ(starts, 1) << "a second press while starting does nothing";
    attention.request();
    EXPECT_TRUE(button->flashProgress()) << "a busy button still pulses";

    // Makes the waiting start throw. The button has to become free on this path too, or it would
    // stay disabled for good.
    gate->settle(true);
    WidgetHarness::flush();
    EXPECT_FALSE(button->busy());
    EXPECT_TRUE(button->isEnabled());
    // The failure ends in one log record under "new_mix", whose summary carries the exception's
    // own text.
    const auto warnings = logs.records("new_mix");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "starting a new mix threw: engine said no");
}

} // namespace
