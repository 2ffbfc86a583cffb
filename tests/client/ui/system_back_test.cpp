/*
 * Checks who answers a system back. Inside an OnScreenBackScope the current claim runs, or else
 * the scope's default; without a scope, a StepBack with an action answers in place of the
 * navigator's pop. A claim belongs to the address that made it and is replaced by a later one.
 */
#include "widgets/shell/system_back.h"

#include "support/widgets/widget_harness.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(SystemBack, TheLatestClaimWinsAndOnlyTheClaimantReleases)
{
    SystemBackClaim claim;
    int a = 0;
    int b = 0;
    claim.claim(&a, [] {});
    claim.claim(&b, [] {});
    EXPECT_EQ(claim.claimant(), &b);
    // a was already replaced by b, so its late release must not drop b's claim.
    claim.release(&a);
    EXPECT_EQ(claim.claimant(), &b);
    claim.claim(&b, {}); // no action: a release
    EXPECT_EQ(claim.claimant(), nullptr);
}

TEST(SystemBack, AScopeRunsTheClaimOrItsDefaultNeverBoth)
{
    WidgetHarness ui;
    QStringList ran;
    auto *nav = new Navigator;
    nav->setHandlesMouseBack(true);
    ui.show(nav);
    nav->push(new QWidget);
    // Without an action the step makes no claim, so the first back falls to the scope's default.
    auto *step = new StepBack({}, new QWidget);
    auto *scope = new OnScreenBackScope([&] { ran << "frame back"; }, step);
    // The frame sits inside the root gate's page, as the sign-in gate does.
    auto *gate = new QWidget;
    auto *gateLayout = new QVBoxLayout(gate);
    gateLayout->addWidget(scope);
    nav->push(gate);
    ui.back();
    EXPECT_EQ(ran, QStringList{"frame back"});
    EXPECT_EQ(nav->topPage(), gate); // never popped by system back

    step->setBack([&] { ran << "code step back"; });
    ui.back();
    EXPECT_EQ(ran, QStringList({"frame back", "code step back"}));
    delete step; // its claim goes with it
    ui.back();
    EXPECT_EQ(ran, QStringList({"frame back", "code step back", "frame back"}));
}

TEST(SystemBack, AStepOutsideAScopeIsPoppedOnlyWithoutAnAction)
{
    WidgetHarness ui;
    int backs = 0;
    auto *nav = new Navigator;
    nav->setHandlesMouseBack(true);
    ui.show(nav);
    // A page below the step gives the later pop somewhere to land.
    nav->push(new QWidget);
    auto *step = new StepBack([&] { ++backs; }, new QWidget);
    nav->push(step);
    ui.back();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(nav->topPage(), step);
    step->setBack({});
    ui.back();
    EXPECT_NE(nav->topPage(), step);
}
