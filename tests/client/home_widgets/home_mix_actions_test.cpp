/*
 * Checks what Home sends, says and reads again when a saved mix is renamed, deleted, duplicated,
 * started or opened, and how the mix list is drawn. A test calls a handler of the host or clicks a
 * widget, flushes so that the request goes out, and then plays the engine by replying on the fake
 * transport. The outcome is read from the text and key of the message bar and from the frames
 * sent. Reads of the list are compared with a count taken just before the action, because set-up
 * has already caused some.
 */
#include "client/home_widgets/home_fixture.h"

#include "widgets/saved_mixes/mix_library_panel.h"

#include <QPushButton>

namespace {

using namespace std::chrono_literals;

class HomeMixActionsTest : public HomeWidgetTest
{
protected:
    // The link is up before Home is shown, and the list request then waiting is answered, so each
    // test starts with Friday and Road saved.
    void SetUp() override
    {
        transport = connectLink();
        home = showHome();
        answerMixes(R"([{"name":"Friday","updated_at":"2026-12-01T10:00:00Z"},{"name":"Road"}])");
    }

    // `mixes` is pasted into the reply as it stands, so it must be the text of a JSON array.
    void answerMixes(std::string_view mixes)
    {
        reply(transport, "list_mixes", object(std::string(R"({"status":"success","mixes":)") + std::string(mixes) + "}"));
    }

    /// Reads the list again and answers with `mixes`.
    void relist(std::string_view mixes)
    {
        home->refreshMixLibrary();
        // The request has to leave before it can be answered.
        WidgetHarness::flush();
        answerMixes(mixes);
    }

    [[nodiscard]] std::size_t listReads() const { return transport->sentFrames("list_mixes").size(); }

    FakeLinkTransport *transport = nullptr;
    // Some tests delete Home themselves; the pointer then turns null instead of dangling.
    QPointer<HomeDashboardHost> home;
};

TEST_F(HomeMixActionsTest, RenameDeleteAndDuplicateSayWhatHappenedAndReadTheListAgain)
{
    struct Case
    {
        const char *name;
        std::function<void(HomeDashboardHost &)> act;
        const char *action;
        const char *reply;
        QString text;
        QString key;
    };
    // The same code can read differently by action: `mix_name_invalid` has its own sentence for a
    // rename, but a duplicate falls back to "Couldn't duplicate the mix". A refusal with a
    // `message` and no code shows that message.
    const Case cases[] = {
        {"rename done", [](HomeDashboardHost &h) { h.onRenameMix("Friday", "Saturday"); }, "rename_mix",
         R"({"status":"success"})", "Renamed to \"Saturday\".", "home-rename-mix-ok"},
        {"rename of an unusable name", [](HomeDashboardHost &h) { h.onRenameMix("Friday", "a/b"); }, "rename_mix",
         R"({"status":"error","code":"mix_name_invalid"})", "That name can't be used for a mix. Try a different name.",
         "home-rename-mix-error"},
        {"rename refused in the engine's own words", [](HomeDashboardHost &h) { h.onRenameMix("Friday", "X"); },
         "rename_mix", R"({"status":"error","message":"The disk is full."})", "The disk is full.",
         "home-rename-mix-error"},
        {"duplicate done", [](HomeDashboardHost &h) { h.onDuplicateMix("Friday"); }, "duplicate_mix",
         R"({"status":"success","name":"Friday 2"})", "Duplicated as \"Friday 2\".", "home-duplicate-mix-ok"},
        {"duplicate refused for a name: the fallback", [](HomeDashboardHost &h) { h.onDuplicateMix("Friday"); },
         "duplicate_mix", R"({"status":"error","code":"mix_name_invalid"})", "Couldn't duplicate the mix. Try again.",
         "home-duplicate-mix-error"},
        {"delete done", [](HomeDashboardHost &h) { h.onDeleteMix("Road"); }, "delete_mix", R"({"status":"success"})",
         "Deleted \"Road\".", "home-delete-mix-ok"},
        {"delete of the open mix", [](HomeDashboardHost &h) { h.onDeleteMix("Friday"); }, "delete_mix",
         R"({"status":"error","code":"mix_is_open"})", "Can't delete the mix that's open. Open a different mix first.",
         "home-delete-mix-error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t reads = listReads();
        c.act(*home);
        WidgetHarness::flush();
        reply(transport, c.action, object(c.reply));
        EXPECT_EQ(barText(), c.text);
        EXPECT_EQ(barKey(), c.key);
        // A refusal also leads to one new read of the list, just as a success does.
        EXPECT_EQ(listReads(), reads + 1);
        // Answers that read so none is left waiting for the next case. Road is missing from this
        // list, yet the later delete of Road still goes out: the handler doesn't check names
        // against the list.
        answerMixes(R"([{"name":"Friday"}])");
    }
    // The table sends three renames; the first is the one to "Saturday".
    EXPECT_EQ(jsonQString(transport->sentFrames("rename_mix").front(), "new_name"), "Saturday");
}

TEST_F(HomeMixActionsTest, ARenameWithoutAReplyWhileConnectedAsksToCheck)
{
    const std::size_t reads = listReads();
    home->onRenameMix(QStringLiteral("Friday"), QStringLiteral("Later"));
    // Ten seconds of virtual time pass with the link up, enough for the unanswered request to
    // fail.
    advanceAlive(10s);
    EXPECT_EQ(barText(), "No reply from the host. Check whether it worked before you try again.");
    EXPECT_EQ(barKey(), "home-rename-mix-error");
    EXPECT_TRUE(logged("mixLibrary", "rename_mix failed"));
    // The rename may have worked on the host although no reply came, so the list is read all the
    // same.
    EXPECT_EQ(listReads(), reads + 1);
}

TEST_F(HomeMixActionsTest, HomeGoneBeforeTheReplyShowsNothingAndReadsNothing)
{
    const std::size_t reads = listReads();
    home->onRenameMix(QStringLiteral("Friday"), QStringLiteral("Later"));
    WidgetHarness::flush();
    // Only Home goes; the window stays, so a late message would still have a place to appear.
    delete home.data();
    WidgetHarness::flush();
    reply(transport, "rename_mix", object(R"({"status":"success"})"));
    EXPECT_EQ(barText(), QString());
    EXPECT_EQ(listReads(), reads);
}

TEST_F(HomeMixActionsTest, NewMixTrimsItsNameAndAnnouncesIt)
{
    const std::size_t reads = listReads();
    home->onNewMix(QStringLiteral("  Road Trip "));
    WidgetHarness::flush();
    ASSERT_EQ(transport->sentFrames("new_mix").size(), 1u);
    EXPECT_EQ(jsonQString(transport->sentFrames("new_mix").back(), "name"), "Road Trip");
    // No reply has been given at this point: the message and the new read of the list follow from
    // the send alone.
    EXPECT_EQ(barText(), "Starting \"Road Trip\"…");
    EXPECT_EQ(barKey(), "home-new-mix-ok");
    EXPECT_EQ(listReads(), reads + 1);
    // Three seconds are enough for the message to leave by itself, so the next one is seen on an
    // empty bar.
    advanceAlive(3s);
    EXPECT_EQ(barKey(), QString());

    // From the current mix card: no name, "a new mix".
    t.mixStatus().applyFromWire(object(R"({"status":"success","mix_name":"Friday","compseg_count":2})"));
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("cmc-new-mix")));
    ASSERT_EQ(transport->sentFrames("new_mix").size(), 2u);
    EXPECT_EQ(jsonQString(transport->sentFrames("new_mix").back(), "name"), "");
    EXPECT_EQ(barText(), "Starting a new mix…");
}

