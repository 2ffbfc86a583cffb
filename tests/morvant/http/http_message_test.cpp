/*
 * Feeds byte strings to the request parser and compares response objects with the exact text they
 * should become, without a socket. The parser tests are split by its three outcomes: refused with
 * a reason, read as a full request, or still waiting for bytes. A result answers through
 * `reason()`, `request()` or `isIncomplete()`, so the tests look at one of these and use another
 * only to explain a failure. The response tests go the other way and check the headers, status
 * names and JSON bodies that `HTTPResponse` writes. No state is shared between tests.
 */
#include "core/http/http_message.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Every header passed in must bring its own CRLF, because only the blank line that ends the head
// is added here. With no headers the result is a complete request. The body is appended as it is
// and no length is written for it, so a case with a body must also pass the matching
// Content-Length.
std::string statusRequest(const std::string &headers = {}, const std::string &body = {})
{
    return "GET /v1/status HTTP/1.1\r\n" + headers + "\r\n" + body;
}

} // namespace

TEST(HTTPRequestParser, RefusesWithTheReasonOfEachFault)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        std::string reason;
    };
    // 5 + 8200 + 9 = 8214 bytes stand before the blank line, above the limit of 8192. Unlike the
    // first case of the table this head is properly ended, so the limit is checked for a finished
    // head too.
    const std::string bigHead = "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n";
    // The request line cases fit a split at each blank that keeps empty pieces. `GET  /v1/status
    // HTTP/1.1` gives four pieces and is a malformed line, while `GET  HTTP/1.1` gives three with
    // an empty middle one and so fails later, on the target. Two equal Content-Length headers are
    // refused although they agree. The 1025 case sends no body at all, so the declared length
    // alone must be enough to refuse it.
    const std::vector<Case> cases = {
        {"no end of head past the limit", std::string(8193, 'a'), "headers too large"},
        {"head over the limit", bigHead, "headers too large"},
        {"bad UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", "headers are not UTF-8"},
        {"overlong UTF-8", "GET /\xc0\xaf HTTP/1.1\r\n\r\n", "headers are not UTF-8"},
        {"truncated UTF-8 at the end of the head", "GET / HTTP/1.1\r\nX: \xe2\x82\r\n\r\n", "headers are not UTF-8"},
        {"two blanks", "GET  /v1/status HTTP/1.1\r\n\r\n", "malformed request line"},
        {"no version", "GET /v1/status\r\n\r\n", "malformed request line"},
        {"empty request line", "\r\n\r\n", "malformed request line"},
        {"lower-case method", "get /v1/status HTTP/1.1\r\n\r\n", "malformed method"},
        {"empty method", " /v1/status HTTP/1.1\r\n\r\n", "malformed method"},
        {"digit in method", "GET2 / HTTP/1.1\r\n\r\n", "malformed method"},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", "malformed target"},
        {"empty target", "GET  HTTP/1.1\r\n\r\n", "malformed target"},
        {"HTTP/2", "GET / HTTP/2\r\n\r\n", "unsupported version"},
        {"lower-case version", "GET / http/1.1\r\n\r\n", "unsupported version"},
        {"header without colon", statusRequest("Host 127.0.0.1\r\n"), "malformed header"},
        {"empty header name", statusRequest(": x\r\n"), "malformed header"},
        {"blank inside a name", statusRequest("X Helper: 1\r\n"), "malformed header"},
        {"duplicate Host in another case", statusRequest("Host: a\r\nhOST: a\r\n"), "duplicate host"},
        {"duplicate content-length", statusRequest("Content-Length: 0\r\ncontent-length: 0\r\n"),
         "duplicate content-length"},
        {"transfer-encoding", statusRequest("Transfer-Encoding: identity\r\n"), "transfer-encoding is not supported"},
        {"negative length", statusRequest("Content-Length: -1\r\n"), "bad content-length"},
        {"real length", statusRequest("Content-Length: 1.0\r\n"), "bad content-length"},
        {"empty length", statusRequest("Content-Length:\r\n"), "bad content-length"},
        {"bare sign", statusRequest("Content-Length: +\r\n"), "bad content-length"},
        {"length past 64 bits", statusRequest("Content-Length: 99999999999999999999\r\n"), "bad content-length"},
        {"body over the limit", statusRequest("Content-Length: 1025\r\n"), "body too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPParseResult result = HTTPRequestParser::parse(c.bytes);
        // `reason()` is null unless the bytes were refused. The assertion ends the test here, so
        // the next line does not read through a null pointer.
        ASSERT_NE(result.reason(), nullptr);
        EXPECT_EQ(*result.reason(), c.reason);
    }
}

