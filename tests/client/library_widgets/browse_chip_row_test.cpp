/*
 * Drives the row of filter chips through real widgets, found by object name, and checks both the
 * chip faces and the shared filter store behind them. Changes run both ways: a test writes to the
 * store and reads the chips, or picks in a menu or sheet and reads the store. Facet counts come by
 * another path, through the query store, where the test sends a query and then supplies the reply.
 * The widgets update through the event loop, so helpers flush it before a test looks at the
 * result.
 */
#include "library_widget_fixture.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/library/browse_chip_row.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

class BrowseChipRowTest : public LibraryWidgetTest
{
protected:
    BrowseChipRow *showRow()
    {
        if (!transport)
            transport = connectLink();
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        // The callback only records the facet names the row asks for. No query follows from it, so
        // a sheet keeps waiting until a test calls facetsArrive().
        row = new BrowseChipRow(
            &filter, &query, [this](const QString &field) { wanted.append(field); }, page);
        column->addWidget(row);
        // Takes the spare height of the 720 pixel page, so the row isn't stretched to fill it.
        column->addStretch(1);
        showInWindow(page, QSize(1280, 720));
        return row;
    }

    [[nodiscard]] QPushButton *chip(const QString &axis) const
    {
        return ui.findAs<QPushButton>(QStringLiteral("library_filter_chip_") + axis);
    }

    void pick(const QString &axis, const QString &option)
    {
        // Builds the menu without popping it up, so no popup has to be handled and the action can
        // be triggered directly.
        QMenu *menu = row->makeMenu(axis, row);
        // A failed ASSERT leaves only this helper. The calling test runs on, and its later
        // expectations may fail as a result.
        ASSERT_TRUE(menu);
        QAction *action = menu->findChild<QAction *>(option);
        ASSERT_TRUE(action) << option.toStdString();
        action->trigger();
        // The action is a child of the menu and dies with it, so the delete has to come after the
        // trigger.
        delete menu;
        WidgetHarness::flush();
    }

    void closeSheet(const QString &key)
    {
        // The key must name a widget whose direct parent is the sheet. Finishing with no value
        // closes it as a sheet left without a choice.
        qobject_cast<BottomSheet *>(ui.find(key)->parentWidget())->finish(std::nullopt);
        WidgetHarness::flush();
    }

    /// The shared store shows a first page with these facets.
    void facetsArrive(json::object facets)
    {
        // Started without waiting, because the reply is only given further down and a wait here
        // would not end. The flush lets the request go out first.
        fireAndForget(query.setQuery(ClipQuery({"identity"}, QueryScope::catalog())));
        WidgetHarness::flush();
        json::object page = pageOf(0, 1, 1);
        page["facets"] = std::move(facets);
        answer(page);
    }

    QPointer<BrowseChipRow> row;
    QStringList wanted;
};

} // namespace

TEST_F(BrowseChipRowTest, FacesFollowTheFilterStore)
{
    showRow();
    EXPECT_EQ(chip("genre")->text(), QStringLiteral("Genre ▾"));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_clear_chip")));

    // Three values but "(2)" on the chip: the empty string isn't counted.
    filter.setAxisValues(QStringLiteral("genre"), {QStringLiteral("rock"), QStringLiteral("pop"), QString()});
    filter.setAxisValues(QStringLiteral("tempo"), {QStringLiteral("fast")});
    filter.setAxisValues(QStringLiteral("hidden"), {QStringLiteral("only")});
    // Holds nothing but the empty value, so no chip for this axis may appear.
    filter.setAxisValues(QStringLiteral("explicit"), {QString()});
    filter.setAxisValues(QStringLiteral("vocals"), {QStringLiteral("whispered")});
    filter.toggleFilter(QStringLiteral("gettingReady"));
    filter.toggleFilter(QStringLiteral("lyrics:issues"));
    WidgetHarness::flush();

    EXPECT_EQ(chip("genre")->text(), QStringLiteral("Genre (2) ▾"));
    EXPECT_TRUE(chip("genre")->property("selected").toBool());
    // With a value set, this chip names it and carries a cross instead of the menu arrow. After
    // the clear below the whole chip is gone, while the genre chip also shows without a value.
    EXPECT_EQ(chip("tempo")->text(), QStringLiteral("Tempo: fast ✕"));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_filter_chip_tempo_legacy_tooltip")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_chip_hidden")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_chip_explicit")));
    EXPECT_EQ(chip("more")->text(), QStringLiteral("More (2) ▾"));
    EXPECT_EQ(chip("vocals")->text(), QStringLiteral("Vocals ▾")); // an unknown value: the plain label, selected
    EXPECT_TRUE(chip("vocals")->property("selected").toBool());
    EXPECT_FALSE(chip("energy")->property("selected").toBool());

    // One click has to empty the axis values and the toggled filters alike.
    ui.click(ui.find(QStringLiteral("library_filter_clear_chip")));
    EXPECT_TRUE(filter.active().isEmpty());
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_chip_tempo")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_clear_chip")));
}

