#pragma once

#include "common/expected.h"
#include "common/json_writer.h"

#include <QString>

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace json = boost::json;

// The writer (encodeJson, formatJsonReal) is the one both programs share, in common/json_writer.h.

/// Parses one JSON text; the error names what went wrong and where.
[[nodiscard]] Expected<json::value, std::string> parseJson(std::string_view text, json::storage_ptr storage = {});
/// Parses one JSON text that arrives in consecutive pieces, as if they were joined, without joining
/// them.
[[nodiscard]] Expected<json::value, std::string> parseJson(std::span<const std::string_view> pieces,
                                                           json::storage_ptr storage = {});

/// Name of a JSON value's type as error texts write it: "string", "int", "double", "bool", "null",
/// "object", "array".
[[nodiscard]] const char *jsonTypeName(const json::value &value);

// Lenient readers: a missing member or one of another type counts as absent.
[[nodiscard]] const json::value *jsonMember(const json::object &obj, std::string_view key);
[[nodiscard]] std::optional<std::string_view> jsonString(const json::object &obj, std::string_view key);
[[nodiscard]] std::optional<QString> jsonQString(const json::object &obj, std::string_view key);
/// A text member trimmed; absent when missing, not text, or blank.
[[nodiscard]] std::optional<QString> jsonTrimmedText(const json::object &obj, std::string_view key);
/// An integer member; a real (even 2.0) is not an integer.
[[nodiscard]] std::optional<std::int64_t> jsonInt(const json::object &obj, std::string_view key);
/// Any number, integer or real.
[[nodiscard]] std::optional<double> jsonNumber(const json::object &obj, std::string_view key);
[[nodiscard]] std::optional<bool> jsonBool(const json::object &obj, std::string_view key);
[[nodiscard]] const json::object *jsonObject(const json::object &obj, std::string_view key);
[[nodiscard]] const json::array *jsonArray(const json::object &obj, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> jsonAsInt(const json::value &value);
[[nodiscard]] std::optional<double> jsonAsNumber(const json::value &value);
/// A value as text: a JSON string as it is, anything else as its compact JSON text.
[[nodiscard]] QString jsonValueText(const json::value &value);

/// Why a strict read failed: the member, the type it should have had and what was there
/// ("missing" when absent).
struct JsonFieldError
{
    std::string key;
    std::string expected;
    std::string found;
    [[nodiscard]] std::string text() const;
    bool operator==(const JsonFieldError &) const = default;
};

template<class T>
using JsonField = Expected<T, JsonFieldError>;

// Strict readers: the failure names the key, the expected and the found type.
[[nodiscard]] JsonField<std::string_view> requireString(const json::object &obj, std::string_view key);
[[nodiscard]] JsonField<std::int64_t> requireInt(const json::object &obj, std::string_view key);
[[nodiscard]] JsonField<double> requireNumber(const json::object &obj, std::string_view key);
[[nodiscard]] JsonField<bool> requireBool(const json::object &obj, std::string_view key);

[[nodiscard]] inline QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
