// The tutorial's screens in the gallery: the tip card below, above and inside its anchor, the
// first-mashup ready card, the roll's invitation glow mid-pulse and with reduced motion, and the
// first-pack panel at each place where a step shows it; each at the narrow and the wide size.
#include "gallery_support.h"

#include "client/account/account_fakes.h"
#include "client/tutorial/first_pack_rig.h"
#include "client/tutorial/invited_roll.h"
#include "client/tutorial/tutorial_test_kit.h"
#include "services/tutorial/first_mashup_ready_notice.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "widgets/tutorial/first_mashup_ready_card.h"
#include "widgets/tutorial/first_pack_panel.h"
#include "widgets/tutorial/tutorial_anchor.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The name goes into the file name and the size is used for the window. The glow and first-pack
// tests below have sizes of their own.
const struct
{
    const char *name;
    QSize size;
} kSizes[] = {{"narrow", QSize(420, 640)}, {"wide", QSize(1280, 720)}};

} // namespace

TEST(Gallery, TutorialFlyout)
{
    // The anchor is a function of the window size because two of the three places depend on it.
    struct Place
    {
        const char *name;
        std::function<QRect(QSize)> anchor;
    };
    // The position of the button decides where the tip fits. In the 420x640 window "below" ends at
    // y = 84 and leaves 556 pixels under it, while "above" starts at y = 560 and leaves only 36.
    // "inside" fills the window, so there is no room on any side.
    const Place places[] = {
        {"below", [](QSize) { return QRect(40, 40, 160, 44); }},
        {"above", [](QSize s) { return QRect(s.width() - 200, s.height() - 80, 160, 44); }},
        {"inside", [](QSize s) { return QRect(0, 0, s.width(), s.height()); }},
    };
    for (const Place &place : places) {
        for (const auto &size : kSizes) {
            // The rig is declared before the harness, so it is destroyed after it. The widgets
            // hold a pointer to rig.tutorial and must be gone first.
            TutorialRig rig;
            WidgetHarness harness;
            auto *root = new QWidget;
            auto *button = new QPushButton(QStringLiteral("Song"), root);
            // The button is placed by hand and not by a layout, which would move it away from the
            // position under test.
            button->setGeometry(place.anchor(size.size));
            harness.show(root, size.size);
            rig.launch();
            // The anchor ties the button to the tip's id, and the flyout host draws over the root.
            // Both get a parent, so no variable has to keep them.
            new TutorialAnchor(rig.tutorial.get(), QStringLiteral("request-tap"), true, button);
            new TutorialFlyoutHost(rig.tutorial.get(), root);
            rig.settle();
            // The surface is made active last, when the anchor and the host exist and the rig has
            // settled. The picture follows directly.
            rig.tutorial->setActiveSurface(kSurfaceRequests);
            render(root, QStringLiteral("tutorial_flyout-%1-%2").arg(QLatin1String(place.name), QLatin1String(size.name)));
        }
    }
}

TEST(Gallery, FirstMashupReadyCard)
{
    for (const auto &size : kSizes) {
        TutorialRig rig;
        rig.launch();
        // The store is built on the scope, and the notice on the store and the rig. Locals are
        // destroyed in reverse order, so this order keeps each one alive as long as something uses
        // it.
        HostScope scope;
        CatalogProcessingStore processing(scope);
        FirstMashupReadyNotice notice(&processing, rig.tutorial.get(), &rig.preferences);
        // waitFor runs the event loop until the load is finished, so arming does not start from
        // unloaded state.
        QCoro::waitFor(notice.load());
        // The notice is armed before the progress event. The event reports the first finished song
        // (done is 1, with 4 pending and 1 in progress), which is what the card waits for.
        notice.armForPosture(QStringLiteral("fast_start"));
        processing.handleProgressEvent(obj(R"({"pending":4,"in_progress":1,"done":1,"failed":0})"));
        WidgetHarness harness;
        auto *root = new QWidget;
        new FirstMashupReadyCard(&notice, [] { return [] {}; }, root);
        harness.show(root, size.size);
        render(root, QStringLiteral("first_mashup_ready_card-%1").arg(QLatin1String(size.name)));
    }
}

