// The assembled program played from the keyboard alone: a sheet keeps the keyboard while it shows,
// Escape closes what Cancel or ← would, and the control the keyboard is on shows a ring.
#include "product_rig.h"

#include "standin_library.h"

#include "models/library/query_clip_row.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/mix_page/mix_page.h"
#include "widgets/roll/piano_roll.h"

#include <QAccessible>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace {

// Drives the whole program with clicks and key presses over an engine that answers from a
// StandinLibrary, and judges it by the focused widget, the widgets showing, the frames the engine
// received, the accessibility tree and the window's pixels. Every test starts with launch, because
// the helpers read the window and the stores. The everySheet table says how each sheet is brought
// up, and openSheet follows a row of it. A test that claims nothing was sent counts frames first,
// acts, calls fence and then counts again. The helpers use ASSERT, which leaves only the helper,
// so callers wrap them in ASSERT_NO_FATAL_FAILURE where going on would be pointless.
double luminance(QRgb rgb)
{
    // Undoes the sRGB curve so that the channels can be added as light. A value of 10 gives c =
    // 0.0392 and takes the straight branch, 11 already takes the power, and 128 comes out near
    // 0.216, not 0.5.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast ratio of two colours, the same whichever comes first. Equal colours give 1 and
// black on white gives 1.05 / 0.05 = 21. The 0.05 also keeps the divisor above zero for black.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The area itself is compared apart, since isAncestorOf is false for a widget and itself. A null
// widget counts as outside, so a lost focus fails the checks built on this.
bool inside(const QWidget *widget, const QWidget *area)
{
    return widget && area && (widget == area || area->isAncestorOf(widget));
}

// The fixture does not launch by itself: a test picks its window size, and the tests that loop
// over cases quit and launch again for each one.
class ProductKeyboard : public ProductTest
{
protected:
    // The engine's answers and the preferences are set before rig.launch, so the program meets
    // them from its first request. The resize comes after it, because it needs the window.
    void launch(QSize size = QSize(1280, 800))
    {
        auto library = std::make_shared<standin::StandinLibrary>();
        // A playlist too short to lend a mix its vocals, for the sheet that says so.
        json::array three;
        for (int i = 0; i < 3; ++i)
            three.push_back(json::value(library->songs().at(static_cast<std::size_t>(i)).clipId));
        // The playlist is made in the library directly, before the engine answers from it. Its
        // name is part of the key "home-playlist-shelf-mix-Short Set" in the table of sheets, so
        // the two must change together.
        const json::object made = library->editPlaylist("create_user_playlist",
                                                        json::object{{"name", "Short Set"}, {"clip_ids", three}});
        ASSERT_TRUE(made.contains("name")) << json::serialize(made);
        standin::installLibraryAnswers(rig.engine, library);
        rig.asReturningGuest();
        rig.withNoCrashReports();
        rig.preferences().setBool(QStringLiteral("tutorial_tips_enabled"), false);
        rig.launch();
        rig.window->resize(size);
        ASSERT_TRUE(rig.waitForShell());
        // The shell can show before the link is up. The tests count frames, which need a connected
        // engine.
        ASSERT_TRUE(waitUntil([this] { return rig.stores().mixStore->wsStatus() == LinkStatus::Connected; },
                              ProductRig::kLimitMs));
    }

    [[nodiscard]] std::size_t sent(const std::string &action) const { return rig.sent(action); }

    /// Waits until the engine got a frame sent after now (the heartbeat sends one every few
    /// seconds): a frame the program sent before has reached it by then, as one socket keeps order.
    void fence() const
    {
        const std::size_t before = rig.engine.receivedFrames().size();
        // Without this wait an unchanged count could only mean that the frame was still on its
        // way. Any action will do, as the total of all frames is compared.
        ASSERT_TRUE(waitUntil([&] { return rig.engine.receivedFrames().size() > before; }, ProductRig::kLimitMs))
            << "the program sent nothing more";
    }

    /// The window's pixels, drawn now.
    [[nodiscard]] QImage screen() const
    {
        WidgetHarness::flush();
        // RGB32 fixes the alpha at opaque, so comparing two pixels compares their colours alone.
        return rig.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

/// Every object of the window's accessibility tree, from its root down.
void walkTree(QAccessibleInterface *node, std::set<QObject *> &seen, int depth = 0)
{
    // The depth limit ends the walk through nodes that have no object, which the set cannot
    // remember.
    if (!node || depth > 200)
        return;
    // An object met before ends this branch, so a loop in the tree or a second path to it costs
    // nothing. A node without an object is still walked for its children.
    if (QObject *object = node->object(); object && !seen.insert(object).second)
        return;
    for (int i = 0; i < node->childCount(); ++i)
        walkTree(node->child(i), seen, depth + 1);
}

// When the control is missing, the ASSERT ends this function only: a caller that does not wrap the
// call goes on to its next step.
void clickKey(ProductRig &rig, const char *key)
{
    QWidget *control = rig.shown(QString::fromLatin1(key));
    ASSERT_NE(control, nullptr) << key;
    ProductRig::clickAt(control);
}

/// The first song row of the Library tab's list that `pick` takes, tapped.
void tapSong(ProductRig &rig, const std::function<bool(const QueryClipRow &)> &pick)
{
    // Looks for a visible list that already has rows, so a list still waiting for its songs does
    // not count. If several fit, the last one found is taken.
    BrowseListView *songs = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (BrowseListView *list : rig.window->findChildren<BrowseListView *>()) {
                if (list->isVisible() && list->browseModel()->rowCount() > 0)
                    songs = list;
            }
            return songs != nullptr;
        },
        ProductRig::kLimitMs))
        << "no song listed";
    int row = 0;
    // The bound is tested before rowAt, so `pick` never sees a row past the end. When no song
    // fits, row ends equal to the row count, which the ASSERT below catches.
    while (row < songs->browseModel()->rowCount() && !pick(songs->browseModel()->rowAt(row)))
        ++row;
    ASSERT_LT(row, songs->browseModel()->rowCount()) << "no song listed fits";
    // Scrolled first, because the rectangle of a row out of view lies outside the viewport.
    // visualRect answers in the viewport's coordinates, so the click goes to the viewport and not
    // to the list.
    songs->scrollTo(songs->model()->index(row, 0));
    ProductRig::clickAt(songs->viewport(), songs->visualRect(songs->model()->index(row, 0)).center());
}

