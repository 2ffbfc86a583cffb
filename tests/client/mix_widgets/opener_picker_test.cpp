/*
 * Exercises choosing a mix's opening song: the picker sheet, the re-pick sheet, the chip that
 * remembers a choice, and the "Start here" button. The fixture fakes the song browser and hands
 * the sheets their stores, clock and engine call through env(). A test starts a sheet as a
 * coroutine, flushes the event loop, clicks widgets found by object name, and flushes again before
 * it reads the FlowResult. The button tests replace the launch hooks with recorders, and the last
 * test puts the real hooks on a fake link to check the frames that go out.
 */
#include "widgets/opener_picker/opener_picker.h"

#include "state/mix/mix_status_store.h"

#include "state/library/playlist_store.h"

#include "client/library/fake_engine_calls.h"
#include "mix_widget_fixture.h"
#include "support/widgets/sheet_fakes.h"

#include <QLabel>

#include <qcoro/qcorosignal.h>

namespace {

/// The opener's sheets and controls on a window with a message bar host, the browser faked.
class OpenerPickerTest : public MixWidgetTest
{
protected:
    // The arguments are clip id, title and artist. A pick joins them the other way round, so c2
    // with "Red Sun" and "Bo" comes back labelled "Bo - Red Sun".
    OpenerPickerTest()
    {
        browse.addRow(QStringLiteral("c1"), QStringLiteral("Blue Sky"), QStringLiteral("Ann"));
        browse.addRow(QStringLiteral("c2"), QStringLiteral("Red Sun"), QStringLiteral("Bo"));
    }

    // Points into the fixture's own scope, clock, mix store and browser, so nothing built from it
    // may outlive the test. The engine call answers success without suspending, which keeps engine
    // timing out of these tests.
    [[nodiscard]] OpenerPickerEnv env()
    {
        return {&t.hostScope(), &t.clock(),
                [](json::object) -> QCoro::Task<json::object> { co_return json::object{{"status", "success"}}; },
                &t.mixStore(), browse.factory()};
    }

    /// A plain page under the message bar host.
    QWidget *page()
    {
        auto *content = new QWidget;
        showInWindow(content);
        return content;
    }

    // Each pair sets the clip id and the original index, and the other fields keep their defaults.
    // The index matters later: {"b", 3} is found on the sheet as opener_reselect_alt_3.
    [[nodiscard]] static std::vector<SecondaryMainView> offers(std::initializer_list<std::pair<const char *, int>> list)
    {
        std::vector<SecondaryMainView> out;
        for (const auto &[clip, index] : list) {
            SecondaryMainView v;
            v.toClipId = clip;
            v.originalIndex = index;
            out.push_back(v);
        }
        return out;
    }

    // An empty list of alternatives is valid and brings up the sheet's "no alternatives" text. The
    // label function builds "Song c" for clip c, which is also the label a picked alternative must
    // carry in its seed. "Road" is the scope that "search all" has to browse.
    [[nodiscard]] OpenerReselectRequest reselectRequest(std::vector<SecondaryMainView> alternatives)
    {
        OpenerReselectRequest r;
        r.offers = std::move(alternatives);
        r.currentLabel = QStringLiteral("Ann; Opening Song");
        r.labelFor = [](const SecondaryMainView &v) { return QStringLiteral("Song ") + QString::fromStdString(v.toClipId); };
        r.scopePlaylist = QStringLiteral("Road");
        return r;
    }

    // Its request list grows over a whole test, so tests that open the browser more than once read
    // requests.back(). Its query and filter read as null once the sheet's stores are gone.
    FakeBrowseSurface browse;
};

} // namespace

