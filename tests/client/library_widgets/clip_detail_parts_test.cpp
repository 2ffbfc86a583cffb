/*
 * Tests the parts of the song detail one at a time: preview, song or speech switch, mashup
 * preparation, completion checklist and lyrics status. Each fixture builds one widget over the
 * shared stores, a test clicks it, and the fake transport shows the frame that went out and
 * delivers a hand-written reply. Progress news reaches the widgets through the stores or as pushed
 * events, and time passes only when a test advances the clock. Setting `failSends` makes a request
 * fail at once, while advancing the clock without a reply makes it time out. Expected texts are
 * spelled out in full, so a change of wording in a widget has to be repeated here.
 */
#include "clip_detail_fixture.h"
#include "kit/fatal_handler.h"
#include "widgets/failures/failure_details.h"
#include "widgets/library/clip_completion_section.h"
#include "widgets/library/clip_kind_section.h"
#include "widgets/library/lyrics_status_section.h"
#include "widgets/library/prepare_for_mashups_button.h"
#include "widgets/library/song_preview_button.h"

#include <QPushButton>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SongPreviewTest : public ClipDetailTest
{
protected:
    SongPreviewButton *showButton()
    {
        auto *button = new SongPreviewButton(detailStores(), QStringLiteral("s"));
        showInWindow(button, QSize(400, 200));
        return button;
    }
    // Feeds a status straight into the mix status store, without the link. `playback` is the JSON
    // object to place under that key.
    void mixStatus(const char *playback)
    {
        t.mixStatus().applyFromWire(object(std::string(R"({"status":"success","playback":)") + playback + "}"));
        WidgetHarness::flush();
    }
    /// Presses "Preview on the host" and answers with `fields`.
    void start(SongPreviewButton *button, const char *fields)
    {
        ui.click(button->button());
        reply(transport, "preview_clip", object(fields));
    }
    // Counts from the start of the test, so a test that stops several previews expects 1, then 2,
    // then 3.
    [[nodiscard]] size_t stops() const { return sent("stop_clip_preview").size(); }
};

} // namespace

TEST_F(SongPreviewTest, AGuestGetsNothingAndAPlayingMixBlocksThePreview)
{
    SongPreviewButton *button = showButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->button()->toolTip(),
              QStringLiteral("Play a short preview on the host. The mix stays where it is."));
    // A playing mix only disables the button and explains why in the tooltip, whereas a guest does
    // not see the button at all.
    mixStatus(R"({"is_playing":true,"playhead_downbeat":4})");
    EXPECT_FALSE(button->button()->isEnabled());
    EXPECT_EQ(button->button()->toolTip(), QStringLiteral("The mix is playing. Pause it to preview a song"));
    t.setGuest(true);
    WidgetHarness::flush();
    EXPECT_FALSE(button->isVisible());
}

TEST_F(SongPreviewTest, TheEnginesLengthEndsThePreviewInWholeMilliseconds)
{
    SongPreviewButton *button = showButton();
    start(button, R"({"status":"success","seconds":12.3456})");
    EXPECT_EQ(sent("preview_clip").back().at("clip_id").as_string(), "s");
    EXPECT_TRUE(button->previewing());
    EXPECT_EQ(button->button()->toolTip(), QStringLiteral("Stop the preview"));
    // 12.3456 s is 12345.6 ms, which rounds up to 12346 ms. At 12345 ms the preview still runs,
    // and the next millisecond ends it.
    advanceAlive(milliseconds(12345));
    EXPECT_TRUE(button->previewing()) << "12.3456 s rounds up to 12.346 s";
    advanceAlive(milliseconds(1));
    EXPECT_FALSE(button->previewing());
    EXPECT_EQ(stops(), 0u) << "the host stops by itself";

    // Without "seconds" there is no time at which the preview ends by itself, so only a press, or
    // one of the events tested below, stops it.
    start(button, R"({"status":"success"})");
    advanceAlive(seconds(60));
    EXPECT_TRUE(button->previewing()) << "no length: until stopped";
    ui.click(button->button());
    ASSERT_EQ(stops(), 1u);
    // The look changes once the host has confirmed the stop. The test for a failed stop covers the
    // other outcome.
    reply(transport, "stop_clip_preview", kDetailSuccess);
    EXPECT_FALSE(button->previewing());
}

TEST_F(SongPreviewTest, AMovedPlayheadADisposeAndALateSuccessEachStopThePreview)
{
    // Sets the playhead before the preview starts, so there is a position to compare later ones
    // with. A repeated 4 leaves the preview running and a move to 8 stops it. The clock never
    // advances, so the 30 seconds cannot be what ends it.
    mixStatus(R"({"is_playing":false,"playhead_downbeat":4})");
    SongPreviewButton *button = showButton();
    start(button, R"({"status":"success","seconds":30})");
    mixStatus(R"({"is_playing":false,"playhead_downbeat":4})");
    EXPECT_TRUE(button->previewing()) << "the same playhead";
    mixStatus(R"({"is_playing":false,"playhead_downbeat":8})");
    EXPECT_FALSE(button->previewing());
    EXPECT_EQ(stops(), 1u);

    start(button, R"({"status":"success"})");
    // Deleting the button during a preview has to send the stop, because nothing else on screen
    // could end a preview without a length.
    delete button;
    WidgetHarness::flush();
    EXPECT_EQ(stops(), 2u);

    button = showButton();
    ui.click(button->button());
    // Here the button goes while its request is still open. The success arrives afterwards, and
    // the stop must still be sent, or the host would go on playing with no button left to stop it.
    delete button;
    reply(transport, "preview_clip", kDetailSuccess);
    EXPECT_EQ(stops(), 3u);
}

