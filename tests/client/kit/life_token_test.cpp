#include "kit/life_token.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Owner
{
    LifeToken life;
};

} // namespace

TEST(LifeToken, AWatchEndsWithTheObjectItWasTakenFrom)
{
    auto owner = std::make_unique<Owner>();
    const LifeWatch watch = owner->life.watch();
    EXPECT_TRUE(watch);
    owner.reset();
    EXPECT_FALSE(watch);
}

// A copy, move or assignment that handed the token over would keep a coroutine of the destroyed
// original resuming as if it still existed.
TEST(LifeToken, CopiesMovesAndAssignmentsKeepTheirOwnTokens)
{
    auto original = std::make_unique<Owner>();
    const LifeWatch originalWatch = original->life.watch();
    auto copy = std::make_unique<Owner>(*original);
    auto moved = std::make_unique<Owner>(std::move(*original));
    auto assigned = std::make_unique<Owner>();
    const LifeWatch assignedWatch = assigned->life.watch();
    *assigned = *copy;
    const LifeWatch copyWatch = copy->life.watch();
    const LifeWatch movedWatch = moved->life.watch();

    original.reset();
    EXPECT_FALSE(originalWatch);
    EXPECT_TRUE(copyWatch);
    EXPECT_TRUE(movedWatch);
    EXPECT_TRUE(assignedWatch);

    copy.reset();
    EXPECT_FALSE(copyWatch);
    EXPECT_TRUE(assignedWatch) << "the assigned object keeps its own life";
    assigned.reset();
    EXPECT_FALSE(assignedWatch);
    EXPECT_TRUE(movedWatch);
}
