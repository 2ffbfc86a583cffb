// The request page, the setlist sheets and the mix toasts, wide and narrow, rendered to the gallery
// folder.

#include "client/mix_widgets/mix_widget_fixture.h"
#include "gallery_support.h"
#include "main/app_stores.h"
#include "main/mix_session_wiring.h"
#include "state/requests/request_store.h"
#include "widgets/library/clip_list_panel.h"
#include "widgets/mix_toasts/mix_toasts.h"
#include "widgets/request_page/request_page.h"
#include "widgets/setlist/setlist_export.h"

#include <QLineEdit>

namespace {

// Renders the request page, the setlist export and the mix toasts at a wide and a narrow size. The
// fixture wires a request store to a fake link, and the tests drive it as a server would: an
// action sends a request, then a reply or an event is fed through the transport. A reply has to
// follow the request it answers. The store outlives each page, so a page shown later starts with
// whatever the store already holds.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

// Builds one lane as JSON text, because load pastes it into a larger literal. Ids run from
// c<from>, and titles repeat every eight, so c0 and c8 are both "Harbour Lights". The requested
// numbers are ids and not offsets: lane(20, 6, {20}) requests c20, the first clip. Odd requests
// are blocked as off theme, and even ones are eligible but still preparing.
std::string lane(int from, int count, const std::vector<int> &requested, bool poolLoaded = true)
{
    static const char *const titles[] = {"Harbour Lights", "Glass Quay", "Ode to Morning", "Low Tide",
                                         "Salt and Cedar", "Northern Line", "Paper Boats", "Quiet Engines"};
    json::array ids;
    json::object directory;
    for (int i = from; i < from + count; ++i) {
        const std::string id = "c" + std::to_string(i);
        ids.push_back(json::value(id));
        directory[id] = json::object{{"title", titles[i % 8]}, {"artists", json::array{i % 2 ? "Mara Quell" : "The Quays"}}};
    }
    json::array requests;
    for (int i : requested) {
        json::object entry{{"clip_id", "c" + std::to_string(i)}, {"status", i % 2 ? "blocked" : "eligible"},
                           {"reasons", json::array{i % 2 ? "off_theme" : "still_preparing"}}};
        entry["detail"] = json::object{{"tempo_gap", 2.0}};
        requests.push_back(entry);
    }
    return encodeJson(json::object{{"clip_ids", ids},
                                   {"clip_directory", directory},
                                   {"requests", requests},
                                   {"played_ids", json::array{json::value("c" + std::to_string(from + 1))}},
                                   {"pool_loaded", poolLoaded}});
}

class RequestPageGallery : public MixWidgetTest
{
protected:
    // The body runs after all members are built, so the store declared further down can be wired
    // here. By then the link is already connected, since transport is the first member.
    RequestPageGallery()
    {
        AppStores stores;
        stores.requests = &requests;
        wireMixSessionStores(stores, link);
    }

    RequestPage *showPage(QSize size)
    {
        page = new RequestPage({&requests, &t.mixStore(), &link, &t.clock(), {}});
        showInWindow(page, size);
        return page;
    }

