// The whole client in-process: the start-up, the application root and the root gate against the
// stand-in engine on a free port, over real sockets.

#include "engine_standin.h"
#include "standin_boot_options.h"
#include "standin_library.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "client/account/account_fakes.h"
#include "main/boot.h"
#include "state/account/account_store_keys.h"
#include "main/connection_settings.h"
#include "services/host/connectivity_watcher.h"
#include "state/mix/mix_status_store.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/paired_devices_store.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/paired_devices_section.h"
#include "widgets/kit/navigator.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tavolune_app.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every test writes its preferences, and any special engine answers, before it calls startClient,
// because the client reads them while it starts. SetUp has the engine listening by then, and a
// failed start there skips the test body. After that the tests only poll, since start-up, sockets
// and screens all move on the event loop.
class BootShellTest : public ::testing::Test
{
protected:
    // An empty sink goes in and the one it replaces is kept, so the destructor can put back what
    // was there before the client started.
    BootShellTest() { m_previousSink = FatalHandler::setSink({}); }
    void SetUp() override { ASSERT_TRUE(engine.start()) << engine.errorString().toStdString(); }
    ~BootShellTest() override
    {
        // The view goes first, while the engine and the preferences it was started with still
        // exist. The sink is restored last, so nothing that the client or the log does on its way
        // out can replace it again.
        view.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    void startClient()
    {
        // The port is read here, so the engine has to be listening already.
        view = std::make_unique<ClientView>(standinBootOptions(preferences, dir, engine.port()));
        view->resize(1280, 720);
        view->show();
    }

    // Gives nullopt until the view, its application and a route all exist. A nullopt compares
    // unequal to any screen, so a poll may start before the gate has decided.
    [[nodiscard]] std::optional<GateScreen> screen() const
    {
        if (!view || !view->app() || !view->app()->rootGate()->route())
            return std::nullopt;
        return view->app()->rootGate()->route()->screen;
    }

    // The folder is declared first because the preferences take their path from it.
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    EngineStandin engine;
    std::unique_ptr<ClientView> view;

private:
    FatalHandler::Sink m_previousSink;
};

} // namespace

TEST_F(BootShellTest, AnEngineThatNeedsNoOnboardingOpensTheShellAndTheBootStateFillsTheStores)
{
    // Someone who chose to go on without an account before: no first-run choice is asked again.
    preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    startClient();
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::Shell; }, 30000))
        << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");
    ASSERT_TRUE(qobject_cast<AppShell *>(view->app()->rootGate()->screen()));

    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("get_boot_state").empty(); }));
    // With no probe served the value is -1, so a skipped probe fails just as one that came after a
    // frame does.
    EXPECT_EQ(engine.healthzServedAfterFrames().empty() ? -1 : int(engine.healthzServedAfterFrames().front()), 0)
        << "the build probe comes before any frame";
    // The boot state's mix status lands in the store the screens read.
    ASSERT_TRUE(waitUntil([&] { return view->client().stores().mixStatus->hasStatus(); }));
    EXPECT_FALSE(preferences.getString(kServerAddressKey)) << "the run's own address is never saved";
}

TEST_F(BootShellTest, TheShellShowsHomeWithTheEnginesMixesAndAddMusicOpensTheOnboarding)
{
    preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    startClient();
    // A widget that exists but is hidden counts as absent, so the waits below end only when it can
    // be seen.
    const auto shown = [this](const char *key) -> QWidget * {
        auto *w = view->findChild<QWidget *>(QString::fromUtf8(key));
        return w && w->isVisible() ? w : nullptr;
    };
    // This first wait has the long limit because it covers the whole start-up; the two after it
    // use the default.
    ASSERT_TRUE(waitUntil([&] { return shown("home-dashboard-host") != nullptr; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return shown("home-recent-mix-Friday") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return shown("home-playlist-shelf-Road") != nullptr; }));

    // The cast of a null pointer is null too, so the one check below covers a button that is
    // missing, hidden or of another type.
    auto *addMusic = qobject_cast<QAbstractButton *>(shown("home-add-music"));
    ASSERT_NE(addMusic, nullptr);
    addMusic->click();
    ASSERT_TRUE(waitUntil([&] { return shown("onboarding-container") != nullptr; }));
    Navigator *navigator = rootNavigatorKey().navigator();
    ASSERT_NE(navigator, nullptr);
    // The container itself must be the top page, not merely a visible widget somewhere inside one.
    EXPECT_EQ(navigator->topPage(), view->findChild<QWidget *>(QStringLiteral("onboarding-container")));
}

