/*
 * Drives the leave button and the connection badge against a real guest session store whose
 * surroundings are faked. The fixture writes a claim and a phase straight into the store, the
 * store notifies, and the widgets are then checked for what they show. The button test also goes
 * the other way, from a click through the modal dialog back to the store's phase. Both tests
 * depend on flushing events after a change before looking at a widget.
 */
#include "guest_widget_fakes.h"

#include "main/app_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/guests/guest_leave_button.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Seam = GuestSessionStoreTestSeam;

// Member order matters: the store reference binds to the journey declared above it, and the
// harness comes last so that it is destroyed first, while the store still exists.
class GuestViewsTest : public ::testing::Test
{
protected:
    RecordingJourney journey;
    GuestSessionStore &store = *journey.store;
    WidgetHarness harness;

    // Writes the claim before the phase, so that by the notification for Joined the connection
    // class and its details are already in place. All four claim fields are overwritten, which
    // lets a test call this repeatedly without leftovers.
    void joinAs(std::optional<ConnectionClass> connectionClass, std::optional<QString> hostMatch = {},
                bool hostGrant = false, bool plainGuest = false)
    {
        Seam::claimAsHost(store, connectionClass, std::move(hostMatch), hostGrant, plainGuest);
        Seam::put(store, GuestJoinPhase::Joined);
        WidgetHarness::flush();
    }
    // Null when no modal window is open or when it is not a QDialog, so callers assert it before
    // use.
    QDialog *dialog() { return qobject_cast<QDialog *>(QApplication::activeModalWidget()); }
};

} // namespace

TEST_F(GuestViewsTest, TheLeaveButtonShowsOnlyWhileJoinedAndLeavesOnlyOnLeave)
{
    // A default AppStores has no guest session. The button must be refused in that case, and also
    // when a session exists but has not joined.
    AppStores stores;
    EXPECT_FALSE(GuestLeaveButton::isShownIn(stores)) << "a host's shell has no guest journey";
    stores.guestSession = &store;
    EXPECT_FALSE(GuestLeaveButton::isShownIn(stores));

    auto *host = new QWidget;
    auto *column = new QVBoxLayout(host);
    auto *compact = new GuestLeaveButton(&store, true, host);
    auto *labelled = new GuestLeaveButton(&store, false, host);
    column->addWidget(compact);
    column->addWidget(labelled);
    harness.show(host, QSize(300, 300));
    EXPECT_FALSE(compact->isVisible());
    EXPECT_FALSE(labelled->isVisible());

    joinAs(ConnectionClass::Guest);
    EXPECT_TRUE(GuestLeaveButton::isShownIn(stores));
    // Both buttons use the same object name, so the lookup starts from the own wrapper and not
    // from the whole window.
    auto *small = compact->findChild<QToolButton *>(QStringLiteral("guest-leave-party"));
    auto *big = labelled->findChild<QToolButton *>(QStringLiteral("guest-leave-party"));
    ASSERT_TRUE(small && big && small->isVisible() && big->isVisible());
    EXPECT_EQ(small->toolTip(), QStringLiteral("Leave mix"));
    EXPECT_EQ(small->accessibleName(), QStringLiteral("Leave mix"));
    // Either form of icon-only is accepted: no text at all, or a text that the button style hides.
    EXPECT_TRUE(small->text().isEmpty() || small->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_GE(small->width(), 48);
    EXPECT_GE(small->height(), 56);
    EXPECT_EQ(big->text(), QStringLiteral("Leave mix"));
    EXPECT_GE(big->width(), GuestLeaveButton::kLabelledWidth);

    // The dialog is opened three times. Staying and pressing Escape must leave the phase at
    // Joined, and confirming alone moves it back to Entry, which hides the buttons again.
    harness.click(big);
    ASSERT_NE(dialog(), nullptr);
    harness.click(dialog()->findChild<QWidget *>(QStringLiteral("guest-leave-stay")));
    EXPECT_EQ(store.phase(), GuestJoinPhase::Joined);

    harness.click(small);
    ASSERT_NE(dialog(), nullptr);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    WidgetHarness::flush();
    EXPECT_EQ(store.phase(), GuestJoinPhase::Joined) << "dismissing answers no";

    harness.click(small);
    ASSERT_NE(dialog(), nullptr);
    harness.click(dialog()->findChild<QWidget *>(QStringLiteral("guest-leave-confirm")));
    EXPECT_EQ(store.phase(), GuestJoinPhase::Entry);
    EXPECT_FALSE(compact->isVisible());
}

TEST_F(GuestViewsTest, TheBadgeSaysHowTheDeviceIsConnectedWhileJoined)
{
    auto *badge = new HostProvenanceBadge(&store);
    harness.show(badge, QSize(400, 200));
    struct Row
    {
        const char *name;
        std::optional<ConnectionClass> connectionClass;
        std::optional<QString> hostMatch;
        bool hostGrant;
        bool plainGuest;
        // No value means the badge must not show a label at all.
        std::optional<QString> label;
    };
    // A grant alone does not decide the wording: "matched" and "other" both come with one, yet
    // they read as same account and open access. "paired" comes without a grant, and a host with
    // no match gets the bare text.
    const Row rows[] = {
        {"no class yet", std::nullopt, {}, false, false, std::nullopt},
        {"guest", ConnectionClass::Guest, {}, false, false, QStringLiteral("Joined as a guest")},
        {"guest by choice", ConnectionClass::Guest, {}, false, true, QStringLiteral("Joined as a guest")},
        {"same account", ConnectionClass::Host, QStringLiteral("matched"), true, false,
         QStringLiteral("Host remote (same account)")},
        {"paired", ConnectionClass::Host, QStringLiteral("paired"), false, false,
         QStringLiteral("Host remote (paired)")},
        {"open access", ConnectionClass::Host, QStringLiteral("other"), true, false,
         QStringLiteral("Host remote (open access)")},
        {"plain host", ConnectionClass::Host, std::nullopt, false, false, QStringLiteral("Host remote")},
    };
    // One badge lives through all rows, so this also checks that it drops the previous label when
    // the claim changes.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        joinAs(row.connectionClass, row.hostMatch, row.hostGrant, row.plainGuest);
        EXPECT_EQ(harness.shows(QStringLiteral("host-provenance")), row.label.has_value());
        if (row.label) {
            EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("host-provenance"))->text(), *row.label);
        }
        // A guest by choice has the same text as any other guest; this extra key is what tells the
        // two apart.
        EXPECT_EQ(harness.shows(QStringLiteral("host-provenance-guest-by-choice")), row.plainGuest);
    }
    // This changes the phase and leaves the last row's Host class in the store, so the badge has
    // to hide because of the phase.
    Seam::put(store, GuestJoinPhase::Connecting);
    WidgetHarness::flush();
    EXPECT_FALSE(badge->isVisible()) << "gone as soon as the journey leaves joined";
}
