// The pack sections in each state, wide and narrow, rendered to the gallery folder.
#include "client/gallery/gallery_support.h"
#include "packs_widget_fixture.h"
#include "widgets/library/collection_card.h"
#include "widgets/library/host_collections_section.h"

#include <QScrollArea>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

// Fills the fake service with six packs and gives the tests helpers that put a store's slots
// straight into a wanted state, so a picture needs no real download or install. Sections are shown
// through showScrolled() and saved with render().
class PacksGallery : public PacksWidgetTest
{
protected:
    AppThemeScope theme;

    PacksGallery()
    {
        // Version 1 of each pack has two clips named after its id, such as afternoon-1 and
        // afternoon-2, and one object of 100 bytes.
        for (const char *id : {"afternoon", "bright", "copper", "drift", "ember", "fallow"})
            service.published[{id, 1}] = publish(id, 1, {QStringLiteral("%1-1").arg(id), QStringLiteral("%1-2").arg(id)},
                                                 {QByteArray(100, 'a')});
        // The index offers bright at version 2 while version 1 stays published, so a store holding
        // version 1 is behind the index.
        service.published[{"bright", 2}] = publish("bright", 2, {"bright-1"}, {QByteArray(100, 'b')});
        service.setIndex(1, {{"afternoon", 1}, {"bright", 2}, {"copper", 1}, {"drift", 1}, {"ember", 1}, {"fallow", 1}});
        // Titles and summaries are derived from the id: "afternoon" becomes "Afternoon Sessions".
        // This edits the service's index in place, so it has to come after setIndex() and before a
        // store loads the index.
        for (auto &entry : service.index->collections) {
            entry.title = entry.id.at(0).toUpper() + entry.id.mid(1) + QStringLiteral(" Sessions");
            entry.summary = QStringLiteral("Songs picked for the ") + entry.id + QStringLiteral(" hours.");
        }
    }