void tapFirstSong(ProductRig &rig)
{
    tapSong(rig, [](const QueryClipRow &) { return true; });
}

/// What a long press on a section of the live roll does: select it and open its panel.
void openSectionPanel(ProductRig &rig)
{
    // Calls the page directly, without the press itself. The wait covers the segments too: they
    // may be null or empty at first, and front() is read right after it.
    MixPageBody *page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            page = rig.window->findChild<MixPageBody *>();
            const MixSegments segments = rig.stores().mixStore->segments();
            return page && page->isVisible() && segments && !segments->empty();
        },
        ProductRig::kLimitMs));
    SelectedRollObject section;
    section.kind = RollObjectKind::Compseg;
    section.compseg = rig.stores().mixStore->segments()->front()->compsegIndex;
    // openSongPanel is told no section, so the selection has to be made before it.
    page->stores().selection->select(section);
    page->openSongPanel();
}

/// "Start a mix from this song" in a ready song's details, which asks before it rebuilds.
void rebuildFromFirstSong(ProductRig &rig)
{
    ASSERT_NO_FATAL_FAILURE(tapSong(rig, [](const QueryClipRow &song) { return song.isMixReady == true; }));
    QWidget *start = rig.shown(QStringLiteral("start_mix_from_song"));
    ASSERT_NE(start, nullptr);
    // A click on a disabled button does nothing, so the press waits until the details enable it.
    ASSERT_TRUE(waitUntil([&] { return start->isEnabled(); }, ProductRig::kLimitMs)) << "the song never got ready";
    ProductRig::clickAt(start);
}