TEST_F(BootShellTest, TheHostsHomeShowsTheGuestsSectionAndItsSettingsThePairedDevices)
{
    preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    startClient();
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::Shell; }, 30000));
    auto *shell = qobject_cast<AppShell *>(view->app()->rootGate()->screen());
    ASSERT_TRUE(shell);
    GuestAccessSection *guests = nullptr;
    // Each poll looks the section up again and stores it in the outer pointer, so the checks below
    // use the section the last poll saw.
    ASSERT_TRUE(waitUntil([&] {
        guests = shell->findChild<GuestAccessSection *>();
        return guests && guests->isVisible() && view->client().stores().guestAccess->loaded();
    })) << "Home places the collapsible guest section and it reads the host's state";
    EXPECT_NE(guests->findChild<QWidget *>(QStringLiteral("guest-access-header")), nullptr);
    EXPECT_EQ(guests->findChild<QLabel *>(QStringLiteral("guest-access-collapsed-line"))->text(),
              "Guests can join. Open this for the join code.");

    shell->openSettings();
    ASSERT_TRUE(waitUntil([&] {
        // The search starts at the application root, not the shell, so it does not matter under
        // which of them the panel is placed.
        auto *paired = view->app()->findChild<PairedDevicesSection *>();
        return paired && paired->isVisible() && view->client().stores().pairedDevices->loaded();
    })) << "the settings panel places the paired devices and they are read";
    EXPECT_TRUE(waitUntil([&] {
        auto *empty = view->app()->findChild<QWidget *>(QStringLiteral("paired-devices-empty"));
        return empty && empty->isVisible();
    }));
}

// The shell builds the Library tab anew on every visit; the song list comes back where it was left.
TEST_F(BootShellTest, TheLibraryListKeepsItsPlaceAcrossATabSwitch)
{
    // The answers are installed before the client starts, so no library read can get ahead of
    // them.
    standin::installLibraryAnswers(engine, std::make_shared<standin::StandinLibrary>(600));
    preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    startClient();
    ASSERT_TRUE(waitUntil([&] { return screen() == GateScreen::Shell; }, 30000));
    // Several buttons may carry the same object name, so the visible one is pressed.
    const auto press = [&](const char *key) {
        QAbstractButton *tab = nullptr;
        for (auto *b : view->findChildren<QAbstractButton *>(QString::fromLatin1(key)))
            if (b->isVisible())
                tab = b;
        ASSERT_NE(tab, nullptr) << key;
        tab->click();
    };
    // The scroll bar is looked up anew on every call, because a tab switch replaces the page it
    // belongs to. Null means no library page is on screen.
    const auto list = [&]() -> QScrollBar * {
        for (auto *page : view->findChildren<LibraryCurationPage *>())
            if (page->isVisible() && page->librarySurface())
                return page->librarySurface()->listView()->verticalScrollBar();
        return nullptr;
    };
    press("nav-tab-library");
    // A scroll bar clamps its value to its maximum. Waiting for more than 2000 makes sure that
    // 1800 is really reached below.
    ASSERT_TRUE(waitUntil([&] { return list() && list()->maximum() > 2000; }, 30000)) << "the first page of songs";
    // The pointer turns null if the page is deleted, so the last check holds whether the old page
    // was destroyed or only hidden.
    const QPointer<LibraryCurationPage> first = view->findChild<LibraryCurationPage *>();
    list()->setValue(1800);

    press("nav-tab-home");
    // The old list has to be gone first. Otherwise the next wait could find it still at 1800 and
    // pass without a new page.
    ASSERT_TRUE(waitUntil([&] { return !list(); }));
    press("nav-tab-library");
    EXPECT_TRUE(waitUntil([&] { return list() && list()->value() == 1800; }, 30000))
        << "back at " << (list() ? list()->value() : -1);
    EXPECT_FALSE(first && first->isVisible()) << "a new page, not the old one shown again";
}
