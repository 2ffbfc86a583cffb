/*
 * Drives the mix source card through clicks and checks both what it displays and what it sends to
 * the engine. A choice applied in the picker goes through a real playlist store to a fake engine,
 * which records the request and answers with the reply the test has set up; the store then changes
 * and the card follows. A scripted reply must therefore be in place before the apply click. The
 * last test leaves the card aside and checks two advisory notices against their own stores.
 */
#include "widgets/mix_source/mix_source_card.h"

#include "state/library/playlist_store.h"
#include "widgets/kit/elided_label.h"
#include "widgets/mix_source/mix_advisories.h"

#include "client/library/fake_engine_calls.h"
#include "mix_widget_fixture.h"

#include <QCheckBox>
#include <QLabel>

namespace {

// Has no case of its own in the store's classifier below, so it falls to the catch-all and counts
// as NotConfirmed.
struct NoAnswer : std::runtime_error
{
    NoAnswer()
        : std::runtime_error("no answer")
    {}
};
struct HostBusy : std::runtime_error
{
    HostBusy()
        : std::runtime_error("busy")
    {}
};

/// The card over a real playlist store whose engine calls the test answers.
class MixSourceCardTest : public MixWidgetTest
{
protected:
    MixSourceCardTest()
    {
        // Reads nextReply at each call instead of copying it now, so a test can change the answer
        // between two clicks. An empty optional leaves the call open until the test settles it.
        engine.autoReply = [this](const json::object &) { return nextReply; };
    }

    void hydrate(const QStringList &main, const QStringList &vocals)
    {
        playlists.applyHydration(main, vocals,
                                 {{"Road", "user"}, {"House", "user"}, {"Soul", "user"}, {"Demo A", "demo"}}, {});
        playlists.setClipCounts({{"Road", 1}, {"House", 4}, {"Soul", 2}});
    }

    MixSourceCard *showCard(bool oneLine = false)
    {
        // The fourth field is the card's maximum width: 560 for the one-line form, and 100000 as
        // good as no limit.
        auto *card = new MixSourceCard({&playlists, &t.mixStore(), &t.expertMode(), oneLine ? 560 : 100000, oneLine,
                                        [this] { ++details; }});
        // The window takes ownership of the card and replaces the previous window, so a card
        // pointer from an earlier call is dangling after this.
        showInWindow(card, QSize(800, 600));
        return card;
    }

    [[nodiscard]] QString text(const QString &key) const
    {
        // An elided label may paint a shortened string, so its full text is compared and the
        // result doesn't depend on the window's width. With other labels the key has to exist,
        // since the lookup is dereferenced unchecked.
        if (auto *elided = ui.findAs<ElidedLabel>(key))
            return elided->fullText();
        return ui.findAs<QLabel>(key)->text();
    }
    [[nodiscard]] bool ticked(const QString &name) const
    {
        return ui.findAs<QCheckBox>(QStringLiteral("mix-source-picker-item-") + name)->isChecked();
    }
    /// A click on the box of a playlist's row.
    void tick(const QString &name)
    {
        QWidget *box = ui.find(QStringLiteral("mix-source-picker-item-") + name);
        // Aims 8 pixels in from the left edge at half height, where the indicator sits. A click in
        // the middle of a wide row could fall beyond the check box's own hit area.
        ui.click(box, QPoint(8, box->height() / 2));
    }
    [[nodiscard]] bool selected(const QString &key) const
    {
        return ui.findAs<QPushButton>(key)->isChecked();
    }
    /// The lanes written, as "lane:names".
    [[nodiscard]] QStringList writes() const
    {
        QStringList out;
        // Lists calls in the order they were made, answered or not. Both fields must be present,
        // as at() throws on a missing one. An empty selection comes out as the lane and a bare
        // colon.
        for (const auto &call : engine.calls) {
            QStringList names;
            for (const auto &n : call->request.at("playlist_names").as_array())
                names << QString::fromStdString(std::string(n.as_string()));
            out << QString::fromStdString(std::string(call->request.at("collection").as_string())) + ":" +
                       names.join(",");
        }
        return out;
    }