/// A long press on the opening song of a mix that has not started yet, which offers another opener.
void holdOnTheOpener(ProductRig &rig)
{
    // Both are filled in by the wait below: the roll and, in the roll's own coordinates, the point
    // to press.
    PianoRoll *roll = nullptr;
    QPoint at;
    ASSERT_TRUE(waitUntil(
        [&] {
            roll = rig.shown<PianoRoll>(QString());
            const MixSegments segments = rig.stores().mixStore->segments();
            if (!roll || !segments || segments->empty())
                return false;
            const QString first = QStringLiteral("seg:")
                                  + QString::fromStdString(segments->front()->instrumentalClipId);
            const std::optional<QRectF> block = ProductRig::blockInView(*roll, first);
            // The opening block may begin left of the now line, so the press goes 8 pixels right
            // of whichever lies further right. With the line at 200, a block starting at -120 is
            // pressed at 208 and one starting at 260 at 268.
            if (block)
                at = QPoint(static_cast<int>(std::max(block->left(), roll->nowLineX())) + 8,
                            static_cast<int>(block->center().y()));
            return block.has_value();
        },
        ProductRig::kLimitMs))
        << "the roll never showed the opening song";
    QWindow *window = rig.window->windowHandle();
    // The press is sent to the window and not to the roll, so the point is mapped to the window's
    // coordinates.
    const QPoint point = roll->mapTo(rig.window.get(), at);
    runInEventLoop([&] { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, point); });
    // Held until the sheet comes; let go then, as a finger would.
    const bool shown = waitUntil([&] { return rig.showing(QStringLiteral("opener_reselect_sheet")) != nullptr; },
                                 ProductRig::kLimitMs);
    // Released before the result is asserted, so a sheet that never comes does not leave the
    // button held down.
    runInEventLoop([&] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, point); });
    ASSERT_TRUE(shown) << "the long press offered no other opener";
}

/// The setlist of the playing mix, exported from Settings; `reply` is the engine's answer.
void exportSetlistAnswered(ProductRig &rig, json::object reply)
{
    // Set before the clicks, so the answer is in place when the request arrives. The reply is
    // captured by value because the handler outlives this call.
    rig.engine.setHandler("export_setlist", [reply](const json::object &) { return reply; });
    clickKey(rig, "shell-settings-gear");
    clickKey(rig, "export_setlist_button");
}

void exportSetlist(ProductRig &rig)
{
    // The summary lists one track, an empty object, to match the single line of text.
    exportSetlistAnswered(rig, json::object{{"markdown", "1. Cafe"},
                                            {"plaintext", "1. Cafe"},
                                            {"summary", json::object{{"tracks", json::array{json::object{}}}}}});
}

/// An export the engine answers with a status the client does not know.
void exportSetlistUnread(ProductRig &rig)
{
    exportSetlistAnswered(rig, json::object{{"status", "partial"}, {"message", "the writer stopped"}});
}

// One way to bring up one sheet. A row gives either `opener` or `open`; `name` only labels the
// failures.
struct SheetCase
{
    const char *name;
    /// The widget that holds the keyboard while the sheet shows.
    const char *key;
    /// The tab it opens from (none: where the shell starts).
    const char *tab;
    /// The control that opens it; none: `open` does.
    const char *opener;
    // Called without a null check when `opener` is null, so a row without an opener must set it.
    void (*open)(ProductRig &) = nullptr;
};

// The first row has to stay the now-or-blend sheet: two tests take it with front() and then look
// for that sheet by its key.
const std::vector<SheetCase> &everySheet()
{
    static const std::vector<SheetCase> cases{
        {"now or blend", "mix_now_or_blend_sheet", "nav-tab-home", "home-start-mix-all-music"},
        {"mixes", "mix-switcher", "nav-tab-home", "cmc-open-switcher"},
        {"thin vocals", "mix_thin_vocals_sheet", "nav-tab-home", "home-playlist-shelf-mix-Short Set"},
        {"mix source", "mix-source-picker", "nav-tab-library", "mix-source-slot-vocals"},
        {"opening song", "opener_picker_sheet", "nav-tab-library", "start_with_chip"},
        {"genre filter", "library_filter_genre_sheet", "nav-tab-library", "library_filter_chip_genre"},
        {"tempo filter", "library_filter_bpm_sheet", "nav-tab-library", "library_filter_chip_bpm"},
        {"song details", "library_curation_clip_detail_sheet", "nav-tab-library", nullptr, tapFirstSong},
        {"rebuild from a song", "mix_rebuild_from_song_sheet", "nav-tab-library", nullptr, rebuildFromFirstSong},
        {"setlist saved", "setlist_export_sheet", nullptr, nullptr, exportSetlist},
        {"setlist not saved", "setlist_export_error_sheet", nullptr, nullptr, exportSetlistUnread},
        {"song panel", "song_panel_sheet_host", "nav-tab-mix", nullptr, openSectionPanel},
        {"another opener", "opener_reselect_sheet", "nav-tab-mix", nullptr, holdOnTheOpener},
    };
    return cases;
}

