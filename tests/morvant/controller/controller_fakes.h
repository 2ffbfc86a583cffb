/*
 * Lets a controller test decide when time passes, what the user does and when outside answers
 * arrive. Work given to the clock stays queued until the test moves time; interface calls are
 * written to public fields along with the callbacks that came with them; health probes and status
 * reads put their callbacks in lists the test owns; and port waits block until their number is
 * answered or everything is released. The clock and the port waits lock a mutex because other
 * threads call them, while the interface and the two sources have no lock of their own.
 */
#pragma once

#include "core/controller/helper_ui.h"
#include "core/controller/supervisor_clock.h"
#include "core/net/health_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

/// Main-queue time that moves only when the test says so. Work scheduled from other threads (child
/// exits, driver output) waits until the test runs what is due.
class VirtualSupervisorClock final : public SupervisorClock
{
public:
    [[nodiscard]] WallTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    WorkHandle schedule(double seconds, std::function<void()> work) override
    {
        auto handle = std::make_shared<ScheduledWork>();
        std::lock_guard lock(m_mutex);
        // A negative delay counts as zero, so the item is due at the present time, and fractions
        // are rounded to whole microseconds: 0.25 becomes 250000.
        const auto delay = std::chrono::microseconds(std::llround(std::max(0.0, seconds) * 1e6));
        m_items.push_back({m_now + delay, m_order++, handle, std::move(work)});
        return handle;
    }

    /// Runs every item due at the present time, including items they schedule for now.
    void runDue() { advanceTo(now()); }

    /// Moves time forward, running each item at its own deadline, in deadline order.
    void advance(double seconds) { advanceTo(now() + std::chrono::microseconds(std::llround(seconds * 1e6))); }

    // Takes one item per pass, the earliest deadline first and the earliest scheduled among
    // equals. With items at 2 and 5 seconds and a target of 10, the clock reads 2 while the first
    // runs, 5 during the second and 10 at the end. The queue is searched afresh each time, so if
    // the first item schedules work 3 seconds ahead, that lands on 5 too and runs after the older
    // one.
    void advanceTo(WallTime target)
    {
        for (;;) {
            Item item;
            {
                std::lock_guard lock(m_mutex);
                auto next = std::min_element(m_items.begin(), m_items.end(), [](const Item &a, const Item &b) {
                    return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
                });
                if (next == m_items.end() || next->deadline > target) {
                    m_now = target;
                    return;
                }
                item = std::move(*next);
                m_items.erase(next);
                m_now = item.deadline;
            }
            // The lock is released by now, because the work may call now() or schedule(), which
            // take the same mutex and would deadlock. Cancellation is checked just before running,
            // so an item can still be cancelled by one that ran earlier in the same advance.
            if (!item.handle->cancelled())
                item.work();
        }
    }

    /// Seconds from now to each pending, not cancelled item.
    [[nodiscard]] std::vector<double> pendingDelays() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> delays;
        for (const Item &item : m_items) {
            // Cancelled items stay queued until their deadline comes up, so they are skipped here.
            if (!item.handle->cancelled())
                delays.push_back(std::chrono::duration<double>(item.deadline - m_now).count());
        }
        std::sort(delays.begin(), delays.end());
        return delays;
    }