TEST_F(HomeMixActionsTest, ANewMixThatCannotGoOutSaysSo)
{
    // The link still counts as connected, but the transport refuses the frame, so the failure
    // shows at once and names the mix.
    transport->failSends = true;
    home->onNewMix(QStringLiteral("Road Trip"));
    WidgetHarness::flush();
    EXPECT_EQ(barText(), "Not connected to the host. Couldn't start \"Road Trip\".");
    EXPECT_EQ(barKey(), "home-new-mix-error");
}

TEST_F(HomeMixActionsTest, OpenShowsOnlyRefusalsAndNeverReadsTheList)
{
    struct Case
    {
        const char *reply;
        QString text;
    };
    // `transport` in a refusal adds a sentence on the current mix, an unknown code such as "odd"
    // gets the general text, and success says nothing.
    const Case cases[] = {
        {R"({"status":"error","code":"collection_not_playing"})",
         "This mix has songs from a pack that's off. Turn the pack on to open the mix."},
        {R"({"status":"error","code":"mix_open_failed","transport":"paused"})",
         "Couldn't open that mix. The current mix is paused."},
        {R"({"status":"error","code":"mix_not_found"})", "Couldn't find a saved mix with that name."},
        {R"({"status":"error","code":"odd"})", "Couldn't open the mix. Try again."},
        {R"({"status":"success"})", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // Clears the message of the case before. Without this the success case, which expects an
        // empty bar, could read the last refusal.
        if (layer)
            layer->hideCurrent();
        const std::size_t reads = listReads();
        home->onLoadMix(QStringLiteral("Road"));
        WidgetHarness::flush();
        reply(transport, "load_mix", object(c.reply));
        EXPECT_EQ(barText(), c.text);
        EXPECT_EQ(barKey(), c.text.isEmpty() ? QString() : QStringLiteral("home-load-mix-refused"));
        EXPECT_EQ(listReads(), reads);
    }
}

TEST_F(HomeMixActionsTest, AnOpenAnsweredAfterAHostChangeSaysNothing)
{
    home->onLoadMix(QStringLiteral("Road"));
    WidgetHarness::flush();
    // The request id is kept from before the host change, so the late reply below is addressed to
    // that very request.
    const auto load = transport->sentFrames("load_mix").back();
    t.hostScope().clear(QStringLiteral("test host change"));
    WidgetHarness::flush();
    transport->receive(json::object{{"request_id", load.at("request_id")}, {"status", "error"}, {"code", "mix_not_found"}});
    WidgetHarness::flush();
    EXPECT_EQ(barText(), QString());
}

TEST_F(HomeMixActionsTest, TheMixesSheetFollowsTheListAndOpensAMix)
{
    home->openMixSwitcher();
    WidgetHarness::flush();
    MixSwitcherSheet *sheet = home->switcher();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(ui.shows(QStringLiteral("saved-Road"), sheet));
    EXPECT_FALSE(ui.shows(QStringLiteral("saved-Sunday"), sheet));
    // The sheet is already open here, so Sunday can only appear in it if the sheet follows the
    // store.
    relist(R"([{"name":"Friday"},{"name":"Road"},{"name":"Sunday"}])");
    ui.click(ui.find(QStringLiteral("load-Sunday"), sheet));
    ASSERT_EQ(transport->sentFrames("load_mix").size(), 1u);
    EXPECT_EQ(jsonQString(transport->sentFrames("load_mix").back(), "name"), "Sunday");
}

TEST_F(HomeMixActionsTest, TheRecentMixesCardOpensOtherMixesAndMarksTheCurrentOne)
{
    // Makes Friday the current mix, which the card must mark and not offer to open.
    t.mixStore().updateMixContent(object(R"({"mix_name":"Friday","view_seq":2,"segments":[]})"));
    relist(R"([{"name":"Friday","last_used_at":"2026-12-16T21:55:00Z","theme":"harbour"},
                    {"name":"Road","updated_at":"2026-12-16T20:00:00Z"},{"name":"Old"}])");
    ASSERT_TRUE(ui.shows(QStringLiteral("home-recent-mixes")));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-recent-mix-current-Friday")));
    // The current mix has a tile but no button, so it can't be clicked to load it again.
    EXPECT_EQ(qobject_cast<QPushButton *>(ui.find(QStringLiteral("home-recent-mix-Friday"))), nullptr);
    // Old has neither `last_used_at` nor `updated_at`.
    EXPECT_EQ(textOf(QStringLiteral("home-recent-mix-detail-Old")), "No saved date");
    ui.click(ui.find(QStringLiteral("home-recent-mix-Road")));
    ASSERT_EQ(transport->sentFrames("load_mix").size(), 1u);
    EXPECT_EQ(jsonQString(transport->sentFrames("load_mix").back(), "name"), "Road");
    ui.click(ui.find(QStringLiteral("home-recent-mixes-all")));
    EXPECT_NE(home->switcher(), nullptr);
}

