/*
 * Shows the section for packs on the host and checks its cards against two sources: the rows that
 * the fake host verbs return and the index of the client's own collections store. The host store
 * owns that collections store and joins the two, so a card can come from a host row, from the
 * index or from both. Replies and failures have to be set on the fakes before the refresh or click
 * that reads them. The last test reaches the store through a provider that follows the signed-in
 * account.
 */
#include "packs_widget_fixture.h"
#include "state/packs/host_collections_provider.h"
#include "widgets/library/collection_card.h"
#include "widgets/library/host_collections_section.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

using namespace packs_test;

class HostCollectionsSectionTest : public PacksWidgetTest
{
protected:
    void SetUp() override
    {
        // The rows cover the cases together with the index: "pack" is in both, "onhost" is on the
        // host only and switched off, and "other" is left out here so that it comes from the index
        // alone.
        verbs.listReply = {{"collections", json::array{hostRow("pack", 1), hostRow("onhost", 4, "installed", false)}}};
        store = std::make_unique<HostCollectionsStore>(
            &connection, [] { return true; }, scope, verbs, makeCollections(), clock);
    }

    void showSection()
    {
        // The section is shown before the first refresh, so its cards have to appear through the
        // store's changes and not from what it read when it was built.
        showInNavigator(new HostCollectionsSection(*store));
        finish(store->refresh());
        WidgetHarness::flush();
    }

    QObject connection;
    HostScope scope;
    FakeHostVerbs verbs;
    // Declared last and so destroyed first, before the connection, scope and verbs that it was
    // built from.
    std::unique_ptr<HostCollectionsStore> store;
};

TEST_F(HostCollectionsSectionTest, WithoutAStoreTheSectionIsEmpty)
{
    // The cast selects the constructor that takes a provider, as opposed to the one that takes a
    // store.
    showInNavigator(new HostCollectionsSection(static_cast<HostCollectionsProvider *>(nullptr)));
    const QWidget *section = ui.find(QStringLiteral("host-collections-section"));
    for (const QWidget *child : section->findChildren<QWidget *>())
        EXPECT_FALSE(child->isVisible()) << child->objectName().toStdString();
}

TEST_F(HostCollectionsSectionTest, CardsForHostRowsAndTheIndex)
{
    showSection();
    // Installed and current, with the switch and the row's songs.
    EXPECT_EQ(textOf(QStringLiteral("host-collection-status-pack")), "Installed");
    EXPECT_TRUE(ui.findAs<QCheckBox>(QStringLiteral("host-collection-enabled-pack"))->isChecked());
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-contents-pack")));
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-install-pack")));
    EXPECT_TRUE(ui.shows(QStringLiteral("host-collection-songs-pack")));
    // On the host, not in the index: its row's title, no install, no contents.
    EXPECT_EQ(textOf(QStringLiteral("host-collection-status-onhost")), "Installed");
    EXPECT_FALSE(ui.findAs<QCheckBox>(QStringLiteral("host-collection-enabled-onhost"))->isChecked());
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-install-onhost")));
    EXPECT_TRUE(ui.shows(QStringLiteral("host-collection-remove-onhost")));
    // In the index only.
    EXPECT_EQ(textOf(QStringLiteral("host-collection-status-other")), "Not installed");
    EXPECT_EQ(textOf(QStringLiteral("host-collection-contents-other")), "1 song, 0 MB");
    EXPECT_EQ(ui.findAs<QPushButton>(QStringLiteral("host-collection-install-other"))->text(), "Install");
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-enabled-other")));
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-remove-other")));

    // The songs come from the host's row, so the page opens although this client has not
    // downloaded the pack.
    ui.click(ui.find(QStringLiteral("host-collection-songs-pack")));
    ASSERT_EQ(navigator->count(), 2);
    EXPECT_TRUE(ui.shows(QStringLiteral("collection-song-clip-1"), navigator->topPage()));
}

TEST_F(HostCollectionsSectionTest, AHostRefusalReplacesTheList)
{
    showSection();
    // The list was loaded successfully before this, so the refusal has to take existing cards
    // away. That includes "other", which came from the index and not from the host.
    verbs.listRefusal = QStringLiteral("signed_out");
    finish(store->refresh(false));
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("host-collections-refusal")), *store->listFailure());
    for (const char *id : {"pack", "onhost", "other"})
        EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-card-") + id)) << id;
}