TEST(Gallery, CueInvitationGlow)
{
    const struct
    {
        const char *name;
        bool reduced;
    } states[] = {{"mid-pulse", false}, {"reduced-motion", true}};
    // These sizes are for the roll alone, which is wide and low, so "narrow" means 1200 pixels
    // here and not 420.
    const QSize sizes[] = {QSize(1200, 350), QSize(1920, 480)};
    const char *sizeNames[] = {"narrow", "wide"};
    for (const auto &state : states) {
        for (int i = 0; i < 2; ++i) {
            InvitedRoll r(sizes[i]);
            // The flag is set before refresh(), so the layer already knows about it when it works
            // out the glow.
            r.reduced = state.reduced;
            r.v.at(17);
            r.layer->refresh();
            // Moves the test clock forward instead of waiting, so the pulse is always caught at
            // the same 700 ms. The reduced-motion pass makes the same step, so the two pictures
            // differ only in that setting.
            r.v.t.clock().advance(std::chrono::milliseconds(700));
            render(r.v.roll, QStringLiteral("cue_invitation-%1-%2").arg(QLatin1String(state.name),
                                                                        QLatin1String(sizeNames[i])));
        }
    }
}

TEST(Gallery, FirstPackPanel)
{
    const struct
    {
        const char *name;
        FirstPackPlace place;
    } places[] = {{"first-screen", FirstPackPlace::FirstScreen},
                  {"while-waiting", FirstPackPlace::WhileWaiting},
                  {"after-scan", FirstPackPlace::AfterScan},
                  {"short-of-music", FirstPackPlace::ShortOfMusic}};
    // Names the state that the rig is driven into below. Six steps, four places and two widths
    // give 48 combinations, less those the controller does not show.
    enum class Step { SignIn, Loading, Ready, Downloading, Failed, Unavailable };
    const struct
    {
        const char *name;
        Step step;
    } steps[] = {{"sign-in", Step::SignIn},
                 {"loading", Step::Loading},
                 {"ready", Step::Ready},
                 {"downloading", Step::Downloading},
                 {"failed", Step::Failed},
                 {"unavailable", Step::Unavailable}};
    const struct
    {
        const char *name;
        int width;
    } widths[] = {{"narrow", 360}, {"wide", 640}};
    for (const auto &step : steps) {
        for (const auto &place : places) {
            for (const auto &width : widths) {
                // Every combination starts with a new rig, so a refusal or a held download from
                // one cannot reach the next.
                PackRig rig;
                rig.publishStarter();
                // Stays null except in the downloading step, where it tracks the button press that
                // is still running.
                std::shared_ptr<packs_test::Outcome<packs_test::Nothing>> pressed;
                // The refusal has to be set before the refresh below, because that is when the
                // list is asked for.
                if (step.step == Step::Unavailable)
                    rig.verbs.listRefusal = QStringLiteral("storage_error");
                // The pack is listed by the host but starting it is made to fail. The failure
                // itself comes from play(), after the refresh.
                if (step.step == Step::Failed) {
                    rig.hostLists("starter", true);
                    rig.startWorks = false;
                }
                // Signed out there is no host pack store; signed in, the store's first listing is pending.
                AccountRig account;
                if (step.step == Step::SignIn) {
                    account.loadSignedOut();
                    rig.controller->attach(account.store.get(), nullptr);
                }
                // Signed out there is nothing to refresh, and the loading step has to stay at its
                // unfinished first listing.
                if (step.step != Step::SignIn && step.step != Step::Loading)
                    rig.refresh();
                if (step.step == Step::Failed)
                    rig.play();
                // The gate is a signal that has not been given yet, so the download stops at the
                // manifest. pressUntil returns once the controller reports Downloading, and the
                // state then holds still for the picture.
                if (step.step == Step::Downloading) {
                    rig.service.manifestGate = std::make_shared<OneShot<bool>>();
                    pressed = rig.pressUntil(FirstPackStep::Downloading);
                }
                // A step that the controller does not show at this place gives no picture.
                if (!rig.controller->showsAt(place.place))
                    continue;
                WidgetHarness harness;
                auto *root = new QWidget;
                auto *column = new QVBoxLayout(root);
                column->addWidget(new FirstPackPanel(*rig.controller, place.place, true, root));
                column->addStretch(1);
                harness.show(root, QSize(width.width, 360));
                render(root, QStringLiteral("first_pack_panel-%1-%2-%3")
                                 .arg(QLatin1String(place.name), QLatin1String(step.name), QLatin1String(width.name)));
                // The held download is released with `false`, then the controller is disposed, and
                // only then does the test wait for the press to finish. Without the release the
                // press would stay stuck at the gate, and without the wait it could still be
                // running when the rig is destroyed.
                if (rig.service.manifestGate)
                    rig.service.manifestGate->settle(false);
                rig.controller->dispose();
                if (pressed)
                    packs_test::drainUntil([&] { return pressed->done; });
            }
        }
    }
}
