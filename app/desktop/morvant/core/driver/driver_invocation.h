#pragma once

#include "core/driver/driver_mode.h"

#include <map>
#include <string>
#include <vector>

struct HelperConfig;

/// The setup driver's whole command line and environment.
struct DriverInvocation
{
    std::string executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool operator==(const DriverInvocation &) const = default;
};

/// Pure: the invocation for a mode, the configuration and the supervisor's own environment. With
/// background priority the whole command runs under "/usr/bin/nice -n 19".
[[nodiscard]] DriverInvocation driverInvocation(const DriverMode &mode, const HelperConfig &config,
                                                const std::map<std::string, std::string> &baseEnvironment);
