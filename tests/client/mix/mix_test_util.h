#pragma once

#include "kit/json.h"

#include <gtest/gtest.h>

#include <string>

// Parses a JSON object literal for a test; a bad literal fails the test.
inline json::object objectOf(const std::string &text)
{
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed) << text;
    if (!parsed || !parsed->is_object())
        return {};
    return parsed->get_object();
}

inline json::value valueOf(const std::string &text)
{
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::value();
}
