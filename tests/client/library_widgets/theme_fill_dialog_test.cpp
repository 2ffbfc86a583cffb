/*
 * Covers adding songs to a playlist by theme, first in the dialog alone and then through the open
 * playlist panel. The panel tests open a playlist, fill in the dialog through askFor(), inspect
 * the frame sent to the host, and feed an answer back through the transport. The outcome is read
 * from the bar text, the controller's members and the state of the button. The order matters: the
 * panel must be open before askFor(), and a reply needs a request that has already been sent.
 */
#include "open_playlist_fixture.h"
#include "kit/fatal_handler.h"
#include "widgets/library/theme_fill_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLineEdit *field(QWidget *dialog, const char *key)
{
    // The search goes through all descendants, so the field may sit in nested containers. It gives
    // null when no line edit has that object name.
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(key));
}

QLabel *label(QWidget *dialog, const char *key)
{
    return dialog->findChild<QLabel *>(QString::fromLatin1(key));
}

class ThemeFillPanelTest : public OpenPlaylistPageTest
{
protected:
    /// The open dialog, or null.
    [[nodiscard]] ThemeFillDialog *dialog() const
    {
        // The dialog is a window of its own, so it is looked for among the application's top-level
        // widgets. The visibility test skips a dialog that has been closed but still exists.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ThemeFillDialog *>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    /// Presses "Add by theme" and asks for `count` songs of "rain" in the given mode.
    void askFor(const QString &count = QStringLiteral("25"), bool vocals = false)
    {
        ui.click(ui.find(QStringLiteral("open_playlist_add_by_theme")));
        ThemeFillDialog *d = dialog();
        // A fatal assertion in a helper leaves only the helper; the calling test carries on with
        // its own checks.
        ASSERT_NE(d, nullptr);
        field(d, "open_playlist_theme_field")->setText(QStringLiteral("rain"));
        field(d, "open_playlist_theme_count_field")->setText(count);
        // Main is the mode the dialog opens with, so only vocals needs a click.
        if (vocals)
            d->findChild<QPushButton *>(QStringLiteral("open_playlist_theme_mode_vocals"))->click();
        d->findChild<QPushButton *>(QStringLiteral("open_playlist_theme_confirm"))->click();
        // Lets the panel take up the confirmed dialog, so that the request has been sent when
        // askFor() returns.
        WidgetHarness::flush();
    }
};

} // namespace

