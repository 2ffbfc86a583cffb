/*
 * Turns the driver's output bytes into typed events, one JSON object per line. The stream decoder
 * collects bytes until a newline, repairs ill-formed UTF-8 in the finished line and hands it to
 * the parser, which picks a reader by the "event" field. Each line gives exactly one result, an
 * event or an error, so a bad line does not stop the ones after it. Bytes after the last newline
 * wait in the decoder until more arrive or finish() is called.
 */
#include "core/driver/driver_event.h"

#include "core/json/json_read.h"
#include "core/json/quoted.h"

#include <cmath>

namespace {

// Decodes one code point at `i`; returns its length, or 0 when the sequence is ill-formed there.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead byte fixes the length and the smallest code point that needs it. For E2 82 AC, n is
    // 3 and cp grows from 0x2 to 0x82 to 0x20AC.
    std::size_t n = 0;
    char32_t lo = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        lo = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        lo = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        lo = 0x10000;
    } else
        return 0;
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the end of Unicode
    // and UTF-16 surrogates.
    if (cp < lo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Length of the longest start of a well-formed sequence at `i`, at least 1.
std::size_t validPrefixLength(std::string_view s, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t want = 1;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        want = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        want = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        want = 4;
    // These four leads narrow the range of the second byte only, which rules out overlong forms,
    // surrogates and values above 0x10FFFF; the loop widens the range again for later bytes.
    if (lead == 0xE0)
        lo = 0xA0;
    else if (lead == 0xED)
        hi = 0x9F;
    else if (lead == 0xF0)
        lo = 0x90;
    else if (lead == 0xF4)
        hi = 0x8F;
    std::size_t n = 1;
    while (n < want && i + n < s.size()) {
        const auto c = static_cast<unsigned char>(s[i + n]);
        if (c < lo || c > hi)
            break;
        lo = 0x80;
        hi = 0xBF;
        ++n;
    }
    return n;
}

// Line-break characters are not blanks here; the decoder removes the newline and one carriage
// return itself.
bool isBlank(char32_t cp)
{
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F
           || cp == 0x205F || cp == 0x3000;
}

std::string_view trimBlanks(std::string_view s)
{
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8Length(s, start, cp);
        if (n == 0 || !isBlank(cp))
            break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
            --k;
        char32_t cp = 0;
        // The sequence must end exactly at `end`; stray continuation bytes fail this test and stay
        // in the text.
        if (utf8Length(s, k, cp) != end - k || !isBlank(cp))
            break;
        end = k;
    }
    return s.substr(start, end - start);
}

using Object = JSONValue::Object;
using Failure = std::optional<DriverLineError>;

