#pragma once

#include "kit/json.h"
#include "models/library/clip_query.h"
#include "models/mix/saved_mix.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>

class MixStatusStore;
class PlaylistStore;

// The decisions of starting a mix from a choice of playlists, apart from the screens that ask.

/// The status readers: each none when no status store is given. None of them listens.
[[nodiscard]] std::optional<QString> mixNameOrNull(const MixStatusStore *status);
[[nodiscard]] std::optional<bool> mixIsPlayingOrNull(const MixStatusStore *status);
[[nodiscard]] std::optional<bool> mixHasTimelineOrNull(const MixStatusStore *status);
[[nodiscard]] std::optional<bool> mixRunningOrNull(const MixStatusStore *status);

/// What the launcher knows of the open mix.
struct OpenMixFacts
{
    bool running = false;
    bool hasTimeline = false;
    /// Running, or a timeline that plays: a start would replace something the user hears or sees.
    bool live = false;
    bool operator==(const OpenMixFacts &) const = default;
};
/// An unknown running flag counts as false; an unknown timeline as whatever running is.
[[nodiscard]] OpenMixFacts openMixFacts(std::optional<bool> running, std::optional<bool> hasTimeline,
                                        std::optional<bool> playing);

/// The thin-vocals check runs only for one main playlist without an explicit vocals list.
[[nodiscard]] bool thinVocalsCheckRuns(const QStringList &mainPlaylists, const std::optional<QStringList> &vocals);
/// Thin when a known count is below 5; none when the engine must be asked.
[[nodiscard]] std::optional<bool> thinFromSongCount(std::optional<std::int64_t> songCount);
/// The count of the playlist's mix-ready songs that may sing.
[[nodiscard]] ClipQuery thinVocalsQuery(const QString &playlist);
/// Thin only when the reply is "ok" with an integer `total_matched` below 5.
[[nodiscard]] bool thinFromQueryReply(const json::object &reply);

/// The open-mix sheet's answer.
enum class MixWhileLive { StartFresh, BlendOver };

/// The vocals list a start sends: the explicit one, else everything when widened, else the main list.
[[nodiscard]] QStringList vocalsToSend(const QStringList &mainPlaylists, const std::optional<QStringList> &vocals,
                                       bool widen);

enum class MixRequestKind { StartMix, RebuildMix, RebuildMixWithSeed };
[[nodiscard]] MixRequestKind mixRequestFor(bool hasSeed, bool live);

/// What writing a selection into the two lanes came to.
enum class SelectionWrite { Applied, MainOnly, Refused };
/// Writes the lanes: both from the main list when no vocals selection applies, else main then
/// vocals, rolling the main lane back (keeping the vocals failure for the snack) when vocals fail.
QCoro::Task<SelectionWrite> applySelection(PlaylistStore &store, QStringList mainPlaylists,
                                           std::optional<QStringList> vocalPlaylists, bool widen);
/// The snack of a write that did not apply; the store's failure, else "Try again.", is the cause.
[[nodiscard]] QString selectionWriteText(SelectionWrite result, const QString &label,
                                         const std::optional<QString> &failure);

/// A short notice as the launcher shows it.
struct LaunchNotice
{
    QString text;
    QString key;
    std::chrono::milliseconds duration{4000};
    bool operator==(const LaunchNotice &) const = default;
};

/// How a start request's reply reads.
struct StartReplyReading
{
    enum class Kind { AlreadyRunning, Started, Refused };
    Kind kind = Kind::Refused;
    /// None for a refusal: the link's refusal wording applies.
    std::optional<LaunchNotice> notice;
};
[[nodiscard]] StartReplyReading readStartReply(const json::object &reply, const QString &label,
                                               const std::optional<OpenerSeed> &seed);
[[nodiscard]] LaunchNotice blendStartedNotice(const QString &label);
[[nodiscard]] LaunchNotice playTimeoutNotice();

/// The list a rebuild restates for a lane: the known pool, else the empty "leave it alone" list
/// (logged, since it is a guess the engine resolves).
[[nodiscard]] QStringList poolRestatementFor(const std::optional<QStringList> &pool, const QString &lane);

/// The mix button's hover text and whether it can be pressed.
[[nodiscard]] QString mixButtonTooltip(const QString &label, const std::optional<QString> &tooltip,
                                       const std::optional<OpenerSeed> &seed, std::optional<std::int64_t> songCount);
[[nodiscard]] bool mixButtonEnabled(std::optional<std::int64_t> songCount, bool busy);

/// The texts of the open-mix and rebuild-from-song sheets.
[[nodiscard]] QString nowOrBlendTitle(const QString &mixName);
[[nodiscard]] QString startFreshSubtitle(const QString &mixName);
[[nodiscard]] QString blendSubtitle(bool playing);
[[nodiscard]] QString rebuildFromSongBody(bool hasTimeline, bool startsPlaying);
