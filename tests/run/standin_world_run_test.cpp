// The run's engine as one world, seen through the window: the counts every screen shows agree with
// the library, a new mix and a rebuilt one show one name everywhere, and a playing mix is built on
// until its length limit.
#include "run_fixture.h"

#include "main/boot.h"
#include "services/engine_link/websocket_service.h"
#include "standin_library.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/mix_deck/mix_deck.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

#include <set>

namespace {

constexpr int kSongs = 2000;

class StandinWorldRun : public RunFixture
{
protected:
    // A small library, and mixes that stop at six sections, so the limit is reached in a test's time.
    StandinWorldRun() { engineExtra = {"--library-songs", QString::number(kSongs), "--mix-limit", "6"}; }

    [[nodiscard]] const AppStores &stores() const { return root()->clientView()->client().stores(); }

    /// The whole numbers a text shows, grouping marks left out.
    static std::set<qint64> numbersIn(const QString &text)
    {
        std::set<qint64> out;
        static const QRegularExpression number(QStringLiteral("\\d[\\d,]*"));
        for (auto it = number.globalMatch(text); it.hasNext();)
            out.insert(it.next().captured().remove(u',').toLongLong());
        return out;
    }

    /// The text of every label below the control `key`, found in any window of the program.
    QString textsUnder(const QString &key)
    {
        QString all;
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QWidget *w : top->findChildren<QWidget *>(key))
                if (w->isVisible()) {
                    if (auto *label = qobject_cast<QLabel *>(w))
                        all += label->text() + u'\n';
                    for (QLabel *label : w->findChildren<QLabel *>())
                        all += label->text() + u'\n';
                }
        return all;
    }

    /// Waits until the labels under `key` show every number of `wanted`; answers what they show.
    QString waitForNumbers(const QString &key, const std::set<qint64> &wanted)
    {
        QString shown;
        waitUntil(
            [&] {
                shown = textsUnder(key);
                const std::set<qint64> numbers = numbersIn(shown);
                return std::includes(numbers.begin(), numbers.end(), wanted.begin(), wanted.end());
            },
            30000);
        return shown;
    }

    void startAsANewUser()
    {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(clickKey("arrival-role-host"));
        ASSERT_NO_FATAL_FAILURE(clickKey("account-gate-guest"));
    }

    /// Presses the deck's Play once the mix shows, as the user does, until the deck says it plays.
    void play()
    {
        ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-mix"));
        auto *button = waitForChild<DeckPlayButton>("transportButton");
        ASSERT_TRUE(button);
        MixStore *mix = stores().mixStore;
        ASSERT_TRUE(waitUntil(
            [&] { return mix->segments() && !button->off() && button->label() == QStringLiteral("Play"); }, 30000));
        (void)press(button);
        ASSERT_TRUE(waitUntil([&] { return button->showsPause() && mix->playback().isPlaying; }, 30000));
    }

    /// Every place that names the open mix names `name`.
    void expectNamedEverywhere(const QString &name)
    {
        MixStore *mix = stores().mixStore;
        MixStatusStore *status = stores().mixStatus;
        EXPECT_TRUE(waitUntil([&] { return mix->mixName() == name && status->status().mixName == name; }, 30000))
            << "deck " << mix->mixName().value_or(QStringLiteral("(none)")).toStdString() << ", status "
            << status->status().mixName.value_or(QStringLiteral("(none)")).toStdString();
        ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-home"));
        EXPECT_TRUE(waitUntil([&] { return textsUnder(QStringLiteral("cmc-name")).contains(name); }, 30000))
            << "Home's mix card: " << textsUnder(QStringLiteral("cmc-name")).toStdString();
        EXPECT_TRUE(waitForChild<QWidget>(qPrintable(QStringLiteral("home-recent-mix-current-") + name)))
            << "Recent mixes marks it current; keys: " << WidgetHarness::keysBelow(root()).join(u' ').toStdString();
    }

    const standin::StandinLibrary library{kSongs};
};

} // namespace