TEST(HTTPRequestParser, ReadsCompleteRequests)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        HTTPRequest expected;
    };
    // Expected header names are lower-case because the parser folds them, while values keep their
    // text: the length sent as `+7` counts 7 body bytes yet stays `+7` in the map. With a length
    // of 5 and 8 bytes sent, the body is the first 5 and the other 3 cause no error. A repeated
    // header is overwritten by the later one here, unlike Host and Content-Length, which are
    // refused when doubled. 1024 is the largest body length accepted, one below the refused 1025.
    const std::vector<Case> cases = {
        {"bare request", "GET /v1/status HTTP/1.1\r\n\r\n", {"GET", "/v1/status", {}, ""}},
        {"HTTP/1.0 and a query", "GET /v1/status?x=1 HTTP/1.0\r\n\r\n", {"GET", "/v1/status?x=1", {}, ""}},
        {"names trimmed and lower-cased, values trimmed, colons kept",
         "POST /v1/engine/start HTTP/1.1\r\n \tHost\t : 127.0.0.1:6788 \r\nX-Tavolune-Helper:1\r\n\r\n",
         {"POST", "/v1/engine/start", {{"host", "127.0.0.1:6788"}, {"x-tavolune-helper", "1"}}, ""}},
        {"a repeated ordinary header keeps the later value",
         statusRequest("X-A: 1\r\nx-a: 2\r\n"),
         {"GET", "/v1/status", {{"x-a", "2"}}, ""}},
        {"no-break space trimmed",
         statusRequest("X-A:\xc2\xa0v\xc2\xa0\r\n"),
         {"GET", "/v1/status", {{"x-a", "v"}}, ""}},
        {"+7 reads as 7",
         statusRequest("Content-Length: +7\r\n", "1234567"),
         {"GET", "/v1/status", {{"content-length", "+7"}}, "1234567"}},
        {"bytes past the length are ignored",
         statusRequest("Content-Length: 5\r\n", "12345678"),
         {"GET", "/v1/status", {{"content-length", "5"}}, "12345"}},
        {"length 1024 is allowed",
         statusRequest("Content-Length: 1024\r\n", std::string(1024, 'b')),
         {"GET", "/v1/status", {{"content-length", "1024"}}, std::string(1024, 'b')}},
        {"a lone LF stays inside a header value",
         statusRequest("X-A: a\nb\r\n"),
         {"GET", "/v1/status", {{"x-a", "a\nb"}}, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPParseResult result = HTTPRequestParser::parse(c.bytes);
        // A result without a request was either refused or is unfinished, so the message gives the
        // reason if there is one and otherwise says incomplete.
        ASSERT_NE(result.request(), nullptr) << (result.reason() ? *result.reason() : "incomplete");
        EXPECT_EQ(*result.request(), c.expected);
    }
}

TEST(HTTPRequestParser, WaitsForMoreBytes)
{
    struct Case
    {
        const char *name;
        std::string bytes;
    };
    // Incomplete means that more bytes could still make the request valid, so none of these may be
    // reported as an error. 8192 bytes without an end still wait, while the 8193 of the refusal
    // test are too many. In the last case the head is complete and the parser waits for 2 of the 5
    // body bytes.
    const std::vector<Case> cases = {
        {"nothing yet", ""},
        {"request line only", "GET /v1/status HTTP/1.1\r\n"},
        {"bare LF line ends", "GET /v1/status HTTP/1.1\n\n"},
        {"head of exactly the limit without its end", std::string(8192, 'a')},
        {"body shorter than the length", statusRequest("Content-Length: 5\r\n", "123")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HTTPRequestParser::parse(c.bytes).isIncomplete());
    }

    // A head of the full size stays acceptable while its blank line arrives in pieces.
    std::string fullHead = "GET /v1/status HTTP/1.1\r\nX-Pad: ";
    // Pads the header value until the head is exactly at the limit, not counting the blank line
    // that will end it.
    fullHead.resize(HTTPRequestParser::kMaxHeadBytes, 'p');
    // These tails are the first one, two and three bytes of the CRLF CRLF that ends a head. They
    // bring the input to 8193, 8194 and 8195 bytes, so a plain comparison of the size with the
    // limit would wrongly refuse a head that is about to end.
    for (const std::string tail : {"\r", "\r\n", "\r\n\r"})
        EXPECT_TRUE(HTTPRequestParser::parse(fullHead + tail).isIncomplete()) << tail.size();
    // The four closing bytes do not count towards the limit: 8196 bytes in all are accepted,
    // because the head before them has 8192.
    EXPECT_NE(HTTPRequestParser::parse(fullHead + "\r\n\r\n").request(), nullptr);
    // The added `p` is the 8193rd byte of the head itself, so no later byte can save it. The
    // trailing CR must not earn it the patience shown to the tails above.
    EXPECT_EQ(HTTPRequestParser::parse(fullHead + "p\r"), HTTPParseResult::invalid("headers too large"));

    // Bare LF never ends the head, so a client speaking it is cut off at the limit.
    std::string lf = "GET /v1/status HTTP/1.1\nHost: x\n\n";
    // Grows the text to one byte past the limit. Its two line feeds in a row would have ended the
    // head if a bare LF counted.
    lf.resize(8193, 'a');
    EXPECT_EQ(HTTPRequestParser::parse(lf), HTTPParseResult::invalid("headers too large"));
}

TEST(HTTPResponse, WritesHeadersSortedWithItsOwnEntries)
{
    HTTPResponse response;
    response.status = 405;
    // Connection is set to a value the writer must replace: the output says `close`, whatever the
    // caller asked for. Allow and Content-Type pass through, and the writer adds Cache-Control and
    // Content-Length among them in sorted order. The length of 30 is the byte count of the body
    // set below.
    response.headers = {{"Allow", "GET"}, {"Content-Type", "application/json"}, {"Connection", "keep-alive"}};
    response.body = R"({"error":"method_not_allowed"})";
    EXPECT_EQ(response.serialized(), "HTTP/1.1 405 Method Not Allowed\r\n"
                                     "Allow: GET\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "Connection: close\r\n"
                                     "Content-Length: 30\r\n"
                                     "Content-Type: application/json\r\n"
                                     "\r\n"
                                     R"({"error":"method_not_allowed"})");
}

TEST(HTTPResponse, KeepsAGivenContentTypeAndMatchesNamesByExactCase)
{
    HTTPResponse kept;
    // 418 has no name of its own in the status table, so the status line falls back to the word
    // `Status`. The body is left empty and the length is still written, as 0.
    kept.status = 418;
    kept.headers = {{"Content-Type", "text/plain"}};
    EXPECT_EQ(kept.serialized(),
              "HTTP/1.1 418 Status\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n"
              "Content-Type: text/plain\r\n\r\n");

    // Names are compared by exact case, so the lower-case entry does not count as the Content-Type
    // and the default is added beside it. Both lines appear, the capital one first, as upper-case
    // letters sort before lower-case ones in byte order. The status is left unset here and comes
    // out as 200.
    HTTPResponse lower;
    lower.headers = {{"content-type", "text/plain"}};
    EXPECT_EQ(lower.serialized(),
              "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n"
              "Content-Type: application/json\r\ncontent-type: text/plain\r\n\r\n");
}

TEST(HTTPResponse, NamesEveryStatus)
{
    // The last two rows check the fallback: a status outside the known set gets `Status`, even a
    // standard one such as 201.
    const std::vector<std::pair<int, std::string>> table = {{200, "OK"},
                                                            {202, "Accepted"},
                                                            {400, "Bad Request"},
                                                            {403, "Forbidden"},
                                                            {404, "Not Found"},
                                                            {405, "Method Not Allowed"},
                                                            {409, "Conflict"},
                                                            {421, "Misdirected Request"},
                                                            {500, "Internal Server Error"},
                                                            {418, "Status"},
                                                            {201, "Status"}};
    for (const auto &[status, reason] : table)
        EXPECT_EQ(HTTPResponse::reason(status), reason) << status;
}

TEST(HTTPResponse, JsonSortsNestedKeysAndEscapesTheSlash)
{
    const boost::json::object value{{"zeta", 1},
                                    {"alpha", boost::json::object{{"b", "a/b"}, {"a", nullptr}}},
                                    {"mid", boost::json::array{boost::json::object{{"y", true}, {"x", 0.5}}}},
                                    {"ctl", "q\"\\\n\x01"}};
    const HTTPResponse response = HTTPResponse::json(202, value);
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(response.body,
              R"({"alpha":{"a":null,"b":"a\/b"},"ctl":"q\"\\\n\u0001","mid":[{"x":0.5,"y":true}],"zeta":1})");
}

TEST(HTTPResponse, JsonThatCannotBeWrittenKeepsTheStatus)
{
    // JSON has no form for NaN, so this value cannot be encoded. The whole body is replaced by a
    // fixed error object, while the 409 chosen by the caller stays, so the client still learns the
    // outcome.
    const HTTPResponse response = HTTPResponse::json(
        409, boost::json::object{{"fraction", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.body, R"({"error":"encode_failed"})");
}
