#include "core/json/json_read.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <cmath>

Expected<boost::json::value, std::string> readJson(std::string_view text)
{
    boost::json::parse_options options;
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
