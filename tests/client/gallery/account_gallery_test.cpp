// The account screens in the gallery: the sign-in gate's steps, its vault banner and pinned guest
// footer, the phone panel, and the signed-out banner, wide and narrow.

#include "client/account_widgets/account_widget_fakes.h"
#include "gallery_support.h"
#include "state/account/account_store_keys.h"
#include "support/virtual_clock.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/account/signed_out_notice.h"
#include "widgets/account/waiting_room_page.h"
#include "kit/preferences.h"
#include "services/diagnostics/diagnostics_send.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Each scene below is drawn once per entry, and the label ends the picture's name, so the labels
// must differ or one size would overwrite the other's file. Some tests keep only the width and
// pick a taller height.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(420, 760)}};


// Builds one sign-in gate on fakes. The constructor scripts the replies, a test may then add to
// them or prepare the store, and open() creates the page from whatever is in place. Members are
// destroyed in reverse order, so the harness goes before the fakes and the clock that the page's
// services point at.
struct GateScene
{
    VirtualClock clock;
    AccountRig rig;
    ScriptedGoogle google;
    ScriptedDeviceSignin engine;
    WidgetHarness harness;
    QPointer<AccountGatePage> page;

    GateScene()
    {
        rig.service.answer(QStringLiteral("/v1/otp/request"), 200, QStringLiteral("{}"));
        rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
    }
    void open(QSize size, AccountGateOptions options = {})
    {
        // A test that must bind a host first makes and loads the store itself, and this guard
        // keeps that store. Otherwise loading waits until here, so preferences and vault failures
        // planted before open() are already in place.
        if (!rig.store)
            awaitTask(rig.make().load());
        AccountGateServices services;
        services.clock = &clock;
        services.google = &google;
        // Both lambdas capture the scene, so it must stay alive and in place while the page can
        // call them. The inner one fetches the rig's session on each call instead of fixing one
        // now.
        services.makeDeviceSignin = [this] {
            return std::make_unique<EngineDeviceSignin>(engine.ask(), [this] { return rig.engine.session(); });
        };
        page = new AccountGatePage(*rig.store, std::move(options), std::move(services));
        harness.show(page, size);
        WidgetHarness::flush();
    }
};

TEST(AccountGallery, GateChooserCodeAndFooter)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        {
            GateScene s;
            AccountGateOptions options;
            options.offerGuest = true;
            options.showHostFraming = true;
            s.open(size, options);
            render(s.page, QStringLiteral("account-gate-chooser-") + suffix);
        }
        {
            GateScene s;
            AccountGateOptions options;
            options.offerGuest = true;
            // Only the width comes from the table, so 1280x720 becomes 1280x1100 and 420x760
            // becomes 420x1100. The pinned footer is expected at this height.
            s.open(QSize(size.width(), 1100), options);
            EXPECT_TRUE(s.page->footerPinned());
            render(s.page, QStringLiteral("account-gate-footer-pinned-") + suffix);
        }
        {
            GateScene s;
            s.open(size);
            s.harness.findAs<QLineEdit>(QStringLiteral("account-gate-email-field"))->setText(QStringLiteral("a@b.c"));
            s.harness.click(s.harness.find(QStringLiteral("account-gate-send-code")));
            // Wait for the step instead of assuming it right after the click. If it never comes,
            // the assertion ends the test before another step's picture is saved under the code
            // name.
            ASSERT_TRUE(waitUntil([&] { return s.page->step() == AccountGatePage::Step::Code; }));
            render(s.page, QStringLiteral("account-gate-code-") + suffix);
        }
        {
            GateScene s;
            // The stored user and the failing vault read must both be set before open(), because
            // that is where the store is made and loaded.
            s.rig.prefs.setString(account_keys::kUserId, QStringLiteral("user-1"));
            s.rig.vault.readFailure = TokenVaultError(QStringLiteral("read"), QStringLiteral("locked"), false);
            s.open(size);
            render(s.page, QStringLiteral("account-gate-vault-banner-") + suffix);
        }
    }
}

TEST(AccountGallery, GatePhonePanelPendingAndFailed)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        for (const bool pending : {true, false}) {
            GateScene s;
            // The store has to exist before bindHost can be called on it, so it is made here and
            // open() then skips its own load. The engine's account status is set before binding
            // for the same reason of order.
            awaitTask(s.rig.make().load());
            s.rig.engine.standing["account_status"] = FakeEngineAccount::unclaimed();
            awaitTask(s.rig.store->bindHost(s.rig.engine.session()));
            // Queue the engine's reply before the page exists. The first pass scripts a pending
            // code and the second a denial, which become the "pending-" and "failed-" pictures.
            s.engine.push(pending ? ScriptedDeviceSignin::pending("K7QD-M2XP", 600)
                                  : ScriptedDeviceSignin::state("denied"));
            s.open(QSize(size.width(), 1000));
            render(s.page, QStringLiteral("account-gate-phone-") + (pending ? "pending-" : "failed-") + suffix);
        }
    }
}

