// The five accessibility rows of a playing roll: asked for again only on a boundary crossing.
#include "roll/playing_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The builder copies song and count and ignores the downbeat it is given, so rows differ between
// builds only when the test passes another song or count.
PlayingRollRows::Builder rowsSaying(const QString &song, int count = 5)
{
    return [song, count](double) {
        std::vector<PlayingRollRow> rows(static_cast<std::size_t>(count));
        for (auto &r : rows) {
            r.label = QStringLiteral("row");
            r.song = song;
        }
        return rows;
    };
}

} // namespace

TEST(PlayingRows, CrossingsAreMeasuredFromTheLastBuild)
{
    struct Case
    {
        const char *name;
        std::vector<double> frames;
        int asks; // the reset asks once
    };
    // The reset at 10.2 is the first ask, and the boundary in play is 10.4. A frame at 10.39
    // builds nothing, so the frame at 10.41 is still measured from 10.2 and asks once more. Going
    // to 10.5 and back to 10.3 crosses twice, for three asks.
    const Case cases[] = {
        {"onto the boundary", {10.4}, 2},           {"short of it", {10.39}, 1},
        {"short, then past it", {10.39, 10.41}, 2}, {"back across it", {10.5, 10.3}, 3},
        {"the same downbeat", {10.2}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlayingRollRows rows;
        rows.reset(rowsSaying(QStringLiteral("a")), {5.0, 10.4, 12.0}, 10.2);
        for (double d : c.frames)
            rows.onPlayhead(d);
        EXPECT_EQ(rows.asks(), c.asks);
    }
    // Landing on a boundary counts as crossing it, even when the playhead has not moved.
    EXPECT_TRUE(crossesBoundary({10.4}, 10.4, 10.4));
    EXPECT_FALSE(crossesBoundary({}, 0, 100));
}

TEST(PlayingRows, NoBuilderMeansNoRowsAndIdenticalRowsAreNoChange)
{
    PlayingRollRows rows;
    EXPECT_FALSE(rows.reset({}, {}, 3));
    EXPECT_TRUE(rows.rows().empty());
    EXPECT_FALSE(rows.onPlayhead(4));
    // The result tells whether the rows changed: none to five is a change, and a new builder that
    // gives equal rows is not.
    EXPECT_TRUE(rows.reset(rowsSaying(QStringLiteral("a")), {}, 3));
    EXPECT_EQ(rows.rows().size(), 5u);
    EXPECT_FALSE(rows.reset(rowsSaying(QStringLiteral("a")), {}, 3));
    EXPECT_TRUE(rows.reset(rowsSaying(QStringLiteral("b")), {}, 3));
}

TEST(PlayingRows, EqualityIgnoresWhichActionButNotWhetherThereIsOne)
{
    PlayingRollRow a{QStringLiteral("x"), QStringLiteral("s"), true, true, QStringLiteral("h"), [] {}};
    PlayingRollRow b = a;
    // This closure is a different one from a's, yet the rows stay equal and hash alike. Removing
    // it changes both results.
    b.activation = [] {};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.activation = nullptr;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(PlayingRows, ABuilderOfFourRowsIsAProgrammingError)
{
    PlayingRollRows rows;
    try {
        rows.reset(rowsSaying(QStringLiteral("a"), 4), {}, 0);
        // Reached only when reset does not throw. Catching by hand allows the message to be
        // checked as well as the type.
        FAIL() << "no error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "the playing roll has 5 rows, and 4 stand-ins were built");
    }
}
