#include "core/files/line_throttle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// Lines of one kind at most once a second; the ones held back are counted in the next line of the
// kind that goes out, or in the last held one once its second is over.
TEST(LineThrottle, WritesEachKindAtMostOnceASecondAndCountsTheRest)
{
    struct Step
    {
        std::chrono::milliseconds at;
        const char *kind; ///< nullptr: ask for the held lines that are due
        const char *line;
        std::vector<std::string> out;
    };
    const Step steps[] = {
        {0ms, "403", "a1", {"a1"}},
        {100ms, "403", "a2", {}},
        {200ms, "403", "a3", {}},
        {300ms, "400", "b1", {"b1"}}, // another kind has a second of its own
        {900ms, nullptr, nullptr, {}},
        {1000ms, nullptr, nullptr, {"a3 (1 more like it left out)"}},
        {1500ms, "403", "a4", {}}, // the held line went out at 1000 ms: its second began then
        {1600ms, "403", "a5", {}},
        {1700ms, "403", "a6", {}},
        {2100ms, "403", "a7", {"a7 (3 more like it left out)"}},
        {2200ms, "403", "a8", {}},
        {2300ms, nullptr, nullptr, {}},
        {2400ms, "400", "b2", {"b2"}},
        {9000ms, nullptr, nullptr, {"a8"}}, // held alone: nothing else was left out
        {9000ms, nullptr, nullptr, {}},
    };
    LineThrottle throttle;
    const LineThrottle::Clock::time_point start{};
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.at.count()) + " ms " + (step.line ? step.line : "due"));
        std::vector<std::string> out;
        if (step.kind) {
            if (auto passed = throttle.pass(step.kind, step.line, start + step.at))
                out.push_back(*passed);
        } else {
            out = throttle.due(start + step.at);
        }
        EXPECT_EQ(out, step.out);
    }

    // At the end every held line goes out, its second over or not.
    EXPECT_TRUE(throttle.pass("403", "c1", start + 20s));
    EXPECT_FALSE(throttle.pass("403", "c2", start + 20s + 1ms));
    EXPECT_FALSE(throttle.pass("403", "c3", start + 20s + 2ms));
    EXPECT_EQ(throttle.due(start + 20s + 3ms, true), std::vector<std::string>{"c3 (1 more like it left out)"});
    EXPECT_TRUE(throttle.due(start + 30s, true).empty());
}