    FakeEngineCalls engine;
    std::optional<json::object> nextReply = json::object{{"status", "success"}, {"applied", true}};
    // Declared after engine and nextReply because its callbacks use them: members are destroyed in
    // reverse order, so the store goes first.
    PlaylistStore playlists{t.hostScope(), t.clock(),
                            PlaylistEngineCalls{[this](json::object r, std::chrono::milliseconds) {
                                                    return engine.call(std::move(r));
                                                },
                                                [](const std::exception_ptr &e) {
                                                    try {
                                                        std::rethrow_exception(e);
                                                    } catch (const HostBusy &) {
                                                        return FailureCause::Busy;
                                                    } catch (...) {
                                                        return FailureCause::NotConfirmed;
                                                    }
                                                }}};
    int details = 0;
};

} // namespace

TEST_F(MixSourceCardTest, OneSlotPlaysFromForBothLanesAndItsPickerWritesBoth)
{
    // Equal lists in both lanes mean vocals follow main, and outside expert mode the card then
    // folds the two into one slot.
    hydrate({"Road"}, {"Road"});
    showCard();
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-slot-vocals")));
    EXPECT_EQ(text(QStringLiteral("mix-source-main-value")), QStringLiteral("Road · 1 song"));
    EXPECT_EQ(ui.find(QStringLiteral("mix-source-slot-main"))->accessibleName(),
              QStringLiteral("Change what the mix plays from (now Road · 1 song)"));
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-main-rebuilding")));

    ui.click(ui.find(QStringLiteral("mix-source-slot-main")));
    EXPECT_EQ(text(QStringLiteral("mix-source-picker-title")), QStringLiteral("Choose what the mix plays from"));
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-picker-same-as-main")));
    EXPECT_EQ(ui.findAs<QCheckBox>(QStringLiteral("mix-source-picker-item-House"))->text(), QStringLiteral("House (4)"));
    EXPECT_TRUE(ticked("Road"));
    EXPECT_FALSE(selected(QStringLiteral("mix-source-picker-everything")));
    tick(QStringLiteral("House"));
    ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
    // One apply makes two requests, main first, because the single slot stands for both lanes.
    EXPECT_EQ(writes(), (QStringList{"main:Road,House", "vocals:Road,House"}));
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-picker")));
    // Road's 1 song plus House's 4.
    EXPECT_EQ(text(QStringLiteral("mix-source-main-value")), QStringLiteral("2 playlists · 5 songs"));
}

TEST_F(MixSourceCardTest, VocalsOnTheirOwnShowTwoSlotsAndTheMainPickerWritesOnlyMain)
{
    hydrate({"Road"}, {"Soul"});
    showCard();
    ASSERT_TRUE(ui.shows(QStringLiteral("mix-source-slot-vocals")));
    EXPECT_EQ(text(QStringLiteral("mix-source-vocals-value")), QStringLiteral("Soul · 2 songs"));
    EXPECT_EQ(ui.find(QStringLiteral("mix-source-slot-main"))->accessibleName(),
              QStringLiteral("Change Main songs (now Road · 1 song)"));
    EXPECT_EQ(ui.find(QStringLiteral("mix-source-slot-vocals"))->accessibleName(),
              QStringLiteral("Change Vocals (now Soul · 2 songs)"));
    ui.click(ui.find(QStringLiteral("mix-source-slot-main")));
    EXPECT_EQ(text(QStringLiteral("mix-source-picker-title")), QStringLiteral("Choose a source for main songs"));
    // Everything and ticked playlists exclude each other, so Road loses its tick. The choice
    // travels as an empty list of names.
    ui.click(ui.find(QStringLiteral("mix-source-picker-everything")));
    EXPECT_FALSE(ticked("Road"));
    ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
    EXPECT_EQ(writes(), (QStringList{"main:"}));
    EXPECT_EQ(text(QStringLiteral("mix-source-main-value")), QStringLiteral("Everything"));

    // Cancel and a tap outside write nothing.
    ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
    ui.click(ui.find(QStringLiteral("mix-source-picker-cancel")));
    ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
    ui.clickAt(QPoint(10, 10));
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-picker")));
    EXPECT_EQ(engine.count(), 1u);
}

