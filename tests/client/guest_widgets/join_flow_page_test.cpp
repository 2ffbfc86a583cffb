/*
 * Runs the join page on a real session store, inside a navigator as in the app, and checks which
 * view, texts and buttons each state produces. Most tests put the store into a phase directly and
 * look at the page; others press buttons and follow the effect through the store to the recorded
 * lookups and dials. The store's phase selects between the entry, working and failure views, while
 * the page itself keeps the typed text across them. Changes need an event flush before the page is
 * read, which the helpers here take care of.
 */
#include "guest_widget_fakes.h"

#include "client/account/account_fakes.h"

#include "support/widgets/widget_harness.h"
#include "widgets/failures/failure_details.h"
#include "widgets/guests/join_flow_page.h"
#include "widgets/kit/navigator.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using F = GuestJoinFailure;
using Seam = GuestSessionStoreTestSeam;

// The host part comes from the client's own function, so the link stays valid for the parser. The
// install id inst-1 is what the lookup tests expect to see recorded.
const QString kLink = QStringLiteral("https://") + joinLinkHost() + QStringLiteral("/join#s=secret-1&h=inst-1");

// The journey is declared before the harness, so the harness and its window go first and the store
// outlives them at teardown.
class JoinFlowPageTest : public ::testing::Test
{
protected:
    RecordingJourney journey;
    GuestSessionStore &store = *journey.store;
    int leaves = 0;
    // Shared with the page, so a test can change the clipboard's content after the page was built.
    std::shared_ptr<HeldText> clipboard = std::make_shared<HeldText>();
    WidgetHarness harness;
    JoinFlowPage *page = nullptr;

    void SetUp() override
    {
        // The journey has to be started before the page is built, so that the page opens on its
        // entry view.
        store.beginJoin();
        page = new JoinFlowPage(
            store,
            [this] {
                // Counts how often the page asks to leave and really ends the journey, so a test
                // can tell leaving apart from merely returning to the entry, which gives the same
                // phase but no count.
                ++leaves;
                store.leave();
            },
            clipboard);
        // Back reaches the page as it does in the app: through a navigator below it.
        auto *navigator = new Navigator;
        navigator->setHandlesMouseBack(true);
        harness.show(navigator, QSize(480, 900));
        // An empty page lies below, so that back has somewhere to go.
        navigator->push(new QWidget);
        navigator->push(page);
        WidgetHarness::flush();
    }
    bool shows(const QString &key) { return harness.shows(key); }
    bool shows(const char *key) { return shows(QString::fromUtf8(key)); }
    void click(const char *key) { harness.click(harness.find(QString::fromUtf8(key))); }
    QLineEdit *field(const char *key) { return harness.findAs<QLineEdit>(QString::fromUtf8(key)); }
    // Expects the label to exist, so a test should be sure of the view before reading a text from
    // it.
    QString text(const char *key) { return harness.findAs<QLabel>(QString::fromUtf8(key))->text(); }
    // Sets the phase and lets the page redraw. Failure, detail and diagnostic are cleared unless
    // given.
    void put(GuestJoinPhase phase, std::optional<F> failure = {}, std::optional<QString> detail = {},
             std::optional<QString> diagnostic = {})
    {
        Seam::put(store, phase, failure, std::move(detail), std::move(diagnostic));
        WidgetHarness::flush();
    }
};

} // namespace

TEST_F(JoinFlowPageTest, TheEntryViewRefusesAnEmptyLinkWithItsNotice)
{
    EXPECT_TRUE(shows("join-entry"));
    EXPECT_EQ(field("join-link-field")->placeholderText(), QStringLiteral("https://") + joinLinkHost() + "/join#…");
    EXPECT_FALSE(shows("join-manual-address"));
    EXPECT_FALSE(shows("join-local-notice"));

    // Spaces alone count as an empty link. The notice is local to the page: the phase stays at
    // Entry and no lookup goes out.
    field("join-link-field")->setText(QStringLiteral("   "));
    click("join-submit");
    EXPECT_EQ(text("join-local-notice"), QStringLiteral("Paste the join link first."));
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_TRUE(journey.lookups.empty());

    click("join-manual-toggle");
    // An address without a link is refused too, with another notice, because the address cannot
    // replace the secret and install id that the link carries.
    field("join-manual-address")->setText(QStringLiteral("192.168.1.5:6789"));
    field("join-link-field")->clear();
    click("join-manual-submit");
    EXPECT_EQ(text("join-local-notice"),
              QStringLiteral(
                  "Paste the host's join link above as well. The address only tells this device where to look."));
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_TRUE(journey.dials.empty());
    EXPECT_TRUE(journey.lookups.empty());
}