// An explicit JSON null counts as absent, so a required field set to null is reported as missing,
// not as a wrong type.
const JSONValue *present(const Object &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

// Reads fields one after another and keeps the first failure: once it is set, the getters return
// empty values without looking. Callers can therefore read all fields and check once, but must do
// so before using any value. `obj` is a reference and has to outlive the reader.
struct Reader
{
    const Object &obj;
    std::string event;
    Failure failure;

    bool failed() const { return failure.has_value(); }

    std::string requiredString(const char *key)
    {
        if (failed())
            return {};
        const JSONValue *v = present(obj, key);
        if (!v)
            failure = DriverLineError::missingField(event, key);
        else if (!v->asString())
            failure = DriverLineError::wrongType(event, key);
        else
            return *v->asString();
        return {};
    }
    std::optional<std::string> optionalString(const char *key)
    {
        if (failed())
            return std::nullopt;
        const JSONValue *v = present(obj, key);
        if (!v)
            return std::nullopt;
        if (!v->asString()) {
            failure = DriverLineError::wrongType(event, key);
            return std::nullopt;
        }
        return *v->asString();
    }
    std::optional<bool> optionalBool(const char *key)
    {
        if (failed())
            return std::nullopt;
        const JSONValue *v = present(obj, key);
        if (!v)
            return std::nullopt;
        if (!v->asBool()) {
            failure = DriverLineError::wrongType(event, key);
            return std::nullopt;
        }
        return *v->asBool();
    }
    bool requiredBool(const char *key)
    {
        if (failed())
            return false;
        const JSONValue *v = present(obj, key);
        if (!v)
            failure = DriverLineError::missingField(event, key);
        else if (!v->asBool())
            failure = DriverLineError::wrongType(event, key);
        else
            return *v->asBool();
        return false;
    }
    int integer(const char *key)
    {
        if (failed())
            return 0;
        const JSONValue *v = present(obj, key);
        if (!v) {
            failure = DriverLineError::missingField(event, key);
            return 0;
        }
        const double *d = v->asNumber();
        // JSON numbers arrive as doubles: 3.0 passes, 3.5 is a wrong type. The 1e9 bound keeps the
        // cast within the range of int.
        if (!d || !std::isfinite(*d) || *d != std::nearbyint(*d) || std::fabs(*d) >= 1e9) {
            failure = DriverLineError::wrongType(event, key);
            return 0;
        }
        return static_cast<int>(*d);
    }
    double number(const char *key)
    {
        if (failed())
            return 0;
        const JSONValue *v = present(obj, key);
        if (!v)
            failure = DriverLineError::missingField(event, key);
        else if (!v->asNumber())
            failure = DriverLineError::wrongType(event, key);
        else
            return *v->asNumber();
        return 0;
    }
};

DriverLineResult readProgress(Reader &r)
{
    DriverProgress p;
    p.step = r.integer("step");
    p.steps = r.integer("steps");
    p.labelKey = r.requiredString("label_key");
    p.label = r.requiredString("label");
    p.fraction = r.number("fraction");
    if (r.failure)
        return DriverLineResult::failure(*r.failure);
    // `steps` is checked first, so that `step` is compared with a valid upper bound.
    if (p.steps < 1)
        return DriverLineResult::failure(DriverLineError::outOfRange(r.event, "steps"));
    if (p.step < 1 || p.step > p.steps)
        return DriverLineResult::failure(DriverLineError::outOfRange(r.event, "step"));
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(p.fraction >= 0 && p.fraction <= 1))
        return DriverLineResult::failure(DriverLineError::outOfRange(r.event, "fraction"));
    return DriverEvent(p);
}

DriverLineResult readNotice(Reader &r)
{
    DriverNotice n;
    n.code = r.requiredString("code");
    n.message = r.requiredString("message");
    // Defaults cover absent or null fields. A field of the wrong type also yields the default
    // here, but the failure check below discards the notice.
    n.level = r.optionalString("level").value_or("info");
    n.userFacing = r.optionalBool("user_facing").value_or(true);
    if (r.failure)
        return DriverLineResult::failure(*r.failure);
    return DriverEvent(n);
}

DriverLineResult readResult(Reader &r)
{
    DriverResult res;
    res.mode = r.requiredString("mode");
    res.ok = r.requiredBool("ok");
    res.upToDate = r.optionalBool("up_to_date");
    res.failureClass = r.optionalString("failure_class");
    res.message = r.optionalString("message");
    if (!r.failed() && !res.ok) {
        // A failed run must say why: both become required.
        res.failureClass = r.requiredString("failure_class");
        res.message = r.requiredString("message");
    }
    res.detail = r.optionalString("detail");
    res.log = r.optionalString("log");
    if (r.failure)
        return DriverLineResult::failure(*r.failure);
    // Keeps the whole object, including fields not read above.
    res.raw = r.obj;
    return DriverEvent(std::move(res));
}

} // namespace

