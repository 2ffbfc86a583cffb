#pragma once

#include "kit/json.h"

#include <cstddef>
#include <optional>
#include <string>

/// The host's mix length limit as its engine state reports it.
struct MixLimitStatus
{
    int limit = 0;
    int compsegCount = 0;
    int lastIndex = 0;
    int playheadIndex = 0;
    int compsegsRemaining = 0;
    bool nearLimit = false;
    bool atLimit = false;
    bool atEnd = false;
    std::optional<std::string> playDisabledReason;
    std::optional<std::string> playDisabledMessage; // logged, never shown
    int nearLimitWindow = 0;

    /// None for a null value; an unreadable block is also none ("no limit reported") and is
    /// reported once as a warning under "mix_limit".
    [[nodiscard]] static std::optional<MixLimitStatus> fromWire(const json::value *value);
    [[nodiscard]] std::string text() const;
    bool operator==(const MixLimitStatus &) const = default;
};

struct MixLimitStatusHash
{
    std::size_t operator()(const MixLimitStatus &status) const;
};

/// What `MixLimitStatus::fromWire` makes of a block: the status, or why there is none (`defect`
/// is empty for a silent none).
struct MixLimitRead
{
    std::optional<MixLimitStatus> status;
    std::string defect;
};
[[nodiscard]] MixLimitRead readMixLimit(const json::value *value);

/// The host's report that reopening the last mix went wrong and a new mix was opened instead.
struct MixRestoreNotice
{
    std::optional<std::string> kind;
    std::string mixName;
    std::string message;
    std::optional<std::string> keptAs;
    std::optional<std::string> folder;
    std::optional<int> missingCount;

    [[nodiscard]] static std::optional<MixRestoreNotice> fromWire(const json::value *value);
    bool operator==(const MixRestoreNotice &) const = default;
};
