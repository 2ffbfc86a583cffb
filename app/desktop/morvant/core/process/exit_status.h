#pragma once

#include <cstdint>
#include <string>

/// How a child process ended: with an exit code or by a signal.
struct ExitStatus
{
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    std::int32_t code = 0; ///< the exit code, or the signal number

    static ExitStatus exited(std::int32_t exitCode) { return {Kind::Exited, exitCode}; }
    static ExitStatus signaled(std::int32_t signal) { return {Kind::Signaled, signal}; }
    /// Decodes a raw status of waitpid.
    static ExitStatus fromWaitStatus(int raw)
    {
        if ((raw & 0x7f) != 0)
            return signaled(raw & 0x7f);
        return exited((raw >> 8) & 0xff);
    }

    /// "exit 3" or "signal 9".
    [[nodiscard]] std::string text() const
    {
        return (kind == Kind::Exited ? "exit " : "signal ") + std::to_string(code);
    }
    bool operator==(const ExitStatus &) const = default;
};
