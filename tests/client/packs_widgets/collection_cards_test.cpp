/*
 * Shows the demo collections section in a navigator and checks its cards through the object names
 * of their widgets. A test changes the real store either through the fake service and installer or
 * by writing into a slot or an entry directly. After a direct write it has to emit changed()
 * itself, and then flush so that the section rebuilds before anything is checked. Time comes from
 * the fixture's clock, so stalls and estimates are reached by advancing it, not by waiting.
 */
#include "packs_widget_fixture.h"
#include "widgets/library/collection_card.h"

#include <QPushButton>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

class CollectionCards : public PacksWidgetTest
{
protected:
    // The section is shown before an index has been loaded, so each test starts in the loading
    // state and decides for itself when the index arrives.
    void SetUp() override { showInNavigator(new DemoCollectionsSection(store.get(), clock)); }

    /// Marks `id` downloading with `received` of `total` bytes and lets the section rebuild.
    void downloading(const QString &id, std::int64_t received, std::int64_t total = 70'000'000)
    {
        // slot() hands out a reference into the store, and writing through it announces nothing.
        // The changed() signal below is what tells the section to look again.
        CollectionSlot &slot = store->slot(id);
        slot.phase = CollectionPhase::Downloading;
        slot.progress = CollectionDownloadProgress{received, total};
        emit store->changed();
        WidgetHarness::flush();
    }

    // Built after the base fixture and before SetUp() runs, which passes the raw pointer to the
    // section. The fixture keeps ownership.
    std::unique_ptr<CollectionsStore> store = makeCollections();
};

TEST_F(CollectionCards, WithoutAStoreTheSectionIsEmpty)
{
    showInNavigator(new DemoCollectionsSection(nullptr, clock));
    const QWidget *section = ui.find(QStringLiteral("demo-collections-section"));
    // The search goes through children at every depth, so a visible widget nested inside a hidden
    // layout part is reported by its name as well.
    for (const QWidget *child : section->findChildren<QWidget *>())
        EXPECT_FALSE(child->isVisible()) << child->objectName().toStdString();
}

TEST_F(CollectionCards, BeforeTheIndexOnlyInstalledPacksShowAndTheIndexAddsTheRest)
{
    EXPECT_TRUE(ui.shows(QStringLiteral("demo-collections-loading")));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-card-pack")));

    // An installed slot with a manifest is enough for a card: the title and summary can come from
    // the manifest while there is no index entry.
    CollectionSlot &kept = store->slot(QStringLiteral("kept"));
    kept.phase = CollectionPhase::Installed;
    CollectionManifest manifest;
    manifest.collectionId = "kept";
    manifest.title = "Kept pack";
    manifest.summary = "From the manifest";
    kept.manifest = manifest;
    emit store->changed();
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-card-kept")));
    EXPECT_EQ(textOf(QStringLiteral("collection-status-kept")), "Installed");
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-install-kept")));

    loadIndex(*store);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("demo-collections-loading")));
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-card-pack")));
    EXPECT_EQ(textOf(QStringLiteral("collection-contents-pack")), "1 song, 0 MB");
    EXPECT_EQ(ui.findAs<QPushButton>(QStringLiteral("collection-install-pack"))->text(), "Install");
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-card-kept"))) << "no longer in the index, still installed";
    // Index order first, then the other packs by id.
    const auto *cards = ui.find(QStringLiteral("collection-card-pack"))->parentWidget();
    QStringList order;
    // findChildren() returns widgets in child order, which need not match where the layout puts
    // them. The visible cards are therefore sorted by their y position before the order is
    // compared.
    for (auto *card : cards->findChildren<CollectionCard *>(Qt::FindDirectChildrenOnly)) {
        if (card->isVisible())
            order.append(card->collectionId());
    }
    std::sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
        return ui.find("collection-card-" + a)->y() < ui.find("collection-card-" + b)->y();
    });
    // "kept" sorts before both other ids alphabetically, so finding it last shows that packs
    // outside the index come after the index and are not mixed into it.
    EXPECT_EQ(order, (QStringList{"other", "pack", "kept"}));
}

