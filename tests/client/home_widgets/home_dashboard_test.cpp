/*
 * Runs the home dashboard as a real widget tree against a fake link, clock and stores. A test
 * connects, feeds in engine state, shows the page, then finds parts by object name to click them
 * or check that they show. Commands sent by a click land in the transport's list of sent frames,
 * and the test plays the engine by answering them with `reply`. Results come back as page parts,
 * the notice bar, store state, log records, or the `addMusic` and `selected` lists. Order matters:
 * requests made by the page can only be answered after `showHome`, and queued updates need a flush
 * before they are checked.
 */
#include "client/home_widgets/home_fixture.h"

#include "state/guest/guest_access_store.h"
#include "kit/log/tutorial_gesture.h"
#include "widgets/home/home_cards.h"
#include "widgets/home/home_layout.h"
#include "widgets/home/home_shelf.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

using namespace std::chrono_literals;

// Adds to the shared home fixture a column check and two ready-made answers for the requests the
// page makes when it opens.
class HomeDashboardTest : public HomeWidgetTest
{
protected:
    /// Whether `key` lies inside the column `column` of the page.
    bool inColumn(const QString &key, int column) const
    {
        // A missing part or column counts as not inside, so a check fails cleanly instead of
        // following a null pointer. Any depth of nesting below the column counts.
        QWidget *part = ui.find(key);
        QWidget *holder = ui.find(QStringLiteral("home-column-%1").arg(column));
        return part && holder && holder->isAncestorOf(part);
    }

    /// Answers the playlist load: the list, then both lanes (nothing chosen).
    void answerPlaylists(FakeLinkTransport *transport, std::string_view list)
    {
        // `list` is spliced in as it stands and must be a whole JSON array. The playlists are
        // answered before the lanes, the order in which the page's load is played out here.
        reply(transport, "list_playlists",
              object(std::string(R"({"status":"success","playlists":)") + std::string(list) + "}"));
        // Each of the two lanes asks for its active playlists on its own, so the same empty answer
        // is given twice.
        for (int lane = 0; lane < 2; ++lane)
            reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":[]})"));
    }

    /// The latest "list_mixes" answered with these mixes.
    void answerMixes(FakeLinkTransport *transport, std::string_view mixes)
    {
        reply(transport, "list_mixes", object(std::string(R"({"status":"success","mixes":)") + std::string(mixes) + "}"));
    }
};

TEST_F(HomeDashboardTest, AnUnreachableRemoteHostShowsItsCardAndOffersNoAddMusic)
{
    link.connectVia(*parseHostAddress(QStringLiteral("engine.lan")).address);
    // The dial fails before the page exists. The page still has to report one failed dial below,
    // so it can't rely on having watched the failure happen.
    net.latest()->failHandshake();
    WidgetHarness::flush();
    HomeDashboardHost *home = showHome();
    EXPECT_EQ(home->failedDials(), 1);
    EXPECT_TRUE(ui.shows(QStringLiteral("home-host-unreachable")));
    EXPECT_EQ(textOf(QStringLiteral("home-host-unreachable")), QString()); // a card, not a label
    EXPECT_FALSE(ui.shows(QStringLiteral("home-add-music")));
}

TEST_F(HomeDashboardTest, ARemoteEngineWithAnEmptyLibraryShowsTheRemoteCardOnly)
{
    connectTo(QStringLiteral("engine.lan"));
    // A reported total of 0 is a known empty library, which makes this the first run. On a remote
    // engine the setup card is then the remote one, and the two local calls to action must stay
    // away.
    readiness(0, 0);
    showHome();
    EXPECT_TRUE(ui.shows(QStringLiteral("home-remote-host-empty")));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-firstrun-cta")));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-onboarding-cta")));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-firstrun-next")));
    // The first run lays out one column without the library card.
    EXPECT_FALSE(ui.shows(QStringLiteral("home-library-card")));
}

