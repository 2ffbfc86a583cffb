// The product as the run command starts it: playing, the library, and a sign-in that outlives a restart.
#include "run_world.h"

#include "main/boot.h"
#include "standin_library.h"
#include "state/account/account_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/wait.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/mix_deck/mix_deck.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QToolButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

namespace {

/// Every line of the client's session logs below `root`.
QStringList sessionLogLines(const QString &root)
{
    QStringList lines;
    QDirIterator files(root, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.fileName().contains(QStringLiteral("/app_log/")) && file.open(QIODevice::ReadOnly))
            lines << QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    return lines;
}

class ProductRun : public ProgramRun
{};

} // namespace

TEST_F(ProductRun, TheLibraryListsPlayRunsAtTheMixsTempoAndASignInOutlivesARestart)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // A newcomer: this computer plays the music, and no account yet.
    ASSERT_NO_FATAL_FAILURE(clickKey("arrival-role-host"));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-guest"));

    // The library: the stand-in's songs, in its order.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    auto *list = waitForChild<BrowseListView>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitUntil([&] { return list->browseModel()->rowCount() > 0; }, 30000));
    const standin::StandinLibrary library;
    EXPECT_TRUE(library.song(list->browseModel()->rowAt(0).clipId.toStdString()))
        << list->browseModel()->rowAt(0).clipId.toStdString();

    // Play on the Live Mix page.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-mix"));
    auto *play = waitForChild<DeckPlayButton>("transportButton");
    ASSERT_TRUE(play);
    auto *playhead = root()->findChild<PlayheadController *>();
    ASSERT_TRUE(playhead && playhead->downbeat());
    MixStore *mix = root()->clientView()->client().stores().mixStore;
    ASSERT_TRUE(mix);
    // The user presses Play once the mix shows and the button offers it.
    ASSERT_TRUE(waitUntil([&] { return mix->segments() && !play->off() && play->label() == QStringLiteral("Play"); },
                          30000))
        << play->label().toStdString() << (play->off() ? " (off)" : "");
    // A tip that showed took the press for itself (it goes with it): the user presses again.
    bool tipTook = press(play);
    if (tipTook && !waitUntil([&] { return play->showsPause(); }, 2000))
        tipTook = press(play);
    ASSERT_TRUE(waitUntil([&] { return play->showsPause(); }, 2000))
        << "the deck says playing within 2 s; it says " << play->label().toStdString() << "; on top: "
        << [&] {
               QWidget *top = root()->childAt(play->mapTo(root(), play->rect().center()));
               std::string chain;
               for (; top; top = top->parentWidget())
                   chain += top->objectName().toStdString() + "/" + top->metaObject()->className() + " < ";
               return chain;
           }();

    // Five seconds of playing: the deck keeps saying so while the shown playhead runs at the tempo.
    QElapsedTimer clock;
    clock.start();
    const double from = playhead->downbeat()->value();
    bool stopped = false;
    bool shotLater = false;
    render(root(), QStringLiteral("live-mix-playing-1"));
    waitUntil(
        [&] {
            stopped = stopped || !play->showsPause();
            if (!shotLater && clock.elapsed() >= 4000) {
                shotLater = true;
                render(root(), QStringLiteral("live-mix-playing-2"));
            }
            return stopped || clock.elapsed() >= 5000;
        },
        10000);
    const double minutes = static_cast<double>(clock.elapsed()) / 60000.0;
    const double advanced = playhead->downbeat()->value() - from;
    EXPECT_FALSE(stopped) << "the deck went back to paused while the mix played";
    const double bpm = mix->playback().bpm;
    EXPECT_GT(bpm, 0);
    EXPECT_NEAR(advanced / (bpm * minutes / 4), 1.0, 0.15)
        << advanced << " downbeats in " << minutes << " min at " << bpm << " bpm";

    (void)press(play);
    ASSERT_TRUE(waitUntil([&] { return !play->showsPause(); }, 5000));
    EXPECT_FALSE(mix->playback().isPlaying);

    // The log sync ships the session's log to the services address, the pack program's. It ships at
    // once when the system suspends the program, rather than at the next minute's tick.
    emit qApp->applicationStateChanged(Qt::ApplicationSuspended);
    EXPECT_FALSE(services.waitForLine([](const QString &line) {
                             return line.startsWith(QStringLiteral("log uploads arrive at http://127.0.0.1:"));
                         }).isEmpty())
        << "no log upload reached the pack program";
    emit qApp->applicationStateChanged(Qt::ApplicationActive);

    QStringList linkErrors;
    for (const QString &line : sessionLogLines(world.path(QString())))
        if (line.contains(QStringLiteral("\"level\":\"error\"")))
            linkErrors << line;
    EXPECT_TRUE(linkErrors.isEmpty()) << linkErrors.join(u'\n').toStdString();

    // Sign in with an emailed code, as a user of the run reads it off the account stand-in.
    ASSERT_NO_FATAL_FAILURE(clickKey("shell-settings-gear"));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-convert"));
    const QString email = QStringLiteral("you@example.com");
    auto *emailField = waitForChild<QLineEdit>("account-gate-email-field");
    ASSERT_TRUE(emailField);
    emailField->setText(email);
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-send-code"));
    const QString mailed = accounts.waitForLine(
        [&](const QString &line) { return line.startsWith(QStringLiteral("sign-in code for ") + email + u':'); });
    ASSERT_FALSE(mailed.isEmpty()) << "the account stand-in printed no code";
    auto *codeField = waitForChild<QLineEdit>("account-gate-code-field");
    ASSERT_TRUE(codeField);
    codeField->setText(mailed.section(u' ', -1));
    ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-verify"));
    ASSERT_TRUE(waitForChild<QWidget>("account-sign-out")) << "signed in, the settings offer to sign out";

    // The program ends and starts again: the account is still signed in.
    program.reset();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const AppStores &again = root()->clientView()->client().stores();
    AccountStore *account = again.accountStore;
    ASSERT_TRUE(account && again.mixStore);
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(again.mixStore->segments()); }, 30000)) << "the engine's mix shows again";
    EXPECT_TRUE(waitUntil([&] { return account->status() == AccountStatus::SignedIn; }, 30000))
        << "status " << static_cast<int>(account->status());
    // A tip that showed took the press for itself: the user presses again.
    for (int presses = 0; presses < 3; ++presses) {
        auto *gear = waitForChild<QWidget>("shell-settings-gear");
        ASSERT_TRUE(gear);
        if (!press(gear) || waitUntil([&] { return ui.shows(QStringLiteral("shell-settings-panel"), root()); }))
            break;
    }
    EXPECT_TRUE(waitForChild<QWidget>("account-sign-out"))
        << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
}
