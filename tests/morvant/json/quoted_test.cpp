#include "core/json/quoted.h"

#include <gtest/gtest.h>

#include <string>

// Both log formats from one escaper: error texts quote the value, a logged request path does not
// and also escapes the C1 controls a viewer might take for a line break.
TEST(LogText, QuotedAndBareFormsOfTheSameTexts)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::string quoted;
        std::string bare;
    };
    const Case cases[] = {
        {"plain", "plain", "\"plain\"", "plain"},
        {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        {"backslash", "a\\b", "\"a\\\\b\"", "a\\\\b"},
        {"line breaks and tab", "l1\nl2\r\t", "\"l1\\nl2\\r\\t\"", "l1\\nl2\\r\\t"},
        {"other controls", std::string("\x00\x08\x1b\x7f", 4), "\"\\u{0}\\u{8}\\u{1b}\\u{7f}\"",
         "\\u{0}\\u{8}\\u{1b}\\u{7f}"},
        {"next line", "next\xc2\x85line", "\"next\xc2\x85line\"", "next\\u{85}line"},
        {"not a C1 control", "nb\xc2\xa0sp caf\xc3\xa9", "\"nb\xc2\xa0sp caf\xc3\xa9\"", "nb\xc2\xa0sp caf\xc3\xa9"},
        // A lead byte with nothing after it is copied, not read past.
        {"cut sequence", "end\xc2", "\"end\xc2\"", "end\xc2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedText(c.text), c.quoted);
        EXPECT_EQ(escapeForLog(c.text), c.bare);
    }
}