TEST_F(SongPreviewTest, RefusalsAndFailuresAreWordedByCodeAndCause)
{
    // The first three codes have their own sentence. The last one stands for a code the widget
    // does not know, which falls back to the general sentence.
    const std::vector<std::pair<const char *, QString>> cases{
        {"transport_playing", QStringLiteral("Pause the mix first, then preview the song.")},
        {"collection_not_playing", QStringLiteral("Turn this song's pack on, then preview it.")},
        {"preview_empty", QStringLiteral("Couldn't read this song's audio, so it can't be previewed.")},
        {"something_else", QStringLiteral("Couldn't preview that song.")},
    };
    SongPreviewButton *button = showButton();
    for (const auto &[code, text] : cases) {
        SCOPED_TRACE(code);
        start(button, (std::string(R"({"status":"error","code":")") + code + "\"}").c_str());
        EXPECT_EQ(barKey(), QStringLiteral("song_preview_failed_snackbar"));
        EXPECT_EQ(barText(), text);
        EXPECT_FALSE(button->previewing());
    }
    ui.click(button->button());
    // No reply is given, so the request times out within these 35 seconds. The text does not claim
    // a failure, since the host may have acted without its answer arriving.
    advanceAlive(seconds(35));
    EXPECT_EQ(barText(), QStringLiteral("No reply from the host. Check whether it worked before you try again."));
    EXPECT_TRUE(button->button()->isEnabled());

    // A send that fails at once is worded by whether the link was up when the press began.
    transport->failSends = true;
    ui.click(button->button());
    EXPECT_EQ(barText(), QStringLiteral("Couldn't preview that song. Try again."));
    // Only the status in the mix store changes. The send fails just as before, so the different
    // sentence comes from that status alone.
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    ui.click(button->button());
    EXPECT_EQ(barText(), QStringLiteral("Not connected to the host. Couldn't preview that song."));
    transport->failSends = false;
}

TEST_F(SongPreviewTest, AFailedStopGoesToTheUncaughtErrorsAndKeepsThePreviewingLook)
{
    std::vector<FatalReport> reports;
    // Collects uncaught errors in `reports` instead of passing them to the usual sink. The lambda
    // holds a reference to this local vector, so the old sink has to be back before the test
    // returns.
    auto previous = FatalHandler::setSink([&](const FatalReport &r) { reports.push_back(r); });
    SongPreviewButton *button = showButton();
    start(button, R"({"status":"success"})");
    transport->failSends = true;
    ui.click(button->button());
    FatalHandler::setSink(std::move(previous));
    EXPECT_EQ(reports.size(), 1u);
    // The stop never went out, so the host may still be playing. The button keeps saying so and
    // stays enabled, which lets the user press stop again.
    EXPECT_TRUE(button->previewing());
    EXPECT_TRUE(button->button()->isEnabled());
}

namespace {

class ClipKindTest : public ClipDetailTest
{
protected:
    // The callback stands for the list reading its rows again and only counts its runs. Rows have
    // to use the clip id "k", because error() and the tests look up widgets whose names end in it.
    ClipKindSection *showSection(const char *row)
    {
        auto *section = new ClipKindSection(detailStores(), rowOf(row), [this]() -> QCoro::Task<> {
            ++changedRuns;
            co_return;
        });
        showInWindow(section, QSize(400, 200));
        return section;
    }
    void choose(const char *kind) { ui.click(ui.find(QStringLiteral("clip_kind_option_") + QLatin1String(kind))); }
    [[nodiscard]] QString error() const { return textOf(QStringLiteral("clip_kind_error_k")); }

    int changedRuns = 0;
};

} // namespace

TEST_F(ClipKindTest, ARowWithoutMetadataHasNoSwitch)
{
    showSection(R"({"clip_id":"k"})");
    EXPECT_FALSE(ui.shows(QStringLiteral("clip_kind_control_k")));
}

