/*
 * Chooses menu entries and presses panel buttons on a recording screen, then checks what the
 * controller shows, logs, writes and opens. Questions are checked in both directions: Cancel must
 * leave no trace, and the other button must send its command. The update and invite tests put a
 * LoopbackStub in the engine's place on the image port, and the stub answers only while
 * pumpUntil() runs the event loop. Panels, exits and log lines pile up during a test, so loops
 * either clear them or compare with an earlier count.
 */
#include "controller_fixture.h"
#include "loopback_stub.h"

#include "core/files/helper_state_file.h"

namespace {

// The cast is to a reference, so it throws if the controller holds another kind of login item. A
// test then fails before it could change a real registration.
DryRunLoginItem &dryService(HelperController &controller)
{
    return dynamic_cast<DryRunLoginItem &>(controller.loginService());
}

// Gives the titles in button order with the default marked, as in "Quit (default)", so one
// comparison checks wording, order and default together.
std::vector<std::string> titles(const PanelSpec &panel)
{
    std::vector<std::string> out;
    for (const auto &button : panel.buttons)
        out.push_back(button.title + (button.isDefault ? " (default)" : ""));
    return out;
}

} // namespace

TEST_F(RunningController, QuitAsksOnlyWhileAMixPlays)
{
    startToEngine();
    clock->advance(1);
    ASSERT_EQ(probes.size(), 1u);
    // The last field says that a mix is playing, and only a true there makes Quit ask.
    answerProbe(HealthBody{"ok", {}, {}, true});
    ASSERT_EQ(controller->state().phase, Phase::Running);

    controller->menuAction(MenuKind::Quit);
    ASSERT_EQ(ui->panels.size(), 1u);
    EXPECT_EQ(ui->panels.back().title, "Quit and stop the mix?");
    EXPECT_EQ(ui->panels.back().body, "A mix is playing. Quitting stops the engine and ends the mix.");
    EXPECT_FALSE(ui->panels.back().checkbox);
    EXPECT_EQ(titles(ui->panels.back()), (std::vector<std::string>{"Cancel", "Quit (default)"}));

    ASSERT_TRUE(ui->press("Cancel"));
    // Runs anything the Cancel might have queued, so the empty list of exits means something.
    clock->runDue();
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(logged("menu quit"));
    EXPECT_EQ(controller->state().phase, Phase::Running);

    // The recorded panel can still be pressed after Cancel, so both answers are tried on one
    // question.
    ASSERT_TRUE(ui->press("Quit"));
    EXPECT_TRUE(logged("menu quit"));
    // An engine is running here, so the exit is waited for by pumping events. Without an engine,
    // as in the next test, running the due work is enough.
    ASSERT_TRUE(pumpUntil([&] { return !exits.empty(); })) << logText();
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ControllerTest, QuitWithoutAPlayingMixUnregistersAndExits)
{
    // Three ways of not playing: no health answer so far, an answer without the field, and a plain
    // false. None of them may raise the question.
    struct Case
    {
        const char *name;
        std::optional<HealthBody> health;
    };
    const Case cases[] = {
        {"no health yet", std::nullopt},
        {"is_playing missing", HealthBody{"ok", {}, {}, std::nullopt}},
        {"is_playing false", HealthBody{"ok", {}, {}, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exits and panels belong to the fixture and outlive the controller of each round, so they
        // are emptied before the next one is built.
        exits.clear();
        ui->panels.clear();
        make();
        if (c.health)
            controller->dispatch(HelperEvents::Health{c.health});
        controller->menuAction(MenuKind::Quit);
        clock->runDue();
        EXPECT_TRUE(ui->panels.empty());
        EXPECT_TRUE(logged("menu quit"));
        EXPECT_EQ(exits, std::vector<int>{0});
        // The controller goes before its log file is deleted, and the next round then starts with
        // an empty log.
        controller.reset();
        QFile::remove(QString::fromStdString(path("data/Logs/morvant.log")));
    }
}

TEST_F(ControllerTest, OpenAtLoginBeforeSetupOnlyChangesTheChoice)
{
    make();
    ASSERT_TRUE(controller->openAtLogin());
    // With the item not registered, a controller that acted on the login item here would have
    // something to do, and the last check would see a register line.
    dryService(*controller).setStatus(LoginItemStatus::NotRegistered);
    const int refreshes = ui->refreshes;
    controller->menuAction(MenuKind::OpenAtLogin);
    EXPECT_FALSE(controller->openAtLogin());
    EXPECT_TRUE(logged("INFO Open at Login set to false"));
    EXPECT_GT(ui->refreshes, refreshes); // published
    // Before setup has finished the new choice lives in memory only: no record is written and the
    // login item is left alone.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("data/morvant.json"))));
    EXPECT_FALSE(logged("login-item dry: register"));
}

TEST_F(ControllerTest, UnderApprovalTheFirstToggleTurnsTheChoiceOnAndTheSecondOpensTheSettings)
{
    // The receipt starts the choice as off, so the first toggle has something to turn on.
    writeFile("data/install-receipt.json", R"({"schema":1,"version":"1","start_at_login":false})");
    make();
    ASSERT_FALSE(controller->openAtLogin());
    dryService(*controller).setStatus(LoginItemStatus::RequiresApproval);
    controller->menuAction(MenuKind::OpenAtLogin);
    EXPECT_TRUE(controller->openAtLogin());
    EXPECT_TRUE(logged("INFO Open at Login set to true"));
    EXPECT_FALSE(logged("login-item dry: openSystemSettings"));
    // The choice is on, but the system still waits for approval. Turning it off now would not be
    // what the user is after, so the choice stays and the settings are opened.
    controller->menuAction(MenuKind::OpenAtLogin);
    EXPECT_TRUE(controller->openAtLogin());
    EXPECT_TRUE(logged("login-item dry: openSystemSettings"));
}

TEST_F(RunningController, OpenAtLoginAfterSetupWritesTheRecordWithTheEnginePidAndReconciles)
{
    startToEngine();
    const auto pid = controller->enginePid();
    ASSERT_TRUE(pid);
    const bool before = controller->openAtLogin();
    // Removed so that the record loaded below can only have been written by the toggle.
    QFile::remove(QString::fromStdString(path("data/morvant.json")));
    controller->menuAction(MenuKind::OpenAtLogin);
    EXPECT_EQ(controller->openAtLogin(), !before);
    const auto record = HelperStateFile::load(path("data"));
    // Two things are checked: that loading worked, and that it found a record, since a missing
    // file also leaves no record to read.
    ASSERT_TRUE(record && record.value());
    EXPECT_EQ(record.value()->openAtLogin, !before);
    // The engine's pid is stored as its process group number, so the running engine is still known
    // from the record.
    EXPECT_EQ(record.value()->enginePgid, pid);
    ASSERT_TRUE(controller->reconcileRecord());
    EXPECT_EQ(controller->reconcileRecord()->openAtLogin, !before);
}

TEST_F(ControllerTest, TheUninstallQuestionSendsTheCheckboxState)
{
    make();
    controller->menuAction(MenuKind::Uninstall);
    ASSERT_EQ(ui->panels.size(), 1u);
    const PanelSpec &panel = ui->panels.back();
    EXPECT_EQ(panel.title, "Remove Tavolune and its engine?");
    EXPECT_EQ(panel.body, "Your music files stay where they are.");
    EXPECT_EQ(panel.checkbox, std::optional<std::string>("Also remove library data"));
    ASSERT_TRUE(panel.checkboxNote);
    EXPECT_TRUE(panel.checkboxNote->starts_with("This removes song analyses"));
    EXPECT_EQ(titles(panel), (std::vector<std::string>{"Cancel", "Uninstall (default)"}));

    // Cancel with the box ticked: the tick alone must not send anything.
    ASSERT_TRUE(ui->press("Cancel", true));
    EXPECT_FALSE(logged("event command(uninstall"));
    // The same tick now travels with the command and must come out as removeLibraryData: true.
    ASSERT_TRUE(ui->press("Uninstall", true));
    EXPECT_TRUE(logged("event command(uninstall(removeLibraryData: true))"));
}

TEST_F(ControllerTest, OpenAppAndEngineEntries)
{
    make();
    controller->menuAction(MenuKind::OpenApp);
    ASSERT_EQ(ui->openedApps, std::vector<std::string>{path("Tavolune.app")});
    // A text here makes the next attempt to open the app fail with it. The reason must end up in
    // the log line.
    ui->openAppError = "no executable";
    controller->menuAction(MenuKind::OpenApp);
    EXPECT_TRUE(logged("ERROR couldn't open " + path("Tavolune.app") + ": no executable"));
    controller->menuAction(MenuKind::StopEngine);
    EXPECT_TRUE(logged("INFO menu: stopEngine"));
    // Menu commands are dispatched at once, with no clock run needed, unlike those from the
    // control endpoint.
    EXPECT_TRUE(logged("event command(stopEngine)"));
    // These entries are only shown and have no action of their own. Choosing one is logged but
    // opens no panel.
    for (const MenuKind kind : {MenuKind::Status, MenuKind::Detail, MenuKind::Separator})
        controller->menuAction(kind);
    EXPECT_TRUE(ui->panels.empty());
    EXPECT_TRUE(logged("INFO menu: separator"));
}

TEST_F(ControllerTest, TheMenuContextFollowsTheController)
{
    make();
    controller->start();
    ASSERT_TRUE(ui->context);
    // The context is a function that works out its values when called, so they are compared with
    // the controller's state at this moment.
    const MenuContext context = ui->context();
    EXPECT_EQ(context.port, port);
    // No engine has answered yet, so there is neither an engine version nor an address for guests.
    EXPECT_FALSE(context.engineVersion);
    EXPECT_TRUE(context.hasOuterApp);
    EXPECT_FALSE(context.guestAddress);
    EXPECT_EQ(context.openAtLogin, controller->openAtLogin());
    EXPECT_EQ(context.loginStatus, controller->loginService().status());
    // start() has set work going, so the controller is shut down and pumped to its exit before the
    // test ends. The follow-up may be null.
    controller->shutdown(0, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !exits.empty(); }));
}

