// The run's engine as one world, seen through the window: the counts every screen shows agree with
// the library, a new mix and a rebuilt one show one name everywhere, and a playing mix is built on
// until its length limit.
#include "run_fixture.h"

#include "main/boot.h"
#include "main/root_gate.h"
#include "widgets/home/home_shelf.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "services/engine_link/websocket_service.h"
#include "standin_library.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/mix_deck/mix_deck.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <map>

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

namespace {

/// The same world, kept in a data folder between the engine's runs.
class KeptWorldRun : public StandinWorldRun
{
protected:
    KeptWorldRun() { engineExtra << QStringLiteral("--data-dir") << world.path(QStringLiteral("engine-data")); }

    /// Stops the engine and starts it again on its ports; answers once the window found it again.
    void restartEngine()
    {
        RootGate *gate = &root()->clientView()->app()->rootGate()->gate();
        int hydrations = 0;
        const QMetaObject::Connection counted =
            QObject::connect(gate, &RootGate::hydrated, gate, [&hydrations] { ++hydrations; });
        ASSERT_NO_FATAL_FAILURE(startEngine(enginePort, engineImagePort));
        const bool back = waitUntil([&] { return hydrations > 0; }, 60000);
        QObject::disconnect(counted);
        ASSERT_TRUE(back) << "the window never reconnected";
    }

    /// The library page's song list, once it shows rows.
    BrowseListView *libraryList()
    {
        BrowseListView *found = nullptr;
        waitUntil(
            [&] {
                for (BrowseListView *list : root()->findChildren<BrowseListView *>())
                    if (list->isVisible() && list->browseModel()->rowCount() > 0)
                        found = list;
                return found != nullptr;
            },
            30000);
        return found;
    }

    /// The count Home's "All my music" tile shows.
    QString allMyMusic()
    {
        for (ShelfTileFace *face : root()->findChildren<ShelfTileFace *>())
            if (face->isVisible() && face->accessibleName() == QStringLiteral("All my music"))
                return face->countLine();
        return {};
    }

    /// The value "What can play" shows for `stage`, opened from the library page as the user does.
    std::map<QString, QString> whatCanPlay(const QStringList &stages)
    {
        std::map<QString, QString> values;
        [&] { ASSERT_NO_FATAL_FAILURE(clickKey("library_curation_eligible_pool_entry")); }();
        waitUntil(
            [&] {
                values.clear();
                for (QWidget *top : QApplication::topLevelWidgets())
                    for (const QString &stage : stages)
                        if (auto *label = top->findChild<QLabel *>(QStringLiteral("eligible_pool_value_") + stage);
                            label && label->isVisible() && label->text() != QStringLiteral("Unknown"))
                            values[stage] = label->text();
                return values.size() == static_cast<std::size_t>(stages.size());
            },
            30000);
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QDialog *dialog : top->findChildren<QDialog *>())
                if (dialog->isVisible() && dialog->findChild<QWidget *>(QStringLiteral("eligible_pool_sheet")))
                    dialog->reject();
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
        WidgetHarness::flush();
        return values;
    }
};

} // namespace