TEST_F(OpenerPickerTest, ThePickerGivesTheTappedSongAndItsStoresGoWithIt)
{
    QWidget *p = page();
    // The value is an optional inside an optional: the outer one is set when the flow returns, the
    // inner one when a song was chosen. Check both before reading the seed.
    FlowResult<std::optional<OpenerSeed>> result;
    auto sheet = showOpenerPickerSheet(p, env(), BrowseScope::ofPlaylist(QStringLiteral("Road")));
    auto flow = runFlow(std::move(sheet), result);
    WidgetHarness::flush();

    QWidget *panel = ui.find(QStringLiteral("opener_picker_sheet"));
    ASSERT_TRUE(panel);
    // 720 times 0.92 is 662.4 and the cast drops the fraction, so the panel must be 662 pixels
    // high.
    EXPECT_EQ(panel->height(), static_cast<int>(720 * 0.92));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("opener_picker_title"))->text(), QStringLiteral("Start the mix with…"));
    ASSERT_EQ(browse.requests.size(), 1u);
    // This refers to an entry inside the request list. Do not open another browser while it is in
    // use, since a growing list may move its entries.
    const BrowsePickRequest &asked = browse.requests.front();
    EXPECT_EQ(asked.scope, BrowseScope::ofPlaylist(QStringLiteral("Road")));
    EXPECT_EQ(asked.mixStore, &t.mixStore()) << "the mix store above the caller is handed down";
    EXPECT_EQ(asked.options.searchHint, QStringLiteral("Search by title or artist"));
    EXPECT_EQ(asked.options.emptyText,
              QStringLiteral("No songs yet. Add music from the Home tab and it will show up here."));
    EXPECT_FALSE(asked.options.bulkActions);
    EXPECT_FALSE(asked.options.filterChips);
    EXPECT_TRUE(asked.options.hideHidden);
    // An assertion, not an expectation, because the next lines index entries 0 and 4.
    ASSERT_EQ(asked.options.sortAxes.size(), 5u);
    EXPECT_EQ(asked.options.sortAxes[0].label, QStringLiteral("Recently added"));
    EXPECT_EQ(asked.options.sortAxes[4].label, QStringLiteral("Duration"));
    // Both stores must be alive here, otherwise the null checks at the end would pass without
    // proving that closing the sheet ended them.
    ASSERT_TRUE(browse.query && browse.filter);

    ui.click(ui.find(QStringLiteral("fake_row_c2")));
    WidgetHarness::flush();
    ASSERT_TRUE(result.done);
    ASSERT_TRUE(result.value && *result.value);
    EXPECT_EQ(**result.value, (OpenerSeed{QStringLiteral("c2"), QStringLiteral("Bo - Red Sun")}));
    EXPECT_FALSE(ui.shows(QStringLiteral("opener_picker_sheet")));
    EXPECT_FALSE(browse.query) << "the query store ends with the sheet";
    EXPECT_FALSE(browse.filter) << "the filter store ends with the sheet";
}