TEST_F(StandinWorldRun, TheLibrarysCountAndWhatHomeAndWhatCanPlayReadAgreeWithTheLibrary)
{
    qint64 mixReady = 0;
    qint64 hidden = 0;
    qint64 playable = 0;
    for (const auto &s : library.songs()) {
        mixReady += s.isMixReady ? 1 : 0;
        hidden += s.hidden ? 1 : 0;
        playable += s.isMainReady && !s.hidden ? 1 : 0;
    }
    const auto &road = library.playlist("Road")->clipIds;
    qint64 roadHidden = 0;
    qint64 roadResident = 0;
    for (const std::string &id : road) {
        roadHidden += library.song(id)->hidden ? 1 : 0;
        roadResident += library.song(id)->isMainReady && !library.song(id)->hidden ? 1 : 0;
    }
    const qint64 roadSongs = static_cast<qint64>(road.size());

    ASSERT_NO_FATAL_FAILURE(startAsANewUser());
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    const QString listed = waitForNumbers(QStringLiteral("library_curation_library_summary"), {kSongs - hidden});
    EXPECT_TRUE(numbersIn(listed).contains(kSongs - hidden)) << "hidden songs are left out: " << listed.toStdString();

    // What Home's library card and "What can play" read, as the engine's answers left it.
    const ReadinessStore *readiness = stores().readiness;
    MixStatusStore *status = stores().mixStatus;
    ASSERT_TRUE(waitUntil([&] { return readiness->rollup().ready && status->hasStatus(); }, 30000));
    EXPECT_EQ(readiness->rollup().total, kSongs);
    EXPECT_EQ(readiness->rollup().mixReady, mixReady);
    EXPECT_EQ(readiness->rollup().mainReady, playable);
    EXPECT_EQ(status->status().playableCount, playable) << "Home's All my music";
    const PoolCollectionStatus main = status->poolFor(QStringLiteral("main"));
    EXPECT_EQ(main.clipCount, roadSongs);
    EXPECT_EQ(main.hiddenExcluded, roadHidden);
    EXPECT_EQ(status->status().residency.residentMain, roadResident);
    EXPECT_TRUE(status->poolFor(QStringLiteral("vocals")).reportsInstrumentalExcluded);
}

TEST_F(StandinWorldRun, ANewMixAndARebuiltOneShowOneNameEverywhereAndAPlayingMixGrowsToItsLimit)
{
    ASSERT_NO_FATAL_FAILURE(startAsANewUser());
    ASSERT_NO_FATAL_FAILURE(play());
    MixStore *mix = stores().mixStore;
    const QString first = mix->mixName().value_or(QString());
    ASSERT_FALSE(first.isEmpty());

    // "Start a new mix from Late Night" while the mix plays.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-home"));
    ASSERT_NO_FATAL_FAILURE(clickKey("home-playlist-shelf-mix-Late Night"));
    ASSERT_NO_FATAL_FAILURE(clickKey("mix_now_or_blend_start_fresh"));
    ASSERT_TRUE(waitUntil([&] { return mix->mixName() && *mix->mixName() != first; }, 30000));
    const QString fresh = *mix->mixName();
    EXPECT_TRUE(fresh.contains(QStringLiteral("Late Night"))) << fresh.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectNamedEverywhere(fresh));
    EXPECT_TRUE(waitForChild<QWidget>(qPrintable(QStringLiteral("home-recent-mix-") + first)))
        << "the previous mix is listed";

    // "Mix my music" with an opening song picked: the open mix is rebuilt to start with it.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    ASSERT_NO_FATAL_FAILURE(clickKey("start_with_chip"));
    QWidget *sheet = waitForChild<QWidget>("opener_picker_sheet");
    ASSERT_TRUE(sheet);
    BrowseListView *songs = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            songs = sheet->findChild<BrowseListView *>();
            return songs && songs->isVisible() && songs->browseModel()->rowCount() > 0;
        },
        30000));
    const QString seed = songs->browseModel()->rowAt(0).clipId;
    QTest::mouseClick(songs->viewport(), Qt::LeftButton, {}, songs->visualRect(songs->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, 10000)) << "the pick closes the picker";
    ASSERT_NO_FATAL_FAILURE(clickKey("library_mix_my_music"));
    ASSERT_NO_FATAL_FAILURE(clickKey("mix_rebuild_from_song_confirm"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const MixSegments segments = mix->segments();
            return segments && !segments->empty() && segments->front()->instrumentalClipId == seed.toStdString();
        },
        30000))
        << "the rebuilt mix opens with " << seed.toStdString();
    EXPECT_LT(mix->playback().currentDownbeat, 16.0) << "it starts again at its start";
    ASSERT_NO_FATAL_FAILURE(expectNamedEverywhere(fresh));

    // Played on past its first 56 downbeats, it keeps going until its six sections end.
    // The rebuilt mix starts playing once enough of it is built.
    ASSERT_TRUE(waitUntil([&] { return mix->playback().isPlaying; }, 60000));
    WebSocketService *link = root()->clientView()->client().link();
    ASSERT_TRUE(link);
    bool passedFirstEnd = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const MixSegments segments = mix->segments();
            if (mix->mixLimit() && mix->mixLimit()->atEnd)
                return true;
            passedFirstEnd = passedFirstEnd || (mix->playback().isPlaying && mix->playback().currentDownbeat > 56.5);
            // The user skips to just before the end of what is built.
            if (segments && !segments->empty() && mix->playback().isPlaying
                && mix->playback().currentDownbeat < segments->back()->endDownbeat() - 2)
                link->sendTransportSeekDownbeat(segments->back()->endDownbeat() - 1);
            return false;
        },
        120000))
        << "the limit's end is reached";
    EXPECT_TRUE(passedFirstEnd) << "it played on past downbeat 56";
    EXPECT_EQ(mix->mixLimit()->compsegCount, 6);
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-mix"));
    EXPECT_TRUE(waitUntil(
        [&] { return textsUnder(QStringLiteral("live_mix_strip")).contains(QStringLiteral("This mix is at its length limit.")); },
        30000))
        << textsUnder(QStringLiteral("live_mix_strip")).toStdString();
}
