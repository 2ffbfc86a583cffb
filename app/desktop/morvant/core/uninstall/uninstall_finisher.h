#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class HelperLog;

/// Who waits for the end of an uninstall.
enum class UninstallOrigin { Person, Control };

/// A one-shot handler: running it takes the handler out first; an empty holder does nothing.
class Once
{
public:
    explicit Once(std::function<void()> work)
        : m_work(std::move(work))
    {}
    void run()
    {
        auto work = std::move(m_work);
        m_work = nullptr;
        if (work)
            work();
    }
    [[nodiscard]] bool holds() const { return static_cast<bool>(m_work); }

private:
    std::function<void()> m_work;
};

/// The items in order, each in double quotes, comma-separated inside square brackets.
[[nodiscard]] std::string bracketList(const std::vector<std::string> &items);

/// Decides whether the leftovers of an uninstall are shown and when the final step runs.
struct UninstallFinisher
{
    /// Shows the list; the completion runs when the user is done with it.
    std::function<void(const std::vector<std::string> &, std::function<void()>)> showLeftovers;
    /// Runs the handler once on the main queue after the delay in seconds.
    std::function<void(double, std::function<void()>)> after;
    HelperLog *log = nullptr;
    std::function<void()> finish;

    /// `finish` runs exactly once: at once, when the list closes, or after the time limit.
    void run(const std::vector<std::string> &leftovers, std::optional<UninstallOrigin> origin,
             bool standardInstall) const;
};