TEST_F(ClipKindTest, ARefusalPutsTheSwitchBackAndSaysWhyAndTheListReadsAgainEveryTime)
{
    // One press of "speech" and what is left afterwards: the kind shown and the sentence under the
    // switch, which is empty when there is no error.
    struct Case
    {
        const char *name;
        std::optional<const char *> reply; // none: the request throws
        QString kind;
        QString error;
    };
    // All cases share one section and each has to start from "song". The applied case leaves it on
    // "speech", so it must stay last.
    const std::vector<Case> cases{
        {"too long", R"({"status":"error","code":"speech_too_long"})", QStringLiteral("song"),
         QStringLiteral("Speech can be at most 64 seconds long, and this is longer. It stays a song.")},
        {"expected refusal",
         R"({"status":"error","code":"pack","expected_refusal":true,"message":"Packs stay songs."})",
         QStringLiteral("song"), QStringLiteral("Packs stay songs.")},
        {"thrown", std::nullopt, QStringLiteral("song"), QStringLiteral("Couldn't change this. Try again.")},
        {"applied", R"({"status":"success"})", QStringLiteral("speech"), QString()},
    };
    ClipKindSection *section = showSection(R"({"clip_id":"k","has_metadata":true})");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int runsBefore = changedRuns;
        // Set afresh for every case, so the failing one does not carry over into the next.
        transport->failSends = !c.reply;
        choose("speech");
        // With a request on its way the switch already shows "speech" before the host has agreed.
        // When the send throws, the switch is back on "song" by the time the click returns.
        EXPECT_EQ(section->kind(), c.reply ? QStringLiteral("speech") : c.kind);
        if (c.reply) {
            EXPECT_TRUE(section->busy());
            EXPECT_EQ(sent("set_clip_kind").back().at("kind").as_string(), "speech");
            reply(transport, "set_clip_kind", object(*c.reply));
        }
        EXPECT_FALSE(section->busy());
        EXPECT_EQ(section->kind(), c.kind);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(ui.shows(QStringLiteral("clip_kind_speech_help_k")), c.kind == u"speech");
        // The callback runs exactly once per attempt, after a refusal or a failed send just as
        // after a success.
        EXPECT_EQ(changedRuns, runsBefore + 1);
    }
    transport->failSends = false;
}

TEST_F(ClipKindTest, ARowUpdateDuringAChangeIsIgnored)
{
    ClipKindSection *section = showSection(R"({"clip_id":"k","has_metadata":true})");
    choose("speech");
    // A row that still says "song" arrives before the host has answered. Taking it over would flip
    // the switch back in the middle of the change.
    section->setRow(rowOf(R"({"clip_id":"k","has_metadata":true,"clip_kind":"song"})"));
    EXPECT_EQ(section->kind(), QStringLiteral("speech"));
    reply(transport, "set_clip_kind", kDetailSuccess);
    section->setRow(rowOf(R"({"clip_id":"k","has_metadata":true,"clip_kind":"speech"})"));
    EXPECT_EQ(section->kind(), QStringLiteral("speech"));
    section->setRow(rowOf(R"({"clip_id":"k","has_metadata":true,"clip_kind":"song"})"));
    EXPECT_EQ(section->kind(), QStringLiteral("song")) << "once idle, the row's kind holds";
}

namespace {

// Presses the button for song "p" and lets both the reply and the processing store decide how its
// watch ends. A watch is the time in which the button waits for news of the song and cannot be
// pressed.
class PrepareTest : public ClipDetailTest
{
protected:
    void SetUp() override
    {
        // The base set-up connects the link and comes first. Hosts that cannot process now get no
        // button, so that is switched on for all tests here.
        ClipDetailTest::SetUp();
        t.mixStore().setCanProcessNow(true);
    }
    PrepareForMashupsButton *showButton(std::optional<bool> hasStems = false)
    {
        auto *button = new PrepareForMashupsButton(detailStores(), QStringLiteral("p"), hasStems);
        showInWindow(button, QSize(400, 200));
        return button;
    }
    // Hands the event directly to the processing store. The fake connection is not involved, so
    // these tests do not depend on how the link routes progress events.
    void stage(const char *event)
    {
        processing.handleProgressEvent(object(event));
        WidgetHarness::flush();
    }
    // Looks the button up on each call, because the tests show a new widget per case and the
    // button gives way to the ready mark once the song is done.
    [[nodiscard]] QPushButton *button() const { return ui.findAs<QPushButton>(QStringLiteral("prepare_for_mashups")); }
    /// Presses and answers "process_now" with `fields`.
    void pressWith(const char *fields)
    {
        ui.click(button());
        reply(transport, "process_now", object(fields));
    }
};

// The reply that keeps a watch going: "p" is in the accepted list, so the verdict is left to the
// stages that follow.
const char *const kStarted = R"({"status":"started","accepted":["p"],"worklist_size":1})";

} // namespace