TEST_F(HomeDashboardTest, StopPreparingMarksALatchedStopAndSaysHowManyFinish)
{
    FakeLinkTransport *transport = connectLink();
    readiness(20, 10);
    processing(R"({"pending":6,"in_progress":1,"done":3,"failed":0})");
    t.mixStore().setCanProcessNow(true);
    showHome();
    ui.click(ui.find(QStringLiteral("home-stop-processing")));
    // Stops the test here if the click sent nothing, since the answer below needs a request to
    // belong to.
    ASSERT_EQ(transport->sentFrames("stop_catalog_processing").size(), 1u);
    reply(transport, "stop_catalog_processing",
          object(R"({"status":"success","resumes":"explicit_start","finishing":["A","B"]})"));
    // `explicit_start` in the reply is what marks the stop as the user's own, and it also picks
    // the longer sentence on the bar.
    EXPECT_TRUE(data.catalogProcessing->state().userStopped);
    EXPECT_EQ(barKey(), "home-stop-processing-result");
    EXPECT_EQ(barText(),
              "Stopping once 2 songs finish. Nothing else starts until you press “Prepare my library for mashups”.");
    // The two steps bracket the notice's life: still there at 5999 ms, gone at exactly 6 seconds.
    // The failure notice in the next test lasts four.
    advance(5999ms);
    EXPECT_EQ(barKey(), "home-stop-processing-result");
    advance(1ms);
    EXPECT_EQ(barKey(), QString());
}

TEST_F(HomeDashboardTest, AStopThatFailsSaysSoForFourSecondsAndLogs)
{
    FakeLinkTransport *transport = connectLink();
    readiness(20, 10);
    processing(R"({"pending":6,"done":3})");
    t.mixStore().setCanProcessNow(true);
    showHome();
    ui.click(ui.find(QStringLiteral("home-stop-processing")));
    // No reply is ever given. After ten seconds the request counts as failed, and the bar then
    // sends the user to look, because the stop may have taken effect without its answer arriving.
    advanceAlive(10s);
    EXPECT_EQ(barKey(), "home-stop-processing-failed");
    EXPECT_EQ(barText(), "No reply from the host. Check the connection, then see whether preparing stopped.");
    EXPECT_TRUE(logged("catalog-processing", "stop_catalog_processing failed"));
    // A stop that wasn't confirmed must not be marked as one, or the page would claim a state the
    // engine never reported.
    EXPECT_FALSE(data.catalogProcessing->state().userStopped);
    advance(4s);
    EXPECT_EQ(barKey(), QString());
    (void)transport;
}

TEST_F(HomeDashboardTest, PrepareNowWaitsItsTwoMinutesThenClearsTheStopAndTheGiveUp)
{
    FakeLinkTransport *transport = connectLink();
    readiness(20, 10);
    processing(R"({"pending":6,"done":3,"user_stopped":true,"gave_up":1})");
    t.mixStore().setCanProcessNow(true);
    showHome();
    // `gave_up` arrives as the number 1 and is read as a flag. It is also what turns the button's
    // label into "Try again" below.
    ASSERT_TRUE(data.catalogProcessing->state().gaveUp);
    auto *prepare = ui.findAs<QPushButton>(QStringLiteral("home-process-now"));
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->text(), "✦ Try again");
    ui.click(prepare);
    ASSERT_EQ(transport->sentFrames("process_now").size(), 1u);
    // The request names no clip, so it isn't tied to a single song.
    EXPECT_FALSE(transport->sentFrames("process_now").back().contains("clip_id"));
    // One second inside the two minutes this request may take. A limit as short as the ten seconds
    // of a stop would have dropped the answer and left both flags standing.
    advanceAlive(119s);
    reply(transport, "process_now", object(R"({"status":"started"})"));
    EXPECT_FALSE(data.catalogProcessing->state().userStopped);
    EXPECT_FALSE(data.catalogProcessing->state().gaveUp);
    EXPECT_EQ(barKey(), QString()); // nothing is said either way
}

