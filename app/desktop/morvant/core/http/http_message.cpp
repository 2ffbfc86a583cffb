/*
 * Turns the bytes received on a connection into a request, and a response into the bytes to send.
 * The parser starts from the first byte on each call: it looks for the blank line that ends the
 * head, checks the head, then waits until the body announced by Content-Length is there. Its
 * result is complete, invalid with a reason, or incomplete, which asks for another call with more
 * bytes. On the way out, the serializer sets the framing headers itself, so they always match the
 * body.
 */
#include "core/http/http_message.h"

#include "core/http/sorted_json.h"

#include <boost/json/value.hpp>

#include <QString>

#include <charconv>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Decodes each sequence by its lead byte and then checks the resulting code point. For C3 A9 the
// lead gives 0x03, and shifting in the low six bits 0x29 gives 0xE9.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // C0 and C1 could only start overlong forms, and leads above F4 only code points past
        // U+10FFFF, so they fall through to the refusal along with stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so it must lie below n: a
        // three-byte sequence at 5 needs index 7. A sequence cut off at the end is refused.
        if (i + static_cast<std::size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF)
            || cp > 0x10FFFF)
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Returns at least one piece, even for empty text, so front() on the result is valid. Empty pieces
// are kept: two spaces in a row in the request line give four parts, and the line is refused.
std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Beyond the tab this takes the whole Unicode space-separator category, which includes the
// no-break space.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimHorizontal(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

/// An optional sign, then ASCII digits only, within a signed 64-bit integer.
std::optional<long long> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with nothing after it is refused. A second sign fails the digit check below.
    if (text.empty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Parse with the sign attached so that the full negative range stays representable.
    std::string signedText = negative ? "-" : "";
    signedText.append(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size())
        return std::nullopt;
    return value;
}

} // namespace

namespace HTTPRequestParser {

HTTPParseResult parse(std::string_view bytes)
{
    const std::size_t headEnd = bytes.find(kHeadEnd);
    if (headEnd == std::string_view::npos) {
        // A head of the full size whose blank line is still on its way is not too large yet: the
        // verdict must not depend on how the bytes were cut into reads.
        std::size_t pendingEnd = 0;
        // The longest partial ending is tried first, since "\r\n\r" also ends in a lone "\r". With
        // 8192 head bytes and those three, 8195 - 3 is still within the limit and the result stays
        // incomplete.
        for (std::size_t n = kHeadEnd.size() - 1; n > 0; --n) {
            if (bytes.size() >= n && bytes.substr(bytes.size() - n) == kHeadEnd.substr(0, n)) {
                pendingEnd = n;
                break;
            }
        }
        if (bytes.size() - pendingEnd > kMaxHeadBytes)
            return HTTPParseResult::invalid("headers too large");
        return HTTPParseResult::incomplete();
    }
    const std::string_view head = bytes.substr(0, headEnd);
    // The limit covers the head without its closing blank line, matching the pending case above.
    if (head.size() > kMaxHeadBytes)
        return HTTPParseResult::invalid("headers too large");
    // This must come before the QString conversions below, which would replace malformed bytes
    // instead of reporting them.
    if (!isValidUtf8(head))
        return HTTPParseResult::invalid("headers are not UTF-8");

    const std::vector<std::string_view> lines = split(head, "\r\n");
    const std::vector<std::string_view> parts = split(lines.front(), " ");
    if (parts.size() != 3)
        return HTTPParseResult::invalid("malformed request line");
    HTTPRequest request;
    const std::string_view method = parts[0];
    if (method.empty())
        return HTTPParseResult::invalid("malformed method");
    for (const char c : method) {
        if (c < 'A' || c > 'Z')
            return HTTPParseResult::invalid("malformed method");
    }
    // Only targets beginning with a slash are accepted; "*" and absolute URLs are refused. The
    // path is stored as received, with any query string and percent escapes.
    if (parts[1].empty() || parts[1].front() != '/')
        return HTTPParseResult::invalid("malformed target");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return HTTPParseResult::invalid("unsupported version");
    request.method = std::string(method);
    request.path = std::string(parts[1]);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return HTTPParseResult::invalid("malformed header");
        // Names are lower-cased before the lookup, so headers that differ only in case count as
        // duplicates.
        const QString name = trimHorizontal(QString::fromUtf8(line.data(), static_cast<qsizetype>(colon))).toLower();
        if (name.isEmpty() || name.contains(QLatin1Char(' ')))
            return HTTPParseResult::invalid("malformed header");
        const std::string_view rawValue = line.substr(colon + 1);
        const QString value = trimHorizontal(
            QString::fromUtf8(rawValue.data(), static_cast<qsizetype>(rawValue.size())));
        const std::string key = name.toStdString();
        const bool present = request.headers.count(key) != 0;
        // A second Content-Length or Host would leave the body length or the target host
        // ambiguous, so it ends the parse. For other names the last value wins.
        if (present && (key == "content-length" || key == "host"))
            return HTTPParseResult::invalid("duplicate " + key);
        request.headers[key] = value.toStdString();
    }

    // Only Content-Length measures the body here, so a body framed in another way must be refused,
    // not misread.
    if (request.headers.count("transfer-encoding"))
        return HTTPParseResult::invalid("transfer-encoding is not supported");
    // Without a Content-Length the body is empty and the request is complete as soon as its head
    // is.
    long long length = 0;
    if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const std::optional<long long> parsed = parseDecimal(it->second);
        if (!parsed || *parsed < 0)
            return HTTPParseResult::invalid("bad content-length");
        // The announced size is judged before waiting for the body, so 1025 is refused as soon as
        // the head has arrived.
        if (*parsed > kMaxBodyBytes)
            return HTTPParseResult::invalid("body too large");
        length = *parsed;
    }
    const std::string_view rest = bytes.substr(headEnd + kHeadEnd.size());
    if (rest.size() < static_cast<std::size_t>(length))
        return HTTPParseResult::incomplete();
    // Bytes past the announced length are ignored; the result does not report them.
    request.body = std::string(rest.substr(0, static_cast<std::size_t>(length)));
    return HTTPParseResult::complete(std::move(request));
}

} // namespace HTTPRequestParser

std::string HTTPResponse::serialized() const
{
    // Works on a copy, as the method is const. The three assignments override what the caller set
    // under those exact names, while Content-Type is only filled in when absent.
    std::map<std::string, std::string> all = headers;
    all["Content-Length"] = std::to_string(body.size());
    all["Connection"] = "close";
    all["Cache-Control"] = "no-store";
    all.try_emplace("Content-Type", "application/json");

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto &[name, value] : all)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// A status outside this list still gets a valid status line, with the neutral word "Status".
std::string_view HTTPResponse::reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 421:
        return "Misdirected Request";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

HTTPResponse HTTPResponse::json(int status, const boost::json::value &value)
{
    HTTPResponse response;
    response.status = status;
    response.headers["Content-Type"] = "application/json";
    // Encoding fails as a whole, for example on a NaN anywhere in the value, so the fixed error
    // body replaces the reply and no partial JSON is sent.
    const std::optional<std::string> encoded = encodeSortedJson(value);
    response.body = encoded ? *encoded : std::string(R"({"error":"encode_failed"})");
    return response;
}
