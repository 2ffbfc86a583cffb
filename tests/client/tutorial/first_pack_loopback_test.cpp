// The starter pack from the wizard's first screen over the real link against the stand-in engine on
// loopback, the pack downloaded from the pack service stand-in for an account signed in on fakes; the
// host pack store is built by the provider as the start-up builds it, for a signed-in account only.

#include "client/account/account_fakes.h"
#include "ed25519_signer.h"
#include "engine_standin.h"
#include "pack_service_standin.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "services/packs/host_collections_provisioning.h"
#include "services/tutorial/starter_pack_controller.h"
#include "standin_pack_answers.h"
#include "state/mix/mix_store.h"
#include "state/packs/account_pack_source.h"
#include "state/packs/host_collections_provider.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/onboarding/onboarding_container.h"
#include "widgets/tutorial/first_pack_panel.h"

#include <QAbstractButton>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The same id names the pack at the pack service, in the engine's catalog and in the host's store,
// so tests can look it up in all three.
const QString kStarter = QStringLiteral("starter");

class FirstPackOverLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine must listen before the link connects, since its port is known only then.
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));

        PackServiceStandin::Pack pack;
        pack.title = QStringLiteral("Starter");
        // The single clip has 3,000,000 bytes, large enough for a download to be stopped partway
        // through.
        const PackServiceStandin::Version v =
            PackServiceStandin::publish(kStarter, 1, {QStringLiteral("clip-1")}, {QByteArray(3'000'000, 's')});
        pack.versions[1] = v;
        packs.packs[kStarter] = pack;
        ASSERT_TRUE(packs.listen());

        // Starts signed out, so synchronise() below finds no account and no host pack store is
        // built yet.
        account.loadSignedOut();
        source = std::make_unique<AccountPackSource>(*account.store);
        provider = std::make_unique<HostCollectionsProvider>(*source, [this](QString id) { return provision(id); });
        provider->synchronise();
    }
    void TearDown() override
    {
        // The wizard's widgets hold pointers to the provider and the link, so the window goes
        // first, then the provider, while the other members are still alive.
        delete ui.window();
        provider.reset();
    }

    // Builds the host pack store for one account when the provider asks for it. The id is taken by
    // value because a coroutine keeps its parameters in its own frame, where they outlast a
    // suspension.
    QCoro::Task<std::unique_ptr<HostCollectionsStore>> provision(QString accountId)
    {
        HostCollectionsProvisioning p;
        p.accountId = accountId;
        p.mixStore = &t.mixStore();
        // This and the other callbacks that capture `this` read the fixture when called, so a
        // later change of link or token is seen.
        p.connected = [this] { return link.isConnected(); };
        p.playing = [] { return false; };
        p.request = [this](json::object request, std::chrono::milliseconds timeout) {
            return link.sendRequest(std::move(request), timeout);
        };
        p.tokens = [this] { return source->accessToken(); };
        p.scope = &t.hostScope();
        p.clock = &t.clock();
        p.appSupport = support.path();
        p.serviceBase = packs.baseUrl();
        // The pack service signs with this same signer; another key would not match the published
        // packs.
        p.keys = [this] { return signer.publicKey(); };
        // 2^40 bytes, 1 TiB, so lack of space doesn't stop an install here.
        p.freeSpace = [](const QString &) { return std::int64_t(1) << 40; };
        auto building = provisionHostCollectionsStore(std::move(p));
        co_return co_await std::move(building);
    }

    // Signs in without the wizard and waits until the provider has built its store, which happens
    // asynchronously. Call it before openWizard() to have the pack on offer from the first screen.
    void signIn()
    {
        account.signIn("user-1", "at-1");
        ASSERT_TRUE(waitUntil([&] { return provider->store() != nullptr; }));
    }

    /// The first run's wizard in its container, with the starter pack offered on its screens.
    void openWizard()
    {
        OnboardingContainerContext c;
        c.link = &link;
        c.clock = &t.clock();
        c.stores = t.stores();
        c.stores.accountStore = account.store.get();
        c.stores.hostCollections = provider.get();
        c.stores.firstPack = starterPackFactory(t.clock());
        // The account gate page, as a user signing in there with an emailed code.
        c.signInPage = [this](AccountStore *) -> QCoro::Task<> {
            ++signInPages;
            auto signing = account.signingIn("user-1", "at-1");
            co_await std::move(signing);
        };
        OnboardingContainerInputs in;
        in.onDone = [] {};
        in.onFirstRunComplete = []() -> QCoro::Task<> { co_return; };
        in.onHandOff = [this] { ++handOffs; };
        // The window owns the container; the QPointer turns null when the window is deleted, and
        // controller() then returns null too.
        container = new OnboardingContainer(std::move(in), std::move(c));
        ui.show(container, QSize(1280, 800));
    }
    [[nodiscard]] StarterPackController *controller() const
    {
        return container ? qobject_cast<StarterPackController *>(container->firstPack()) : nullptr;
    }
    /// The panel's button `key` while it shows, else null (it may not be built yet).
    [[nodiscard]] QAbstractButton *shownButton(const QString &key) const
    {
        // Buttons are found by object name, which serves as their key.
        auto *button = ui.window() ? ui.window()->findChild<QAbstractButton *>(key) : nullptr;
        return button && button->isVisible() ? button : nullptr;
    }
    /// Waits for the panel's button `key` to show, enabled, and clicks it.
    void press(const QString &key)
    {
        QAbstractButton *button = nullptr;
        // The button is looked up anew on each round, since the panel may be rebuilt while the
        // wait runs. The flush lets pending widget work finish before the look.
        ASSERT_TRUE(waitUntil([&] {
            WidgetHarness::flush();
            button = shownButton(key);
            return button && button->isEnabled();
        })) << key.toStdString();
        ui.click(button);
    }
    // A frame with no action, or with one that isn't a string, matches nothing.
    [[nodiscard]] static bool isAction(const json::object &frame, std::string_view action)
    {
        const auto *a = frame.if_contains("action");
        return a && a->is_string() && a->get_string() == action;
    }
    /// Presses "Play the pack" and waits for the first mix's start: by then the engine holds the
    /// starter installed and on, and every pack verb went out before the start.
    void playsThrough()
    {
        // A failed ASSERT inside press() returns from press() alone; this method goes on and then
        // fails at the wait below.
        press(QStringLiteral("first-pack-play"));
        // The long limit covers the download, the install and the start together. On a timeout the
        // message gives the step the flow stopped at, or -1 without a controller.
        ASSERT_TRUE(waitUntil([&] { return firstFrame("start_mix").has_value(); }, 30000))
            << "the flow stopped at step " << (controller() ? int(controller()->step()) : -1);
        const auto &rows = engine.packCatalog().rows;
        ASSERT_TRUE(rows.contains(kStarter)) << "the engine does not hold the starter pack";
        EXPECT_EQ(rows.at(kStarter).version, 1);
        EXPECT_EQ(rows.at(kStarter).state, QStringLiteral("installed"));
        EXPECT_TRUE(rows.at(kStarter).enabled);
        // The wait above made sure there is such a frame. From it to the end of the list no pack
        // verb may appear, or the mix would have started before its pack was ready.
        const std::size_t start = *firstFrame("start_mix");
        const auto &frames = engine.receivedFrames();
        for (std::size_t i = start; i < frames.size(); ++i)
            for (const char *verb : {"install_host_collection", "set_host_collection_enabled"})
                EXPECT_FALSE(isAction(frames[i], verb)) << verb << " after the mix's start";
        // Passes with no such frame at all, because a fresh install may need no switch. The tests
        // count the frames where the number matters.
        for (const json::object &f : engine.receivedFrames("set_host_collection_enabled")) {
            EXPECT_EQ(f.at("collection_id"), json::value("starter"));
            EXPECT_EQ(f.at("enabled"), json::value(true));
        }
    }
    /// Where in the engine's received frames `action` first arrived; none if never.
    [[nodiscard]] std::optional<std::size_t> firstFrame(const std::string &action) const
    {
        const auto &frames = engine.receivedFrames();
        const auto found =
            std::find_if(frames.begin(), frames.end(), [&](const json::object &f) { return isAction(f, action); });
        return found == frames.end() ? std::nullopt : std::optional(std::size_t(found - frames.begin()));
    }

    // The order of the members matters: `link` takes the clock and stores of `t`, and `packs`
    // takes `signer`, so those come first. Destruction runs the other way round, with the widgets
    // going before the stores they use.
    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(),
                          LinkWiring{.hostScope = &t.hostScope(), .mixStore = &t.mixStore()}};
    Ed25519Signer signer;
    PackServiceStandin packs{signer, QStringLiteral("at-1")};
    QTemporaryDir support;
    AccountRig account;
    std::unique_ptr<AccountPackSource> source;
    std::unique_ptr<HostCollectionsProvider> provider;
    WidgetHarness ui;
    QPointer<OnboardingContainer> container;
    int handOffs = 0;
    int signInPages = 0;
};

} // namespace

