#pragma once

#include "common/expected.h"
#include "core/json/json_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// Progress of the current setup step.
struct DriverProgress
{
    int step = 1; ///< 1-based
    int steps = 1;
    std::string labelKey;
    std::string label;
    double fraction = 0; ///< 0 to 1
    bool operator==(const DriverProgress &) const = default;
};

struct DriverNotice
{
    std::string code;
    std::string level = "info";
    bool userFacing = true;
    std::string message;
    bool operator==(const DriverNotice &) const = default;
};

/// The one result line of a driver run; `raw` keeps every key of the line, the known ones too.
struct DriverResult
{
    std::string mode;
    bool ok = false;
    std::optional<bool> upToDate;
    std::optional<std::string> failureClass;
    std::optional<std::string> message;
    std::optional<std::string> detail;
    std::optional<std::string> log;
    JSONValue::Object raw;
    bool operator==(const DriverResult &) const = default;
};

/// One event of the driver's output: progress, notice or result (in this order).
using DriverEvent = std::variant<DriverProgress, DriverNotice, DriverResult>;

/// Why one line of the driver's output is not an event.
struct DriverLineError
{
    enum class Kind { NotJSON, MissingField, WrongType, OutOfRange, UnknownEvent, NotAnObject };
    Kind kind = Kind::NotJSON;
    /// notJSON: the line as received; unknownEvent: the value of "event"; field cases: the event kind
    /// ("" when the fault is in "event" itself).
    std::string value;
    std::string field; ///< field cases only

    static DriverLineError notJSON(std::string line) { return {Kind::NotJSON, std::move(line), {}}; }
    static DriverLineError missingField(std::string event, std::string field)
    {
        return {Kind::MissingField, std::move(event), std::move(field)};
    }
    static DriverLineError wrongType(std::string event, std::string field)
    {
        return {Kind::WrongType, std::move(event), std::move(field)};
    }
    static DriverLineError outOfRange(std::string event, std::string field)
    {
        return {Kind::OutOfRange, std::move(event), std::move(field)};
    }
    static DriverLineError unknownEvent(std::string event) { return {Kind::UnknownEvent, std::move(event), {}}; }
    static DriverLineError notAnObject() { return {Kind::NotAnObject, {}, {}}; }

    /// As log lines and protocol errors show it, e.g. missingField(event: "progress", field: "steps").
    [[nodiscard]] std::string text() const;
    bool operator==(const DriverLineError &) const = default;
};

/// One line of the driver's output: the event, or why it is none.
using DriverLineResult = Expected<DriverEvent, DriverLineError>;

namespace DriverEventParser {
/// Parses one line (without its line feed). Pure; never throws.
[[nodiscard]] DriverLineResult parse(std::string_view line);
} // namespace DriverEventParser

/// Cuts the driver's byte stream into lines and parses each; holds the incomplete last line.
class DriverStreamDecoder
{
public:
    [[nodiscard]] std::vector<DriverLineResult> feed(std::string_view bytes);
    /// End of stream: the held bytes as one last line, if any.
    [[nodiscard]] std::vector<DriverLineResult> finish();

private:
    std::string m_pending;
};

/// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string decodeUtf8Lossy(std::string_view bytes);
