/*
 * Checks how a playlist's cover and count line are worked out from its name and number of songs.
 * The same name has to give the same colours whatever its case or outer spaces, so the expected
 * values come from plain inputs with no stored state.
 */
#include "models/library/playlist_cover.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PlaylistCover, ColoursFollowTheTrimmedLowerCaseNameAndStayOpaque)
{
    const auto road = playlistCoverColors(QStringLiteral("Road Trip"));
    EXPECT_EQ(playlistCoverColors(QStringLiteral("  road trip ")), road);
    EXPECT_EQ(playlistCoverColors(QStringLiteral("ROAD TRIP")), road);
    EXPECT_NE(playlistCoverColors(QStringLiteral("Road Trip 2")), road);
    EXPECT_EQ(road.first.alpha(), 255);
    EXPECT_EQ(road.second.alpha(), 255);
    // "a": hash 97, hue 97: HSL(97°, 55 %, 46 %) is about (102, 182, 53); the end colour is darker.
    const auto a = playlistCoverColors(QStringLiteral("a"));
    // One step of slack covers the rounding to 8-bit channels: green comes to about 0.713 * 255 =
    // 181.8.
    EXPECT_LE(std::abs(a.first.red() - 102), 1);
    EXPECT_LE(std::abs(a.first.green() - 182), 1);
    EXPECT_LE(std::abs(a.first.blue() - 53), 1);
    EXPECT_LT(a.second.lightness(), a.first.lightness());
    // A long name wraps the hash without going negative.
    const auto longName = playlistCoverColors(QString(500, QChar(u'z')));
    EXPECT_TRUE(longName.first.isValid());
}

TEST(PlaylistCover, InitialsAndCountLine)
{
    // The first letters of the first two words, in upper case: "one two three" gives "OT". A tab
    // splits words too, and a blank name falls back to a note sign.
    const std::pair<const char16_t *, const char16_t *> initials[] = {
        {u"road trip", u"RT"}, {u"  solo ", u"S"}, {u"one two three", u"OT"}, {u"   ", u"♪"}, {u"", u"♪"},
        {u"élan\tvital", u"ÉV"},
    };
    for (const auto &[name, expected] : initials)
        EXPECT_EQ(playlistCoverInitials(QString::fromUtf16(name)), QString::fromUtf16(expected));
    EXPECT_EQ(playlistSongCountLine(0), QStringLiteral("No songs yet"));
    EXPECT_EQ(playlistSongCountLine(1), QStringLiteral("1 song"));
    EXPECT_EQ(playlistSongCountLine(2), QStringLiteral("2 songs"));
}