TEST_F(BrowseChipRowTest, MenusToggleBandsAndPickSingleValues)
{
    showRow();
    // Starts with one band from the store to show that a pick adds to it: low, then low and
    // medium, then low again after the second pick of medium.
    filter.setAxisValues(QStringLiteral("energy"), {QStringLiteral("low")});
    pick(QStringLiteral("energy"), QStringLiteral("library_filter_energy_option_medium"));
    EXPECT_EQ(filter.valuesForAxis(QStringLiteral("energy")), (QSet<QString>{"low", "medium"}));
    EXPECT_EQ(chip("energy")->text(), QStringLiteral("Energy (2) ▾"));
    pick(QStringLiteral("energy"), QStringLiteral("library_filter_energy_option_medium"));
    EXPECT_EQ(filter.valuesForAxis(QStringLiteral("energy")), (QSet<QString>{"low"}));

    // Here a pick replaces the earlier one: speech, then song, leaves only song. The "all" option
    // stores no value of its own but makes the axis inactive.
    pick(QStringLiteral("kind"), QStringLiteral("library_filter_kind_option_speech"));
    EXPECT_EQ(chip("kind")->text(), QStringLiteral("Speech only ▾"));
    pick(QStringLiteral("kind"), QStringLiteral("library_filter_kind_option_song"));
    EXPECT_EQ(filter.valuesForAxis(QStringLiteral("kind")), (QSet<QString>{"song"}));
    pick(QStringLiteral("kind"), QStringLiteral("library_filter_kind_option_all"));
    EXPECT_FALSE(filter.axisIsActive(QStringLiteral("kind")));

    pick(QStringLiteral("more"), QStringLiteral("library_filter_more_option_hidden_show"));
    EXPECT_TRUE(filter.isActive(QStringLiteral("hidden:show")));
    EXPECT_EQ(chip("more")->text(), QStringLiteral("More (1) ▾"));
}

TEST_F(BrowseChipRowTest, CountsSheetStoresNothingBeforeApply)
{
    showRow();
    ui.click(chip("genre"));
    // Opening the sheet is what asks for the facet. No reply has come yet, so the pending line
    // shows.
    EXPECT_EQ(wanted, QStringList{QStringLiteral("genre_top1")});
    ASSERT_TRUE(ui.shows(QStringLiteral("library_filter_genre_sheet")));
    EXPECT_EQ(textOf(QStringLiteral("library_filter_genre_sheet_pending")), QStringLiteral("Counting genres…"));

    // The counts feed the options, while the separate "unknown" number feeds the sentence below,
    // in the singular for 1.
    facetsArrive(object(R"({"genre_top1": {"counts": {"rock": 5, "pop": 9}, "unknown": 1}})"));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_genre_sheet_pending")));
    EXPECT_EQ(textOf(QStringLiteral("library_filter_genre_sheet_unknown")),
              QStringLiteral("1 song has no genre tag yet. A genre filter leaves it out."));
    auto *rock = ui.findAs<QCheckBox>(QStringLiteral("library_filter_genre_option_rock"));
    ASSERT_TRUE(rock);
    ui.click(rock, QPoint(8, rock->height() / 2)); // on the box: the line's far end takes no click
    EXPECT_TRUE(rock->isChecked());
    // The tick lives in the sheet only. Leaving without Apply must not change the list behind it.
    EXPECT_FALSE(filter.axisIsActive(QStringLiteral("genre")));
    ui.click(ui.find(QStringLiteral("library_filter_genre_apply")));
    EXPECT_EQ(filter.valuesForAxis(QStringLiteral("genre")), (QSet<QString>{"rock"}));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_genre_sheet")));

    // Without the facet and with a failed store, the key sheet says it could not count.
    fireAndForget(query.refresh());
    WidgetHarness::flush();
    answer(json::object{{"status", "error"}, {"code", "server_error"}, {"message", "boom"}});
    // The last good page carried only the genre facet, so the key sheet has no counts to fall back
    // on.
    ui.click(chip("key"));
    EXPECT_EQ(textOf(QStringLiteral("library_filter_key_sheet_pending")),
              QStringLiteral("Couldn't read the key counts."));
}