TEST_F(MixSourceCardTest, TheVocalsPickerStartsFromSameAsMainWhileVocalsFollow)
{
    // Expert mode keeps the lanes apart even when their lists are equal, which lets the test open
    // a vocals picker while vocals follow main.
    t.expertMode().setEnabled(true);
    hydrate({"Road"}, {"Road"});
    showCard();
    ASSERT_TRUE(ui.shows(QStringLiteral("mix-source-slot-vocals"))) << "expert mode shows both lanes";
    EXPECT_EQ(text(QStringLiteral("mix-source-vocals-value")), QStringLiteral("Same as main"));
    ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
    EXPECT_EQ(text(QStringLiteral("mix-source-picker-title")), QStringLiteral("Choose a source for vocals"));
    EXPECT_TRUE(selected(QStringLiteral("mix-source-picker-same-as-main")));
    // The vocals lane does hold Road, but while it follows main the picker shows that as Same as
    // main and leaves the playlist rows clear.
    EXPECT_FALSE(ticked("Road"));
    tick(QStringLiteral("Soul"));
    EXPECT_FALSE(selected(QStringLiteral("mix-source-picker-same-as-main")));
    EXPECT_TRUE(ticked("Soul"));
    ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
    EXPECT_EQ(writes(), (QStringList{"vocals:Soul"}));
    EXPECT_FALSE(playlists.vocalsFollowMain());

    // Back to following: the vocals lane takes main's playlists.
    ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
    EXPECT_TRUE(ticked("Soul"));
    ui.click(ui.find(QStringLiteral("mix-source-picker-same-as-main")));
    ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
    // Same as main is no special value in the request: main's current list, Road, is sent for the
    // vocals lane. The last write is compared because the earlier vocals:Soul is still recorded.
    EXPECT_EQ(writes().last(), QStringLiteral("vocals:Road"));
    EXPECT_TRUE(playlists.vocalsFollowMain());
}

TEST_F(MixSourceCardTest, LoadingThenARebuildingLaneShowsItsMarker)
{
    t.expertMode().setEnabled(true);
    // Shown before hydration on purpose: with no lists yet, both lanes have to say they are
    // loading. The later hydrate reaches the same card, without a new one being built.
    showCard();
    EXPECT_EQ(text(QStringLiteral("mix-source-main-value")), QStringLiteral("Loading…"));
    EXPECT_EQ(text(QStringLiteral("mix-source-vocals-value")), QStringLiteral("Loading…"));

    hydrate({"Road"}, {"Soul"});
    // Success with applied false means the host accepted the change but must rebuild first, so the
    // vocals lane stays marked while main is untouched.
    nextReply = json::object{{"status", "success"}, {"applied", false}, {"rebuild_id", "r1"}};
    ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
    tick(QStringLiteral("House"));
    ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
    EXPECT_TRUE(ui.shows(QStringLiteral("mix-source-vocals-rebuilding")));
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-source-main-rebuilding")));
    EXPECT_EQ(text(QStringLiteral("mix-source-vocals-value")), *playlists.rebuildLabelFor(QStringLiteral("vocals")));
    EXPECT_EQ(ui.find(QStringLiteral("mix-source-vocals-rebuilding"))->accessibleName(),
              QStringLiteral("Updating the mix source"));
    EXPECT_TRUE(barText().isEmpty()) << "a write the host took is no failure";
}

