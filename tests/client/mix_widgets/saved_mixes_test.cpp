// The saved-mixes panel and its sheet, and the current mix card, with the inputs the home screen
// would pass.
#include "client/mix_widgets/mix_widget_fixture.h"

#include "widgets/saved_mixes/current_mix_card.h"
#include "widgets/saved_mixes/mix_library_panel.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// The one fixed "now" of these tests. savedMix() counts ages back from it and the panel's clock
// returns it, so age texts such as "1 min ago" don't depend on when the tests run.
const QDateTime kNow(QDate(2026, 12, 16), QTime(20, 0, 0));

// Name and displayName are the same here, so a row's object name and its visible text use one
// string. Leaving out both optional arguments gives a mix with no age set and no section count,
// which is how "Bare" comes to have no subtitle.
SavedMix savedMix(const char *name, std::optional<qint64> usedSecondsAgo = {},
                  std::optional<std::int64_t> sections = {})
{
    SavedMix mix;
    mix.name = QString::fromUtf8(name);
    mix.displayName = mix.name;
    // Tests whether an age was given, not whether it is non-zero, so an age of 0 would still set
    // lastUsedAt, to kNow itself.
    if (usedSecondsAgo)
        mix.lastUsedAt = kNow.addSecs(-*usedSecondsAgo);
    mix.compsegCount = sections;
    return mix;
}

// Each action callback set up here appends "action:argument" to `calls`, so one list comparison
// checks which callbacks ran, with which names and in what order. Tests take the inputs, change
// what they need and pass them on through showPanel() or directly to the sheet.
class SavedMixesTest : public MixWidgetTest
{
protected:
    MixLibraryPanelInputs inputs()
    {
        MixLibraryPanelInputs in;
        in.currentMixName = QStringLiteral("Friday");
        // Three kinds of row: Friday is the current mix, Harbour is another mix with an age and a
        // count, and Bare has neither. 60 s is shown as "1 min ago" and 2 * 3600 = 7200 s as "2 h
        // ago".
        in.mixes = {savedMix("Friday", 60, 3), savedMix("Harbour", 2 * 3600, 4), savedMix("Bare")};
        in.suggestedName = QStringLiteral("Wed 16 Dec");
        in.onNewMix = [this](const QString &name) { calls << QStringLiteral("new:") + name; };
        in.onOpen = [this](const QString &name) { calls << QStringLiteral("open:") + name; };
        in.onRename = [this](const QString &from, const QString &to) {
            calls << QStringLiteral("rename:") + from + QStringLiteral("->") + to;
        };
        in.onDelete = [this](const QString &name) { calls << QStringLiteral("delete:") + name; };
        in.onDuplicate = [this](const QString &name) { calls << QStringLiteral("duplicate:") + name; };
        in.now = [] { return kNow; };
        return in;
    }

    // Takes the inputs by value, so a test can move them in or keep its own copy to change and
    // hand to setInputs() later. The returned pointer is what tests use to reach prompt() and
    // nameField().
    MixLibraryPanel *showPanel(MixLibraryPanelInputs in)
    {
        auto *panel = new MixLibraryPanel(std::move(in));
        showInWindow(panel, QSize(640, 600));
        return panel;
    }

    // The label must exist, because its text is read straight away. Where a label may be absent,
    // the tests ask ui.shows() instead.
    QString text(const char *key) { return ui.findAs<QLabel>(QString::fromUtf8(key))->text(); }

    QStringList calls;
};