    // Starts a load and answers it with both lanes. The flush lets the request go out before the
    // reply looks for it. Both arguments have to be valid JSON text, as they are joined in
    // unescaped.
    void load(const std::string &main, const std::string &vocals)
    {
        fireAndForget(requests.loadAll());
        WidgetHarness::flush();
        reply(transport, "get_request_page_state",
              object(R"({"status":"success","main":)" + main + R"(,"vocals":)" + vocals + "}"));
    }

    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    FakeLinkTransport *transport = connectLink();
    RequestStore requests{t.clock(), t.hostScope()};
    // Becomes null by itself when the page it points to is deleted.
    QPointer<RequestPage> page;
};

TEST_F(RequestPageGallery, RequestPageStates)
{
    // Drawn before any load has been started, unlike the skeleton, which needs one in flight.
    showPage(kWide);
    render(ui.window(), QStringLiteral("request-page-load-songs-wide"));
    renderBoth(QStringLiteral("request-page-skeleton"), [this](QSize size) {
        showPage(size);
        fireAndForget(requests.loadAll());
        WidgetHarness::flush();
    });
    // Held back until both skeleton pictures are taken, since they need the load unanswered. The
    // error then stays in the store and serves both error pictures.
    reply(transport, "get_request_page_state", object(R"({"status":"error","message":"timeout"})"));
    renderBoth(QStringLiteral("request-page-error"), [this](QSize size) { showPage(size); });
    renderBoth(QStringLiteral("request-page-loaded"), [this](QSize size) {
        showPage(size);
        load(lane(0, 12, {0, 1, 3}), lane(20, 6, {20}));
    });
    // 296 to 591 wide: two rows of two; below: four stacked panels.
    showPage(QSize(560, 800));
    render(ui.window(), QStringLiteral("request-page-two-columns"));
    // No load is needed: the store still holds the lanes from the loaded pictures.
    showPage(QSize(280, 900));
    render(ui.window(), QStringLiteral("request-page-one-column"));
    renderBoth(QStringLiteral("request-page-notice-banner"), [this](QSize size) {
        showPage(size);
        load(lane(0, 8, {0}), lane(20, 0, {}));
        transport->receive(object(
            R"({"event":"acs_degraded","context":"main","degraded":true,"pool_exhausted":true,"pool_size":8})"));
        // The clip c2 is in the lane and not yet requested, so the click sends an add_request,
        // which the next line refuses.
        ui.click(ui.find(QStringLiteral("clip-tile-c2")));
        reply(transport, "add_request", object(R"({"status":"error","message":"nope"})"));
    });
    renderBoth(QStringLiteral("request-page-no-matches"), [this](QSize size) {
        showPage(size);
        load(lane(0, 8, {}), lane(20, 4, {}, false));
        page->searchField()->setText(QStringLiteral("zz top"));
        // The search waits for the debounce time; without moving the clock the picture would still
        // show the unfiltered lanes.
        advance(RequestPage::kDebounce);
    });
    renderBoth(QStringLiteral("request-page-sections"), [this](QSize size) {
        showPage(size);
        load(lane(0, 160, {}), lane(200, 3, {}));
        // Each title occurs 20 times among the 160 clips, and "Glass Quay" is the only one under
        // G. The vocals lane has it too, as c201, so the lookup is limited to the main songs
        // panel.
        ui.click(ui.find(QStringLiteral("section-G"), page->panel(RequestPanelId::MainSongs)));
    });
}

TEST_F(RequestPageGallery, SetlistSheets)
{
    SetlistExportContext context;
    context.mixStore = &t.mixStore();
    context.exportSetlist = [this] { return link.requestExportSetlist(); };
    context.preferences = &t.preferences();
    // Shows the row, presses its button and answers the export request with the given fields,
    // which decide between the result and the error sheet.
    const auto exportWith = [&](QSize size, const std::string &fields) {
        showInWindow(new ExportSetlistRow(context), size);
        ui.click(ui.find(QStringLiteral("export_setlist_button")));
        reply(transport, "export_setlist", object(fields));
    };
    renderBoth(QStringLiteral("setlist-row"), [&](QSize size) { showInWindow(new ExportSetlistRow(context), size); });
    renderBoth(QStringLiteral("setlist-sheet"), [&](QSize size) {
        // The twelve empty track objects supply a count without any track details.
        exportWith(size, R"({"status":"success","markdown":"# S","plaintext":"S",
            "paths":{"md":"/Users/host/Music/Tavolune/Setlists/2026-12-16 Late Harbour Session.md"},
            "summary":{"tracks":[{},{},{},{},{},{},{},{},{},{},{},{}]}})");
    });
    renderBoth(QStringLiteral("setlist-error-sheet"), [&](QSize size) {
        exportWith(size, R"({"status":"error","message":"No mix has played yet."})");
    });
}

TEST_F(RequestPageGallery, MixToasts)
{
    // Puts both toasts over an empty widget. They are added before a failure is recorded, so they
    // have to react to the store's change.
    const auto showWith = [this](QSize size) {
        showInWindow(new QWidget, size);
        const DiagnosticsActionFactory diagnostics = [](QPointer<OverlayLayer>) {
            return MessageBarAction{QStringLiteral("Send diagnostics"), QStringLiteral("send-diagnostics-action"), [] {}};
        };
        layer->addOverlay(new StemDecodeFailureToast(&t.mixStore(), diagnostics), OverlayLayer::Placement::Free);
        layer->addOverlay(new TapGiveUpToast(&t.mixStore(), diagnostics), OverlayLayer::Placement::Free);
        WidgetHarness::flush();
    };
    renderBoth(QStringLiteral("toast-tap-give-up"), [&](QSize size) {
        showWith(size);
        t.mixStore().recordTapGiveUp(QStringLiteral("set_vocal_cue"), QStringLiteral("refused"), std::nullopt,
                                     TapRefusal{QStringLiteral("lane_bed_unavailable"), QStringLiteral("preparing"),
                                                std::nullopt});
        WidgetHarness::flush();
    });
    renderBoth(QStringLiteral("toast-stem-decode"), [&](QSize size) {
        showWith(size);
        // One more than the current total makes each pass report a new failure; a fixed number
        // would be the same for the wide and the narrow picture.
        t.mixStore().recordStemDecodeFailure(QStringLiteral("c1"), 0, QStringLiteral("main"),
                                             t.mixStore().audioReports().stemDecodeFailureTotal + 1);
        WidgetHarness::flush();
    });
}

} // namespace