class UpdateFlows : public ControllerTest
{
protected:
    // Listens before the test builds its controller, and fails the test at once if the port is
    // taken.
    void SetUp() override { ASSERT_TRUE(engine.listen(imagePort)); }
    /// Runs the check against the stub and returns the panel it ends with.
    PanelSpec check()
    {
        // Counted first, so that a panel from an earlier check is not taken for the result of this
        // one.
        const auto before = ui->panels.size();
        controller->checkForUpdates(imagePort);
        EXPECT_TRUE(pumpUntil([&] { return ui->panels.size() > before; })) << logText();
        // The function returns a value, so it can't use ASSERT. After a timeout with no panel it
        // gives back an empty one, and the caller's checks fail on that.
        return ui->panels.empty() ? PanelSpec{} : ui->panels.back();
    }
    LoopbackStub engine;
};

TEST_F(UpdateFlows, TheEnginesVerdictOrTheDownloadRecordDecides)
{
    make();
    engine.body = R"({"verdict":"up_to_date"})";
    auto panel = check();
    EXPECT_EQ(panel.title, "Tavolune is up to date");
    EXPECT_EQ(titles(panel), std::vector<std::string>{"OK (default)"});
    // The engine's verdict is enough: the published download record must not be read as well.
    EXPECT_EQ(releaseReads, 0);
    EXPECT_TRUE(logged("INFO update check: up to date"));
    ASSERT_FALSE(engine.requests.empty());
    EXPECT_TRUE(engine.requests.back().starts_with("GET /host/update-check "));

    // No release address is given here, so the button has to open the default download page.
    engine.body = R"({"verdict":"behind","latest":"2.1.0"})";
    panel = check();
    EXPECT_EQ(panel.title, "A new version is available");
    EXPECT_EQ(titles(panel), (std::vector<std::string>{"Cancel", "Open Download Page (default)"}));
    ASSERT_TRUE(ui->press("Open Download Page"));
    EXPECT_EQ(ui->openedUrls, std::vector<std::string>{WebAddresses::downloadPageURL()});
    EXPECT_TRUE(logged("INFO update check: behind, latest 2.1.0"));
}

