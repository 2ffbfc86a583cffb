#pragma once

#include <vector>

namespace PortProbe {
/// Whether something accepts a TCP connection on 127.0.0.1 at `port` (waits at most 200 ms).
[[nodiscard]] bool answers(int port);
/// Blocks until none of `ports` answers or `timeout` seconds passed, sleeping `poll` seconds
/// between passes; the ports that answered in the last pass, in the given order.
[[nodiscard]] std::vector<int> waitFree(const std::vector<int> &ports, double timeout, double poll);
} // namespace PortProbe
