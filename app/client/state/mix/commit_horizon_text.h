#pragma once

#include "state/mix/commit_horizon.h"

#include <QString>

#include <optional>

/// The notice's lines: the headline (the unknown sentence when the time cannot be told) and, in the
/// expert forms, the count of locked-in sections on a line of its own.
struct CommitHorizonText
{
    QString headline;
    bool unknown = false;
    std::optional<QString> detail;

    bool operator==(const CommitHorizonText &) const = default;
};

/// `plain` is the everyday panel's one line; `compact` the expert panel's line with the count in it.
[[nodiscard]] CommitHorizonText commitHorizonText(const CommitHorizon &horizon, bool plain, bool compact);
