// The song detail over the real link against the stand-in engine's generated library on loopback.
#include "clip_detail_fixture.h"
#include "engine_standin.h"
#include "standin_library.h"

#include "main/app_stores.h"
#include "main/library_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/library_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/library/clip_completion_section.h"
#include "widgets/library/clip_detail.h"
#include "widgets/library/clip_kind_section.h"
#include "widgets/library/song_preview_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs the song detail widgets over a real socket against an engine in the same process, with
// stores wired the way the app wires them. Members are destroyed in reverse order, so `ui` goes
// before the stores and the link that its widgets point to, and `t`, whose clock and stores the
// others borrow, goes last. Keep that order when adding a member.
class ClipDetailOverLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The answers go in before the engine starts, so the first frame to arrive already has a
        // handler.
        standin::installLibraryAnswers(engine, library);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        AppStores stores;
        stores.library = &libraryStore;
        wireLibraryStores(stores, link);
        link.setTranscribeStore(&transcribe);
        link.setCatalogProcessingStore(&processing);
        // The port is read from the running engine, so this has to come after start().
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        // Connecting finishes later on the event loop. Each test relies on the link being up, so
        // the set-up waits here.
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
        // Without this the "prepare_for_mashups" button stays hidden, even for a song without
        // stems.
        t.mixStore().setCanProcessNow(true);
    }

    // Unlike the fixture on the fake connection, this sets no `query`, so that field keeps the
    // default of ClipDetailStores.
    [[nodiscard]] ClipDetailStores detailStores()
    {
        return detailStoresOver(t, link, libraryStore, transcribe, processing);
    }

    // Puts the drawer and an overlay layer under one root, because bar() reads the bars from that
    // layer. `layer` is a QPointer and turns null when the root is deleted, which bar() checks
    // for.
    ClipDetailDrawer *showDrawer()
    {
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        auto *drawer = new ClipDetailDrawer(detailStores(), root);
        column->addWidget(drawer);
        layer = new OverlayLayer(root, t.clock());
        ui.show(root, QSize(420, 1100));
        return drawer;
    }

    /// The first generated song that `pick` accepts.
    [[nodiscard]] const standin::LibrarySong &songWhere(
        const std::function<bool(const standin::LibrarySong &)> &pick) const
    {
        for (const auto &song : library->songs())
            if (pick(song))
                return song;
        // The failure is recorded without ending the test, and the first song is returned so that
        // the reference still points into `library`.
        ADD_FAILURE() << "no such song in the generated library";
        return library->songs().front();
    }

    /// The row the list would hand over for `song`.
    static QueryClipRow rowFor(const standin::LibrarySong &song, const char *extra = "")
    {
        // `extra` is pasted in after "has_stems", so it has to start with a comma. For example
        // `,"lyrics_status":"failed"` gives
        // {"clip_id":"x","has_metadata":true,"has_stems":false,"lyrics_status":"failed"}.
        const std::string text = R"({"clip_id":")" + song.clipId + R"(","has_metadata":true,"has_stems":)"
                                 + (song.hasStems ? "true" : "false") + extra + "}";
        return *QueryClipRow::fromWire(parseJson(text)->get_object());
    }

    // Gives an empty string when the widget is absent or is not a label, so a waitUntil can poll
    // it before the widget exists.
    [[nodiscard]] QString text(const char *key) const
    {
        auto *label = qobject_cast<QLabel *>(ui.window()->findChild<QWidget *>(QLatin1String(key)));
        return label ? label->text() : QString();
    }
    [[nodiscard]] QString bar() const { return layer && layer->currentBar() ? layer->currentBar()->text() : QString(); }

    TestStores t;
    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>(300);
    EngineStandin engine;
    WebSocketService link{
        t.clock(), WebSocketTransport::factory(),
        LinkWiring{.hostScope = &t.hostScope(), .mixStore = &t.mixStore(), .mixStatusStore = &t.mixStatus()}};
    LibraryStore libraryStore{t.hostScope()};
    TranscribeStore transcribe{t.clock()};
    CatalogProcessingStore processing{t.hostScope()};
    QPointer<OverlayLayer> layer;
    WidgetHarness ui;
};

} // namespace

TEST_F(ClipDetailOverLoopback, TheIdentityQueryNamesTheSongAndCurationShowsInTheNextQuery)
{
    // The label is compared with the title exactly, so the song needs a title that is not blank
    // and has no outer spaces. Songs with metadata edits are passed over as well.
    const auto &song = songWhere([](const standin::LibrarySong &s) {
        return s.title && !QString::fromStdString(*s.title).trimmed().isEmpty()
               && QString::fromStdString(*s.title).trimmed() == QString::fromStdString(*s.title)
               && s.metadataEdits.empty();
    });
    ClipDetailDrawer *drawer = showDrawer();
    // The row carries no title, so the title that shows up can only come from what the drawer
    // fetches over the link.
    drawer->showRow(rowFor(song), nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return text("library_curation_clip_detail_title") == QString::fromStdString(*song.title);
    })) << text("library_curation_clip_detail_title").toStdString()
        << " vs " << *song.title;

    // Fills the library store from the engine. The song is then selected and its row shown again,
    // so that the rating and tag controls work on a song the store holds.
    QCoro::waitFor(link.sendGetLibraryWithFeatures());
    ASSERT_TRUE(libraryStore.clipById(QString::fromStdString(song.clipId)));
    libraryStore.setSelectedClipId(QString::fromStdString(song.clipId));
    drawer->showRow(rowFor(song), nullptr);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("library_curation_rating_star_5")));
    auto *field = ui.findAs<QLineEdit>(QStringLiteral("library_curation_tag_add_field"));
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("late-night"));
    ui.key(field, Qt::Key_Return);
    // Waits until the engine has the tag edit, so that the query below cannot be answered from the
    // state before it.
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("set_clip_tags").size() == 1; }));

    // Asks the engine again instead of reading the drawer or the store, which shows that the edits
    // arrived there and not just on screen.
    const json::object again = QCoro::waitFor(link.sendQueryClips(
        ClipQuery({QStringLiteral("identity"), QStringLiteral("curation")},
                  QueryScope::ofClipIds({QString::fromStdString(song.clipId)}), std::nullopt, {}, QueryPage::of(1))
            .toJson()));
    const json::object &row = again.at("rows").as_array().front().as_object();
    EXPECT_EQ(row.at("rating").to_number<int>(), 5);
    EXPECT_NE(encodeJson(row.at("tags")).find("late-night"), std::string::npos);
}