TEST_F(PrepareTest, ShowsOnlyForASongWithoutStemsOnAHostThatCanProcessNow)
{
    struct Case
    {
        const char *name;
        std::optional<bool> hasStems;
        bool canProcess;
        bool guest;
        bool shown;
    };
    // Each of the last four rows changes one thing from the first and hides the button. Unknown
    // stems count like present ones here: the button shows only when stems are known to be
    // missing.
    const std::vector<Case> cases{{"no stems", false, true, false, true},
                                  {"stems unknown", std::nullopt, true, false, false},
                                  {"has stems", true, true, false, false},
                                  {"cannot process now", false, false, false, false},
                                  {"guest", false, true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.mixStore().setCanProcessNow(c.canProcess);
        t.setGuest(c.guest);
        EXPECT_EQ(showButton(c.hasStems)->isVisible(), c.shown);
    }
}

TEST_F(PrepareTest, TheReplyEndsTheWatchOrLeavesItToTheStage)
{
    struct Case
    {
        const char *name;
        const char *reply;
        QString key;
        QString text;
        bool watching;
    };
    // A "started" status alone does not keep the watch. The song has to be listed too: under
    // "already_running" it is still watched, while empty lists with a worklist of 0 mean there was
    // nothing left to do.
    const std::vector<Case> cases{
        {"refused", R"({"status":"refused","reason":"no gpu"})", QStringLiteral("prepare_for_mashups_refused_snackbar"),
         QStringLiteral("This computer can't prepare this song for mashups."), false},
        {"unexpected", R"({"status":"odd"})", QStringLiteral("prepare_for_mashups_failed_snackbar"),
         QStringLiteral("Couldn't prepare this song for mashups. Try again."), false},
        {"already running", R"({"status":"started","already_running":["p"],"accepted":[],"worklist_size":3})",
         QStringLiteral("prepare_for_mashups_already_running_snackbar"),
         QStringLiteral("This song is already being prepared for mashups."), true},
        {"already ready", R"({"status":"started","accepted":[],"worklist_size":0})",
         QStringLiteral("prepare_for_mashups_already_ready_snackbar"),
         QStringLiteral("This song is already ready for mashups."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepareForMashupsButton *prepare = showButton();
        ui.click(button());
        // The started bar comes with the press, before any reply. The reply then replaces it with
        // its own bar.
        EXPECT_EQ(barKey(), QStringLiteral("prepare_for_mashups_started_snackbar"));
        EXPECT_EQ(sent("process_now").back().at("clip_id").as_string(), "p");
        EXPECT_FALSE(button()->isEnabled());
        reply(transport, "process_now", object(c.reply));
        EXPECT_EQ(barKey(), c.key);
        EXPECT_EQ(barText(), c.text);
        EXPECT_EQ(prepare->watching(), c.watching);
        // The button is blocked exactly as long as the watch lasts, so every reply that ends the
        // watch makes it pressable again.
        EXPECT_EQ(button()->isEnabled(), !c.watching);
    }
}

TEST_F(PrepareTest, TheStartedBarWaitsBehindTheBarOnScreen)
{
    showButton();
    // Puts up an unrelated bar for four seconds. The started bar must not push it away, and takes
    // its turn when that time is over.
    showSnack(button(), QStringLiteral("Earlier"), seconds(4), QStringLiteral("earlier"));
    ui.click(button());
    EXPECT_EQ(barKey(), QStringLiteral("earlier"));
    advanceAlive(seconds(4));
    EXPECT_EQ(barKey(), QStringLiteral("prepare_for_mashups_started_snackbar"));
}

TEST_F(PrepareTest, TheVerdictComesFromTheSongsStage)
{
    struct Case
    {
        const char *name;
        const char *event;
        QString key;
        QString text;
    };
    // A remedy from the host replaces the general advice at the end of the sentence. The last case
    // sends one made of two spaces, which counts as none, so the general text about the graphics
    // card appears.
    const std::vector<Case> cases{
        {"ready", R"({"clip_id":"p","stage":"completed"})", QStringLiteral("prepare_for_mashups_done_snackbar"),
         QStringLiteral("This song is ready for mashups.")},
        {"failed with remedy", R"({"clip_id":"p","stage":"failed","remedy":"Free up disk space."})",
         QStringLiteral("prepare_for_mashups_failed_snackbar"),
         QStringLiteral("Couldn't prepare this song for mashups. Free up disk space.")},
        {"failed", R"({"clip_id":"p","stage":"failed"})", QStringLiteral("prepare_for_mashups_failed_snackbar"),
         QStringLiteral("Couldn't prepare this song for mashups. Try again.")},
        {"deferred with remedy", R"({"clip_id":"p","stage":"deferred","remedy":"Close the game."})",
         QStringLiteral("prepare_for_mashups_deferred_snackbar"), QStringLiteral("Not prepared yet. Close the game.")},
        {"deferred", R"({"clip_id":"p","stage":"deferred","remedy":"  "})",
         QStringLiteral("prepare_for_mashups_deferred_snackbar"),
         QStringLiteral("Another app is using the graphics card. Preparing this song will try again on its own.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases and would still hold the last stage of "p", which could
        // settle the new watch before its own event arrives.
        processing.reset();
        PrepareForMashupsButton *prepare = showButton();
        pressWith(kStarted);
        stage(R"({"clip_id":"other","stage":"started"})");
        EXPECT_TRUE(prepare->watching()) << "another song's news changes nothing";
        stage(R"({"clip_id":"p","stage":"started"})");
        EXPECT_TRUE(prepare->watching());
        EXPECT_EQ(button()->text(), QStringLiteral("◌  Preparing…"));
        stage(c.event);
        EXPECT_FALSE(prepare->watching());
        EXPECT_EQ(barKey(), c.key);
        EXPECT_EQ(barText(), c.text);
    }
    EXPECT_TRUE(ui.shows(QStringLiteral("prepare_for_mashups"))) << "deferred: pressable again";
    // The loop ends on the deferred case, whose watch is over. A later "completed" still has to
    // turn the button into the ready mark, because that follows the song's stage and not the
    // watch.
    stage(R"({"clip_id":"p","stage":"completed"})");
    EXPECT_TRUE(ui.shows(QStringLiteral("prepare_for_mashups_ready")));
    EXPECT_FALSE(ui.shows(QStringLiteral("prepare_for_mashups")));
}

TEST_F(PrepareTest, ALostLinkEndsTheWatchOnlyAfterItWasUp)
{
    PrepareForMashupsButton *prepare = showButton();
    // The link is already down when the watch begins. A further change from one down state to
    // another is therefore not a loss, and the watch goes on.
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    pressWith(kStarted);
    stage(R"({"clip_id":"p","stage":"started"})");
    t.mixStore().setWsStatus(LinkStatus::Disconnected);
    WidgetHarness::flush();
    EXPECT_TRUE(prepare->watching()) << "never seen up during the watch";
    // Now the link comes up and drops again with no flush in between. Having been up once during
    // the watch is enough for the drop to count as a loss.
    t.mixStore().setWsStatus(LinkStatus::Connected);
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    WidgetHarness::flush();
    EXPECT_FALSE(prepare->watching());
    EXPECT_EQ(barKey(), QStringLiteral("prepare_for_mashups_lost_snackbar"));
    EXPECT_TRUE(button()->isEnabled()) << "pressable although the stage still reads processing";
    // The store never hears how the work ended, so it keeps "processing". The button must not be
    // tied to that status alone, or it would stay blocked after a lost link.
    EXPECT_EQ(processing.statusFor(QStringLiteral("p")), QStringLiteral("processing"));
}

TEST_F(PrepareTest, NineHundredSecondsWithoutNewsGiveUp)
{
    PrepareForMashupsButton *prepare = showButton();
    pressWith(kStarted);
    advanceAlive(seconds(600));
    stage(R"({"clip_id":"other","stage":"started"})"); // any news counts as life
    // By the end of this step 1499 seconds have passed since the press, far more than 900, but
    // only 899 since the last news. One more second reaches the limit, which shows that news about
    // any song restarts the count.
    advanceAlive(seconds(899));
    EXPECT_TRUE(prepare->watching());
    advanceAlive(seconds(1));
    EXPECT_FALSE(prepare->watching());
    EXPECT_EQ(barKey(), QStringLiteral("prepare_for_mashups_timeout_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("No update on this song for a while. Try again if it doesn't finish."));
}

TEST_F(PrepareTest, AFailedRequestSaysNoReplyWithoutClaimingAFailure)
{
    PrepareForMashupsButton *prepare = showButton();
    ui.click(button());
    // The request itself gives up by 600 seconds, before the 900 seconds without news are reached.
    // That is why the bar speaks of a missing reply and not of a missing update.
    advanceAlive(seconds(600));
    EXPECT_FALSE(prepare->watching());
    EXPECT_EQ(
        barText(),
        QStringLiteral("No reply from the host. Check whether this song is still preparing before you try again."));
    EXPECT_TRUE(button()->isEnabled());
}

namespace {

class CompletionTest : public ClipDetailTest
{
protected:
    // Shows the section for song "c" with a record given as JSON text. Replies in these tests have
    // to name "c" to be taken as this song's answer.
    ClipCompletionSection *showSection(const char *record, bool visible = true)
    {
        auto *section = new ClipCompletionSection(detailStores());
        const json::value value = object(record);
        section->setRecord(false, QStringLiteral("c"), ClipCompletion::fromWire(&value), visible);
        showInWindow(section, QSize(420, 600));
        return section;
    }
    void press(const char *key) { ui.click(ui.find(QLatin1String(key))); }
    // Gives an empty string when no outcome is on screen, so a case can expect "no sentence" by
    // comparing with an empty QString.
    [[nodiscard]] QString outcome() const
    {
        const QString key = QStringLiteral("clip_completion_cloud_outcome");
        return ui.shows(key) ? textOf(key) : QString();
    }
    [[nodiscard]] bool offers(const char *key) const { return ui.shows(QLatin1String(key)); }
};

// A record whose only need is "stems" and which is owed by the cloud. This is the state in which
// the section offers to ask for an online preparation.
const char *const kCloudOwed = R"({"tier":"light","stems":{"state":"missing","capability_ok":null},"features":true,
    "transcript":{"status":"complete","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"none"},
    "needs":["stems"],"owed_by":"cloud","not_before":{"when":null,"reason":null}})";

} // namespace

TEST_F(CompletionTest, TheChecklistMarksWhatIsStillNeeded)
{
    ClipCompletionSection *section = showSection(R"({"tier":"full","stems":{"state":"fresh","capability_ok":true},
        "features":true,"transcript":{"status":"pending","source":"local"},"vocal_lines":{"source":"local"},
        "steering":{"source":"canonical"},"needs":["transcript"],"owed_by":"host","not_before":{}})");
    // The mark follows the "needs" list, which names only the transcript here. The vocal lines and
    // the steering come from different sources and are ticked all the same.
    for (const char *row : {"stems", "features", "transcript", "vocal_lines", "steering"})
        EXPECT_EQ(textOf(QStringLiteral("clip_completion_icon_") + QLatin1String(row)),
                  std::string_view(row) == "transcript" ? QStringLiteral("○") : QStringLiteral("✓"))
            << row;
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_value_transcript")),
              QStringLiteral("Getting lyrics (Made on this computer)"));
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_owed_by")),
              QStringLiteral("The rest is waiting on this computer."));
    EXPECT_FALSE(ui.shows(QStringLiteral("clip_completion_wire_details")));
    // The rest is owed by the host, so there is nothing to send online and no offer to do so.
    EXPECT_FALSE(offers("clip_completion_cloud_ask"));

    section->setRecord(false, QStringLiteral("c"), std::nullopt, false);
    EXPECT_FALSE(section->isVisible());
}

TEST_F(CompletionTest, AMissingOrUnreadableRecordShowsOnlyItsSentence)
{
    // Two different gaps are told apart: an empty object is a record that cannot be read, while
    // std::nullopt further down means there was no record at all. Each has its own sentence, and
    // no checklist row is shown for the empty object.
    ClipCompletionSection *section = showSection("{}", true);
    EXPECT_TRUE(ui.shows(QStringLiteral("clip_completion_unreadable")));
    EXPECT_FALSE(ui.shows(QStringLiteral("clip_completion_row_stems")));
    section->setRecord(false, QStringLiteral("c"), std::nullopt, true);
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_unsupported")),
              QStringLiteral("Can't show what this song still needs. Update Tavolune on this computer to see it."));
}

TEST_F(CompletionTest, AskSendCheckRunsTheOnlinePreparation)
{
    showSection(kCloudOwed);
    press("clip_completion_cloud_ask");
    EXPECT_EQ(encodeJson(sent("cloud_full_reanalysis").back().at("clip_ids")), R"(["c"])");
    // One action serves two steps. With "confirm" false it only asks for an estimate, and the same
    // action with "confirm" true sends the song.
    EXPECT_FALSE(sent("cloud_full_reanalysis").back().at("confirm").as_bool());
    EXPECT_TRUE(offers("clip_completion_cloud_working"));
    reply(
        transport, "cloud_full_reanalysis",
        object(
            R"({"status":"success","clips":[{"clip_id":"c","eligible":true,"upload_bytes":3500000,"unmeasured":["stems"]}]})"));
    // 3500000 bytes divided by 1048576 is 3.34, shown as 3.3. The unit is therefore 1024 * 1024
    // bytes, as a plain million would give 3.5.
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_cloud_estimate")),
              QStringLiteral("Sending this song uploads about 3.3 MB from this computer."));
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_cloud_unmeasured")),
              QStringLiteral("Some parts could not be measured (stems), so the upload may be larger."));
    press("clip_completion_cloud_confirm");
    EXPECT_TRUE(sent("cloud_full_reanalysis").back().at("confirm").as_bool());
    reply(transport, "cloud_full_reanalysis",
          object(R"({"status":"success","clips":[{"clip_id":"c","status":"submitted"}]})"));
    // "submitted" only means that the song is on its way. The result is looked for with a separate
    // action, which the check button sends.
    EXPECT_EQ(outcome(), QStringLiteral("Sent. Select Check now to look for the result."));
    press("clip_completion_cloud_check");
    EXPECT_EQ(encodeJson(sent("cloud_full_reanalysis_check").back().at("clip_ids")), R"(["c"])");
    reply(transport, "cloud_full_reanalysis_check",
          object(R"({"status":"success","clips":[{"clip_id":"c","status":"landed"}]})"));
    EXPECT_EQ(outcome(), QStringLiteral("The result arrived."));
}

