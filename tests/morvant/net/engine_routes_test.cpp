/*
 * Checks the code that reads answers from the engine and from the download record, and the small
 * rules these answers depend on. Replies are decoded from JSON text held in the tests, and for bad
 * input the exact error text is compared, so rewording an error means changing a case here. Join
 * links, guest addresses and version numbers are tested as tables of accepted and refused strings.
 * The last test turns decoded replies and version comparisons into update answers. Apart from one
 * look at the machine's own address, everything works on strings in memory.
 */
#include "core/net/engine_routes.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

const std::string kHost = WebAddresses::joinLinkHost();
// A reply that decodes, used as the base for the broken ones. It has no `playing` key, which is
// therefore optional. `withKey` edits it as text, so it must stay flat, with no blanks after the
// colons and no commas or braces inside the values.
const std::string kGoodStatus = R"({"schema":1,"reachable":true,"warm_ready":true,"warm_phase":"ready",)"
                                R"("status_text":"Ready","detail_text":"","menu_kinds":[]})";

// Returns the good reply with one key changed. A key that is not there is added, an empty value
// removes the key, and anything else replaces its value. The value is raw JSON, so a string must
// bring its own quotes.
std::string withKey(const std::string &key, const std::string &value)
{
    std::string text = kGoodStatus;
    const std::string needle = "\"" + key + "\":";
    const auto at = text.find(needle);
    // The new key goes to the front and `substr(1)` drops the old opening brace: `future` with 3
    // gives `{"future":3,"schema":1,` and so on.
    if (at == std::string::npos)
        return "{" + needle + value + "," + text.substr(1);
    auto end = text.find_first_of(",}", at + needle.size());
    // An array may contain commas, so its value ends just past the closing bracket and not at the
    // first comma.
    if (text[at + needle.size()] == '[')
        end = text.find(']', at) + 1;
    // One comma must go along with the key or the JSON breaks. It is the one before the key, or
    // for the first key, which has none before it, the one after. Removing `menu_kinds`, the last
    // key, takes the comma in front and leaves the closing brace.
    if (value.empty()) {
        const auto from = text[at - 1] == ',' ? at - 1 : at;
        const auto to = text[at - 1] == ',' ? end : end + 1;
        return text.erase(from, to - from);
    }
    return text.replace(at + needle.size(), end - at - needle.size(), value);
}

} // namespace