// The current mix and the others get different buttons: Friday has the open chip but neither load
// nor delete, while Harbour has load and delete but no chip. Rename and duplicate appear on both.
TEST_F(SavedMixesTest, RowsShowTheirAgeAndOfferWhatSuitsThem)
{
    showPanel(inputs());
    EXPECT_EQ(text("mix-library-current"), "Current: Friday");
    EXPECT_TRUE(ui.shows("rename-current-mix"));
    EXPECT_TRUE(ui.shows("saved-mixes-heading"));

    EXPECT_TRUE(ui.shows("open-chip-Friday"));
    EXPECT_TRUE(ui.shows("rename-Friday"));
    EXPECT_TRUE(ui.shows("duplicate-Friday"));
    EXPECT_FALSE(ui.shows("delete-Friday")) << "the open mix is not deleted from here";
    EXPECT_FALSE(ui.shows("load-Friday"));
    EXPECT_EQ(text("saved-subtitle-Friday"), "1 min ago · 3 sections");

    EXPECT_FALSE(ui.shows("open-chip-Harbour"));
    for (const char *action : {"rename-Harbour", "duplicate-Harbour", "delete-Harbour", "load-Harbour"})
        EXPECT_TRUE(ui.shows(QString::fromUtf8(action))) << action;
    EXPECT_EQ(text("saved-subtitle-Harbour"), "2 h ago · 4 sections");
    EXPECT_FALSE(ui.shows("saved-subtitle-Bare")) << "nothing to say, no subtitle";

    // Two different buttons of one row, to check that each passes on its own row's mix name and
    // that load arrives as onOpen.
    ui.click(ui.find("duplicate-Harbour"));
    ui.click(ui.find("load-Harbour"));
    EXPECT_EQ(calls, (QStringList{"duplicate:Harbour", "open:Harbour"}));
}

// An empty list without a load error hides the heading as well. The load-error test covers the
// other half, where the list is empty but an error brings the heading back.
TEST_F(SavedMixesTest, NoMixLoadedAndNoSavedMixes)
{
    MixLibraryPanelInputs in = inputs();
    // No mix loaded is expressed by an optional without a value, not by an empty name.
    in.currentMixName.reset();
    in.mixes.clear();
    showPanel(std::move(in));
    EXPECT_EQ(text("mix-library-current"), "No mix loaded");
    EXPECT_FALSE(ui.shows("rename-current-mix"));
    EXPECT_FALSE(ui.shows("saved-mixes-heading"));
    EXPECT_FALSE(ui.shows("mixes-load-error"));
    EXPECT_TRUE(ui.shows("mixes-autosave-note"));
}

// All cases run on one panel. The rename callback only logs, so the mix list never changes and
// "rename-Harbour" is still there for the next case.
TEST_F(SavedMixesTest, RenameCallsBackOnlyForANewName)
{
    struct Case
    {
        const char *name;
        const char *row; ///< the rename button pressed
        const char *typed;
        bool enter; ///< submitted with Enter, else with "Rename"
        const char *call;
    };
    // The typed name is trimmed before it is compared: "  Night Drive " reaches the callback as
    // "Night Drive", " Harbour " becomes the name the mix already has, and "   " becomes empty.
    // The last two close the prompt without a call.
    const Case cases[] = {
        {"a new name", "rename-Harbour", "  Night Drive ", false, "rename:Harbour->Night Drive"},
        {"with Enter", "rename-Harbour", "Night Drive", true, "rename:Harbour->Night Drive"},
        {"the same name", "rename-Harbour", " Harbour ", false, ""},
        {"only spaces", "rename-Harbour", "   ", true, ""},
        {"the open mix from the header", "rename-current-mix", "Saturday", false, "rename:Friday->Saturday"},
    };
    MixLibraryPanel *panel = showPanel(inputs());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        ui.click(ui.find(QString::fromUtf8(c.row)));
        ASSERT_TRUE(panel->prompt());
        auto *field = ui.findAs<QLineEdit>("rename-mix-field", panel->prompt());
        // The header button renames the current mix, Friday; the other cases press the button in
        // Harbour's row.
        EXPECT_EQ(field->text(), QString::fromUtf8(c.row) == "rename-current-mix" ? "Friday" : "Harbour")
            << "the field starts with the mix's name";
        field->setText(QString::fromUtf8(c.typed));
        if (c.enter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            ui.click(ui.find("rename-mix-confirm", panel->prompt()));
        WidgetHarness::flush();
        EXPECT_FALSE(panel->prompt()) << "the prompt closed";
        // An empty list joins to an empty string, so a case with call "" demands that no callback
        // ran. An unexpected second call would show up after a comma.
        EXPECT_EQ(calls.join(','), QString::fromUtf8(c.call));
    }

    // The last case left "rename:Friday->Saturday" in the list, which would make the check after
    // cancel fail.
    calls.clear();
    ui.click(ui.find("rename-Harbour"));
    ui.findAs<QLineEdit>("rename-mix-field", panel->prompt())->setText(QStringLiteral("Other"));
    ui.click(ui.find("rename-mix-cancel", panel->prompt()));
    WidgetHarness::flush();
    EXPECT_TRUE(calls.isEmpty()) << "cancel renames nothing";
}

