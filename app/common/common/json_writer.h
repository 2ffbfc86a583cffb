#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

/// How a JSON text is written. The defaults are the client's: member order as stored, a whole real
/// as "2.0", NaN and infinities as null. The supervisor's replies turn every switch on.
struct JsonWriteOptions
{
    bool sortKeys = false;           ///< every object's members, nested ones too, in ascending byte order of keys
    bool escapeSlash = false;        ///< "/" written as "\/"
    bool wholeRealAsInteger = false; ///< 2.0 written as "2"
    bool refuseNonFinite = false;    ///< a NaN or an infinity fails the whole write instead of becoming null
};

/// Appends `text` in double quotes with quote, backslash and control characters escaped ("\n",
/// "\u001f"); well-formed UTF-8 is copied as it is, and every byte that is not part of it is written
/// as "\ufffd", so the output is always valid JSON.
void appendJsonString(std::string &out, std::string_view text, const JsonWriteOptions &options = {});

/// Shortest decimal that reads back to the same double: "2.0", "0.1", "1e+300" ("2" for a whole
/// real under wholeRealAsInteger).
[[nodiscard]] std::string formatJsonReal(double value, const JsonWriteOptions &options = {});

/// Compact JSON text of `value`; integers as integers. Absent only under refuseNonFinite when the
/// value holds a NaN or an infinity.
[[nodiscard]] std::optional<std::string> writeJson(const boost::json::value &value, const JsonWriteOptions &options);

/// Compact JSON text under the default options; never fails.
[[nodiscard]] std::string encodeJson(const boost::json::value &value);
/// The same for an object, written where it lies: through the overload above it would first be
/// copied, key by key, into a value.
[[nodiscard]] std::string encodeJson(const boost::json::object &object);