TEST_F(CollectionCards, AnIndexFailureOffersTryAgainUnlessTheServiceIsNotConfigured)
{
    service.indexFailure = std::make_exception_ptr(CollectionsReachError("down"));
    finish(store->refresh());
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("demo-collections-index-failure")), *store->indexFailure());
    ASSERT_TRUE(ui.shows(QStringLiteral("demo-collections-index-retry")));

    service.indexFailure = nullptr;
    ui.click(ui.find(QStringLiteral("demo-collections-index-retry")));
    // The click only starts the refresh, so the test has to run the event loop until the index is
    // there.
    ASSERT_TRUE(drainUntil([&] { return store->index().has_value(); }));
    WidgetHarness::flush();
    // One call came from the refresh that failed and one from the click, so a single press fetches
    // exactly once.
    EXPECT_EQ(service.indexCalls, 2);
    EXPECT_FALSE(ui.shows(QStringLiteral("demo-collections-index-failure")));
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-card-pack")));

    // The first store already holds an index, so the second kind of failure needs a store that has
    // never loaded one.
    auto fresh = makeCollections();
    service.indexFailure = std::make_exception_ptr(CollectionsUnconfiguredError("no service"));
    finish(fresh->refresh());
    showInNavigator(new DemoCollectionsSection(fresh.get(), clock));
    EXPECT_TRUE(ui.shows(QStringLiteral("demo-collections-index-failure")));
    EXPECT_FALSE(ui.shows(QStringLiteral("demo-collections-index-retry")));
}

// Waits for the gate, notes that it got past it, and then throws. The pointers are taken by value
// so that the coroutine frame owns its own copies while it is suspended, even if the lambda that
// started it has gone.
QCoro::Task<> failAfter(std::shared_ptr<OneShot<bool>> gate, std::shared_ptr<bool> released)
{
    co_await *gate;
    *released = true;
    throw std::runtime_error("ignored");
}

TEST_F(CollectionCards, TryAgainShowsLoadingWhileItRunsAndIgnoresItsFailure)
{
    auto gate = std::make_shared<OneShot<bool>>();
    auto released = std::make_shared<bool>(false);
    auto *retry = new CollectionsIndexRetry([=] { return failAfter(gate, released); }, QStringLiteral("retry"));
    ui.show(retry);
    ui.click(ui.find(QStringLiteral("retry")));
    EXPECT_TRUE(retry->busy());
    EXPECT_TRUE(ui.shows(QStringLiteral("demo-collections-loading")));
    EXPECT_FALSE(ui.shows(QStringLiteral("retry")));
    gate->settle(true);
    // Both conditions matter: released shows that the action really ran up to its throw, and
    // busy() shows that the widget came back from it. The exception must not escape from the
    // widget.
    ASSERT_TRUE(drainUntil([&] { return *released && !retry->busy(); }));
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("retry")));
}

TEST_F(CollectionCards, ARetiredVersionHidesInstall)
{
    service.published[{"pack", 2}] = publish("pack", 2, {"clip-1"}, {QByteArray(10, 'c')});
    service.setIndex(2, {{"pack", 2}});
    loadIndex(*store);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-install-pack")));
    // entry() gives read access only, so the cast is what lets the test change the loaded entry in
    // place. The signal has to be emitted by hand afterwards.
    auto &versions = const_cast<CollectionEntry *>(store->entry("pack"))->versions;
    // The end time is set to exactly the present moment, so the test also fixes the boundary: a
    // version whose retainUntil equals now is already retired. With no version left to fetch, the
    // card has nothing to install.
    for (auto &row : versions)
        row.retainUntil = clock.now();
    emit store->changed();
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-install-pack")));
}