// Opens the prompt three times and leaves it by the cancel button, by reject() and by the confirm
// button. Only the last may log a call.
TEST_F(SavedMixesTest, OnlyDeleteInThePromptDeletes)
{
    MixLibraryPanel *panel = showPanel(inputs());
    ui.click(ui.find("delete-Harbour"));
    ASSERT_TRUE(panel->prompt());
    EXPECT_EQ(panel->prompt()->windowTitle(), "Delete mix?");
    ui.click(ui.find("delete-mix-cancel", panel->prompt()));
    ui.click(ui.find("delete-Harbour"));
    panel->prompt()->reject(); // closed any other way
    WidgetHarness::flush();
    EXPECT_TRUE(calls.isEmpty());

    ui.click(ui.find("delete-Harbour"));
    // The question is searched for by its text among all labels of the prompt, so the check
    // doesn't depend on the label's name or position.
    const auto labels = panel->prompt()->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
        return l->text() == QStringLiteral("Delete \"Harbour\"? This can't be undone.");
    }));
    ui.click(ui.find("delete-mix-confirm", panel->prompt()));
    EXPECT_EQ(calls, QStringList{"delete:Harbour"});
}

// Follows one field through the edited mark: suggestions replace the text while it is unset,
// typing sets it, and "New mix" clears it so that suggestions take over again.
TEST_F(SavedMixesTest, TheNameFieldFollowsSuggestionsUntilTheUserTypes)
{
    MixLibraryPanel *panel = showPanel(inputs());
    // Fetched once and used after every setInputs(), so the panel has to update this field in
    // place and not replace it.
    QLineEdit *field = panel->nameField();
    EXPECT_EQ(field->text(), "Wed 16 Dec");

    MixLibraryPanelInputs next = inputs();
    next.suggestedName = QStringLiteral("Wed 16 Dec +2");
    panel->setInputs(next);
    EXPECT_EQ(field->text(), "Wed 16 Dec +2") << "untouched: the new suggestion";

    // With everything selected, the first key replaces the suggestion instead of adding to it. Key
    // events are used because QLineEdit emits textEdited for typing but not for setText().
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  Party  "));
    next.suggestedName = QStringLiteral("Wed 16 Dec +3");
    panel->setInputs(next);
    EXPECT_EQ(field->text(), "  Party  ") << "typed text stays";

    // The field still holds "  Party  " with its spaces; the name is trimmed on the way to the
    // callback.
    ui.click(ui.find("new-mix"));
    EXPECT_EQ(calls, QStringList{"new:Party"});
    next.suggestedName = QStringLiteral("Wed 16 Dec +4");
    panel->setInputs(next);
    EXPECT_EQ(field->text(), "Wed 16 Dec +4") << "\"New mix\" cleared the edited mark";

    // `calls` still holds "new:Party" from the earlier click, so only the last entry is compared.
    field->clear();
    ui.click(ui.find("new-mix"));
    EXPECT_EQ(calls.last(), "new:") << "an empty name is allowed";
}

TEST_F(SavedMixesTest, ALoadErrorOffersARetryThatWaitsForTheReload)
{
    int retries = 0;
    MixLibraryPanelInputs in = inputs();
    in.mixes.clear();
    in.loadError = QStringLiteral("Couldn't load your saved mixes. Not connected to the host.");
    // Set only in this test, as inputs() leaves onRetry empty. The counter is captured by
    // reference and must outlive the clicks below.
    in.onRetry = [&] { ++retries; };
    MixLibraryPanel *panel = showPanel(in);
    EXPECT_TRUE(ui.shows("saved-mixes-heading")) << "an error alone brings the heading";
    EXPECT_EQ(text("mixes-load-error-text"), "Couldn't load your saved mixes. Not connected to the host.");
    ui.click(ui.find("mixes-load-retry"));
    EXPECT_EQ(retries, 1);

    // Same error and same callback, only busy differs, so it is busy alone that disables the
    // button while leaving it in place.
    in.busy = true;
    panel->setInputs(in);
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows("mixes-load-retry")) << "shown while busy";
    EXPECT_FALSE(ui.find("mixes-load-retry")->isEnabled());

    in.busy = false;
    in.loadError = QStringLiteral("2 saved mixes couldn't be read and are not listed.");
    // An empty callback is what removes the button; the error text stays. The two are independent:
    // loadError decides whether the message shows, onRetry whether a retry is offered.
    in.onRetry = nullptr;
    panel->setInputs(in);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows("mixes-load-error"));
    EXPECT_FALSE(ui.shows("mixes-load-retry")) << "a note, not a failure: nothing to retry";
}

