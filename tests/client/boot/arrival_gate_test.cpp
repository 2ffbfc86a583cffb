// The whole client in-process on a device without an engine: the root gate's arrival route leads
// onto the chooser, the waiting room, the join page and the host picker, as the app wires them.

#include "standin_boot_options.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/log/first_contact_telemetry.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "models/guest/join_link.h"
#include "services/guest/service_browser.h"
#include "state/guest/arrival_store.h"
#include "support/quiet_service_browser.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/waiting_room_page.h"
#include "widgets/guests/discover_hosts_page.h"
#include "widgets/guests/join_flow_page.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/tavolune_app.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// A loopback port nothing listens on: the engine of this device never answers.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The number is read while the probe still listens;
    // its destructor then closes the port on return, so connections to it are refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ArrivalGateTest : public ::testing::Test
{
protected:
    // The fatal handler's sink is global, so it is swapped before a client exists and restored in
    // the destructor.
    ArrivalGateTest() { m_previousSink = FatalHandler::setSink({}); }
    ~ArrivalGateTest() override
    {
        // The client goes first, while the preferences, folder and log it uses are still there.
        // The clipboard is emptied because a join link left on it could be offered in the next
        // test.
        view.reset();
        QGuiApplication::clipboard()->clear();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    void startClient()
    {
        BootOptions options = standinBootOptions(preferences, dir, closedPort());
        // Replaces the browsers the client would make for itself, so the results do not depend on
        // which hosts the local network announces.
        options.serviceBrowsers = [](const QString &) -> std::unique_ptr<ServiceBrowser> {
            return std::make_unique<QuietServiceBrowser>();
        };
        view = std::make_unique<ClientView>(std::move(options));
        view->resize(1280, 720);
        view->show();
    }

    // Null until the client has built its app, so the polling helpers can run during start-up.
    [[nodiscard]] RootGateWidget *gate() const { return view && view->app() ? view->app()->rootGate() : nullptr; }
    [[nodiscard]] std::optional<GateScreen> screen() const
    {
        // No gate or no route yet gives nullopt, which equals no screen, so reaches() goes on
        // waiting.
        return gate() && gate()->route() ? std::optional(gate()->route()->screen) : std::nullopt;
    }
    /// Waits until the gate shows `expected`.
    ::testing::AssertionResult reaches(GateScreen expected)
    {
        // Returned as an assertion result so that a failure names the screen the gate was stuck
        // on, with ASSERT and EXPECT alike.
        if (waitUntil([&] { return screen() == expected; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the gate stayed on " << (screen() ? gateScreenName(*screen()).toStdString() : "nothing");
    }
    /// The visible control with the key on the gate's current page (or a pushed one).
    QAbstractButton *button(const char *key) const
    {
        // The gate must exist, so wait with reaches() first. Hidden matches are skipped, because a
        // page covered by another can hold a control with the same key.
        for (auto *b : gate()->findChildren<QAbstractButton *>(QString::fromLatin1(key)))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    void press(const char *key)
    {
        QAbstractButton *b = nullptr;
        // The pointer is set inside the condition, so the control clicked is the one the last poll
        // found. A failed ASSERT leaves only press(); the test itself runs on.
        ASSERT_TRUE(waitUntil([&] { return (b = button(key)) != nullptr; })) << key;
        b->click();
        WidgetHarness::flush();
    }
    // nullopt means that no role is stored, as on a first start or after starting over.
    [[nodiscard]] std::optional<QString> storedRole() const { return preferences.getString(ArrivalStore::kRoleKey); }

    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    std::unique_ptr<ClientView> view;

private:
    FatalHandler::Sink m_previousSink;
};

} // namespace

TEST_F(ArrivalGateTest, JoinOnTheChooserContinuesAsAGuestAndOpensTheJoinPage)
{
    startClient();
    ASSERT_TRUE(reaches(GateScreen::ArrivalChooser));
    press("arrival-role-join");
    ASSERT_TRUE(reaches(GateScreen::JoinFlow));
    EXPECT_TRUE(qobject_cast<JoinFlowPage *>(gate()->screen()));
    EXPECT_EQ(storedRole(), QStringLiteral("join"));
    EXPECT_FALSE(view->client().stores().accountStore->needsFirstRunChoice()) << "a guest by choice now";
    auto *hint = gate()->findChild<QWidget *>(QStringLiteral("join-signed-out-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible()) << "the app's join page follows the account";
}

TEST_F(ArrivalGateTest, AnotherRoleOnTheChooserIsRecorded)
{
    startClient();
    ASSERT_TRUE(reaches(GateScreen::ArrivalChooser));
    press("arrival-role-host");
    // Unlike joining, which goes on as a guest, hosting leads to the account screen.
    ASSERT_TRUE(reaches(GateScreen::AccountGate)) << "the host signs in next";
    EXPECT_EQ(storedRole(), QStringLiteral("host"));
}

TEST_F(ArrivalGateTest, TheWaitingRoomFindsAComputerThroughTheHostPickerOrJoinsAMix)
{
    // With a role stored before the start, the gate goes straight to the waiting room and skips
    // the chooser.
    preferences.setString(ArrivalStore::kRoleKey, QStringLiteral("waiting"));
    preferences.setBool(WaitingRoomPage::kBrowseOkKey, true);
    startClient();
    ASSERT_TRUE(reaches(GateScreen::WaitingRoom));
    auto *room = qobject_cast<WaitingRoomPage *>(gate()->screen());
    ASSERT_TRUE(room);
    // The press below has to wait for this: before the consent is read, the same button would ask
    // for a browse instead of opening the picker.
    ASSERT_TRUE(waitUntil([&] { return room->browseOk(); })) << "the saved consent is read after the first frame";
    EXPECT_TRUE(waitUntil([&] { return preferences.containsKey(firstContactMarkerKey(FirstContactStage::WaitingRoom)); }))
        << "the first visit is recorded";

    // With the consent saved, "Find my computer" opens the host picker over the room, with a way back.
    press("waiting-room-find");
    // Looked up afresh on each call, because going back destroys the picker and a kept pointer
    // would dangle.
    auto picker = [&] { return gate()->findChild<DiscoverHostsPage *>(); };
    ASSERT_TRUE(waitUntil([&] { return picker() && picker()->isVisible(); }));
    press("discover-back");
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));
    EXPECT_TRUE(gate()->screen()->isVisible());

    press("waiting-room-join");
    ASSERT_TRUE(reaches(GateScreen::JoinFlow));
    EXPECT_EQ(storedRole(), QStringLiteral("join"));
}

TEST_F(ArrivalGateTest, TheGateOffersItsComputerActionsToTheScreensBelowIt)
{
    startClient();
    ASSERT_TRUE(reaches(GateScreen::ArrivalChooser));
    // The actions are found only from a widget below the gate; the view lies above it and gets
    // none.
    EXPECT_FALSE(phoneComputerActionsOf(view.get()));
    const std::optional<PhoneComputerActions> actions = phoneComputerActionsOf(gate()->screen());
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->savedComputer.isEmpty()) << "this build boots into no saved computer";
    // All three must be set, although only the first two are called here; the third needs a picked
    // address.
    ASSERT_TRUE(actions->openHostPicker && actions->startGuestJoin && actions->dialPickedAddress);

    actions->openHostPicker();
    auto picker = [&] { return gate()->findChild<DiscoverHostsPage *>(); };
    ASSERT_TRUE(waitUntil([&] { return picker() && picker()->isVisible(); }));
    press("discover-back");
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));

    actions->startGuestJoin();
    EXPECT_TRUE(reaches(GateScreen::JoinFlow));
}

TEST_F(ArrivalGateTest, StartOverAsksAgainAndACopiedJoinLinkIsOfferedAndSubmitted)
{
    preferences.setString(ArrivalStore::kRoleKey, QStringLiteral("waiting"));
    const QString link = buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("secret-1"));
    // Copied before the start, so the link is already there when the waiting room first opens, and
    // it stays there through starting over.
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
    startClient();
    ASSERT_TRUE(reaches(GateScreen::WaitingRoom));
    press("waiting-room-start-over");
    ASSERT_TRUE(reaches(GateScreen::ArrivalChooser));
    // Starting over removes the stored role altogether, so the next start would ask again too.
    EXPECT_EQ(storedRole(), std::nullopt);

    // Chosen through the store and not by a click, which shows that the gate follows the store
    // whoever changes it.
    view->client().stores().arrival->choose(ArrivalRole::Waiting);
    ASSERT_TRUE(reaches(GateScreen::WaitingRoom));
    press("clipboard-join-use");
    ASSERT_TRUE(reaches(GateScreen::JoinFlow));
    EXPECT_EQ(storedRole(), QStringLiteral("join"));
    auto *journey = view->client().stores().guestSession;
    // Leaving the entry phase is all that is checked. No engine answers here, so the join is not
    // expected to succeed.
    EXPECT_TRUE(waitUntil([&] { return journey->phase() != GuestJoinPhase::Entry; }))
        << "the copied link was submitted";
}

TEST_F(ArrivalGateTest, APendingApprovalAsksASignedOutDeviceToSignInWithGuestStillOffered)
{
    // The approval is stamped with the current UTC time, so the test does not rest on a fixed date
    // that grows old.
    preferences.setString(ArrivalStore::kPendingApprovalKey,
                          QStringLiteral(R"({"approval":{"u":"WXYZ-1234","h":"inst-1"},"at":"%1"})")
                              .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
    startClient();
    ASSERT_TRUE(reaches(GateScreen::ArrivalSignIn));
    EXPECT_NE(button("account-gate-guest"), nullptr);
    press("arrival-approval-not-now");
    // No role was ever stored, so once the approval is dropped the gate falls back to the chooser.
    EXPECT_TRUE(reaches(GateScreen::ArrivalChooser)) << "skipping drops the approval";
}
