/*
 * Drives a MixThemeEditor in a window and checks what a Set or a Clear does to the wire, the saved
 * preference, the verdict line and the pending mark. A test feeds the status store, shows the
 * editor, types and clicks through the fixture's helpers, and then plays the host with an
 * acknowledgement, a later status or silence. The order matters, because the editor takes its
 * first inputs from the status as it stands when showEditor builds it. Timeouts are reached by
 * advancing the fixture's clock to the millisecond before and then onto the limit.
 */
#include "widgets/theme_editor/mix_theme_editor.h"

#include "mix_widget_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

/// The editor over the real link on a scripted connection; the home screen's builder is played by
/// feeding it the status store's theme facts on every change.
class ThemeEditorTest : public MixWidgetTest
{
protected:
    // With followStatus false the editor keeps the inputs it was built with, so only the
    // acknowledgement can settle a Set.
    MixThemeEditor *showEditor(bool followStatus = true)
    {
        MixThemeEditor::Env env;
        env.mixStore = &t.mixStore();
        env.link = &link;
        env.preferences = &t.preferences();
        env.clock = &t.clock();
        editor = new MixThemeEditor(env, themeEditorInputsOf(t.mixStatus().status(), std::nullopt));
        if (followStatus) {
            // The editor is the context object of the connection, so Qt drops the connection when
            // that editor is destroyed.
            QObject::connect(&t.mixStatus(), &MixStatusStore::changed, editor, [this] {
                editor->setInputs(themeEditorInputsOf(t.mixStatus().status(), std::nullopt));
            });
        }
        showInWindow(editor);
        WidgetHarness::flush();
        return editor;
    }

    // Looked up by object name on each call, so no widget pointer is kept from one editor to the
    // next.
    [[nodiscard]] QLineEdit *field() const { return ui.findAs<QLineEdit>(QStringLiteral("mix-config-theme-field")); }
    [[nodiscard]] QPushButton *setButton() const { return ui.findAs<QPushButton>(QStringLiteral("mix-config-theme-apply")); }
    [[nodiscard]] QPushButton *clearButton() const
    {
        return ui.findAs<QPushButton>(QStringLiteral("mix-config-theme-clear"));
    }
    // Types and clicks as a user would. The text goes in untouched, which lets a test pass
    // surrounding blanks and see what the editor makes of them.
    void set(const QString &text)
    {
        field()->setText(text);
        ui.click(setButton());
    }
    // Gives a null string while the label is not shown, so a test that expects "" accepts a hidden
    // line as well as an empty one.
    [[nodiscard]] QString verdict() const
    {
        return ui.shows(QStringLiteral("mix-config-theme-verdict"))
                   ? ui.findAs<QLabel>(QStringLiteral("mix-config-theme-verdict"))->text()
                   : QString();
    }
    [[nodiscard]] bool pending() const { return ui.shows(QStringLiteral("mix-config-theme-pending")); }
    // Empty when nothing is stored under the key, which is how a test tells a cleared preference
    // from one left alone.
    [[nodiscard]] std::optional<QString> savedTheme()
    {
        return t.preferences().getString(MixThemeEditor::kThemeKey);
    }
    // Takes the JSON of the whole theme object, not a theme name, and splices it in unquoted:
    // {"description":"old"} becomes {"status":"success","theme":{"description":"old"}}.
    void status(const std::string &theme)
    {
        t.mixStatus().applyFromWire(object(R"({"status":"success","theme":)" + theme + "}"));
        WidgetHarness::flush();
    }

    // Becomes null by itself once the widget is destroyed.
    QPointer<MixThemeEditor> editor;
};

} // namespace