TEST_F(SavedMixesTest, TheSheetClosesBeforeOpenAndNewMixButNotForTheOtherActions)
{
    auto *page = new QWidget;
    showInWindow(page, QSize(800, 700));
    MixLibraryPanelInputs in = inputs();
    // Turns null when the sheet is destroyed, so the EXPECT_FALSE(sheet) checks below mean that
    // the sheet is gone, not merely hidden.
    QPointer<MixSwitcherSheet> sheet;
    // Starts as true so that the check below also fails if onOpen is never called.
    bool shownDuringOpen = true;
    in.onOpen = [&](const QString &name) {
        // The sheet may be hidden or already destroyed when this runs, hence the null test first.
        // It is captured by reference because it is assigned only after these inputs are built.
        shownDuringOpen = sheet && sheet->isVisible();
        calls << QStringLiteral("open:") + name;
    };
    sheet = showMixSwitcherSheet(page, in);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text("mix-switcher-title"), "Mixes");

    ui.click(ui.find("duplicate-Harbour"));
    EXPECT_TRUE(sheet && sheet->isVisible()) << "duplicate leaves it open";
    ui.click(ui.find("load-Harbour"));
    EXPECT_FALSE(shownDuringOpen) << "closed before the mix loads";
    EXPECT_FALSE(sheet) << "gone";
    EXPECT_EQ(calls, (QStringList{"duplicate:Harbour", "open:Harbour"}));

    // A tap outside closes it; a tap inside does not.
    sheet = showMixSwitcherSheet(page, inputs());
    ui.click(ui.find("mix-switcher-title"));
    EXPECT_TRUE(sheet);
    // Five pixels below the top edge of the 700 px high window, above the sheet's panel.
    ui.clickAt(QPoint(400, 5));
    EXPECT_FALSE(sheet);

    // Dragged by its handle: a short pull springs back, a long one takes the sheet away.
    sheet = showMixSwitcherSheet(page, inputs());
    WidgetHarness::flush();
    QWidget *panel = ui.find("mix-switcher");
    // Taken before any dragging, as the resting position the panel must return to.
    const int top = panel->y();
    // Sends the events to the window, not to the handle, so Qt routes them as it would for a real
    // pointer. The second move covers the full distance before the release at the same point.
    const auto drag = [&](int down) {
        QWidget *handle = ui.find("mix-switcher-handle");
        QWindow *window = page->window()->windowHandle();
        // Worked out once, in window coordinates. The handle moves along with the sheet, so points
        // relative to it would shift during the drag.
        const QPoint from = handle->mapTo(page->window(), handle->rect().center());
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(window, from + QPoint(0, down / 2));
        QTest::mouseMove(window, from + QPoint(0, down));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, down));
        WidgetHarness::flush();
    };
    // A quarter of the panel's height must spring back and a half must close it, so the limit lies
    // somewhere between the two.
    drag(panel->height() / 4);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(panel->y(), top);
    drag(panel->height() / 2);
    EXPECT_FALSE(sheet);
}

// ---------------------------------------------------------------- current mix card

