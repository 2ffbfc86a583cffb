/*
 * Fixes how a text becomes part of a file name: which characters stay, which turn into
 * underscores, and how an over-long text is shortened without two texts sharing a name.
 */
#include "kit/file_names.h"

#include <gtest/gtest.h>

TEST(SafeFileNamePart, KeepsSafeCharactersAndReplacesTheRest)
{
    EXPECT_EQ(safeFileNamePart(QStringLiteral("acct_1.2-x")), QStringLiteral("acct_1.2-x"));
    EXPECT_EQ(safeFileNamePart(QStringLiteral("../../etc/passwd")), QStringLiteral(".._.._etc_passwd"));
    EXPECT_EQ(safeFileNamePart(QStringLiteral("[fe80::1]:6789")), QStringLiteral("_fe80__1__6789"));
    // Replacement counts UTF-16 units: one for the accented letter, one for the space and two for
    // the emoji's surrogate pair, four underscores in all.
    EXPECT_EQ(safeFileNamePart(QStringLiteral("é 🎧")), QStringLiteral("____"));
}

// An over-long id used to give a file name past the 255-byte limit, and every write to it failed.
TEST(SafeFileNamePart, LongTextsStayWithinTheLimitAndDistinct)
{
    const QString head(300, u'a');
    const QString one = safeFileNamePart(head + QStringLiteral("1"), 64);
    const QString two = safeFileNamePart(head + QStringLiteral("2"), 64);
    EXPECT_EQ(one.size(), 64);
    EXPECT_EQ(two.size(), 64);
    EXPECT_NE(one, two);
    // With a limit of 64, 55 characters of the text and a dash leave 8 for the ending. Both texts
    // begin alike, so only that ending can tell them apart.
    EXPECT_TRUE(one.startsWith(QString(55, u'a') + u'-'));
    EXPECT_EQ(one, safeFileNamePart(head + QStringLiteral("1"), 64)) << "the same text gives the same name";
    EXPECT_EQ(safeFileNamePart(QString(64, u'b'), 64), QString(64, u'b')) << "exactly at the limit stays as it is";
}