TEST_F(UpdateFlows, AnEngineReleaseAddressOtherThanAWebPageGivesOnlyCancel)
{
    make();
    // Each address has a scheme other than a web page's. The new version is still announced, but
    // no button may lead to the address.
    for (const char *address : {"file://localhost/x.desktop", "smb://h/s", "someapp://run/1"}) {
        SCOPED_TRACE(address);
        engine.body = std::string(R"({"verdict":"behind","latest":"2.1.0","release_url":")") + address + "\"}";
        const auto panel = check();
        EXPECT_EQ(panel.title, "A new version is available");
        EXPECT_EQ(titles(panel), std::vector<std::string>{"Cancel"});
        ui->press("Cancel");
    }
    EXPECT_TRUE(ui->openedUrls.empty());

    // A web address from the engine is used as it is, in place of the default page.
    engine.body = R"({"verdict":"behind","latest":"2.1.0","release_url":"https://example.org/get"})";
    check();
    ASSERT_TRUE(ui->press("Open Download Page"));
    EXPECT_EQ(ui->openedUrls, std::vector<std::string>{"https://example.org/get"});
}

TEST_F(ControllerTest, WithoutTheEngineTheDownloadRecordDecides)
{
    // The app's version comes from the outer application's Info.plist.
    writeFile("Tavolune.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
              "<string>2.0.0</string></dict></plist>");
    struct Case
    {
        const char *record;
        const char *title;
        const char *logLine;
    };
    // Each record is compared with app version 2.0.0. 2.0.1 is newer, 2.0 counts as equal because
    // a missing part is taken as zero, and v2.1 can't be read as a version, so it ends in an error
    // and not in a guess.
    const Case cases[] = {
        {"2.0.1", "A new version is available", "INFO update check: behind, latest 2.0.1"},
        {"2.0", "Tavolune is up to date", "INFO update check: up to date"},
        {"v2.1", "Couldn't check for updates", "ERROR update check: can't compare app 2.0.0 with v2.1"},
    };
    make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        PublishedRelease release;
        release.version = c.record;
        publishedRelease = release;
        // One controller serves all the rows, so the wait is for one more panel than before.
        const auto before = ui->panels.size();
        controller->checkForUpdates(imagePort); // nothing listens there: refused
        ASSERT_TRUE(pumpUntil([&] { return ui->panels.size() > before; })) << logText();
        EXPECT_EQ(ui->panels.back().title, c.title);
        EXPECT_TRUE(logged(c.logLine)) << logText();
    }
    EXPECT_TRUE(logged("INFO update check: the engine on " + std::to_string(imagePort) + " didn't answer: "));
    EXPECT_TRUE(logged("; reading " + WebAddresses::publishedReleaseURL()));
}

