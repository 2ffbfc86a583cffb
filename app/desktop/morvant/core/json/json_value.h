#pragma once

#include <boost/json/fwd.hpp>

#include <map>
#include <string>
#include <variant>
#include <vector>

/// One JSON value as the supervisor keeps it where the type of a field is not fixed in advance.
/// Every number is a double, so 3 and 3.0 are the same value; objects compare as maps.
class JSONValue
{
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    struct Null
    {
        bool operator==(const Null &) const = default;
    };
    /// Case order: bool, number, string, array, object, null.
    using Storage = std::variant<bool, double, std::string, Array, Object, Null>;

    JSONValue()
        : m_value(Null{})
    {}
    explicit JSONValue(bool value)
        : m_value(value)
    {}
    explicit JSONValue(double value)
        : m_value(value)
    {}
    explicit JSONValue(std::string value)
        : m_value(std::move(value))
    {}
    explicit JSONValue(const char *value)
        : m_value(std::string(value))
    {}
    explicit JSONValue(Array value)
        : m_value(std::move(value))
    {}
    explicit JSONValue(Object value)
        : m_value(std::move(value))
    {}

    /// Converts a parsed value; never fails. Booleans stay booleans (true is not the number 1).
    [[nodiscard]] static JSONValue fromAny(const boost::json::value &any);
    [[nodiscard]] static Object objectFromAny(const boost::json::object &any);

    [[nodiscard]] const Storage &value() const { return m_value; }
    [[nodiscard]] bool isNull() const { return std::holds_alternative<Null>(m_value); }
    [[nodiscard]] const bool *asBool() const { return std::get_if<bool>(&m_value); }
    [[nodiscard]] const double *asNumber() const { return std::get_if<double>(&m_value); }
    [[nodiscard]] const std::string *asString() const { return std::get_if<std::string>(&m_value); }
    [[nodiscard]] const Array *asArray() const { return std::get_if<Array>(&m_value); }
    [[nodiscard]] const Object *asObject() const { return std::get_if<Object>(&m_value); }

    bool operator==(const JSONValue &other) const { return m_value == other.m_value; }

private:
    Storage m_value;
};
