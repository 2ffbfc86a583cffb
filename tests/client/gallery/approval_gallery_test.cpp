// The approval page's steps and the arrival screens, wide and narrow.

#include "client/account_widgets/account_widget_fakes.h"
#include "gallery_support.h"
#include "state/account/account_screens.h"
#include "support/virtual_clock.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/account/device_approval_page.h"
#include "widgets/guests/arrival_pages.h"
#include "widgets/style/palette.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The unnamed namespace gives this source file its own table, so the same name in the other
// gallery tests does not clash at link time.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(420, 760)}};

// Holds a signed-in account and an approval page whose three outside calls are scripted: the
// service replies come from the rig, the network check from near, and joining waits on pairing.
// The constructor must finish the sign-in before open() builds the page on that store.
struct ApprovalScene
{
    VirtualClock clock;
    AccountRig rig;
    WidgetHarness harness;
    DeviceApprovalLoggedPlatforms logged;
    std::shared_ptr<OneShot<bool>> pairing = std::make_shared<OneShot<bool>>();
    QPointer<DeviceApprovalPage> page;

    /// Whether the local network finds the computer being approved.
    bool near = false;

    explicit ApprovalScene(const char *approveStatus = "200", bool onThisNetwork = false)
        : near(onThisNetwork)
    {
        awaitTask(rig.make().load());
        rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt", "user-1"));
        awaitTask(rig.store->signInWithCode(QStringLiteral("dj@example.org"), QStringLiteral("1")));
        rig.service.answer(QStringLiteral("/v1/device/lookup"), 200,
                           QStringLiteral(R"({"host_name":"Studio PC","platform":"linux","host_install_id":"inst",)"
                                          R"("expires_in":300,"account":{"email":"dj@example.org",)"
                                          R"("is_private_email":false}})"));
        // The body is the same for each status and carries both an ok and an error field, so the
        // status tells the cases apart. "200" converts to 200 and "429" to 429; text that is not a
        // number would give 0.
        rig.service.answer(QStringLiteral("/v1/device/approve"), QString::fromUtf8(approveStatus).toInt(),
                           QStringLiteral(R"({"ok":true,"error":"rate_limited"})"));
    }
    // Releases a join that is still waiting. The destructor's body runs before the members are
    // destroyed, so the page and store still exist when the task resumes. After the pairing test
    // this is a second settle on the same one-shot, so OneShot must accept that.
    ~ApprovalScene() { pairing->settle(false); }
    void open(QSize size)
    {
        DeviceApprovalPage::Calls calls{DeviceGrantApi(QStringLiteral("https://accounts.example"),
                                                       rig.service.transport()),
                                        [p = pairing](JoinPayload) -> QCoro::Task<bool> {
                                            // Joining suspends here until the test settles the
                                            // one-shot, which holds the page in its pairing step
                                            // long enough to be drawn.
                                            const bool joined = co_await *p;
                                            co_return joined;
                                        },
                                        [found = near](QString) -> QCoro::Task<bool> { co_return found; }};
        // The link's install id "inst" equals host_install_id in the scripted lookup reply; change
        // the two together.
        page = new DeviceApprovalPage(*rig.store,
                                      DeviceApprovalLink{QStringLiteral("WXYZ-1234"), QStringLiteral("inst"),
                                                         QStringLiteral("secret")},
                                      std::move(calls), logged, [] {});
        harness.show(page, size);
        WidgetHarness::flush();
    }
    // Flushes after the click, so the tests check the page's step straight after a tap without a
    // separate wait.
    void tap(const char *key)
    {
        harness.click(harness.find(QString::fromUtf8(key)));
        WidgetHarness::flush();
    }
};

TEST(ApprovalGallery, PromptPairingDoneAndError)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        {
            ApprovalScene s;
            s.open(size);
            render(s.page, QStringLiteral("device-approve-prompt-far-") + suffix);
            // With the computer not found on this network, the test confirms that first and then
            // approves. The near case below goes straight to approving.
            s.tap("device-approve-far-confirm");
            s.tap("device-approve-approve");
            EXPECT_EQ(s.page->step(), DeviceApprovalPage::Step::DoneUnpaired);
            render(s.page, QStringLiteral("device-approve-done-unpaired-") + suffix);
        }
        {
            // The computer is on this network: approving joins it in the same gesture.
            ApprovalScene s("200", true);
            s.open(size);
            s.tap("device-approve-approve");
            EXPECT_EQ(s.page->step(), DeviceApprovalPage::Step::Pairing);
            render(s.page, QStringLiteral("device-approve-pairing-") + suffix);
            // Settling resumes the waiting join with true, and the flush lets the page act on it
            // before the step is checked.
            s.pairing->settle(true);
            WidgetHarness::flush();
            EXPECT_EQ(s.page->step(), DeviceApprovalPage::Step::DonePaired);
            render(s.page, QStringLiteral("device-approve-done-paired-") + suffix);
        }
        {
            // The lookup still succeeds, so the page reaches its prompt as usual; only the approve
            // call returns 429 and leads to the error step.
            ApprovalScene s("429");
            s.open(size);
            s.tap("device-approve-far-confirm");
            s.tap("device-approve-approve");
            EXPECT_EQ(s.page->step(), DeviceApprovalPage::Step::Error);
            render(s.page, QStringLiteral("device-approve-error-") + suffix);
        }
    }
}

TEST(ApprovalGallery, ArrivalChooserAndFrames)
{
    for (const auto &[sizeName, size] : kSizes) {
        const QString suffix = QString::fromUtf8(sizeName);
        WidgetHarness harness;
        // One chooser serves both pictures: it is drawn as it opens, then again after the
        // "arrival-more" click, so the order of the two renders matters.
        auto *chooser = new ArrivalChooserPage([](ArrivalRole) {});
        harness.show(chooser, size);
        WidgetHarness::flush();
        render(chooser, QStringLiteral("arrival-chooser-fewer-") + suffix);
        harness.click(harness.find(QStringLiteral("arrival-more")));
        WidgetHarness::flush();
        render(chooser, QStringLiteral("arrival-chooser-more-") + suffix);

        // The clock, rig and Google fake are declared before the two frame harnesses, so they are
        // destroyed after them. The gates inside the frames point at all three.
        VirtualClock clock;
        AccountRig rig;
        awaitTask(rig.make().load());
        ScriptedGoogle google;
        // Makes a new page on each call, because a widget can have only one parent and each frame
        // needs its own gate. Both gates share one store, and no device sign-in factory is set.
        const auto gate = [&] {
            AccountGateServices services;
            services.clock = &clock;
            services.google = &google;
            return new AccountGatePage(*rig.store, AccountGateOptions{}, services);
        };
        WidgetHarness frames;
        auto *back = new ArrivalBackFrame([] {}, gate());
        frames.show(back, size);
        WidgetHarness::flush();
        render(back, QStringLiteral("arrival-back-frame-") + suffix);
        WidgetHarness signIn;
        auto *banner = new ArrivalSignInFrame(
            DeviceApproval{QStringLiteral("WXYZ-1234"), QStringLiteral("inst"), std::nullopt}, [] {}, gate());
        signIn.show(banner, size);
        WidgetHarness::flush();
        render(banner, QStringLiteral("arrival-sign-in-frame-") + suffix);
    }
}

} // namespace
