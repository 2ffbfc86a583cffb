// The request page over the real link on a fake connection and virtual time: what it shows for each
// load state, the search, taps and drops, and its bookkeeping as an open request surface.

#include "main/app_stores.h"
#include "main/mix_session_wiring.h"
#include "mix_widget_fixture.h"
#include "state/requests/request_store.h"
#include "widgets/library/clip_list_panel.h"
#include "widgets/request_page/request_page.h"

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QToolButton>

namespace {

/// One lane of a page-state reply: the pool ids (requested ones included, as the engine sends
/// them) with titles, and the requested ids.
std::string lane(const std::vector<std::pair<std::string, std::string>> &songs, const std::vector<std::string> &requested,
                 bool poolLoaded = true, const std::vector<std::string> &played = {})
{
    // The ids go out in the order given, and a requested id stays in the pool list too. With kMain
    // and {"m1"}, m1 appears in both lists and the page has to show it only under the requests.
    json::array ids;
    json::object directory;
    for (const auto &[id, title] : songs) {
        ids.push_back(json::value(id));
        // The artist is made from the title, so "Gamma" is by "Artist Gamma". A search for part of
        // a title therefore never finds a different song through its artist.
        directory[id] = json::object{{"title", title}, {"artists", json::array{"Artist " + title}}};
    }
    json::array requests;
    for (const auto &id : requested)
        requests.push_back(json::object{{"clip_id", id}, {"status", "eligible"}, {"reasons", json::array{}}});
    json::array playedIds;
    for (const auto &id : played)
        playedIds.push_back(json::value(id));
    // Returned as text, not as an object, because answerPageState pastes it into a larger JSON
    // string.
    return encodeJson(json::object{{"clip_ids", ids},
                                   {"clip_directory", directory},
                                   {"requests", requests},
                                   {"played_ids", playedIds},
                                   {"pool_loaded", poolLoaded}});
}

// Ties a request store, the link and one page together. A test calls showPage first, then load to
// answer the first request, and after that acts on the page and reads the frames that were sent.
// Replies and pushes enter through the fake transport.
class RequestPageTest : public MixWidgetTest
{
protected:
    // Member initialisers run before this body, so connectLink has already been called when the
    // store is wired to the link.
    RequestPageTest()
    {
        AppStores stores;
        stores.requests = &requests;
        wireMixSessionStores(stores, link);
    }

    // Builds the page on the fixture's store, link and virtual clock, without loading anything. A
    // test that stops here sees the view that offers to load the songs.
    RequestPage *showPage(QSize size = QSize(1280, 720))
    {
        RequestPageContext context;
        context.requests = &requests;
        context.mixStore = &t.mixStore();
        context.link = &link;
        context.clock = &t.clock();
        // Records the call and gives the same widget back, so the anchors leave the page's layout
        // alone.
        context.tutorialAnchor = [this](const QString &moment, bool active, QWidget *child) {
            anchors.push_back({moment, active, child->objectName()});
            return child;
        };
        page = new RequestPage(context);
        showInWindow(page, size);
        return page;
    }

    /// Loads the page through the link and answers with the two lanes.
    void load(const std::string &main, const std::string &vocals)
    {
        // The load is started without waiting for it, since it can only finish once the reply
        // below arrives. The flush lets the request go out first, so that there is something to
        // answer.
        fireAndForget(requests.loadAll());
        WidgetHarness::flush();
        answerPageState(main, vocals);
    }

    // Both arguments must be complete JSON texts, as lane() makes them, because they are joined
    // into the reply unquoted.
    void answerPageState(const std::string &main, const std::string &vocals)
    {
        reply(transport, "get_request_page_state",
              object(R"({"status":"success","main":)" + main + R"(,"vocals":)" + vocals + "}"));
    }

    // Reads the panel's items in display order, so comparisons check the sorting as well as the
    // content.
    [[nodiscard]] QStringList titles(RequestPanelId id) const
    {
        QStringList out;
        for (const ClipItem &item : page->panel(id)->items())
            out << item.displayTitle();
        return out;
    }

    // Only types the text. The filter follows after the debounce, so a test has to advance the
    // clock itself.
    void search(const QString &text)
    {
        page->searchField()->setText(text);
        WidgetHarness::flush();
    }

