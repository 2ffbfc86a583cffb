#pragma once

#include "kit/json.h"
#include "models/mix/request_status.h"

#include <QString>

#include <optional>

/// One fulfilled request of a section's `fulfilled` list; read, checked and not kept.
struct FulfilledRequest
{
    QString clipId;
    std::optional<QString> title;
    std::optional<double> fulfilledAt;

    /// None without a text `clip_id`. Throws `std::runtime_error` for a `title` that is not text.
    [[nodiscard]] static std::optional<FulfilledRequest> fromJson(const json::object &entry);
    bool operator==(const FulfilledRequest &) const = default;
};

/// A "request_event" push of a fulfilled request.
struct RequestFulfilledEvent
{
    QString lane;
    QString clipId;
    std::optional<double> fulfilledAt;
    bool operator==(const RequestFulfilledEvent &) const = default;
};

/// The badge of one request's status: its text and whether it warns.
struct RequestBadgeCopy
{
    QString text;
    bool warning = false;
    bool operator==(const RequestBadgeCopy &) const = default;
};

/// The one table of request badges; none when the status needs no badge.
[[nodiscard]] std::optional<RequestBadgeCopy> requestBadgeCopy(const RequestStatus &status);