// Goes to the tab first, where there is one, since the opener is a control on that page. The
// caller still has to wrap this call, as a failure in here only returns.
void openSheet(ProductRig &rig, const SheetCase &c)
{
    if (c.tab) {
        ASSERT_NO_FATAL_FAILURE(clickKey(rig, c.tab));
    }
    if (c.opener) {
        ASSERT_NO_FATAL_FAILURE(clickKey(rig, c.opener));
    } else {
        ASSERT_NO_FATAL_FAILURE(c.open(rig));
    }
}

TEST_F(ProductKeyboard, EverySheetKeepsTheKeyboardUntilEscapeClosesIt)
{
    for (const SheetCase &c : everySheet()) {
        SCOPED_TRACE(c.name);
        // Each sheet gets a freshly started program, so nothing the previous case left open or
        // focused can help or hinder it.
        rig.quit();
        ASSERT_NO_FATAL_FAILURE(launch());
        const QString key = QString::fromLatin1(c.key);
        ASSERT_NO_FATAL_FAILURE(openSheet(rig, c));
        QWidget *sheet = rig.shown(key);
        ASSERT_NE(sheet, nullptr) << "the sheet never showed";
        // The focus may arrive a little after the sheet shows, so it is waited for before the
        // first Tab.
        ASSERT_TRUE(waitUntil([&] { return inside(QApplication::focusWidget(), sheet); }, ProductRig::kLimitMs))
            << "the sheet did not take the focus";

        // Round and round, both ways: the focus never leaves the sheet.
        std::set<QWidget *> reached;
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            // Thirty presses go round a small sheet several times: with four stops that is seven
            // rounds and two steps. The wrap from last to first is so tested in both directions.
            for (int i = 0; i < 30; ++i) {
                rig.key(Qt::Key_Tab, modifiers);
                QWidget *focus = QApplication::focusWidget();
                // A null focus fails here as well, and the message then says "nothing" instead of
                // reading a name.
                ASSERT_TRUE(inside(focus, sheet))
                    << "Tab " << i + 1 << " went to '" << (focus ? focus->objectName().toStdString() : "nothing")
                    << "' behind the sheet";
                reached.insert(focus);
            }
        }
        // One stop is enough, as a sheet may have a single place for the focus.
        EXPECT_GE(reached.size(), 1u);

        // The focus put behind the sheet by code comes back, and Space there plays nothing.
        const std::size_t plays = sent("transport_play");
        // setFocus goes straight to the button without any Tab, so this tests the keeping of the
        // focus apart from the rounds above.
        rig.shown(QStringLiteral("transportButton"))->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(waitUntil([&] { return inside(QApplication::focusWidget(), sheet); }, ProductRig::kLimitMs))
            << "the focus stayed behind the sheet";

        rig.key(Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return rig.showing(key) == nullptr; }, ProductRig::kLimitMs))
            << "Escape left the sheet open";
        ASSERT_NO_FATAL_FAILURE(fence());
        EXPECT_EQ(sent("transport_play"), plays) << "a key behind the sheet played";
    }
}

TEST_F(ProductKeyboard, SpaceBehindASheetNeverPlays)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(openSheet(rig, everySheet().front()));
    QWidget *sheet = rig.shown(QStringLiteral("mix_now_or_blend_sheet"));
    ASSERT_NE(sheet, nullptr);
    // Counted once the sheet is open, so whatever the launch and the opening sent is left out.
    const std::size_t plays = sent("transport_play");
    // Space on the sheet itself, and with the focus pushed onto the deck's Play behind it.
    rig.key(Qt::Key_Space);
    // The second Space follows at once, without waiting for the focus to come back. Whether it
    // lands on the button or on the sheet, nothing may play.
    rig.shown(QStringLiteral("transportButton"))->setFocus(Qt::OtherFocusReason);
    rig.key(Qt::Key_Space);
    EXPECT_NE(rig.showing(QStringLiteral("mix_now_or_blend_sheet")), nullptr) << "Space closed the sheet";
    rig.key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("mix_now_or_blend_sheet")) == nullptr; },
                          ProductRig::kLimitMs));
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_EQ(sent("transport_play"), plays) << "Space behind the sheet played";
}

