/*
 * Reads the engine's mix limit block and its restore notice from JSON. readMixLimit does the
 * parsing without logging and returns a status, a defect text or, for an absent block, neither;
 * MixLimitStatus::fromWire wraps it, logs a defect and hands on the status. Three numbers are
 * required and the other fields have fallbacks. A restore notice is dropped without a log entry
 * when it cannot be shown.
 */
#include "models/mix/mix_limit_status.h"

#include "models/mix/mix_wire_error.h"
#include "kit/log/app_log.h"

#include <functional>
#include <limits>

namespace {

// Used for the defect text, where a missing key and a null one both show as "null".
const char *typeNameOrNull(const json::object &map, std::string_view key)
{
    const auto *v = map.if_contains(key);
    return v ? jsonTypeName(*v) : "null";
}

std::optional<int> truncatedNumber(const json::object &map, std::string_view key)
{
    if (const auto d = jsonNumber(map, key))
        return truncateToInt(*d);
    return std::nullopt;
}

bool exactlyTrue(const json::object &map, std::string_view key)
{
    return jsonBool(map, key).value_or(false);
}

// Keeps an empty string as a value, unlike nonEmptyString below, so an empty reason stays distinct
// from no reason.
std::optional<std::string> stringOrNone(const json::object &map, std::string_view key)
{
    if (const auto s = jsonString(map, key))
        return std::string(*s);
    return std::nullopt;
}

std::optional<std::string> nonEmptyString(const json::object &map, std::string_view key)
{
    const auto s = jsonString(map, key);
    if (!s || s->empty())
        return std::nullopt;
    return std::string(*s);
}

void logDefect(const std::string &detail)
{
    AppLog::w(QStringLiteral("mix_limit"),
              QStringLiteral("the host sent a mix_limit block this build cannot read (%1) — treating it as "
                             "\"no limit reported\". The near-limit bar will stay down and Play will stay "
                             "enabled; this is a payload defect, not an older host.")
                  .arg(QString::fromStdString(detail)));
}

// The old seed is shifted into each step, so the order of calls matters and two equal neighbouring
// fields do not cancel out as they would with a bare xor.
template<class T>
void combine(std::size_t &seed, const T &value)
{
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

MixLimitRead readMixLimit(const json::value *value)
{
    // An absent block is no defect: the defect text stays empty and fromWire logs nothing.
    if (!value || value->is_null())
        return {};
    const auto *map = value->if_object();
    if (!map)
        return {std::nullopt, std::string("not a map: ") + jsonTypeName(*value)};
    const auto limit = jsonNumber(*map, "limit");
    const auto count = jsonNumber(*map, "compseg_count");
    const auto last = jsonNumber(*map, "last_index");
    // One bad number rejects the block, and the detail names the types of all three. A block
    // without `limit` starts with "limit=null".
    if (!limit || !count || !last) {
        return {std::nullopt, std::string("limit=") + typeNameOrNull(*map, "limit")
                                  + " compseg_count=" + typeNameOrNull(*map, "compseg_count")
                                  + " last_index=" + typeNameOrNull(*map, "last_index")};
    }
    MixLimitStatus s;
    s.limit = truncateToInt(*limit);
    s.compsegCount = truncateToInt(*count);
    s.lastIndex = truncateToInt(*last);
    const auto playhead = truncatedNumber(*map, "playhead_index");
    s.playheadIndex = playhead.value_or(0);
    // A count that was sent wins. Otherwise it is the last index minus the playhead: 9 and 4 give
    // 5, and with no playhead 9 stays 9. A playhead beyond the last index gives a negative count.
    // Subtracting as doubles avoids int overflow for extreme values.
    if (const auto remaining = truncatedNumber(*map, "compsegs_remaining"))
        s.compsegsRemaining = *remaining;
    else
        s.compsegsRemaining = truncateToInt(static_cast<double>(s.lastIndex) - playhead.value_or(0));
    s.nearLimit = exactlyTrue(*map, "near_limit");
    s.atLimit = exactlyTrue(*map, "at_limit");
    s.atEnd = exactlyTrue(*map, "at_end");
    s.playDisabledReason = stringOrNone(*map, "play_disabled_reason");
    s.playDisabledMessage = stringOrNone(*map, "play_disabled_message");
    s.nearLimitWindow = truncatedNumber(*map, "near_limit_window").value_or(0);
    return {s, {}};
}

std::optional<MixLimitStatus> MixLimitStatus::fromWire(const json::value *value)
{
    auto read = readMixLimit(value);
    // A read with a defect carries no status, so after logging the caller gets nothing, the same
    // as for an absent block.
    if (!read.defect.empty())
        logDefect(read.defect);
    return read.status;
}

std::string MixLimitStatus::text() const
{
    return "MixLimitStatus(limit: " + std::to_string(limit) + ", count: " + std::to_string(compsegCount)
           + ", remaining: " + std::to_string(compsegsRemaining) + ", near: " + (nearLimit ? "true" : "false")
           + ", atEnd: " + (atEnd ? "true" : "false") + ")";
}

std::size_t MixLimitStatusHash::operator()(const MixLimitStatus &s) const
{
    std::size_t seed = 0;
    combine(seed, s.limit);
    combine(seed, s.compsegCount);
    combine(seed, s.lastIndex);
    combine(seed, s.playheadIndex);
    combine(seed, s.compsegsRemaining);
    combine(seed, s.nearLimit);
    combine(seed, s.atLimit);
    combine(seed, s.atEnd);
    // The marker begins with a control character, so absent text is hashed differently from an
    // empty string or the plain word "none".
    combine(seed, s.playDisabledReason.value_or(std::string("\x01none")));
    combine(seed, s.playDisabledMessage.value_or(std::string("\x01none")));
    combine(seed, s.nearLimitWindow);
    return seed;
}

std::optional<MixRestoreNotice> MixRestoreNotice::fromWire(const json::value *value)
{
    const auto *map = value ? value->if_object() : nullptr;
    if (!map)
        return std::nullopt;
    auto mixName = nonEmptyString(*map, "mix_name");
    auto message = nonEmptyString(*map, "message");
    // Both texts are required and must be non-empty; the remaining fields may be missing without
    // losing the notice.
    if (!mixName || !message)
        return std::nullopt;
    MixRestoreNotice notice;
    notice.kind = nonEmptyString(*map, "kind");
    notice.mixName = std::move(*mixName);
    notice.message = std::move(*message);
    notice.keptAs = nonEmptyString(*map, "kept_as");
    notice.folder = nonEmptyString(*map, "folder");
    // The range is checked before narrowing to int, so -1 or a count above the int maximum leaves
    // the field's default in place and does not wrap.
    if (const auto count = jsonInt(*map, "missing_count");
        count && *count >= 0 && *count <= std::numeric_limits<int>::max())
        notice.missingCount = static_cast<int>(*count);
    return notice;
}
