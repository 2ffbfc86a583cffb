/*
 * Maps the wire words of a queued drop to enums and checks one queued entry. Two tables pair each
 * word with its enumerator, and one scan serves both word readers. The entry reader calls those
 * readers only as a check, then keeps nothing but the id. The text functions give other spellings,
 * such as "DropAnchor.plus2" where the wire has "plus_2", so their result cannot be fed back to
 * the readers.
 */
#include "models/mix/queued_drop.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, DropLane>, 2> kLanes = {{
    {"main", DropLane::Main},
    {"vocal", DropLane::Vocal},
}};
constexpr std::array<std::pair<std::string_view, DropAnchor>, 5> kAnchors = {{
    {"next_downbeat", DropAnchor::NextDownbeat},
    {"next_phrase_end", DropAnchor::NextPhraseEnd},
    {"plus_2", DropAnchor::Plus2},
    {"plus_4", DropAnchor::Plus4},
    {"plus_6", DropAnchor::Plus6},
}};

// Value has to be named by the caller, since it appears only in the return type and cannot be
// deduced. The match is exact: "Main" finds nothing.
template<class Table, class Value>
std::optional<Value> lookup(const Table &table, std::string_view wire)
{
    for (const auto &[word, value] : table) {
        if (word == wire)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<DropLane> dropLaneFromWire(std::string_view wire)
{
    return lookup<decltype(kLanes), DropLane>(kLanes, wire);
}

std::optional<DropAnchor> dropAnchorFromWire(std::string_view wire)
{
    return lookup<decltype(kAnchors), DropAnchor>(kAnchors, wire);
}

QString dropLaneText(DropLane lane)
{
    return lane == DropLane::Main ? QStringLiteral("DropLane.main") : QStringLiteral("DropLane.vocal");
}

QString dropAnchorText(DropAnchor anchor)
{
    switch (anchor) {
    case DropAnchor::NextDownbeat:
        return QStringLiteral("DropAnchor.nextDownbeat");
    case DropAnchor::NextPhraseEnd:
        return QStringLiteral("DropAnchor.nextPhraseEnd");
    case DropAnchor::Plus2:
        return QStringLiteral("DropAnchor.plus2");
    case DropAnchor::Plus4:
        return QStringLiteral("DropAnchor.plus4");
    case DropAnchor::Plus6:
        break;
    }
    return QStringLiteral("DropAnchor.plus6");
}

std::optional<QueuedDrop> QueuedDrop::fromJson(const json::object &entry)
{
    const auto dropId = jsonString(entry, "drop_id");
    const auto lane = jsonString(entry, "lane");
    const auto anchor = jsonString(entry, "anchor");
    // `clip_id` and `queued_at_ts_utc` only have to be text; the form of the time is not checked.
    if (!dropId || !jsonString(entry, "clip_id") || !lane || !anchor || !jsonString(entry, "queued_at_ts_utc"))
        return std::nullopt;
    if (!dropLaneFromWire(*lane) || !dropAnchorFromWire(*anchor))
        return std::nullopt;
    return QueuedDrop{toQString(*dropId)};
}
