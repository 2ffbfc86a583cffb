// The desktop host's pure rules: where the bundle runs, the Engine menu, the settings alert's text
// and where the window opens.

#include "app_delegate.h"
#include "app_location.h"
#include "dock_menu_model.h"
#include "window_placement.h"

#include <QDir>

#include <gtest/gtest.h>

// Each row pairs a bundle path and a home folder with the place expected. The choice rests on
// whole folder names, so "/Users/u/Applicationsfoo" does not count as the home's Applications
// folder, and another user's Applications folder does not count either.
TEST(AppLocationClassify, EachPathLandsInItsPlace)
{
    struct Case
    {
        const char *bundle;
        const char *home;
        AppLocation expected;
    };
    // The rows cover the edges of the match. A trailing slash on the home changes nothing.
    // "/home/u/Applications/../Downloads" is resolved before it is compared, so it ends in
    // Downloads and gives Other. "/Applications" by itself is also Other, because a bundle has to
    // lie inside the folder.
    const Case cases[] = {
        {"/Applications/Tavolune.app", "/Users/u", AppLocation::Applications},
        {"/Applications/Utilities/Tavolune.app", "/Users/u", AppLocation::Applications},
        // A disk image wins even when its folder is called Applications.
        {"/Volumes/Tavolune/Applications/Tavolune.app", "/Users/u", AppLocation::DiskImage},
        {"/private/var/folders/xx/AppTranslocation/ABC/d/Tavolune.app", "/Users/u", AppLocation::Translocated},
        {"/Users/u/Applications/Tavolune.app", "/Users/u/", AppLocation::Applications},
        {"/Users/u/Applicationsfoo/Tavolune.app", "/Users/u", AppLocation::Other},
        {"/Users/other/Applications/Tavolune.app", "/Users/u", AppLocation::Other},
        {"/Users/u/Downloads/Tavolune.app", "/Users/u", AppLocation::Other},
        // The same rules over Linux homes, with the path cleaned first.
        {"/home/u/Applications/Tavolune.app", "/home/u", AppLocation::Applications},
        {"/home/u/./Applications//Tavolune.app/", "/home/u", AppLocation::Applications},
        {"/home/u/Applications/../Downloads/Tavolune.app", "/home/u", AppLocation::Other},
        {"/home/u/build/release", "/home/u", AppLocation::Other},
        {"/Applications", "/home/u", AppLocation::Other},
    };
    for (const Case &c : cases) {
        // The path is printed with a failure, and EXPECT lets the remaining rows run, so one run
        // shows every row that broke.
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(classifyAppLocation(QString::fromUtf8(c.bundle), QString::fromUtf8(c.home)), c.expected);
    }
    // A tilde is the process's own home.
    EXPECT_EQ(classifyAppLocation(QStringLiteral("~/Applications/Tavolune.app"), QDir::homePath()),
              AppLocation::Applications);
}

// The alert is optional: a bundle already in an Applications folder gets none, and the other three
// places get one with the same title. The text and the buttons depend on whether the bundle runs
// from a disk image.
TEST(AppLocationClassify, OnlyABundleInPlaceHasNoMoveAlert)
{
    EXPECT_FALSE(MoveAlertModel::make(AppLocation::Applications));

    const auto image = MoveAlertModel::make(AppLocation::DiskImage);
    // ASSERT rather than EXPECT, since the lines below dereference the result and must not run
    // when there is no alert.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->title, QStringLiteral("Move Tavolune to Applications"));
    EXPECT_EQ(image->informativeText, QStringLiteral("Tavolune needs to run from your Applications folder to finish "
                                                     "setting up. Drag it there from the disk image, then open it "
                                                     "again."));
    // The outer parentheses are needed: braces do not shield a comma from the preprocessor, which
    // would otherwise split the list into extra macro arguments. The order of the buttons is
    // compared too.
    EXPECT_EQ(image->buttons, (QStringList{QStringLiteral("Show Disk Image"), QStringLiteral("Quit")}));

    // A translocated bundle and one in some other folder share one wording, with no mention of a
    // disk image and Quit as the only button.
    for (AppLocation elsewhere : {AppLocation::Translocated, AppLocation::Other}) {
        const auto alert = MoveAlertModel::make(elsewhere);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, QStringLiteral("Move Tavolune to Applications"));
        EXPECT_EQ(alert->informativeText, QStringLiteral("Tavolune needs to run from your Applications folder to "
                                                         "finish setting up. Move it there, then open it again."));
        EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("Quit")});
    }
    EXPECT_EQ(appLocationName(AppLocation::DiskImage), QStringLiteral("diskImage"));
    EXPECT_EQ(appLocationName(AppLocation::Translocated), QStringLiteral("translocated"));
}