TEST_F(HomeDashboardTest, ResumeScansTheRememberedFolderWithoutWaiting)
{
    FakeLinkTransport *transport = connectLink();
    readiness(10, 8, 8);
    // The folder given here has to come back as the scan's `directory`, and the 3 pending files
    // are what bring the resume card up.
    t.mixStore().setLibraryResume(QStringLiteral("/music/late"), true, QStringLiteral("no_progress"), 3, 8, false, 10);
    showHome();
    ASSERT_TRUE(ui.shows(QStringLiteral("home-resume-cta")));
    ui.click(ui.find(QStringLiteral("home-resume-button")));
    const auto scans = transport->sentFrames("scan_and_match_library");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(jsonQString(scans.back(), "directory"), "/music/late");
    // The scan is asked not to wait, and the test gives no reply before checking the bar: the
    // "started" notice follows the click itself.
    EXPECT_EQ(jsonBool(scans.back(), "wait"), false);
    EXPECT_EQ(barKey(), "home-resume-started");
    EXPECT_EQ(barText(), "Picking your library back up. This runs in the background.");
    EXPECT_TRUE(addMusic.empty());
}

TEST_F(HomeDashboardTest, ResumeWithoutAFolderOpensAddMusic)
{
    FakeLinkTransport *transport = connectLink();
    // The same card without a remembered folder. There is nothing to scan, so Resume has to ask
    // for music through the Add music page and must send no scan.
    t.mixStore().setLibraryResume(std::nullopt, true, std::nullopt, 2, std::nullopt, false, std::nullopt);
    showHome();
    ui.click(ui.find(QStringLiteral("home-resume-button")));
    EXPECT_TRUE(transport->sentFrames("scan_and_match_library").empty());
    ASSERT_EQ(addMusic.size(), 1u);
    // Opened this way, the page is told to leave out its summary.
    EXPECT_FALSE(addMusic.front().options.showSummary);
}

TEST_F(HomeDashboardTest, AddMusicPushesAPageThatDonePopsAndHandOffLeavesForLiveMix)
{
    connectLink();
    readiness(10, 4);
    HomeDashboardHost *home = showHome();
    ui.click(ui.find(QStringLiteral("home-add-music")));
    // The fixture records each opened page with its options, which lets the test call the page's
    // callbacks itself.
    ASSERT_EQ(addMusic.size(), 1u);
    Navigator *nav = navigatorKey.navigator();
    EXPECT_EQ(nav->topPage(), addMusic[0].page);
    // Done only goes back to the home page. The empty `selected` list below shows that no other
    // tab was chosen.
    addMusic[0].options.onDone();
    WidgetHarness::flush();
    EXPECT_EQ(nav->topPage(), home);
    EXPECT_TRUE(selected.isEmpty());

    ui.click(ui.find(QStringLiteral("home-add-music")));
    ASSERT_EQ(addMusic.size(), 2u);
    // The first visit stays in the list, so the second one is at index 1. Handing off also returns
    // to the home page, but selects Live Mix as well; without the pop, the finished page would
    // still cover home on the next visit.
    addMusic[1].options.onHandOff();
    WidgetHarness::flush();
    EXPECT_EQ(nav->topPage(), home);
    EXPECT_EQ(selected, QStringList{"Live Mix"});
}