TEST_F(ProductKeyboard, TheNowOrBlendChoicesAreReachedAndPressedByTheKeyboard)
{
    // Blending keeps the mix and says so; starting afresh rebuilds it.
    struct Choice
    {
        const char *key;
        Qt::Key press;
        // Null in `notice` or `action` leaves out that check, so each choice is judged only by the
        // effect it has.
        const char *notice;
        const char *action;
    };
    // The two cases also share out the keys: Return presses one choice and Space the other.
    for (const Choice &c : {Choice{"mix_now_or_blend_blend", Qt::Key_Return, "mix_blend_snackbar", nullptr},
                            Choice{"mix_now_or_blend_start_fresh", Qt::Key_Space, nullptr, "rebuild_mix"}}) {
        SCOPED_TRACE(c.key);
        rig.quit();
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_NO_FATAL_FAILURE(openSheet(rig, everySheet().front()));
        QWidget *choice = rig.shown(QString::fromLatin1(c.key));
        ASSERT_NE(choice, nullptr);
        ASSERT_TRUE(rig.tabTo(choice)) << "Tab never reached the choice";
        // Taken after the Tab presses and right before the key, so only a frame that follows the
        // key raises the count.
        const std::size_t before = c.action ? sent(c.action) : 0;
        rig.key(c.press);
        EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("mix_now_or_blend_sheet")) == nullptr; },
                              ProductRig::kLimitMs))
            << "the key did not press the choice";
        if (c.notice) {
            EXPECT_NE(rig.shown(QString::fromLatin1(c.notice)), nullptr) << "no word of the blend";
        }
        if (c.action) {
            EXPECT_TRUE(waitUntil([&] { return sent(c.action) > before; }, ProductRig::kLimitMs))
                << "the choice sent no " << c.action;
        }
    }
}

TEST_F(ProductKeyboard, WhenASheetClosesTheFocusReturnsToWhereItWas)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickKey(rig, "nav-tab-library");
    QWidget *chip = rig.shown(QStringLiteral("library_filter_chip_genre"));
    ASSERT_NE(chip, nullptr);
    // Reached by Tab and opened by Enter, so the chip holds the focus when the sheet comes and is
    // the place to return to.
    ASSERT_TRUE(rig.tabTo(chip));
    rig.key(Qt::Key_Return);
    ASSERT_NE(rig.shown(QStringLiteral("library_filter_genre_sheet")), nullptr) << "Enter did not press the chip";
    // Moves the focus on inside the sheet, so the return does not depend on where the sheet first
    // put it.
    rig.key(Qt::Key_Tab);
    rig.key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("library_filter_genre_sheet")) == nullptr; },
                          ProductRig::kLimitMs));
    // Lets a focus change that is still pending happen before the focus is read.
    WidgetHarness::flush();
    QWidget *focus = QApplication::focusWidget();
    EXPECT_EQ(focus, chip) << "the focus went to " << (focus ? focus->metaObject()->className() : "nothing") << " '"
                           << (focus ? focus->objectName().toStdString() : std::string()) << "'";
}