TEST_F(ControllerTest, CheckForUpdatesWithoutASpecOrPortAsks6790)
{
    // Set before make(), so the controller starts without an image port and has to use its
    // fallback.
    withImagePort = false;
    // Something may hold 6790 on a shared machine; only a server of ours makes the answer known.
    LoopbackStub engine;
    // A port held by something else says nothing about the controller, so the test is skipped and
    // not failed.
    if (!engine.listen(6790))
        GTEST_SKIP() << "port 6790 is in use";
    engine.body = R"({"verdict":"up_to_date"})";
    make();
    controller->menuAction(MenuKind::CheckForUpdates);
    ASSERT_TRUE(pumpUntil([&] { return !ui->panels.empty(); })) << logText();
    // Exactly one request reached this stub, which shows that the fallback port was asked, and
    // asked once.
    EXPECT_EQ(engine.requests.size(), 1u);
    EXPECT_EQ(ui->panels.back().title, "Tavolune is up to date");
}

TEST_F(UpdateFlows, AnInviteWithoutAJoinLinkShowsItsPanelAndNoLinkReachesTheLog)
{
    make();
    // The stub still sends a body, but the status alone must be enough to give up on the link.
    engine.status = "404 Not Found";
    controller->showInvite("192.168.1.20", 6789, imagePort);
    ASSERT_TRUE(pumpUntil([&] { return !ui->panels.empty(); })) << logText();
    EXPECT_EQ(ui->panels.back().title, "Couldn't show the invite code");
    EXPECT_EQ(ui->panels.back().body, "The engine didn't return the code. Try again in a moment.");
    EXPECT_EQ(titles(ui->panels.back()), std::vector<std::string>{"OK (default)"});
    EXPECT_TRUE(logged("ERROR Invite Guests: no join link from the engine on " + std::to_string(imagePort) + ": "));

    // The s= part is a distinctive text, so any trace of it in the log can be found.
    const std::string link = "https://" + WebAddresses::joinLinkHost() + "/join#h=192.168.1.20&p=6789&s=sekrit-42";
    engine.status = "200 OK";
    engine.body = "{\"join_link\":\"" + link + "\"}";
    controller->showInvite("192.168.1.20", 6789, imagePort);
    ASSERT_TRUE(pumpUntil([&] { return !ui->invites.empty(); })) << logText();
    // The screen gets the link unchanged, together with the address and port joined from the
    // arguments.
    EXPECT_EQ(ui->invites.back(), std::make_pair(link, std::string("192.168.1.20:6789")));
    // Searched for on its own as well as within the whole link, because a shortened or split link
    // could still carry it into the log.
    EXPECT_FALSE(logged("sekrit-42"));
    EXPECT_FALSE(logged(link));
}
