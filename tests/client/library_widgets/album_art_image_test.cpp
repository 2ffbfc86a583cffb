#include "widgets/album_art_image.h"

#include "services/library/album_art_service.h"

#include "engine_standin.h"
#include "support/virtual_clock.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

/// Album art against the stand-in's image port on loopback.
struct ArtFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so the harness goes before the service and the
    // service before the engine. The images are handed the service as a raw pointer, which makes
    // this order matter.
    EngineStandin engine;
    std::unique_ptr<AlbumArtService> service;
    WidgetHarness harness;
    QWidget *page = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // Built only after the engine has started, because it takes the engine's image port.
        service = std::make_unique<AlbumArtService>(nullptr, engine.imagePort());
        service->configure(QStringLiteral("127.0.0.1"));
        page = harness.show(new QWidget, QSize(400, 300));
        page->setLayout(new QVBoxLayout);
    }

    // An empty clip id gives an empty address, which is how a test asks for the placeholder. The
    // page is the parent and owns the widget.
    AlbumArtImage *image(const QString &clipId, bool keepPrevious = false)
    {
        auto *art = new AlbumArtImage(service.get(),
                                      {.clipId = clipId,
                                       .url = clipId.isEmpty() ? QString() : service->getImageUrl(clipId),
                                       .surface = QStringLiteral("clip_row"),
                                       .keepPreviousImage = keepPrevious},
                                      page);
        page->layout()->addWidget(art);
        art->show();
        return art;
    }
    static bool settles(AlbumArtImage *art, AlbumArtPhase phase)
    {
        // Returns as soon as the phase is reached; 20000 is only the upper limit, and on false the
        // caller's ASSERT ends the test.
        return waitUntil([&] { return art->phase() == phase; }, 20000);
    }
};

TEST_F(ArtFixture, APictureIsPaintedAndNoAddressShowsThePlaceholder)
{
    AlbumArtImage *none = image(QString());
    EXPECT_EQ(none->phase(), AlbumArtPhase::NoUrl);
    EXPECT_TRUE(harness.shows(QStringLiteral("no-album-art"), none));

    AlbumArtImage *art = image(QStringLiteral("c1"));
    // Checked without waiting, so the phase has to be Loading as soon as the widget has been made
    // and shown.
    EXPECT_EQ(art->phase(), AlbumArtPhase::Loading);
    ASSERT_TRUE(settles(art, AlbumArtPhase::Painted));
    EXPECT_TRUE(art->showsPicture());
    EXPECT_FALSE(harness.shows(QStringLiteral("no-album-art"), art));
}

TEST_F(ArtFixture, AMissingOrOversizedPictureFailsToThePlaceholder)
{
    // Set before the images are made, since a new image starts loading at once.
    engine.setImageBehaviour("gone", EngineStandin::ImageBehaviour::Missing);
    engine.setImageBehaviour("huge", EngineStandin::ImageBehaviour::Oversized);
    for (const char *id : {"gone", "huge"}) {
        SCOPED_TRACE(id);
        AlbumArtImage *art = image(QString::fromLatin1(id));
        ASSERT_TRUE(settles(art, AlbumArtPhase::Failed));
        EXPECT_FALSE(art->showsPicture());
        EXPECT_TRUE(harness.shows(QStringLiteral("no-album-art"), art));
    }
}

TEST_F(ArtFixture, ANewBaseReloadsAndAnEmptyOneShowsThePlaceholder)
{
    AlbumArtImage *art = image(QStringLiteral("c1"));
    ASSERT_TRUE(settles(art, AlbumArtPhase::Painted));
    // The caller hands the address of the new host; the old picture goes at once.
    service->configure(QStringLiteral("localhost"));
    // The clip id stays c1 and only the host in the address differs, which is enough to start a
    // new load.
    art->setOptions({.clipId = QStringLiteral("c1"),
                     .url = service->getImageUrl(QStringLiteral("c1")),
                     .surface = QStringLiteral("clip_row")});
    EXPECT_EQ(art->phase(), AlbumArtPhase::Loading);
    EXPECT_FALSE(art->showsPicture());
    ASSERT_TRUE(settles(art, AlbumArtPhase::Painted));

    service->configure(QString());
    art->setOptions({.clipId = QStringLiteral("c1"), .url = QString(), .surface = QStringLiteral("clip_row")});
    EXPECT_EQ(art->phase(), AlbumArtPhase::NoUrl);
}

