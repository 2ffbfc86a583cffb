// The Home tab in its stages and at one, two and three columns, its library card states, the resume
// and unreachable cards, the shelf as a row and as a grid and the recent mixes card's failure,
// rendered to the gallery folder.

#include "client/home_widgets/home_fixture.h"
#include "gallery_support.h"
#include "widgets/home/home_library_card.h"
#include "widgets/home/home_recent_mixes.h"
#include "widgets/style/palette.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

// Puts the Home tab and its cards into chosen states and renders them at several window sizes. The
// whole tab is fed through the stores and scripted replies on a fake transport, and one shown tab
// is then resized for several pictures. The single cards skip that path and get their facts
// directly. The last test goes further than rendering and also checks where the apply button lies
// after scrolling. Connecting, setting the stores, showing, replying and flushing come before each
// picture, as a step left out would show an earlier state.
const QSize kWide(1280, 900);
const QSize kNarrow(420, 900);

// Adds the data and window steps shared by the tests below to the Home fixture, whose link, stores
// and window they use.
class HomeGallery : public HomeWidgetTest
{
protected:
    // Prepares a connected host with a library in progress before the tab is shown. It returns the
    // transport, because the requests the tab sends later have to be answered on it.
    FakeLinkTransport *dressed()
    {
        FakeLinkTransport *transport = connectLink();
        t.expertMode().setEnabled(true);
        readiness(36, 20, 28);
        // The counts agree with each other: 6 pending, 1 in progress, 12 done and 1 failed make
        // 20, which is also the phase total. The estimate of 900 seconds is 15 minutes.
        processing(R"({"pending":6,"in_progress":1,"done":12,"failed":1,"eta_seconds":900,"phase":"separating",
                       "phase_index":13,"phase_total":20})");
        t.mixStore().setCanProcessNow(true);
        t.mixStatus().applyFromWire(object(R"({"status":"success","mix_name":"Late Harbour Session",
            "compseg_count":24,"total_downbeats":383.5,"theme":{"description":"harbour at dusk"},
            "generation":{"mix_running":true,"playable_count":28}})"));
        return transport;
    }

    // Answers the list requests by command name. The caller shows the tab first and calls this
    // afterwards.
    void fill(FakeLinkTransport *transport)
    {
        // The five mixes differ in what they carry: a last use, only an update time, a long name,
        // or a bare name with neither time nor theme. This shows how the card copes with missing
        // fields.
        reply(transport, "list_mixes", object(R"({"status":"success","mixes":[
            {"name":"Late Harbour Session","last_used_at":"2026-12-16T21:50:00Z","theme":"harbour at dusk"},
            {"name":"Road Trip","updated_at":"2026-12-16T17:00:00Z"},
            {"name":"Sunday Morning Coffee and Slow Songs for Reading","updated_at":"2026-12-13T09:00:00Z",
             "theme":"warm"},{"name":"Friday"},{"name":"Old One"}]})"));
        reply(transport, "list_playlists", object(R"({"status":"success","playlists":[
            {"name":"Road","origin":"user"},{"name":"Voices","origin":"user"},{"name":"quiet evenings","origin":"user"},
            {"name":"collection--harbour_Default","origin":"collection","collection_id":"harbour-lights",
             "collection_pool":"main","display_name":"Harbour Lights"}]})"));
        for (int lane = 0; lane < 2; ++lane)
            reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Road"]})"));
        // The counts of 42, 1 and 0 cover the plural, single and empty cases. The keys are the raw
        // playlist names, so the collection is listed under its internal name and not under its
        // display name.
        playlists.setClipCounts({{"Road", 42}, {"Voices", 1}, {"quiet evenings", 0}, {"collection--harbour_Default", 30}});
        t.mixStore().updateMixContent(object(R"({"mix_name":"Late Harbour Session","view_seq":3,"segments":[]})"));
        WidgetHarness::flush();
    }

    // Wraps a single card with margins and a stretch, so it keeps its own height and is not pulled
    // to the window's. The local variable hides the method's name inside the body.
    QWidget *page(QSize size, QWidget *content)
    {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(content);
        column->addStretch(1);
        showInWindow(page, size);
        return page;
    }

    // Resizes the existing window instead of building a new tab, so pictures taken in a row show
    // the same data in another layout. The flush lets the layout settle before rendering.
    void homeAt(QSize size, const QString &name)
    {
        ui.resize(size);
        WidgetHarness::flush();
        render(ui.window(), name);
    }
};