// The menu is built from two inputs, the engine's phase and whether guests can be invited. The
// phase decides the status line and the third item, and the invite flag decides only whether the
// second item is enabled.
TEST(DockMenu, EachPhaseGivesItsStatusLineAndStartOrStop)
{
    using Kind = DockMenuModel::Kind;
    struct Case
    {
        // Empty when no phase is known, which must give the same menu as a phase string that is
        // not recognised.
        std::optional<QString> phase;
        QString status;
        Kind third;
        bool thirdEnabled;
    };
    // Stop is offered while the engine runs or is starting. Start is enabled only for "stopped"
    // and "failed"; during setup, during an update or with an unknown phase it is still shown, but
    // disabled.
    const Case cases[] = {
        {QStringLiteral("running"), QStringLiteral("Tavolune is running"), Kind::StopEngine, true},
        {QStringLiteral("starting"), QStringLiteral("Tavolune is starting\u2026"), Kind::StopEngine, true},
        {QStringLiteral("setting_up"), QStringLiteral("Setting up Tavolune\u2026"), Kind::StartEngine, false},
        {QStringLiteral("updating"), QStringLiteral("Updating the engine\u2026"), Kind::StartEngine, false},
        {QStringLiteral("stopped"), QStringLiteral("Tavolune is stopped"), Kind::StartEngine, true},
        {QStringLiteral("failed"), QStringLiteral("Tavolune couldn't start"), Kind::StartEngine, true},
        {std::nullopt, QStringLiteral("Engine status unknown"), Kind::StartEngine, false},
        // Phases compare exactly.
        {QStringLiteral("Running"), QStringLiteral("Engine status unknown"), Kind::StartEngine, false},
        {QStringLiteral(""), QStringLiteral("Engine status unknown"), Kind::StartEngine, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase.value_or(QStringLiteral("(none)")).toStdString());
        // Every phase is tried with both flag values, so the nine rows check eighteen menus. An
        // enabled invite item next to a stopped engine is therefore expected.
        for (bool canInvite : {false, true}) {
            const DockMenuModel model = DockMenuModel::make(c.phase, canInvite);
            const QString thirdTitle = c.third == Kind::StopEngine ? QStringLiteral("Stop Engine")
                                                                   : QStringLiteral("Start Engine");
            // The whole list is compared, so an extra, missing or reordered item fails as well as
            // a wrong title. The status line is never enabled.
            const std::vector<DockMenuModel::Item> expected = {
                {Kind::Status, c.status, false},
                {Kind::InviteGuests, QStringLiteral("Invite Guests\u2026"), canInvite},
                {c.third, thirdTitle, c.thirdEnabled},
            };
            EXPECT_EQ(model.items, expected) << "canInvite " << canInvite;
        }
    }
    // These strings are the method names the commands map to, so a changed spelling here is a
    // change to what the other side has to handle.
    EXPECT_EQ(dockCommandMethod(DockCommand::StartEngine), QStringLiteral("startEngine"));
    EXPECT_EQ(dockCommandMethod(DockCommand::StopEngine), QStringLiteral("stopEngine"));
    EXPECT_EQ(dockCommandMethod(DockCommand::InviteGuests), QStringLiteral("inviteGuests"));
}

// Six exact reason strings have a text of their own. A different case, an empty string, a value
// that is not a string, a null value and no answer at all fall back to the generic text.
TEST(SettingsAlert, TheClientsReasonPicksTheTextAndAnythingElseTheGenericOne)
{
    const QString generic = QStringLiteral(
        "Settings couldn't open from here. Try again once Tavolune has finished starting.");
    // The two last rows differ: QVariant() is an answer that holds nothing, while nullopt means no
    // answer came.
    const std::pair<std::optional<QVariant>, QString> cases[] = {
        {QVariant(QStringLiteral("signin")),
         QStringLiteral("Settings open after you choose how to use Tavolune. Finish the step on this screen first.")},
        {QVariant(QStringLiteral("offline")),
         QStringLiteral("Settings open once Tavolune reaches its engine. Reconnect from this screen first.")},
        {QVariant(QStringLiteral("setup")), QStringLiteral("Settings open once the first-time setup is finished. "
                                                           "Finish the steps on this screen first.")},
        {QVariant(QStringLiteral("joining")), QStringLiteral("Settings aren't available while you join a mix. Finish "
                                                             "joining on this screen, or go back.")},
        {QVariant(QStringLiteral("unreadable")), QStringLiteral("Your saved settings couldn't be read, so Settings "
                                                                "can't open yet. Use Try again on this screen.")},
        {QVariant(QStringLiteral("covered")), QStringLiteral("Close this page to open Settings.")},
        {QVariant(QStringLiteral("SignIn")), generic},
        {QVariant(QStringLiteral("")), generic},
        {QVariant(false), generic},
        {QVariant(), generic},
        {std::nullopt, generic},
    };
    for (const auto &[answer, text] : cases) {
        SCOPED_TRACE(answer ? answer->toString().toStdString() : "(no answer)");
        EXPECT_EQ(AppDelegate::settingsFailureText(answer), text);
    }
    // Only the end of the address is fixed here, so its host can change without touching this
    // test.
    EXPECT_TRUE(AppDelegate::supportAddress().endsWith(QStringLiteral("/support")));
}