// Follows one download through a first reading, an estimate, a stall, a recovery and a fresh
// start. A single reading gives no speed, so at first neither the time left nor the waiting line
// is shown.
TEST_F(CollectionCards, AStalledDownloadWaitsThenTheEstimateComesBack)
{
    loadIndex(*store);
    downloading("pack", 1'000'000);
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-cancel-pack")));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-time-left-pack")));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-download-waiting-pack")));

    clock.advance(4s);
    downloading("pack", 5'000'000);
    // 4,000,000 bytes in 4 s is 1,000,000 bytes a second. The remaining 65,000,000 bytes need 65
    // s, which is shown as 2 minutes, so a started minute counts as a whole one.
    EXPECT_EQ(textOf(QStringLiteral("collection-time-left-pack")), "About 2 minutes left");

    // The same bytes again for 5 s: the meter's stall rebuilds the card.
    clock.advance(2s);
    downloading("pack", 5'000'000);
    // No signal is emitted here, so the card can change only because the clock moved. The 2 s and
    // 3 s add up to 5 s since 5,000,000 bytes were first seen, which means that the repeated
    // reading in between must not restart the count.
    clock.advance(3s);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-download-waiting-pack")));
    EXPECT_EQ(textOf(QStringLiteral("collection-download-waiting-pack")), "Waiting for the connection…");
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-time-left-pack")));

    // Long after the stall the old readings are out of the window.
    clock.advance(11s);
    downloading("pack", 6'000'000);
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-download-waiting-pack")));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-time-left-pack"))) << "one reading spans nothing";
    clock.advance(3s);
    downloading("pack", 9'000'000);
    // 3,000,000 bytes in 3 s leaves 61,000,000 bytes, or 61 s, again shown as 2 minutes. If the
    // reading of 5,000,000 bytes from 19 s earlier still counted, the speed would be 4,000,000
    // bytes in 19 s and the estimate close to 5 minutes.
    EXPECT_EQ(textOf(QStringLiteral("collection-time-left-pack")), "About 2 minutes left");

    // Cancel reaches the store; once the phase leaves downloading the meter starts over.
    store->slot("pack").phase = CollectionPhase::Failed;
    store->slot("pack").failure = QStringLiteral("Cancelled.");
    emit store->changed();
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-time-left-pack")));
    EXPECT_EQ(textOf(QStringLiteral("collection-failure-pack")), "Cancelled.");
    // A meter that kept its old state would see a minute without progress and a count far below
    // the last 9,000,000 bytes. A new one treats this as a first reading, so the waiting line
    // stays away.
    clock.advance(60s);
    downloading("pack", 1'000);
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-download-waiting-pack")));
}

TEST_F(CollectionCards, InstallThenShowSongsThenRemove)
{
    // The pack is published and listed before the index is loaded, so that the card and the later
    // download both work from this version with its two songs.
    service.published[{"pack", 1}] = publish("pack", 1, {"clip-1", "clip-9"}, {QByteArray(100, 'a')});
    service.setIndex(1, {{"pack", 1}});
    loadIndex(*store);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("collection-install-pack")));
    ASSERT_TRUE(drainUntil([&] { return store->slot("pack").phase == CollectionPhase::Installed; }));
    WidgetHarness::flush();
    EXPECT_EQ(installer.installs.size(), 1u);
    EXPECT_EQ(textOf(QStringLiteral("collection-status-pack")), "Installed");
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-install-pack")));

    ui.click(ui.find(QStringLiteral("collection-songs-pack")));
    ASSERT_EQ(navigator->count(), 2);
    auto *page = navigator->topPage();
    EXPECT_EQ(page->objectName(), "collection-songs-page");
    // The section's page is still in the navigator below this one, so the lookups are limited to
    // the songs page.
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-song-clip-1"), page));
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-song-clip-9"), page));
    ui.click(ui.find(QStringLiteral("collection-songs-back"), page));
    WidgetHarness::flush();
    EXPECT_EQ(navigator->count(), 1);

    ui.click(ui.find(QStringLiteral("collection-remove-pack")));
    // The pack is still listed in the index, so removing it leads back to Available and the card
    // can offer it again.
    ASSERT_TRUE(drainUntil([&] { return store->slot("pack").phase == CollectionPhase::Available; }));
    EXPECT_EQ(installer.uninstalls, std::vector<QString>{"pack"});
}

