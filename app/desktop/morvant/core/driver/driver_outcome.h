#pragma once

#include "core/driver/driver_event.h"
#include "core/process/exit_status.h"

#include <string>
#include <vector>

/// How a driver run ended, judged from its exit status and its result lines.
struct DriverOutcome
{
    enum class Kind { Succeeded, Failed, ProtocolError };
    Kind kind = Kind::ProtocolError;
    DriverResult result; ///< succeeded and failed
    std::string reason;  ///< protocolError

    static DriverOutcome succeeded(DriverResult r) { return {Kind::Succeeded, std::move(r), {}}; }
    static DriverOutcome failed(DriverResult r) { return {Kind::Failed, std::move(r), {}}; }
    static DriverOutcome protocolError(std::string why) { return {Kind::ProtocolError, {}, std::move(why)}; }

    /// Pure: the first matching rule of the driver's exit contract decides.
    [[nodiscard]] static DriverOutcome resolve(const ExitStatus &exit, const std::vector<DriverResult> &results,
                                               const std::vector<DriverLineError> &lineErrors);

    /// For log lines, e.g. succeeded(mode: "first_launch") or protocolError("driver exited 3").
    [[nodiscard]] std::string text() const;
    bool operator==(const DriverOutcome &) const = default;
};