TEST_F(CompletionTest, EstimateAnswersThatSendNothing)
{
    struct Case
    {
        const char *name;
        std::optional<const char *> reply; // none: the request throws
        QString outcome;
        const char *button;
    };
    // Each case names the button that must be on offer afterwards. An estimate that finds the song
    // already pending leads to the check instead of a second upload, and an answer without a row
    // for "c" is reported as unclear.
    const std::vector<Case> cases{
        {"audio missing",
         R"({"status":"success","clips":[{"clip_id":"c","eligible":false,"code":"audio_missing","status":"skipped","upload_bytes":0,"unmeasured":[]}]})",
         QStringLiteral("This song's audio isn't on this computer. There's nothing to send."),
         "clip_completion_cloud_ask"},
        {"already pending",
         R"({"status":"success","clips":[{"clip_id":"c","eligible":true,"already_pending":true,"upload_bytes":1,"unmeasured":[]}]})",
         QString(), "clip_completion_cloud_check"},
        {"no row", R"({"status":"success","clips":[{"clip_id":"other"}]})",
         QStringLiteral("Couldn't tell what happened with this song. Try again in a moment."),
         "clip_completion_cloud_ask"},
        {"refused", R"({"status":"error","code":"cloud_off"})",
         QStringLiteral("That request didn't go through. Try again."), "clip_completion_cloud_ask"},
        {"thrown", std::nullopt, QStringLiteral("That request didn't go through. Try again."),
         "clip_completion_cloud_ask"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showSection(kCloudOwed);
        // Fails the send only for the case without a reply. It is switched back below, before the
        // next case or the block after the loop sends anything.
        transport->failSends = !c.reply;
        press("clip_completion_cloud_ask");
        if (c.reply)
            reply(transport, "cloud_full_reanalysis", object(*c.reply));
        transport->failSends = false;
        EXPECT_EQ(outcome(), c.outcome);
        EXPECT_TRUE(offers(c.button));
    }
    // The red sentence keeps the row's words under "Details".
    showSection(kCloudOwed);
    press("clip_completion_cloud_ask");
    // Uses the first case again, so the one with the missing audio has to stay at the front of the
    // list. The details expected below are its status and code.
    reply(transport, "cloud_full_reanalysis", object(*cases.front().reply));
    // The notice is found from the parent of the outcome label, which keeps the search to this
    // block and away from notices elsewhere in the window.
    auto *notice
        = ui.find(QStringLiteral("clip_completion_cloud_outcome"))->parentWidget()->findChild<FailureDetails *>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->details(), QStringLiteral("status: skipped\ncode: audio_missing"));
}