TEST(HostStatusReply, DecodesTheEnginesStatusLine)
{
    struct Case
    {
        const char *name;
        std::string body;
        std::optional<std::string> error; ///< none: decodes
    };
    // The case with two faults edits the text twice. The position of `"Ready"` is looked up in the
    // unchanged reply and still fits, because 2 is as long as the 1 it replaces; a longer schema
    // number would shift it. A status text of one blank passes, as only an empty one is refused.
    const Case cases[] = {
        {"good", kGoodStatus, std::nullopt},
        {"playing null is no playing", withKey("playing", "null"), std::nullopt},
        {"blank status text passes", withKey("status_text", "\" \""), std::nullopt},
        {"extra key", withKey("future", "3"), std::nullopt},
        {"empty status text", withKey("status_text", "\"\""), "empty status_text"},
        // The schema is checked before the status text.
        {"schema 2 with an empty status text", withKey("schema", "2").replace(kGoodStatus.find("\"Ready\""), 7, "\"\""),
         "schema 2"},
        {"no menu kinds", withKey("menu_kinds", ""), "menu_kinds is missing"},
        {"reachable as text", withKey("reachable", "\"yes\""), "reachable is not a boolean"},
        {"fractional schema", withKey("schema", "1.5"), "schema is not an integer"},
        {"array", "[]", "the top level is not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = HostStatusReply::decode(c.body);
        if (c.error) {
            // If the reply decodes against expectation, a placeholder is compared instead, because
            // there is no error to read.
            EXPECT_EQ(reply ? std::string("(decoded)") : reply.error(), *c.error);
        } else {
            EXPECT_TRUE(reply) << reply.error();
        }
    }
    // A null `playing` equals a missing one, but the next check shows that false does not: the
    // value is kept even when it is false.
    EXPECT_EQ(HostStatusReply::decode(kGoodStatus).value(),
              HostStatusReply::decode(withKey("playing", "null")).value());
    EXPECT_NE(HostStatusReply::decode(kGoodStatus).value(),
              HostStatusReply::decode(withKey("playing", "false")).value());
}

TEST(JoinLink, ValidatesTheShapeOfTheLink)
{
    const std::string base = "https://" + kHost + "/join#";
    struct Case
    {
        const char *name;
        std::string link;
        std::optional<std::string> error;
    };
    const std::string notJoin = "not the /join page with its code in the fragment";
    // The checks run in the order scheme, host, path, `s`, `h`, and the first fault is the one
    // reported: `s=` with no `h` complains about `s`. The host must match as written, so a port, a
    // user part, a subdomain or capitals all count as another host. In the fragment empty pieces
    // between separators are skipped, a value may itself contain `=`, and an `@` is not taken for
    // a user part.
    const Case cases[] = {
        {"good", base + "s=abc&h=def", std::nullopt},
        {"h before s", base + "h=def&s=abc", std::nullopt},
        {"doubled separators", base + "&&s=abc&&h=de=f&", std::nullopt},
        {"trailing slash", "https://" + kHost + "/join/#s=a&h=b", notJoin},
        {"http", "http://" + kHost + "/join#s=a&h=b", "not an https link"},
        {"other host", "https://evil.example/join#s=a&h=b", "not on " + kHost},
        {"subdomain", "https://x." + kHost + "/join#s=a&h=b", "not on " + kHost},
        {"port", "https://" + kHost + ":444/join#s=a&h=b", "not on " + kHost},
        {"user", "https://u@" + kHost + "/join#s=a&h=b", "not on " + kHost},
        {"user and password", "https://u:p@" + kHost + "/join#s=a&h=b", "not on " + kHost},
        {"host in capitals", "https://" + QString::fromStdString(kHost).toUpper().toStdString() + "/join#s=a&h=b",
         "not on " + kHost},
        {"scheme in capitals", "HTTPS://" + kHost + "/join#s=a&h=b", "not an https link"},
        {"an @ in the fragment", base + "s=a@b&h=c", std::nullopt},
        {"empty query", "https://" + kHost + "/join?#s=a&h=b", notJoin},
        {"empty s before missing h", base + "s=", "no s= value in the fragment"},
        {"only s", base + "s=a", "no h= value in the fragment"},
        {"no fragment", "https://" + kHost + "/join", "no s= value in the fragment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A valid link comes back unchanged, doubled separators included.
        const auto result = JoinLink::validated(c.link, kHost);
        if (c.error)
            EXPECT_EQ(result ? std::string("(valid)") : result.error(), *c.error);
        else
            EXPECT_EQ(result.value(), c.link);
    }
    // There are two kinds of failure. A reply of the wrong shape is not a record, whereas a proper
    // record with a bad link carries the validator's own message inside `notAJoinLink`.
    EXPECT_EQ(JoinLink::decode(R"({"join_link": 3})", kHost).error().text(), "notARecord(\"no join_link string\")");
    EXPECT_EQ(JoinLink::decode("[]", kHost).error().text(), "notARecord(\"not a JSON object\")");
    EXPECT_EQ(JoinLink::decode(R"({"join_link":"http://x/join"})", kHost).error().text(),
              "notAJoinLink(\"not an https link\")");
    EXPECT_EQ(JoinLink::decode("{\"join_link\":\"" + base + "s=1&h=2\"}", kHost).value(), base + "s=1&h=2");
}

TEST(LocalAddress, OnlyPrivateDottedQuadsAreGuestReachable)
{
    // The accepted ranges are 10.x, 172.16 to 172.31 and 192.168.x; the two 172 addresses are the
    // first and last usable edges of theirs.
    for (const char *yes : {"10.0.0.1", "192.168.1.20", "172.16.0.1", "172.31.255.255"})
        EXPECT_TRUE(LocalAddress::isGuestReachableIPv4(yes)) << yes;
    // The first two lie just outside a private range. Loopback and link-local addresses are
    // refused because another device could not use them to reach this one. The rest test the
    // syntax: exactly four parts, none empty, none above 255, at most three digits, and no sign or
    // trailing blank.
    for (const char *no : {"172.32.0.1", "192.169.0.1", "127.0.0.1", "169.254.1.1", "8.8.8.8", "10.0.0", "10.0.0.1.2",
                           "10..0.1", "10.0.0.256", "10.0.0.0001", "", "10.0.0.-1", "10.0.0.1 "})
        EXPECT_FALSE(LocalAddress::isGuestReachableIPv4(no)) << no;
    // Whatever the machine has: an answer is always one of the private kind.
    if (const auto address = LocalAddress::guestIPv4()) {
        EXPECT_TRUE(LocalAddress::isGuestReachableIPv4(*address));
    }
}

TEST(VersionOrder, ComparesDottedNumbers)
{
    using std::strong_ordering;
    struct Case
    {
        const char *a;
        const char *b;
        std::optional<strong_ordering> order;
    };
    // Parts are compared as numbers, so 2.10 is above 2.9, and missing parts count as zero, so 2.4
    // equals 2.4.0. Text after the leading number is ignored: the build in brackets does not
    // matter and `2.4.1-beta` ranks as 2.4.1. When either side has no proper number there is no
    // order at all, and a part too large to hold is treated that way instead of wrapping round.
    const Case cases[] = {
        {"2.4", "2.4.0", strong_ordering::equal},
        {"2.10", "2.9", strong_ordering::greater},
        {"2.4.1 (311)", "2.4.1", strong_ordering::equal},
        {"2.4.1-beta", "2.4.2", strong_ordering::less},
        {"v2.4", "2.4", std::nullopt},
        {"2..4", "2.4", std::nullopt},
        {"2.4.", "2.4", std::nullopt},
        {"", "1", std::nullopt},
        {"99999999999999999999", "1", std::nullopt},
        // A digit of another script belongs to the prefix but is not a version digit.
        {"2.\xd9\xa3", "2.3", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(VersionOrder::compare(c.a, c.b), c.order);
    }
}

TEST(UpdateAnswers, FromTheEngineAndFromTheDownloadRecord)
{
    const std::string page = WebAddresses::downloadPageURL();
    EXPECT_EQ(page, std::string(TAVOLUNE_WEB_BASE) + "/download");
    struct RouteCase
    {
        const char *body;
        UpdateAnswer answer;
    };
    // A behind answer uses the engine's release link if it sent one and the download page
    // otherwise. Behind without a version becomes unknown, since there is nothing to offer. A
    // verdict the code does not know is also unknown and is repeated in the message.
    const RouteCase routes[] = {
        {R"({"verdict":"behind","latest":"2.5.0"})", UpdateAnswer::behind("2.5.0", page)},
        {R"({"verdict":"behind","latest":"2.5.0","release_url":"https://x/r"})",
         UpdateAnswer::behind("2.5.0", "https://x/r")},
        {R"({"verdict":"behind","latest":null})", UpdateAnswer::unknown("the engine said behind with no version")},
        {R"({"verdict":"up_to_date","current":"1"})", UpdateAnswer::upToDate()},
        {R"({"verdict":"maybe"})", UpdateAnswer::unknown("the engine's verdict was maybe")},
    };
    for (const RouteCase &c : routes) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(UpdateAnswers::fromRoute(UpdateCheckReply::decode(c.body).value()), c.answer);
    }
    // The verdict is required, and `latest` must be text when it has a value; the null accepted
    // above is not the same as a wrong type.
    EXPECT_FALSE(UpdateCheckReply::decode(R"({"latest":"2"})"));
    EXPECT_FALSE(UpdateCheckReply::decode(R"({"verdict":"behind","latest":2})"));

    struct RecordCase
    {
        const char *name;
        const char *body;
        std::optional<std::string> version; ///< of the decoded record
        std::optional<std::string> error;
    };
    // In the first case a release that is only announced, an empty object and another platform are
    // skipped, and 2.4.0 wins over the later 3: the order of the list decides, not the highest
    // version. When both expected values are empty, the record decodes but offers no version. One
    // element that is not an object spoils the whole list.
    const RecordCase records[] = {
        {"first available wins",
         R"({"artifacts":[{"platform":"linux","state":"soon","version":"9"},{},)"
         R"({"platform":"macos","state":"available","version":"8"},)"
         R"({"platform":"linux","state":"available","version":"2.4.0"},)"
         R"({"platform":"linux","state":"available","version":"3"}]})",
         "2.4.0", std::nullopt},
        {"version not text", R"({"artifacts":[{"platform":"linux","state":"available","version":2}]})", std::nullopt,
         std::nullopt},
        {"empty list", R"({"artifacts":[]})", std::nullopt, std::nullopt},
        {"no list", R"({"x":1})", std::nullopt, "no artifacts list"},
        {"non-object element", R"({"artifacts":[1]})", std::nullopt, "no artifacts list"},
        {"array", "[]", std::nullopt, "not a JSON object"},
    };
    for (const RecordCase &c : records) {
        SCOPED_TRACE(c.name);
        const auto record = PublishedRelease::decode(c.body);
        if (c.error) {
            EXPECT_EQ(record ? std::string("(decoded)") : record.error(), *c.error);
            // A refused record has no version to look at, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->version, c.version);
    }
    // The published version comes first and the app's own second. An app newer than the published
    // 2.4.9 counts as up to date, not as an error.
    EXPECT_EQ(UpdateAnswers::fromPublished({"2.4.9"}, "2.5.0"), UpdateAnswer::upToDate());
    EXPECT_EQ(UpdateAnswers::fromPublished({"2.5.1"}, "2.5.0"), UpdateAnswer::behind("2.5.1", page));
    EXPECT_EQ(UpdateAnswers::fromPublished({std::nullopt}, "2.5.0"),
              UpdateAnswer::unknown("the download record has no Mac download"));
    EXPECT_EQ(UpdateAnswers::fromPublished({"2"}, std::nullopt),
              UpdateAnswer::unknown("the app's version is not known"));
    // A version that cannot be compared gives unknown with both texts in the message, never a
    // claim that the app is up to date.
    EXPECT_EQ(UpdateAnswers::fromPublished({"x"}, "2"), UpdateAnswer::unknown("can't compare app 2 with x"));
}
