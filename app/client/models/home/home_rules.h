#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// The stage of the Home tab.
enum class HomeLifecycle { Live, FirstRun, Growing };
/// "HomeLifecycle.live" and so on.
[[nodiscard]] QString homeLifecycleText(HomeLifecycle lifecycle);

/// A mix is live, else there is nothing to mix (no pack supplies songs, and the engine asks for
/// onboarding or the library is known to be empty), else the library is growing.
[[nodiscard]] HomeLifecycle homeLifecycleFor(bool mixLive, bool packsSupplySongs, bool onboardingNeeded,
                                             bool readinessKnown, int libraryTotal);

/// Whether packs supply songs: from the mix status's playable count while the library is known to be
/// empty, else from an installed, enabled pack or a pack on the shelf.
[[nodiscard]] bool packsSupplySongsFor(bool readinessKnown, int libraryTotal, std::optional<int> playableCount,
                                       bool installedPackEnabled, bool shelfListsPack);

/// The card of the first-run body.
enum class HomeSetupCard { None, RemoteHostEmpty, Onboarding };
[[nodiscard]] HomeSetupCard homeSetupCardFor(bool remoteEngine, HomeLifecycle lifecycle, bool onboardingNeeded,
                                             bool unreachable);

/// The card at the top of the first column.
enum class HomeAttentionCard { None, HostUnreachable, Resume };
/// `onboardingFlagKnown`: the engine has said whether the library needs onboarding.
[[nodiscard]] HomeAttentionCard homeAttentionCardFor(bool remoteEngine, bool onboardingFlagKnown, bool unreachable,
                                                     int resumePending, bool onboardingNeeded);

/// The counts of the resume card.
struct ResumeCtaCounts
{
    std::optional<int> prepared;
    std::optional<int> total;
    std::optional<int> left;
    std::optional<int> strayFiles;
    bool operator==(const ResumeCtaCounts &) const = default;
};
/// `prepared` and `total` are the engine's library-resume counts.
[[nodiscard]] ResumeCtaCounts resumeCtaCounts(bool readinessKnown, std::optional<int> mainReady,
                                              std::optional<int> libraryTotal, bool readinessWarming,
                                              int resumePending, std::optional<int> prepared,
                                              std::optional<int> total);

struct ResumeCard
{
    enum class Icon { Sync, Play };
    QString title;
    QString body;
    Icon icon = Icon::Play;
    /// The "Resume" button instead of a chevron.
    bool resumeButton = false;
    bool operator==(const ResumeCard &) const = default;
};
[[nodiscard]] ResumeCard resumeCardFor(const ResumeCtaCounts &counts, bool processing, bool paused,
                                       const std::optional<QString> &pausedCode);
/// Why preparing paused, for the resume card.
[[nodiscard]] QString libraryPausedReasonText(const std::optional<QString> &code, std::optional<int> left);

/// The sentence for a "stop_catalog_processing" reply; a refusal is logged under "processing".
[[nodiscard]] QString stopProcessingMessage(const json::object &reply);
/// The reply latches the stop until the user starts preparing again.
[[nodiscard]] bool stopProcessingLatched(const json::object &reply);

/// The activity card's lines: the pool line first (when the admitted count is known), then at most
/// five event lines, newest first; events without a line are skipped.
[[nodiscard]] QStringList homeActivityLines(const std::vector<std::optional<QString>> &eventLines,
                                            std::optional<std::int64_t> admitted);

/// The sentence for a refused mix library action, logged under "mixLibrary".
[[nodiscard]] QString mixLibraryRefusalMessage(const json::object &reply, const QString &fallback,
                                               const QString &action);
/// The text above the saved mixes: the failure sentence, the store's notice, or none.
[[nodiscard]] std::optional<QString> mixLibraryLoadText(const std::optional<QString> &notice, bool failed);
/// The label a new mix is announced by: the trimmed name in straight quotes, or "a new mix".
[[nodiscard]] QString newMixLabel(const QString &trimmedName);