// With the current mix as the only saved one there is nothing else to open, so the whole card
// stays away.
TEST_F(HomeMixActionsTest, OnlyTheCurrentMixSavedShowsNoRecentMixes)
{
    t.mixStore().updateMixContent(object(R"({"mix_name":"Friday","view_seq":2,"segments":[]})"));
    relist(R"([{"name":"Friday"}])");
    EXPECT_FALSE(ui.shows(QStringLiteral("home-recent-mixes")));
}

TEST_F(HomeMixActionsTest, AFailedListOffersARetryAndAnUnreadableEntryOnlySaysSo)
{
    home->refreshMixLibrary();
    WidgetHarness::flush();
    reply(transport, "list_mixes", object(R"({"status":"error","code":"busy_elsewhere"})"));
    ASSERT_TRUE(ui.shows(QStringLiteral("home-recent-mixes-error")));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-recent-mixes-retry")));
    const QString failure = ui.find(QStringLiteral("home-recent-mixes-error"))->findChild<QLabel *>()->text();
    // Only the start is compared; the rest of the sentence depends on the failure.
    EXPECT_TRUE(failure.startsWith("Couldn't load your saved mixes. ")) << failure.toStdString();

    const std::size_t reads = listReads();
    ui.click(ui.find(QStringLiteral("home-recent-mixes-retry")));
    EXPECT_EQ(listReads(), reads + 1);
    // The second entry has no `name`, so it is counted as unreadable while Friday is still
    // accepted. The read itself worked, which is why the retry button goes.
    answerMixes(R"([{"name":"Friday"},{"title":"no name"}])");
    ASSERT_TRUE(ui.shows(QStringLiteral("home-recent-mixes-error")));
    EXPECT_EQ(ui.find(QStringLiteral("home-recent-mixes-error"))->findChild<QLabel *>()->text(),
              "Couldn't read 1 saved mix.");
    EXPECT_FALSE(ui.shows(QStringLiteral("home-recent-mixes-retry")));
}

TEST_F(HomeMixActionsTest, HomeGoingWithTheSheetOpenLeavesTheWindowAndTheSheetSafe)
{
    home->openMixSwitcher();
    WidgetHarness::flush();
    QPointer<MixSwitcherSheet> sheet = home->switcher();
    ASSERT_TRUE(sheet);
    delete home.data();
    WidgetHarness::flush();
    EXPECT_TRUE(ui.window()->isVisible());
    // The sheet outlives Home, so its buttons can still be clicked and must cope with a host that
    // is gone.
    ASSERT_TRUE(sheet);
    // Its actions reach nobody now: nothing is sent.
    ui.click(ui.find(QStringLiteral("load-Road"), sheet));
    EXPECT_TRUE(transport->sentFrames("load_mix").empty());
}

} // namespace