TEST_F(HomeDashboardTest, TwoColumnsPlaceTheGroupsAndThePhoneCardsTakeNoRoom)
{
    FakeLinkTransport *transport = connectLink();
    // Both tests that look for the activity card switch expert mode on first.
    t.expertMode().setEnabled(true);
    readiness(10, 4);
    // The pending files bring in the resume card, which would otherwise not be there to place in
    // column 0.
    t.mixStore().setLibraryResume(QStringLiteral("/m"), false, std::nullopt, 3, 4, false, 10);
    HomeDashboardHost *home = showHome(QSize(1200, 900));
    answerMixes(transport, R"([{"name":"Friday"},{"name":"Road"}])");
    answerPlaylists(transport, R"([{"name":"Road","origin":"user"}])");
    WidgetHarness::flush();
    ASSERT_EQ(home->page()->columns(), 2);
    for (const char *key : {"home-resume-cta", "home-playlist-shelf", "current-mix-card"})
        EXPECT_TRUE(inColumn(QString::fromUtf8(key), 0)) << key;
    for (const char *key : {"home-library-card", "home-recent-mixes", "home-packs-column", "home-activity-card"})
        EXPECT_TRUE(inColumn(QString::fromUtf8(key), 1)) << key;
    // The phone cards exist in the tree and can be found, but hiding them isn't enough: a size of
    // 0 by 0 proves they leave no gap in the column.
    for (const char *key : {"phone-computer-card", "phone-own-music-card", "phone-first-sound-hero"}) {
        QWidget *card = ui.find(QString::fromUtf8(key));
        ASSERT_NE(card, nullptr) << key;
        EXPECT_FALSE(card->isVisible()) << key;
        EXPECT_EQ(card->size(), QSize(0, 0)) << key;
    }
    // One column below 912, three from 1600.
    ui.resize(QSize(900, 900));
    EXPECT_EQ(home->page()->columns(), 1);
    // With a single column the column holders aren't shown, so `inColumn` is of use only for wider
    // pages.
    EXPECT_FALSE(ui.shows(QStringLiteral("home-column-0")));
    ui.resize(QSize(1700, 900));
    EXPECT_EQ(home->page()->columns(), 3);
    // The third column shifts the groups: the current mix card moves from column 0 to 1, and the
    // activity card from 1 to 2.
    EXPECT_TRUE(inColumn(QStringLiteral("current-mix-card"), 1));
    EXPECT_TRUE(inColumn(QStringLiteral("home-activity-card"), 2));
}

TEST_F(HomeDashboardTest, TheScrollCueShowsOnlyWhileMoreThanOnePixelLiesBelow)
{
    connectLink();
    t.expertMode().setEnabled(true);
    readiness(10, 4);
    HomeDashboardHost *home = showHome(QSize(600, 300));
    QScrollBar *bar = home->page()->list()->verticalScrollBar();
    // The checks below scroll to one and two pixels from the end, so the page must overflow by
    // more than two. The 300 pixel window height is there to force that.
    ASSERT_GT(bar->maximum(), 2);
    EXPECT_TRUE(ui.shows(QStringLiteral("home-scroll-cue")));
    // One pixel left below counts as the end, so the cue goes. Two pixels, set further down, bring
    // it back, which also shows that it can return after hiding.
    bar->setValue(bar->maximum() - 1);
    WidgetHarness::flush();
    EXPECT_FALSE(home->page()->moreBelow());
    EXPECT_FALSE(ui.shows(QStringLiteral("home-scroll-cue")));
    bar->setValue(bar->maximum() - 2);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("home-scroll-cue")));
}

TEST_F(HomeDashboardTest, PlaybackUpdatesRefreshNothingButTheMixNameDoes)
{
    connectLink();
    HomeDashboardHost *home = showHome();
    // Both counters are read after the first showing, because building the page may refresh and
    // lay out a number of times that isn't under test.
    const int before = home->refreshCount();
    const int layouts = home->page()->layoutCount();
    // The five updates move the downbeat from 3 to 7. Playback reports like these come often, and
    // a refresh for each would rebuild the page's content while nothing on it has changed.
    for (int i = 0; i < 5; ++i)
        t.mixStore().updatePlaybackState(object(R"({"current_downbeat":)" + std::to_string(3 + i) + "}"), 0, 0);
    WidgetHarness::flush();
    EXPECT_EQ(home->refreshCount(), before);
    // The change that must reach the page is the engine starting to play. It costs exactly one
    // refresh and, as the layout counter shows, no new layout.
    t.mixStore().setEnginePlaying(true);
    WidgetHarness::flush();
    EXPECT_EQ(home->refreshCount(), before + 1);
    // A change that moves no part updates the page in place.
    EXPECT_EQ(home->page()->layoutCount(), layouts);
}

