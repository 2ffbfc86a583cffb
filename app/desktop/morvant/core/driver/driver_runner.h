#pragma once

#include "core/driver/driver_event.h"
#include "core/driver/driver_invocation.h"
#include "core/driver/driver_outcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ChildProcess;
class HelperLog;

struct DriverRunnerError
{
    enum class Kind { Missing, Spawn };
    Kind kind = Kind::Spawn;
    std::string text; ///< missing: the path; spawn: why
    /// missing("/path") or spawn("…").
    [[nodiscard]] std::string description() const;
    bool operator==(const DriverRunnerError &) const = default;
};

/// Runs the setup driver once: reads its output on a thread of its own and hands every event, line
/// error and finally the outcome to `post`, in stream order.
class DriverRunner
{
public:
    /// Hands work to the callers' serial queue (the controller passes its main thread).
    using Post = std::function<void(std::function<void()>)>;

    DriverRunner(DriverInvocation invocation, std::string stderrLog, HelperLog &log, Post post);

    [[nodiscard]] const std::string &uvPath() const { return m_uvPath; }
    [[nodiscard]] const std::string &scriptPath() const { return m_scriptPath; }
    [[nodiscard]] const std::shared_ptr<ChildProcess> &child() const { return m_child; }

    /// Starts the driver; on an error nothing runs and no callback is ever made. The runner may be
    /// released while the driver runs.
    [[nodiscard]] std::optional<DriverRunnerError> start(std::function<void(DriverEvent)> onEvent,
                                                         std::function<void(DriverLineError)> onLineError,
                                                         std::function<void(DriverOutcome)> onFinish);

private:
    DriverInvocation m_invocation;
    std::string m_stderrLog;
    HelperLog &m_log;
    Post m_post;
    std::string m_uvPath;
    std::string m_scriptPath;
    std::shared_ptr<ChildProcess> m_child;
};
