#include "core/uninstall/app_quit.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

/// A copy that ends after so many looks once asked (politely or by force), or never.
class ScriptedApp final : public RunningApp
{
public:
    ScriptedApp(bool delivers, int looksAfterTerm, int looksAfterKill)
        : m_delivers(delivers)
        , m_afterTerm(looksAfterTerm)
        , m_afterKill(looksAfterKill)
    {}
    [[nodiscard]] bool isTerminated() const override
    {
        ++looks;
        if (killed && m_afterKill >= 0 && looks > killedAt + m_afterKill)
            return true;
        return termed && m_afterTerm >= 0 && looks > termedAt + m_afterTerm;
    }
    bool terminate() override
    {
        termed = m_delivers;
        termedAt = looks;
        return m_delivers;
    }
    bool forceTerminate() override
    {
        killed = true;
        killedAt = looks;
        ++kills;
        return true;
    }
    bool termed = false;
    bool killed = false;
    int kills = 0;
    mutable int looks = 0;
    int termedAt = 0;
    int killedAt = 0;

private:
    bool m_delivers;
    int m_afterTerm;
    int m_afterKill;
};

} // namespace

TEST(AppQuit, OutcomesByHowTheCopiesEnd)
{
    struct Case
    {
        const char *name;
        std::vector<std::shared_ptr<ScriptedApp>> apps;
        AppQuit::Outcome outcome;
        int polls;
    };
    using K = AppQuit::Outcome::Kind;
    const Case cases[] = {
        {"none running", {}, {K::NotRunning, 0}, 0},
        // Looks: one at the start, then one per poll; each ends on the first poll after it was asked.
        {"quits after one poll", {std::make_shared<ScriptedApp>(true, 0, -1)}, {K::Quit, 0}, 1},
        {"terminate not delivered", {std::make_shared<ScriptedApp>(false, -1, 0)}, {K::Forced, 0}, 1},
        {"never ends", {std::make_shared<ScriptedApp>(true, -1, -1)}, {K::StillRunning, 1}, 40 + 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<std::pair<double, std::function<void()>>> queue;
        std::vector<std::shared_ptr<RunningApp>> apps(c.apps.begin(), c.apps.end());
        auto quit = std::make_shared<AppQuit>(apps, 40, 12, 0.25, [&](double delay, std::function<void()> work) {
            queue.emplace_back(delay, std::move(work));
        });
        std::vector<AppQuit::Outcome> outcomes;
        quit->run([&](AppQuit::Outcome outcome) { outcomes.push_back(outcome); });
        int polls = 0;
        while (!queue.empty()) {
            EXPECT_EQ(queue.front().first, 0.25);
            auto work = std::move(queue.front().second);
            queue.pop_front();
            ++polls;
            work();
        }
        EXPECT_EQ(outcomes, std::vector<AppQuit::Outcome>{c.outcome});
        EXPECT_EQ(polls, c.polls);
    }
    EXPECT_EQ((AppQuit::Outcome{K::StillRunning, 2}).text(), "stillRunning(count: 2)");
    EXPECT_EQ((AppQuit::Outcome{K::NotRunning, 0}).text(), "notRunning");
}