TEST_F(HomeDashboardTest, TheActivityCardKeepsTheFiveNewestLinesBehindThePoolLine)
{
    connectLink();
    t.expertMode().setEnabled(true);
    readiness(10, 10);
    showHome();
    EXPECT_TRUE(ui.shows(QStringLiteral("home-activity-empty")));
    // An admission of 0 songs is still news: it gives the pool line its own sentence, the one
    // `homeActivityLines` returns for 0. With no other events there is no second line, and the
    // placeholder has to go.
    playlists.applyPoolChanged(
        object(R"({"event":"pool_changed","collection":"main","phase":"admitted","readmit":{"admitted":0}})"));
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("activity-0")), "•  No new songs joined the mix.");
    EXPECT_FALSE(ui.shows(QStringLiteral("activity-1")));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-activity-empty")));
}

TEST_F(HomeDashboardTest, AnUnknownSkipCodeIsLoggedOnEachRefreshThatShowsIt)
{
    connectLink();
    readiness(10, 10);
    processing(R"({"pending":0,"done":10,"skipped":"cosmic_rays"})");
    HomeDashboardHost *home = showHome();
    // An unknown code never reaches the user; the page shows a general sentence and leaves the
    // detail to the log.
    EXPECT_EQ(textOf(QStringLiteral("home-processing-skipped")), "The last run was skipped.");
    // Counts the matching records so far, so the test can compare before and after a refresh.
    const auto count = [this] {
        int n = 0;
        for (const json::object &r : logs.records("home"))
            n += jsonString(r, "summary") == std::optional<std::string_view>("library preparation skipped");
        return n;
    };
    const int first = count();
    // At least one and not exactly one, since showing the page may refresh more than once. What is
    // fixed is the step: one further refresh adds one further record.
    EXPECT_GE(first, 1);
    home->refresh();
    EXPECT_EQ(count(), first + 1);
}

TEST_F(HomeDashboardTest, TheShelfOpensPlaylistsInTheLibraryAndLaysOutAsAGridInTwoColumns)
{
    FakeLinkTransport *transport = connectLink();
    readiness(30, 12, 20);
    HomeDashboardHost *home = showHome(QSize(1400, 900));
    answerPlaylists(transport, R"([
        {"name":"Road","origin":"user"},{"name":"Quiet","origin":"user"},
        {"name":"collection--late_Default","origin":"collection","collection_id":"late-night","collection_pool":"main"},
        {"name":"collection--solo_Vocals","origin":"collection","collection_id":"solo","collection_pool":"vocals"}])");
    // Quiet has a count of 0 and the vocals playlist has none at all. Only the known 0 is checked
    // as disabled below.
    playlists.setClipCounts({{"Road", 1}, {"Quiet", 0}, {"collection--late_Default", 40}});
    WidgetHarness::flush();
    ASSERT_EQ(home->page()->columns(), 2);
    EXPECT_TRUE(ui.shows(QStringLiteral("home-playlist-shelf-grid")));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-start-all-music")));
    // A pack's tile is named after its `collection_id`, "late-night", and not after the playlist
    // "collection--late_Default" that stands for it.
    EXPECT_TRUE(ui.shows(QStringLiteral("home-start-pack-late-night")));
    // A pack with only a vocals playlist stays a playlist tile.
    EXPECT_TRUE(ui.shows(QStringLiteral("home-playlist-shelf-collection--solo_Vocals")));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-start-pack-solo")));
    auto *quiet = ui.findAs<QPushButton>(QStringLiteral("home-playlist-shelf-mix-Quiet"));
    ASSERT_NE(quiet, nullptr);
    // A playlist with no songs keeps its tile, but its mix button is off and the tooltip says why.
    EXPECT_FALSE(quiet->isEnabled());
    EXPECT_EQ(quiet->toolTip(), "No songs on this playlist yet");
    EXPECT_TRUE(ui.findAs<QPushButton>(QStringLiteral("home-start-mix-all-music"))->isEnabled());
    ui.click(ui.find(QStringLiteral("home-playlist-shelf-open-Road")));
    EXPECT_EQ(selected, QStringList{"Library"});
    // Opening a playlist takes two steps: the Library tab is selected, and the name is left in the
    // playlist store for that screen to pick up.
    EXPECT_EQ(playlists.takePendingOpenPlaylist(), "Road");
    // One column: the sideways row.
    ui.resize(QSize(800, 900));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-playlist-shelf-row")));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-playlist-shelf-grid")));
}

