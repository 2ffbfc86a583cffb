#pragma once

#include "models/action_ack_outcome.h"
#include "models/mix/mix_status_records.h"

#include <QString>

#include <optional>

/// The line under the theme field: none, or a text shown grey (good) or in the error colour.
struct ThemeVerdict
{
    std::optional<QString> text;
    bool good = false;
    bool operator==(const ThemeVerdict &) const = default;
};

inline const QString kThemeSetVerdict = QStringLiteral("Theme set. The mix is rebuilding from here.");
inline const QString kThemeNoReplyVerdict = QStringLiteral("No reply from the host. The theme may not have applied.");

/// How the host's settled theme request reads ("applied", "dropped", "expired", "failed"; any other
/// outcome is a lost one).
[[nodiscard]] ThemeVerdict themeIntentVerdict(const QString &outcome, const QString &theme);
/// How the acknowledgement of a Set reads when it settles the request at once.
[[nodiscard]] ThemeVerdict themeAckVerdict(ActionAckOutcome outcome);

/// The hint above the theme field.
struct ThemeHelperFacts
{
    std::optional<QString> steeringEvidence;
    std::optional<QString> steeringSource;
    std::optional<QString> posture;
    std::optional<int> shortfallClips;
    std::optional<QString> shortfallReason;
    std::optional<QString> shortfallCode;
};
[[nodiscard]] QString themeHelperLine(const ThemeHelperFacts &facts);

/// The theme request the editor waits on the host for.
struct ThemeFollowState
{
    /// A Set the host answered "theme_deferred" and has not settled.
    std::optional<QString> deferredTheme;
    /// The pending theme of the status being followed, and its intent id.
    std::optional<QString> followedTheme;
    std::optional<int> followedId;
    ThemeVerdict verdict;
};

/// The status facts about the host's theme.
struct ThemeStatusFacts
{
    std::optional<QString> serverTheme;
    std::optional<QString> pendingTheme;
    std::optional<int> pendingThemeId;
    std::optional<ThemeIntentResult> intentResult;
};

struct ThemeFollowAnswer
{
    /// A theme request is still being decided.
    bool open = false;
    /// The field is to show this text (when its trimmed text differs).
    std::optional<QString> fieldText;
};

/// Follows a kept theme request through the status until the host settles it, then leaves the
/// verdict in `state`.
[[nodiscard]] ThemeFollowAnswer followKeptTheme(ThemeFollowState &state, const ThemeStatusFacts &status);
