#pragma once

#include <QString>

#include <boost/json/fwd.hpp>

#include <optional>

/// The host's refusal of a tracked gesture; each field is a non-empty text or absent.
struct TapRefusal
{
    std::optional<QString> code;
    std::optional<QString> laneBedReason;
    std::optional<QString> message;

    /// Reads `code`, `lane_bed_reason` and `message`; anything but a non-empty text is absent.
    [[nodiscard]] static TapRefusal fromReply(const boost::json::object &reply);
    /// "TapRefusal(code=…)", with ", lane_bed_reason=…" only when there is one.
    [[nodiscard]] QString toString() const;
    bool operator==(const TapRefusal &) const = default;
};
