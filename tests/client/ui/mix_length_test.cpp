/*
 * Checks the arithmetic behind a mix's approximate length: first the mean seconds per downbeat
 * over its sections, then the text made from that mean and a downbeat total. Both results are
 * optional, and nullopt means that no honest figure can be given.
 */
#include "state/mix/mix_length.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

MixSegmentList sections(std::initializer_list<std::pair<double, double>> downbeatsAndBpm)
{
    MixSegmentList list;
    for (const auto &[downbeats, bpm] : downbeatsAndBpm) {
        auto s = std::make_shared<MixSegmentView>();
        s->downbeats = downbeats;
        s->bpm = bpm;
        list.push_back(s);
    }
    return list;
}

} // namespace

TEST(MixLength, MeanSecondsPerDownbeat)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // At 120 bpm a beat lasts 60 / 120 = 0.5 s, and four beats to a downbeat make 2.0 s.
    EXPECT_EQ(meanSecondsPerDownbeat(sections({{10, 120}})), 2.0);
    // Weighted by length: (10 × 2 + 30 × 1) / 40.
    EXPECT_EQ(meanSecondsPerDownbeat(sections({{10, 120}, {30, 240}})), 50.0 / 40);
    EXPECT_EQ(meanSecondsPerDownbeat(sections({{0, 0}, {-4, nan}, {10, 120}})), 2.0); // skipped whatever their tempo
    // A section that has length but no tempo voids the whole mean, unlike the empty ones above.
    EXPECT_EQ(meanSecondsPerDownbeat(sections({{10, 120}, {5, 0}})), std::nullopt);
    EXPECT_EQ(meanSecondsPerDownbeat(sections({})), std::nullopt);
}

TEST(MixLength, ApproximateLengthText)
{
    struct Case
    {
        std::optional<double> spd;
        std::optional<double> total;
        std::optional<QString> text;
    };
    // The total is in downbeats: 2 × 1950 = 3900 s, or 65 min. A missing or negative mean, or a
    // zero total, gives no text.
    const Case cases[] = {
        {2, 29, QString("Under 1 min built")},
        {2, 45, QString("About 2 min built")}, // 90 s: halves round away from zero
        {2, 1785, QString("About 1 h built")}, // 59.5 min rounds to 60
        {2, 1950, QString("About 1 h 5 min built")},
        {2, 2025, QString("About 1 h 10 min built")}, // 67.5 → 68 → 70
        {std::nullopt, 100, std::nullopt},
        {2, 0, std::nullopt},
        {-1, 100, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total.value_or(-1));
        EXPECT_EQ(approximateMixLength(c.spd, c.total), c.text);
    }
}
