/*
 * Follows the class-wide engaged query while controllers are engaged, disposed and destroyed.
 */
#include "support/first_pack_fake.h"

#include <gtest/gtest.h>

TEST(FirstPackController, AnyEngagedCountsOnlyLiveControllers)
{
    FakeFirstPackController quiet;
    auto engaged = std::make_unique<FakeFirstPackController>();
    EXPECT_FALSE(FirstPackController::anyEngaged());

    engaged->setEngaged(true);
    EXPECT_TRUE(FirstPackController::anyEngaged());

    // A disposed controller leaves the set even while it still reads as engaged.
    engaged->dispose();
    EXPECT_FALSE(FirstPackController::anyEngaged());
    // Disposing twice must count as one disposal, because an owner may dispose a controller
    // explicitly before destroying it.
    engaged->dispose();
    EXPECT_EQ(engaged->disposeCalls, 1);

    auto other = std::make_unique<FakeFirstPackController>();
    other->setEngaged(true);
    EXPECT_TRUE(FirstPackController::anyEngaged());
    other.reset();
    EXPECT_FALSE(FirstPackController::anyEngaged());
}
