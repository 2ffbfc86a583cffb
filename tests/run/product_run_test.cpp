// The product as the run command starts it: the library lists, play runs at the mix's tempo, and a
// sign-in outlives a restart of the program.
#include "run_fixture.h"

#include "main/boot.h"
#include "main_window.h"
#include "single_instance.h"
#include "tavolune_program.h"
#include "widgets/tavolune_app.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QToolButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using ProductRun = RunFixture;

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
    (void)press(play);
    ASSERT_TRUE(waitUntil([&] { return play->showsPause(); }, 30000))
        << "the deck says playing; it says " << play->label().toStdString() << "; on top: "
        << [&] {
               QWidget *top = root()->childAt(play->mapTo(root(), play->rect().center()));
               std::string chain;
               for (; top; top = top->parentWidget())
                   chain += top->objectName().toStdString() + "/" + top->metaObject()->className() + " < ";
               return chain;
           }();

    // Seconds of playing: the deck keeps saying so while the engine's position runs at the tempo,
    // timed by the program's own clock. Each stamped reading of the position was taken by the engine
    // between the program sending its request and reading the reply (`sampleRoundTripMs` before
    // `sampleReceivedAtMs`), so two readings bound the engine's time between them however late a
    // loaded machine handles them.
    struct Reading
    {
        double downbeat;
        double bpm;
        std::int64_t receivedAtMs;
        std::int64_t roundTripMs;
    };
    std::vector<Reading> readings;
    const auto noteReading = [&] {
        const MixPlaybackFacts &p = mix->playback();
        if (p.isPlaying && p.sampleRoundTripMs > 0 && (readings.empty() || readings.back().receivedAtMs != p.sampleReceivedAtMs))
            readings.push_back({p.sampleDownbeat, p.sampleBpm, p.sampleReceivedAtMs, p.sampleRoundTripMs});
    };
    const QMetaObject::Connection watching = QObject::connect(mix, &MixStore::changed, mix, noteReading);
    const double shownFrom = playhead->downbeat()->value();
    bool stopped = false;
    bool shotLater = false;
    render(root(), QStringLiteral("live-mix-playing-1"));
    // Long enough that the readings' own uncertainty is a twentieth of the time between them.
    const auto spanMs = [&] { return readings.size() < 2 ? 0 : readings.back().receivedAtMs - readings.front().receivedAtMs; };
    const auto uncertaintyMs = [&] { return readings.empty() ? 0 : readings.front().roundTripMs + readings.back().roundTripMs; };
    const bool enough = waitUntil(
        [&] {
            stopped = stopped || !play->showsPause();
            if (!shotLater && spanMs() >= 4000) {
                shotLater = true;
                render(root(), QStringLiteral("live-mix-playing-2"));
            }
            return stopped || (spanMs() >= 5000 && spanMs() >= 20 * uncertaintyMs());
        },
        60000);
    QObject::disconnect(watching);
    EXPECT_FALSE(stopped) << "the deck went back to paused while the mix played";
    ASSERT_TRUE(enough) << readings.size() << " readings over " << spanMs() << " ms, round trips " << uncertaintyMs()
                        << " ms";
    const Reading &first = readings.front();
    const Reading &last = readings.back();
    const double advanced = last.downbeat - first.downbeat;
    // The engine's time between the readings, at least and at most (the stamps are whole milliseconds).
    const double leastMs = static_cast<double>((last.receivedAtMs - last.roundTripMs - 1) - (first.receivedAtMs + 1));
    const double mostMs = static_cast<double>((last.receivedAtMs + 1) - (first.receivedAtMs - first.roundTripMs - 1));
    const double slowest = std::min(first.bpm, last.bpm);
    const double fastest = std::max(first.bpm, last.bpm);
    ASSERT_GT(slowest, 0);
    // Downbeats of four beats; the engine's positions come rounded to thousandths.
    EXPECT_GE(advanced, slowest * leastMs / 240000.0 - 0.01)
        << advanced << " downbeats in " << leastMs << "–" << mostMs << " ms at " << slowest << " bpm";
    EXPECT_LE(advanced, fastest * mostMs / 240000.0 + 0.01)
        << advanced << " downbeats in " << leastMs << "–" << mostMs << " ms at " << fastest << " bpm";
    // The shown playhead follows: it moved on with the music and shows where the engine is.
    EXPECT_GT(playhead->downbeat()->value(), shownFrom);
    EXPECT_TRUE(waitUntil([&] {
        const MixPlaybackFacts &p = mix->playback();
        return std::abs(playhead->downbeat()->value() - p.sampleDownbeat) < PlayheadController::kJumpDownbeats + 1;
    }, 10000)) << "shown " << playhead->downbeat()->value() << ", engine " << mix->playback().sampleDownbeat;

    (void)press(play);
    ASSERT_TRUE(waitUntil([&] { return !play->showsPause(); }, 30000));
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

    ASSERT_NO_FATAL_FAILURE(signInWithEmailCode(QStringLiteral("you@example.com")));

    // The program ends and starts again: the account is still signed in.
    program.reset();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const AppStores &again = root()->clientView()->client().stores();
    AccountStore *account = again.accountStore;
    ASSERT_TRUE(account && again.mixStore);
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(again.mixStore->segments()); }, 30000)) << "the engine's mix shows again";
    EXPECT_TRUE(waitUntil([&] { return account->status() == AccountStatus::SignedIn; }, 30000))
        << "status " << static_cast<int>(account->status());
    auto *gear = waitForChild<QWidget>("shell-settings-gear");
    ASSERT_TRUE(gear);
    (void)press(gear);
    EXPECT_TRUE(waitForChild<QWidget>("account-sign-out"))
        << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
}
