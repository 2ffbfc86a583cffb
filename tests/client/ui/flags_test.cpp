/*
 * Runs the stored on/off preferences through loading, changing and notifying, on a fresh
 * TestStores for each test. A load finishes only once the harness flushes, so the order of load,
 * setEnabled and flush decides which value is seen. The last test covers expertModeOf, which
 * combines the preference with the guest state.
 */
#include "state/preference_flags.h"

#include "kit/preferences.h"
#include "state/mix/mix_store.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(PreferenceFlags, DefaultsWithNothingStored)
{
    TestStores t;
    const AppStores &s = t.stores();
    s.followDetach->load();
    s.liveMixOrientation->load();
    s.expertMode->load();
    WidgetHarness::flush();
    EXPECT_FALSE(s.expertMode->value());
    // Orientation is the one flag of the three that defaults to on.
    EXPECT_TRUE(s.liveMixOrientation->value());
    EXPECT_FALSE(s.followDetach->value());
}

TEST(PreferenceFlags, AChangeBeforeTheLoadWinsAndIsWritten)
{
    TestStores t;
    t.preferences().setBool(ExpertModePreference::kKey, false);
    ExpertModePreference &expert = t.expertMode();
    expert.load();
    expert.setEnabled(true); // the stored off is still loading
    WidgetHarness::flush();
    EXPECT_TRUE(expert.value());
    EXPECT_EQ(t.preferences().getBool(ExpertModePreference::kKey), true);
}

TEST(PreferenceFlags, ALoadEqualToTheDefaultNotifiesNobodyAndADifferentOneNotifiesOnce)
{
    TestStores t;
    t.preferences().setBool(LiveMixOrientationPreference::kKey, true);
    t.preferences().setBool(FollowDetachPreference::kKey, true);
    // The spies are attached before the loads so that no notification is missed.
    QSignalSpy orientation(t.stores().liveMixOrientation, &PreferenceFlag::changed);
    QSignalSpy follow(t.stores().followDetach, &PreferenceFlag::changed);
    t.stores().liveMixOrientation->load();
    t.stores().followDetach->load();
    WidgetHarness::flush();
    // Stored true equals the default true, so nothing changed; followDetach goes from false to
    // true and signals once.
    EXPECT_EQ(orientation.count(), 0);
    EXPECT_EQ(follow.count(), 1);
    EXPECT_TRUE(t.stores().followDetach->value());
}

TEST(PreferenceFlags, ExpertModeNeverForAGuest)
{
    TestStores t;
    t.expertMode().setEnabled(true);
    EXPECT_TRUE(expertModeOf(&t.mixStore(), &t.expertMode()));
    // The preference stays on; being a guest alone turns the result off.
    t.setGuest(true);
    EXPECT_FALSE(expertModeOf(&t.mixStore(), &t.expertMode()));
    EXPECT_TRUE(expertModeOf(nullptr, &t.expertMode())); // no mix store: the preference decides
    EXPECT_FALSE(expertModeOf(nullptr, nullptr));
    EXPECT_TRUE(liveMixFollowOnlyEnabled);
}
