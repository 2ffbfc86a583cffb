#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

/// The engine's verdict on one requested song.
struct RequestStatus
{
    QString status;
    QStringList reasons;
    std::optional<double> tempoGap;
    std::optional<std::int64_t> keySteps;
    std::optional<std::int64_t> segmentsUsed;
    std::optional<std::int64_t> segmentsTotal;

    [[nodiscard]] bool isBlocked() const { return status == u"blocked"; }
    [[nodiscard]] std::optional<QString> primaryReason() const;

    /// One entry of a section's `requests`; none when `status` is not text. Throws
    /// `std::runtime_error` when `detail` holds a `tempo_gap` that is not a number or a
    /// `mashable_with_current_main` that is not a bool, which fails the whole load.
    [[nodiscard]] static std::optional<RequestStatus> fromJson(const json::object &entry);

    bool operator==(const RequestStatus &) const = default;
};
