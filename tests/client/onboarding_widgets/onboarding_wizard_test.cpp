/*
 * Drives the onboarding wizard through its screens by feeding scan events to the fake connection
 * and reading back what the window shows. A test builds the inputs, calls showWizard, pushes
 * frames that travel over the link into the scan store, and then looks widgets up by key or by
 * exact visible text. The store belongs to the fixture and outlives a single wizard, so table
 * tests that push frames reset it before showing the next one. Screen time stands still until a
 * test calls advance, which lets pauses and repeat intervals be checked to the millisecond.
 */
#include "onboarding_widget_fixture.h"

#include "widgets/failures/failure_details.h"

#include <QProgressBar>

using namespace std::chrono_literals;

namespace {

// Opens most scans here: 24 files found in /music. Its directory does not stand in for one in a
// later error push, which the disk error cases rely on.
const char *kStarted = R"({"stage":"started","total":24,"files_found":24,"directory":"/music"})";

} // namespace

// Checks the mapping from scan state to screen title. The last push alone does not decide it:
// counts, cloud_error and the error code pick between screens that share a stage.
TEST_F(OnboardingWidgetTest, EachStageShowsItsScreen)
{
    struct Case
    {
        const char *name;
        // Sent in this order after the wizard is shown; an empty list leaves it on the folder
        // screen.
        std::vector<const char *> pushes;
        const char *shown;
    };
    // A "completed" push leads to three titles: 24 localized gives "Library added", a total of 0
    // gives "No music files found", and cloud_error 3 with nothing localized gives the lookup
    // title. An "error" push splits by code: cloud_unauthorized gets the access title, while the
    // unknown code boom gets the general one.
    const Case cases[] = {
        {"idle", {}, "Add your music library"},
        {"scanning", {kStarted}, "Scanning your library…"},
        {"preparing", {kStarted, R"({"stage":"localize_started","localizable":10})"}, "Getting your music ready…"},
        {"completed", {kStarted, R"({"stage":"completed","scanned":24,"localized":24})"}, "Library added"},
        {"no music", {R"({"stage":"started","total":0,"files_found":0})", R"({"stage":"completed"})"},
         "No music files found"},
        {"cloud error", {kStarted, R"({"stage":"completed","cloud_error":3})"}, "Couldn't look up your songs"},
        {"config error", {kStarted, R"({"stage":"error","code":"cloud_unauthorized","message":"401"})"},
         "Song lookup access isn't working"},
        {"error", {kStarted, R"({"stage":"error","code":"boom","message":"it broke"})"}, "Scan didn't finish"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before showWizard: the store still holds the stage of the previous case, and
        // the new wizard reads from that same store.
        scan.reset();
        showWizard(inputs());
        for (const char *p : c.pushes)
            push(p);
        EXPECT_TRUE(showsText(QString::fromUtf8(c.shown)));
    }
}

TEST_F(OnboardingWidgetTest, ScanningCountsFilesAndFindsThemFirst)
{
    showWizard(inputs());
    // A total of 0 without files_found means the search is still running. With files_found 0 as
    // well, as in the no music case above, a following "completed" ends on the empty library
    // screen instead.
    push(R"({"stage":"started","total":0})");
    EXPECT_TRUE(showsText(QStringLiteral("Finding audio files…")));
    auto *bar = ui.window()->findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0); // the moving bar
    // The second "started" push brings the real total, so the screen can move from searching to
    // counting within one scan.
    push(kStarted);
    // The file name carries tags on purpose, to tell plain text from markup.
    push(R"({"stage":"progress","index":5,"total":24,"file":"<b>five</b>.mp3"})");
    EXPECT_EQ(labelText("onboarding-scan-count"), QStringLiteral("5 of 24 files"));
    // An engine text is shown as it is, never as markup.
    auto *file = ui.findAs<QLabel>(QStringLiteral("onboarding-current-file"));
    ASSERT_NE(file, nullptr);
    // The format is checked rather than the text, because text() returns the same string either
    // way. A QLabel left on its default AutoText would detect the tags and render them.
    EXPECT_EQ(file->textFormat(), Qt::PlainText);
}

