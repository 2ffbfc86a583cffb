/*
 * Checks reading of the mix limit block and of the restore notice. readMixLimit returns a status
 * or, for an unreadable block, a description of the defect; MixLimitStatus::fromWire gives only
 * the status and logs that defect as a warning. The tests cover derived and clamped counts, the
 * defect texts, equality with hashing, and how many warnings appear.
 */
#include "models/mix/mix_limit_status.h"

#include "mix_test_util.h"

#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace {

// Drops the defect text, so use it where only the status matters. The parsed value lives just for
// this call; the status is returned by value.
std::optional<MixLimitStatus> limitOf(const char *text)
{
    const auto v = valueOf(text);
    return readMixLimit(&v).status;
}

} // namespace

TEST(MixLimitStatus, ReadsTheBlockAndDerivesRemaining)
{
    const auto s = limitOf(R"({"limit":40,"compseg_count":38,"last_index":37,"playhead_index":30,
        "near_limit":"true","at_limit":true,"at_end":false,"play_disabled_reason":"at_limit",
        "play_disabled_message":7,"near_limit_window":3.8})");
    ASSERT_TRUE(s);
    // The block has no compsegs_remaining, so it is worked out as last_index minus playhead_index:
    // 37 - 30 = 7. Limit minus count would give 2.
    EXPECT_EQ(s->compsegsRemaining, 7);
    EXPECT_EQ(s->playheadIndex, 30);
    // near_limit is the string "true"; only a real boolean counts, so it reads as false.
    EXPECT_FALSE(s->nearLimit);
    EXPECT_TRUE(s->atLimit);
    EXPECT_EQ(s->playDisabledReason, "at_limit");
    // The message is the number 7, which is dropped without making the block unreadable.
    EXPECT_FALSE(s->playDisabledMessage);
    EXPECT_EQ(s->nearLimitWindow, 3);
    EXPECT_EQ(s->text(), "MixLimitStatus(limit: 40, count: 38, remaining: 7, near: false, atEnd: false)");

    const auto given = limitOf(R"({"limit":40.9,"compseg_count":38,"last_index":37,"compsegs_remaining":2})");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->limit, 40);
    // A count given by the host wins over the derived one, which would be 37 - 0 = 37 with the
    // missing playhead read as 0.
    EXPECT_EQ(given->compsegsRemaining, 2);
    EXPECT_EQ(given->playheadIndex, 0);

    // a derived count clamps like the counts it is made from instead of wrapping negative
    const auto huge = limitOf(R"({"limit":1e12,"compseg_count":1e12,"last_index":1e12,"playhead_index":-5})");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->compsegsRemaining, std::numeric_limits<int>::max());
}

TEST(MixLimitStatus, UnreadableBlocksAreNoLimitWithTheirDetail)
{
    struct Case
    {
        const char *block;
        const char *defect; // empty: silent
    };
    // Null means that no limit was reported, so it leaves no defect. For a map the defect lists
    // the types of the three required keys, with a missing one shown as null. In the last row it
    // is the missing last_index that matters: a real number is accepted, as the limit 40.9 above
    // shows.
    const Case cases[] = {
        {"null", ""},
        {R"("40")", "not a map: string"},
        {"[1]", "not a map: array"},
        {R"({"limit":"40","compseg_count":38,"last_index":37})", "limit=string compseg_count=int last_index=int"},
        {R"({"limit":40,"compseg_count":38.5})", "limit=int compseg_count=double last_index=null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        const auto v = valueOf(c.block);
        const auto read = readMixLimit(&v);
        EXPECT_FALSE(read.status);
        EXPECT_EQ(read.defect, c.defect);
    }
    // A null pointer, the form a missing key takes, is also no limit.
    EXPECT_FALSE(readMixLimit(nullptr).status);
}

TEST(MixLimitStatus, EqualityAndHashSeeEveryField)
{
    const char *base = R"({"limit":40,"compseg_count":38,"last_index":37,"play_disabled_message":"a"})";
    const auto a = limitOf(base);
    const auto b = limitOf(base);
    // Differs from the base only in the message, so equality has to look beyond the counts.
    const auto c = limitOf(R"({"limit":40,"compseg_count":38,"last_index":37,"play_disabled_message":"b"})");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(MixLimitStatusHash{}(*a), MixLimitStatusHash{}(*b));
    EXPECT_NE(*a, *c);
    std::unordered_set<MixLimitStatus, MixLimitStatusHash> set{*a, *b, *c};
    // a and b share one entry and c takes the other.
    EXPECT_EQ(set.size(), 2u);
}

TEST(MixRestoreNotice, NeedsNameAndMessage)
{
    struct Case
    {
        const char *block;
        bool present;
        std::optional<int> missing;
        std::optional<std::string> keptAs;
    };
    // Name and message must both be non-empty text. The optional parts are lenient: a negative
    // count or an empty kept_as becomes absent while the notice stays. The count must be a whole
    // JSON number, so 3.0 is also dropped, unlike the limit counts, which accept reals.
    const Case cases[] = {
        {R"({"mix_name":"A","message":""})", false, {}, {}},
        {R"({"mix_name":"","message":"m"})", false, {}, {}},
        {R"("text")", false, {}, {}},
        {R"({"mix_name":"A","message":"m","missing_count":-1,"kept_as":""})", true, std::nullopt, std::nullopt},
        {R"({"mix_name":"A","message":"m","missing_count":3,"kept_as":"a.bak"})", true, 3, "a.bak"},
        {R"({"mix_name":"A","message":"m","missing_count":3.0})", true, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        const auto v = valueOf(c.block);
        const auto notice = MixRestoreNotice::fromWire(&v);
        // ASSERT stops the test on a mismatch, so the check below skips only rows that expect no
        // notice.
        ASSERT_EQ(notice.has_value(), c.present);
        if (!notice)
            continue;
        EXPECT_EQ(notice->missingCount, c.missing);
        EXPECT_EQ(notice->keptAs, c.keptAs);
        EXPECT_EQ(notice->mixName, "A");
    }
}

TEST(MixLimitStatus, OneWarningPerUnreadableParse)
{
    AppLogCapture log;

    const auto bad = valueOf(R"({"limit":"40","compseg_count":38,"last_index":37})");
    const auto good = valueOf(R"({"limit":40,"compseg_count":38,"last_index":37})");
    const json::value null;
    EXPECT_FALSE(MixLimitStatus::fromWire(&bad));
    EXPECT_FALSE(MixLimitStatus::fromWire(&null));
    EXPECT_TRUE(MixLimitStatus::fromWire(&good));
    // The same bad block again: the second parse must warn as well, so repeats are not suppressed.
    EXPECT_FALSE(MixLimitStatus::fromWire(&bad));

    const std::vector<json::object> warnings = log.records("mix_limit");
    ASSERT_EQ(warnings.size(), 2u); // one per unreadable parse, none for null or a good block
    EXPECT_EQ(jsonString(warnings[0], "level"), "warn");
    // The text in brackets is the defect string that readMixLimit gives for this block, so a
    // change to its format shows up here as well as in the table above.
    EXPECT_EQ(jsonString(warnings[0], "summary"),
              "the host sent a mix_limit block this build cannot read (limit=string compseg_count=int "
              "last_index=int) — treating it as \"no limit reported\". The near-limit bar will stay down and Play "
              "will stay enabled; this is a payload defect, not an older host.");
}