TEST_F(FirstPackOverLoopback, SignedOutTheFirstScreenOffersSignInAndNoPackStoreIsBuilt)
{
    openWizard();
    // The panel is built after the container shows, so the test polls for the button instead of
    // expecting it at once.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        auto *signIn = shownButton(QStringLiteral("first-pack-sign-in"));
        return signIn && signIn->text() == QStringLiteral("Sign in");
    }));
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(controller()->offer(), FirstPackOffer::SignIn);
    EXPECT_EQ(provider->store(), nullptr);
    EXPECT_FALSE(ui.shows(QStringLiteral("first-pack-play")));
}

TEST_F(FirstPackOverLoopback, SigningInFromThePanelLoadsThePacksAndOffersThePackWithoutStartingIt)
{
    openWizard();
    press(QStringLiteral("first-pack-sign-in"));
    // Waiting for an enabled play button and the Idle step together makes sure the sign-in flow
    // has ended, so a start that followed from it by mistake has a chance to show in the frames
    // below.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        auto *play = shownButton(QStringLiteral("first-pack-play"));
        return play && play->isEnabled() && controller()->step() == FirstPackStep::Idle;
    })) << "the sign-in flow ended at step " << int(controller()->step());
    EXPECT_EQ(signInPages, 1);
    EXPECT_NE(provider->store(), nullptr) << "signed in, the account has a host pack store";
    EXPECT_EQ(controller()->failure(), std::nullopt);
    // Signing in is not consent to play: the engine must have received neither an install nor a
    // mix start.
    EXPECT_TRUE(engine.receivedFrames("install_host_collection").empty());
    EXPECT_TRUE(engine.receivedFrames("start_mix").empty());
}