TEST(ThemeFillDialogTest, OpensWithTwentyFiveMainSongsAndChecksOnlyOnAdd)
{
    ThemeFillDialog d(QStringLiteral("Road"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Add songs to \"Road\" by theme"));
    EXPECT_EQ(field(&d, "open_playlist_theme_count_field")->text(), QStringLiteral("25"));
    EXPECT_TRUE(d.findChild<QPushButton *>(QStringLiteral("open_playlist_theme_mode_main"))->isChecked());
    EXPECT_FALSE(d.findChild<QPushButton *>(QStringLiteral("open_playlist_theme_mode_vocals"))->isChecked());

    const QString countError = QStringLiteral("Enter a whole number from 1 to 500.");
    // An empty error text means that the matching label must be hidden after submit(). A request
    // is present only where the input is accepted.
    struct Case
    {
        QString theme;
        QString count;
        QString themeError;
        QString countError;
        std::optional<ThemeFillRequest> request;
    };
    // 0 and 501 lie one step outside the range of 1 to 500, 2.5 is a number but not a whole one,
    // and a theme of blanks counts as empty. The last case shows trimming: " neon city " and " 25
    // " become "neon city" and 25. It has to stay last, because all cases share one dialog and
    // nothing in the loop resets an accepted result.
    const std::vector<Case> cases{
        {QStringLiteral("rain"), QStringLiteral("0"), {}, countError, std::nullopt},
        {QStringLiteral("rain"), QStringLiteral("501"), {}, countError, std::nullopt},
        {QStringLiteral("rain"), QStringLiteral("2.5"), {}, countError, std::nullopt},
        {QStringLiteral("rain"), QString(), {}, countError, std::nullopt},
        {QStringLiteral("   "), QStringLiteral("25"), QStringLiteral("Enter a theme."), {}, std::nullopt},
        {QStringLiteral(" neon city "), QStringLiteral(" 25 "), {}, {},
         ThemeFillRequest{QStringLiteral("neon city"), ThemedMode::Main, 25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.theme + u'|' + c.count).toStdString());
        field(&d, "open_playlist_theme_field")->setText(c.theme);
        field(&d, "open_playlist_theme_count_field")->setText(c.count);
        // Typing alone shows no error.
        EXPECT_TRUE(label(&d, "open_playlist_theme_count_error")->isHidden());
        d.submit();
        // The dialog is never shown, so isVisible() would be false for either label. isHidden()
        // tells whether the label itself was hidden.
        EXPECT_EQ(!label(&d, "open_playlist_theme_error")->isHidden(), !c.themeError.isEmpty());
        if (!c.themeError.isEmpty()) {
            EXPECT_EQ(label(&d, "open_playlist_theme_error")->text(), c.themeError);
        }
        EXPECT_EQ(!label(&d, "open_playlist_theme_count_error")->isHidden(), !c.countError.isEmpty());
        // Unlike the theme's message, the count's text is compared in every case: it must be
        // emptied when the count is valid, even though the label is hidden then. The accessible
        // description has to carry the same text.
        EXPECT_EQ(label(&d, "open_playlist_theme_count_error")->text(), c.countError);
        EXPECT_EQ(d.findChild<QWidget *>(QStringLiteral("open_playlist_theme_count"))->accessibleDescription(),
                  c.countError);
        EXPECT_EQ(d.request(), c.request);
        EXPECT_EQ(d.result(), c.request ? QDialog::Accepted : QDialog::Rejected);
        // Clears what submit() left showing, so that the check before the next submit() proves
        // that typing did not bring the error up.
        label(&d, "open_playlist_theme_count_error")->hide();
    }
}

TEST_F(ThemeFillPanelTest, AFillAdoptsTheHostsListAndItsUndoPutsTheOldOneBack)
{
    ASSERT_TRUE(openPanel(QStringLiteral("Road")));
    askFor(QStringLiteral("10"), true);
    const auto sent = transport->sentFrames("add_themed_clips_to_user_playlist");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent[0], "name"), "Road");
    EXPECT_EQ(jsonString(sent[0], "theme"), "rain");
    EXPECT_EQ(jsonString(sent[0], "mode"), "vocals");
    EXPECT_EQ(jsonInt(sent[0], "count"), 10);
    EXPECT_FALSE(sent[0].contains("source_playlist"));
    auto *button = ui.findAs<QAbstractButton>(QStringLiteral("open_playlist_add_by_theme"));
    // The request is still unanswered here, so the button has to be disabled and its accessible
    // name has to say why.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Adding songs by theme"));
    // Busy: a second press opens nothing.
    fireAndForget(page->findChild<OpenPlaylistPanel *>()->addByTheme());
    WidgetHarness::flush();
    EXPECT_EQ(dialog(), nullptr);

    // The reply carries the whole new list, three old ids and two new ones, and the controller
    // must take it over as it stands. Two added out of ten requested is a shortfall, which brings
    // the second sentence in the bar.
    reply(transport, "add_themed_clips_to_user_playlist",
          object(R"({"status":"success","playlist":{"clip_ids":["m-1","m-2","m-3","t-1","t-2"]},"added_count":2,
                     "requested_count":10,"diagnostics":{"candidate_count":40}})"));
    EXPECT_EQ(barText(), QStringLiteral("Added 2 of 10 songs. No other songs fit the theme."));
    EXPECT_EQ(page->openController()->members().size(), 5);
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("open_playlist_count"))->text(), QStringLiteral("5 songs"));
    EXPECT_TRUE(button->isEnabled());

    ui.click(ui.find(QStringLiteral("open_playlist_edit_undo")));
    ASSERT_EQ(sentCount("update_user_playlist"), 1u);
    // The undo sends the full list from before the fill rather than the two ids to remove.
    EXPECT_EQ(encodeJson(transport->sentFrames("update_user_playlist")[0].at("clip_ids")), R"(["m-1","m-2","m-3"])");
    reply(transport, "update_user_playlist", kSuccess);
    // The undo's sentence follows the list's refresh.
    answerPanelQueries(rowsOf({"m-1", "m-2", "m-3"}));
    EXPECT_EQ(barText(), QStringLiteral("Undid adding songs by theme."));
}