TEST_F(CollectionCards, CancelEndsARunningDownload)
{
    loadIndex(*store);
    WidgetHarness::flush();
    // The gate holds the manifest request open, which keeps the download running long enough to
    // look at the card and press Cancel.
    service.manifestGate = std::make_shared<OneShot<bool>>();
    ui.click(ui.find(QStringLiteral("collection-install-pack")));
    // Checked straight after the click, without running the event loop, so the phase has to change
    // within the click itself.
    ASSERT_EQ(store->slot("pack").phase, CollectionPhase::Downloading);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-install-pack")));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-remove-pack")));
    ui.click(ui.find(QStringLiteral("collection-cancel-pack")));
    ASSERT_TRUE(drainUntil([&] { return !store->slot("pack").isBusy(); }));
    WidgetHarness::flush();
    EXPECT_TRUE(installer.installs.empty());
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-cancel-pack")));
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-install-pack")));
    // The gate is settled last on purpose: the cancel above had to end the download while the
    // manifest was still outstanding.
    service.manifestGate->settle(true);
}

TEST_F(CollectionCards, AFailedPackOffersRemoveAndInstallFailuresShowInTheCard)
{
    loadIndex(*store);
    // Set after the index has loaded, so the failure hits the pack's own download and the card
    // exists to show it.
    service.downloadFailure = std::make_exception_ptr(CollectionsReachError("dropped"));
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("collection-install-pack")));
    ASSERT_TRUE(drainUntil([&] { return store->slot("pack").phase == CollectionPhase::Failed; }));
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("collection-status-pack")), "Failed");
    EXPECT_EQ(textOf(QStringLiteral("collection-failure-pack")), *store->slot("pack").failure);
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-install-pack")));
    ASSERT_TRUE(ui.shows(QStringLiteral("collection-remove-pack")));
    EXPECT_TRUE(enabled(QStringLiteral("collection-remove-pack")));
    ui.click(ui.find(QStringLiteral("collection-remove-pack")));
    // The failed pack was never installed, yet Remove must still reach the installer, which gives
    // a way to clear what a failed attempt left.
    ASSERT_TRUE(drainUntil([&] { return !installer.uninstalls.empty(); }));
}

TEST_F(CollectionCards, LabelsNewAndWithdrawnShowOnTheCard)
{
    loadIndex(*store);
    auto *entry = const_cast<CollectionEntry *>(store->entry("pack"));
    // The labels are given with instrumental first and vocals last, while the card is expected to
    // show vocals on the left. The card's order is therefore its own and not that of the entry.
    entry->labels = {"instrumental-only", "late-night", "with-vocals"};
    store->slot("pack").withdrawnRemoved = true;
    emit store->changed();
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("collection-label-pack-vocals")), "With vocals");
    EXPECT_EQ(textOf(QStringLiteral("collection-label-pack-instrumental")), "Instrumental only");
    EXPECT_LT(ui.find(QStringLiteral("collection-label-pack-vocals"))->x(),
              ui.find(QStringLiteral("collection-label-pack-instrumental"))->x());
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-withdrawn-pack")));
    // The expected value is asked from the store, so this checks that card and store agree,
    // whichever answer the store gives.
    EXPECT_EQ(ui.shows(QStringLiteral("collection-new-pack")), store->isNewCollection("pack"));
}

TEST(CollectionSongDetails, MarksSongsMadeByUs)
{
    WidgetHarness ui;
    auto *details = new CollectionSongDetails(CollectionTrack{"c7", "Seven", {"Ann", "Bo"}, true});
    ui.show(details, QSize(400, 200));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("collection-song-made-by-us-c7"))->text(), "Made by Tavolune");
    // The artists are looked for among the texts of the labels, which checks how the names are
    // joined without depending on an object name.
    QStringList texts;
    for (auto *label : details->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("Ann, Bo"));
    ui.show(new CollectionSongDetails(CollectionTrack{"c8", "Eight", {}, false}), QSize(400, 200));
    EXPECT_FALSE(ui.shows(QStringLiteral("collection-song-made-by-us-c8")));
}

} // namespace