// Each case sets the host's rows and the index failure, then checks that the failure text and the
// cards for the rows are shown side by side. Only the retry button differs between the cases.
TEST_F(HostCollectionsSectionTest, AnIndexFailureKeepsTheListAndOffersTryAgainOnlyWithoutInstalledRows)
{
    struct Case
    {
        const char *name;
        json::array rows;
        std::exception_ptr failure;
        bool retry;
    };
    // A row whose state is "failed" does not count as installed, so the first case still offers
    // the button. The last case has no installed row either, but trying again cannot help when no
    // service is configured.
    const Case cases[] = {
        {"nothing installed", json::array{hostRow("broken", 1, "failed")},
         std::make_exception_ptr(CollectionsReachError("down")), true},
        {"a row installed", json::array{hostRow("pack", 1)}, std::make_exception_ptr(CollectionsReachError("down")),
         false},
        {"the service not configured", json::array{},
         std::make_exception_ptr(CollectionsUnconfiguredError("no service")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        verbs.listReply = {{"collections", c.rows}};
        service.indexFailure = c.failure;
        // Each case needs a store that has never loaded an index, since the failure is meant to
        // hit its first refresh.
        store = std::make_unique<HostCollectionsStore>(
            &connection, [] { return true; }, scope, verbs, makeCollections(), clock);
        showSection();
        EXPECT_EQ(textOf(QStringLiteral("host-collections-index-failure")), *store->collections().indexFailure());
        EXPECT_EQ(ui.shows(QStringLiteral("host-collections-index-retry")), c.retry);
        for (const auto &row : c.rows)
            EXPECT_TRUE(ui.shows("host-collection-card-" + QString::fromStdString(std::string(row.at("collection_id").as_string()))));
    }

    // Try again lists the host's packs and fetches the index again.
    service.indexFailure = nullptr;
    verbs.listReply = {{"collections", json::array{}}};
    store = std::make_unique<HostCollectionsStore>(&connection, [] { return true; }, scope, verbs, makeCollections(), clock);
    service.indexFailure = std::make_exception_ptr(CollectionsReachError("down"));
    showSection();
    service.indexFailure = nullptr;
    // Taken just before the click so that only the reads caused by the button are counted. The
    // check below asks for more reads, not for an exact number.
    const int lists = verbs.lists;
    ui.click(ui.find(QStringLiteral("host-collections-index-retry")));
    ASSERT_TRUE(drainUntil([&] { return store->collections().index().has_value(); }));
    WidgetHarness::flush();
    EXPECT_GT(verbs.lists, lists);
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collections-index-failure")));
    // The host now reports no packs, so this card can come only from the index that was fetched
    // again.
    EXPECT_TRUE(ui.shows(QStringLiteral("host-collection-card-pack")));
}

TEST_F(HostCollectionsSectionTest, TheSwitchSendsAndBusyDisablesItAndRemove)
{
    showSection();
    // Holds the host's answer back, so that the pack stays busy while the controls are checked.
    verbs.gate = std::make_shared<OneShot<bool>>();
    ui.click(ui.find(QStringLiteral("host-collection-enabled-onhost")));
    ASSERT_EQ(verbs.switches.size(), 1u);
    // "onhost" starts switched off, so the click asks for true. The request is already recorded
    // when the click returns.
    EXPECT_EQ(verbs.switches[0], std::pair(QStringLiteral("onhost"), true));
    WidgetHarness::flush();
    EXPECT_FALSE(enabled(QStringLiteral("host-collection-enabled-onhost")));
    EXPECT_FALSE(enabled(QStringLiteral("host-collection-remove-onhost")));
    EXPECT_TRUE(enabled(QStringLiteral("host-collection-remove-pack"))) << "only the busy pack";

    // The next list reply is changed before the gate opens, so that a list read after the switch
    // already reports "onhost" as enabled.
    verbs.listReply = {{"collections", json::array{hostRow("pack", 1), hostRow("onhost", 4, "installed", true)}}};
    verbs.gate->settle(true);
    ASSERT_TRUE(drainUntil([&] { return !store->isBusy("onhost"); }));
    WidgetHarness::flush();
    EXPECT_TRUE(enabled(QStringLiteral("host-collection-enabled-onhost")));
    EXPECT_TRUE(ui.findAs<QCheckBox>(QStringLiteral("host-collection-enabled-onhost"))->isChecked());
    EXPECT_TRUE(enabled(QStringLiteral("host-collection-remove-onhost")));

    ui.click(ui.find(QStringLiteral("host-collection-remove-onhost")));
    ASSERT_TRUE(drainUntil([&] { return !verbs.uninstalled.empty(); }));
    EXPECT_EQ(verbs.uninstalled[0], "onhost");
}

TEST_F(HostCollectionsSectionTest, InstallDownloadsThenInstallsOnTheHost)
{
    showSection();
    ui.click(ui.find(QStringLiteral("host-collection-install-other")));
    // Waiting for the install alone would be too early, because the store may still be finishing
    // its work on the pack after the installer was called.
    ASSERT_TRUE(drainUntil([&] { return installer.installs.size() == 1 && !store->isBusy("other"); }));
    EXPECT_TRUE(installer.installs[0].manifestPath.contains("other"));
}

TEST_F(HostCollectionsSectionTest, FollowsTheProvidersStore)
{
    // A minimal account source whose user the test sets directly. It starts signed out, so the
    // provider has no store at first and the section shows no cards.
    class Accounts final : public PackAccountSource
    {
    public:
        std::optional<QString> signedInUserId() const override { return user; }
        QCoro::Task<std::optional<QString>> accessToken() override { co_return std::nullopt; }
        std::optional<QString> user;
    } accounts;
    // Builds a store in the same way as SetUp(), but only once the provider asks for one.
    HostCollectionsProvider provider(accounts, [this](QString) -> QCoro::Task<std::unique_ptr<HostCollectionsStore>> {
        co_return std::make_unique<HostCollectionsStore>(&connection, [] { return true; }, scope, verbs,
                                                         makeCollections(), clock);
    });
    showInNavigator(new HostCollectionsSection(&provider));
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-card-pack")));
    accounts.user = QStringLiteral("account-1");
    // Assigning the user announces nothing, so the provider has to be told to compare the account
    // again. The same holds for signing out below.
    provider.synchronise();
    ASSERT_TRUE(drainUntil([&] { return provider.store() != nullptr; }));
    finish(provider.store()->refresh());
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("host-collection-card-pack")));
    accounts.user.reset();
    provider.synchronise();
    ASSERT_TRUE(drainUntil([&] { return provider.store() == nullptr; }));
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-card-pack")));
    // The section points to the provider, which is a local object, while the window belongs to the
    // fixture and would outlive it. Deleting the window here ends the section first.
    delete ui.window();
}

} // namespace
