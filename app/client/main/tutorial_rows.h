#pragma once

#include <memory>

struct AppStores;
class Clock;
class FirstMashupReadyNotice;
class Preferences;
class TutorialController;
struct RootGateNeighbours;
class WebSocketService;

/// Start-up rows 21 and 24: the tip engine (the process-wide gesture sink from here on) and the
/// first-mashup ready notice, each loaded on the next turn so that gestures reported first count.
class TutorialRows
{
public:
    /// Reads the mix, status, playlist and catalog processing stores of `stores` (each may be null).
    TutorialRows(Clock &clock, Preferences &preferences, const AppStores &stores, WebSocketService *link);
    ~TutorialRows();

    [[nodiscard]] TutorialController *tutorial() const { return m_tutorial.get(); }
    [[nodiscard]] FirstMashupReadyNotice *readyNotice() const { return m_notice.get(); }
    void provideTo(AppStores &stores) const;
    /// The wizard's end: the quiet window, and the notice armed for the host's posture.
    void fillNeighbours(RootGateNeighbours &neighbours, const AppStores &stores) const;

private:
    std::unique_ptr<TutorialController> m_tutorial;
    std::unique_ptr<FirstMashupReadyNotice> m_notice;
};
