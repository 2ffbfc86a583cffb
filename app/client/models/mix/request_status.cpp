/*
 * Reads the engine's verdict on one requested song. Faults are treated in three ways: no status
 * text drops the entry, a malformed `tempo_gap` or mashable flag throws, and an unusable count is
 * just left absent.
 */
#include "models/mix/request_status.h"

#include <cmath>
#include <stdexcept>

namespace {

/// A number taken as an integer (a real is cut towards zero); anything else is none.
std::optional<std::int64_t> wholeNumber(const json::object &detail, std::string_view key)
{
    const json::value *v = jsonMember(detail, key);
    if (!v)
        return std::nullopt;
    if (const auto i = jsonAsInt(*v))
        return i;
    const auto d = jsonAsNumber(*v);
    // The limit lies just under 2^63 (about 9.22e18), because casting a real that is not finite or
    // does not fit the integer is undefined. Within it, -2.7 becomes -2.
    if (!d || !std::isfinite(*d) || std::abs(*d) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

} // namespace

std::optional<QString> RequestStatus::primaryReason() const
{
    if (reasons.isEmpty())
        return std::nullopt;
    return reasons.front();
}

std::optional<RequestStatus> RequestStatus::fromJson(const json::object &entry)
{
    const auto status = jsonQString(entry, "status");
    if (!status)
        return std::nullopt;
    RequestStatus out;
    out.status = *status;
    // The order is kept because the first reason is the primary one. Items that are not text are
    // turned into text, not refused.
    if (const json::array *reasons = jsonArray(entry, "reasons"))
        for (const json::value &r : *reasons)
            out.reasons.append(jsonValueText(r));
    if (const json::object *detail = jsonObject(entry, "detail")) {
        if (const json::value *gap = jsonMember(*detail, "tempo_gap"); gap && !gap->is_null()) {
            out.tempoGap = jsonAsNumber(*gap);
            if (!out.tempoGap)
                throw std::runtime_error("tempo_gap is not a number");
        }
        // The flag is checked but not stored; null passes as absent.
        if (const json::value *m = jsonMember(*detail, "mashable_with_current_main");
            m && !m->is_null() && !m->is_bool())
            throw std::runtime_error("mashable_with_current_main is not a bool");
        out.keySteps = wholeNumber(*detail, "key_steps");
        out.segmentsUsed = wholeNumber(*detail, "segments_used");
        out.segmentsTotal = wholeNumber(*detail, "segments_total");
    }
    return out;
}
