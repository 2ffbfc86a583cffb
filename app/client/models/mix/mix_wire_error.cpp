/*
 * Builds the error values and texts that the wire readers report, and narrows wire numbers to int.
 * The throwing helpers wrap an error in the internal carrier, so that nested reads can be left at
 * once and the error handed back as a value by the parser that catches it.
 */
#include "models/mix/mix_wire_error.h"

#include <cmath>
#include <limits>

std::string MixWireError::text() const
{
    if (source.empty())
        return message;
    return message + " (" + source + ")";
}

ArgumentError::ArgumentError(std::string name, const std::string &message, std::string invalidValue)
    : std::invalid_argument(message)
    , m_name(std::move(name))
    , m_invalidValue(std::move(invalidValue))
{}

std::string wireValueText(const json::value *value)
{
    if (!value || value->is_null())
        return "null";
    if (value->is_string())
        return std::string(value->get_string());
    return encodeJson(*value);
}

std::string wrongTypeText(std::string_view key, std::string_view expected, const json::value &found)
{
    std::string text(key);
    text.append(" is not ").append(expected).append(" (got ").append(jsonTypeName(found)).append(")");
    return text;
}

MixWireError wrongTypeError(std::string_view key, std::string_view expected, const json::value &found)
{
    return {MixWireError::Kind::Type, wrongTypeText(key, expected, found), wireValueText(&found)};
}

void throwMixFormat(std::string message, std::string source)
{
    throw MixWireFailure{{MixWireError::Kind::Format, std::move(message), std::move(source)}};
}

void throwMixType(const JsonFieldError &error)
{
    // With no source, text() gives the message alone, without parentheses.
    throw MixWireFailure{{MixWireError::Kind::Type, error.text(), {}}};
}

int truncateToInt(double value)
{
    // NaN compares false with both bounds below and would otherwise reach the cast.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // Casting a double outside the int range is undefined, so both bounds, and the infinities with
    // them, return before the cast.
    if (t >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}
