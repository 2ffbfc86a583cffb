#include "core/json/json_read.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

std::optional<boost::json::value> readJson(std::string_view text, std::string *error)
{
    boost::json::parse_options options;
    options.max_depth = 256;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec, {}, options);
    if (ec) {
        if (error)
            *error = ec.message();
        return std::nullopt;
    }
    return value;
}
