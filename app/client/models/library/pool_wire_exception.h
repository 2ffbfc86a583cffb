#pragma once

#include <stdexcept>
#include <string>

/// A count in the host's `eligible` block that is not a whole number or null.
class PoolWireException : public std::runtime_error
{
public:
    explicit PoolWireException(const std::string &message)
        : std::runtime_error(message)
    {}
    [[nodiscard]] std::string message() const { return what(); }
    /// "PoolWireException: " and the message.
    [[nodiscard]] std::string text() const { return "PoolWireException: " + message(); }
};
