/*
 * Checks that first-contact stages reach the action log once per device, with a marker in the
 * preferences file as the memory between launches. record() only queues work, so the tests wait
 * for the pending count to reach zero before they read the captured log. A new telemetry object on
 * the same preferences path plays the part of the next launch.
 */
#include "kit/log/first_contact_telemetry.h"
#include "kit/preferences.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keeps just the summaries, in log order, so that tests can compare whole lines.
QStringList actionLines(const AppLogCapture &log)
{
    QStringList out;
    for (const json::object &r : log.records("action"))
        out << jsonValueText(r.at("summary"));
    return out;
}

// A timeout is reported as a failure, but a gtest ASSERT only leaves this helper; the calling test
// carries on.
void settle(FirstContactTelemetry &telemetry)
{
    ASSERT_TRUE(waitUntil([&] { return telemetry.pending() == 0; }));
}

} // namespace

TEST(FirstContactTelemetry, EachStageIsLoggedOncePerDevice)
{
    AppLogCapture log;
    QTemporaryDir dir;
    VirtualClock clock;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
    FirstContactTelemetry telemetry(prefs, clock);
    telemetry.record(FirstContactStage::FirstOpen);
    telemetry.record(FirstContactStage::FirstOpen);
    telemetry.record(FirstContactStage::Role, FirstContactRole::Remote);
    // Dropped although the role differs: the marker belongs to the stage, so the first role
    // recorded stays.
    telemetry.record(FirstContactStage::Role, FirstContactRole::Host);
    // Repeats are counted too, which shows that they are sorted out when the queued work runs and
    // not inside record().
    EXPECT_EQ(telemetry.pending(), 4u) << "records run after the call returns";
    settle(telemetry);
    EXPECT_EQ(actionLines(log), QStringList({"first_contact schema=1 stage=first_open",
                                             "first_contact schema=1 stage=role role=remote"}));
    // A second Preferences on the same file shows that the markers reached the disk.
    Preferences reopened(prefs.fileName());
    EXPECT_EQ(reopened.getBool(QStringLiteral("tavolune_first_contact_v1_first_open")), true);
    EXPECT_EQ(reopened.getBool(QStringLiteral("tavolune_first_contact_v1_role")), true);

    FirstContactTelemetry nextLaunch(reopened, clock);
    nextLaunch.record(FirstContactStage::FirstOpen);
    nextLaunch.record(FirstContactStage::WaitingRoom);
    settle(nextLaunch);
    // Two lines from the first launch plus waiting_room; first_open is held back by its marker.
    EXPECT_EQ(actionLines(log).size(), 3);
    EXPECT_EQ(actionLines(log).back(), QStringLiteral("first_contact schema=1 stage=waiting_room"));
}

TEST(FirstContactTelemetry, ARoleBelongsOnlyToTheRoleStage)
{
    AppLogCapture log;
    QTemporaryDir dir;
    VirtualClock clock;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
    FirstContactTelemetry telemetry(prefs, clock);
    // Both ways to get it wrong: the role stage without a role, and another stage with one.
    for (const auto &[stage, role] : {std::pair{FirstContactStage::Role, std::optional<FirstContactRole>()},
                                      std::pair{FirstContactStage::FirstOpen, std::optional(FirstContactRole::Join)}}) {
        try {
            telemetry.record(stage, role);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Only the role stage requires a role");
        }
    }
    // The exception comes before anything is queued. Running the event loop then gives a stray
    // record the chance to appear.
    EXPECT_EQ(telemetry.pending(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(actionLines(log).isEmpty());
}

TEST(FirstContactTelemetry, ARefusedMarkerIsAWarningAndTheStageComesAgainNextLaunch)
{
    AppLogCapture log;
    QTemporaryDir dir;
    // A plain file takes the place of the folder in "file/prefs.ini", so the preferences can never
    // be written there.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("file/prefs.ini"));
    VirtualClock clock;
    for (int launch = 0; launch < 2; ++launch) {
        Preferences prefs(path);
        FirstContactTelemetry telemetry(prefs, clock);
        telemetry.record(FirstContactStage::FirstOpen);
        settle(telemetry);
    }
    // One line per launch: the stage is still logged when its marker is refused, and with no
    // marker it is logged again.
    EXPECT_EQ(actionLines(log).size(), 2);
    const auto warnings = log.records("first-contact");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].at("summary"), "Could not record funnel stage");
    EXPECT_EQ(warnings[0].at("level"), "warn");
    // The detail starts with the stage's name, as the summary is the same general text.
    EXPECT_EQ(warnings[0].at("detail"), "first_open: First-contact marker write refused");
}