TEST_F(BrowseChipRowTest, RangeSheetTakesACustomRangeOrSaysWhatIsWrong)
{
    showRow();
    ui.click(chip("duration"));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_duration_histogram"))); // no facet: no bars
    closeSheet(QStringLiteral("library_filter_duration_sheet"));
    // Only the first two buckets are well formed. A text count and a bare number must not keep the
    // histogram from showing.
    facetsArrive(object(R"({"bpm": {"buckets": [{"count": 0}, {"count": 4}, {"count": "x"}, 7]}})"));
    ui.click(chip("bpm"));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_filter_bpm_histogram")));
    // The minimum 5 lies above the maximum 3, so Apply must keep the sheet open and store nothing.
    QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_bpm_custom_min")), QStringLiteral("5"));
    QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_bpm_custom_max")), QStringLiteral("3"));
    ui.click(ui.find(QStringLiteral("library_filter_bpm_custom_apply")));
    EXPECT_EQ(textOf(QStringLiteral("library_filter_bpm_custom_error")),
              QStringLiteral("The minimum BPM is greater than the maximum."));
    // Drawn in the failure colour, not in the sheet's white.
    WidgetHarness::flush();
    const QImage error = ui.find(QStringLiteral("library_filter_bpm_custom_error"))->grab().toImage();
    int reddish = 0;
    for (int y = 0; y < error.height(); ++y)
        for (int x = 0; x < error.width(); ++x) {
            const QColor c = error.pixelColor(x, y);
            // Counts strong red only. White has red 255 but a red minus green of 0, so it fails
            // the second test. Blended letter edges may fail too, which is why some 20 pixels are
            // enough.
            reddish += c.red() > 200 && c.red() - c.green() > 80 ? 1 : 0;
        }
    EXPECT_GT(reddish, 20) << "the error line is not drawn in the failure colour";
    EXPECT_TRUE(ui.shows(QStringLiteral("library_filter_bpm_sheet")));
    EXPECT_FALSE(filter.axisIsActive(QStringLiteral("bpm")));
    closeSheet(QStringLiteral("library_filter_bpm_sheet"));
    WidgetHarness::flush();

    // An earlier range with an open lower end, there to be replaced by the custom one.
    filter.setAxisValues(QStringLiteral("duration"), {QStringLiteral("-120")});
    ui.click(chip("duration"));
    // Typed in minutes, stored in seconds: 2 becomes 120 and 4.5 becomes 270, which gives
    // "120-270".
    QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_duration_custom_min")), QStringLiteral("2"));
    QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_duration_custom_max")), QStringLiteral("4.5"));
    ui.click(ui.find(QStringLiteral("library_filter_duration_custom_apply")));
    // The custom range replaces presets and earlier ranges.
    EXPECT_EQ(filter.valuesForAxis(QStringLiteral("duration")), (QSet<QString>{"120-270"}));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_duration_sheet")));
}
