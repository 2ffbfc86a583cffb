/*
 * Checks how RequestStatus::fromJson reads one JSON entry. A full blocked entry is read field by
 * field, then a table of odd entries shows which faults give no value, which leave the field empty
 * and which make the whole read throw.
 */
#include "models/mix/request_status.h"

#include "library_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(RequestStatus, ReadsTheEntry)
{
    const auto s = RequestStatus::fromJson(objectOf(R"({"clip_id":"x","status":"blocked","reasons":["tempo",3,null],
        "detail":{"tempo_gap":4,"key_steps":2.7,"mashable_with_current_main":true,"segments_used":"1",
        "segments_total":8}})"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isBlocked());
    // Reasons that are not text are kept as their JSON text, so 3 becomes "3" and null becomes
    // "null".
    EXPECT_EQ(s->reasons, (QStringList{"tempo", "3", "null"}));
    EXPECT_EQ(s->primaryReason(), "tempo");
    EXPECT_EQ(s->tempoGap, 4.0);
    // 2.7 is cut to 2, not rounded to 3.
    EXPECT_EQ(s->keySteps, 2); // a number taken as an integer
    // The text "1" is not converted and the read still succeeds, unlike a text tempo_gap, which
    // throws.
    EXPECT_EQ(s->segmentsUsed, std::nullopt);
    EXPECT_EQ(s->segmentsTotal, 8);
}

TEST(RequestStatus, LenientAndStrictParts)
{
    struct Case
    {
        const char *name;
        const char *entry;
        bool present;
        bool throws;
    };
    const Case cases[] = {
        {"status not text", R"({"status":1})", false, false},
        {"no status", R"({})", false, false},
        {"reasons not a list, no detail", R"({"status":"playing","reasons":"x"})", true, false},
        {"detail not a map", R"({"status":"playing","detail":[1]})", true, false},
        {"null tempo gap", R"({"status":"queued","detail":{"tempo_gap":null}})", true, false},
        {"text tempo gap fails the load", R"({"status":"queued","detail":{"tempo_gap":"4"}})", false, true},
        {"mashable not a bool fails the load", R"({"status":"queued","detail":{"mashable_with_current_main":"yes"}})",
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json::object entry = objectOf(c.entry);
        if (c.throws) {
            EXPECT_THROW((void)RequestStatus::fromJson(entry), std::runtime_error);
            continue;
        }
        const auto s = RequestStatus::fromJson(entry);
        EXPECT_EQ(s.has_value(), c.present);
        if (s) {
            // No row that yields a value has a usable reasons list, so these expectations fit them
            // all.
            EXPECT_TRUE(s->reasons.isEmpty());
            EXPECT_FALSE(s->primaryReason());
            EXPECT_FALSE(s->isBlocked());
        }
    }
}