TEST_F(JoinFlowPageTest, JoinWithTheAddressFieldBlankLooksTheHostUpAndWithAnAddressDialsIt)
{
    click("join-manual-toggle");
    EXPECT_TRUE(shows("join-manual-address"));
    EXPECT_FALSE(shows("join-manual-toggle"));
    field("join-link-field")->setText(kLink);
    // A blank address is treated as none, so the join takes the lookup by install id and dials
    // nothing yet: the fake lookup finds no host.
    field("join-manual-address")->setText(QStringLiteral("  "));
    click("join-submit");
    EXPECT_EQ(journey.lookups, std::vector<QString>{QStringLiteral("inst-1")});
    EXPECT_TRUE(journey.dials.empty());

    // Back to the entry for a second attempt. The recorders are not cleared, so one lookup in
    // total afterwards proves that the second attempt made none.
    store.retry();
    WidgetHarness::flush();
    ASSERT_TRUE(shows("join-entry"));
    field("join-manual-address")->setText(QStringLiteral("192.168.1.5:6790"));
    // Return in the link field submits just like the button and also takes the address into
    // account, including its port.
    harness.key(field("join-link-field"), Qt::Key_Return);
    EXPECT_EQ(journey.lookups.size(), 1u) << "an address needs no lookup";
    EXPECT_EQ(journey.dials, std::vector<QString>{QStringLiteral("192.168.1.5:6790")});
    EXPECT_FALSE(shows("join-local-notice")) << "a submit clears the notice";
}

TEST_F(JoinFlowPageTest, TheWorkingViewFollowsThePhaseAndItsCancelAndBackReturnToTheEntry)
{
    field("join-link-field")->setText(kLink);
    const struct
    {
        GuestJoinPhase phase;
        const char *line;
    } rows[] = {
        {GuestJoinPhase::Discovering, "Looking for the host on this Wi-Fi…"},
        {GuestJoinPhase::Connecting, "Connecting to the host…"},
        {GuestJoinPhase::Registering, "Asking the host to let you in…"},
    };
    // Phases are put directly, without a running journey, so each line of text is checked on its
    // own.
    for (const auto &row : rows) {
        put(row.phase);
        EXPECT_TRUE(shows("join-working"));
        EXPECT_FALSE(shows("join-entry"));
        EXPECT_EQ(text("join-working-line"), QString::fromUtf8(row.line));
    }
    // No host is held yet, so there is no event name to show.
    EXPECT_FALSE(shows("join-working-event"));
    // The event name comes from the host and contains tags, which must be shown as they are.
    // Holding the host does not notify, so the put() after it is what makes the page redraw.
    Seam::holdLinkAndHost(store, DiscoveredJoinHost{QStringLiteral("inst-1"), QStringLiteral("192.168.1.20"), 6789,
                                                    QStringLiteral("studio.local"), QStringLiteral("Friday <b>set</b>")});
    put(GuestJoinPhase::Connecting);
    EXPECT_EQ(text("join-working-event"), QStringLiteral("Friday <b>set</b>"));
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("join-working-event"))->textFormat(), Qt::PlainText);

    click("join-working-cancel");
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_TRUE(shows("join-entry"));
    EXPECT_EQ(field("join-link-field")->text(), kLink) << "the field keeps its text";

    // Back has two stages: while working it cancels to the entry without leaving, and on the entry
    // it leaves. The count goes from 0 to 1 just at the second press.
    put(GuestJoinPhase::Discovering);
    harness.back();
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_EQ(leaves, 0);
    harness.back();
    EXPECT_EQ(leaves, 1) << "back on the entry leaves the journey";
}