TEST(WindowPlacement, TheMinimumSizeFitsTheScreenAndComesBackOnALargerOne)
{
    // The margins stand for a 28 point title bar above the content. The minimum content size is
    // 912 x 600, cut down to what the screen leaves once the margins are taken off, each dimension
    // by itself.
    const QMargins titleBar(0, 28, 0, 0);
    EXPECT_EQ(fittedMinimumContentSize(std::nullopt, titleBar), QSize(912, 600));
    // The width drops from 912 to the screen's 800, and the height is 528 - 28 = 500.
    EXPECT_EQ(fittedMinimumContentSize(QRect(0, 0, 800, 528), titleBar), QSize(800, 500));
    // Only the height is short: 1000 holds the 912, but 600 - 28 = 572.
    EXPECT_EQ(fittedMinimumContentSize(QRect(0, 0, 1000, 600), titleBar), QSize(912, 572));
    EXPECT_EQ(fittedMinimumContentSize(QRect(0, 25, 2560, 1415), titleBar), QSize(912, 600));
}

TEST(WindowPlacement, TheDefaultFrameIsCentredAndClampedToTheMainScreen)
{
    // The default content is 1280 x 720, so with this title bar the frame is 748 high. On 1440 x
    // 900 the origin is (1440 - 1280) / 2 = 80 and (900 - 748) / 2 = 76. In the last case, without
    // margins, the halves are 80.5 and 90.5, rounded to 81 and 91, and the screen's own left edge
    // of 10 is added.
    const QMargins titleBar(0, 28, 0, 0);
    // No screen at all: centred in the assumed 1440 x 900.
    EXPECT_EQ(defaultFrame(std::nullopt, titleBar), QRect(80, 76, 1280, 748));
    // Too small a screen: the whole visible frame.
    EXPECT_EQ(defaultFrame(QRect(0, 25, 1200, 700), titleBar), QRect(0, 25, 1200, 700));
    // Halves round away from zero.
    EXPECT_EQ(defaultFrame(QRect(10, 0, 1441, 901), QMargins()), QRect(10 + 81, 91, 1280, 720));
}

// The strip is the top 28 points of the saved frame, the part a user can drag. A screen accepts
// the frame only if it shows the strip's full height and enough of its width; otherwise the
// fallback is used.
TEST(WindowPlacement, ASavedFrameIsRestoredOnlyWhereItsTitleBarShows)
{
    const QRect fallback(80, 76, 1280, 748);
    const QRect main(0, 0, 1440, 900);
    const int titleBar = 28;
    struct Case
    {
        const char *what;
        QRect saved;
        std::vector<QRect> screens;
        QRect expected;
    };
    // On the 1440 wide screen a frame at x 1380 shows 60 points of its strip and is refused, while
    // one at 1340 shows 100 and is kept. A strip only 80 wide is kept when all of it shows, and
    // refused at x 1400, where 40 points show. At y -10 just 18 of the 28 points of height are
    // left.
    const Case cases[] = {
        {"on the screen", QRect(100, 100, 1280, 748), {main}, QRect(100, 100, 1280, 748)},
        {"on a display no longer connected", QRect(3000, 100, 1280, 748), {main}, fallback},
        // Only 60 points of the strip's width are on the screen.
        {"sixty points of the strip", QRect(1380, 100, 1280, 748), {main}, fallback},
        {"a hundred points of the strip", QRect(1340, 100, 1280, 748), {main}, QRect(1340, 100, 1280, 748)},
        // The strip's top is above the screen: its shown part is lower than the strip.
        {"the strip cut at the top", QRect(100, -10, 1280, 748), {main}, fallback},
        {"a second screen accepts it",
         QRect(1500, 100, 1280, 748),
         {main, QRect(1440, 0, 1920, 1080)},
         QRect(1500, 100, 1280, 748)},
        // Accepted, then no taller than the screen and its top inside it.
        {"taller than the screen", QRect(100, 300, 1280, 1000), {main}, QRect(100, 0, 1280, 900)},
        {"a narrow strip wholly shown", QRect(1350, 100, 80, 300), {main}, QRect(1350, 100, 80, 300)},
        {"a narrow strip partly shown", QRect(1400, 100, 80, 300), {main}, fallback},
        {"no screen", QRect(100, 100, 1280, 748), {}, fallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(restoredFrame(c.saved, titleBar, c.screens, fallback), c.expected);
    }
    // With nothing saved, the fallback comes back unchanged even though a screen is present.
    EXPECT_EQ(restoredFrame(std::nullopt, titleBar, {main}, fallback), fallback);
    // Without a title bar no screen accepts a frame.
    EXPECT_EQ(restoredFrame(QRect(100, 100, 1280, 748), 0, {main}, fallback), fallback);
}
