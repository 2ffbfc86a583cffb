#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

enum class ThemedMode { Main, Vocals };

/// "main" or "vocals".
[[nodiscard]] QString themedModeWire(ThemedMode mode);

/// What the theme dialog answers.
struct ThemeFillRequest
{
    QString theme;
    ThemedMode mode = ThemedMode::Main;
    int count = 25;
    bool operator==(const ThemeFillRequest &) const = default;
};

inline constexpr int kThemeFillMaxCount = 500;

/// The song count typed in the dialog: a whole number from 1 to 500 once trimmed, else none.
[[nodiscard]] std::optional<int> themeFillCountOf(const QString &typed);

/// The sentence reporting a theme fill from the engine's counts and diagnostics.
[[nodiscard]] QString themeFillMessage(int added, const json::object *diagnostics, ThemedMode mode,
                                       std::optional<int> requested);

/// An engine number as an int: truncated, saturating at the int range; none for a non-number.
[[nodiscard]] std::optional<int> saturatedIntOf(const json::value *value);