class CurrentMixCardTest : public MixWidgetTest
{
protected:
    // A known, named mix with content but no theme. Every callback writes to `log`, except
    // tutorialAnchor, which fills `anchors`.
    CurrentMixCardInputs inputs()
    {
        CurrentMixCardInputs in;
        in.statusKnown = true;
        in.mixName = QStringLiteral("Friday");
        in.sectionCount = 8;
        // Deliberately not whole: the expert line shows it rounded up, as "128 downbeats".
        in.totalDownbeats = 127.5;
        in.lengthLabel = QStringLiteral("About 4 min built");
        in.newMixName = QStringLiteral("\"Wed 16 Dec\"");
        in.onOpenSwitcher = [this] { log << "switcher"; };
        // Finishes without awaiting anything, so tests can read the log directly after the click.
        in.onNewMix = [this]() -> QCoro::Task<> {
            log << "new mix";
            co_return;
        };
        in.onOpenLiveMix = [this] { log << "live mix"; };
        in.recordTutorialGesture = [this](const QString &g) { log << QStringLiteral("gesture:") + g; };
        // Overwrites the entry, so `anchors` holds the latest state reported for each moment, not
        // a history.
        in.tutorialAnchor = [this](const QString &moment, bool active, QWidget *target) {
            anchors[moment] = {active, target};
        };
        return in;
    }

    // Fills the card before it is shown and keeps card and editor on the fixture, so tests can
    // call setInputs() again on the same card.
    CurrentMixCard *showCard(CurrentMixCardInputs in, QSize size = QSize(480, 320))
    {
        // A plain label in place of a theme editor; the tests only look at whether it is visible.
        editor = new QLabel(QStringLiteral("theme editor"));
        card = new CurrentMixCard(CurrentMixCardViews{.themeEditor = editor}, t.clock(), nullptr);
        card->setInputs(std::move(in));
        showInWindow(card, size);
        return card;
    }

    QStringList log;
    // Looking up a moment that was never reported gives false and a null target, the same as one
    // reported inactive without a target.
    std::map<QString, std::pair<bool, QPointer<QWidget>>> anchors;
    QLabel *editor = nullptr;
    CurrentMixCard *card = nullptr;
};

// A count of 0 leaves out the brackets, 1 takes the singular "song" and 52 the plural.
TEST_F(CurrentMixCardTest, CheckingUntilTheStatusIsKnown)
{
    struct Case
    {
        bool checkingCatalog;
        int count;
        const char *line;
    };
    const Case cases[] = {
        {false, 0, "Checking the mix…"},
        {true, 0, "Reading your music…"},
        {true, 1, "Reading your music (1 song)…"},
        {true, 52, "Reading your music (52 songs)…"},
    };
    // Begins with a known status, so the first case also checks that the name goes away and the
    // switcher's anchor is withdrawn.
    showCard(inputs());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CurrentMixCardInputs in = inputs();
        // The inputs still carry the name, counts and length, so it is this flag that replaces
        // them with the checking line.
        in.statusKnown = false;
        in.checkingCatalog = c.checkingCatalog;
        in.catalogCount = c.count;
        card->setInputs(in);
        EXPECT_TRUE(ui.shows("cmc-checking"));
        EXPECT_FALSE(ui.shows("cmc-name"));
        EXPECT_EQ(ui.findAs<QLabel>("cmc-checking-label")->text(), QString::fromUtf8(c.line));
        EXPECT_FALSE(anchors[QStringLiteral("mix-switcher-tap")].first) << "not on screen";
    }
}

TEST_F(CurrentMixCardTest, TheNameOpensTheSwitcherAndTheFactsFollowTheMix)
{
    showCard(inputs());
    EXPECT_EQ(ui.findAs<QLabel>("cmc-name")->text(), "Friday");
    EXPECT_EQ(ui.find("cmc-open-switcher")->accessibleDescription(), "Open mix switcher");
    EXPECT_EQ(ui.findAs<QLabel>("cmc-duration")->text(), "About 4 min built");
    EXPECT_FALSE(ui.shows("cmc-length")) << "counts are an expert's";
    EXPECT_EQ(ui.find("cmc-new-mix")->toolTip(), "New mix · \"Wed 16 Dec\"");
    EXPECT_TRUE(anchors[QStringLiteral("mix-switcher-tap")].first);
    EXPECT_EQ(anchors[QStringLiteral("mix-switcher-tap")].second, ui.find("cmc-open-switcher"));

    // The click lands on the name label, yet it must open the switcher. The gesture is logged
    // before the callback; the other two buttons log no gesture.
    ui.click(ui.find("cmc-name"));
    ui.click(ui.find("cmc-new-mix"));
    ui.click(ui.find("cmc-open-live-mix"));
    EXPECT_EQ(log, (QStringList{"gesture:mix_switcher_open", "switcher", "new mix", "live mix"}));

    CurrentMixCardInputs in = inputs();
    in.showLength = true;
    card->setInputs(in);
    EXPECT_EQ(ui.findAs<QLabel>("cmc-length")->text(), "8 sections · 128 downbeats");

    // lengthLabel still says "About 4 min built", so the duration has to disappear because nothing
    // is built, not because its text is missing.
    in.mixName.reset();
    in.sectionCount = 0;
    in.totalDownbeats = 0;
    card->setInputs(in);
    EXPECT_EQ(ui.findAs<QLabel>("cmc-name")->text(), "Unnamed mix");
    EXPECT_FALSE(ui.shows("cmc-duration")) << "nothing built, no length";
    EXPECT_FALSE(ui.shows("cmc-open-live-mix"));
    EXPECT_EQ(ui.findAs<QLabel>("cmc-length")->text(), "No sections yet");
}