    /// Drops data on a panel as a drag would: enter, then drop. Answers whether the panel took it.
    bool drop(RequestPanelId id, QMimeData *mime)
    {
        // Takes over the mime data and deletes it at the end, as Qt's drop events only point to
        // it. Callers pass a new object each time and must not use it afterwards.
        ClipListPanel *target = page->panel(id);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Read between the two events, because the drop switches the highlight off again.
        const bool highlighted = target->highlighted();
        // Sent even if the enter was refused, which a real drag would not do. The panel's drop
        // handling must therefore refuse bad data by itself.
        QDropEvent dropped(QPointF(at), Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        WidgetHarness::flush();
        delete mime;
        EXPECT_EQ(highlighted, enter.isAccepted());
        EXPECT_FALSE(target->highlighted());
        return dropped.isAccepted();
    }

    // Only the clip id varies. The fixed title "t" matches no song, so a correct result shows that
    // the drop goes by the id. The caller owns the returned object and hands it to drop().
    static QMimeData *dragged(const QString &clipId) { return clipDragMimeData({clipId, QStringLiteral("t"), {}}); }

    // Counts from the start of the test, in sending order. A later check therefore expects the sum
    // of all earlier frames, and the newest one is last.
    [[nodiscard]] std::vector<json::object> changes(const std::string &action) const
    {
        return transport->sentFrames(action);
    }

    struct Anchor
    {
        QString moment;
        bool active;
        // Kept as a name and not as a pointer, because tiles are replaced when their panel
        // changes.
        QString child;
    };

    RequestStore requests{t.clock(), t.hostScope()};
    FakeLinkTransport *transport = connectLink();
    // Turns null if the window deletes the page, so it never dangles.
    QPointer<RequestPage> page;
    std::vector<Anchor> anchors;
};

// m2 is in both lanes while m1 and m3 are in the main lane only. The drop test depends on this
// difference.
const std::vector<std::pair<std::string, std::string>> kMain{{"m1", "Alpha"}, {"m2", "Beta"}, {"m3", "Gamma"}};
const std::vector<std::pair<std::string, std::string>> kVocals{{"v1", "Voice"}, {"m2", "Beta"}};

// Walks through the load states in order: not loaded, loading, failed, loading again, loaded.
// Every step starts from the state the last one left, so the order of the steps matters.
TEST_F(RequestPageTest, BodyFollowsTheLoadStateWithSkeletonsWhileTheFirstLoadRuns)
{
    showPage();
    EXPECT_TRUE(ui.shows(QStringLiteral("request-load-view")));
    ui.click(ui.find(QStringLiteral("request-load-songs")));
    ASSERT_EQ(changes("get_request_page_state").size(), 1u);
    EXPECT_TRUE(ui.shows(QStringLiteral("requests-loading-search-placeholder")));
    EXPECT_FALSE(ui.findAs<QLineEdit>(QStringLiteral("requests-loading-search-placeholder"))->isEnabled());
    EXPECT_TRUE(ui.shows(QStringLiteral("requests-loading-note")));
    // Checks the first and last row of each of the four panels. With row 12 absent below, a panel
    // has rows 0 to 11, twelve in all.
    for (int panel = 0; panel < 4; ++panel)
        for (int row : {0, 11})
            EXPECT_TRUE(ui.find(QStringLiteral("requests-loading-skeleton-%1-%2").arg(panel).arg(row)));
    EXPECT_FALSE(ui.shows(QStringLiteral("requests-loading-skeleton-0-12")));

    reply(transport, "get_request_page_state", object(R"({"status":"error","message":"disk on fire"})"));
    ASSERT_TRUE(ui.shows(QStringLiteral("request-initial-error")));
    // Only asks for some text, so the wording of the error can change without breaking the test.
    EXPECT_FALSE(ui.findAs<QLabel>(QStringLiteral("request-initial-error"))->text().isEmpty());

    // A second first load after a failed one shows the skeleton, not the error.
    ui.click(ui.find(QStringLiteral("request-initial-retry")));
    EXPECT_TRUE(ui.shows(QStringLiteral("requests-loading-note")));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-initial-error")));
    answerPageState(lane(kMain, {"m1"}), lane(kVocals, {}));
    EXPECT_TRUE(ui.shows(QStringLiteral("requests-page-body")));
    EXPECT_EQ(titles(RequestPanelId::MainRequests), QStringList{QStringLiteral("Alpha")});
    EXPECT_EQ(titles(RequestPanelId::MainSongs), QStringList({QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    // The reply lists Voice before Beta, so this order shows that the panel sorts by title.
    EXPECT_EQ(titles(RequestPanelId::Vocals), QStringList({QStringLiteral("Beta"), QStringLiteral("Voice")}));
    // The title counts the songs shown, not the pool: three songs less the requested m1 gives 2.
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("clip-list-title"), page->panel(RequestPanelId::MainSongs))->text(),
              QStringLiteral("Main songs (2)"));
}

TEST_F(RequestPageTest, TapsRequestAndWithdrawInTheirLane)
{
    showPage();
    load(lane(kMain, {"m1"}), lane(kVocals, {}));
    // Guarded pointers to two tiles that the coming tap should not touch. They turn null if their
    // panel throws its rows away and builds new ones.
    const QPointer<QWidget> vocalTile = ui.find(QStringLiteral("clip-tile-v1"), page->panel(RequestPanelId::Vocals));
    const QPointer<QWidget> alpha = ui.find(QStringLiteral("clip-tile-m1"), page->panel(RequestPanelId::MainRequests));
    ui.click(ui.find(QStringLiteral("clip-tile-m2"), page->panel(RequestPanelId::MainSongs)));
    ASSERT_EQ(changes("add_request").size(), 1u);
    EXPECT_EQ(jsonString(changes("add_request")[0], "clip_id"), "m2");
    // Gives the panels time to rebuild and delayed deletions time to happen; without it the two
    // pointers could look alive too early.
    WidgetHarness::flush();
    // Only the main lane changed: the vocals panel and the songs that stayed keep their rows.
    EXPECT_TRUE(vocalTile);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(jsonString(changes("add_request")[0], "collection"), "main");
    // Optimistic: the song moved before the engine answered.
    EXPECT_EQ(titles(RequestPanelId::MainRequests), QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    // The engine has not answered the first tap yet, so this also shows that a pending request
    // does not block another change.
    ui.click(ui.find(QStringLiteral("clip-tile-m1"), page->panel(RequestPanelId::MainRequests)));
    ASSERT_EQ(changes("remove_request").size(), 1u);
    EXPECT_EQ(jsonString(changes("remove_request")[0], "clip_id"), "m1");

    ui.click(ui.find(QStringLiteral("clip-tile-v1"), page->panel(RequestPanelId::Vocals)));
    ASSERT_EQ(changes("add_request").size(), 2u);
    EXPECT_EQ(jsonString(changes("add_request")[1], "collection"), "vocals");

    // Only the first tile of "Main songs" carries the active request-tap anchor.
    ASSERT_FALSE(anchors.empty());
    for (const Anchor &anchor : anchors)
        EXPECT_EQ(anchor.moment, QStringLiteral("request-tap"));
    const auto active = std::count_if(anchors.begin(), anchors.end(), [](const Anchor &a) { return a.active; });
    // A lower bound, because the panel asks for its anchors again whenever it rebuilds and the
    // list keeps the earlier calls.
    EXPECT_GE(active, 1);
    EXPECT_TRUE(std::all_of(anchors.begin(), anchors.end(), [](const Anchor &a) {
        return !a.active || a.child.startsWith(QStringLiteral("clip-tile-"));
    }));
}

// Steps the virtual clock around the 150 ms wait to show that typing restarts it, then covers a
// search without matches, the clear button and a search of spaces only.
TEST_F(RequestPageTest, SearchWaitsForTheDebounceAndFiltersEveryPanel)
{
    showPage();
    load(lane(kMain, {"m1"}), lane(kVocals, {}));
    search(QStringLiteral("  gam"));
    advance(ms(149));
    EXPECT_EQ(titles(RequestPanelId::MainSongs).size(), 2);
    // The added space changes the field's text but not the trimmed query. The wait must start
    // again all the same: 298 ms after the first text nothing is filtered yet, and 1 ms more
    // completes the second wait.
    search(QStringLiteral("  gam "));
    advance(ms(149)); // each keystroke starts the wait again
    EXPECT_EQ(titles(RequestPanelId::MainSongs).size(), 2);
    advance(ms(1));
    EXPECT_EQ(page->query(), QStringLiteral("gam"));
    EXPECT_EQ(titles(RequestPanelId::MainSongs), QStringList{QStringLiteral("Gamma")});
    // Alpha, the only requested song, does not contain "gam", so the filter reaches the requests
    // panel too.
    EXPECT_TRUE(titles(RequestPanelId::MainRequests).isEmpty());
    EXPECT_TRUE(ui.shows(QStringLiteral("request-search-clear")));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-no-matches")));
    // Hidden by the search, the vocals panel says "No songs" (its pool is loaded and not empty).
    EXPECT_TRUE(ui.shows(QStringLiteral("clip-list-empty"), page->panel(RequestPanelId::Vocals)));

    search(QStringLiteral("zzz"));
    advance(RequestPage::kDebounce);
    ASSERT_TRUE(ui.shows(QStringLiteral("request-no-matches")));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("request-no-matches"))->text(), QStringLiteral("No songs match \"zzz\"."));

    ui.click(ui.find(QStringLiteral("request-search-clear")));
    // Checked without advancing the clock: clearing takes effect at once and does not wait for the
    // debounce.
    EXPECT_TRUE(page->query().isEmpty());
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_EQ(titles(RequestPanelId::MainSongs).size(), 2);
    EXPECT_FALSE(ui.shows(QStringLiteral("request-search-clear")));

    // Spaces trim to an empty query, so nothing is filtered and there is nothing to clear.
    search(QStringLiteral("   "));
    advance(RequestPage::kDebounce);
    EXPECT_EQ(titles(RequestPanelId::MainSongs).size(), 2);
    EXPECT_FALSE(ui.shows(QStringLiteral("request-search-clear")));
}

// A panel accepts a drop only for a song its own lane knows. The frame counts are cumulative, so
// each refused drop must leave them unchanged.
TEST_F(RequestPageTest, DropsFollowTheLaneListsAndRefuseForeignData)
{
    showPage();
    load(lane(kMain, {"m1"}), lane(kVocals, {}));
    // "Gamma" sits in the main pool only: the vocal requests panel refuses it.
    EXPECT_FALSE(drop(RequestPanelId::VocalRequests, dragged(QStringLiteral("m3"))));
    EXPECT_TRUE(changes("add_request").empty());
    // "Beta" sits in the vocals pool as well: the same drop requests it for vocals.
    EXPECT_TRUE(drop(RequestPanelId::VocalRequests, dragged(QStringLiteral("m2"))));
    ASSERT_EQ(changes("add_request").size(), 1u);
    EXPECT_EQ(jsonString(changes("add_request")[0], "collection"), "vocals");
    // Onto "Main requests" a main song is requested exactly as a tap would.
    EXPECT_TRUE(drop(RequestPanelId::MainRequests, dragged(QStringLiteral("m3"))));
    ASSERT_EQ(changes("add_request").size(), 2u);
    EXPECT_EQ(jsonString(changes("add_request")[1], "clip_id"), "m3");
    EXPECT_EQ(jsonString(changes("add_request")[1], "collection"), "main");
    // Withdrawing by a drop on the pool.
    EXPECT_TRUE(drop(RequestPanelId::MainSongs, dragged(QStringLiteral("m1"))));
    // m1 is requested in the reply, so dropping it back on the pool sends a withdrawal.
    EXPECT_EQ(changes("remove_request").size(), 1u);

    // The text is a valid clip id, but in plain text format. The panel must go by the mime type
    // and not by content that happens to fit.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("m2"));
    EXPECT_FALSE(drop(RequestPanelId::MainRequests, text));
    auto *broken = new QMimeData;
    // The right mime type with content that is not JSON: it must be refused without an error
    // reaching the page.
    broken->setData(kClipDragMimeType, "not json");
    EXPECT_FALSE(drop(RequestPanelId::MainRequests, broken));
    EXPECT_EQ(changes("add_request").size(), 2u);
}

TEST_F(RequestPageTest, VocalsEmptyViews)
{
    showPage();
    // The two loads send the same empty song list and differ only in pool_loaded. False means the
    // pool is still on its way, true means it really has no songs.
    load(lane(kMain, {}), lane({}, {}, false));
    EXPECT_TRUE(ui.shows(QStringLiteral("vocals-pool-loading")));
    load(lane(kMain, {}), lane({}, {}));
    EXPECT_TRUE(ui.shows(QStringLiteral("vocals-empty-state")));
    EXPECT_FALSE(ui.shows(QStringLiteral("vocals-pool-loading")));
}

// The banner's colour depends on the link, not on the error: amber while connected, red while
// reconnecting. Retry asks for the whole page again, and dismiss only hides the banner.
TEST_F(RequestPageTest, BannerToneFollowsTheLinkAndItsButtonsCallTheStore)
{
    showPage();
    load(lane(kMain, {}), lane(kVocals, {}));
    // A refused request moves the song back and explains why.
    ui.click(ui.find(QStringLiteral("clip-tile-m1"), page->panel(RequestPanelId::MainSongs)));
    reply(transport, "add_request", object(R"({"status":"error","message":"nope"})"));
    ASSERT_TRUE(ui.shows(QStringLiteral("request-transient-error-banner")));
    EXPECT_EQ(ui.find(QStringLiteral("request-transient-error-icon"))->property("tone").toString(), QStringLiteral("amber"));
    t.mixStore().setWsStatus(LinkStatus::Reconnecting);
    WidgetHarness::flush();
    EXPECT_EQ(ui.find(QStringLiteral("request-transient-error-icon"))->property("tone").toString(), QStringLiteral("red"));
    t.mixStore().setWsStatus(LinkStatus::Connected);
    WidgetHarness::flush();

    ui.click(ui.find(QStringLiteral("request-transient-error-retry")));
    // One request from load() and one from the retry.
    EXPECT_EQ(changes("get_request_page_state").size(), 2u);
    answerPageState(lane(kMain, {}), lane(kVocals, {}));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-transient-error-banner"))); // a good reload clears it

    ui.click(ui.find(QStringLiteral("clip-tile-m1"), page->panel(RequestPanelId::MainSongs)));
    reply(transport, "add_request", object(R"({"status":"error","message":"nope"})"));
    ASSERT_TRUE(ui.shows(QStringLiteral("request-transient-error-banner")));
    ui.click(ui.find(QStringLiteral("request-transient-error-dismiss")));
    EXPECT_FALSE(ui.shows(QStringLiteral("request-transient-error-banner")));
    // Still 2, so dismissing sent no new request.
    EXPECT_EQ(changes("get_request_page_state").size(), 2u);
}

// A hidden page is no longer attached to the store, so pushes only mark the data as out of date.
// Two of them must lead to a single reload when the page is shown.
TEST_F(RequestPageTest, APushWhileHiddenReloadsOnceWhenShownAgain)
{
    showPage();
    load(lane(kMain, {}), lane(kVocals, {}));
    EXPECT_TRUE(page->attached());
    page->hide();
    WidgetHarness::flush();
    EXPECT_FALSE(page->attached());
    transport->receive(object(R"({"event":"request_state_changed"})"));
    transport->receive(object(R"({"event":"request_state_changed"})"));
    WidgetHarness::flush();
    // Only the request from load() so far; neither push caused one.
    EXPECT_EQ(changes("get_request_page_state").size(), 1u);
    page->show();
    WidgetHarness::flush();
    EXPECT_TRUE(page->attached());
    EXPECT_EQ(changes("get_request_page_state").size(), 2u);
    // While shown, a push reloads at once.
    answerPageState(lane(kMain, {}), lane(kVocals, {}));
    transport->receive(object(R"({"event":"request_state_changed"})"));
    WidgetHarness::flush();
    // One from load(), one on showing the page again and one from this push.
    EXPECT_EQ(changes("get_request_page_state").size(), 3u);
}

TEST_F(RequestPageTest, AcsNoticeFollowsTheLinksReport)
{
    showPage();
    load(lane(kMain, {}), lane(kVocals, {}));
    EXPECT_FALSE(ui.shows(QStringLiteral("acs-playlist-exhausted-notice")));
    // With a pool size of 1 the headline uses its singular form, "The only Main song".
    transport->receive(object(
        R"({"event":"acs_degraded","context":"main","degraded":true,"pool_exhausted":true,"pool_size":1})"));
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows(QStringLiteral("acs-playlist-exhausted-notice")));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("acs-notice-headline"))->text(),
              QStringLiteral("The only Main song has played."));
    // A report with degraded set to false takes the notice away; it needs no pool fields for that.
    transport->receive(object(R"({"event":"acs_degraded","context":"main","degraded":false})"));
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("acs-playlist-exhausted-notice")));
}

