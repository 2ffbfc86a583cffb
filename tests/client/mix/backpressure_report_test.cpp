/*
 * Checks how a pushed JSON map becomes a backpressure report: what makes the whole push
 * unreadable, and which mistyped details are merely left out.
 */
#include "mix_test_util.h"

#include "models/mix/backpressure_report.h"

TEST(BackpressureReport, APushReadsIntoAReport)
{
    // The state must be text; the number 3 gives no report at all.
    EXPECT_FALSE(BackpressureReport::fromPush(objectOf(R"({"state":3})")));
    const auto report = BackpressureReport::fromPush(objectOf(R"({"state":"distress","trigger":"queue",
        "backbone_stall":{"active":true,"reasons":{"slow":2,"forced_exit_no_candidate":5,"late":5,"odd":"9"}},
        "famine":{"active":false,"seconds_since_options":12.5},"fill_shed":{"active":true,"reason":"cpu"},
        "sheds":{"secondary_mains":true,"fills":"yes"}})"));
    ASSERT_TRUE(report);
    // The "odd" entry is the string "9". Read as a number it would beat 5, so the result also
    // shows that text counts are ignored.
    EXPECT_EQ(report->stallReason, "forced_exit_no_candidate") << "the greatest count, the first on ties";
    EXPECT_EQ(report->stallActive, true);
    EXPECT_EQ(report->famineActive, false);
    EXPECT_EQ(report->fillShedReason, "cpu");
    // "fills" holds "yes", not a boolean, so that entry is dropped while its neighbour stays.
    EXPECT_EQ(report->sheds, (std::map<QString, bool>{{"secondary_mains", true}}));

    const auto quiet = BackpressureReport::fromPush(
        objectOf(R"({"state":"healthy","backbone_stall":{"reasons":{"slow":0}}})"));
    EXPECT_FALSE(quiet->stallReason) << "no count above 0 names no reason";
    EXPECT_FALSE(quiet->sheds);
}
