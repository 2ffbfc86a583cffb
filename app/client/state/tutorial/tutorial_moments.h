#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

/// What the conditions of the tips read of the tutorial controller.
class TutorialFacts
{
public:
    virtual ~TutorialFacts() = default;
    /// This launch's number, 1 on the first launch (0 before the load).
    [[nodiscard]] virtual int sessionCount() const = 0;
    [[nodiscard]] virtual bool serverPlaying() const = 0;
    /// Since the mix last turned to playing; zero while it does not play.
    [[nodiscard]] virtual std::chrono::milliseconds playingFor() const = 0;
    /// The connection class is host.
    [[nodiscard]] virtual bool canSteerMix() const = 0;
    [[nodiscard]] virtual bool mixExists() const = 0;
    [[nodiscard]] virtual bool playlistExists() const = 0;
    [[nodiscard]] virtual int gestureCount(const QString &gesture) const = 0;
    [[nodiscard]] virtual bool anchorVisible(const QString &momentId) const = 0;
    /// The moment was shown or preempted; ArgumentError "no such tutorial moment" for an unknown id.
    [[nodiscard]] virtual bool momentTaught(const QString &momentId) const = 0;
};

/// One tip: the control it explains (its anchor has the same id), where and when it may show, and
/// the gesture that proves the user knows it.
struct TutorialMoment
{
    QString id;
    int version = 1;
    QString surface;
    int tier = 1;
    QString gesture;
    QString text;
    bool showsInQuietWindow = false;
    std::function<bool(const TutorialFacts &)> condition;

    /// "tutorial_<id>_v<version>", where the moment's outcome is kept.
    [[nodiscard]] QString prefKey() const;
};

/// The thirteen tips in their order (the order breaks ties between equal tiers); built once.
[[nodiscard]] const std::vector<TutorialMoment> &tutorialMoments();
/// The moment with the id, or null.
[[nodiscard]] const TutorialMoment *tutorialMoment(const QString &id);
/// "tutorial_gesture_<gesture>_count".
[[nodiscard]] QString tutorialGestureCountKey(const QString &gesture);
/// The gesture ids whose counts the controller keeps: every moment's plus the four cue gestures.
[[nodiscard]] const std::vector<QString> &tutorialGestureIds();

/// The surface ids the shell reports.
inline const QString kSurfacePianoRoll = QStringLiteral("piano_roll");
inline const QString kSurfaceBrowse = QStringLiteral("browse");
inline const QString kSurfaceHome = QStringLiteral("home");
inline const QString kSurfaceRequests = QStringLiteral("Requests");
inline const QString kSurfaceSettings = QStringLiteral("settings");
