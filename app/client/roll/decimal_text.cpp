/*
 * Writes fixed notation, so no exponent appears, and adds ".0" to whole numbers.
 */
#include "roll/decimal_text.h"

#include <charconv>

std::string shortestDecimalText(double value)
{
    // Fixed notation of an extreme double runs past 300 characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    if (text.find_first_of(".na") == std::string::npos) // not for nan and inf
        text += ".0";
    return text;
}
