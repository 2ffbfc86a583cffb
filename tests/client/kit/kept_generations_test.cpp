#include "kit/kept_generations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

/// A kept value that counts how many of its kind are alive.
struct Counted
{
    explicit Counted(int v, std::shared_ptr<int> live)
        : value(v)
        , alive(std::move(live))
    {
        ++*alive;
    }
    Counted(Counted &&other) noexcept
        : value(other.value)
        , alive(std::move(other.alive))
    {
    }
    Counted &operator=(Counted &&) = delete;
    ~Counted()
    {
        if (alive)
            --*alive;
    }
    int value;
    std::shared_ptr<int> alive;
};

} // namespace

TEST(KeptGenerations, WhatWasAskedForInTheLastTwoGenerationsIsKeptAndTheRestIsMadeAgain)
{
    KeptGenerations<int, std::string> kept(4);
    int made = 0;
    const auto get = [&](int key) {
        return kept.get(key, [&] {
            ++made;
            return std::to_string(key);
        });
    };
    for (int key = 0; key < 4; ++key)
        EXPECT_EQ(get(key), std::to_string(key));
    EXPECT_EQ(made, 4);

    // A full generation moves back; 0 and 1, asked for again, come back from it without being made.
    EXPECT_EQ(get(10), "10");
    EXPECT_EQ(get(0), "0");
    EXPECT_EQ(get(1), "1");
    EXPECT_EQ(made, 5);
    // Two more rolls: 2 and 3 were not asked for since, so they are made again.
    for (int key = 20; key < 26; ++key)
        get(key);
    made = 0;
    EXPECT_EQ(get(2), "2");
    EXPECT_EQ(get(3), "3");
    EXPECT_EQ(made, 2);
    EXPECT_EQ(kept.find(99), nullptr);
}

TEST(KeptGenerations, OldValuesAreFreedAFewAtATimeAndAllInTheEnd)
{
    const auto live = std::make_shared<int>(0);
    {
        KeptGenerations<int, Counted> kept(100);
        for (int key = 0; key < 201; ++key)
            kept.get(key, [&] { return Counted(key, live); });
        // Key 200 made the second roll: the first hundred wait to be freed behind the two
        // generations kept.
        EXPECT_EQ(*live, 201);
        const int before = *live;
        EXPECT_EQ(kept.find(200)->value, 200);
        EXPECT_GT(*live, before - 20) << "a lookup freed a whole generation at once";
        EXPECT_LT(*live, before) << "a lookup freed nothing of what retires";
        for (int i = 0; i < 100; ++i)
            (void)kept.find(200);
        EXPECT_EQ(*live, 101);
        EXPECT_EQ(kept.find(150)->value, 150);
        EXPECT_EQ(kept.find(5), nullptr);
    }
    EXPECT_EQ(*live, 0);
}
