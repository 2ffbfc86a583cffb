/*
 * Pins down how product copy templates are filled: which plural branch a count takes, what "#" and
 * placeholders become, and which faults raise ProductCopyFormatError. The tests reach the
 * formatter through ProductCopyProbe, which forwards to its three functions: one fills a whole
 * template, one picks a plural branch and one finds a closing brace. Most rules stand as rows in
 * case tables, so a new rule is usually a new row.
 */
#include "generated/product_copy.h"

#include <gtest/gtest.h>

#include <vector>

// The formatter is private to ProductCopy; this is the one door the tests use.
struct ProductCopyProbe
{
    // Fills a whole template. The values are an ordered list of names with a number or a text, and
    // their order can change the result.
    static QString format(QStringView tmpl, const std::vector<ProductCopyValue> &values)
    {
        return ProductCopy::_format(tmpl, values);
    }
    // Takes just the branches of a group, without the head that names the count, as in " one {x}
    // other {y}".
    static QString branch(QStringView branches, int count) { return ProductCopy::_branch(branches, count); }
    // Expects the index of an opening brace and returns the index of the brace that closes it.
    static qsizetype closing(QStringView text, qsizetype openIndex) { return ProductCopy::_closing(text, openIndex); }
};

namespace {

using Values = std::vector<ProductCopyValue>;

// Shared by several cases. Only a count of exactly 1 takes "one"; 0, 2, 21 and -1 take "other", so
// no language-specific plural rules apply.
const char16_t kOneOther[] = u"{n, plural, one {# song} other {# songs}}";

TEST(ProductCopyFormatter, FillsTemplatesByTheRules)
{
    struct Case
    {
        const char *name;
        const char16_t *tmpl;
        Values values;
        const char16_t *expected;
    };
    // The results show that plural groups are expanded before placeholders are filled, which is
    // why a "#" inside a value survives. Values are then filled in list order. With a = "{b}" and
    // b = "x", "{a} {b}" becomes "{b} {b}" and then "x x". With a = "x" and b = "{a}", a is
    // already done when b is filled, so "x {a}" remains.
    const Case cases[] = {
        {"exact branch beats one", u"{n, plural, one {one} =1 {exact} other {other}}", {{u"n", 1}}, u"exact"},
        {"exact branch for zero", u"{n, plural, =0 {none} one {# one} other {# many}}", {{u"n", 0}}, u"none"},
        {"exact branch for another number", u"{n, plural, =2 {pair} other {#}}", {{u"n", 2}}, u"pair"},
        {"exact branch not taken for other counts", u"{n, plural, =2 {pair} other {#}}", {{u"n", 3}}, u"3"},
        {"one for exactly 1", kOneOther, {{u"n", 1}}, u"1 song"},
        {"other for 0", kOneOther, {{u"n", 0}}, u"0 songs"},
        {"other for 2", kOneOther, {{u"n", 2}}, u"2 songs"},
        {"other for 21", kOneOther, {{u"n", 21}}, u"21 songs"},
        {"other for a negative count", kOneOther, {{u"n", -1}}, u"-1 songs"},
        // Keys other than "=N", "one" and "other" are kept but never chosen.
        {"zero and two are never chosen",
         u"{n, plural, zero {z} two {t} few {f} many {m} other {o}}",
         {{u"n", 0}},
         u"o"},
        {"two is never chosen", u"{n, plural, zero {z} two {t} other {o}}", {{u"n", 2}}, u"o"},
        {"a later branch with the same key wins", u"{n, plural, other {first} other {second}}", {{u"n", 4}}, u"second"},
        {"hash outside a plural group stays", u"#{n, plural, other {#}} # {n}", {{u"n", 3}}, u"#3 # 3"},
        {"hash inside a value stays", u"{n, plural, other {# {name}}}", {{u"n", 4}, {u"name", u"a#b"}}, u"4 a#b"},
        {"placeholder inside the chosen branch is filled",
         u"{n, plural, one {one {who}} other {# {who}}}",
         {{u"n", 2}, {u"who", u"Ann"}},
         u"2 Ann"},
        {"count as a plain placeholder",
         u"{n} of {n, plural, one {# song} other {# songs}}",
         {{u"n", 1}},
         u"1 of 1 song"},
        {"two groups on the same count",
         u"{n, plural, one {# song} other {# songs}}, {n, plural, one {it} other {they}}",
         {{u"n", 3}},
         u"3 songs, they"},
        // Only top-level groups are expanded; "#" in the chosen branch still takes the outer count.
        {"plural group inside a branch is not expanded",
         u"{n, plural, other {x {m, plural, other {#}}}}",
         {{u"n", 2}, {u"m", 5}},
         u"x {m, plural, other {2}}"},
        {"plural group inside another group is not expanded",
         u"{wrap {n, plural, other {#}}}",
         {{u"n", 2}},
         u"{wrap {n, plural, other {#}}}"},
        {"the plural head is case-sensitive", u"{n, Plural, other {#}}", {{u"n", 2}}, u"{n, Plural, other {#}}"},
        {"blanks around the head and keys", u"{ n ,plural,one  {# song}other{# songs}}", {{u"n", 1}}, u"1 song"},
        {"branch text keeps its blanks", u"{n, plural, one { # song } other {x}}", {{u"n", 1}}, u" 1 song "},
        {"text after the last branch is ignored", u"{n, plural, other {x} trailing}", {{u"n", 1}}, u"x"},
        {"a stray closing brace is copied", u"a } b {v}", {{u"v", u"x"}}, u"a } b x"},
        {"no braces is unchanged", u"Plain text… · → ⬇ “quoted”", {}, u"Plain text… · → ⬇ “quoted”"},
        {"a placeholder without a value stays", u"Hi {name}", {{u"other", u"x"}}, u"Hi {name}"},
        {"every occurrence is replaced", u"{a}{a} {a}", {{u"a", u"z"}}, u"zz z"},
        {"a value holding a later placeholder is filled", u"{a} {b}", {{u"a", u"{b}"}, {u"b", u"x"}}, u"x x"},
        {"a value holding an earlier placeholder stays", u"{a} {b}", {{u"a", u"x"}, {u"b", u"{a}"}}, u"x {a}"},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message, since all cases share the one expectation below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProductCopyProbe::format(c.tmpl, c.values), QString::fromUtf16(c.expected));
    }
}