private:
    struct Item
    {
        WallTime deadline;
        std::uint64_t order = 0;
        WorkHandle handle;
        std::function<void()> work;
    };
    mutable std::mutex m_mutex;
    WallTime m_now = WallTime(std::chrono::seconds(1'700'000'000));
    std::uint64_t m_order = 0;
    std::deque<Item> m_items;
};

/// Records what the controller shows and lets the test press buttons and open the menu.
class RecordingUi final : public HelperUi
{
public:
    struct SetupFailure
    {
        std::string message;
        std::string logPath;
    };

    void setSetupActions(std::function<void()> tryAgain,
                         std::function<void(std::optional<std::string>)> showDetails) override
    {
        onTryAgain = std::move(tryAgain);
        onShowDetails = std::move(showDetails);
    }
    void showSetupProgress(const std::string &title) override
    {
        setupTitles.push_back(title);
        setupVisible = true;
    }
    void setSetupStep(const std::string &label, double fraction) override { steps.emplace_back(label, fraction); }
    void showSetupFailure(const std::string &message, const std::string &logPath) override
    {
        setupFailures.push_back({message, logPath});
        setupVisible = true;
    }
    [[nodiscard]] bool setupWindowVisible() const override { return setupVisible; }
    void hideSetupWindow() override { setupVisible = false; }
    void showPanel(PanelSpec panel) override { panels.push_back(std::move(panel)); }
    void showStatusItem(std::function<MenuContext()> makeContext, std::function<void(MenuKind)> choose,
                        std::function<void(bool)> onMenuOpen) override
    {
        context = std::move(makeContext);
        perform = std::move(choose);
        onMenuOpenChanged = std::move(onMenuOpen);
        statusItem = true;
    }
    [[nodiscard]] bool hasStatusItem() const override { return statusItem; }
    [[nodiscard]] bool menuOpen() const override { return menuIsOpen; }
    void refreshStatusItem() override { ++refreshes; }
    // Only the flag is cleared: the callbacks from showStatusItem stay set and the test can still
    // call them.
    void removeStatusItem() override { statusItem = false; }
    void openFolder(const std::string &path) override { openedFolders.push_back(path); }
    void showInvite(const std::string &payload, const std::string &address) override
    {
        invites.emplace_back(payload, address);
    }
    void openUrl(const std::string &url) override { openedUrls.push_back(url); }
    std::optional<std::string> openApplication(const std::string &bundle) override
    {
        openedApps.push_back(bundle);
        // Holds no value unless the test sets openAppError; the attempt is recorded either way.
        return openAppError;
    }

    /// Opens or closes the menu as the user would.
    void setMenuOpen(bool open)
    {
        // Set before the callback, so that a handler asking menuOpen() gets the new value.
        menuIsOpen = open;
        if (onMenuOpenChanged)
            onMenuOpenChanged(open);
    }
    /// Presses the button titled `title` of the last panel, the checkbox ticked or not.
    bool press(const std::string &title, bool checked = false)
    {
        if (panels.empty())
            return false;
        // The first button with this title wins. A press does not remove the panel, so pressing
        // again runs the action again unless another panel has been shown since.
        for (const auto &button : panels.back().buttons) {
            if (button.title == title) {
                button.action(checked);
                return true;
            }
        }
        return false;
    }

    std::function<void()> onTryAgain;
    std::function<void(std::optional<std::string>)> onShowDetails;
    std::function<MenuContext()> context;
    std::function<void(MenuKind)> perform;
    std::function<void(bool)> onMenuOpenChanged;
    std::vector<std::string> setupTitles;
    std::vector<std::pair<std::string, double>> steps;
    std::vector<SetupFailure> setupFailures;
    std::vector<PanelSpec> panels;
    std::vector<std::string> openedFolders;
    std::vector<std::pair<std::string, std::string>> invites;
    std::vector<std::string> openedUrls;
    std::vector<std::string> openedApps;
    std::optional<std::string> openAppError;
    bool setupVisible = false;
    bool statusItem = false;
    bool menuIsOpen = false;
    int refreshes = 0;
};

/// A health source the test answers by hand.
class ScriptedHealth final : public HealthSource
{
public:
    // The list is not owned and must outlive this source, as each probe appends to it through the
    // pointer. Callbacks already in it remain there when the source is destroyed.
    explicit ScriptedHealth(int port, std::vector<std::function<void(std::optional<HealthBody>)>> *pending)
        : m_port(port)
        , m_pending(pending)
    {}
    [[nodiscard]] int port() const override { return m_port; }
    void probe(std::function<void(std::optional<HealthBody>)> done) override { m_pending->push_back(std::move(done)); }

private:
    int m_port;
    std::vector<std::function<void(std::optional<HealthBody>)>> *m_pending;
};

#include "core/net/engine_clients.h"

/// A status-line source the test answers by hand.
class ScriptedHostStatus final : public HostStatusSource
{
public:
    using Done = std::function<void(Expected<HostStatusReply, HostStatusError>)>;
    explicit ScriptedHostStatus(std::vector<Done> *pending)
        : m_pending(pending)
    {}
    void fetch(std::optional<int>, Done done) override { m_pending->push_back(std::move(done)); }

private:
    std::vector<Done> *m_pending;
};

#include <condition_variable>
#include <map>

/// Port waits that each block their background thread until the test answers them, numbered in the
/// order they began; the ones still unanswered when it goes find their ports free.
class HeldPortWaits
{
public:
    ~HeldPortWaits() { releaseAll(); }

    // Takes the next number, from zero, and blocks until that number has an answer or everything
    // is released. With waits 0 and 1 blocked, answer(1, {8080}) ends only the second, which
    // returns 8080; releaseAll() then ends the first with an empty list. An answer stored before
    // its wait begins is found at once.
    std::vector<int> wait()
    {
        std::unique_lock lock(m_mutex);
        const std::size_t index = m_begun++;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released || m_answers.contains(index); });
        return m_answers.contains(index) ? m_answers.at(index) : std::vector<int>{};
    }
    void answer(std::size_t index, std::vector<int> busy)
    {
        const std::lock_guard lock(m_mutex);
        m_answers[index] = std::move(busy);
        m_changed.notify_all();
    }
    void releaseAll()
    {
        const std::lock_guard lock(m_mutex);
        // Stays set, so waits that begin later return at once too.
        m_released = true;
        m_changed.notify_all();
    }
    [[nodiscard]] std::size_t begun() const
    {
        const std::lock_guard lock(m_mutex);
        return m_begun;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_begun = 0;
    std::map<std::size_t, std::vector<int>> m_answers;
    bool m_released = false;
};
