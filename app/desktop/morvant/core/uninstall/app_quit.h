#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

/// One running copy of the desktop application.
class RunningApp
{
public:
    virtual ~RunningApp() = default;
    [[nodiscard]] virtual bool isTerminated() const = 0;
    /// Asks it to quit; false when the request was not delivered.
    virtual bool terminate() = 0;
    virtual bool forceTerminate() = 0;
};

/// Quits the copies politely, then by force, polling between.
class AppQuit : public std::enable_shared_from_this<AppQuit>
{
public:
    struct Outcome
    {
        enum class Kind { NotRunning, Quit, Forced, StillRunning };
        Kind kind = Kind::NotRunning;
        int count = 0; ///< stillRunning
        [[nodiscard]] std::string text() const;
        bool operator==(const Outcome &) const = default;
    };
    using Schedule = std::function<void(double, std::function<void()>)>;

    AppQuit(std::vector<std::shared_ptr<RunningApp>> apps, int politePolls, int forcePolls, double pollInterval,
            Schedule schedule);
    /// Calls `done` exactly once; at once when nothing runs, else from a scheduled poll.
    void run(std::function<void(Outcome)> done);

private:
    void poll(int remaining, bool forcedPhase, std::function<void(Outcome)> done);
    void forcePhase(std::function<void(Outcome)> done);
    [[nodiscard]] bool allEnded() const;

    std::vector<std::shared_ptr<RunningApp>> m_apps;
    int m_politePolls;
    int m_forcePolls;
    double m_interval;
    Schedule m_schedule;
    bool m_forced = false;
};

/// The processes of this user whose executable is `executable`.
[[nodiscard]] std::vector<std::shared_ptr<RunningApp>> runningCopies(const std::string &executable);