// Runs the three ways to end without a song through the same checks. Cancel and a tap outside
// finish with an empty choice, a failing browser finishes with an error, and in each case the
// sheet and both stores must be gone.
TEST_F(OpenerPickerTest, CancelATapOutsideAndAFailureGiveNothingAndEndTheStores)
{
    struct Case
    {
        const char *name;
        bool failing;
        std::function<void()> close;
    };
    // The failing case has nothing to click: its flow has already ended with the error by the time
    // close runs.
    const Case cases[] = {
        {"cancel", false, [this] { ui.click(ui.find(QStringLiteral("opener_picker_cancel"))); }},
        {"tap outside", false, [this] { ui.clickAt(QPoint(20, 10)); }},
        {"the browser fails", true, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *p = page();
        // Has to be set before the sheet is opened, because the browser is asked for while the
        // flow starts.
        browse.fail = c.failing;
        FlowResult<std::optional<OpenerSeed>> result;
        // Passes no engine call and no mix store, unlike env(), to cover a caller that has no mix
        // store above it.
        auto sheet = showOpenerPickerSheet(p, OpenerPickerEnv{&t.hostScope(), &t.clock(), {}, nullptr, browse.factory()},
                                           BrowseScope::wholeLibrary());
        auto flow = runFlow(std::move(sheet), result);
        WidgetHarness::flush();
        // The pointer is only compared with null, never followed: the store belongs to the sheet,
        // which may be closed already in the failing case.
        EXPECT_NE(browse.requests.back().mixStore, nullptr) << "without a mix store above, the sheet makes one";
        // Before close runs, the filter store is still alive in the two clickable cases and
        // already gone in the failing one.
        EXPECT_EQ(browse.filter.isNull(), c.failing);
        c.close();
        WidgetHarness::flush();
        ASSERT_TRUE(result.done);
        EXPECT_EQ(result.error != nullptr, c.failing);
        // False both when the flow threw and left no value and when it returned an empty choice,
        // so one line serves all three cases.
        EXPECT_FALSE(result.value && *result.value);
        EXPECT_FALSE(ui.shows(QStringLiteral("opener_picker_sheet")));
        EXPECT_FALSE(browse.query);
        EXPECT_FALSE(browse.filter);
    }
}

TEST_F(OpenerPickerTest, TheReselectSheetOffersTheAlternativesInOrder)
{
    QWidget *p = page();
    FlowResult<std::optional<OpenerSeed>> result;
    // The indexes run against the list order on purpose: b has index 3 and c has index 1. A sheet
    // that sorted by index would put c on top and fail the position check below.
    auto sheet = showOpenerReselectSheet(p, env(), reselectRequest(offers({{"b", 3}, {"c", 1}})));
    auto flow = runFlow(std::move(sheet), result);
    WidgetHarness::flush();

    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("opener_reselect_consequence"))->text(),
              QStringLiteral("The mix starts with Ann; Opening Song. Picking another song rebuilds it. Press Play "
                             "when you're ready."));
    EXPECT_TRUE(ui.shows(QStringLiteral("opener_reselect_song_header")));
    EXPECT_FALSE(ui.shows(QStringLiteral("opener_reselect_no_alternatives")));
    auto *first = ui.findAs<OpenerOption>(QStringLiteral("opener_reselect_alt_3"));
    auto *second = ui.findAs<OpenerOption>(QStringLiteral("opener_reselect_alt_1"));
    // Guards the calls on both pointers, as findAs may give null when the name or the type does
    // not match.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->title(), QStringLiteral("Song b"));
    EXPECT_LT(first->y(), second->y());
    ui.click(second);
    WidgetHarness::flush();
    ASSERT_TRUE(result.done && result.value && *result.value);
    // The clip id comes from the offer and the label from the request's label function, so the
    // seed carries "Song c" and not the browser's "artist - title" form.
    EXPECT_EQ(**result.value, (OpenerSeed{QStringLiteral("c"), QStringLiteral("Song c")}));
    EXPECT_FALSE(ui.shows(QStringLiteral("opener_reselect_sheet")));
}

