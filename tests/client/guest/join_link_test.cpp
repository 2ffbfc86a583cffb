/*
 * Checks the join link in both directions, from install id and secret to text and back, and the
 * sentence that goes with each fault. A parse gives a variant, which payloadOf and errorOf turn
 * into optionals so that one table can hold good and bad links alike. Parsing, building and the
 * clipboard check take the expected host as an argument, and the tests pass kHost. That keeps
 * those cases independent of the configured web base, which joinLinkHost() is compared with in a
 * test of its own.
 */
#include "models/guest/join_link.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The literal links in the tables spell this host out, so a change here has to be made in them as
// well.
const QString kHost = QStringLiteral("tavolune.test");

// Gives nullopt for a failure, so a link that was wrongly refused shows up as a plain mismatch
// instead of an exception from std::get.
std::optional<JoinPayload> payloadOf(const JoinPayloadResult &result)
{
    if (const auto *ok = std::get_if<JoinPayloadOk>(&result))
        return ok->payload;
    return std::nullopt;
}

// The counterpart of payloadOf: of the two, exactly one holds a value for a given result.
std::optional<JoinPayloadError> errorOf(const JoinPayloadResult &result)
{
    if (const auto *failure = std::get_if<JoinPayloadFailure>(&result))
        return failure->error;
    return std::nullopt;
}

} // namespace

// A link with several faults reports one of them. The row with both another host and a wrong path
// expects WrongHost, so the host has to be judged before the path.
TEST(JoinLink, ParsesOrReportsTheFirstFault)
{
    struct Case
    {
        const char *name;
        const char *link;
        // A row sets either this or the error, and the loop compares both, so a bad link must give
        // no payload as well as the right error.
        std::optional<JoinPayload> payload;
        std::optional<JoinPayloadError> error;
    };
    const JoinPayload abc{QStringLiteral("abc"), QStringLiteral("inst-1")};
    // Good rows expect the same abc payload unless the value itself is the point. In the badly
    // encoded row, s=%zz is skipped before the rule that the first item wins applies, so the later
    // s=abc is used. In the blank secret row, %20 decodes to a space and trims to nothing, which
    // counts as missing.
    const Case cases[] = {
        {"built form", "https://tavolune.test/join#s=abc&h=inst-1", abc, {}},
        {"upper-case scheme, host and path", "HTTPS://TAVOLUNE.TEST/JOIN#s=abc&h=inst-1", abc, {}},
        {"trailing slashes after join", "https://tavolune.test/join///#s=abc&h=inst-1", abc, {}},
        {"www prefix", "https://www.tavolune.test/join#s=abc&h=inst-1", abc, {}},
        {"open prefix", "https://open.tavolune.test/join#s=abc&h=inst-1", abc, {}},
        {"surrounding blanks", "  https://tavolune.test/join#s=abc&h=inst-1 \n", abc, {}},
        {"query form", "https://tavolune.test/join?s=abc&h=inst-1", abc, {}},
        {"fragment s wins over query s", "https://tavolune.test/join?s=old&h=inst-1#s=abc", abc, {}},
        {"s in fragment, h in query", "https://tavolune.test/join?h=inst-1#s=abc", abc, {}},
        // "+" is literal in the fragment but a space in the query, and the space is then trimmed.
        {"plus in fragment stays",
         "https://tavolune.test/join#s=a+b&h=inst-1",
         JoinPayload{QStringLiteral("a+b"), QStringLiteral("inst-1")},
         {}},
        {"plus in query is a space, trimmed", "https://tavolune.test/join?s=abc+&h=+inst-1", abc, {}},
        {"item without = and item with empty key ignored",
         "https://tavolune.test/join#junk&=x&s=abc&h=inst-1",
         abc,
         {}},
        {"first item with a key wins", "https://tavolune.test/join#s=abc&s=other&h=inst-1", abc, {}},
        {"badly encoded item skipped", "https://tavolune.test/join#s=%zz&s=abc&h=inst-1", abc, {}},
        {"empty text", "   ", {}, JoinPayloadError::NotAUri},
        {"no scheme", "tavolune.test/join#s=abc&h=inst-1", {}, JoinPayloadError::NotAUri},
        {"http scheme", "http://tavolune.test/join#s=abc&h=inst-1", {}, JoinPayloadError::WrongScheme},
        {"other host, wrong path too", "https://example.test/nope#s=abc&h=inst-1", {}, JoinPayloadError::WrongHost},
        {"subdomain other than www/open",
         "https://evil.tavolune.test/join#s=abc&h=inst-1",
         {},
         JoinPayloadError::WrongHost},
        {"extra path segment", "https://tavolune.test/join/extra#s=abc&h=inst-1", {}, JoinPayloadError::WrongPath},
        {"no fragment and no query", "https://tavolune.test/join", {}, JoinPayloadError::NoParameters},
        {"only junk parameters", "https://tavolune.test/join#junk", {}, JoinPayloadError::NoParameters},
        {"blank secret", "https://tavolune.test/join#s=%20&h=inst-1", {}, JoinPayloadError::MissingSecret},
        {"missing install id", "https://tavolune.test/join#s=abc", {}, JoinPayloadError::MissingHostInstallId},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, since both checks below run for the whole table.
        SCOPED_TRACE(c.name);
        const JoinPayloadResult result = parseJoinPayload(QString::fromUtf8(c.link), kHost);
        EXPECT_EQ(payloadOf(result), c.payload);
        EXPECT_EQ(errorOf(result), c.error);
    }
}

