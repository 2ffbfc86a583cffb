#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// How the engine took a section-level edit.
enum class AffordanceStatus { Binding, Suggestion, Ignored, Error, Busy, TransportFailed };

/// "AffordanceStatus." and the value's name.
[[nodiscard]] QString affordanceStatusText(AffordanceStatus status);

/// The answer to a section-level edit such as switching to a secondary main.
struct AffordanceResult
{
    AffordanceStatus status = AffordanceStatus::Error;
    std::optional<QString> role;
    std::optional<QString> message;
    json::object raw;

    /// "success" binds, "suggestion" and "ignored" say so, anything else (also none) is an error;
    /// a `role` or `message` that is not text counts as absent.
    [[nodiscard]] static AffordanceResult fromResponse(const json::object &reply);
    /// The engine stayed busy; the raw map names the holder.
    [[nodiscard]] static AffordanceResult busy(const std::optional<QString> &heldBy);
    /// Nothing reached the engine, or the request failed on the way.
    [[nodiscard]] static AffordanceResult transportFailed();

    bool operator==(const AffordanceResult &) const = default;
};
