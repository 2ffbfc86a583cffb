/*
 * Parses JSON text into boost::json values and reads typed members out of objects. parseJson feeds
 * its pieces to a streaming parser, whose handler builds the value on a stack and re-reads the
 * reals that might be rounded wrongly. Lenient readers turn an absent or mistyped member into an
 * empty result, while strict ones use member() and wrongType() to build a JsonFieldError. Both
 * kinds share jsonAsInt and jsonAsNumber, so they agree on what counts as a number. Returned
 * string views and pointers refer into the object that was read and must not outlive it.
 */
#include "kit/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// On success the pointer is never null, so the strict readers dereference it without a further
// check.
JsonField<const json::value *> member(const json::object &obj, std::string_view key, const char *expected)
{
    const auto *v = jsonMember(obj, key);
    if (!v)
        return JsonField<const json::value *>::failure({std::string(key), expected, "missing"});
    return v;
}

template<class T>
JsonField<T> wrongType(std::string_view key, const char *expected, const json::value &found)
{
    return JsonField<T>::failure({std::string(key), expected, jsonTypeName(found)});
}

// The stock parser can land one unit in the last place off for long reals; reals are re-read from
// their text with from_chars so that what the writer prints reads back to the same double.
struct PreciseHandler
{
    // basic_parser requires these four limits from its handler; the largest size_t means no limit
    // is set here.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    using ec_t = boost::system::error_code;

    explicit PreciseHandler(json::storage_ptr sp) { stack.reset(std::move(sp)); }

    json::value_stack stack;
    // Text of a number split across pieces, gathered until its last part arrives; empty between
    // numbers.
    std::string number;

    bool on_document_begin(ec_t &) { return true; }
    bool on_document_end(ec_t &) { return true; }
    bool on_object_begin(ec_t &) { return true; }
    bool on_object_end(std::size_t n, ec_t &)
    {
        // The members are already on the stack; this folds the top n key and value pairs into one
        // object, which is why on_object_begin has nothing to do.
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(ec_t &) { return true; }
    bool on_array_end(std::size_t n, ec_t &)
    {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, ec_t &)
    {
        // Partial characters collect on the stack until push_key or push_string completes them
        // with the last part.
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, ec_t &)
    {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, ec_t &)
    {
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, ec_t &)
    {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view s, ec_t &)
    {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, ec_t &)
    {
        // Integers arrive exact, so the gathered text is dropped; left in place, it would be put
        // in front of the next real.
        number.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, ec_t &)
    {
        number.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view s, ec_t &ec)
    {
        // Most reals are short decimals (at most 15 digits, no exponent): the stock parser divides
        // their exact integer digits by an exact power of ten, which rounds correctly, so only the
        // others are read again.
        if (!number.empty() || !isShortDecimal(s)) {
            // After a split, s is only the tail: "0.12" gathered earlier and "5" now give "0.125".
            // For an unsplit number the buffer was empty and receives the whole text.
            number.append(s.data(), s.size());
            double exact = 0;
            const auto res = std::from_chars(number.data(), number.data() + number.size(), exact);
            // The re-read value counts only if the whole text was consumed without error.
            // Otherwise, as for a number out of range, the parser's own value stays and the check
            // below judges it.
            if (res.ec == std::errc() && res.ptr == number.data() + number.size())
                d = exact;
            number.clear();
        }
        // A literal beyond the range of a double would read as infinity, which no reader expects.
        if (!std::isfinite(d)) {
            ec = json::error::exponent_overflow;
            return false;
        }
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, ec_t &)
    {
        stack.push_bool(b);
        return true;
    }
    bool on_null(ec_t &)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, ec_t &) { return true; }
    bool on_comment(json::string_view, ec_t &) { return true; }

    // Counts every digit, leading zeros included: "-12.50" has four and passes, while "1e5" fails
    // at the "e". A needless false only costs a second read.
    static bool isShortDecimal(json::string_view s)
    {
        constexpr std::size_t kExactDigits = 15; // below 2^53, and a power of ten up to 10^15 is exact
        std::size_t digits = 0;
        for (const char c : s) {
            if (c >= '0' && c <= '9')
                ++digits;
            else if (c != '.' && c != '-')
                return false; // an exponent
        }
        return digits <= kExactDigits;
    }
};

} // namespace

Expected<json::value, std::string> parseJson(std::string_view text, json::storage_ptr storage)
{
    // The single text becomes a span of one piece, so both overloads share the same code path.
    return parseJson(std::span<const std::string_view>(&text, 1), std::move(storage));
}