TEST_F(OnboardingWidgetTest, AnEngineOnAnotherComputerTakesATypedPathWithoutTest)
{
    OnboardingWizardInputs in = inputs();
    // With the engine's disk out of reach, browsing makes no sense: the picker button and the
    // toggle both go, and the path field is open from the start.
    in.localFilesystem = false;
    showWizard(std::move(in));
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-choose-folder")));
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-manual-toggle")));
    auto *field = ui.findAs<QLineEdit>(QStringLiteral("onboarding-path-field"));
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Folder path"));
    EXPECT_TRUE(showsText(QStringLiteral("This is a folder on the computer running Tavolune. Type the path as that "
                                         "computer sees it.")));
    // This path need not exist here. A local check would reject it and block the scan.
    type(QStringLiteral("/nowhere/on/this/computer"));
    // Well past the 250 ms after which a local folder is checked, so a check that was merely
    // delayed would have shown its error by now.
    advance(1s);
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-path-error")));
    ui.click(button(QStringLiteral("onboarding-scan-button")));
    EXPECT_EQ(scans, QStringList{QStringLiteral("/nowhere/on/this/computer")});
}

// Covers the delayed folder check in both directions: a missing folder turns the scan button off
// after the pause, and a good one turns it on again only after a pause of its own.
TEST_F(OnboardingWidgetTest, AMissingLocalFolderBlocksTheScanUntilTypingSettles)
{
    showWizard(inputs());
    ui.click(button(QStringLiteral("onboarding-manual-toggle")));
    EXPECT_EQ(button(QStringLiteral("onboarding-manual-toggle"))->text(), QStringLiteral("Browse folders"));
    type(music.path() + QStringLiteral("/missing"));
    EXPECT_TRUE(button(QStringLiteral("onboarding-scan-button"))->isEnabled()); // checked only after the pause
    // Exactly the length of the pause, so the check runs at this step and the error, the field's
    // "error" property and the disabled button appear together.
    advance(250ms);
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-path-error")));
    EXPECT_TRUE(ui.find(QStringLiteral("onboarding-path-display"))->property("error").toBool());
    EXPECT_FALSE(button(QStringLiteral("onboarding-scan-button"))->isEnabled());

    // Each keystroke starts the pause again.
    type(music.path().left(music.path().size() - 1));
    // Stops 50 ms short of the pause. The path typed so far lacks its last character, so it is not
    // the real folder yet.
    advance(200ms);
    type(music.path());
    // 400 ms have passed since the first of these edits but only 200 ms since the latest. A pause
    // that did not restart would have run out already and checked the folder.
    advance(200ms);
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-path-error")));
    // 200 + 50 = 250 ms since the last edit: the finished path is checked now and the old error
    // goes away.
    advance(50ms);
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-path-error")));
    EXPECT_TRUE(button(QStringLiteral("onboarding-scan-button"))->isEnabled());
}

