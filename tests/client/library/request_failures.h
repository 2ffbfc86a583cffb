#pragma once

#include "models/failure_cause.h"

#include <exception>
#include <stdexcept>

/// Failures of the link's request as the library stores' tests throw them, and the link's rule that
/// words them.
struct TimedOut : std::runtime_error
{
    TimedOut()
        : std::runtime_error("request timed out after 10000 ms")
    {}
};
struct HostBusy : std::runtime_error
{
    HostBusy()
        : std::runtime_error("host busy")
    {}
};

inline FailureCause causeForTest(const std::exception_ptr &failure, bool connected)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TimedOut &) {
        return FailureCause::NotConfirmed;
    } catch (const HostBusy &) {
        return FailureCause::Busy;
    } catch (...) {
        return connected ? FailureCause::Unexplained : FailureCause::Disconnected;
    }
}