TEST_F(CurrentMixCardTest, TheThemeChipOpensTheEditorInPlaceAndKeepsItOpen)
{
    showCard(inputs());
    auto *chip = ui.findAs<QToolButton>("cmc-theme");
    // Compares only the end of the text, which leaves room for whatever the chip puts before the
    // theme's name.
    EXPECT_TRUE(chip->text().endsWith(QStringLiteral("No theme")));
    EXPECT_TRUE(anchors[QStringLiteral("theme-chip")].first) << "no theme yet: the tutorial may point here";
    EXPECT_FALSE(ui.shows("cmc-theme-editor"));

    ui.click(chip);
    EXPECT_EQ(log, QStringList{"gesture:theme_open"});
    EXPECT_TRUE(ui.shows("cmc-theme-editor"));
    EXPECT_TRUE(editor->isVisible());

    CurrentMixCardInputs in = inputs();
    // notApplied adds "(not applied)" to the chip and the explanation to its tooltip. Having a
    // theme at all, even one not applied, ends the tutorial's anchor.
    in.theme = ThemeFacts{
        .theme = QStringLiteral("dusk"), .notApplied = true, .steeringEvidence = QStringLiteral("none")};
    card->setInputs(in);
    EXPECT_TRUE(ui.shows("cmc-theme-editor")) << "a rebuild keeps the editor open";
    EXPECT_TRUE(chip->text().endsWith(QStringLiteral("dusk (not applied)")));
    EXPECT_EQ(chip->toolTip(), "Couldn't apply the theme. The mix is choosing songs without it.");
    EXPECT_FALSE(anchors[QStringLiteral("theme-chip")].first) << "a theme is set";

    ui.click(chip);
    EXPECT_FALSE(ui.shows("cmc-theme-editor"));
}

// Checks both sides of the layout limit, one pixel apart, then goes back to a wide card for the
// tap area.
TEST_F(CurrentMixCardTest, TheNewMixButtonGoesUnderANarrowNameAndTakesTapsAroundIt)
{
    showCard(inputs(), QSize(CurrentMixCard::kNameRowMinWidth, 320));
    QWidget *button = ui.find("cmc-new-mix");
    QWidget *name = ui.find("cmc-open-switcher");
    // Window coordinates, because x() is relative to a widget's parent and the two widgets need
    // not share one.
    const auto left = [](QWidget *w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); };
    // Beside means that the button's left edge is at or past the name's right edge; under means
    // that both left edges are equal.
    EXPECT_GE(left(button), left(name) + name->width()) << "beside the name at 190 px";

    ui.resize(QSize(CurrentMixCard::kNameRowMinWidth - 1, 320));
    WidgetHarness::flush();
    EXPECT_EQ(left(button), left(name)) << "under the name, at its start, below 190 px";

    ui.resize(QSize(480, 320));
    WidgetHarness::flush();
    // Only a button shorter than 48 px has tap area beyond its own edges. If it is centred, a 32
    // px button would gain (48 - 32) / 2 = 8 px above, enough to hold the point tapped below.
    ASSERT_LT(button->height(), 48);
    // 6 px above the button: inside its 48 px tall tap area, on the card's own space.
    const QPoint above = button->mapTo(button->window(), QPoint(button->width() / 2, -6));
    ui.clickAt(above);
    EXPECT_EQ(log, QStringList{"new mix"});
}

} // namespace