Expected<json::value, std::string> parseJson(std::span<const std::string_view> pieces, json::storage_ptr storage)
{
    json::parse_options options;
    // A document nested deeper than 64 levels is refused with an error.
    options.max_depth = 64;
    json::basic_parser<PreciseHandler> parser(options, std::move(storage));
    boost::system::error_code ec;
    // With no pieces the loop never runs, so this empty final write makes the parser report the
    // incomplete document; without it, release() below would be reached with no value.
    if (pieces.empty())
        parser.write_some(false, nullptr, 0, ec);
    for (std::size_t i = 0; i < pieces.size() && !ec; ++i) {
        const std::string_view piece = pieces[i];
        // A document that ends before the last piece waits there for more whitespace, so text after
        // it is found in any piece.
        const bool more = i + 1 < pieces.size();
        const std::size_t used = parser.write_some(more, piece.data(), piece.size(), ec);
        // The parser stops at the first character that cannot belong to the document: for "{} x"
        // it uses three of four characters, and the rest becomes an error.
        if (!ec && used < piece.size())
            ec = json::error::extra_data;
    }
    if (ec)
        return Expected<json::value, std::string>::failure("invalid JSON: " + ec.message());
    // Only a complete document leaves its one finished value on the stack, so this has to follow
    // the error check.
    return parser.handler().stack.release();
}

const char *jsonTypeName(const json::value &value)
{
    switch (value.kind()) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return "bool";
    case json::kind::int64:
    case json::kind::uint64:
        return "int";
    case json::kind::double_:
        return "double";
    case json::kind::string:
        return "string";
    case json::kind::array:
        return "array";
    case json::kind::object:
        return "object";
    }
    return "unknown";
}

const json::value *jsonMember(const json::object &obj, std::string_view key)
{
    // Null means the key is absent; a member holding JSON null gives a valid pointer to a null
    // value.
    return obj.if_contains(key);
}

std::optional<std::string_view> jsonString(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    if (!v || !v->is_string())
        return std::nullopt;
    const auto &s = v->get_string();
    return std::string_view(s.data(), s.size());
}

std::optional<QString> jsonQString(const json::object &obj, std::string_view key)
{
    if (auto s = jsonString(obj, key))
        return toQString(*s);
    return std::nullopt;
}

std::optional<QString> jsonTrimmedText(const json::object &obj, std::string_view key)
{
    // Missing, mistyped and blank members all become an empty string first, so one test covers
    // them.
    QString text = jsonQString(obj, key).value_or(QString()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

std::optional<std::int64_t> jsonAsInt(const json::value &value)
{
    if (value.is_int64())
        return value.get_int64();
    // An unsigned value passes only if it fits: 9223372036854775807 is returned,
    // 9223372036854775808 is not, since the cast would make it negative.
    if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get_uint64());
    return std::nullopt;
}

std::optional<double> jsonAsNumber(const json::value &value)
{
    if (value.is_double())
        return value.get_double();
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    if (value.is_int64())
        return static_cast<double>(value.get_int64());
    if (value.is_uint64())
        return static_cast<double>(value.get_uint64());
    return std::nullopt;
}

QString jsonValueText(const json::value &value)
{
    // Strings skip the encoder, which would add quotes and escapes.
    if (value.is_string())
        return toQString(value.get_string());
    return toQString(encodeJson(value));
}

std::optional<std::int64_t> jsonInt(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    return v ? jsonAsInt(*v) : std::nullopt;
}

std::optional<double> jsonNumber(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    return v ? jsonAsNumber(*v) : std::nullopt;
}

std::optional<bool> jsonBool(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    if (!v || !v->is_bool())
        return std::nullopt;
    return v->get_bool();
}

const json::object *jsonObject(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    // if_object() gives null for any other type, so callers cannot tell a mistyped member from a
    // missing one.
    return v ? v->if_object() : nullptr;
}

const json::array *jsonArray(const json::object &obj, std::string_view key)
{
    const auto *v = obj.if_contains(key);
    return v ? v->if_array() : nullptr;
}

std::string JsonFieldError::text() const
{
    // member() sets this marker and jsonTypeName never returns it, so the two cases stay apart. A
    // mistyped member reads like: key "port": expected int, found string.
    if (found == "missing")
        return "missing key \"" + key + "\" (expected " + expected + ")";
    return "key \"" + key + "\": expected " + expected + ", found " + found;
}

JsonField<std::string_view> requireString(const json::object &obj, std::string_view key)
{
    auto m = member(obj, key, "string");
    if (!m)
        return JsonField<std::string_view>::failure(m.error());
    if (!(*m)->is_string())
        return wrongType<std::string_view>(key, "string", **m);
    const auto &s = (*m)->get_string();
    return std::string_view(s.data(), s.size());
}

JsonField<std::int64_t> requireInt(const json::object &obj, std::string_view key)
{
    auto m = member(obj, key, "int");
    if (!m)
        return JsonField<std::int64_t>::failure(m.error());
    // A real such as 2.0 is refused here and reported as found "double".
    if (auto i = jsonAsInt(**m))
        return *i;
    return wrongType<std::int64_t>(key, "int", **m);
}

JsonField<double> requireNumber(const json::object &obj, std::string_view key)
{
    auto m = member(obj, key, "number");
    if (!m)
        return JsonField<double>::failure(m.error());
    // Integers pass too, so the error says "number", a word jsonTypeName does not use.
    if (auto d = jsonAsNumber(**m))
        return *d;
    return wrongType<double>(key, "number", **m);
}

JsonField<bool> requireBool(const json::object &obj, std::string_view key)
{
    auto m = member(obj, key, "bool");
    if (!m)
        return JsonField<bool>::failure(m.error());
    if ((*m)->is_bool())
        return (*m)->get_bool();
    return wrongType<bool>(key, "bool", **m);
}