TEST_F(KeptWorldRun, AHiddenSongStaysHiddenAfterARestartTheSetlistListsWhatPlayedAndANewMixHasNoTheme)
{
    qint64 playable = 0;
    for (const auto &s : library.songs())
        playable += s.isMainReady && !s.hidden ? 1 : 0;
    ASSERT_EQ(playable, static_cast<qint64>(std::count_if(library.songs().begin(), library.songs().end(),
                                                          [](const auto &s) { return s.isMainReady; })))
        << "nothing is hidden in a library the user has not touched";
    const auto &road = library.playlist("Road")->clipIds;

    ASSERT_NO_FATAL_FAILURE(startAsANewUser());
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    ASSERT_NO_FATAL_FAILURE((void)waitForNumbers(QStringLiteral("library_curation_library_summary"), {kSongs}));

    // The user hides a song of the chosen playlist ("Road") that the list shows.
    BrowseListView *list = libraryList();
    ASSERT_TRUE(list);
    QString hidden;
    for (int row = 0; row < list->browseModel()->rowCount() && hidden.isEmpty(); ++row) {
        const QString id = list->browseModel()->rowAt(row).clipId;
        const auto *song = library.song(id.toStdString());
        if (song && song->isMainReady && std::find(road.begin(), road.end(), id.toStdString()) != road.end())
            hidden = id;
    }
    ASSERT_FALSE(hidden.isEmpty()) << "a song of Road is among the rows shown";
    // Hidden as the row's hide action asks the engine to, and the list asked again.
    WebSocketService *link = root()->clientView()->client().link();
    ASSERT_TRUE(link);
    const json::object answer = QCoro::waitFor(link->sendRequest(
        json::object{{"action", "set_clip_hidden"}, {"clip_id", hidden.toStdString()}, {"hidden", true}}));
    ASSERT_EQ(jsonString(answer, "status"), "success") << encodeJson(answer);
    QCoro::waitFor(stores().queryLibrary->refresh());
    ASSERT_TRUE(waitUntil([&] { return list->browseModel()->rowOf(hidden) < 0; }, 30000)) << "the list leaves it out";

    // The engine stops and starts again where it was.
    ASSERT_NO_FATAL_FAILURE(restartEngine());

    // The library asked anew leaves it out, and its count with it.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-library"));
    QCoro::waitFor(stores().queryLibrary->refresh());
    const QString listed = waitForNumbers(QStringLiteral("library_curation_library_summary"), {kSongs - 1});
    EXPECT_TRUE(numbersIn(listed).contains(kSongs - 1)) << listed.toStdString();
    list = libraryList();
    ASSERT_TRUE(list);
    EXPECT_LT(list->browseModel()->rowOf(hidden), 0);

    // "What can play" counts it among the hidden songs of the chosen playlists, and in the library.
    const auto values = whatCanPlay({QStringLiteral("catalog"), QStringLiteral("hidden")});
    EXPECT_EQ(values.count(QStringLiteral("catalog")) ? values.at(QStringLiteral("catalog")) : QString(),
              QString::number(kSongs))
        << "\"Songs in your library\" still includes it";
    EXPECT_EQ(values.count(QStringLiteral("hidden")) ? values.at(QStringLiteral("hidden")) : QString(),
              QStringLiteral("−1"))
        << "\"Minus hidden songs\"";

    // Home's "All my music" leaves it out.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-home"));
    QString allMusic;
    EXPECT_TRUE(waitUntil(
        [&] {
            allMusic = allMyMusic();
            return numbersIn(allMusic).contains(playable - 1);
        },
        30000))
        << "All my music: " << allMusic.toStdString() << ", expected " << playable - 1;

    // The mix plays past a few of its sections; the setlist lists their songs.
    ASSERT_NO_FATAL_FAILURE(play());
    MixStore *mix = stores().mixStore;
    link = root()->clientView()->client().link();
    ASSERT_TRUE(link);
    std::vector<std::string> played;
    for (std::size_t section : {0u, 1u, 2u}) {
        const MixSegments segments = mix->segments();
        ASSERT_TRUE(segments && segments->size() > section);
        const auto &at = *segments->at(section);
        if (section > 0) {
            link->sendTransportSeekDownbeat(at.startDownbeat + 0.5);
        }
        ASSERT_TRUE(waitUntil(
            [&] {
                const double now = mix->playback().currentDownbeat;
                return mix->playback().isPlaying && now >= at.startDownbeat && now < at.endDownbeat();
            },
            30000))
            << "section " << section;
        if (played.empty() || played.back() != at.instrumentalClipId)
            played.push_back(at.instrumentalClipId);
    }
    ASSERT_NO_FATAL_FAILURE(clickKey("shell-settings-gear"));
    ASSERT_NO_FATAL_FAILURE(clickKey("export_setlist_button"));
    QString subtitle;
    ASSERT_TRUE(waitUntil(
        [&] {
            subtitle = textsUnder(QStringLiteral("setlist_subtitle")).trimmed();
            return subtitle.contains(QStringLiteral(" saved to "));
        },
        30000));
    EXPECT_TRUE(subtitle.startsWith(QString::number(played.size()) + QStringLiteral(" song"))) << subtitle.toStdString();
    QString path = subtitle.section(QStringLiteral(" saved to "), 1);
    path.chop(1); // the sentence's full stop
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString written = QString::fromUtf8(file.readAll());
    qsizetype from = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const auto *song = library.song(played[i]);
        ASSERT_TRUE(song) << played[i];
        const QString line = QString::number(i + 1) + QStringLiteral(". ") + QString::fromStdString(*song->title);
        const qsizetype at = written.indexOf(line, from);
        EXPECT_GE(at, 0) << line.toStdString() << " in order in\n" << written.toStdString();
        from = std::max(from, at);
    }
    for (QWidget *top : QApplication::topLevelWidgets())
        if (QWidget *done = top->findChild<QWidget *>(QStringLiteral("setlist_done")); done && done->isVisible())
            ui.click(done);

    // A theme for this mix, then a new mix: Home's chip shows no theme for it.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-home"));
    ASSERT_NO_FATAL_FAILURE(clickKey("cmc-theme"));
    auto *field = waitForChild<QLineEdit>("mix-config-theme-field");
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("harbour at dusk"));
    ASSERT_NO_FATAL_FAILURE(clickKey("mix-config-theme-apply"));
    // The card is built anew as the mix changes: the chip is looked up at each read.
    const auto chipText = [&] {
        auto *chip = root()->findChild<QToolButton *>(QStringLiteral("cmc-theme"));
        return chip && chip->isVisible() ? chip->text() : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return chipText() == QStringLiteral("✦ harbour at dusk"); }, 30000))
        << chipText().toStdString();
    const QString first = mix->mixName().value_or(QString());
    ASSERT_NO_FATAL_FAILURE(clickKey("home-playlist-shelf-mix-Late Night"));
    ASSERT_NO_FATAL_FAILURE(clickKey("mix_now_or_blend_start_fresh"));
    ASSERT_TRUE(waitUntil([&] { return mix->mixName() && *mix->mixName() != first; }, 30000));
    // The new mix opens on the mix page; Home is where the chip is.
    ASSERT_NO_FATAL_FAILURE(clickKey("nav-tab-home"));
    EXPECT_TRUE(waitUntil([&] { return chipText().startsWith(QStringLiteral("◌")); }, 30000))
        << "the new mix's chip: " << chipText().toStdString();
}