TEST_F(RequestPageTest, GridColumnsFollowTheWidth)
{
    showPage(QSize(1280, 720));
    load(lane(kMain, {}), lane(kVocals, {}));
    // The panels are direct children of the grid, so their geometry is relative to it and their
    // tops can be compared.
    auto *grid = qobject_cast<RequestPanelGrid *>(page->panel(RequestPanelId::Vocals)->parentWidget());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->columns(), 4);
    // A copy taken in the wide layout, so it keeps its values through the resizes below.
    const QRect first = page->panel(RequestPanelId::MainRequests)->geometry();
    EXPECT_EQ(page->panel(RequestPanelId::Vocals)->geometry().top(), first.top());
    ui.resize(QSize(400, 720));
    EXPECT_EQ(grid->columns(), 2);
    // With two columns the four panels need two rows, and the vocal requests panel moves to the
    // second.
    EXPECT_GT(page->panel(RequestPanelId::VocalRequests)->geometry().top(), first.top());
    ui.resize(QSize(250, 720));
    EXPECT_EQ(grid->columns(), 1);
    // In a single column the panels are stacked, with the vocal requests above the vocals.
    EXPECT_GT(page->panel(RequestPanelId::Vocals)->geometry().top(),
              page->panel(RequestPanelId::VocalRequests)->geometry().top());
}

} // namespace