TEST_F(ThemeEditorTest, ScriptedAcknowledgementsSettleTheSet)
{
    // serverTheme is the theme the host reports before the editor is built. awaitingHost says
    // whether the pending mark outlives the acknowledgement.
    struct Case
    {
        const char *name;
        const char *serverTheme;
        json::object ack;
        QString verdict;
        bool good;
        bool awaitingHost;
    };
    // A superseded Set ends without a line, while a deferred one also has no line but stays
    // pending. An empty verdict therefore means little without the awaitingHost column beside it.
    const Case cases[] = {
        {"applied", "", {{"status", "success"}}, "Theme set. The mix is rebuilding from here.", true, false},
        {"refused", "", {{"status", "error"}, {"code", "bad_theme"}}, "The host refused this theme.", false, false},
        {"superseded", "", {{"status", "superseded"}}, "", false, false},
        {"deferred", "", {{"status", "success"}, {"code", "theme_deferred"}}, "", false, true},
        // The host already runs this theme: nothing is left to wait for.
        {"deferred, same as the host's", "neon city", {{"status", "success"}, {"code", "theme_deferred"}},
         "Theme set. The mix is rebuilding from here.", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the theme reported for the case before is dropped first.
        t.mixStatus().reset();
        FakeLinkTransport *wire = connectLink();
        status(std::string(R"({"description":")") + c.serverTheme + "\"}");
        showEditor(false);
        set(QStringLiteral("  neon city "));
        // The blanks around "  neon city " are cut from the frame and from the saved preference,
        // yet stay in the field, as the later checks show.
        const auto sent = wire->sentFrames("set_theme");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(jsonString(sent[0], "description"), "neon city");
        EXPECT_TRUE(pending());
        EXPECT_FALSE(setButton()->isEnabled()) << "no second Set while one is pending";
        EXPECT_FALSE(clearButton()->isEnabled());
        EXPECT_EQ(savedTheme(), QStringLiteral("neon city")) << "the preference is written before the host answers";

        reply(wire, "set_theme", c.ack);
        EXPECT_EQ(verdict(), c.verdict);
        // good is false for a refusal and also where there is no line at all, so it is checked
        // together with the text.
        EXPECT_EQ(editor->verdict().good, c.good);
        EXPECT_EQ(pending(), c.awaitingHost);
        EXPECT_TRUE(setButton()->isEnabled());
        EXPECT_EQ(field()->text(), QStringLiteral("  neon city ")) << "the field keeps what was typed";
        // A timer still armed after the acknowledgement would now replace the verdict with the
        // line about a missing reply.
        advance(MixThemeEditor::kWatchdog);
        EXPECT_EQ(verdict(), c.verdict) << "the watchdog of a settled Set does nothing";
    }
}

// Text made only of blanks counts as empty: no frame leaves and nothing becomes pending.
TEST_F(ThemeEditorTest, EmptyTextDoesNothingAndEnterRunsSet)
{
    FakeLinkTransport *wire = connectLink();
    showEditor();
    set(QStringLiteral("   "));
    EXPECT_TRUE(wire->sentFrames("set_theme").empty());
    EXPECT_FALSE(pending());
    field()->setText(QStringLiteral("rainy tokyo"));
    field()->setFocus();
    // Qt reports the main Return key and the keypad's Enter as two different keys, so each is
    // pressed once.
    ui.key(field(), Qt::Key_Return);
    ASSERT_EQ(wire->sentFrames("set_theme").size(), 1u);
    // The first Set has to be answered before the second, since Set is off while one waits for its
    // acknowledgement.
    reply(wire, "set_theme", {{"status", "success"}});
    field()->setText(QStringLiteral("sunny rio"));
    ui.key(field(), Qt::Key_Enter);
    // sentFrames counts from the start of the connection, so 2 is the earlier frame plus this one.
    EXPECT_EQ(wire->sentFrames("set_theme").size(), 2u);
}

// connectLink is not called here, so the editor has a link that cannot send.
TEST_F(ThemeEditorTest, NotSentShowsTheNotConnectedBarAndLeavesThePreference)
{
    // An older value is stored first, so that an untouched preference differs from one that was
    // overwritten or removed.
    t.preferences().setString(MixThemeEditor::kThemeKey, QStringLiteral("old theme"));
    showEditor();
    field()->setText(QStringLiteral("neon city"));
    ui.click(setButton());
    EXPECT_EQ(barText(), QStringLiteral("Not connected to the host. Try again once it's back."));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(setButton()->isEnabled());
    EXPECT_EQ(savedTheme(), QStringLiteral("old theme"));
    // 1999 ms and then 1 ms more add up to the 2 s limit, which pins both sides of it.
    advance(ms(1999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty()) << "shown for 2 s";

    // A Clear that cannot be sent keeps the preference and the text, whereas a sent one empties
    // both before the host answers.
    ui.click(clearButton());
    EXPECT_EQ(barText(), QStringLiteral("Not connected to the host. Try again once it's back."));
    EXPECT_EQ(savedTheme(), QStringLiteral("old theme"));
    EXPECT_EQ(field()->text(), QStringLiteral("neon city"));
}

TEST_F(ThemeEditorTest, TheWatchdogSettlesAnUnansweredSetAndALateOutcomeOfItIsIgnored)
{
    // A host that takes the frames and never answers: the link neither acknowledges nor gives up.
    std::vector<ActionAckCallback> outcomes;
    MixThemeEditor::Env env;
    env.mixStore = &t.mixStore();
    env.preferences = &t.preferences();
    env.clock = &t.clock();
    // Stands in for the link, which is why env.link stays unset. Returning true reports the frame
    // as sent, and the kept callbacks let the test choose when, and in which order, each Set is
    // answered.
    env.setTheme = [&outcomes](const QString &, ActionAckCallback onOutcome) {
        outcomes.push_back(std::move(onOutcome));
        return true;
    };
    editor = new MixThemeEditor(env, {});
    showInWindow(editor);
    set(QStringLiteral("neon city"));
    // One millisecond short of the limit the Set must still be waiting. The next step lands
    // exactly on it.
    advance(MixThemeEditor::kWatchdog - ms(1));
    EXPECT_TRUE(pending());
    EXPECT_TRUE(verdict().isEmpty());
    advance(ms(1));
    EXPECT_FALSE(pending());
    EXPECT_EQ(verdict(), QStringLiteral("No reply from the host. The theme may not have applied."));

    set(QStringLiteral("rainy tokyo"));
    // The callback of the timed-out Set is still held at index 0, and the new Set's is at index 1.
    ASSERT_EQ(outcomes.size(), 2u);
    // The old refusal arrives while the new Set is pending. An editor that took any outcome for
    // its current Set would show the refusal here.
    outcomes[0](ActionAckOutcome::Refused, std::nullopt);
    WidgetHarness::flush();
    EXPECT_TRUE(pending()) << "a late outcome of the older Set changes nothing";
    EXPECT_TRUE(verdict().isEmpty());
    outcomes[1](ActionAckOutcome::Applied, std::nullopt);
    WidgetHarness::flush();
    EXPECT_EQ(verdict(), QStringLiteral("Theme set. The mix is rebuilding from here."));
    advance(MixThemeEditor::kWatchdog);
    EXPECT_EQ(verdict(), QStringLiteral("Theme set. The mix is rebuilding from here."))
        << "the watchdog of an answered Set does nothing";
}

// A deferred acknowledgement only says that the host will decide later. The editor then watches
// the statuses for the intent's result, for a matching theme, or for too many replies that mention
// neither.
TEST_F(ThemeEditorTest, ADeferredSetFollowsTheStatusUntilTheHostSettlesIt)
{
    // intentId is put into the acknowledgement only when it is set. The statuses are delivered in
    // order, and the last one has to settle the Set.
    struct Case
    {
        const char *name;
        std::optional<int> intentId;
        std::vector<std::string> statuses;
        QString verdict;
        bool good;
    };
    // An expired intent is reported with the requested theme's name, so the line is "neon city
    // (not applied)". In the silent case the first two empty replies leave it pending and the
    // third ends the wait.
    const Case cases[] = {
        {"expired by id",
         7,
         {R"({"description":"","intent_result":{"id":7,"description":"neon city","outcome":"expired"}})"},
         "neon city (not applied)",
         false},
        // Without an id the host's theme matching the request settles it.
        {"the host takes it", std::nullopt, {R"({"description":"neon city"})"},
         "Theme set. The mix is rebuilding from here.", true},
        {"three silent replies",
         7,
         {R"({"description":""})", R"({"description":""})", R"({"description":""})"},
         "No reply from the host. The theme may not have applied.",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.mixStatus().reset();
        FakeLinkTransport *wire = connectLink();
        // Delivered before the editor exists and before the Set, so it is not one of the replies
        // counted below.
        status(R"({"description":""})");
        showEditor();
        set(QStringLiteral("neon city"));
        json::object ack{{"status", "success"}, {"code", "theme_deferred"}};
        if (c.intentId)
            ack["intent_id"] = *c.intentId;
        reply(wire, "set_theme", ack);
        EXPECT_TRUE(pending());
        EXPECT_TRUE(setButton()->isEnabled()) << "awaiting the host leaves the buttons on";
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            // Checked before each reply, so a case that settles too early fails on the reply after
            // it. With three replies this proves that two are not enough.
            EXPECT_TRUE(pending()) << "reply " << i;
            status(c.statuses[i]);
        }
        EXPECT_FALSE(pending());
        EXPECT_EQ(verdict(), c.verdict);
        EXPECT_EQ(editor->verdict().good, c.good);
        EXPECT_EQ(field()->text(), QStringLiteral("neon city"));
    }
}

// No Set is clicked at first: the pending theme comes from the status alone, and its pending_id 3
// is matched with the intent_result that follows.
TEST_F(ThemeEditorTest, APendingThemeOfTheStatusFillsTheFieldAndADeferredClearEndsWithoutALine)
{
    FakeLinkTransport *wire = connectLink();
    status(R"({"description":"old","pending_description":"from another device","pending_id":3})");
    showEditor();
    EXPECT_TRUE(pending());
    // The field shows the pending theme rather than "old", which the host still runs.
    EXPECT_EQ(field()->text(), QStringLiteral("from another device"));
    status(R"({"description":"from another device","intent_result":{"id":3,"description":"from another device","outcome":"applied"}})");
    EXPECT_FALSE(pending());
    EXPECT_EQ(verdict(), QStringLiteral("Theme set. The mix is rebuilding from here."));
    EXPECT_EQ(savedTheme(), QStringLiteral("from another device")) << "the host's theme is saved";

    ui.click(clearButton());
    ASSERT_EQ(wire->sentFrames("clear_theme").size(), 1u);
    // Field, preference and verdict are emptied by the click itself, before any reply to the
    // Clear.
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_FALSE(savedTheme());
    EXPECT_TRUE(verdict().isEmpty());
    reply(wire, "clear_theme", {{"status", "success"}, {"code", "theme_deferred"}, {"intent_id", 4}});
    EXPECT_TRUE(pending()) << "the status follows the deferred clear";
    // Intent 4 matches the id in the deferred reply, so this status ends the wait.
    status(R"({"description":"","intent_result":{"id":4,"description":"","outcome":"applied"}})");
    EXPECT_FALSE(pending());
    EXPECT_TRUE(verdict().isEmpty()) << "a cleared theme that took needs no line";
}

TEST_F(ThemeEditorTest, TheSavedThemePrefillsAnEmptyFieldAfterTheLegacyKeyMoved)
{
    // The old key is filled before the editor is built. Its value has to turn up under the new key
    // and in the field, and the old entry has to go.
    t.preferences().setString(QStringLiteral("kelvaran_live_theme"), QStringLiteral("legacy jazz"));
    showEditor();
    EXPECT_EQ(field()->text(), QStringLiteral("legacy jazz"));
    EXPECT_EQ(savedTheme(), QStringLiteral("legacy jazz"));
    EXPECT_FALSE(t.preferences().getString(QStringLiteral("kelvaran_live_theme"))) << "the legacy key is gone";
    EXPECT_EQ(net.dialCount(), 0) << "a prefill is not sent";

    // The host's theme wins over a prefill once it is known, and is saved.
    status(R"({"description":"host theme"})");
    // The field held the prefill and not typed text, so the first theme reported by the host
    // replaces it.
    EXPECT_EQ(field()->text(), QStringLiteral("host theme"));
    EXPECT_EQ(savedTheme(), QStringLiteral("host theme"));
    // Typing is not overwritten by a status that repeats the same theme.
    field()->setText(QStringLiteral("half typed"));
    // The description equals the last one reported, so there is no change to carry into the field.
    // Without that comparison each status would wipe what the user is typing.
    status(R"({"description":"host theme"})");
    EXPECT_EQ(field()->text(), QStringLiteral("half typed"));
}

TEST_F(ThemeEditorTest, AGuestSeesNothing)
{
    t.setGuest(true);
    showEditor();
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-config-theme-field")));
    // The same editor is kept, so its content has to appear when the guest role ends, without
    // being built again.
    t.setGuest(false);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("mix-config-theme-field")));
}
