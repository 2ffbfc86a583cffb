#include "models/library/wire_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Shared words read exactly as the plain reader reads them: short and long, accented, empty, near
/// the length limit, and after the thread's table has filled up.
TEST(WireTexts, ReadAsThePlainReaderReadsThem)
{
    std::vector<std::string> words = {"",
                                      "ready",
                                      "Ready",
                                      "ready ",
                                      "é",
                                      "A minor",
                                      "rock--indie",
                                      "\xe2\x82\xac",
                                      std::string(48, 'w'),
                                      std::string(49, 'w')};
    for (int i = 0; i < 5000; ++i) // more than the table holds
        words.push_back("word-" + std::to_string(i));
    words.push_back("ready");
    words.push_back("late-word");
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string &w : words) {
            SCOPED_TRACE(w);
            ASSERT_EQ(repeatedText(w), toQString(w));
        }
    }
    const json::object map{{"a", "x"}, {"n", 1}};
    EXPECT_EQ(repeatedTextMember(map, "a"), QStringLiteral("x"));
    EXPECT_EQ(repeatedTextMember(map, "n"), std::nullopt);
    EXPECT_EQ(repeatedTextMember(map, "none"), std::nullopt);
    const json::array list{"pop", 3, nullptr, "pop", json::object{{"k", 1}}};
    EXPECT_EQ(repeatedTextList(list), (QStringList{QStringLiteral("pop"), QStringLiteral("3"), QStringLiteral("null"),
                                                   QStringLiteral("pop"), QStringLiteral(R"({"k":1})")}));
}

} // namespace