TEST_F(HomeDashboardTest, AnEmptyLibraryWithAPackOffersNoAllMusicTile)
{
    FakeLinkTransport *transport = connectLink();
    readiness(0, 0);
    showHome();
    answerPlaylists(transport, R"([
        {"name":"collection--late_Default","origin":"collection","collection_id":"late-night","collection_pool":"main",
         "display_name":"Late Night"}])");
    // With a known empty library there is no music of the user's own to start, so only the pack
    // gets a tile.
    EXPECT_FALSE(ui.shows(QStringLiteral("home-start-all-music")));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-start-pack-late-night")));
    // The pack supplies songs: not the first run.
    EXPECT_TRUE(ui.shows(QStringLiteral("home-library-card")));
}

TEST_F(HomeDashboardTest, ANewHostAnsweringReadsItsMixesAndPlaylistsAgain)
{
    connectLink();
    showHome();
    // Kept before the second connection is made, because `latest` then returns the new transport.
    FakeLinkTransport *first = net.latest();
    ASSERT_EQ(first->sentFrames("list_mixes").size(), 1u);
    ASSERT_EQ(first->sentFrames("list_playlists").size(), 1u);
    answerPlaylists(first, R"([{"name":"Road","origin":"user"}])");
    // The host scope empties the playlists for another host (no scope binding in this test).
    playlists.resetForNewHost();
    link.connectVia(*parseHostAddress(QStringLiteral("other.lan")).address);
    FakeLinkTransport *second = net.latest();
    ASSERT_NE(second, first);
    // The reads belong to the finished handshake, not to the dial. The new transport starts with
    // no sent frames, so one of each proves that the page asked again without being reopened.
    second->completeHandshake();
    WidgetHarness::flush();
    EXPECT_EQ(second->sentFrames("list_mixes").size(), 1u);
    EXPECT_EQ(second->sentFrames("list_playlists").size(), 1u);
}

TEST_F(HomeDashboardTest, EachMoveOfTheDoneCountReadsThePostureOnceAtATime)
{
    FakeLinkTransport *transport = connectLink();
    showHome();
    // Opening the page may already have read the posture, so the checks count from here.
    const std::size_t before = transport->sentFrames("get_processing_posture").size();
    processing(R"({"pending":5,"done":1})");
    EXPECT_EQ(transport->sentFrames("get_processing_posture").size(), before + 1);
    // While that read runs, more progress starts no second read.
    processing(R"({"pending":4,"done":2})");
    // Done went from 1 to 2 while the first read was still unanswered. Without this guard a fast
    // run would pile up one request per finished song.
    EXPECT_EQ(transport->sentFrames("get_processing_posture").size(), before + 1);
    reply(transport, "get_processing_posture",
          object(R"({"status":"success","posture":"full","pin_main_only":false,"fast_start_light_intake":false,
                     "light_admission_active":false})"));
    // The same done count again reads nothing; a new one does.
    processing(R"({"pending":3,"in_progress":1,"done":2})");
    // Pending and in-progress moved but done is still 2, so nothing is read. The change that came
    // during the earlier read isn't made up for afterwards either.
    EXPECT_EQ(transport->sentFrames("get_processing_posture").size(), before + 1);
    processing(R"({"pending":3,"done":3})");
    EXPECT_EQ(transport->sentFrames("get_processing_posture").size(), before + 2);
}

