/*
 * Drives a mix button from the press to the snackbar over a fake link, checking the sheets it
 * opens, the frames it sends, and the tabs and play requests that follow. A press may first ask
 * for a count of singing songs or open a sheet; then the main lane is written, the vocals lane
 * follows once main is answered, and the start or rebuild request comes last. A test therefore
 * answers the two lanes in turn before it can answer a start. The fixture's transport pointer
 * belongs to the latest connection, so a test that connects again counts frames from zero. Bars
 * and polls are timed by advancing the clock by hand, never by waiting.
 */
#include "launcher_fixture.h"

#include "state/mix/mix_launch.h"

using namespace std::chrono_literals;

namespace {

// The id comes back as the request's seed_clip_id and the title in the snackbar text, so the
// literals "c9" and "Blue Sky" in the tests below must change with it.
const OpenerSeed kSeed{QStringLiteral("c9"), QStringLiteral("Blue Sky")};

// Passes the rebuild's result out through a pointer. The optional stays empty until the rebuild
// has finished, so a test can tell "no answer yet" from "refused". The pointer must stay valid
// until then.
QCoro::Task<> rebuildInto(std::optional<bool> *accepted, QWidget *context, MixScreens screens)
{
    // The list with Road becomes main_playlists and the empty last argument becomes an empty
    // vocal_playlists, as the frame checks of the roll's test show.
    auto rebuild = sendRebuildMixWithSeed(context, std::move(screens), {QStringLiteral("Road")}, kSeed, {});
    *accepted = co_await std::move(rebuild);
}

// Leaves the vocal list and the song count unset. The vocals lane then repeats the two playlists,
// and a press reaches the lane writes without a song count query or the thin vocals sheet.
MixButtonConfig twoPlaylists(std::optional<OpenerSeed> seed = std::nullopt)
{
    MixButtonConfig config;
    config.playlists = {QStringLiteral("Road"), QStringLiteral("Gym")};
    config.label = QStringLiteral("Road and Gym");
    config.caption = QStringLiteral("Mix");
    config.seed = std::move(seed);
    return config;
}

// Walks one press per row through sheet, lanes, request and bar. The lanes are written in each
// row, also for a blend, which consists of those two writes alone.
TEST_F(LauncherTest, DecisionTableFromStatusRunningTimelineAndSeed)
{
    // The running, sections and playing values reach the launcher only with a known status; the
    // rows without a status store carry placeholders there.
    struct Case
    {
        const char *name;
        Status status;
        bool running;
        int sections;
        bool playing;
        bool seed;
        const char *sheet; ///< empty: none opens
        const char *tap;
        const char *action; ///< empty: a blend, nothing is sent
    };
    // Four sections that do not play let a plain press start at once, but make a seeded press ask
    // first, since a rebuild replaces that timeline. A running mix brings up a sheet even with 0
    // sections, as the "seed while running" row shows.
    const Case cases[] = {
        {"no status store", Status::None, false, 0, false, false, "", "", "start_mix"},
        {"no status store, seed", Status::None, false, 0, false, true, "", "", "rebuild_mix_with_seed"},
        {"nothing open", Status::Known, false, 0, false, false, "", "", "start_mix"},
        {"a timeline that does not play", Status::Known, false, 4, false, false, "", "", "start_mix"},
        {"running, start fresh", Status::Known, true, 4, false, false, "mix_now_or_blend_sheet",
         "mix_now_or_blend_start_fresh", "rebuild_mix"},
        {"running, blend", Status::Known, true, 4, false, false, "mix_now_or_blend_sheet", "mix_now_or_blend_blend",
         ""},
        {"a playing timeline, blend", Status::Known, false, 4, true, false, "mix_now_or_blend_sheet",
         "mix_now_or_blend_blend", ""},
        {"seed over a timeline", Status::Known, false, 4, false, true, "mix_rebuild_from_song_sheet",
         "mix_rebuild_from_song_confirm", "rebuild_mix_with_seed"},
        {"seed while running", Status::Known, true, 0, false, true, "mix_rebuild_from_song_sheet",
         "mix_rebuild_from_song_confirm", "rebuild_mix_with_seed"},
        {"seed, nothing open", Status::Known, false, 0, false, true, "", "", "rebuild_mix_with_seed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The checks for exactly two lanes and one request hold because each row gets its own
        // transport; on a shared one the frames of earlier rows would be counted too.
        transport = connectLink();
        // Drops the status applied by the row before, so that no row depends on its place in the
        // table.
        t.mixStatus().reset();
        if (c.status == Status::Known)
            setStatus(c.running, c.sections, c.playing);
        // The launcher's callback appends to tabs and the play step adds to playAsks, so both must
        // start from zero in each row.
        tabs.clear();
        playAsks = 0;
        showButton(twoPlaylists(c.seed ? std::optional(kSeed) : std::nullopt), launchScreens(c.status));
        ui.click(ui.find(QStringLiteral("mix_button")));
        // Tests the first character, so an empty string means that no sheet is expected and no tap
        // is made.
        if (*c.sheet) {
            ASSERT_TRUE(sheetShown(QString::fromUtf8(c.sheet)));
            tapSheet(QString::fromUtf8(c.tap));
        }
        // Holds for both kinds of row: the tap closed the sheet, or none had opened.
        EXPECT_FALSE(ui.shows(QStringLiteral("mix_now_or_blend_sheet")));
        EXPECT_FALSE(ui.shows(QStringLiteral("mix_rebuild_from_song_sheet")));
        // Two calls are needed because the vocals write goes out only after the main write is
        // answered; a reply can't be given to a frame that was not sent yet.
        answerLane();
        answerLane();
        const auto lanes = lanesWritten();
        ASSERT_EQ(lanes.size(), 2u) << "both lanes are written";
        EXPECT_EQ(texts(lanes[0].at("playlist_names")), QStringList({"Road", "Gym"}));
        EXPECT_EQ(lanes[0].at("collection"), "main");
        EXPECT_EQ(lanes[1].at("collection"), "vocals");
        EXPECT_EQ(texts(lanes[1].at("playlist_names")), QStringList({"Road", "Gym"}));

        // Going through the three names also proves that the other two requests were not sent. For
        // a blend the action is empty and matches none, so zero is expected for each.
        const std::vector<std::string> requests{"start_mix", "rebuild_mix", "rebuild_mix_with_seed"};
        for (const std::string &action : requests) {
            const size_t expected = action == c.action ? 1 : 0;
            EXPECT_EQ(transport->sentFrames(action).size(), expected) << action;
        }
        if (!*c.action) {
            EXPECT_EQ(barKey(), "mix_blend_snackbar");
            EXPECT_EQ(barText(), "Blending Road and Gym into the live mix. The music will shift over the next few "
                                 "minutes.");
            EXPECT_TRUE(tabs.isEmpty()) << "a blend stays on its screen";
            EXPECT_EQ(playAsks, 0);
            // 4999 ms and then 1 ms make the full 5 s, which pins the bar's end to the
            // millisecond.
            advance(4999ms);
            EXPECT_EQ(barKey(), "mix_blend_snackbar");
            advance(1ms);
            EXPECT_EQ(barKey(), "") << "shown for 5 s";
            // A blend has no request, so the lines below must be skipped: front() on an empty list
            // would be undefined.
            continue;
        }
        const json::object request = transport->sentFrames(c.action).front();
        EXPECT_EQ(texts(request.at("main_playlists")), QStringList({"Road", "Gym"}));
        EXPECT_EQ(texts(request.at("vocal_playlists")), QStringList({"Road", "Gym"}));
        EXPECT_EQ(request.contains("theme"), false);
        if (c.seed) {
            EXPECT_EQ(request.at("seed_clip_id"), "c9");
        }
        // The fixture's play step answers true at once, so one success reply leads to one play ask
        // and the started bar stays instead of giving way to the timeout one.
        reply(transport, c.action, object(R"({"status":"success"})"));
        EXPECT_EQ(barKey(), "mix_started_snackbar");
        EXPECT_EQ(tabs, QStringList{"Live Mix"});
        EXPECT_EQ(playAsks, 1);
    }
}

// Cancelling, or tapping outside, has to end the flow before the first lane write, because a lane
// write already changes what the host mixes from.
TEST_F(LauncherTest, DismissedSheetsStopBeforeAnyWrite)
{
    transport = connectLink();
    // Running with 4 playing sections serves both halves: a plain press opens the now-or-blend
    // sheet and a seeded press the rebuild sheet.
    setStatus(true, 4, true);
    showButton(twoPlaylists(), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    ASSERT_TRUE(sheetShown(QStringLiteral("mix_now_or_blend_sheet")));
    // The quoted name is the default mix_name that setStatus reports.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("mix_now_or_blend_title"))->text(), "\"Road Trip\" is already open");
    tapSheet(QStringLiteral("mix_now_or_blend_cancel"));
    EXPECT_TRUE(lanesWritten().empty());
    EXPECT_TRUE(ui.findAs<MixButton>(QStringLiteral("mix_button"))->isEnabled()) << "the button is free again";

    // A tap outside the rebuild sheet answers none; "Cancel" answers no: neither rebuilds.
    showButton(twoPlaylists(kSeed), launchScreens());
    // Both passes press the same button, so the second press also proves that the tap outside set
    // it free again.
    for (const QString &how : {QStringLiteral("outside"), QStringLiteral("cancel")}) {
        SCOPED_TRACE(how.toStdString());
        ui.click(ui.find(QStringLiteral("mix_button")));
        ASSERT_TRUE(sheetShown(QStringLiteral("mix_rebuild_from_song_sheet")));
        // The expected text comes from rebuildFromSongBody itself, so a new wording does not break
        // this line; what is pinned is the pair of flags for this status.
        EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("mix_rebuild_from_song_body"))->text(),
                  rebuildFromSongBody(true, true));
        if (how == u"outside")
            ui.clickAt(QPoint(5, 5));
        else
            tapSheet(QStringLiteral("mix_rebuild_from_song_cancel"));
        EXPECT_FALSE(ui.shows(QStringLiteral("mix_rebuild_from_song_sheet")));
        // The transport is the same since the start of the test, so this covers the earlier
        // presses as well.
        EXPECT_TRUE(lanesWritten().empty());
    }
}

// The limit is 5 singing songs: counts of 2, 3 and 4 open the sheet and 5 does not. The five parts
// each connect anew, so their frame counts are separate.
TEST_F(LauncherTest, ThinVocals)
{
    // Without a count the press has to ask the engine first; with a small known count the sheet
    // opens straight away.
    const auto onePlaylist = [](std::optional<std::int64_t> count) {
        MixButtonConfig config;
        config.playlists = {QStringLiteral("Road")};
        config.label = QStringLiteral("Road");
        config.caption = QStringLiteral("Mix");
        config.songCount = count;
        return config;
    };

    // A known count of 3: the sheet without a query; widening sends every song as vocals.
    transport = connectLink();
    showButton(onePlaylist(3), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    // The count given by the button is enough, so nothing is asked of the engine.
    EXPECT_TRUE(transport->sentFrames("query_clips").empty());
    ASSERT_TRUE(sheetShown(QStringLiteral("mix_thin_vocals_sheet")));
    tapSheet(QStringLiteral("mix_thin_vocals_widen"));
    answerLane();
    answerLane();
    ASSERT_EQ(lanesWritten().size(), 2u);
    // An empty list is how "every song" is sent, in the vocals lane and again in the start request
    // below.
    EXPECT_EQ(texts(lanesWritten()[1].at("playlist_names")), QStringList{});
    ASSERT_EQ(transport->sentFrames("start_mix").size(), 1u);
    EXPECT_EQ(texts(transport->sentFrames("start_mix").front().at("vocal_playlists")), QStringList{});

    // Unknown count: the engine counts 4 singing songs, the sheet shows; keeping sends the playlist.
    transport = connectLink();
    showButton(onePlaylist(std::nullopt), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    // The query is the only step taken so far; the sheet and the lanes wait for its answer.
    ASSERT_EQ(transport->sentFrames("query_clips").size(), 1u);
    const json::object query = transport->sentFrames("query_clips").front();
    EXPECT_EQ(query.at("query").at("scope").at("name"), "Road");
    EXPECT_FALSE(sheetShown(QStringLiteral("mix_thin_vocals_sheet"))) << "not before the count";
    // The reply has no rows, so the 4 can only come from total_matched. It is the highest count
    // that still opens the sheet.
    reply(transport, "query_clips", object(R"({"status":"ok","total_matched":4,"rows":[]})"));
    ASSERT_TRUE(sheetShown(QStringLiteral("mix_thin_vocals_sheet")));
    tapSheet(QStringLiteral("mix_thin_vocals_keep"));
    answerLane();
    answerLane();
    ASSERT_EQ(transport->sentFrames("start_mix").size(), 1u);
    EXPECT_EQ(texts(transport->sentFrames("start_mix").front().at("vocal_playlists")), QStringList{"Road"});

    // 5 singing songs: no sheet.
    transport = connectLink();
    showButton(onePlaylist(std::nullopt), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    // 5 is the lowest count that passes without a question.
    reply(transport, "query_clips", object(R"({"status":"ok","total_matched":5,"rows":[]})"));
    EXPECT_FALSE(sheetShown(QStringLiteral("mix_thin_vocals_sheet")));
    // One write, not two, because the main lane has not been answered yet.
    EXPECT_EQ(lanesWritten().size(), 1u) << "straight to the lanes";

    // Dismissing the sheet stops the start.
    transport = connectLink();
    showButton(onePlaylist(2), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    ASSERT_TRUE(sheetShown(QStringLiteral("mix_thin_vocals_sheet")));
    ui.clickAt(QPoint(5, 5));
    EXPECT_TRUE(lanesWritten().empty());

    // An explicit vocals list skips the check.
    transport = connectLink();
    MixButtonConfig explicitVocals = onePlaylist(1);
    // A count of 1 would open the sheet on its own, so its absence here is due to the explicit
    // list.
    explicitVocals.vocalPlaylists = QStringList{QStringLiteral("Choir")};
    showButton(explicitVocals, launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    EXPECT_FALSE(sheetShown(QStringLiteral("mix_thin_vocals_sheet")));
    EXPECT_EQ(lanesWritten().size(), 1u);
}

// The flow waits for replies and sheets while its widgets can be deleted at any time. After such a
// wait it must find out that its screen is gone and stop without writing a lane.
TEST_F(LauncherTest, AScreenGoneStopsTheFlowSilently)
{
    // Neither a song count nor a vocal list is set, so the press sends the count query and the
    // flow is left waiting for it.
    MixButtonConfig config;
    config.playlists = {QStringLiteral("Road")};
    config.label = QStringLiteral("Road");
    config.caption = QStringLiteral("Mix");

    // Gone while the engine counts the singing songs.
    transport = connectLink();
    showButton(config, launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    // Deletes the page, the button and the launcher while the query is open. The late answer of 9
    // songs is above the limit, so a flow that went on would write the main lane right away.
    delete ui.window();
    reply(transport, "query_clips", object(R"({"status":"ok","total_matched":9})"));
    EXPECT_TRUE(lanesWritten().empty());

    // Gone while its sheet is open: the sheet goes with the window and answers nothing.
    transport = connectLink();
    setStatus(true, 4, true);
    showButton(twoPlaylists(), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    ASSERT_TRUE(sheetShown(QStringLiteral("mix_now_or_blend_sheet")));
    delete ui.window();
    // Lets queued work run first, so that a write posted during the deletion would still be seen
    // by the check below.
    WidgetHarness::flush();
    EXPECT_TRUE(lanesWritten().empty());
}

// A start needs both lanes. When either write fails, no start_mix may follow, even if main could
// be put back.
TEST_F(LauncherTest, LaneWriteFailures)
{
    // The main write refused: nothing is started, and the store's failure is cleared.
    transport = connectLink();
    showButton(twoPlaylists(), launchScreens());
    ui.click(ui.find(QStringLiteral("mix_button")));
    // Refuses the main write. The vocals lane is never tried then, so there is nothing to roll
    // back.
    answerLane(R"({"status":"error","message":"nope"})");
    EXPECT_EQ(barKey(), "mix_source_set_failed_snackbar");
    EXPECT_EQ(barText(), "Couldn't use Road and Gym for the mix. Try again.");
    EXPECT_FALSE(playlists.lastActionFailure());
    EXPECT_TRUE(transport->sentFrames("start_mix").empty());
    // 3999 ms and then 1 ms: this failure bar ends at 4 s, one second before the started and blend
    // bars do.
    advance(3999ms);
    EXPECT_EQ(barKey(), "mix_source_set_failed_snackbar");
    advance(1ms);
    EXPECT_EQ(barKey(), "") << "shown for 4 s";

    // Vocals fail after main changed: main is rolled back and the snack explains the vocals failure.
    // When the rollback fails too, main keeps the new list.
    struct Case
    {
        // Answers the third lane write, the one that puts main back.
        const char *rollbackReply;
        const char *text;
    };
    const Case cases[] = {
        {R"({"status":"success","applied":true})",
         "Couldn't use Road for the mix. No reply from the host. Check whether it worked before you try again."},
        {R"({"status":"error"})", "Songs now come from Road, but vocals didn't change. No reply from the host. Check "
                                  "whether it worked before you try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        transport = connectLink();
        // Makes Gym the selection before the press. That gives the rollback a list to return to,
        // and the third frame below is checked for it.
        playlists.applyHydration({"Gym"}, {"Gym"}, {{"Gym", "user"}, {"Road", "user"}, {"Choir", "user"}}, {});
        MixButtonConfig config;
        config.playlists = {QStringLiteral("Road")};
        config.label = QStringLiteral("Road");
        config.caption = QStringLiteral("Mix");
        // The explicit list skips the thin vocals check, so a single playlist without a count goes
        // to the lanes with no query in between.
        config.vocalPlaylists = QStringList{QStringLiteral("Choir")};
        showButton(config, launchScreens());
        ui.click(ui.find(QStringLiteral("mix_button")));
        // Main succeeds, which sends the vocals write that is now left without an answer.
        answerLane();
        ASSERT_EQ(lanesWritten().size(), 2u);
        EXPECT_EQ(lanesWritten()[1].at("collection"), "vocals");
        // The vocals write runs into its timeout. Its outcome is unknown rather than refused,
        // which is why both texts ask the user to check before trying again.
        advanceAlive(PlaylistStore::kSetPlaylistsTimeout);
        ASSERT_EQ(lanesWritten().size(), 3u) << "the rollback";
        EXPECT_EQ(texts(lanesWritten()[2].at("playlist_names")), QStringList{"Gym"});
        // Reaches the rollback, since that is the latest lane write. On success the bar speaks of
        // one failed change; on an error it says that main did change to Road.
        answerLane(c.rollbackReply);
        EXPECT_EQ(barKey(), "mix_source_set_failed_snackbar");
        EXPECT_EQ(barText(), QString::fromUtf8(c.text));
        EXPECT_TRUE(transport->sentFrames("start_mix").empty());
    }
}

// Without a status store no sheet can open, so the engine's reply alone decides the bar, the tab
// and whether Play is asked for.
TEST_F(LauncherTest, ReplyTextsAndPlayWhenBuilt)
{
    struct Case
    {
        const char *reply;
        const char *key;
        // How long the bar stays. It is checked 1 ms before this time and again exactly at it.
        std::chrono::milliseconds duration;
        QStringList tabs;
        int playAsks;
    };
    // A mix that was already running is not waited for, so playAsks stays 0. Its tab is still
    // selected, unlike for a blend picked in the sheet, which stays on its screen. A refusal
    // selects no tab and asks for no Play.
    const Case cases[] = {
        {R"({"status":"success","already_running":true})", "mix_blend_snackbar", 5s, {"Live Mix"}, 0},
        {R"({"status":"success","warnings":["no_vocals_available"]})", "mix_started_no_vocals_snackbar", 8s,
         {"Live Mix"}, 1},
        {R"({"status":"success","created_new_mix":true,"previous_name":"Old"})", "mix_started_snackbar", 5s,
         {"Live Mix"}, 1},
        {R"({"status":"error","code":"empty_library"})", "mix_start_failed_snackbar", 4s, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        transport = connectLink();
        tabs.clear();
        playAsks = 0;
        showButton(twoPlaylists(), launchScreens(Status::None));
        ui.click(ui.find(QStringLiteral("mix_button")));
        answerLane();
        answerLane();
        reply(transport, "start_mix", object(c.reply));
        EXPECT_EQ(barKey(), QString::fromUtf8(c.key));
        EXPECT_EQ(tabs, c.tabs);
        EXPECT_EQ(playAsks, c.playAsks);
        // For the 8 s bar this moves the clock by 7999 ms, and the next advance by the last one.
        advance(c.duration - 1ms);
        EXPECT_EQ(barKey(), QString::fromUtf8(c.key));
        advance(1ms);
        EXPECT_EQ(barKey(), "");
    }

    // An unknown refusal code reads the fallback.
    transport = connectLink();
    showButton(twoPlaylists(), launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    reply(transport, "start_mix", object(R"({"status":"error","code":"something_new"})"));
    EXPECT_EQ(barText(), "Couldn't start the mix. Try again.");

    // The wait for a built mix gave up.
    transport = connectLink();
    // The play step now ends with false, which the launcher reports as a wait that ran out, so the
    // timeout bar takes the place of the started one.
    playAnswer = false;
    showButton(twoPlaylists(), launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    reply(transport, "start_mix", object(R"({"status":"success"})"));
    EXPECT_EQ(barKey(), "mix_play_timeout_snackbar");
    EXPECT_EQ(barText(), "The mix isn't ready to play yet. Wait a minute, then press play.");
    // 7999 ms and 1 ms more: this bar stays for 8 s.
    advance(7999ms);
    EXPECT_EQ(barKey(), "mix_play_timeout_snackbar");
    advance(1ms);
    EXPECT_EQ(barKey(), "");

    // A cancelled or replaced wait says nothing more.
    transport = connectLink();
    playAnswer = std::nullopt;
    // Replaces the fixture's play step with one that cancels the intent before it answers false.
    // The same false then counts as a cancelled wait, and the started bar is not replaced by the
    // timeout one.
    intent.setLinkCalls(MixStartLinkCalls{[this](PlayWhenReadyAsk) -> QCoro::Task<bool> {
                                              intent.cancel();
                                              co_return false;
                                          },
                                          {},
                                          {}});
    showButton(twoPlaylists(), launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    reply(transport, "start_mix", object(R"({"status":"success"})"));
    EXPECT_EQ(barKey(), "mix_started_snackbar");
}

TEST_F(LauncherTest, WithoutAnIntentTheLinkPollsUntilTheSurplusIsThree)
{
    transport = connectLink();
    // The second argument leaves the start intent out, so the screens hold only the link, which
    // then has to wait for the built mix itself.
    showButton(twoPlaylists(), launchScreens(Status::None, false));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    reply(transport, "start_mix", object(R"({"status":"success"})"));
    // 2 is the highest surplus that must still hold Play back.
    const int surpluses[] = {0, 2};
    for (int surplus : surpluses) {
        // A poll is already open here: the first one goes out with the start's reply, the next at
        // the end of each pass.
        ASSERT_FALSE(transport->sentFrames("get_mix_status").empty());
        json::object status{{"status", "success"}};
        status["generation"] = json::object{{"surplus", surplus}};
        reply(transport, "get_mix_status", status);
        EXPECT_TRUE(transport->sentFrames("transport_play").empty()) << surplus;
        // Read after the reply, so the two comparisons below count new polls only: none after 999
        // ms and one after 1000 ms.
        const size_t asked = transport->sentFrames("get_mix_status").size();
        advance(999ms);
        EXPECT_EQ(transport->sentFrames("get_mix_status").size(), asked) << "polls once a second";
        advance(1ms);
        EXPECT_EQ(transport->sentFrames("get_mix_status").size(), asked + 1);
    }
    json::object ready{{"status", "success"}};
    ready["generation"] = json::object{{"surplus", 3}};
    // Play follows this reply directly, without the clock moving on.
    reply(transport, "get_mix_status", ready);
    EXPECT_EQ(transport->sentFrames("transport_play").size(), 1u);
    // Only 2 s have passed since the start's reply, one for each pass, so the 5 s bar is still up.
    EXPECT_EQ(barKey(), "mix_started_snackbar");
}

TEST_F(LauncherTest, ThrownFailuresOfTheStart)
{
    // No reply within the request's 300 s.
    transport = connectLink();
    showButton(twoPlaylists(), launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    ASSERT_EQ(transport->sentFrames("start_mix").size(), 1u);
    // Lets the request's whole limit pass without an answer. The text asks the user to check,
    // because the host may have started the mix all the same.
    advanceAlive(300s);
    EXPECT_EQ(barKey(), "mix_start_failed_snackbar");
    EXPECT_EQ(barText(), "No reply from the host. Check whether it worked before you try again.");
    EXPECT_TRUE(logged("mix", "start_mix failed"));

    // The link drops while the start waits: the client was connected when it began.
    transport = connectLink();
    showButton(twoPlaylists(), launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    answerLane();
    answerLane();
    transport->end();
    // The dropped link ends the waiting request; this lets the failure travel on to the bar before
    // it is read.
    WidgetHarness::flush();
    EXPECT_EQ(barKey(), "mix_start_failed_snackbar");
    EXPECT_EQ(barText(), "Couldn't start the mix. Try again.");
    // The list is not cleared between the two halves, so neither failure selected a tab.
    EXPECT_TRUE(tabs.isEmpty());
}

// No connection is made in this test, so the transport pointer stays null and the frame helpers
// must not be used here.
TEST_F(LauncherTest, NotConnectedFromTheStart)
{
    // Demo playlists are chosen on this device alone, so only the start itself needs the host.
    playlists.applyHydration({}, {}, {{"Demo A", "demo"}}, {});
    MixButtonConfig config;
    config.playlists = {QStringLiteral("Demo A")};
    config.label = QStringLiteral("Demo A");
    config.caption = QStringLiteral("Mix");
    // A known count well above the limit of 5 keeps out both the sheet and the count query, which
    // would need the host before the start does.
    config.songCount = 40;
    showButton(config, launchScreens(Status::None));
    ui.click(ui.find(QStringLiteral("mix_button")));
    // The bar is there right after the press: nothing is waited for when the host is missing from
    // the beginning.
    EXPECT_EQ(barKey(), "mix_start_failed_snackbar");
    EXPECT_EQ(barText(), "Not connected to the host. Couldn't start the mix.");
}

// Calls the rebuild directly, with a plain page as its context instead of a mix button. It reports
// by its return value and by a bar.
TEST_F(LauncherTest, RebuildWithSeedForTheRoll)
{
    transport = connectLink();
    auto *page = new QWidget;
    showInWindow(page);
    struct Case
    {
        const char *reply; ///< null: no reply in time
        bool accepted;
        const char *key;
        const char *text;
    };
    // Success is the only accepted outcome. An unknown code falls back to the general text, while
    // silence gets the text that asks the user to check.
    const Case cases[] = {
        {R"({"status":"success"})", true, "mix_rebuild_started_snackbar",
         "Rebuilt the mix starting with Blue Sky. Press Play when you're ready."},
        {R"({"status":"error","code":"something_new"})", false, "mix_rebuild_failed_snackbar",
         "Couldn't rebuild the mix. Try again."},
        {nullptr, false, "mix_rebuild_failed_snackbar",
         "No reply from the host. Check whether it worked before you try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<bool> accepted;
        // Starts the rebuild without waiting for it. It writes into a local of this pass, so the
        // reply or the timeout below must finish it before the pass ends.
        fireAndForget(rebuildInto(&accepted, page, launchScreens()));
        WidgetHarness::flush();
        // The passes share one transport and their frames pile up, so the last frame is the one
        // this pass sent.
        const json::object frame = transport->sentFrames("rebuild_mix_with_seed").back();
        EXPECT_EQ(frame.at("seed_clip_id"), "c9");
        EXPECT_EQ(texts(frame.at("main_playlists")), QStringList{"Road"});
        EXPECT_EQ(texts(frame.at("vocal_playlists")), QStringList{});
        if (c.reply)
            reply(transport, "rebuild_mix_with_seed", object(c.reply));
        else
            advanceAlive(300s);
        // Still empty if the rebuild has not finished; this must hold before the value is read.
        ASSERT_TRUE(accepted);
        EXPECT_EQ(*accepted, c.accepted);
        EXPECT_EQ(barKey(), QString::fromUtf8(c.key));
        EXPECT_EQ(barText(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(lanesWritten().empty()) << "a rebuild for an opener leaves the lanes alone";
}

TEST_F(LauncherTest, MixButtonStates)
{
    transport = connectLink();
    MixButtonConfig empty = twoPlaylists();
    // A known count of 0 turns the button off. An unset count, as for the next button, leaves it
    // usable.
    empty.songCount = 0;
    MixButton *button = showButton(empty, launchScreens(Status::None));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "No songs on this playlist yet");

    button = showButton(twoPlaylists(), launchScreens(Status::None));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Mix Road and Gym");
    // The button stays busy over the whole flow, from this press through both lanes to the start's
    // reply.
    ui.click(button);
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->isEnabled());
    // A second press while busy starts nothing more.
    button->click();
    WidgetHarness::flush();
    // One frame is the first press waiting on its main lane; a second flow would have written
    // another.
    EXPECT_EQ(lanesWritten().size(), 1u);
    answerLane();
    answerLane();
    reply(transport, "start_mix", object(R"({"status":"success"})"));
    EXPECT_FALSE(button->busy());
    EXPECT_TRUE(button->isEnabled());
}

// The lookup goes up from a widget to a launcher placed further up the tree, so a button needs no
// pointer to it.
TEST_F(LauncherTest, MaybeOfFindsTheShellsLauncher)
{
    auto *root = new QWidget;
    auto *child = new QWidget(root);
    auto *grandChild = new QWidget(child);
    // The tree alone gives null; a caller has to cope with a screen that has no launcher.
    EXPECT_EQ(MixLauncher::maybeOf(grandChild), nullptr);
    // Becomes a child of the root, two levels above the widget that looks for it, and is deleted
    // along with the root.
    auto *launcher = new MixLauncher([](const QString &) {}, root);
    EXPECT_EQ(MixLauncher::maybeOf(grandChild), launcher);
    EXPECT_EQ(MixLauncher::maybeOf(nullptr), nullptr);
    delete root;
}

} // namespace
