/*
 * Checks which orientations a window may use and when the platform is told of a change. Requesters
 * register with policy.requests(); while one holds a request and the preference allows it, a phone
 * is limited to landscape. The policy sends a list only when it differs from the last one, and a
 * usable window size has to arrive first.
 */
#include "widgets/shell/orientation_policy.h"

#include "kit/preferences.h"
#include "state/preference_flags.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"

#include <QDialog>

#include <gtest/gtest.h>

using O = DeviceOrientation;

TEST(Orientation, EffectiveOrientations)
{
    const OrientationList landscape{O::LandscapeLeft, O::LandscapeRight};
    const OrientationList all{O::PortraitUp, O::LandscapeLeft, O::LandscapeRight};
    // The flag matters on a phone alone: a tablet gets landscape either way.
    EXPECT_EQ(effectiveOrientationsFor(OrientationDeviceClass::Phone, true), landscape);
    EXPECT_EQ(effectiveOrientationsFor(OrientationDeviceClass::Phone, false), all);
    EXPECT_EQ(effectiveOrientationsFor(OrientationDeviceClass::Tablet, false), landscape);
    EXPECT_EQ(effectiveOrientationsFor(OrientationDeviceClass::Tablet, true), landscape);
    // 600 is the first tablet size, 599 still a phone. A zero side throws instead of being
    // classed.
    EXPECT_EQ(orientationDeviceClassOf({599, 900}), OrientationDeviceClass::Phone);
    EXPECT_EQ(orientationDeviceClassOf({600, 900}), OrientationDeviceClass::Tablet);
    EXPECT_THROW((void)orientationDeviceClassOf({0, 900}), std::invalid_argument);
}

TEST(Orientation, TwoRequestersTellThePlatformOnceEachWay)
{
    std::vector<OrientationList> told;
    OrientationPolicy policy(nullptr, [&](const OrientationList &list) { told.push_back(list); });
    policy.setWindowSize({0, 0}); // deferred: nothing is sent
    EXPECT_TRUE(told.empty());
    policy.setWindowSize({390, 844});
    ASSERT_EQ(told.size(), 1u);
    // Requests are told apart by address, so two plain ints serve as requesters. The first acquire
    // and the last release each send a list; b joining and a leaving change nothing.
    int a = 0;
    int b = 0;
    policy.requests().acquire(&a);
    policy.requests().acquire(&b);
    EXPECT_EQ(told.size(), 2u);
    policy.requests().release(&a);
    EXPECT_EQ(told.size(), 2u);
    policy.requests().release(&b);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[1], (OrientationList{O::LandscapeLeft, O::LandscapeRight}));
    EXPECT_EQ(told[2].front(), O::PortraitUp);
    policy.setWindowSize({400, 850}); // same list again: not sent
    EXPECT_EQ(told.size(), 3u);
}

TEST(Orientation, ThePreferenceOffKeepsPortraitOnLiveMix)
{
    TestStores t;
    t.preferences().setBool(LiveMixOrientationPreference::kKey, false);
    OrientationPolicy policy(t.stores().liveMixOrientation);
    policy.setWindowSize({390, 844});
    int requester = 0;
    policy.requests().acquire(&requester);
    // Until load() has run the stored false is not known, and the request still gives the two
    // landscape entries.
    EXPECT_EQ(policy.applied()->size(), 2u);
    t.stores().liveMixOrientation->load();
    WidgetHarness::flush();
    EXPECT_EQ(policy.applied()->front(), O::PortraitUp);
}

TEST(Orientation, APushedPageReleasesLiveMixsRequestAndAPopTakesItAgain)
{
    WidgetHarness ui;
    auto *nav = new Navigator;
    PageRouteCoverObserver observer;
    nav->addObserver(&observer);
    ui.show(nav);
    auto *shell = new QWidget;
    nav->push(shell);
    OrientationPolicy policy(nullptr);
    policy.setWindowSize({390, 844});
    // Declared after policy, whose requests it points to, so that it is destroyed before them.
    LandscapeWhileVisible liveMix(&policy.requests(), observer, shell);
    liveMix.setActive(true);
    EXPECT_TRUE(policy.requests().active());
    nav->push(new QWidget);
    EXPECT_FALSE(policy.requests().active());
    EXPECT_EQ(policy.applied()->front(), O::PortraitUp);
    nav->openDialog(new QDialog); // a popup covers nothing
    ui.flush();
    EXPECT_FALSE(policy.requests().active());
    nav->closePopups();
    nav->pop();
    EXPECT_TRUE(policy.requests().active());
    liveMix.setActive(false);
    EXPECT_FALSE(policy.requests().active());
    // observer is a local declared after ui and so is destroyed first; it is taken off nav before
    // that.
    nav->removeObserver(&observer);
}

TEST(Orientation, AcquiringAfterDisposalFails)
{
    LandscapeRequests requests;
    requests.dispose();
    int r = 0;
    EXPECT_THROW(requests.acquire(&r), std::logic_error);
    requests.release(&r); // silently ignored
}