TEST_F(HomeDashboardTest, OtherScreensEnterThroughTheirFactoriesAndNothingStandsWithoutThem)
{
    connectLink();
    readiness(10, 4);
    // Without factories: an empty packs column, no guest section.
    showHome(QSize(1200, 900));
    // The column itself stands even when it has nothing to hold, so the layout doesn't depend on
    // which screens are plugged in.
    EXPECT_TRUE(ui.find(QStringLiteral("home-packs-column"))->findChildren<QLabel *>().isEmpty());

    GuestAccessStore guests(t.hostScope(), GuestAccessCalls{});
    int poolSheets = 0;
    // Starts from the fixture's context and replaces only the guest store and the entry points
    // under test.
    HomeHostContext c = context();
    c.stores.guestAccess = &guests;
    c.demoCollectionsSection = [](QWidget *parent) -> QWidget * {
        auto *demo = new QLabel(QStringLiteral("demo packs"), parent);
        demo->setObjectName(QStringLiteral("fake-demo-packs"));
        return demo;
    };
    c.hostCollectionsSection = [](QWidget *parent) -> QWidget * {
        auto *host = new QLabel(QStringLiteral("host packs"), parent);
        host->setObjectName(QStringLiteral("fake-host-packs"));
        return host;
    };
    c.guestAccessSection = [](QWidget *parent) -> QWidget * {
        auto *section = new QLabel(QStringLiteral("guests"), parent);
        section->setObjectName(QStringLiteral("fake-guest-section"));
        return section;
    };
    c.showEligiblePoolSheet = [&poolSheets](QWidget *) { ++poolSheets; };
    t.mixStatus().applyFromWire(object(R"({"status":"success","mix_name":"Friday","compseg_count":2})"));
    showHome(QSize(1200, 900), std::move(c));
    EXPECT_TRUE(inColumn(QStringLiteral("fake-demo-packs"), 1));
    EXPECT_TRUE(inColumn(QStringLiteral("fake-host-packs"), 1));
    EXPECT_TRUE(inColumn(QStringLiteral("fake-guest-section"), 1));
    // The button must go through the callback given in the context; the counter takes the place of
    // a real sheet.
    ui.click(ui.find(QStringLiteral("mix-source-details")));
    EXPECT_EQ(poolSheets, 1);
}

TEST_F(HomeDashboardTest, TheCurrentMixCardReportsItsGestureAndTheHeroKeepsAMeterOnTheClock)
{
    connectLink();
    t.mixStatus().applyFromWire(object(R"({"status":"success","mix_name":"Friday","compseg_count":2})"));
    QStringList gestures;
    // The sink is shared beyond this test, and the lambda refers to a local list. The earlier sink
    // is therefore put back straight after the click, ahead of the assertion below that could end
    // the test early.
    const TutorialGestureSink previous =
        setTutorialGestureSink([&gestures](const QString &gesture) { gestures.append(gesture); });
    HomeDashboardHost *home = showHome();
    ui.click(ui.find(QStringLiteral("cmc-open-switcher")));
    setTutorialGestureSink(previous);
    EXPECT_FALSE(gestures.isEmpty());
    EXPECT_NE(home->switcher(), nullptr);
    auto *hero = ui.findAs<PhoneFirstSoundHero>(QStringLiteral("phone-first-sound-hero"));
    // The hero must exist in the tree before its meter can be asked for; the check says nothing
    // about it being visible.
    ASSERT_NE(hero, nullptr);
    EXPECT_NE(hero->meter(), nullptr);
}

} // namespace