std::string decodeUtf8Lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8Length(bytes, i, cp);
        if (n == 0) {
            // One replacement per maximal prefix of a well-formed sequence (or per lone byte).
            out += "\xEF\xBF\xBD";
            // E2 82 41 gives one replacement for the first two bytes and then "A"; E0 80 gives
            // two, as 80 cannot follow E0. The step is at least 1, so the loop ends.
            i += validPrefixLength(bytes, i);
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string DriverLineError::text() const
{
    switch (kind) {
    case Kind::NotJSON:
        return "notJSON(" + quotedText(value) + ")";
    case Kind::MissingField:
        return "missingField(event: " + quotedText(value) + ", field: " + quotedText(field) + ")";
    case Kind::WrongType:
        return "wrongType(event: " + quotedText(value) + ", field: " + quotedText(field) + ")";
    case Kind::OutOfRange:
        return "outOfRange(event: " + quotedText(value) + ", field: " + quotedText(field) + ")";
    case Kind::UnknownEvent:
        return "unknownEvent(" + quotedText(value) + ")";
    case Kind::NotAnObject:
        return "notAnObject";
    }
    return "notAnObject";
}

DriverLineResult DriverEventParser::parse(std::string_view line)
{
    // Trimming serves only the parse; a notJSON error carries the line as it was passed in. A
    // blank line is such an error, not skipped.
    const std::string_view trimmed = trimBlanks(line);
    if (trimmed.empty())
        return DriverLineResult::failure(DriverLineError::notJSON(std::string(line)));
    const auto parsed = readJson(trimmed);
    if (!parsed)
        return DriverLineResult::failure(DriverLineError::notJSON(std::string(line)));
    if (!parsed->is_object())
        return DriverLineResult::failure(DriverLineError::notAnObject());
    const Object obj = JSONValue::objectFromAny(parsed->get_object());

    const JSONValue *event = present(obj, "event");
    // The event name is not known yet, so these two errors carry an empty one.
    if (!event)
        return DriverLineResult::failure(DriverLineError::missingField("", "event"));
    if (!event->asString())
        return DriverLineResult::failure(DriverLineError::wrongType("", "event"));
    const std::string &kind = *event->asString();
    Reader reader{obj, kind, std::nullopt};
    if (kind == "progress")
        return readProgress(reader);
    if (kind == "notice")
        return readNotice(reader);
    if (kind == "result")
        return readResult(reader);
    return DriverLineResult::failure(DriverLineError::unknownEvent(kind));
}

namespace {

DriverLineResult decodeLine(std::string_view bytes)
{
    // Accepts lines ending in CR LF; only one carriage return is removed.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.remove_suffix(1);
    return DriverEventParser::parse(decodeUtf8Lossy(bytes));
}

} // namespace

// Splits on raw bytes before decoding: a newline byte never occurs inside a multi-byte UTF-8
// character, and a character cut between two calls is whole again once its line is complete.
std::vector<DriverLineResult> DriverStreamDecoder::feed(std::string_view bytes)
{
    std::vector<DriverLineResult> results;
    // The bytes left from earlier calls hold no newline, so the search starts at the new ones.
    const std::size_t searchFrom = m_pending.size();
    m_pending.append(bytes);
    std::size_t start = 0;
    std::size_t pos = m_pending.find('\n', searchFrom);
    while (pos != std::string::npos) {
        results.push_back(decodeLine(std::string_view(m_pending).substr(start, pos - start)));
        start = pos + 1;
        pos = m_pending.find('\n', start);
    }
    // Erased once after the loop, because the views handed to decodeLine point into this buffer.
    // Feeding "ab" and then "c\nd" decodes "abc" and leaves "d".
    m_pending.erase(0, start);
    return results;
}

// For the end of the stream: a last line without a newline is decoded as it stands. Called
// earlier, it would parse half a line. The buffer is cleared, so a second call returns nothing.
std::vector<DriverLineResult> DriverStreamDecoder::finish()
{
    std::vector<DriverLineResult> results;
    if (!m_pending.empty()) {
        results.push_back(decodeLine(m_pending));
        m_pending.clear();
    }
    return results;
}
