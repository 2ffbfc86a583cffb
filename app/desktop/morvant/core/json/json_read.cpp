/*
 * Parses JSON text and answers whether a parsed number is whole, whichever of the parser's three
 * number kinds it arrived as. jsonWholeNumber builds on jsonIntegral and adds the values outside
 * the signed 64-bit range.
 */
#include "core/json/json_read.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <cmath>
#include <cstdio>

Expected<boost::json::value, std::string> readJson(std::string_view text)
{
    boost::json::parse_options options;
    // Nesting beyond 256 levels comes back as a parse error.
    options.max_depth = 256;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec, {}, options);
    if (ec)
        return Expected<boost::json::value, std::string>::failure(ec.message());
    return value;
}

std::optional<std::int64_t> jsonIntegral(const boost::json::value &value)
{
    if (value.is_int64())
        return value.get_int64();
    if (value.is_uint64()) {
        // The comparison is made unsigned, before the cast, so 2^63 is refused and does not turn
        // negative.
        if (value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(value.get_uint64());
    }
    if (value.is_double()) {
        const double d = value.get_double();
        // 2^63 itself does not fit; every whole double below it does.
        if (!std::isfinite(d) || d != std::nearbyint(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<JsonWholeNumber> jsonWholeNumber(const boost::json::value &value)
{
    // Everything in signed range is settled here, so 1.0 gives "1". An unsigned value reaching the
    // next test is above INT64_MAX and keeps only its decimal text.
    if (const auto fits = jsonIntegral(value))
        return JsonWholeNumber{fits, std::to_string(*fits)};
    if (value.is_uint64())
        return JsonWholeNumber{std::nullopt, std::to_string(value.get_uint64())};
    if (value.is_double()) {
        const double d = value.get_double();
        if (!std::isfinite(d) || d != std::nearbyint(d))
            return std::nullopt;
        // A whole double prints exactly with no fraction digits; 1e308 needs 309 digits.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return JsonWholeNumber{std::nullopt, buf};
    }
    return std::nullopt;
}