TEST_F(MixSourceCardTest, AWriteThatAnswersFalseSaysWhyForFourSeconds)
{
    // One row per way a write can fail: the playlist to tick, a script that sets up the engine's
    // behaviour just before the clicks, and the bar's expected text and key.
    struct Case
    {
        const char *name;
        QString tick;
        std::function<void()> script;
        QString text;
        QString key;
    };
    const Case cases[] = {
        {"no answer: the host may still apply it", "House",
         [this] { engine.autoReply = [](const json::object &) -> std::optional<json::object> { return std::nullopt; }; },
         "Checking with the host…", "mix-source-apply-checking"},
        {"refused", "House",
         [this] { nextReply = json::object{{"status", "error"}}; },
         "Couldn't update the mix source. Try again.", "mix-source-apply-failed"},
        // A demo playlist beside a host playlist is refused here with an empty cause.
        {"a mixed demo selection", "Demo A", [] {}, "Couldn't update the mix source.",
         "mix-source-apply-failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine.calls.clear();
        // Undoes what the previous row left behind; the first row swaps autoReply out and the
        // second changes nextReply.
        engine.autoReply = [this](const json::object &) { return nextReply; };
        nextReply = json::object{{"status", "success"}, {"applied", true}};
        hydrate({"Road"}, {"Soul"});
        showCard();
        c.script();
        ui.click(ui.find(QStringLiteral("mix-source-slot-main")));
        tick(c.tick);
        ui.click(ui.find(QStringLiteral("mix-source-picker-apply")));
        // Only the no-answer row gets in here. The refused row was settled by its reply, and the
        // demo row made no call, so the list is empty.
        if (!engine.calls.empty() && !engine.calls.back()->settled) {
            engine.calls.back()->fail(std::make_exception_ptr(NoAnswer()));
            WidgetHarness::flush();
        }
        EXPECT_EQ(barText(), c.text);
        EXPECT_EQ(barKey(), c.key);
        EXPECT_FALSE(playlists.lastActionFailure()) << "the failure is cleared once shown";
        // The bar lives 4000 ms: still up at 3999, gone one millisecond later.
        advance(ms(3999));
        EXPECT_EQ(barKey(), c.key);
        advance(ms(1));
        EXPECT_TRUE(barKey().isEmpty());
    }
}

TEST_F(MixSourceCardTest, TheOneLineFormAndTheDetailsAction)
{
    hydrate({"Road"}, {"Soul"});
    MixSourceCard *line = showCard(true);
    EXPECT_EQ(line->maximumWidth(), 560);
    EXPECT_EQ(text(QStringLiteral("mix-source-heading")), QStringLiteral("MIX SOURCE"));
    auto *help = ui.findAs<QPushButton>(QStringLiteral("mix-source-details"));
    EXPECT_EQ(help->toolTip(), QStringLiteral("What can play"));
    ui.click(help);
    EXPECT_EQ(details, 1);
    EXPECT_TRUE(ui.shows(QStringLiteral("mix-source-slot-vocals")));

    // Replaces the first window, so line and help must not be used past here. The details counter
    // belongs to the fixture and carries on from 1 to 2.
    showCard(false);
    auto *more = ui.findAs<QPushButton>(QStringLiteral("mix-source-details"));
    EXPECT_EQ(more->text(), QStringLiteral("Which songs can play? ›"));
    ui.click(more);
    EXPECT_EQ(details, 2);
}

TEST_F(MixSourceCardTest, AdvisoriesShowOnlyWithTheirStoreAndSomethingToSay)
{
    OverlayLossNotice bare(nullptr);
    MixQualitySupplyNotice bareSupply(nullptr);
    EXPECT_TRUE(bare.text().isEmpty());
    EXPECT_TRUE(bareSupply.text().isEmpty());

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    auto *loss = new OverlayLossNotice(&t.mixStore(), box);
    auto *supply = new MixQualitySupplyNotice(&t.mixStatus(), box);
    column->addWidget(loss);
    column->addWidget(supply);
    showInWindow(box);
    EXPECT_FALSE(ui.shows(QStringLiteral("overlay-loss-advisory")));
    t.mixStore().recordOverlayLoss(0, std::nullopt, 0);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("overlay-loss-advisory")));
    t.mixStore().recordOverlayLoss(2, std::nullopt, 2);
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows(QStringLiteral("overlay-loss-advisory")));
    EXPECT_EQ(loss->text(), *t.mixStore().overlayLossAdvisory());
    EXPECT_TRUE(loss->text().startsWith(QStringLiteral("2 mix layers were built")));
    EXPECT_TRUE(loss->text().contains(QStringLiteral("without them.")));

    // fresh_resident is 1 against a fresh_floor of 4, and Road is also listed as unresolved. Of
    // the two possible complaints, the notice has to pick the missing playlist.
    t.mixStatus().applyFromWire(object(R"({"status":"success","pool":{"main":{"fresh_floor":4,"fresh_resident":1,
        "playlist_names":["Road"],"unresolved_playlist_names":["Road"]}}})"));
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows(QStringLiteral("mix-quality-supply-advisory")));
    EXPECT_EQ(supply->text(), *t.mixStatus().missingPlaylistAdvisory()) << "missing playlists come first";
    t.mixStatus().applyFromWire(object(R"({"status":"success"})"));
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("mix-quality-supply-advisory")));
}