TEST_F(CompletionTest, AnAnswerAfterTheBlockWentChangesNothing)
{
    ClipCompletionSection *section = showSection(kCloudOwed);
    press("clip_completion_cloud_ask");
    const json::value done = object(R"({"tier":"full","stems":{"state":"fresh","capability_ok":true},"features":true,
        "transcript":{"status":"complete","source":"local"},"vocal_lines":{"source":"local"},"steering":{"source":"local"},
        "needs":[],"owed_by":"none","not_before":{}})");
    // While the estimate is still open, a new record says that nothing is needed any more, and the
    // online block disappears. The late answer must not bring it back with an estimate for a
    // finished song.
    section->setRecord(false, QStringLiteral("c"), ClipCompletion::fromWire(&done), true);
    WidgetHarness::flush();
    EXPECT_FALSE(offers("clip_completion_cloud_working"));
    reply(transport, "cloud_full_reanalysis",
          object(R"({"status":"success","clips":[{"clip_id":"c","eligible":true,"upload_bytes":5,"unmeasured":[]}]})"));
    EXPECT_FALSE(offers("clip_completion_cloud_estimate"));
}

TEST_F(CompletionTest, EachRequestWaitsItsOwnTime)
{
    showSection(kCloudOwed);
    press("clip_completion_cloud_ask");
    // The three requests have limits of their own: 60 seconds for the estimate, 600 for the send
    // and 120 for the check. Each is tested one millisecond before its limit, where it still
    // waits, and at the limit, where it gives up.
    advanceAlive(milliseconds(59999));
    EXPECT_TRUE(offers("clip_completion_cloud_working"));
    advanceAlive(milliseconds(1));
    EXPECT_EQ(outcome(), QStringLiteral("That request didn't go through. Try again."));

    press("clip_completion_cloud_ask");
    reply(transport, "cloud_full_reanalysis",
          object(R"({"status":"success","clips":[{"clip_id":"c","eligible":true,"upload_bytes":5,"unmeasured":[]}]})"));
    press("clip_completion_cloud_confirm");
    advanceAlive(milliseconds(599999));
    EXPECT_TRUE(offers("clip_completion_cloud_working"));
    advanceAlive(milliseconds(1));
    EXPECT_FALSE(offers("clip_completion_cloud_working"));

    // A record with "cloud_pending" offers the check straight away, so the 120 second limit can be
    // tested without asking and sending first.
    const json::value pending = object(R"({"tier":"light","stems":{"state":"missing"},"features":true,
        "transcript":{"status":"complete","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"none"},
        "needs":["stems"],"owed_by":"cloud","not_before":{},"cloud_pending":{"requested_at":1.5,"expired":false,"attempts":1}})");
    // The section starts with an unreadable record for "c" and is then given another song, "d",
    // which also shows that a section can be reused for a different song.
    showSection("{}")->setRecord(false, QStringLiteral("d"), ClipCompletion::fromWire(&pending), true);
    WidgetHarness::flush();
    press("clip_completion_cloud_check");
    advanceAlive(milliseconds(119999));
    EXPECT_TRUE(offers("clip_completion_cloud_working"));
    advanceAlive(milliseconds(1));
    EXPECT_FALSE(offers("clip_completion_cloud_working"));
}

