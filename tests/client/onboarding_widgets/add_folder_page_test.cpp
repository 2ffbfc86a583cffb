/*
 * Covers adding a folder from the settings: the section's button pushes the scan container onto
 * the navigator, and skipping it leads back to a section that reads its folders again. Requests go
 * to a fake transport and are answered by hand.
 */
#include "client/mix_widgets/mix_widget_fixture.h"
#include "main/library_data_stores.h"
#include "support/widgets/first_pack_fakes.h"
#include "widgets/kit/navigator.h"
#include "widgets/onboarding/add_folder_page.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <QPushButton>

namespace {

class AddFolderPageTest : public MixWidgetTest
{
protected:
    AddFolderPageTest()
    {
        link.connectVia(*parseHostAddress(QStringLiteral("127.0.0.1:6789")).address);
        // Connecting creates the transport, so it can be fetched only after that call.
        transport = net.latest();
        transport->completeHandshake();
        WidgetHarness::flush();
    }

    LibraryDataStores data = makeLibraryDataStores(t.hostScope(), t.mixStatus(), link);
    FakeLinkTransport *transport = nullptr;
    FakeFirstPackFactory fakePacks;
    // Built from `fakePacks`, so it has to be declared after it.
    FirstPackFactory packFactory = fakePacks.factory();
};

} // namespace

TEST_F(AddFolderPageTest, AddFolderOpensTheScanWithoutFirstMixAndClosesIntoAFreshList)
{
    AppStores stores = t.stores();
    data.provideTo(stores);
    // A factory is supplied so that a count of zero shows this route declining it, not lacking
    // one.
    stores.firstPack = &packFactory;
    OnboardingContainerContext context;
    context.link = &link;
    context.clock = &t.clock();
    context.stores = stores;

    auto *navigator = new Navigator;
    navigator->push(new MusicFoldersSection(stores, onboardingAddFolderPage(context)));
    ui.show(navigator, QSize(900, 700));
    reply(transport, "get_music_folders", object(R"({"status":"success","folders":[]})"));
    const auto reads = [this] { return transport->sentFrames("get_music_folders").size(); };
    // Taken after the section's first read, so closing must add exactly one.
    const std::size_t before = reads();

    ui.click(ui.find(QStringLiteral("music-folders-add")));
    auto *container = qobject_cast<OnboardingContainer *>(navigator->topPage());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->firstPack(), nullptr);
    EXPECT_EQ(fakePacks.made, 0);
    reply(transport, "get_scan_status", object(R"({"status":"success","running":false,
        "summary":{"status":"success","scanned":30,"localized":30}})"));
    // Opened from the settings: an earlier summary is not shown.
    EXPECT_EQ(container->wizard()->screenStage(), ScanStage::Idle);

    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-skip")));
    EXPECT_NE(navigator->topPage(), container);
    EXPECT_EQ(reads(), before + 1);
}