// Checks what the wizard does with each kind of picker answer: whether it switches to typing,
// whether the way back to browsing stays, and whether a path is taken.
TEST_F(OnboardingWidgetTest, PickerOutcomes)
{
    using Kind = FolderPickOutcome::Kind;
    struct Case
    {
        const char *name;
        FolderPickOutcome answer;
        bool manualAfter;
        bool toggleAfter;
        // Null when no message is expected; the text check is then skipped, so such a case does
        // not prove that the screen stays silent.
        const char *line;
        bool pathTaken;
    };
    // Cancelling changes nothing. A missing picker opens manual entry and removes the toggle,
    // since there is nothing to go back to; a failed one also opens manual entry but keeps the
    // toggle, so browsing can be tried again.
    const Case cases[] = {
        {"cancelled", {Kind::Nothing, {}, {}, {}}, false, true, nullptr, false},
        {"missing picker", {Kind::Unavailable, {}, QStringLiteral("no plug-in"), {}}, true, false,
         "You can't browse for folders here. Type the folder path.", false},
        {"failed", {Kind::Failed, {}, std::nullopt, QStringLiteral("E42")}, true, true,
         "Couldn't open the folder picker. Type the path instead.", false},
        {"a folder", {Kind::Folder, music.path(), {}, {}}, false, true, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the click, because the fake hands out whatever answer holds when pickFolder
        // runs. The scan store needs no reset in this loop, as no case pushes a frame.
        picker.answer = c.answer;
        showWizard(inputs());
        ui.click(button(QStringLiteral("onboarding-choose-folder")));
        EXPECT_EQ(wizard->manualEntry(), c.manualAfter);
        EXPECT_EQ(ui.shows(QStringLiteral("onboarding-manual-toggle")), c.toggleAfter);
        if (c.line) {
            EXPECT_TRUE(showsText(QString::fromUtf8(c.line)));
        }
        EXPECT_EQ(wizard->path(), c.pathTaken ? music.path() : QString());
        // A picked folder enables the scan button without any advance of the clock, unlike the
        // recovery from a rejected typed path, which waits for the pause.
        EXPECT_EQ(button(QStringLiteral("onboarding-scan-button"))->isEnabled(), c.pathTaken);
    }
}

TEST_F(OnboardingWidgetTest, ResumePreparingScansItsFolderOverATypedOne)
{
    showWizard(inputs());
    // Written straight into the store instead of sent as a frame, so the flush that push would
    // have done has to follow by hand.
    scan.recordEngineCapabilities(
        object(R"({"library_resume_pending":true,"library_resume_directory":"/resume/here"})"));
    WidgetHarness::flush();
    ui.click(button(QStringLiteral("onboarding-manual-toggle")));
    // An existing folder, so the typed path is a real rival to the one being resumed.
    type(music.path());
    EXPECT_TRUE(showsText(QStringLiteral("Your last scan didn't finish. Some songs still need preparing.")));
    ui.click(button(QStringLiteral("onboarding-resume-button")));
    EXPECT_EQ(scans, QStringList{QStringLiteral("/resume/here")});
    // The wizard's own path follows the resumed folder too, so the typed one does not linger after
    // the scan was asked for.
    EXPECT_EQ(wizard->path(), QStringLiteral("/resume/here"));
}

TEST_F(OnboardingWidgetTest, PackFirstLayoutStandsSideBySideFrom880)
{
    fakePacks.script = [](FakeFirstPackController &c) { c.setPlaces({FirstPackPlace::FirstScreen}); };
    auto controller = std::unique_ptr<FirstPackController>(packFactory.makeController({}));
    OnboardingWizardInputs in = inputs();
    // The inputs take a bare pointer; the unique_ptr in this test keeps ownership and must outlive
    // the wizard.
    in.firstPack = controller.get();
    // 24 px margins on both sides: 928 leaves 880 for the content.
    showWizard(std::move(in), QSize(928, 800));
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-first-choice-title")));
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-own-music-title")));
    EXPECT_TRUE(wizard->packSideBySide());
    // One pixel less: 927 - 48 = 879, just under the 880 limit, so the two choices stack and the
    // divider shows between them.
    ui.resize(QSize(927, 800));
    WidgetHarness::flush();
    EXPECT_FALSE(wizard->packSideBySide());
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-first-choice-divider")));
    // The window goes first, and the wizard in it, while the controller it points to is still
    // alive. Left to the end of the test, the local controller would be destroyed under a wizard
    // that still refers to it.
    delete ui.window();
    controller->dispose();
}

// Follows the number of capability requests over one scan: none while scanning, one on entering
// the preparing stage, one more after 25 seconds, and no further ones once that stage is left.
TEST_F(OnboardingWidgetTest, CapabilitiesAreRefreshedOnlyWhilePreparing)
{
    showWizard(inputs());
    push(kStarted);
    // Counts the requests sent since the test began, so the expected numbers add up from step to
    // step.
    const auto asks = [this] { return transport->sentFrames("get_engine_capabilities").size(); };
    EXPECT_EQ(asks(), 0u);
    push(R"({"stage":"localize_started","localizable":10})");
    EXPECT_EQ(asks(), 1u);
    // Another push within the same stage must not ask again; otherwise a long library would send
    // one request per prepared song.
    push(R"({"stage":"localize_progress","index":1,"total":10})");
    EXPECT_EQ(asks(), 1u);
    advance(25s);
    EXPECT_EQ(asks(), 2u);
    push(R"({"stage":"completed","scanned":24,"localized":10})");
    // Taken after the "completed" push, so a request sent by the change of stage itself would not
    // fail the test. What counts is that the timer is silent afterwards.
    const auto afterLeaving = asks();
    // Long enough for two more 25 second intervals, had the repeat kept running.
    advance(60s);
    EXPECT_EQ(asks(), afterLeaving);
}

TEST_F(OnboardingWidgetTest, TheBlockUnderTheBarFollowsReadyAndToGo)
{
    struct Case
    {
        const char *name;
        bool withMix;
        int backfilled;
        const char *button;
        const char *line;
    };
    // A mix needs 20 songs, so 25 ready offers the strong button and 12 does not. The same 25
    // reads "Play mix" or "Continue" depending on whether the inputs carry a mix action.
    const Case cases[] = {
        {"ready 25", true, 25, "Play mix (25 songs ready)", nullptr},
        {"ready 25 from the settings", false, 25, "Continue (25 songs ready)", nullptr},
        {"ready 12", true, 12, "Continue without waiting",
         "12 of the 20 songs a mix needs are ready. The scan keeps running, and you can leave this screen."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scan.reset();
        showWizard(inputs(c.withMix));
        push(kStarted);
        push(R"({"stage":"localize_started","localizable":30})");
        // Built as an object because the count changes per case. With 30 songs to prepare, 25 or
        // 12 ready still leaves some to go.
        json::object backfill{{"stage", "backfill_completed"}, {"localized", c.backfilled}};
        push(backfill);
        EXPECT_TRUE(showsText(QString::fromUtf8(c.button)));
        if (c.line) {
            EXPECT_EQ(labelText("onboarding-min-clips-short-midscan"), QString::fromUtf8(c.line));
        }
    }

    // Ready 0 with nothing to go: no block at all.
    scan.reset();
    showWizard(inputs());
    push(kStarted);
    // All 24 files are scanned but nothing was announced for preparing, so there is neither a
    // ready count nor a remainder to report.
    push(R"({"stage":"progress","index":24,"total":24})");
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-background-line")));
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-continue-without-waiting")));
}

TEST_F(OnboardingWidgetTest, LiveFailuresShowTheLastThreeAndCountTheRest)
{
    showWizard(inputs());
    push(kStarted);
    push(R"({"stage":"localize_started","localizable":20})");
    // Five failures in a row: songs 3, 4 and 5 stay listed, and 5 - 3 = 2 are left for the "more"
    // line.
    for (int i = 1; i <= 5; ++i) {
        json::object e{{"stage", "localize_progress"},  {"index", i},          {"total", 20},
                       {"file", "song" + std::to_string(i) + ".mp3"}, {"result_status", "error"},
                       {"error_message", "boom"},       {"failure_kind", "disk_full"}};
        push(e);
    }
    // Gathers the texts inside the failures block only, so a file name shown elsewhere on the
    // screen, such as the current file, cannot satisfy the checks.
    const QStringList shown = [this] {
        QStringList out;
        for (QLabel *l : ui.find(QStringLiteral("onboarding-live-failures"))->findChildren<QLabel *>())
            out << l->text();
        return out;
    }();
    EXPECT_FALSE(shown.contains(QStringLiteral("song2.mp3")));
    EXPECT_TRUE(shown.contains(QStringLiteral("song3.mp3")) && shown.contains(QStringLiteral("song5.mp3")));
    // The sentence comes from failure_kind, not from the engine's "boom".
    EXPECT_TRUE(shown.contains(QStringLiteral("This computer is out of disk space.")));
    EXPECT_EQ(labelText("onboarding-live-failures-more"), QStringLiteral("2 more have failed so far."));
}

TEST_F(OnboardingWidgetTest, PendingSeparationCountsPlayableSongsWithoutTheFailed)
{
    showWizard(inputs());
    push(kStarted);
    // More failed than done: 5 - 7 would be -2, and the label has to stop at 0 instead of showing
    // a negative count. The failed songs get their own line.
    push(R"({"stage":"localize_progress","index":5,"total":20,"prepare_total":20,"prepare_done":5,"prepare_failed":7,
             "prepare_separation_pending":true})");
    EXPECT_EQ(labelText("onboarding-prepare-count"), QStringLiteral("0 of 20 songs playable"));
    EXPECT_EQ(labelText("onboarding-prepare-failed-line"), QStringLiteral("7 songs couldn't be prepared and were skipped."));
}

TEST_F(OnboardingWidgetTest, PlayMixPressedTwiceWhileStartingStartsOnce)
{
    showWizard(inputs());
    push(kStarted);
    push(R"({"stage":"completed","scanned":24,"localized":24,"ready_to_mix":24})");
    ui.click(button(QStringLiteral("onboarding-mix-my-music")));
    EXPECT_TRUE(wizard->startingMix());
    EXPECT_FALSE(button(QStringLiteral("onboarding-mix-my-music"))->isEnabled());
    EXPECT_EQ(button(QStringLiteral("onboarding-mix-my-music"))->text(), QStringLiteral("Starting your mix…"));
    // A disabled button ignores a normal click, so the signal is emitted directly to reach the
    // handler. This proves that the wizard itself refuses a second start, not just the button's
    // disabled state.
    emit button(QStringLiteral("onboarding-mix-my-music"))->clicked();
    WidgetHarness::flush();
    EXPECT_EQ(mixStarts, 1);
    // Lets the mix action finish. Until here it is suspended on mixAnswer, which is what keeps
    // startingMix true; afterwards the button can be used again.
    mixAnswer->settle(true);
    WidgetHarness::flush();
    EXPECT_FALSE(wizard->startingMix());
    EXPECT_TRUE(button(QStringLiteral("onboarding-mix-my-music"))->isEnabled());
}

// Checks the counts and notes on the finished screen when the inputs have no mix action, including
// the short count against the 20 songs a mix needs.
TEST_F(OnboardingWidgetTest, SummaryChipsAndLines)
{
    struct Case
    {
        const char *name;
        const char *completed;
        std::vector<const char *> texts;
        std::vector<const char *> absent;
    };
    const Case cases[] = {
        {"one failed", R"({"stage":"completed","scanned":24,"localized":24,"errors":1})", {"1 failed", "24 newly playable"}, {}},
        {"two failed", R"({"stage":"completed","scanned":24,"localized":24,"errors":2})", {"2 failed"}, {"1 failed"}},
        {"playable through the library only", R"({"stage":"completed","scanned":24,"localized":0,"ready_to_mix":30})",
         {"No songs are ready for a mix yet. You can add more music any time."}, {}},
        {"short of music with backfill",
         R"({"stage":"completed","scanned":24,"localized":5,"backfill_pending":4})",
         {"5 of the 20 songs a mix needs are ready. The rest are still being prepared.",
          "4 more songs are getting ready in the background."},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scan.reset();
        showWizard(inputs(false));
        push(kStarted);
        push(c.completed);
        for (const char *text : c.texts)
            EXPECT_TRUE(showsText(QString::fromUtf8(text))) << text;
        // showsText compares whole strings, so an absent entry has to be the full text of a label
        // or button; a fragment would pass without proving anything.
        for (const char *text : c.absent)
            EXPECT_FALSE(showsText(QString::fromUtf8(text))) << text;
    }
}

TEST_F(OnboardingWidgetTest, AStoppedScanShowsTheHaltedBannerAndThePackAfterTheScan)
{
    fakePacks.script = [](FakeFirstPackController &c) {
        // Both places are offered, and 3 localized songs would also count as short of music. The
        // panel is still expected in the place after the scan.
        c.setPlaces({FirstPackPlace::AfterScan, FirstPackPlace::ShortOfMusic});
    };
    auto controller = std::unique_ptr<FirstPackController>(packFactory.makeController({}));
    OnboardingWizardInputs in = inputs();
    in.firstPack = controller.get();
    showWizard(std::move(in));
    push(kStarted);
    // A stop reason turns a "completed" push into the halted screen. Its banner takes the place of
    // the summary line and of the note about too few songs, although 3 is below 20.
    push(R"({"stage":"completed","scanned":24,"localized":3,"stopped_reason":"disk_full","stopped_remaining":4,
             "stopped_fault_kind":"disk_full"})");
    EXPECT_TRUE(showsText(QStringLiteral("Scan stopped early")));
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-scan-halted")));
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-summary-line")));
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-min-clips-short")));
    auto *details = ui.findAs<FailureDetails>(QStringLiteral("onboarding-scan-halted-details"));
    ASSERT_NE(details, nullptr);
    // The details list reason, fault kind and remaining count in this fixed order, one per line,
    // under names that differ from the frame's for the last two.
    EXPECT_EQ(details->details(), QStringLiteral("stopped_reason: disk_full\nfault_kind: disk_full\nremaining: 4"));
    QWidget *panel = ui.find(QStringLiteral("first-pack-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->property("place").toInt(), static_cast<int>(FirstPackPlace::AfterScan));
    delete ui.window();
    controller->dispose();
}

TEST_F(OnboardingWidgetTest, ErrorScreenBodiesAndTheDiskBox)
{
    struct Case
    {
        const char *name;
        const char *error;
        const char *body;
        bool diskBox;
    };
    // The engine's message becomes the body only for insufficient_disk. The folder and
    // interruption codes have their own sentences, and an unknown code gets a general one, so its
    // message stays out of the body. The disk box needs figures or a directory in the error push
    // itself; with neither it is left out.
    const Case cases[] = {
        {"disk with figures",
         R"({"stage":"error","code":"insufficient_disk","message":"Not enough space.","needed_bytes":1048576,"free_bytes":512})",
         "Not enough space.", true},
        {"disk with the engine's words and only a folder",
         R"({"stage":"error","code":"insufficient_disk","message":"Disk D is full.","directory":"/music"})",
         "Disk D is full.", true},
        {"disk without figures or folder", R"({"stage":"error","code":"insufficient_disk","message":"Full."})", "Full.",
         false},
        {"missing folder", R"({"stage":"error","code":"invalid_directory","message":"no such dir"})",
         "Couldn't find that folder. Check that it still exists, then try again.", false},
        {"interrupted", R"({"stage":"error","code":"scan_interrupted"})",
         "The scan was interrupted. Scan the same folder again to pick up where it left off.", false},
        {"anything else", R"({"stage":"error","code":"boom","message":"secret engine words"})",
         "Scan the same folder again. If it keeps failing, send diagnostics from Settings.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scan.reset();
        showWizard(inputs());
        push(kStarted);
        push(c.error);
        EXPECT_EQ(labelText("onboarding-error-body"), QString::fromUtf8(c.body));
        EXPECT_EQ(ui.shows(QStringLiteral("onboarding-disk-error")), c.diskBox);
        // Expected in each case, which keeps the details within reach even where the body does not
        // quote the engine.
        EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-scan-error-details")));
    }
    scan.reset();
    showWizard(inputs());
    push(kStarted);
    // 1048576 bytes are 1024 × 1024, shown as 1.0 MB, while 512 is below 1024 and stays in bytes.
    push(R"({"stage":"error","code":"insufficient_disk","needed_bytes":1048576,"free_bytes":512})");
    EXPECT_EQ(labelText("onboarding-disk-figures"), QStringLiteral("1.0 MB needed. 512 B free."));
    // No folder from the scan: "Try again" stays off and says why.
    EXPECT_FALSE(button(QStringLiteral("onboarding-retry-button"))->isEnabled());
    EXPECT_TRUE(ui.shows(QStringLiteral("onboarding-retry-unavailable")));
}

TEST_F(OnboardingWidgetTest, ConfigurationErrorCopiesDetailsEveryTimeAndOffersNoRetry)
{
    showWizard(inputs());
    push(kStarted);
    push(R"({"stage":"error","code":"cloud_not_configured","message":"no key"})");
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-retry-button")));
    ui.click(button(QStringLiteral("onboarding-copy-details")));
    EXPECT_EQ(button(QStringLiteral("onboarding-copy-details"))->text(), QStringLiteral("Details copied"));
    // Pressed again while the label still reads "Details copied": the button must keep working in
    // that state and copy a second time.
    ui.click(button(QStringLiteral("onboarding-copy-details")));
    // An ASSERT, because the next line reads the second entry and would run past the list if there
    // were only one.
    ASSERT_EQ(clipboard.copied.size(), 2);
    EXPECT_EQ(clipboard.copied[1], QStringLiteral("Tavolune library scan failed\ncode: cloud_not_configured\nno key"));
    EXPECT_EQ(button(QStringLiteral("onboarding-copy-details"))->text(), QStringLiteral("Details copied"));
}

TEST_F(OnboardingWidgetTest, PickAnotherFolderReturnsToTheFolderScreenWithoutTheEngine)
{
    showWizard(inputs());
    push(R"({"stage":"started","total":0,"files_found":0,"directory":"/empty"})");
    push(R"({"stage":"completed"})");
    EXPECT_EQ(labelText("onboarding-no-music-body"), QStringLiteral("Tavolune looked in /empty. Pick the folder where your "
                                                                   "music is."));
    // Drops what was sent while the wizard was set up, so the later check sees only frames caused
    // by the button.
    transport->sent.clear();
    ui.click(button(QStringLiteral("onboarding-no-music-pick")));
    // The wizard goes back by itself, with no new scan event to move it there.
    EXPECT_EQ(wizard->screenStage(), ScanStage::Idle);
    EXPECT_TRUE(showsText(QStringLiteral("Add your music library")));
    EXPECT_TRUE(transport->sent.empty());
    // A new scan leaves the folder screen again.
    push(kStarted);
    EXPECT_EQ(wizard->screenStage(), ScanStage::Scanning);
}

TEST_F(OnboardingWidgetTest, SummaryBannersAndNotesAfterTheCounts)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> pushes;
        const char *summary; ///< recorded after the pushes, when given
        std::vector<const char *> texts;
        std::vector<const char *> absent;
    };
    // Put first in the background cases, so that their backfill pushes arrive after the scan has
    // already finished.
    const char *done = R"({"stage":"completed","scanned":24,"localized":24})";
    // Cases reach the finished screen either by pushes or by a recorded summary. The two with
    // cloud_error 3 form a pair: ten connection errors bring up the network banner, which replaces
    // the general lookup line, while without them that line appears.
    const Case cases[] = {
        {"background preparation failed", {done, R"({"stage":"backfill_error","error_message":"worker died"})"}, nullptr,
         {"Couldn't finish preparing the rest of your songs. Scan again to pick up where it stopped."}, {}},
        {"background preparation finished with failures", {done, R"({"stage":"backfill_completed","failed":2})"}, nullptr,
         {"The rest of your songs finished preparing. 2 songs couldn't be prepared."}, {}},
        {"background preparation finished", {done, R"({"stage":"backfill_completed","failed":0})"}, nullptr,
         {"The rest of your songs finished preparing."}, {}},
        {"copy-protected with extensions", {},
         R"({"status":"success","scanned":24,"localized":24,"unsupported_files":2,"unsupported_by_ext":{".m4p":2}})",
         {"2 files (.m4p) were skipped because they're copy-protected. Tavolune can't read protected music."}, {}},
        {"copy-protected without extensions", {}, R"({"status":"success","scanned":24,"localized":24,"unsupported_files":1})",
         {"1 copy-protected file was skipped. Tavolune can't read protected music."}, {}},
        // The network banner already says it: no second line about online lookups.
        {"network failure with lookups missing", {},
         R"({"status":"success","scanned":24,"localized":2,"cloud_error":3,"analyze_errors":[
             {"file":"a","error":"ConnectionError: x"},{"file":"b","error":"ConnectionError: x"},
             {"file":"c","error":"ConnectionError: x"},{"file":"d","error":"ConnectionError: x"},
             {"file":"e","error":"ConnectionError: x"},{"file":"f","error":"ConnectionError: x"},
             {"file":"g","error":"ConnectionError: x"},{"file":"h","error":"ConnectionError: x"},
             {"file":"i","error":"ConnectionError: x"},{"file":"j","error":"ConnectionError: x"}]})",
         {"Couldn't look up these songs online.", "3 not looked up", "10 files failed"},
         {"Couldn't look up some songs online. Check your internet connection, then scan again."}},
        {"lookups missing without a systemic cause", {}, R"({"status":"success","scanned":24,"localized":20,"cloud_error":3})",
         {"Couldn't look up some songs online. Check your internet connection, then scan again."}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scan.reset();
        showWizard(inputs(false));
        push(kStarted);
        for (const char *p : c.pushes)
            push(p);
        if (c.summary) {
            // Goes into the store directly, not through push, so the window has to be flushed here
            // before its texts are read.
            scan.recordSummary(object(c.summary));
            WidgetHarness::flush();
        }
        for (const char *text : c.texts)
            EXPECT_TRUE(showsText(QString::fromUtf8(text))) << text;
        for (const char *text : c.absent)
            EXPECT_FALSE(showsText(QString::fromUtf8(text))) << text;
    }
}

