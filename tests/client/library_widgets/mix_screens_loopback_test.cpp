// The request page and the setlist export over the real link against the stand-in engine on loopback.
#include "engine_standin.h"
#include "standin_library.h"
#include "standin_world.h"

#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "main/mix_session_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/mix/mix_store.h"
#include "state/requests/request_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/library/clip_list_panel.h"
#include "widgets/request_page/request_page.h"
#include "widgets/setlist/setlist_export.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

/// A whole mix built and played by the stand-in, on a machine the rest of the suite keeps busy.
constexpr int kGenerousMs = 60000;

// Takes the place of a person at the save dialog: it answers with the path given at construction,
// whatever name is suggested, so the export can run without anyone choosing.
class ChosenPath final : public DiagnosticsSaveDialog
{
public:
    explicit ChosenPath(QString path)
        : m_path(std::move(path))
    {}
    // Nothing is awaited here, so the answer is ready as soon as the task runs. The return type
    // also allows for a chooser that ends without a path; this one holds a value at each call.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString) override
    {
        const std::optional<QString> path = m_path;
        co_return path;
    }

private:
    QString m_path;
};

// Sets `started` only after the awaited request has finished, so a test can poll it. The coroutine
// keeps a reference to the caller's flag, which must therefore outlive the request.
QCoro::Task<> startMix(WebSocketService &link, bool &started)
{
    QCoro::Task<json::object> starting = link.requestStartMix(WebSocketService::MixRecipe{});
    co_await std::move(starting);
    started = true;
}

class MixScreensOverLoopback : public ::testing::Test
{
protected:
    // The order matters: the engine has to listen before its port can be read, and the stores are
    // wired before the link connects, so that nothing arriving on the new connection finds them
    // unwired. A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        // Small chunks, so the page state comes in pieces.
        engine.setChunkBytes(256);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        AppStores stores;
        stores.requests = &requests;
        wireMixSessionStores(stores, link);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    void showInWindow(QWidget *content)
    {
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        content->setParent(root);
        column->addWidget(content);
        new OverlayLayer(root, t.clock());
        ui.show(root, QSize(1000, 700));
    }

    // Declaration order is part of the setup: the link and the request store are built from the
    // clock, mix store and host scope in `t`. Destruction runs the other way, so the harness goes
    // first and the stores that shown widgets point to go after it.
    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(), LinkWiring{.mixStore = &t.mixStore()}};
    RequestStore requests{t.clock(), t.hostScope()};
    WidgetHarness ui;
};

TEST_F(MixScreensOverLoopback, TheRequestPageLoadsInChunksAndATapRequestsTheSong)
{
    auto *page = new RequestPage({&requests, &t.mixStore(), &link, &t.clock(), {}});
    showInWindow(page);
    requests.ensureFreshOnOpen();
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("requests-page-body")); }));
    // The main lane's pool is the engine's library lane, listed by the songs' names.
    const std::size_t pool = engine.world().lanePool("main").size();
    // More than one song is needed so that the list is still not empty once one has been
    // requested: a pool of 5 must shrink to 4 below.
    ASSERT_GT(pool, 1u);
    EXPECT_EQ(page->panel(RequestPanelId::MainSongs)->items().size(), pool);
    EXPECT_TRUE(page->panel(RequestPanelId::MainRequests)->items().empty());

    const standin::LibrarySong *song = engine.world().library().song("clip-1");
    ASSERT_TRUE(song);
    ui.click(ui.find(QStringLiteral("clip-tile-clip-1"), page->panel(RequestPanelId::MainSongs)));
    // The tap returns before the frame has crossed the socket, so the test waits for the engine's
    // own record of it.
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("add_request").empty(); }));
    EXPECT_EQ(jsonString(engine.receivedFrames("add_request").front(), "clip_id"), "clip-1");
    EXPECT_EQ(jsonString(engine.receivedFrames("add_request").front(), "collection"), "main");
    ASSERT_EQ(page->panel(RequestPanelId::MainRequests)->items().size(), 1u);
    EXPECT_EQ(page->panel(RequestPanelId::MainRequests)->items()[0].displayTitle(),
              QString::fromStdString(song->title.value_or("")));
    // The next load agrees with the engine.
    fireAndForget(requests.loadAll());
    // The first load came from ensureFreshOnOpen, so this one is the second frame. The engine has
    // the frame before the page has the answer, hence the added check that loading is over.
    ASSERT_TRUE(
        waitUntil([&] { return engine.receivedFrames("get_request_page_state").size() == 2 && !requests.loading(); }));
    ASSERT_TRUE(waitUntil([&] { return link.pendingRequestCount() == 0; }));
    EXPECT_EQ(page->panel(RequestPanelId::MainRequests)->items().size(), 1u);
    // The requested song has moved from the songs to the requests, so the two lists still add up
    // to the pool.
    EXPECT_EQ(page->panel(RequestPanelId::MainSongs)->items().size(), pool - 1);
    EXPECT_FALSE(requests.transientError());
}

TEST_F(MixScreensOverLoopback, ASetlistIsExportedAndSavedThroughTheChooser)
{
    bool started = false;
    fireAndForget(startMix(link, started));
    ASSERT_TRUE(waitUntil([&] { return started; }, kGenerousMs));
    // The setlist lists what the mix played (the stand-in's own tests check its lines): play its
    // first song, then hold still.
    standin::StandinWorld &world = engine.world();
    ASSERT_TRUE(link.sendTransportPlay());
    ASSERT_TRUE(waitUntil([&] { return !world.playedSongs().empty(); }, kGenerousMs));
    ASSERT_TRUE(link.sendTransportPause());
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_pause").size() == 1; }, kGenerousMs));
    // Copied only after the pause has reached the engine; taken earlier, the count could fall
    // behind what the export lists.
    const std::vector<std::string> played = world.playedSongs();

    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("Setlist.md"));
    SetlistExportContext context;
    context.mixStore = &t.mixStore();
    context.exportSetlist = [this] { return link.requestExportSetlist(); };
    context.preferences = &t.preferences();
    context.saveDialog = std::make_shared<ChosenPath>(chosen);
    showInWindow(new ExportSetlistRow(context));
    ui.click(ui.find(QStringLiteral("export_setlist_button")));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("setlist_export_sheet")); }, kGenerousMs));
    const QString subtitle = ui.findAs<QLabel>(QStringLiteral("setlist_subtitle"))->text();
    const QString count = played.size() == 1 ? QStringLiteral("1 song")
                                             : QString::number(played.size()) + QStringLiteral(" songs");
    EXPECT_TRUE(subtitle.startsWith(count + QStringLiteral(" saved to "))) << subtitle.toStdString();
    EXPECT_TRUE(ui.shows(QStringLiteral("host_your_own_cta")));

    ui.click(ui.find(QStringLiteral("setlist_share")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chosen); }, kGenerousMs));
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString markdown = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(markdown.startsWith(QStringLiteral("# Setlist"))) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("\n1. "))) << markdown.toStdString();
    // The count allows two newlines besides one for each song: one song played gives 2 + 1 = 3, so
    // an extra or missing line fails.
    EXPECT_EQ(markdown.count(QLatin1Char('\n')), static_cast<qsizetype>(2 + played.size())) << markdown.toStdString();
}

} // namespace