    /// Renders `make()` in a scroll area at the wide and the narrow size.
    void renderBoth(const QString &name, const std::function<QWidget *()> &make)
    {
        // make() is called once per size, because showing the second widget deletes the window
        // that holds the first. The suffix completes the picture's name, as in packs-phases-wide
        // and packs-phases-narrow.
        for (const auto &[suffix, size] : {std::pair{"wide", QSize(900, 760)}, std::pair{"narrow", QSize(380, 760)}}) {
            showScrolled(make(), size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    void showScrolled(QWidget *content, QSize size)
    {
        // The scroll area takes ownership of the content. Being resizable, it fits the content to
        // the viewport, so the narrow size makes the cards wrap instead of cutting them off.
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        content->setContentsMargins(16, 16, 16, 16);
        scroll->setWidget(content);
        showInNavigator(scroll, size);
    }

    // Writes the slot without emitting changed(), so a section that already exists must be told
    // separately. Leaving out the failure clears the one set before.
    void phase(CollectionsStore &store, const QString &id, CollectionPhase p, std::optional<QString> failure = {})
    {
        CollectionSlot &slot = store.slot(id);
        slot.phase = p;
        slot.failure = std::move(failure);
    }

    // Gives the slot a manifest with a single track. The title comes from the index entry if the
    // store has one and falls back to the id, so this also works for a pack the index does not
    // list.
    void installedManifest(CollectionsStore &store, const QString &id, std::int64_t version)
    {
        CollectionSlot &slot = store.slot(id);
        CollectionManifest manifest;
        manifest.collectionId = id;
        manifest.version = version;
        manifest.title = store.entry(id) ? store.entry(id)->title : id;
        manifest.tracks = {CollectionTrack{id + "-1", "One", {"Ann"}, true}};
        slot.manifest = manifest;
        slot.version = version;
    }
};

TEST_F(PacksGallery, AccountPackCards)
{
    // The store has not been refreshed yet, so this section is drawn before an index has arrived.
    auto store = makeCollections();
    renderBoth(QStringLiteral("packs-loading"), [&] { return new DemoCollectionsSection(store.get(), clock); });

    service.indexFailure = std::make_exception_ptr(CollectionsReachError("down"));
    finish(store->refresh());
    renderBoth(QStringLiteral("packs-index-failure"), [&] { return new DemoCollectionsSection(store.get(), clock); });

    // The failure must be cleared first, or loadIndex() would run into it again.
    service.indexFailure = nullptr;
    loadIndex(*store);
    // entry() hands out a const pointer, and the cast lets the test change the loaded entry in
    // place. It has to follow loadIndex(), since the entry comes from the index.
    auto *afternoon = const_cast<CollectionEntry *>(store->entry("afternoon"));
    afternoon->summary = "Slow songs for a late lunch, with a long title to see how it wraps on a narrow window.";
    afternoon->labels = {"with-vocals", "instrumental-only"};
    phase(*store, "bright", CollectionPhase::Installed);
    // Version 1 is installed while the index lists version 2, so this card shows an installed pack
    // with a newer version on offer.
    installedManifest(*store, "bright", 1);
    phase(*store, "copper", CollectionPhase::Installing);
    phase(*store, "drift", CollectionPhase::Installed);
    installedManifest(*store, "drift", 1);
    store->slot("drift").withdrawnRemoved = true;
    phase(*store, "ember", CollectionPhase::Removing);
    installedManifest(*store, "ember", 1);
    phase(*store, "fallow", CollectionPhase::Failed, QStringLiteral("Couldn't download this pack. Check your connection and try again."));
    renderBoth(QStringLiteral("packs-phases"), [&] { return new DemoCollectionsSection(store.get(), clock); });

    // Downloading with an estimate, then stalled.
    auto *section = new DemoCollectionsSection(store.get(), clock);
    // The section was created before this first sample and stays the same object through the
    // second one, so it can compare the two. A section made by renderBoth() would see just one
    // state.
    phase(*store, "afternoon", CollectionPhase::Downloading);
    store->slot("afternoon").progress = CollectionDownloadProgress{10'000'000, 80'000'000};
    emit store->changed();
    WidgetHarness::flush();
    // Between the samples 4,000,000 bytes arrive in 4 seconds, which is 1 MB a second with 66 MB
    // left. Without the advance no time would lie between them and there would be no rate to
    // estimate from.
    clock.advance(4s);
    store->slot("afternoon").progress = CollectionDownloadProgress{14'000'000, 80'000'000};
    showScrolled(section, QSize(900, 760));
    emit store->changed();
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-time-left-afternoon")));
    render(ui.window(), QStringLiteral("packs-downloading-wide"));
    ui.resize(QSize(380, 760));
    render(ui.window(), QStringLiteral("packs-downloading-narrow"));
    // Five more seconds pass with the progress still at 14,000,000 bytes, and the card changes
    // from a time left to a waiting notice.
    clock.advance(5s);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-download-waiting-afternoon")));
    render(ui.window(), QStringLiteral("packs-stalled-narrow"));
    ui.resize(QSize(900, 760));
    render(ui.window(), QStringLiteral("packs-stalled-wide"));

    ui.click(ui.find(QStringLiteral("collection-songs-bright")));
    render(ui.window(), QStringLiteral("packs-songs-page-wide"));
    ui.resize(QSize(380, 760));
    render(ui.window(), QStringLiteral("packs-songs-page-narrow"));
}

TEST_F(PacksGallery, HostPackCards)
{
    FakeHostVerbs verbs;
    // The rows cover an installed pack, one that is switched off, a failed one, and onhost, which
    // the account's index does not contain.
    verbs.listReply = {{"collections", json::array{hostRow("afternoon", 1), hostRow("bright", 1, "installed", false),
                             hostRow("copper", 1, "failed"), hostRow("onhost", 3)}}};
    QObject connection;
    HostScope scope;
    // A bare QObject takes the place that the mix store has in the loopback test, and the lambda
    // reports a link that is up.
    HostCollectionsStore store(&connection, [] { return true; }, scope, verbs, makeCollections(), clock);
    finish(store.refresh());
    // The host's reply has no row for drift or ember, so what their cards show comes from these
    // slots of the account's store.
    phase(store.collections(), "drift", CollectionPhase::Downloading);
    store.collections().slot("drift").progress = CollectionDownloadProgress{3'000'000, 9'000'000};
    phase(store.collections(), "ember", CollectionPhase::Failed, QStringLiteral("There isn't enough free space for this pack."));
    renderBoth(QStringLiteral("host-packs"), [&] { return new HostCollectionsSection(store); });

    // The refusal is met on a second refresh of the same store, so this section is built over a
    // store that has been listed once before.
    verbs.listRefusal = QStringLiteral("signed_out");
    finish(store.refresh(false));
    renderBoth(QStringLiteral("host-packs-refusal"), [&] { return new HostCollectionsSection(store); });
}

} // namespace