TEST_F(OnboardingWidgetTest, PostureAndPlacementNotes)
{
    struct Case
    {
        const char *name;
        std::optional<QString> posture;
        bool cueMode;
        const char *placement;
        std::vector<const char *> texts;
    };
    const Case cases[] = {
        {"fast start with cue mode", QStringLiteral("fast_start"), true, "local_gpu",
         {"Songs that are ready play now. As songs finish preparing, tap a glowing vocal in Live Mix to hear a mashup.",
          "Songs are prepared on this computer's graphics card."}},
        {"fast start without cue mode", QStringLiteral("fast_start"), false, "local_cpu_no_offload",
         {"Songs that are ready play now. As songs finish preparing, tap the pink or purple lane in Live Mix to hear "
          "mashups.",
          "This computer has no usable graphics card. Each song takes several minutes to prepare."}},
        {"main only", QStringLiteral("pinned_main_only"), false, "remote",
         {"Mix without mashups is on. Your songs play in full and beat-matched, with no vocal mashups or themes."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scan.reset();
        // Resetting the scan store leaves the mix store as it was, so both flags are written in
        // each case. Otherwise cue mode from the first case would carry over into the next.
        t.mixStore().setHostSupportsCueMode(c.cueMode);
        t.mixStore().setCueMode(c.cueMode);
        OnboardingWizardInputs in = inputs();
        in.posture = c.posture;
        showWizard(std::move(in));
        push(kStarted);
        push(R"({"stage":"localize_started","localizable":30})");
        // Repeats the case's cue mode value, so the engine's answer agrees with the flags set
        // above.
        json::object caps{{"request_id", "caps"}, {"supports_transport", true}, {"capability_probe", "complete"},
                          {"supports_cue_mode", c.cueMode}, {"degraded_capabilities", json::array{}},
                          {"separation_placement", json::object{{"code", c.placement}, {"reason", "because"}}}};
        // Received as it is, because push would add the scan_progress event to it; the flush is
        // therefore done by hand.
        transport->receive(caps);
        WidgetHarness::flush();
        push(R"({"stage":"backfill_completed","localized":25})");
        for (const char *text : c.texts)
            EXPECT_TRUE(showsText(QString::fromUtf8(text))) << text;
        // Preparing elsewhere needs no note about this computer. The string_view compares the
        // characters; comparing the bare pointers would not.
        if (std::string_view(c.placement) == "remote") {
            EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-separation-placement")));
        }
    }
}