TEST_F(JoinFlowPageTest, EachFailureShowsItsKeyedTitleAndButtons)
{
    // One failure and what its view must offer. The key names the view for that failure, and the
    // symbol is compared by name.
    struct Row
    {
        F failure;
        const char *key;
        const char *symbol;
        bool asGuest;
        bool manual;
        const char *retry; ///< label of "join-failure-retry", or null for "Rejoin"
    };
    const Row rows[] = {
        {F::GuestsOff, "join-failure-guestsOff", "guestsOff", false, false, "Try again"},
        {F::HostNotFound, "join-failure-hostNotFound", "error", false, true, "Try again"},
        {F::BadHostAddress, "join-failure-badHostAddress", "error", false, true, "Try again"},
        {F::AccountSwitched, "join-failure-accountSwitched", "account", false, false, "Try again"},
        {F::HostNotSignedIn, "join-failure-hostNotSignedIn", "account", false, false, "Try again"},
        {F::PairingForgotten, "join-failure-pairingForgotten", "error", false, false, "Try again"},
    };
    for (const Row &row : rows) {
        // The same page shows one failure after another, so buttons and texts of the previous one
        // have to disappear.
        put(GuestJoinPhase::Failed, row.failure);
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(shows("join-failure"));
        EXPECT_TRUE(shows(row.key));
        // The symbol is read from a property of the widget, which avoids comparing pixels.
        EXPECT_EQ(harness.find(QStringLiteral("join-failure-symbol"))->property("symbol").toString(),
                  QString::fromUtf8(row.symbol));
        EXPECT_EQ(shows("join-as-guest"), row.asGuest);
        // Correcting the address is offered for a host that was not found and for a bad address,
        // the two rows where another address can change the outcome.
        EXPECT_EQ(shows("join-failure-manual"), row.manual);
        EXPECT_EQ(harness.findAs<QPushButton>(QStringLiteral("join-failure-retry"))->text(),
                  QString::fromUtf8(row.retry));
        // Rejoin stays hidden in this loop because the store holds no link and host to go back to.
        EXPECT_FALSE(shows("join-rejoin"));
        EXPECT_FALSE(shows("join-failure-detail"));
        EXPECT_FALSE(shows("join-failure-diagnostic"));
        EXPECT_TRUE(shows("join-failure-leave"));
    }
    // With a link and host held, the same AccountSwitched failure offers rejoin in place of the
    // retry button.
    Seam::holdLinkAndHost(store, DiscoveredJoinHost{QStringLiteral("inst-1"), QStringLiteral("192.168.1.20"), 6789,
                                                    QStringLiteral("studio.local"), std::nullopt});
    put(GuestJoinPhase::Failed, F::AccountSwitched);
    EXPECT_TRUE(shows("join-rejoin"));
    EXPECT_FALSE(shows("join-failure-retry"));
}

TEST_F(JoinFlowPageTest, DetailAndDiagnosticShowOnlyWhenSetAndAFailedPhaseWithoutFailureIsTheEntry)
{
    // The detail contains tags and must show them literally. The diagnostic goes into a block that
    // starts collapsed, so its text is there without being spread over the page.
    put(GuestJoinPhase::Failed, F::BadCode, QStringLiteral("That link is for <i>another</i> app or site."),
        QStringLiteral("parse: wrongHost"));
    EXPECT_EQ(text("join-failure-detail"), QStringLiteral("That link is for <i>another</i> app or site."));
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("join-failure-detail"))->textFormat(), Qt::PlainText);
    auto *details = harness.findAs<FailureDetails>(QStringLiteral("join-failure-diagnostic"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->expanded());
    EXPECT_EQ(details->details(), QStringLiteral("parse: wrongHost"));

    // The diagnostic is set here but empty, which differs from not being set; neither may show a
    // block.
    put(GuestJoinPhase::Failed, F::Network, std::nullopt, QString());
    EXPECT_FALSE(shows("join-failure-diagnostic")) << "an empty diagnostic shows no block";

    // A failed phase with no reason gives the page nothing to explain, so it falls back to the
    // entry instead of an empty failure view.
    put(GuestJoinPhase::Failed, std::nullopt);
    EXPECT_TRUE(shows("join-entry"));
    EXPECT_FALSE(shows("join-failure"));
}

TEST_F(JoinFlowPageTest, FixTheAddressReturnsToTheEntryWithTheAddressShownAndBothFieldsKept)
{
    field("join-link-field")->setText(kLink);
    put(GuestJoinPhase::Failed, F::BadHostAddress);
    // Opens the entry with the address part already unfolded, though the toggle was never pressed
    // in this test.
    click("join-failure-manual");
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_TRUE(shows("join-entry"));
    EXPECT_TRUE(shows("join-manual-address"));
    field("join-manual-address")->setText(QStringLiteral("10.0.0.4"));
    // A second failure and a plain retry check that both texts survive the change of view and that
    // the address part does not fold up again.
    put(GuestJoinPhase::Failed, F::Network);
    click("join-failure-retry");
    EXPECT_EQ(field("join-link-field")->text(), kLink);
    EXPECT_EQ(field("join-manual-address")->text(), QStringLiteral("10.0.0.4"));
    EXPECT_TRUE(shows("join-manual-address")) << "once shown the address part stays";

    put(GuestJoinPhase::Failed, F::GuestsOff);
    harness.back();
    EXPECT_EQ(leaves, 1) << "back on a failure leaves";
    // Leaving ended the journey, so the failure has to be put back before the leave button can be
    // tried.
    put(GuestJoinPhase::Failed, F::GuestsOff);
    click("join-failure-leave");
    EXPECT_EQ(leaves, 2);
}