TEST_F(ArtFixture, KeepPreviousImageHoldsThePictureWhileTheNextLoads)
{
    engine.setImageBehaviour("slow", EngineStandin::ImageBehaviour::Slow);
    // The delay keeps the second picture in Loading long enough for the checks that follow
    // setOptions.
    engine.setSlowImageDelayMs(600);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        AlbumArtImage *art = image(QStringLiteral("c1"), keep);
        ASSERT_TRUE(settles(art, AlbumArtPhase::Painted));
        art->setOptions({.clipId = QStringLiteral("slow"),
                         .url = service->getImageUrl(QStringLiteral("slow")),
                         .surface = QStringLiteral("pinned_art"),
                         .keepPreviousImage = keep});
        EXPECT_EQ(art->phase(), AlbumArtPhase::Loading);
        // While the next picture loads, the old one is showing only if it was asked to be kept.
        EXPECT_EQ(art->showsPicture(), keep);
        ASSERT_TRUE(settles(art, AlbumArtPhase::Painted));
    }
}

struct ReportFixture : ::testing::Test
{
    VirtualClock clock;
    // Declared before the report, whose callback appends to it, so it outlives the report.
    QStringList lines;
    AlbumArtService service{nullptr};
    std::unique_ptr<ArtOnScreen> report;
    WidgetHarness harness;
    QWidget *page = nullptr;

    void SetUp() override
    {
        report = std::make_unique<ArtOnScreen>(clock, [this](const QString &line) { lines << line; });
        // Asked anew for a report, which is how host=no turns into host=yes once the service has
        // been configured.
        report->setSourceCheck([this] { return service.hasSource(); });
        ArtOnScreen::setInstance(report.get());
        page = harness.show(new QWidget, QSize(400, 300));
        page->setLayout(new QVBoxLayout);
    }
    void TearDown() override
    {
        // The page and its images go first, while the shared instance is still set. The instance
        // is then cleared before the fixture destroys the report it points to.
        delete page;
        ArtOnScreen::setInstance(nullptr);
    }
    AlbumArtImage *placeholderRow()
    {
        // No address is given, so the row shows the placeholder.
        auto *art = new AlbumArtImage(&service, {.surface = QStringLiteral("clip_row")}, page);
        page->layout()->addWidget(art);
        art->show();
        WidgetHarness::flush();
        return art;
    }
};

TEST_F(ReportFixture, OneLinePerBurstOnChangeOrAfterTwoSeconds)
{
    report->start();
    placeholderRow();
    placeholderRow();
    // A hidden element is off stage and does not count.
    auto *hidden = new NoAlbumArt(QStringLiteral("song_panel"), {}, page);
    // It is not in the page's layout, so it needs a size of its own to count once it is shown.
    hidden->setGeometry(0, 0, 40, 40);
    hidden->hide();
    // The start and both rows fall into one burst, which is reported 300 ms later as a single
    // line: nothing at 299 ms, the line at 300.
    clock.advance(299ms);
    EXPECT_TRUE(lines.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(lines, QStringList{"[art] on screen: seq=1 covers=0 loading=0 placeholders=2 host=no "
                                 "surfaces=clip_row:2"});

    // Nothing has changed and only 300 ms have passed since the first line, so this poke writes
    // nothing.
    report->poke();
    clock.advance(300ms);
    EXPECT_EQ(lines.size(), 1);
    // The first line came at 300 ms. This poke is reported at 2600 ms, more than two seconds
    // later, so the unchanged content is written again.
    clock.advance(1700ms);
    report->poke();
    clock.advance(300ms);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[art] on screen: seq=2 covers=0")));

    // Only 300 ms after the second line a third is due, because the content changed: there is a
    // host now and the hidden element has become the third placeholder.
    service.configure(QStringLiteral("h"));
    hidden->show();
    report->poke();
    clock.advance(300ms);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "[art] on screen: seq=3 covers=0 loading=0 placeholders=3 host=yes "
                        "surfaces=clip_row:2,song_panel:1");
}

TEST_F(ReportFixture, TheVariableMustBeExactlyOne)
{
    for (const char *value : {"", "true"}) {
        SCOPED_TRACE(value);
        // The empty entry stands for a variable that is not set at all.
        if (*value)
            qputenv("TAVOLUNE_ART_REPORT", value);
        else
            qunsetenv("TAVOLUNE_ART_REPORT");
        report->startIfCaptureRun();
        placeholderRow();
        // Well past the 300 ms after which a running report would have written its line.
        clock.advance(1s);
        EXPECT_FALSE(report->isOn());
        EXPECT_TRUE(lines.isEmpty());
    }
    qputenv("TAVOLUNE_ART_REPORT", "1");
    report->startIfCaptureRun();
    clock.advance(300ms);
    // Unset before the check, so that the setting does not reach later tests in the same process.
    qunsetenv("TAVOLUNE_ART_REPORT");
    EXPECT_EQ(lines.size(), 1);
}

} // namespace
