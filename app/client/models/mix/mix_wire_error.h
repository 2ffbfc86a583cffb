#pragma once

#include "common/expected.h"
#include "kit/json.h"

#include <stdexcept>
#include <string>
#include <string_view>

/// Why a mix record or cue value could not be read from the engine's map. `type` failures name a
/// key of the wrong type (or a missing required one); `format` failures carry the offending value
/// as text in `source`; `argument` is a lane the value may not use.
struct MixWireError
{
    enum class Kind { Type, Format, Argument, State };
    Kind kind = Kind::Format;
    std::string message;
    std::string source;

    [[nodiscard]] std::string text() const;
    bool operator==(const MixWireError &) const = default;
};

template<class T>
using MixWire = Expected<T, MixWireError>;

/// A call outside a function's rules (an unknown lane id and the like): a programming error that
/// callers avoid by passing canonical values.
class ArgumentError : public std::invalid_argument
{
public:
    ArgumentError(std::string name, const std::string &message, std::string invalidValue);
    [[nodiscard]] const std::string &name() const { return m_name; }
    [[nodiscard]] const std::string &invalidValue() const { return m_invalidValue; }

private:
    std::string m_name;
    std::string m_invalidValue;
};

/// An operation asked of a value that cannot do it (a main-part cue target without its uid).
class StateError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

/// Text form of a wire value in error sources: null is "null", a string is its own text, anything
/// else its JSON.
[[nodiscard]] std::string wireValueText(const json::value *value);

/// "<key> is not <expected> (got <type>)": the text of a present key holding a value of another type.
[[nodiscard]] std::string wrongTypeText(std::string_view key, std::string_view expected, const json::value &found);
/// That text as a type failure whose source is the value's wire text.
[[nodiscard]] MixWireError wrongTypeError(std::string_view key, std::string_view expected, const json::value &found);

/// Internal carrier of a parse failure; every public parser catches it and returns the error.
struct MixWireFailure
{
    MixWireError error;
};

/// A number as an int field takes it: truncated toward zero, clamped to the int range (NaN is 0).
[[nodiscard]] int truncateToInt(double value);

[[noreturn]] void throwMixFormat(std::string message, std::string source);
[[noreturn]] void throwMixType(const JsonFieldError &error);
