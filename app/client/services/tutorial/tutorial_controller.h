#pragma once

#include "kit/clock.h"
#include "state/tips_switch.h"
#include "state/tutorial/tutorial_moments.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class MixStatusStore;
class MixStore;
class PlaylistStore;
class Preferences;
class WebSocketService;

/// One listenable over everything that decides whether a problem banner shows: the mix store, the
/// mix status store and the link's capability and start-up reports.
class TutorialPrecedenceInputs : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

/// The tip engine: picks when one tip shows next to the control it explains, on the surface on
/// screen, and remembers for this install which tips were shown and which gestures the user knows.
/// At most one tip at a time, two per launch, 90 s apart. UI thread only; every time on the clock.
class TutorialController : public TipsSwitch, public TutorialFacts
{
    Q_OBJECT
public:
    /// Gives the rectangle of an anchored control in global coordinates, or none.
    using AnchorResolver = std::function<std::optional<QRectF>()>;
    /// The launch's tips switch (none: no override).
    using LaunchTipsReader = std::function<QCoro::Task<std::optional<bool>>()>;

    struct Inputs
    {
        MixStatusStore *mixStatus = nullptr;
        MixStore *mixStore = nullptr;
        PlaylistStore *playlists = nullptr;
        /// The link's capability and start-up reports; none reads as no degradation.
        WebSocketService *link = nullptr;
        /// What `load` opens; must outlive the controller.
        Preferences *preferences = nullptr;
        LaunchTipsReader readLaunchTipsEnabled;
    };

    TutorialController(Inputs inputs, Clock &clock, QObject *parent = nullptr);
    ~TutorialController() override;

    /// Restores the switch, the session count, outcomes and gesture counts; evaluates at the end.
    QCoro::Task<> load();
    void setActiveSurface(const QString &surface);
    /// Only the lane-switch tip may show in the next 60 s.
    void noteWizardCompleted();
    void setTipsEnabled(bool enabled) override;
    void noteGesture(const QString &gesture);
    /// Adds a resolver for the moment; the handle removes it again.
    int registerAnchor(const QString &momentId, AnchorResolver resolver);
    void unregisterAnchor(const QString &momentId, int handle);
    /// Hides the visible tip; `logDismissal` writes the dismissed line first.
    void dismissVisible(bool logDismissal);
    void dispose();

    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool tipsEnabled() const override { return m_tipsEnabled; }
    [[nodiscard]] const std::optional<QString> &activeSurface() const { return m_activeSurface; }
    [[nodiscard]] const TutorialMoment *visibleMoment() const { return m_visible; }
    [[nodiscard]] std::optional<QRectF> visibleAnchorRect() const;
    [[nodiscard]] bool brokenBannerVisible() const;
    [[nodiscard]] bool advisoryOnSurface(const QString &surface) const;
    /// The outcome of a moment ("shown" or "preempted"), or none.
    [[nodiscard]] std::optional<QString> outcomeOf(const QString &momentId) const;
    /// Made on first use; relays every change that may move the problem banner.
    [[nodiscard]] TutorialPrecedenceInputs *precedenceInputs();

    // TutorialFacts
    [[nodiscard]] int sessionCount() const override { return m_sessionCount; }
    [[nodiscard]] bool serverPlaying() const override;
    [[nodiscard]] std::chrono::milliseconds playingFor() const override;
    [[nodiscard]] bool canSteerMix() const override;
    [[nodiscard]] bool mixExists() const override;
    [[nodiscard]] bool playlistExists() const override;
    [[nodiscard]] int gestureCount(const QString &gesture) const override;
    [[nodiscard]] bool anchorVisible(const QString &momentId) const override;
    [[nodiscard]] bool momentTaught(const QString &momentId) const override;

    static constexpr std::chrono::seconds kSpacing{90};
    static constexpr std::chrono::seconds kQuietWindow{60};
    static constexpr std::chrono::seconds kOutrankedHold{180};
    static constexpr std::chrono::seconds kAutoHide{20};
    static constexpr std::chrono::milliseconds kCheckEvery{250};
    static constexpr std::chrono::seconds kActedWindow{120};
    static constexpr int kShowsPerLaunch = 2;

    // `changed()`: the visible tip, the tips switch or `loaded` changed (and every 250 ms while a tip
    // shows).
signals:
    void activeSurfaceChanged();

private:
    struct Anchor
    {
        int handle = 0;
        AnchorResolver resolve;
    };

    void evaluate();
    void scheduleEvaluation();
    void onMixChanged();
    [[nodiscard]] bool eligible(const TutorialMoment &moment) const;
    [[nodiscard]] bool mayShowNow(const TutorialMoment &moment, bool quiet) const;
    [[nodiscard]] std::optional<QRectF> resolveAnchor(const QString &momentId) const;
    void sweepPreempted();
    void show(const TutorialMoment &moment);
    void hide();
    void onCheck();
    void writeLine(const QString &line);
    [[nodiscard]] QString lineFor(const char *verb, const TutorialMoment &moment, bool withAfter) const;
    [[nodiscard]] bool inQuietWindow() const;

    Inputs m_inputs;
    Clock &m_clock;
    Preferences *m_preferences = nullptr; ///< set by `load`
    bool m_loaded = false;
    bool m_tipsEnabled = true;
    int m_sessionCount = 0;
    std::map<QString, QString> m_outcomes; ///< by preference key
    std::map<QString, int> m_gestureCounts;
    std::map<QString, std::vector<Anchor>> m_anchors;
    int m_nextHandle = 1;
    std::set<QString> m_loggedLines;
    std::optional<QString> m_activeSurface;
    const TutorialMoment *m_visible = nullptr;
    const TutorialMoment *m_lastShown = nullptr;
    std::optional<WallTime> m_lastShownAt;
    int m_showsThisSession = 0;
    std::optional<WallTime> m_quietUntil;
    std::optional<WallTime> m_playingSince;
    std::map<QString, WallTime> m_outrankedSince;
    std::unique_ptr<Timer> m_autoHide;
    std::unique_ptr<Timer> m_check;
    bool m_evaluateScheduled = false;
    bool m_disposed = false;
    QPointer<TutorialPrecedenceInputs> m_precedence;
    std::vector<QMetaObject::Connection> m_connections;
};
