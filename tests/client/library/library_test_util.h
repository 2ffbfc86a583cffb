#pragma once

#include "kit/json.h"

#include <gtest/gtest.h>

#include <string>

// Parses a JSON literal for a test; a bad literal fails the test.
inline json::value valueOf(const std::string &text)
{
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::value();
}

inline json::object objectOf(const std::string &text)
{
    const json::value v = valueOf(text);
    EXPECT_TRUE(v.is_object()) << text;
    return v.is_object() ? v.get_object() : json::object();
}
