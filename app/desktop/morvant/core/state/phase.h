#pragma once

#include <string_view>
#include <variant>

/// The supervisor's phases, in their declared order.
enum class Phase { Checking, SettingUp, Updating, Starting, Running, Stopping, Stopped, Failed, Uninstalling };

inline constexpr Phase kAllPhases[] = {Phase::Checking, Phase::SettingUp, Phase::Updating,
                                       Phase::Starting, Phase::Running,   Phase::Stopping,
                                       Phase::Stopped,  Phase::Failed,    Phase::Uninstalling};

/// The phase as the status document and a refused command name it: nine phases, six names.
[[nodiscard]] std::string_view wirePhase(Phase phase);

/// The case name, for log lines ("settingUp").
[[nodiscard]] std::string_view phaseName(Phase phase);

namespace ControlCommands {
struct Uninstall
{
    bool removeLibraryData = false;
    bool operator==(const Uninstall &) const = default;
};
struct StartEngine
{
    bool operator==(const StartEngine &) const = default;
};
struct StopEngine
{
    bool operator==(const StopEngine &) const = default;
};
struct RetrySetup
{
    bool operator==(const RetrySetup &) const = default;
};
struct RetryUninstall
{
    bool operator==(const RetryUninstall &) const = default;
};
} // namespace ControlCommands

/// What the control API, the menu and the panels ask of the supervisor.
using ControlCommand
    = std::variant<ControlCommands::Uninstall, ControlCommands::StartEngine, ControlCommands::StopEngine,
                   ControlCommands::RetrySetup, ControlCommands::RetryUninstall>;