// Covers a sheet opened from a sheet. A cancel in the inner picker returns control to the re-pick,
// while a pick there becomes the answer of the outer flow and closes both.
TEST_F(OpenerPickerTest, SearchingAllSongsClosesBothSheetsOnAPickAndOnlyItselfOnACancel)
{
    QWidget *p = page();
    FlowResult<std::optional<OpenerSeed>> result;
    auto sheet = showOpenerReselectSheet(p, env(), reselectRequest({}));
    auto flow = runFlow(std::move(sheet), result);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("opener_reselect_no_alternatives")));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("opener_reselect_no_alternatives"))->text(),
              QStringLiteral("No other song is ready to open this mix yet. Search your songs instead."));

    ui.click(ui.find(QStringLiteral("opener_reselect_search_all")));
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows(QStringLiteral("opener_picker_sheet")));
    EXPECT_EQ(browse.requests.back().scope, BrowseScope::ofPlaylist(QStringLiteral("Road")))
        << "the search browses the mix's source";
    ui.click(ui.find(QStringLiteral("opener_picker_cancel")));
    WidgetHarness::flush();
    // The outer flow must still be waiting here. Had the inner empty choice been passed on, done
    // would be true and the re-pick would have closed with no song.
    EXPECT_FALSE(result.done);
    EXPECT_TRUE(ui.shows(QStringLiteral("opener_reselect_sheet"))) << "cancelling the search keeps the re-pick open";

    // Searching a second time shows that the cancelled search left the re-pick usable.
    ui.click(ui.find(QStringLiteral("opener_reselect_search_all")));
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("fake_row_c1")));
    WidgetHarness::flush();
    ASSERT_TRUE(result.done && result.value && *result.value);
    EXPECT_EQ((*result.value)->clipId, QStringLiteral("c1"));
    EXPECT_FALSE(ui.shows(QStringLiteral("opener_picker_sheet")));
    EXPECT_FALSE(ui.shows(QStringLiteral("opener_reselect_sheet")));

    // Cancel answers none.
    FlowResult<std::optional<OpenerSeed>> cancelled;
    // A fresh flow with its own result, because the first one has finished and its value is
    // already set.
    auto again = showOpenerReselectSheet(p, env(), reselectRequest({}));
    auto flow2 = runFlow(std::move(again), cancelled);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("opener_reselect_cancel")));
    WidgetHarness::flush();
    ASSERT_TRUE(cancelled.done);
    EXPECT_FALSE(cancelled.value && *cancelled.value);
}

// Follows one opener through pick, cancelled pick and clear. The chip text, the clear button and
// the seed handed to the mix button have to change together.
TEST_F(OpenerPickerTest, TheOpeningSongChipKeepsAPickAndForgetsItOnClear)
{
    std::vector<MixButtonSpec> buttons;
    MixLaunchHooks hooks;
    // Copies the spec on every call, so the list holds one entry per button made. A new choice
    // shows up as a new last entry, which is why the checks read buttons.back().
    hooks.makeMixButton = [&buttons](const MixButtonSpec &spec, QWidget *parent) -> QWidget * {
        buttons.push_back(spec);
        return new QPushButton(spec.caption, parent);
    };
    auto *controls = new StartWithMixControls(env(), hooks);
    showInWindow(controls);
    // Looks the chip up again on each call, so the test holds no pointer to it across a change of
    // opener.
    const auto chip = [this] {
        return ui.findAs<QPushButton>(QStringLiteral("start_with_chip"))->property("fullText").toString();
    };
    EXPECT_EQ(chip(), QStringLiteral("Opening song: Auto"));
    EXPECT_FALSE(ui.shows(QStringLiteral("start_with_clear")));
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons.back().label, QStringLiteral("your music"));
    EXPECT_EQ(buttons.back().caption, QStringLiteral("Mix my music"));
    EXPECT_EQ(buttons.back().tooltip, QStringLiteral("Mix all your songs that can play"));
    EXPECT_TRUE(buttons.back().playlists.isEmpty());
    EXPECT_TRUE(buttons.back().prominent);
    EXPECT_FALSE(buttons.back().seed);
    EXPECT_TRUE(ui.shows(QStringLiteral("library_mix_my_music")));

    // Without a playlist to narrow it, the chip browses the whole library, which matches the empty
    // playlist list in the button's spec.
    ui.click(ui.find(QStringLiteral("start_with_chip")));
    ASSERT_EQ(browse.requests.back().scope, BrowseScope::wholeLibrary());
    ui.click(ui.find(QStringLiteral("fake_row_c1")));
    EXPECT_EQ(chip(), QStringLiteral("Opening song: Ann - Blue Sky"));
    EXPECT_EQ(buttons.back().seed, (OpenerSeed{QStringLiteral("c1"), QStringLiteral("Ann - Blue Sky")}))
        << "the mix button runs the launcher with the chosen opener";
    EXPECT_TRUE(ui.shows(QStringLiteral("start_with_clear")));
    EXPECT_EQ(ui.find(QStringLiteral("start_with_clear"))->toolTip(),
              QStringLiteral("Back to Auto, so the mix picks the first song"));

    // A cancelled pick keeps the earlier opener.
    ui.click(ui.find(QStringLiteral("start_with_chip")));
    // The cancelled picker answers with an empty choice. The controls must not store that answer,
    // or the chip would fall back to Auto.
    ui.click(ui.find(QStringLiteral("opener_picker_cancel")));
    EXPECT_EQ(chip(), QStringLiteral("Opening song: Ann - Blue Sky"));

    ui.click(ui.find(QStringLiteral("start_with_clear")));
    EXPECT_EQ(chip(), QStringLiteral("Opening song: Auto"));
    // Clearing has to reach the mix button as well as the chip, otherwise the next mix would still
    // start with c1.
    EXPECT_FALSE(buttons.back().seed);
    EXPECT_FALSE(ui.shows(QStringLiteral("start_with_clear")));
}