TEST_F(HomeGallery, ColumnsAndStages)
{
    FakeLinkTransport *transport = dressed();
    showHome(kWide);
    // The replies are given once, after the tab is shown. The four sizes below then share them.
    fill(transport);
    // The widths of 800, 1280 and 1700 are picked to give one, two and three columns. If the tab's
    // breakpoints move, these widths have to move too, or the file names no longer fit.
    homeAt(QSize(800, 1000), QStringLiteral("home-growing-1-column"));
    homeAt(QSize(1280, 1000), QStringLiteral("home-growing-2-columns"));
    homeAt(QSize(1700, 1000), QStringLiteral("home-growing-3-columns"));
    homeAt(kNarrow, QStringLiteral("home-growing-narrow"));
}

TEST_F(HomeGallery, FirstRunResumeAndUnreachable)
{
    FakeLinkTransport *transport = connectTo(QStringLiteral("127.0.0.1"));
    // The first two pictures need an empty library with onboarding asked for. Both are set before
    // the tab is shown.
    t.mixStore().setNeedsLibraryOnboarding(true);
    readiness(0, 0);
    showHome(kWide);
    homeAt(kWide, QStringLiteral("home-first-run-wide"));
    homeAt(kNarrow, QStringLiteral("home-first-run-narrow"));

    // The same tab moves on from the first run. The onboarding flag is cleared before the library
    // gets songs and a paused resume, so the resume card is not pictured together with the first
    // run view.
    t.mixStore().setNeedsLibraryOnboarding(false);
    readiness(10, 6, 8);
    t.mixStore().setLibraryResume(QStringLiteral("/music"), true, QStringLiteral("no_progress"), 3, 8, false, 10);
    WidgetHarness::flush();
    homeAt(kWide, QStringLiteral("home-resume-paused-wide"));
    homeAt(kNarrow, QStringLiteral("home-resume-paused-narrow"));
    (void)transport;
}

TEST_F(HomeGallery, UnreachableHost)
{
    link.connectVia(*parseHostAddress(QStringLiteral("engine.lan")).address);
    // The handshake fails before the tab is shown, so the tab is built on a connection that has
    // already failed.
    net.latest()->failHandshake();
    WidgetHarness::flush();
    showHome(kWide);
    homeAt(kWide, QStringLiteral("home-unreachable-wide"));
    homeAt(kNarrow, QStringLiteral("home-unreachable-narrow"));
}

TEST_F(HomeGallery, LibraryCardStates)
{
    // Base facts for a host whose readiness is known. Each state built from it sets only the
    // fields that make it different, which keeps the table's cases comparable.
    const auto known = [](int total, int ready) {
        LibraryCardFacts f;
        f.readinessKnown = true;
        f.libraryTotal = total;
        f.mixReady = ready;
        f.canProcessNow = true;
        f.addMusic = true;
        return f;
    };
    LibraryCardFacts pass = known(36, 20);
    // The numbers fit together: 13 of 20 songs are done, which leaves 7. Change one and the others
    // have to follow, as nothing here derives them.
    pass.processRemaining = 7;
    pass.processTotal = 20;
    pass.processDone = 13;
    pass.etaSeconds = 900;
    pass.etaIsPreMeasurement = true;
    pass.phase = QStringLiteral("transcribing");
    pass.phaseIndex = 14;
    pass.phaseTotal = 20;
    LibraryCardFacts halted = known(36, 20);
    halted.halted = QStringLiteral("gpu_lost");
    halted.gaveUp = true;
    halted.skipped = QStringLiteral("not_idle");
    LibraryCardFacts stopped = known(36, 20);
    stopped.userStopped = true;
    // Stopped after 4 of 16, so the card has a part-finished run to describe.
    stopped.processTotal = 16;
    stopped.processDone = 4;
    LibraryCardFacts mainOnly = known(36, 20);
    mainOnly.posture = QStringLiteral("pinned_main_only");
    mainOnly.mainReady = 30;
    LibraryCardFacts packsOnly = known(0, 0);
    packsOnly.packsSupplySongs = true;
    // Built from the defaults and not from known(), because here the readiness is still warming
    // and must not be marked as known.
    LibraryCardFacts checking;
    checking.readinessWarming = true;
    checking.libraryTotal = 140;
    const std::pair<const char *, LibraryCardFacts> states[] = {
        {"pass", pass},         {"halted-gave-up", halted}, {"stopped", stopped},
        {"main-only", mainOnly}, {"packs-only", packsOnly}, {"checking", checking},
    };
    for (const auto &[name, facts] : states) {
        for (const auto &[size, suffix] : {std::pair{QSize(640, 700), "wide"}, std::pair{kNarrow, "narrow"}}) {
            auto *card = new HomeLibraryCard;
            // The facts are set before the card is placed in a window, so its first layout already
            // has the final content. The three callbacks do nothing, as no button is pressed here.
            card->setFacts(facts, {[] {}, [] {}, [] {}});
            page(size, card);
            render(ui.window(), QStringLiteral("home-library-card-%1-%2").arg(QString::fromUtf8(name), suffix));
        }
    }
}