TEST(JoinLink, BuiltLinksParseBackToTheTrimmedValues)
{
    // The values hold characters that mean something in a link. Left as it is, the & in the first
    // secret would end the item after "a", and a bare + or % could be read back as something else.
    // The second secret also has blanks around it, which the round trip is expected to drop.
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("a&b=c#d e"), QStringLiteral("id&=#")},
        {QStringLiteral(" Ünïcødé секрет 秘密 "), QStringLiteral("host-ß")},
        {QStringLiteral("plus+and%percent/slash?q"), QStringLiteral("0f3a-19")},
        {QStringLiteral("keep-_.!~*'()"), QStringLiteral("x")},
    };
    for (const auto &[secret, installId] : values) {
        SCOPED_TRACE(secret.toStdString());
        const QString link = buildJoinPayload(installId, secret, kHost);
        EXPECT_TRUE(link.startsWith(QStringLiteral("https://tavolune.test/join#s=")));
        // A blank inside a value has to be encoded, because text around the link may be split at
        // spaces.
        EXPECT_FALSE(link.contains(u' '));
        EXPECT_EQ(payloadOf(parseJoinPayload(link, kHost)), (JoinPayload{secret.trimmed(), installId.trimmed()}));
    }
    // The characters URI components keep, and a space as %20.
    EXPECT_EQ(buildJoinPayload(QStringLiteral("h 1"), QStringLiteral("a-_.!~*'()b"), kHost),
              QStringLiteral("https://tavolune.test/join#s=a-_.!~*'()b&h=h%201"));
}

TEST(JoinLink, BuildingRefusesBlankValues)
{
    // A try block is used instead of EXPECT_THROW so that the message can be checked too. If
    // nothing is thrown, FAIL() records the failure and leaves the test.
    try {
        (void)buildJoinPayload(QStringLiteral("inst"), QStringLiteral("  "), kHost);
        FAIL() << "a blank secret was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "join secret is required to build a join payload");
    }
    // A null QString has to be refused like a blank one; the secret is valid here, so the install
    // id is the sole cause.
    try {
        (void)buildJoinPayload(QString(), QStringLiteral("abc"), kHost);
        FAIL() << "a blank install id was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "host install id is required to build a join payload");
    }
}

TEST(JoinLink, EachFaultHasTheJourneysSentence)
{
    // NoParameters and MissingSecret share a sentence on purpose of this table, so unlike the join
    // failures these texts need not be distinct.
    const std::pair<JoinPayloadError, const char *> cases[] = {
        {JoinPayloadError::NotAUri, "That isn't a link."},
        {JoinPayloadError::WrongScheme, "That link isn't a secure (https) join link."},
        {JoinPayloadError::WrongHost, "That link is for another app or site."},
        {JoinPayloadError::WrongPath, "That Tavolune link isn't a join link."},
        {JoinPayloadError::NoParameters, "That join link is incomplete. Ask the host to send it again."},
        {JoinPayloadError::MissingSecret, "That join link is incomplete. Ask the host to send it again."},
        {JoinPayloadError::MissingHostInstallId,
         "That join link doesn't say which host it is for. Ask the host to send it again."},
    };
    for (const auto &[error, sentence] : cases)
        EXPECT_EQ(joinPayloadErrorDetail(error), QString::fromUtf8(sentence))
            << joinPayloadErrorName(error).toStdString();
}

TEST(JoinLink, TextFormHidesTheSecret)
{
    // The install id stays readable in the text form, while the secret is replaced by a fixed
    // marker that doesn't give away its length.
    const JoinPayload payload{QStringLiteral("topsecret"), QStringLiteral("inst-9")};
    EXPECT_EQ(payload.text(), QStringLiteral("JoinPayload(hostInstallId: inst-9, secret: <redacted>)"));
}

TEST(JoinLink, TheLinkHostIsTheWebBasesHost)
{
    EXPECT_EQ(joinLinkHost(), QUrl(QStringLiteral(TAVOLUNE_WEB_BASE)).host());
    // Guards the comparison above: a base without a scheme gives QUrl no host, and two empty
    // strings would compare equal.
    EXPECT_FALSE(joinLinkHost().isEmpty());
}

TEST(JoinLink, OnlyAJoinLinkIsOfferedFromTheClipboardAndItIsTrimmed)
{
    const QString link = QStringLiteral("https://tavolune.test/join#s=abc&h=inst-1");
    struct Case
    {
        const char *name;
        // nullopt stands for no text at all, a case kept apart from text that is blank; neither
        // may be offered.
        std::optional<QString> text;
        std::optional<QString> offered;
    };
    // A text is offered just when it parses as a complete join link for kHost. The padded row
    // expects the bare link back, so it is the trimmed text that is handed on, not the text as it
    // was found.
    const Case cases[] = {
        {"no text", std::nullopt, std::nullopt},
        {"blank", QStringLiteral(" \n\t "), std::nullopt},
        {"a join link", link, link},
        {"surrounded by blanks and line breaks", QStringLiteral("  \n") + link + QStringLiteral(" \r\n"), link},
        {"another site", QStringLiteral("https://elsewhere.test/join#s=abc&h=inst-1"), std::nullopt},
        {"not secure", QStringLiteral("http://tavolune.test/join#s=abc&h=inst-1"), std::nullopt},
        {"no secret", QStringLiteral("https://tavolune.test/join#h=inst-1"), std::nullopt},
        {"no install id", QStringLiteral("https://tavolune.test/join#s=abc"), std::nullopt},
        {"plain words", QStringLiteral("see you at eight"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(asJoinLink(c.text, kHost), c.offered) << c.name;
}