namespace {

/// The launcher's calls of "Start here", recorded; the sheet's answer and the send are held until
/// the test releases them.
struct StartHereHooks
{
    // The arguments of one call to the sheet. The flags start at values opposite to some expected
    // ones, but each recorded entry overwrites all three.
    struct SheetAsk
    {
        bool hasTimeline = false;
        QString label;
        bool startsPlaying = true;
    };
    struct Rebuild
    {
        QStringList mainPool;
        OpenerSeed seed;
        QStringList vocalsPool;
    };
    std::vector<SheetAsk> sheets;
    std::vector<Rebuild> rebuilds;
    // True confirms the sheet and false declines it. It is read at each press, so a test can
    // change it without making new hooks.
    std::optional<bool> answer = true;

    // The lambdas hold this object by pointer, so it must outlive every button that gets them.
    // Neither coroutine suspends: one click runs through the sheet, the send and the end of the
    // busy state.
    MixLaunchHooks hooks()
    {
        MixLaunchHooks h;
        h.showRebuildFromSongSheet = [this](QWidget *, bool hasTimeline, QString label,
                                            bool startsPlaying) -> QCoro::Task<std::optional<bool>> {
            sheets.push_back({hasTimeline, label, startsPlaying});
            co_return answer;
        };
        h.sendRebuildMixWithSeed = [this](QWidget *, QStringList mainPool, OpenerSeed seed,
                                          QStringList vocalsPool) -> QCoro::Task<bool> {
            rebuilds.push_back({mainPool, seed, vocalsPool});
            co_return true;
        };
        return h;
    }
};

} // namespace

TEST_F(OpenerPickerTest, StartHereIsHiddenForAGuestAndDisabledForASongNotReady)
{
    struct Case
    {
        const char *name;
        bool guest;
        // Three states: true, false and not known. Only false disables the button; not known is
        // treated like ready.
        std::optional<bool> mixReady;
        bool shown;
        bool enabled;
        QString tooltip;
    };
    const QString rebuild = QStringLiteral("Rebuild the mix from scratch, starting with this song");
    const Case cases[] = {
        {"guest", true, true, false, true, rebuild},
        {"not ready", false, false, true, false, QStringLiteral("Still getting ready. This song can't open a mix yet.")},
        {"readiness not known", false, std::nullopt, true, true, rebuild},
        {"ready", false, true, true, true, rebuild},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the button is made, so that the button starts out under the right account
        // state.
        t.setGuest(c.guest);
        auto *button = new StartMixFromSongButton(
            {QStringLiteral("c1"), QStringLiteral("Blue Sky"), c.mixReady, &t.mixStore(), nullptr, {}});
        showInWindow(button);
        EXPECT_EQ(ui.shows(QStringLiteral("start_mix_from_song")), c.shown);
        // Enabled and shown are checked apart: the guest's button is hidden, yet it stays enabled
        // because the song is ready.
        EXPECT_EQ(button->button()->isEnabled(), c.enabled);
        EXPECT_EQ(button->button()->toolTip(), c.tooltip);
    }
}