// The song panel is a modal sheet too: a press beside it closes it and never reaches the roll.
TEST_F(ProductKeyboard, APressBesideTheSongPanelClosesItAndLeavesTheRollAlone)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(clickKey(rig, "nav-tab-mix"));
    ASSERT_NO_FATAL_FAILURE(openSectionPanel(rig));
    QWidget *sheet = rig.shown(QStringLiteral("song_panel_sheet_host"));
    ASSERT_NE(sheet, nullptr);
    PianoRoll *roll = rig.shown<PianoRoll>(QString());
    ASSERT_NE(roll, nullptr);

    // A vocal block the panel leaves in view: a tap there, with nothing above it, would cue it.
    const QRect covered(sheet->mapTo(rig.window.get(), QPoint()), sheet->size());
    std::optional<QPoint> beside;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<QRectF> block = ProductRig::blockInView(
                *roll, QStringLiteral("vl:"), [&](const QRectF &in) {
                    // The block must start more than 4 pixels right of the now line, and its
                    // centre, which is the point pressed, must lie clear of the sheet.
                    return in.left() > roll->nowLineX() + 4
                           && !covered.contains(roll->mapTo(rig.window.get(), in.center().toPoint()));
                });
            if (block)
                beside = block->center().toPoint();
            return block.has_value();
        },
        ProductRig::kLimitMs))
        << "no vocal block in view beside the panel";

    const std::size_t cues = sent("set_vocal_cue");
    // Pressed where the pointer is, on whatever the window shows there.
    const QPoint at = roll->mapTo(rig.window.get(), *beside);
    // childAt finds whatever lies on top at that point. Clicking the roll itself would skip
    // anything laid over it and prove nothing about the press being held back.
    QWidget *under = rig.window->childAt(at);
    ASSERT_NE(under, nullptr);
    ProductRig::clickAt(under, under->mapFrom(rig.window.get(), at));
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("song_panel_sheet_host")) == nullptr; },
                          ProductRig::kLimitMs))
        << "the panel stayed open";
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_EQ(sent("set_vocal_cue"), cues) << "the press went through to the roll";
    // openSectionPanel selected a section, so an empty selection here shows that closing the panel
    // cleared it.
    EXPECT_FALSE(rig.window->findChild<MixPageBody *>()->stores().selection->selected())
        << "the roll still shows a selection";
}

TEST_F(ProductKeyboard, TheContentUnderTheControlsPanelLeavesTheTreeButStaysEnabled)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickKey(rig, "nav-tab-home");
    QWidget *mix = rig.shown(QStringLiteral("home-start-mix-all-music"));
    ASSERT_NE(mix, nullptr);
    QWidget *content = rig.shell()->pageArea();
    // Starts from an empty set on each call, so the answer is about the tree as it is now.
    const auto treeHolds = [&] {
        std::set<QObject *> seen;
        walkTree(QAccessible::queryAccessibleInterface(rig.window.get()), seen);
        return seen.contains(mix);
    };
    // Without this first check, a walk that never finds the button would pass the test of the open
    // panel below.
    ASSERT_TRUE(treeHolds()) << "the walk misses the content even with the panel closed";

    clickKey(rig, "deck-controls");
    ASSERT_NE(rig.shown(QStringLiteral("dj-controls-panel")), nullptr);
    EXPECT_FALSE(treeHolds()) << "the content under the open panel is in the accessibility tree";
    // Disabling the page would be another way to keep it out of reach, but it changes how the
    // controls are announced. So the enabled state is checked apart from the tree.
    EXPECT_TRUE(content->isEnabled()) << "the content is disabled, so it reads as unavailable";
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(mix);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->state().disabled);

    rig.key(Qt::Key_Escape);
    ASSERT_TRUE(
        waitUntil([&] { return rig.showing(QStringLiteral("dj-controls-panel")) == nullptr; }, ProductRig::kLimitMs));
    EXPECT_TRUE(treeHolds()) << "the content stayed out of the tree after the panel closed";
}