TEST(ProductCopyFormatter, ClosingFindsTheMatchingBrace)
{
    // Nested pairs are counted. From index 0 the depth rises to 2 at the inner brace, falls to 1
    // at index 4 and reaches 0 at index 6. Starting at index 2 ends at 4.
    EXPECT_EQ(ProductCopyProbe::closing(u"{a{b}c}", 0), 6);
    EXPECT_EQ(ProductCopyProbe::closing(u"{a{b}c}", 2), 4);
    EXPECT_EQ(ProductCopyProbe::closing(u"x {} y", 2), 3);
}

TEST(ProductCopyFormatter, UnclosedBraceCarriesTheScannedTextAndIndex)
{
    // run is a plain function pointer, so its lambdas cannot capture and each spells out its own
    // input. The source is the text that was being scanned and the offset is the index of the
    // brace left open.
    struct Case
    {
        const char *name;
        QString (*run)();
        const char16_t *source;
        qsizetype offset;
    };
    // The offset points at the outermost brace that fails to close. In "a {n, plural, other {#}"
    // the last brace closes the inner pair, so the group's own brace at index 2 is reported.
    const Case cases[] = {
        {"placeholder",
         [] {
             return ProductCopyProbe::format(u"Hello {name", {{u"name", u"x"}});
         },
         u"Hello {name", 6},
        {"plural group",
         [] {
             return ProductCopyProbe::format(u"a {n, plural, other {#}", {{u"n", 1}});
         },
         u"a {n, plural, other {#}", 2},
        // Inside a group that closes, every brace is closed too; the branch reader can only meet one
        // directly.
        {"branch", [] { return ProductCopyProbe::branch(u" one {x other {y}", 1); }, u" one {x other {y}", 5},
        {"closing", [] { return QString::number(ProductCopyProbe::closing(u"{{}", 0)); }, u"{{}", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The error's fields have to be inspected, which EXPECT_THROW does not allow. Getting past
        // run() without an exception therefore has to be recorded as a failure by hand.
        try {
            const QString text = c.run();
            ADD_FAILURE() << "no error, got " << text.toStdString();
        } catch (const ProductCopyFormatError &e) {
            EXPECT_STREQ(e.what(), "Unclosed brace in product copy");
            EXPECT_EQ(e.source(), QString::fromUtf16(c.source));
            EXPECT_EQ(e.offset(), c.offset);
        }
    }
}

TEST(ProductCopyFormatter, FaultyPluralGroupsRaise)
{
    struct Case
    {
        const char *name;
        const char16_t *tmpl;
        Values values;
    };
    // A count must be present under its own name and be a number; the text "1" is not converted.
    // In the last case the count 2 finds no exact branch, is not 1, and has no "other" to fall
    // back on.
    const Case cases[] = {
        {"count without a value", kOneOther, {{u"m", 1}}},
        {"count given as text", kOneOther, {{u"n", u"1"}}},
        {"no other branch when it is needed", u"{n, plural, one {# song}}", {{u"n", 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ProductCopyProbe::format(c.tmpl, c.values), ProductCopyFormatError);
    }
    // A group whose branches cover the count needs no "other".
    EXPECT_EQ(ProductCopyProbe::format(u"{n, plural, one {# song}}", {{u"n", 1}}), QStringLiteral("1 song"));
}

} // namespace