namespace {

class LyricsStatusTest : public ClipDetailTest
{
protected:
    // The callback counts how often the section asks for fresh data. The tests compare that count
    // to make sure one retry leads to a single refresh.
    LyricsStatusSection *showSection(const char *row)
    {
        auto *section = new LyricsStatusSection(detailStores(), rowOf(row), [this]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        });
        showInWindow(section, QSize(400, 120));
        return section;
    }
    [[nodiscard]] QString line() const { return textOf(QStringLiteral("library_curation_clip_detail_lyrics_text")); }

    int refreshes = 0;
};

} // namespace

TEST_F(LyricsStatusTest, ARetryFollowsTheTranscriptionToItsEndAndRefreshesOnce)
{
    showSection(R"({"clip_id":"l","lyrics_status":"failed"})");
    EXPECT_EQ(line(), QStringLiteral("Couldn't get lyrics for this song."));
    ui.click(ui.find(QStringLiteral("library_curation_lyrics_retry")));
    EXPECT_EQ(line(), QStringLiteral("Getting lyrics…"));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_lyrics_retry")));
    // "computing" means the work goes on after the reply. The id "stt-l" is the same one the
    // pushed events below carry.
    reply(transport, "transcribe_clip", object(R"({"status":"computing","progress_event_id":"stt-l"})"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_lyrics_retry_started"));
    EXPECT_EQ(line(), QStringLiteral("Getting lyrics…"));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_lyrics_ring")));
    EXPECT_EQ(refreshes, 0);
    // The same completion is delivered twice. The line stays ready and the refresh must run only
    // once, so a repeated event does not read the list again.
    for (int i = 0; i < 2; ++i) {
        transport->receive(object(
            R"({"event":"stt_progress","progress_event_id":"stt-l","clip_id":"l","stage":"completed","n_lines":3})"));
        WidgetHarness::flush();
    }
    EXPECT_EQ(line(), QStringLiteral("Lyrics are ready."));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(LyricsStatusTest, ARefusedOrThrownRetrySaysSoAndOffersItAgain)
{
    showSection(R"({"clip_id":"l","lyrics_status":"failed"})");
    ui.click(ui.find(QStringLiteral("library_curation_lyrics_retry")));
    // The host's own message does not go into the bar, which shows the general sentence instead.
    reply(transport, "transcribe_clip", object(R"({"status":"error","error_message":"model missing"})"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_lyrics_retry_failed"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't retry the lyrics."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_lyrics_retry")));

    ui.click(ui.find(QStringLiteral("library_curation_lyrics_retry")));
    // Without an answer the retry gives up within 600 seconds. As with the other requests, the
    // text asks the user to check first, because the host may have done the work.
    advanceAlive(std::chrono::seconds(600));
    EXPECT_EQ(barText(), QStringLiteral("No reply from the host. Check whether it worked before you try again."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_lyrics_retry")));
    // Checks that the request that got no reply also leaves a line in the log, so there is a trace
    // of it once the bar is gone.
    EXPECT_TRUE(logged("library", "transcribe_clip failed"));
}

TEST_F(CompletionTest, ARequestInFlightShowsWhenItWasSentAndItsNextCheck)
{
    const double now = double(t.clock().nowMs()) / 1000.0; // 22:13:20 UTC, 11:13 PM an hour east
    // Builds the record around a given "cloud_pending" object, so that the live and the expired
    // request differ in nothing else.
    const auto record = [&](const std::string &pending) {
        return R"({"tier":"light","stems":{"state":"missing"},"features":true,"transcript":{"status":"complete","source":"none"},
            "vocal_lines":{"source":"none"},"steering":{"source":"none"},"needs":["stems"],"owed_by":"cloud",
            "not_before":{},"cloud_pending":)"
               + pending + "}";
    };
    const std::string sent = std::to_string(now);
    // 1800 seconds are half an hour, which moves the shown time from 11:13 PM to 11:43 PM.
    const std::string next = std::to_string(now + 1800);
    const std::string live = record(R"({"requested_at":)" + sent + R"(,"next_check_at":)" + next
                                    + R"(,"expired":false,"attempts":1})");
    showSection(live.c_str());
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_cloud_pending")),
              QStringLiteral("Sent at 11:13 PM. Next check at 11:43 PM."));
    EXPECT_TRUE(offers("clip_completion_cloud_check"));
    // An expired request has no next check and offers to send again instead. "attempts" is a list
    // here and a number above, and the record has to be readable with either.
    const std::string expired = record(R"({"requested_at":)" + sent + R"(,"expired":true,"attempts":[1,2]})");
    showSection(expired.c_str());
    EXPECT_EQ(textOf(QStringLiteral("clip_completion_cloud_expired")),
              QStringLiteral("The result from 11:13 PM never arrived. You can send it again."));
    EXPECT_TRUE(offers("clip_completion_cloud_ask"));
}

TEST_F(LyricsStatusTest, ARetryAnsweredAtOnceRefreshesTheListAndSaysSo)
{
    showSection(R"({"clip_id":"l","lyrics_status":"failed"})");
    ui.click(ui.find(QStringLiteral("library_curation_lyrics_retry")));
    // The reply is final: it has a success status and no progress id, so there is no event to wait
    // for and the line turns ready at once.
    reply(transport, "transcribe_clip", object(R"({"status":"success","n_lines":3,"n_words":20})"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_lyrics_retry_done"));
    EXPECT_EQ(barText(), QStringLiteral("Lyrics rebuilt for this song."));
    EXPECT_EQ(line(), QStringLiteral("Lyrics are ready."));
    EXPECT_EQ(refreshes, 1) << "once, not again for the recorded completion";
}