TEST_F(ProductKeyboard, TheControlTheKeyboardIsOnShowsARingAndAClickedOneNone)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickKey(rig, "nav-tab-home");
    QWidget *mix = rig.shown(QStringLiteral("home-start-mix-all-music"));
    ASSERT_NE(mix, nullptr);
    const QRect control(mix->mapTo(rig.window.get(), QPoint()), mix->size());
    // Four pixels on each side. A control at x = 100 and 200 wide ends at 299, so the band runs
    // from 96 to 303.
    const QRect band = control.adjusted(-4, -4, 4, 4);
    const QImage before = screen();
    ASSERT_TRUE(rig.tabTo(mix));
    const QImage after = screen();

    // Ring pixels lie all around the control, outside it; its middle line, two pixels out from each
    // edge (corners aside), reads ≥ 3:1 against what lay there before.
    int changedOutside = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            // Pixels of the control itself are left out, since focus may change its own look
            // without any ring.
            if (!control.contains(x, y) && before.pixel(x, y) != after.pixel(x, y))
                ++changedOutside;
        }
    }
    // Starts above 21, the highest ratio there is, and keeps the lowest reading, so one faint
    // pixel is enough to fail.
    double weakest = 100;
    const auto read = [&](int x, int y) {
        weakest = std::min(weakest, contrast(after.pixel(x, y), before.pixel(x, y)));
    };
    // Ten pixels at either end are left out, so a rounded corner is not read.
    for (int x = control.left() + 10; x < control.right() - 10; ++x) {
        read(x, control.top() - 2);
        // bottom() is the last row inside, so +2 here and -2 at the top are both the second pixel
        // out. A control at y = 50 and 40 high ends at 89 and is read at rows 48 and 91.
        read(x, control.bottom() + 2);
    }
    for (int y = control.top() + 10; y < control.bottom() - 10; ++y) {
        read(control.left() - 2, y);
        read(control.right() + 2, y);
    }
    // Asks for more changed pixels than the control's perimeter. At 200 by 40 that is over 480,
    // while a closed line one pixel wide just outside has 484, so a broken thin line fails.
    EXPECT_GT(changedOutside, 2 * (control.width() + control.height())) << "no ring around the control";
    EXPECT_GE(weakest, 3.0) << "the ring reads too faintly against what it sits on";
    ASSERT_NE(KeyboardKeeper::instance().ring(), nullptr);

    // A click puts the focus on a control without a ring, and takes the ring away.
    QWidget *home = rig.shown(QStringLiteral("nav-tab-home"));
    const QRect clicked(home->mapTo(rig.window.get(), QPoint()), home->size());
    // Taken while the ring is still on the mix button, so what changes around the tab afterwards
    // comes from the click.
    const QImage unfocused = screen();
    ProductRig::clickAt(home);
    const QImage afterClick = screen();
    int ringPixels = 0;
    const QRect around = clicked.adjusted(-4, -4, 4, 4);
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            if (!clicked.contains(x, y) && unfocused.pixel(x, y) != afterClick.pixel(x, y))
                ++ringPixels;
        }
    }
    EXPECT_EQ(ringPixels, 0) << "the click left a ring";
    // The pixels above cover only the surroundings of the tab, so the ring itself is asked as
    // well, in case it shows elsewhere.
    EXPECT_FALSE(KeyboardKeeper::instance().ring()->isVisible()) << "a ring still shows after the click";
}

TEST_F(ProductKeyboard, EscapeClosesTheDrawerSongAndGoesBackFromAPageWithABackArrow)
{
    // Wider than the default 1280, since only the wide page has the drawer.
    ASSERT_NO_FATAL_FAILURE(launch(QSize(1700, 900)));
    clickKey(rig, "nav-tab-library");
    // The wide page shows a tapped song in its drawer; Escape takes it out.
    ASSERT_NO_FATAL_FAILURE(tapFirstSong(rig));
    // The drawer's empty notice going away stands for the song being shown, and its return below
    // for the song being gone.
    ASSERT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("library_curation_clip_detail_empty")) == nullptr; },
                          ProductRig::kLimitMs))
        << "the drawer never showed the song";
    rig.key(Qt::Key_Escape);
    EXPECT_NE(rig.shown(QStringLiteral("library_curation_clip_detail_empty")), nullptr)
        << "Escape left the song in the drawer";

    // An open playlist has ←: Escape goes back to the playlists.
    clickKey(rig, "library_curation_playlist_open_Road");
    ASSERT_NE(rig.shown(QStringLiteral("open_playlist_Road")), nullptr);
    rig.key(Qt::Key_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return rig.showing(QStringLiteral("open_playlist_Road")) == nullptr; }, ProductRig::kLimitMs))
        << "Escape did not go back";
    // This button is there only while no playlist is open, so it shows that Escape led back to the
    // whole library.
    EXPECT_NE(rig.shown(QStringLiteral("library_mix_my_music")), nullptr);

    // So has the page of open-source licences, opened from Settings.
    clickKey(rig, "shell-settings-gear");
    clickKey(rig, "settings-about-toggle");
    clickKey(rig, "settings-open-source-licences");
    ASSERT_NE(rig.shown(QStringLiteral("oss-license-page")), nullptr);
    rig.key(Qt::Key_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return rig.showing(QStringLiteral("oss-license-page")) == nullptr; }, ProductRig::kLimitMs))
        << "Escape did not leave the licences";
}

} // namespace