TEST_F(FirstPackOverLoopback, PlayThePackInstallsAndEnablesTheStarterThenStartsTheMix)
{
    signIn();
    openWizard();
    playsThrough();
    // This engine lists a fresh install as on, so no switch was needed.
    EXPECT_EQ(engine.receivedFrames("install_host_collection").size(), 1u);
}

TEST_F(FirstPackOverLoopback, PlayThePackTurnsOnAStarterTheHostHoldsOffThenStartsTheMix)
{
    // Seeded before sign-in, so the store learns from the engine that the starter is installed at
    // version 1 but off. The flow then has to switch it on, and playsThrough() checks that the row
    // ends enabled.
    engine.packCatalog().rows[kStarter] =
        standin::PackCatalog::Row{1, QStringLiteral("installed"), 5, false, QStringLiteral("Starter"), {}};
    signIn();
    openWizard();
    playsThrough();
    EXPECT_TRUE(engine.receivedFrames("install_host_collection").empty()) << "the host holds it already";
    EXPECT_EQ(engine.receivedFrames("set_host_collection_enabled").size(), 1u);
}

TEST_F(FirstPackOverLoopback, ClosingTheWizardMidDownloadCancelsItAndSendsNoInstall)
{
    signIn();
    // The service stops sending after 1,100,000 of the 3,000,000 bytes, which holds the flow in
    // the download for as long as the test needs.
    packs.knobs.stallAfter = 1'100'000;
    openWizard();
    press(QStringLiteral("first-pack-play"));
    // Taken before the wizard goes. The provider owns the store, so the pointer outlives the
    // window and can show how the download ended.
    HostCollectionsStore *store = provider->store();
    ASSERT_NE(store, nullptr);
    // Both conditions are needed: the step shows the flow is downloading, and the byte count shows
    // it has reached the stall.
    ASSERT_TRUE(waitUntil([&] {
        const auto *slot = store->collections().findSlot(kStarter);
        return controller() && controller()->step() == FirstPackStep::Downloading && slot && slot->progress
               && slot->progress->received >= 1'100'000;
    }, 20000));

    delete ui.window();
    // Cancelling takes a while. Checking the frames before the store is idle could miss an install
    // sent late.
    ASSERT_TRUE(waitUntil([&] { return !store->isBusy(kStarter); }, 20000));
    EXPECT_TRUE(engine.receivedFrames("install_host_collection").empty());
    EXPECT_TRUE(engine.receivedFrames("start_mix").empty());
    EXPECT_FALSE(engine.packCatalog().rows.contains(kStarter));
    EXPECT_EQ(store->failure(kStarter), std::nullopt) << "a stop the user asked for is no failure";
    EXPECT_EQ(handOffs, 0);
}