TEST_F(JoinFlowPageTest, TheCopiedLinkIsOfferedAndTakingItSubmitsIt)
{
    // The line break and spaces around the link must be gone by the time it reaches the field.
    clipboard->text = QStringLiteral("\n ") + kLink + QStringLiteral("  ");
    // Plays the app coming to the front, which makes the page look at the clipboard. The fake
    // answers at once, so one flush is enough for the offer to appear.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    WidgetHarness::flush();
    ASSERT_TRUE(shows("clipboard-join-offer"));
    click("clipboard-join-use");
    EXPECT_EQ(field("join-link-field")->text(), kLink);
    // Taking the offer both fills the field and submits it, so the lookup is recorded without a
    // press on the join button.
    EXPECT_EQ(journey.lookups, std::vector<QString>{QStringLiteral("inst-1")});
}

// Here the store makes its own transitions from submit to the end. The test steps in at two
// points, the socket connecting and the host's answer, and can so stop at each working line on the
// way.
TEST_F(JoinFlowPageTest, ThroughTheRealJourneyTheWorkingLinesLeadToJoinedOrToTheHostsRefusal)
{
    journey.found = DiscoveredJoinHost{QStringLiteral("inst-1"), QStringLiteral("192.168.1.20"), 6789,
                                       QStringLiteral("Studio._tavolune._tcp.local."), QStringLiteral("Friday set")};
    struct Case
    {
        const char *name;
        json::object reply;
        GuestJoinPhase end;
        // Null when no failure view is expected, as after a successful join.
        const char *shownKey;
    };
    const Case cases[] = {
        {"accepted",
         json::object{{"status", "success"}, {"connection_class", "guest"}, {"media_token", "media-1"}},
         GuestJoinPhase::Joined, nullptr},
        {"guests off", json::object{{"status", "error"}, {"code", "guests_not_allowed"}, {"message", "no guests"}},
         GuestJoinPhase::Failed, "join-failure-guestsOff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case and starts a new journey, so each case begins from the entry.
        store.leave();
        store.beginJoin();
        WidgetHarness::flush();
        // A settled answer belongs to the case before, so each case gets its own. It has to be in
        // place before registration starts, because the fake call picks it up at that moment.
        journey.registration = std::make_shared<OneShot<std::optional<json::object>>>();
        field("join-link-field")->setText(kLink);
        click("join-submit");
        // The lookup answers at once and the fake dial merely records, so after the click the
        // journey is past Discovering and stays at Connecting.
        ASSERT_EQ(store.phase(), GuestJoinPhase::Connecting);
        EXPECT_EQ(text("join-working-line"), QStringLiteral("Connecting to the host…"));
        if (c.end == GuestJoinPhase::Joined) {
            EXPECT_EQ(text("join-working-event"), QStringLiteral("Friday set"));
        }

        // Takes the place of a socket that connected. The task runs up to the held registration
        // answer, and keeping it in a variable holds the task object until the end of the pass.
        auto registering = store.handleSocketConnected();
        WidgetHarness::flush();
        ASSERT_EQ(store.phase(), GuestJoinPhase::Registering);
        EXPECT_EQ(text("join-working-line"), QStringLiteral("Asking the host to let you in…"));

        // Releases the waiting registration. The code guests_not_allowed in the second reply has
        // to turn into the GuestsOff failure and its view.
        journey.registration->settle(c.reply);
        WidgetHarness::flush();
        EXPECT_EQ(store.phase(), c.end);
        if (c.shownKey) {
            EXPECT_TRUE(shows(c.shownKey));
        }
    }
}

// Walks one page through the account states in turn: no store, not loaded, signed out, guest by
// choice, signed in. The hint must appear for the third and fourth and be gone for the fifth.
TEST_F(JoinFlowPageTest, TheHostRemoteHintShowsOnlyToAGuestOrASignedOutDevice)
{
    EXPECT_FALSE(shows("join-signed-out-hint")) << "no account store: no hint";
    AccountRig rig;
    AccountStore &account = rig.make();
    page->followAccount(&account);
    // Before load() finishes the page cannot tell whether someone is signed in, so it must not
    // flash a hint that may be wrong.
    EXPECT_FALSE(shows("join-signed-out-hint")) << "status not known yet";
    awaitTask(account.load());
    WidgetHarness::flush();
    EXPECT_TRUE(shows("join-signed-out-hint"));
    EXPECT_EQ(text("join-signed-out-hint"), "If you're the host, sign in to use this device as a host remote.");
    awaitTask(account.continueAsGuest());
    WidgetHarness::flush();
    EXPECT_TRUE(shows("join-signed-out-hint")) << "a guest by choice";
    // The verify reply is scripted before the sign-in that consumes it, and it is good for one
    // request.
    rig.service.once(QStringLiteral("/v1/otp/verify"), 200, sessionBody("at", "rt", "user-1"));
    awaitTask(account.signInWithCode(QStringLiteral("dj@example.org"), QStringLiteral("1")));
    WidgetHarness::flush();
    EXPECT_FALSE(shows("join-signed-out-hint"));
}
