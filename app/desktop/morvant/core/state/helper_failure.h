#pragma once

#include "core/driver/driver_event.h"
#include "core/process/exit_status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Why the supervisor stopped short; shown to the user once, when the phase becomes failed.
struct HelperFailure
{
    enum class Kind {
        Setup,
        DriverProtocol,
        DriverMissing,
        LaunchSpecInvalid,
        EngineGaveUp,
        EngineAlreadyRunning,
        PortBusy,
        SpawnFailed,
        DuringUninstall,
    };
    Kind kind = Kind::SpawnFailed;
    DriverResult result;                        ///< setup
    std::string text;                           ///< driverProtocol, driverMissing, launchSpecInvalid, spawnFailed
    ExitStatus last;                            ///< engineGaveUp
    std::optional<std::int32_t> holderPid;      ///< engineAlreadyRunning
    std::vector<int> ports;                     ///< portBusy
    std::shared_ptr<const HelperFailure> inner; ///< duringUninstall; never null there

    static HelperFailure setup(DriverResult r);
    static HelperFailure driverProtocol(std::string why);
    static HelperFailure driverMissing(std::string why);
    static HelperFailure launchSpecInvalid(std::string why);
    static HelperFailure engineGaveUp(ExitStatus lastExit);
    static HelperFailure engineAlreadyRunning(std::optional<std::int32_t> holder);
    static HelperFailure portBusy(std::vector<int> busyPorts);
    static HelperFailure spawnFailed(std::string why);
    static HelperFailure duringUninstall(HelperFailure failure);

    /// The snake_case wire code of the status document's "failure_class".
    [[nodiscard]] std::string failureClass() const;
    /// The user message; only a setup failure (or an uninstall failure wrapping one) has one.
    [[nodiscard]] std::optional<std::string> message() const;
    /// What follows "failure " in the log line.
    [[nodiscard]] std::string logDetail() const;
    /// The setup driver failed, broke its protocol or could not start: setup has to run again.
    [[nodiscard]] bool isSetupClass() const;

    bool operator==(const HelperFailure &other) const;
};
