#pragma once

#include "models/mix/saved_mix.h"

#include <QDateTime>
#include <QString>

#include <optional>

/// The age of a past moment: "just now" (under a minute, or in the future), "12 min ago", "5 h ago",
/// "3 d ago"; empty without a time. Whole units, fractions dropped.
[[nodiscard]] QString formatRelativeTime(const std::optional<QDateTime> &time, const QDateTime &now);

/// A saved mix's row subtitle: the age of its last use (else of its last change), its section count
/// and its theme, those present joined by " · "; empty when none is.
[[nodiscard]] QString savedMixSubtitle(const SavedMix &mix, const QDateTime &now);

/// The current mix card's line until the mix status was read once.
[[nodiscard]] QString currentMixCheckingText(bool checkingCatalog, int catalogCount);

/// The expert's length fact: "No sections yet", "1 section · 16 downbeats", "4 sections · 128
/// downbeats" (downbeats to the nearest whole number, halves away from zero).
[[nodiscard]] QString currentMixLengthText(int sectionCount, double totalDownbeats);

/// How the card's theme chip reads.
enum class ThemeChipLook { NoTheme, NotApplied, NoUsableSongs, Theme };

struct ThemeChip
{
    ThemeChipLook look = ThemeChipLook::NoTheme;
    QString label;
    /// Empty: no tooltip.
    QString tooltip;
};

/// What the engine reported about steering the mix by its theme.
struct ThemeFacts
{
    QString theme{};
    bool notApplied = false;
    QString steeringEvidence{};
    std::optional<int> shortfallClips{};
    std::optional<QString> shortfallReason{};
    std::optional<QString> shortfallCode{};
    std::optional<QString> posture{};
};

[[nodiscard]] ThemeChip themeChipFor(const ThemeFacts &facts);
/// The tutorial points at the theme chip only while no theme is set and the host can mash songs up.
[[nodiscard]] bool themeChipInvitesTutorial(const ThemeFacts &facts);