TEST_F(HomeGallery, RecentMixesFailure)
{
    for (const auto &[size, suffix] : {std::pair{QSize(640, 400), "wide"}, std::pair{kNarrow, "narrow"}}) {
        // A new card is built for each size, with no mixes given, so the picture shows the failure
        // text and the retry action alone.
        auto *card = new HomeRecentMixes;
        HomeRecentMixesInputs in;
        in.loadText = QStringLiteral("Couldn't load your saved mixes. Not connected to the host.");
        in.onRetry = [] {};
        card->setInputs(in);
        page(size, card);
        render(ui.window(), QStringLiteral("home-recent-mixes-error-%1").arg(suffix));
    }
}

// The mix source picker over Home with more playlists than fit, scrolled to its end: "Use this" lies
// whole inside the sheet, beside the scroll bar rather than under it.
TEST_F(HomeGallery, MixSourceSheetScrolledToItsEnd)
{
    FakeLinkTransport *transport = dressed();
    showHome(kWide);
    json::array many;
    // Twenty-four short names and one long one give 25 playlists. That makes the list taller than
    // the sheet and also tests a row too long for the narrow window.
    for (int i = 1; i <= 24; ++i)
        many.push_back(json::object{{"name", "Playlist " + std::to_string(i)}, {"origin", "user"}});
    many.push_back(json::object{{"name", "Sunday morning coffee and a very long playlist name"}, {"origin", "user"}});
    reply(transport, "list_playlists", json::object{{"status", "success"}, {"playlists", many}});
    for (int lane = 0; lane < 2; ++lane)
        reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Playlist 1"]})"));
    for (const auto &[size, suffix] : {std::pair{QSize(1280, 700), "wide"}, std::pair{QSize(420, 700), "narrow"}}) {
        // Adds the size name to a failure message, since the same checks run for both windows.
        SCOPED_TRACE(suffix);
        ui.resize(size);
        WidgetHarness::flush();
        ui.findAs<QAbstractButton>(QStringLiteral("mix-source-slot-main"))->click();
        QWidget *sheet = ui.find(QStringLiteral("mix-source-picker"));
        ASSERT_NE(sheet, nullptr);
        // The sheet needs its final layout before it is scrolled, because the scroll bar's maximum
        // is only right once the content has been measured.
        WidgetHarness::flush();
        for (QScrollArea *area : sheet->findChildren<QScrollArea *>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        WidgetHarness::flush();
        auto *apply = ui.findAs<QWidget>(QStringLiteral("mix-source-picker-apply"));
        ASSERT_NE(apply, nullptr);
        // The visible region leaves out whatever a parent clips. A button of 120 by 40 with its
        // lowest 10 pixels cut off would report 120 by 30 here and fail the comparison.
        EXPECT_EQ(apply->visibleRegion().boundingRect(), apply->rect()) << "\"Use this\" is cut";
        // The button and the scroll bars can have different parents, so both are mapped to the
        // sheet's coordinates before they are compared. Hidden bars are skipped, since they cover
        // nothing.
        const QRect applyRect(apply->mapTo(sheet, QPoint()), apply->size());
        for (QScrollBar *bar : sheet->findChildren<QScrollBar *>()) {
            if (bar->isVisible()) {
                EXPECT_FALSE(QRect(bar->mapTo(sheet, QPoint()), bar->size()).intersects(applyRect))
                    << "\"Use this\" lies under a scroll bar";
            }
        }
        render(ui.window(), QStringLiteral("home-mix-source-sheet-end-%1").arg(QLatin1String(suffix)));
        // Cancelling closes the sheet without applying, so the next size opens a sheet of its own
        // from the same starting choice.
        ui.click(ui.find(QStringLiteral("mix-source-picker-cancel")));
    }
}

} // namespace
