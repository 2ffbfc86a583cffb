/*
 * Turns JSON status replies and pushes into plain value records without ever failing the whole
 * reply: a field of the wrong type becomes an empty optional, a default or a skipped entry. The
 * record readers take blocks that may be null and reach into them through one shared lookup, so
 * absence needs no separate handling. Numbers bound for int fields pass through the clamping or
 * the range-checked reader before they are stored.
 */
#include "models/mix/mix_status_records.h"

#include "models/mix/mix_wire_error.h"

#include <limits>

namespace {

// Null in gives null out, so a missing block and a missing member look the same to the callers.
const json::object *memberObject(const json::object *obj, QLatin1String key)
{
    return obj ? jsonObject(*obj, std::string_view(key.data(), static_cast<std::size_t>(key.size()))) : nullptr;
}

} // namespace

std::optional<int> statusTruncatedInt(const json::object &obj, std::string_view key)
{
    // A count is bent to fit rather than dropped: 3.9 gives 3 and 1e12 gives the largest int.
    const auto number = jsonNumber(obj, key);
    return number ? std::optional<int>(truncateToInt(*number)) : std::nullopt;
}

std::optional<int> statusWholeInt(const json::object &obj, std::string_view key)
{
    const auto value = jsonInt(obj, key);
    // Checked before the cast, which would turn 3000000000 into a different number. Such a value
    // reads as absent, not clamped, because a clamped id could match another one.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<QStringList> statusStrings(const json::value *value)
{
    const auto *list = value ? value->if_array() : nullptr;
    if (!list)
        return std::nullopt;
    // A list without strings gives an empty list, which stays distinct from none: ["a", 1, "b"]
    // gives a and b, [1] gives an empty list.
    QStringList strings;
    for (const auto &entry : *list) {
        if (const auto *text = entry.if_string())
            strings.append(toQString(*text));
    }
    return strings;
}

PoolCollectionStatus PoolCollectionStatus::copyWith(const Changes &changes) const
{
    // An empty optional in the changes means "keep", so it cannot empty a field. That is why
    // emptying needs the separate clear flags below.
    PoolCollectionStatus next = *this;
    if (changes.playlistNames)
        next.playlistNames = changes.playlistNames;
    if (changes.poolLoaded)
        next.poolLoaded = changes.poolLoaded;
    if (changes.clipCount)
        next.clipCount = changes.clipCount;
    if (changes.rebuilding)
        next.rebuilding = *changes.rebuilding;
    if (changes.rebuildId)
        next.rebuildId = changes.rebuildId;
    // Only the counts go; their reports flags stay as they were, so a set flag beside an empty
    // count is a valid state.
    if (changes.clearExclusions) {
        next.hiddenExcluded.reset();
        next.instrumentalExcluded.reset();
    }
    // Must stay after the rebuildId assignment, since this order is what lets the clear win.
    if (changes.clearRebuildId)
        next.rebuildId.reset();
    return next;
}

PoolCollectionStatus PoolCollectionStatus::fromWire(const json::object *poolBlock, const json::object *collectionsBlock,
                                                    QLatin1String collection)
{
    const auto *pool = memberObject(poolBlock, collection);
    const auto *collections = memberObject(collectionsBlock, collection);
    PoolCollectionStatus result;
    // The presence of the key decides, not its type: a `playlists` that is not a list gives no
    // names and does not fall back to the pool's.
    if (collections && collections->contains("playlists"))
        result.playlistNames = statusStrings(jsonMember(*collections, "playlists"));
    else if (pool)
        result.playlistNames = statusStrings(jsonMember(*pool, "playlist_names"));
    // The names may already be filled from the collections block, so a result without a pool is
    // not necessarily blank.
    if (!pool)
        return result;
    result.unresolvedPlaylistNames = statusStrings(jsonMember(*pool, "unresolved_playlist_names"));
    result.poolLoaded = jsonBool(*pool, "pool_loaded");
    result.clipCount = statusTruncatedInt(*pool, "clip_count");
    result.hiddenExcluded = statusTruncatedInt(*pool, "hidden_excluded");
    result.instrumentalExcluded = statusTruncatedInt(*pool, "instrumental_excluded");
    // These flags test for the key alone: a `clip_count` holding text leaves clipCount empty but
    // sets reportsClipCount.
    result.reportsClipCount = pool->contains("clip_count");
    result.reportsHiddenExcluded = pool->contains("hidden_excluded");
    result.reportsInstrumentalExcluded = pool->contains("instrumental_excluded");
    result.rebuilding = jsonBool(*pool, "rebuilding") == true;
    result.rebuildId = jsonQString(*pool, "rebuild_id");
    return result;
}

QString MixQualityShortfall::logKey() const
{
    // All three values go in through one arg call, so a "%2" inside the label would not be
    // replaced in turn.
    return QStringLiteral("%1:%2/%3").arg(setLabel, QString::number(freshResident), QString::number(freshFloor));
}

std::vector<MixQualityShortfall> MixQualityShortfall::listFromWire(const json::object *pool)
{
    std::vector<MixQualityShortfall> shortfalls;
    for (const auto &lane : kPoolLanes) {
        const auto *entry = memberObject(pool, lane.collection);
        if (!entry)
            continue;
        const auto floor = jsonNumber(*entry, "fresh_floor");
        const auto resident = jsonNumber(*entry, "fresh_resident");
        // Both numbers are needed to judge a pool. A resident count equal to the floor is enough:
        // 12 of 12 is skipped, 3 of 12 goes on.
        if (!floor || !resident || *resident >= *floor)
            continue;
        const auto clips = jsonNumber(*entry, "clip_count");
        // Main with 40 clips and 0 unplayed is skipped here; with 0 clips, or no readable
        // clip_count, it is still reported.
        if (lane.collection == QLatin1String("main") && *resident == 0 && clips && *clips > 0)
            continue;
        shortfalls.push_back({lane.label, truncateToInt(*floor), truncateToInt(*resident)});
    }
    return shortfalls;
}

std::optional<ThemeIntentResult> ThemeIntentResult::fromWire(const json::value &value)
{
    const auto *obj = value.if_object();
    if (!obj)
        return std::nullopt;
    auto description = jsonQString(*obj, "description");
    auto outcome = jsonQString(*obj, "outcome");
    if (!description || !outcome)
        return std::nullopt;
    return ThemeIntentResult{statusWholeInt(*obj, "id"), *description, *outcome, jsonQString(*obj, "code")};
}

bool ThemeIntentResult::ends(const QString &forDescription, std::optional<int> forIntentId) const
{
    // With both ids known the description is not consulted, so the same text under ids 4 and 5
    // does not match.
    if (forIntentId && id)
        return *forIntentId == *id;
    return description == forDescription;
}

std::optional<ActivationProgress> ActivationProgress::fromPush(const json::object &push)
{
    auto phase = jsonQString(push, "phase");
    if (!phase || phase->isEmpty())
        return std::nullopt;
    return ActivationProgress{*phase, jsonQString(push, "activation_id"), jsonNumber(push, "elapsed_s")};
}

bool ActivationProgress::inFlight() const
{
    // The phase is kept as sent, so an unknown one counts as not in flight.
    return phase == QLatin1String("activating") || phase == QLatin1String("building");
}