// Checks what a press passes on in three situations: no status store, a store with known pools,
// and a declined sheet. Both buttons share one recorder, so entry 0 belongs to the first and entry
// 1 to the second.
TEST_F(OpenerPickerTest, StartHereRebuildsWithTheKnownPoolsOrLeavesUnknownOnesAlone)
{
    StartHereHooks recorded;
    // Without a status store: a mix with a timeline, both pools unknown.
    auto *bare = new StartMixFromSongButton(
        {QStringLiteral("c1"), QStringLiteral("Ann - Blue Sky"), true, nullptr, nullptr, recorded.hooks()});
    showInWindow(bare);
    ui.click(bare->button());
    ASSERT_EQ(recorded.sheets.size(), 1u);
    EXPECT_TRUE(recorded.sheets[0].hasTimeline);
    EXPECT_FALSE(recorded.sheets[0].startsPlaying);
    EXPECT_EQ(recorded.sheets[0].label, QStringLiteral("Ann - Blue Sky"));
    ASSERT_EQ(recorded.rebuilds.size(), 1u);
    // Empty lists stand for pools that are not known. They must not be filled with a guess, since
    // the rebuild would then carry a choice nobody made.
    EXPECT_TRUE(recorded.rebuilds[0].mainPool.isEmpty());
    EXPECT_TRUE(recorded.rebuilds[0].vocalsPool.isEmpty());
    EXPECT_EQ(recorded.rebuilds[0].seed, (OpenerSeed{QStringLiteral("c1"), QStringLiteral("Ann - Blue Sky")}));
    EXPECT_FALSE(bare->busy());
    EXPECT_TRUE(bare->button()->isEnabled());

    // With a status store: no sections yet, the pools it reports.
    t.mixStatus().applyFromWire(object(R"({"status":"success","compseg_count":0,
        "pool":{"main":{"playlist_names":["Road","House"]},"vocals":{"playlist_names":["Soul"]}}})"));
    auto *known = new StartMixFromSongButton(
        {QStringLiteral("c2"), QStringLiteral("Red Sun"), true, &t.mixStore(), &t.mixStatus(), recorded.hooks()});
    showInWindow(known);
    ui.click(known->button());
    ASSERT_EQ(recorded.rebuilds.size(), 2u);
    // The reported count of 0 turns into "no timeline", whereas the button without a store had to
    // assume there is one.
    EXPECT_FALSE(recorded.sheets[1].hasTimeline);
    EXPECT_EQ(recorded.rebuilds[1].mainPool, (QStringList{"Road", "House"}));
    EXPECT_EQ(recorded.rebuilds[1].vocalsPool, (QStringList{"Soul"}));

    // A declined sheet sends nothing and frees the button.
    recorded.answer = false;
    ui.click(known->button());
    // Still 2, from the two confirmed presses: the sheet was asked a third time, but the answer
    // false stops before the send.
    EXPECT_EQ(recorded.rebuilds.size(), 2u);
    EXPECT_FALSE(known->busy());
}

