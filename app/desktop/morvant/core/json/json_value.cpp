/*
 * Copies a parsed Boost.JSON value into the program's own value type, recursing through arrays and
 * objects. The result owns its strings and containers, so it does not depend on the parsed value
 * afterwards.
 */
#include "core/json/json_value.h"

#include <boost/json/value.hpp>

JSONValue JSONValue::fromAny(const boost::json::value &any)
{
    switch (any.kind()) {
    case boost::json::kind::null:
        return JSONValue();
    case boost::json::kind::bool_:
        return JSONValue(any.get_bool());
    case boost::json::kind::int64:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992, so two
        // different large integers can compare equal.
        return JSONValue(static_cast<double>(any.get_int64()));
    case boost::json::kind::uint64:
        return JSONValue(static_cast<double>(any.get_uint64()));
    case boost::json::kind::double_:
        return JSONValue(any.get_double());
    case boost::json::kind::string:
        return JSONValue(std::string(any.get_string()));
    case boost::json::kind::array: {
        Array items;
        items.reserve(any.get_array().size());
        for (const auto &item : any.get_array())
            items.push_back(fromAny(item));
        return JSONValue(std::move(items));
    }
    case boost::json::kind::object:
        return JSONValue(objectFromAny(any.get_object()));
    }
    return JSONValue();
}

// Members land in a map sorted by key, so their order in the source is not kept.
JSONValue::Object JSONValue::objectFromAny(const boost::json::object &any)
{
    Object members;
    for (const auto &member : any)
        members.insert_or_assign(std::string(member.key()), fromAny(member.value()));
    return members;
}
