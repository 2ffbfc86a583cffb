#pragma once

#include "kit/json.h"
#include "state/host_scope.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MixStatusStore;

/// How the first-mix starter ended.
enum class FirstMixStart { Played, PlayNotSent, NotStarted, Cancelled };

/// The link's wait for a mix that is built enough, then Play.
struct PlayWhenReadyAsk
{
    std::function<bool()> isCancelled;
    double minSurplus = 3;
    std::chrono::milliseconds pollEvery{1'000};
    std::chrono::milliseconds timeout{90'000};
};

/// What the first-mix starter is handed: start the mix, announce it, then run the play step.
struct FirstMixStartAsk
{
    QStringList mainPlaylists;
    QStringList vocalPlaylists;
    /// Messages are keyed "<prefix>-start-error" and "<prefix>-started".
    QString messageKeyPrefix;
    QString logTag;
    bool announceBuilding = true;
    bool connected = false;
    /// Where the starter shows its messages; may be null.
    QPointer<QObject> messages;
    std::function<bool()> isCancelled;
    std::function<bool()> stillShown;
    /// "start_mix" with the two lanes' playlists.
    std::function<QCoro::Task<json::object>(QStringList mainPlaylists, QStringList vocalPlaylists)> startMix;
    /// Answers whether Play was sent.
    std::function<QCoro::Task<bool>()> playStep;
    /// Awaited once "start_mix" is accepted, before anything is shown; may be empty.
    std::function<QCoro::Task<>()> onStarted;
    /// Called after the start is announced and before the wait for play; may be empty.
    std::function<void()> onHandOff;
};

/// The link calls the intent makes; an empty one is treated as a call that could do nothing.
struct MixStartLinkCalls
{
    std::function<QCoro::Task<bool>(PlayWhenReadyAsk ask)> playWhenMixReady;
    std::function<QCoro::Task<json::object>(QStringList mainPlaylists, QStringList vocalPlaylists)> startMix;
    /// The first-mix starter of the mix screens.
    std::function<QCoro::Task<FirstMixStart>(FirstMixStartAsk ask)> startMixThenPlay;
};

/// Starting the first mix and playing it once it is built: at most one attempt at a time, which
/// the user can cancel; remembers that an attempt gave up, and cancels itself when the status shows
/// the mix playing. App lifetime, UI thread.
class MixStartIntent : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    explicit MixStartIntent(MixStatusStore &status, QObject *parent = nullptr);
    ~MixStartIntent() override;

    void setLinkCalls(MixStartLinkCalls calls) { m_calls = std::move(calls); }
    /// The mix screens' first-mix starter, handed over once they exist.
    void setFirstMixStarter(std::function<QCoro::Task<FirstMixStart>(FirstMixStartAsk ask)> starter)
    {
        m_calls.startMixThenPlay = std::move(starter);
    }

    /// A start-then-play or play-when-built attempt is in progress.
    [[nodiscard]] bool running() const { return m_run != nullptr; }
    [[nodiscard]] bool gaveUp() const { return m_gaveUp; }
    [[nodiscard]] const std::optional<QString> &gaveUpMixName() const { return m_gaveUpMixName; }

    /// Starts the first mix and plays it when built; nothing while an attempt runs. Completes when
    /// the attempt ends; a failure of the start or play step ends it without a give-up and reaches
    /// the caller.
    QCoro::Task<> startThenPlay(bool connected, QStringList mainPlaylists, QStringList vocalPlaylists,
                                QObject *messages = nullptr);
    /// Replaces a running attempt, waits until the mix is built enough and plays it: true when Play
    /// was sent, false when the wait ran out, none when this attempt was cancelled or replaced.
    QCoro::Task<std::optional<bool>> playWhenBuilt(bool replacesMix = false,
                                                   std::optional<QString> replacedMixName = std::nullopt);
    void cancel();
    void clearGaveUp();
    void resetForNewHost() override;
    /// No notifications afterwards; a running attempt is cancelled.
    void dispose();

signals:
    void changed();

private:
    struct Run
    {
        bool cancelled = false;
        bool replacesMix = false;
        std::optional<QString> replacedMixName;
        bool waitsForReplacement = false;
    };

    void notify();
    void setGaveUp(bool gaveUp);
    [[nodiscard]] bool showsNewMix(const Run &run) const;
    [[nodiscard]] bool isCurrent(const std::shared_ptr<Run> &run) const { return m_run == run && !run->cancelled; }
    void onStatusChanged();
    QCoro::Task<bool> playStep(std::shared_ptr<Run> run);
    static QCoro::Task<bool> playStepOf(QPointer<MixStartIntent> self, std::shared_ptr<Run> run);

    MixStatusStore &m_status;
    QMetaObject::Connection m_watch;
    MixStartLinkCalls m_calls;
    std::shared_ptr<Run> m_run;
    bool m_gaveUp = false;
    std::optional<QString> m_gaveUpMixName;
    bool m_disposed = false;
};