TEST(AccountGallery, SignedOutBanner)
{
    for (const auto &[sizeName, size] : kSizes) {
        VirtualClock clock;
        AccountRig rig;
        rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        awaitTask(rig.make().load());
        // A session is needed before it can be lost: this reply lets the sign-in below succeed,
        // and the refusing refresh reply is scripted only afterwards.
        rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt", "user-1"));
        awaitTask(rig.store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
        rig.service.answer(QStringLiteral("/v1/token/refresh"), 401, QStringLiteral(R"({"error":"account_suspended"})"));
        auto *screen = new QWidget;
        auto *column = new QVBoxLayout(screen);
        column->addWidget(new QLabel(QStringLiteral("The screen below the banner")));
        column->addStretch();
        new OverlayLayer(screen, clock);
        // The notice holds a plain pointer to the store, so the rig must outlive it. It is built
        // before the refresh fails, so the 401 reaches a notice that is already on screen.
        auto *notice = new SignedOutNotice(rig.store.get(), QStringLiteral("support@tavolune.app"),
                                           [](AccountStore &) {}, screen);
        WidgetHarness harness;
        harness.show(notice, size);
        (void)authFailureOf(rig.store->refreshAccessToken());
        WidgetHarness::flush();
        ASSERT_TRUE(harness.shows(QStringLiteral("account-signed-out-notice")));
        render(notice, QStringLiteral("account-signed-out-banner-") + QString::fromUtf8(sizeName));
    }
}

} // namespace

namespace {

// Lets a test decide when discovery ends. discover() hands the page a function that starts a
// waiting task, and settling the answer from the test resumes it with the chosen outcome.
struct GalleryDiscovery
{
    std::shared_ptr<OneShot<DiscoveryOutcome>> answer = std::make_shared<OneShot<DiscoveryOutcome>>();
    std::function<QCoro::Task<DiscoveryOutcome>()> discover()
    {
        // Copy the pointer so the lambda shares the one-shot without capturing this object. The
        // copy lives in the lambda, not in the coroutine, so the returned function must outlive a
        // task still waiting.
        auto shot = answer;
        return [shot]() -> QCoro::Task<DiscoveryOutcome> {
            DiscoveryOutcome outcome = co_await *shot;
            co_return outcome;
        };
    }
};

// Satisfies the links object without opening a real dialog: it reports that no path was chosen.
class NoSaveDialog final : public DiagnosticsSaveDialog
{
public:
    QCoro::Task<std::optional<QString>> chooseSavePath(QString) override { co_return std::nullopt; }
};

TEST(AccountGallery, WaitingRoomSearchingFoundAndFailed)
{
    for (const auto &[sizeName, size] : kSizes) {
        for (const char *state : {"searching", "found", "failed"}) {
            VirtualClock clock;
            QTemporaryDir dir;
            Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
            // Store this flag before the page is built, so it is already set whenever the page
            // first reads it.
            prefs.setBool(WaitingRoomPage::kBrowseOkKey, true);
            GalleryDiscovery discovery;
            NoSaveDialog saveDialog;
            DesktopWaitingRoomLinks links(saveDialog);
            WaitingRoomServices services;
            services.clock = &clock;
            services.preferences = &prefs;
            services.links = &links;
            services.discover = discovery.discover();
            WaitingRoomOptions options;
            options.onStartOver = [] {};
            auto *page = new WaitingRoomPage(std::move(options), std::move(services));
            WidgetHarness harness;
            harness.show(page, QSize(size.width(), 1500));
            WidgetHarness::flush();
            DiscoveryOutcome outcome;
            // Wrapping the label in a string_view compares its characters; a plain == on two char
            // pointers would compare addresses.
            if (std::string_view(state) == "found") {
                DiscoveredHost studio;
                studio.instanceName = QStringLiteral("studio");
                studio.address = QStringLiteral("192.168.1.5");
                studio.port = 6789;
                studio.hostName = QStringLiteral("Studio");
                studio.eventName = QStringLiteral("Friday night");
                outcome.hosts.push_back(studio);
            } else if (std::string_view(state) == "failed") {
                outcome.failure = DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, QStringLiteral("x")};
            }
            // When searching, the one-shot stays unsettled and the task keeps waiting. Found
            // settles with one host and no failure, failed with a failure and no hosts. No flush
            // is needed here, as render() flushes before it grabs.
            if (std::string_view(state) != "searching")
                discovery.answer->settle(outcome);
            render(page, QStringLiteral("waiting-room-") + QString::fromUtf8(state) + u'-' + QString::fromUtf8(sizeName));
        }
    }
}

} // namespace