TEST_F(ThemeFillPanelTest, AFillThatAddsNothingStillReportsWithUndo)
{
    ASSERT_TRUE(openPanel(QStringLiteral("Road")));
    askFor();
    // With nothing added, the sentence is built from candidate_count, and a count of 1 needs the
    // singular "song". The reply is still a success, so the undo stays on offer.
    reply(transport, "add_themed_clips_to_user_playlist",
          object(R"({"status":"success","playlist":{"clip_ids":["m-1","m-2","m-3"]},"added_count":0,
                     "requested_count":25,"diagnostics":{"candidate_count":1}})"));
    EXPECT_EQ(barText(), QStringLiteral("No songs added. The 1 song not in this playlist didn't match."));
    EXPECT_TRUE(ui.shows(QStringLiteral("open_playlist_edit_undo")));
}

TEST_F(ThemeFillPanelTest, RefusedAndThrownFillsAreWordedAndLogged)
{
    ASSERT_TRUE(openPanel(QStringLiteral("Road")));
    askFor();
    reply(transport, "add_themed_clips_to_user_playlist", kRefused);
    EXPECT_EQ(barText(), QStringLiteral("Couldn't add songs by theme."));
    EXPECT_TRUE(logged("open-playlist", "add_themed_clips refused"));
    // A refusal leaves the three members as they were.
    EXPECT_EQ(page->openController()->members().size(), 3);

    // The connection drops while the host works: reported, logged, then passed on as uncaught.
    std::vector<FatalReport> uncaught;
    // setSink() hands back the sink it replaces. That one is restored after the flush, because the
    // lambda refers to the local `uncaught`.
    const auto sink = FatalHandler::setSink([&](const FatalReport &report) { uncaught.push_back(report); });
    askFor();
    // The second request went out, so the refusal before it did not leave the panel busy.
    ASSERT_EQ(sentCount("add_themed_clips_to_user_playlist"), 2u);
    transport->end();
    transport = nullptr;
    WidgetHarness::flush();
    FatalHandler::setSink(sink);
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Not connected to the host."))) << barText().toStdString();
    EXPECT_TRUE(barText().contains(QStringLiteral("add songs by theme"))) << barText().toStdString();
    EXPECT_TRUE(logged("open-playlist", "add_themed_clips failed"));
    // Exactly one report: the error is neither swallowed after it was shown nor passed on twice.
    EXPECT_EQ(uncaught.size(), 1u);
    EXPECT_TRUE(ui.findAs<QAbstractButton>(QStringLiteral("open_playlist_add_by_theme"))->isEnabled());
}

TEST_F(ThemeFillPanelTest, CancelEndsTheFill)
{
    ASSERT_TRUE(openPanel(QStringLiteral("Road")));
    ui.click(ui.find(QStringLiteral("open_playlist_add_by_theme")));
    ASSERT_NE(dialog(), nullptr);
    dialog()->findChild<QPushButton *>(QStringLiteral("open_playlist_theme_cancel"))->click();
    WidgetHarness::flush();
    // Cancelling sends nothing and must also give the button back, or no further fill could be
    // started.
    EXPECT_EQ(sentCount("add_themed_clips_to_user_playlist"), 0u);
    EXPECT_TRUE(ui.findAs<QAbstractButton>(QStringLiteral("open_playlist_add_by_theme"))->isEnabled());
}

TEST_F(ThemeFillPanelTest, AReadOnlyPlaylistOffersNoThemeFill)
{
    ASSERT_TRUE(openPanel(QStringLiteral("House")));
    // The button must not exist at all, which is stricter than being disabled.
    EXPECT_EQ(ui.window()->findChild<QWidget *>(QStringLiteral("open_playlist_add_by_theme")), nullptr);
}
