#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace PropertyList {

/// A top-level entry of a dictionary: its text when it is a string, else only its kind.
struct Entry
{
    bool isString = false;
    std::string text;
};

/// Reads an XML property list whose top level is a dictionary; none for a parse error or another
/// top level. Nested values are kept only as "not a string".
[[nodiscard]] std::optional<std::map<std::string, Entry>> parseDictionary(std::string_view bytes);

} // namespace PropertyList