TEST_F(ClipDetailOverLoopback, RetryLyricsFollowsTheProgressPushesToReady)
{
    const auto &song = library->songs().front();
    // The extra field makes the row say "failed" whatever the generated song holds, because the
    // retry button is needed here.
    showDrawer()->showRow(rowFor(song, R"(,"lyrics_status":"failed")"), nullptr);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("library_curation_lyrics_retry")));
    ASSERT_TRUE(waitUntil([&] { return text("library_curation_clip_detail_lyrics_text") == u"Lyrics are ready."; }));
}

TEST_F(ClipDetailOverLoopback, PrepareForMashupsEndsReady)
{
    // A song that already has stems would not offer the button.
    const auto &song = songWhere([](const standin::LibrarySong &s) { return !s.hasStems; });
    showDrawer()->showRow(rowFor(song), nullptr);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("prepare_for_mashups")));
    ASSERT_TRUE(waitUntil([&] { return bar() == u"This song is ready for mashups."; }));
    EXPECT_TRUE(ui.shows(QStringLiteral("prepare_for_mashups_ready")));
}

TEST_F(ClipDetailOverLoopback, APreviewStartsAndStopsAndSpeechIsRefusedForALongSong)
{
    // 64 seconds is the limit named in the refusal below. Songs of unknown length are skipped,
    // since they might be short enough to be accepted.
    const auto &song = songWhere(
        [](const standin::LibrarySong &s) { return s.durationSeconds && *s.durationSeconds > 64; });
    showDrawer()->showRow(rowFor(song), nullptr);
    WidgetHarness::flush();
    auto *preview = ui.window()->findChild<SongPreviewButton *>();
    ASSERT_TRUE(preview);
    ui.click(preview->button());
    ASSERT_TRUE(waitUntil([&] { return preview->previewing(); }));
    ui.click(preview->button());
    // Both conditions matter: the preview has to be over and the stop request answered before the
    // next step.
    ASSERT_TRUE(waitUntil([&] { return !preview->previewing() && !preview->busy(); }));
    EXPECT_EQ(engine.receivedFrames("stop_clip_preview").size(), 1u);

    ui.click(ui.find(QStringLiteral("clip_kind_option_speech")));
    auto *kind = ui.window()->findChild<ClipKindSection *>();
    // The section turns busy during the click itself, so this wait cannot pass before the request
    // has gone out.
    ASSERT_TRUE(waitUntil([&] { return !kind->busy(); }));
    EXPECT_EQ(kind->kind(), QStringLiteral("song"));
    EXPECT_EQ(text(("clip_kind_error_" + song.clipId).c_str()),
              QStringLiteral("Speech can be at most 64 seconds long, and this is longer. It stays a song."));
}

TEST_F(ClipDetailOverLoopback, OnlinePreparationIsEstimatedSentAndChecked)
{
    const auto &song = library->songs().front();
    const json::value owed = parseJson(R"({"tier":"light","stems":{"state":"missing"},"features":true,
        "transcript":{"status":"complete","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"none"},
        "needs":["stems"],"owed_by":"cloud","not_before":{}})")
                                 .value();
    // The section is shown alone, without the drawer, so its record is written by hand: stems are
    // missing and "owed_by" is "cloud", which makes it offer the online preparation.
    auto *section = new ClipCompletionSection(detailStores());
    section->setRecord(false, QString::fromStdString(song.clipId), ClipCompletion::fromWire(&owed), true);
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->addWidget(section);
    ui.show(root, QSize(420, 500));
    // Each button appears only once the engine has answered the step before it, so every press
    // waits first. A button that never comes fails the test and is not clicked.
    const auto pressWhenShown = [&](const char *key) {
        ASSERT_TRUE(waitUntil([&] { return ui.shows(QLatin1String(key)); })) << key;
        ui.click(ui.find(QLatin1String(key)));
    };
    pressWhenShown("clip_completion_cloud_ask");
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("clip_completion_cloud_estimate")); }));
    EXPECT_EQ(text("clip_completion_cloud_estimate"),
              QStringLiteral("Sending this song uploads about 3.3 MB from this computer."));
    pressWhenShown("clip_completion_cloud_confirm");
    pressWhenShown("clip_completion_cloud_check");
    ASSERT_TRUE(waitUntil([&] { return text("clip_completion_cloud_outcome") == u"The result arrived."; }));
}