// Holds the first press inside its sheet, so the second arrives while the button is busy. No send
// hook is needed, because the sheet finally declines.
TEST_F(OpenerPickerTest, StartHereIgnoresASecondPressWhileTheFirstRuns)
{
    int sheets = 0;
    bool released = false;
    ObservableBool gate;
    MixLaunchHooks hooks;
    hooks.showRebuildFromSongSheet = [&](QWidget *, bool, QString, bool) -> QCoro::Task<std::optional<bool>> {
        ++sheets;
        // The flag is tested again after each signal, so a change of the gate alone does not let
        // the sheet go on.
        while (!released)
            co_await qCoro(&gate, &ObservableBool::changed);
        co_return false;
    };
    auto *button = new StartMixFromSongButton({QStringLiteral("c1"), QStringLiteral("Blue Sky"), true, nullptr,
                                               nullptr, hooks});
    showInWindow(button);
    // press() is called directly because a click on the disabled button would never reach the
    // guard that is tested here.
    auto first = button->press();
    auto second = button->press();
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->button()->isEnabled());
    // The flag has to be set before the gate changes. In the other order the coroutine would wake,
    // find it false and wait for a signal that never comes.
    released = true;
    gate.setValue(true);
    WidgetHarness::flush();
    EXPECT_FALSE(button->busy());
}

TEST_F(OpenerPickerTest, TheChosenOpenerReachesTheLaunchersButtonAndStartHereSendsTheSeed)
{
    FakeLinkTransport *wire = connectLink();
    // Declared before the playlist store, whose engine call refers to it, so it is destroyed after
    // the store.
    FakeEngineCalls lanes;
    lanes.autoReply = [](const json::object &) {
        return std::optional<json::object>(json::object{{"status", "success"}, {"applied", true}});
    };
    PlaylistStore playlists{t.hostScope(), t.clock(),
                            PlaylistEngineCalls{[&lanes](json::object r, std::chrono::milliseconds) {
                                return lanes.call(std::move(r));
                            }}};
    playlists.applyHydration({}, {}, {{"Road", "user"}}, {});
    MixScreens withLanes = screens();
    withLanes.stores.playlists = &playlists;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    auto *controls = new StartWithMixControls(env(), mixLaunchHooksFor(withLanes));
    column->addWidget(controls);
    // A copy, so that removing the status store here leaves the set used for the controls as it
    // was.
    MixScreens bare = withLanes;
    bare.stores.mixStatus = nullptr;
    StartMixFromSongButton::Inputs here{QStringLiteral("c9"), QStringLiteral("Cy - Deep"), true, &t.mixStore(),
                                        nullptr, mixLaunchHooksFor(bare)};
    auto *startHere = new StartMixFromSongButton(here);
    column->addWidget(startHere);
    showInWindow(box);

    ui.click(ui.find(QStringLiteral("start_with_chip")));
    ui.click(ui.find(QStringLiteral("fake_row_c1")));
    QWidget *mix = ui.find(QStringLiteral("library_mix_my_music"));
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->toolTip(), QStringLiteral("Mix your music, starting with Ann - Blue Sky"));
    ui.click(mix);
    const auto seeded = wire->sentFrames("rebuild_mix_with_seed");
    // The launcher for the controls does have a status store and sees no mix there, so it skips
    // the confirmation that "Start here" has to show below.
    ASSERT_EQ(seeded.size(), 1u) << "no mix yet: the seed goes out without a sheet";
    EXPECT_EQ(jsonString(seeded[0], "seed_clip_id"), "c1");

    // "Start here" without a status store: the sheet for a mix with a timeline that does not play by
    // itself, then empty lane lists.
    ui.click(startHere->button());
    ASSERT_TRUE(ui.shows(QStringLiteral("mix_rebuild_from_song_sheet")));
    ui.click(ui.find(QStringLiteral("mix_rebuild_from_song_confirm")));
    const auto rebuilt = wire->sentFrames("rebuild_mix_with_seed");
    // sentFrames gives every frame of that action so far: entry 0 is the mix button's with c1,
    // entry 1 is this one with c9.
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(jsonString(rebuilt[1], "seed_clip_id"), "c9");
    // at() throws on an absent key, so the frame must contain both lists and they must be empty;
    // leaving them out would fail.
    EXPECT_TRUE(rebuilt[1].at("main_playlists").as_array().empty());
    EXPECT_TRUE(rebuilt[1].at("vocal_playlists").as_array().empty());
}
