#include "state/mix/mix_status.h"

#include "generated/product_copy.h"
#include "models/mix/mix_wire_error.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

const QString kMain = QStringLiteral("main");
const QString kVocals = QStringLiteral("vocals");

struct Lane
{
    const QString &collection;
    const char *label;
};
const std::array<Lane, 2> kLanes = {Lane{kMain, "Main"}, Lane{kVocals, "Vocals"}};

[[noreturn]] void wrongType(std::string_view path, const char *expected, const json::value &found)
{
    throw MixStatusWireError(std::string(path) + " is not " + expected + " or null (got " + jsonTypeName(found) + ")");
}

std::optional<QString> strictString(const json::object &obj, std::string_view key, std::string_view path)
{
    const auto *value = jsonMember(obj, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto *text = value->if_string())
        return toQString(*text);
    wrongType(path, "a string", *value);
}

std::optional<double> strictNumber(const json::object &obj, std::string_view key, std::string_view path)
{
    const auto *value = jsonMember(obj, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto number = jsonAsNumber(*value))
        return number;
    wrongType(path, "a number", *value);
}

/// A number truncated toward zero as an int field takes it; none for anything else.
std::optional<int> truncatedInt(const json::value *value)
{
    const auto number = value ? jsonAsNumber(*value) : std::nullopt;
    return number ? std::optional<int>(truncateToInt(*number)) : std::nullopt;
}

std::optional<int> truncatedInt(const json::object &obj, std::string_view key)
{
    return truncatedInt(jsonMember(obj, key));
}

/// An integer that fits an int; reals (even 2.0) are not integers.
std::optional<int> wholeInt(const json::object &obj, std::string_view key)
{
    const auto value = jsonInt(obj, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<QStringList> stringsOf(const json::value *value)
{
    const auto *list = value ? value->if_array() : nullptr;
    if (!list)
        return std::nullopt;
    QStringList strings;
    for (const auto &entry : *list) {
        if (const auto *text = entry.if_string())
            strings.append(toQString(*text));
    }
    return strings;
}

std::optional<QString> oneOf(const json::object &obj, std::string_view key, std::initializer_list<const char *> words)
{
    const auto text = jsonString(obj, key);
    if (!text)
        return std::nullopt;
    for (const char *word : words) {
        if (*text == word)
            return toQString(*text);
    }
    return std::nullopt;
}

std::optional<QString> nonEmptyString(const json::object &obj, std::string_view key)
{
    auto text = jsonQString(obj, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

const json::object *memberObject(const json::object *obj, const QString &key)
{
    return obj ? jsonObject(*obj, key.toStdString()) : nullptr;
}

/// Writes `key` as "render <name>=<key>" unless it repeats the last one, or it is the first key since
/// the last reset and says there is nothing to report.
void writeDeduplicated(std::optional<QString> &last, const QString &key, const char *name,
                       const TelemetryWriter &telemetry)
{
    if (last == key)
        return;
    const bool first = !last.has_value();
    last = key;
    if (first && key == QLatin1String("none"))
        return;
    if (telemetry)
        telemetry(QStringLiteral("render %1=%2").arg(QLatin1String(name), key));
}

/// Follows a theme the host deferred until a reply settles it, or gives it up on the third without news.
void foldKeptTheme(MixStatus &status)
{
    if (!status.keptThemeDescription)
        return;
    const QString &kept = *status.keptThemeDescription;
    const bool settled = status.pendingThemeDescription.has_value()
                         || (status.themeIntentResult && status.themeIntentResult->ends(kept, status.keptThemeIntentId))
                         || (!status.keptThemeIntentId && status.themeDescription == kept);
    if (settled) {
        status.keptThemeDescription.reset();
        status.keptThemeIntentId.reset();
        return;
    }
    if (++status.keptThemeChecks > 2) {
        status.themeIntentResult = ThemeIntentResult{status.keptThemeIntentId, kept, QStringLiteral("lost"), {}};
        status.keptThemeDescription.reset();
        status.keptThemeIntentId.reset();
    }
}

void readTheme(MixStatus &status, const json::object &theme)
{
    status.themeDescription = strictString(theme, "description", "theme.description").value_or(QString());
    status.pendingThemeDescription = jsonQString(theme, "pending_description");
    status.pendingThemeId = wholeInt(theme, "pending_id");
    status.themeIntentResult = std::nullopt;
    if (const auto *result = jsonMember(theme, "intent_result"))
        status.themeIntentResult = ThemeIntentResult::fromWire(*result);
    foldKeptTheme(status);
    status.embeddingFailed = jsonBool(theme, "embedding_failed");
    status.embeddingFailureReason = status.embeddingFailed == true ? strictString(theme, "embedding_failure_reason",
                                                                                  "theme.embedding_failure_reason")
                                                                   : std::nullopt;
    status.steeringEvidence = oneOf(theme, "steering_evidence", {"none", "partial", "full"});
    status.steeringSource = oneOf(theme, "steering_source", {"canonical", "local", "mixed", "none"});
    status.shortfallClips = truncatedInt(theme, "shortfall_clips");
    status.shortfallReason = nonEmptyString(theme, "shortfall_reason");
    status.shortfallCode = nonEmptyString(theme, "shortfall_code");
}

PoolCollectionStatus readPool(const json::object *pool, const json::object *collections)
{
    PoolCollectionStatus result;
    if (collections && collections->contains("playlists"))
        result.playlistNames = stringsOf(jsonMember(*collections, "playlists"));
    else if (pool)
        result.playlistNames = stringsOf(jsonMember(*pool, "playlist_names"));
    if (!pool)
        return result;
    result.unresolvedPlaylistNames = stringsOf(jsonMember(*pool, "unresolved_playlist_names"));
    result.poolLoaded = jsonBool(*pool, "pool_loaded");
    result.clipCount = truncatedInt(*pool, "clip_count");
    result.hiddenExcluded = truncatedInt(*pool, "hidden_excluded");
    result.instrumentalExcluded = truncatedInt(*pool, "instrumental_excluded");
    result.reportsClipCount = pool->contains("clip_count");
    result.reportsHiddenExcluded = pool->contains("hidden_excluded");
    result.reportsInstrumentalExcluded = pool->contains("instrumental_excluded");
    result.rebuilding = jsonBool(*pool, "rebuilding") == true;
    result.rebuildId = jsonQString(*pool, "rebuild_id");
    return result;
}

std::optional<QStringList> &lanePlaylistNames(MixStatus &status, const QString &collection)
{
    return collection == kMain ? status.mainPlaylistNames : status.vocalsPlaylistNames;
}

QString missingPlaylistsKey(const MixStatus &status)
{
    QStringList parts;
    for (const auto &lane : kLanes) {
        const auto pool = status.poolFor(lane.collection);
        if (pool.unresolvedPlaylistNames && !pool.unresolvedPlaylistNames->isEmpty())
            parts.append(QLatin1String(lane.label) + u':' + pool.unresolvedPlaylistNames->join(u'|'));
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u',');
}

void readGeneration(MixStatus &status, const json::object &generation, const TelemetryWriter &telemetry)
{
    const bool running = jsonBool(generation, "mix_running") == true;
    if (running != status.mixRunning && telemetry)
        telemetry(QStringLiteral("render mix_running=") + boolText(running));
    status.mixRunning = running;
    status.generating = jsonBool(generation, "generating") == true;
    status.surplus = truncatedInt(generation, "surplus");
    status.surplusTarget = truncatedInt(generation, "surplus_target");
    if (const auto *refusal = jsonObject(generation, "start_refusal")) {
        status.startRefusalMessage = strictString(*refusal, "message", "generation.start_refusal.message");
        status.startRefusalError = strictString(*refusal, "error", "generation.start_refusal.error");
        status.startRefusalReady = wholeInt(*refusal, "ready");
        status.startRefusalRequired = wholeInt(*refusal, "required");
    } else {
        status.startRefusalMessage.reset();
        status.startRefusalError.reset();
        status.startRefusalReady.reset();
        status.startRefusalRequired.reset();
    }
    const auto playable = wholeInt(generation, "playable_count");
    status.playableCount = playable && *playable >= 0 ? playable : std::nullopt;
}

void readAudio(MixStatus &status, const json::object &audio)
{
    status.streamOpen = jsonBool(audio, "stream_open");
    status.streamDead = jsonBool(audio, "stream_dead");
    status.audioOutputDegraded = jsonBool(audio, "audio_output_degraded");
    status.audioState = oneOf(audio, "audio_state", {"ready", "parked", "waking", "lost"});
    const auto waking = jsonNumber(audio, "audio_waking_seconds");
    status.audioWakingSeconds = waking && *waking >= 0 ? waking : std::nullopt;
}

std::vector<MixQualityShortfall> qualityShortfallsOf(const json::object *pool)
{
    std::vector<MixQualityShortfall> shortfalls;
    for (const auto &lane : kLanes) {
        const auto *entry = memberObject(pool, lane.collection);
        if (!entry)
            continue;
        const auto floor = jsonNumber(*entry, "fresh_floor");
        const auto resident = jsonNumber(*entry, "fresh_resident");
        if (!floor || !resident || *resident >= *floor)
            continue;
        // A main pool that has songs but none unplayed is the ordinary end of a long mix, not a shortfall.
        const auto clips = jsonNumber(*entry, "clip_count");
        if (lane.collection == kMain && *resident == 0 && clips && *clips > 0)
            continue;
        shortfalls.push_back({QLatin1String(lane.label), truncateToInt(*floor), truncateToInt(*resident)});
    }
    return shortfalls;
}

QString quoted(const QStringList &names)
{
    QStringList wrapped;
    for (const auto &name : names)
        wrapped.append(u'\'' + name + u'\'');
    return wrapped.join(QStringLiteral(", "));
}

} // namespace

PoolCollectionStatus PoolCollectionStatus::copyWith(const Changes &changes) const
{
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
    if (changes.clearExclusions) {
        next.hiddenExcluded.reset();
        next.instrumentalExcluded.reset();
    }
    if (changes.clearRebuildId)
        next.rebuildId.reset();
    return next;
}

QString MixQualityShortfall::logKey() const
{
    return QStringLiteral("%1:%2/%3").arg(setLabel).arg(freshResident).arg(freshFloor);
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
    return ThemeIntentResult{wholeInt(*obj, "id"), *description, *outcome, jsonQString(*obj, "code")};
}

bool ThemeIntentResult::ends(const QString &forDescription, std::optional<int> forIntentId) const
{
    if (forIntentId && id)
        return *forIntentId == *id;
    return description == forDescription;
}

bool ActivationProgress::inFlight() const
{
    return phase == QLatin1String("activating") || phase == QLatin1String("building");
}

PoolCollectionStatus MixStatus::poolFor(const QString &collection) const
{
    const auto it = pools.find(collection);
    return it == pools.end() ? PoolCollectionStatus{} : it->second;
}

bool markMixStatusUnavailable(MixStatus &status)
{
    if (status.statusUnavailable)
        return false;
    status.statusUnavailable = true;
    return true;
}

bool applyPlayingFlag(MixStatus &status, std::optional<bool> playing, const TelemetryWriter &telemetry)
{
    if (playing == status.isPlaying)
        return false;
    if (playing && telemetry)
        telemetry(QStringLiteral("render is_playing=") + boolText(*playing));
    status.isPlaying = playing;
    return true;
}

void applyMixStatusReply(MixStatus &status, const json::object &reply, const TelemetryWriter &telemetry)
{
    if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
        markMixStatusUnavailable(status);
        return;
    }
    status.statusUnavailable = false;
    status.hasStatus = true;

    status.mixName = strictString(reply, "mix_name", "mix_name");
    status.compsegCount = truncateToInt(strictNumber(reply, "compseg_count", "compseg_count").value_or(0));
    status.totalDownbeats = strictNumber(reply, "total_downbeats", "total_downbeats").value_or(0);
    if (const auto *theme = jsonObject(reply, "theme"))
        readTheme(status, *theme);

    static const json::value kNull;
    const auto *eligible = jsonMember(reply, "eligible");
    status.tierExclusions = TierExclusionStages::fromWire(eligible ? *eligible : kNull);
    status.residency = EligibleResidency::fromWire(eligible ? *eligible : kNull);

    const auto *pool = jsonObject(reply, "pool");
    const auto *collections = jsonObject(reply, "collections");
    for (const auto &lane : kLanes) {
        auto next = readPool(memberObject(pool, lane.collection), memberObject(collections, lane.collection));
        lanePlaylistNames(status, lane.collection) = next.playlistNames;
        status.pools[lane.collection] = std::move(next);
    }
    writeDeduplicated(status.lastMissingPlaylistsKey, missingPlaylistsKey(status), "missing_playlists", telemetry);

    if (const auto *generation = jsonObject(reply, "generation"))
        readGeneration(status, *generation, telemetry);

    // The mix limit screens use is the engine state's; this read only reports a block it cannot read.
    if (const auto *limit = jsonMember(reply, "mix_limit"))
        (void)MixLimitStatus::fromWire(limit);
    status.mixRestore = MixRestoreNotice::fromWire(jsonMember(reply, "mix_restore"));

    if (const auto *playback = jsonObject(reply, "playback")) {
        status.engineReachable = jsonBool(*playback, "engine_reachable") == true;
        applyPlayingFlag(status, jsonBool(*playback, "is_playing"), telemetry);
        status.playheadDownbeat
            = strictNumber(*playback, "playhead_downbeat", "playback.playhead_downbeat").value_or(0);
    }
    if (const auto *audio = jsonObject(reply, "audio"))
        readAudio(status, *audio);
    if (const auto *warm = jsonObject(reply, "warm"))
        status.warmPhase = strictString(*warm, "warm_phase", "warm.warm_phase");

    status.qualityShortfalls = qualityShortfallsOf(pool);
    QStringList supplyKeys;
    for (const auto &shortfall : status.qualityShortfalls)
        supplyKeys.append(shortfall.logKey());
    writeDeduplicated(status.lastQualitySupplyKey,
                      supplyKeys.isEmpty() ? QStringLiteral("none") : supplyKeys.join(u','), "quality_supply",
                      telemetry);
}

StatusPushOutcome applyPoolChangedPush(MixStatus &status, const json::object &push)
{
    const auto collection = jsonQString(push, "collection");
    if (collection != kMain && collection != kVocals)
        return {};
    const auto old = status.poolFor(*collection);
    const auto phase = jsonQString(push, "phase").value_or(QString());
    const auto rebuildId = jsonQString(push, "rebuild_id");
    const bool rebuildingPhase = phase == QLatin1String("rebuilding");

    if (!rebuildingPhase && old.rebuildId && rebuildId && *rebuildId != *old.rebuildId) {
        return {false, StatusLogNote{StatusLogNote::Level::Debug,
                                     QStringLiteral("ignoring stale pool_changed for %1 (rebuild_id=%2, in flight=%3)")
                                         .arg(*collection, *rebuildId, *old.rebuildId)}};
    }

    StatusPushOutcome outcome{true, {}};
    const auto names = stringsOf(jsonMember(push, "playlist_names"));
    const auto count = truncatedInt(push, "new_count");
    PoolCollectionStatus::Changes changes;
    if (rebuildingPhase) {
        if (old.rebuildId && rebuildId && *rebuildId != *old.rebuildId) {
            outcome.note = StatusLogNote{
                StatusLogNote::Level::Debug,
                QStringLiteral(
                    "pool rebuild %1 for %2 superseded in flight by %3 — the block now follows the newer rebuild")
                    .arg(*old.rebuildId, *collection, *rebuildId)};
        }
        changes.rebuilding = true;
        changes.rebuildId = rebuildId;
    } else if (phase == QLatin1String("superseded") || phase == QLatin1String("failed")) {
        changes.rebuilding = false;
        changes.clearRebuildId = true;
    } else {
        changes.playlistNames = names;
        changes.clipCount = count;
        changes.clearExclusions = true;
        if (phase == QLatin1String("swapped") || phase == QLatin1String("admitted")) {
            changes.poolLoaded = true;
            changes.rebuilding = false;
            changes.clearRebuildId = true;
        }
    }
    PoolCollectionStatus next = old.copyWith(changes);
    const bool namesFollow = !rebuildingPhase && phase != QLatin1String("superseded")
                             && phase != QLatin1String("failed");
    if (namesFollow && names)
        lanePlaylistNames(status, *collection) = names;
    status.pools[*collection] = std::move(next);
    return outcome;
}

StatusPushOutcome applyActivationChangedPush(MixStatus &status, const json::object &push)
{
    const auto phase = jsonQString(push, "phase");
    if (!phase || phase->isEmpty()) {
        return {false, StatusLogNote{StatusLogNote::Level::Warning,
                                     QStringLiteral("activation_changed with no phase — ignored (data=%1)")
                                         .arg(toQString(encodeJson(push)))}};
    }
    const auto activationId = jsonQString(push, "activation_id");
    if (*phase != QLatin1String("activating") && status.activation && status.activation->activationId && activationId
        && *activationId != *status.activation->activationId) {
        return {false,
                StatusLogNote{StatusLogNote::Level::Debug,
                              QStringLiteral("ignoring stale activation_changed (activation_id=%1, in flight=%2)")
                                  .arg(*activationId, *status.activation->activationId)}};
    }
    status.activation = ActivationProgress{*phase, activationId, jsonNumber(push, "elapsed_s")};
    return {true, {}};
}

std::optional<QString> missingPlaylistAdvisory(const MixStatus &status)
{
    QStringList sentences;
    for (const auto &lane : kLanes) {
        const auto pool = status.poolFor(lane.collection);
        if (!pool.unresolvedPlaylistNames || pool.unresolvedPlaylistNames->isEmpty())
            continue;
        const QStringList &unresolved = *pool.unresolvedPlaylistNames;
        const QString names = quoted(unresolved);
        const QString laneWord = QLatin1String(lane.label);
        const bool one = unresolved.size() == 1;
        bool allMissing = pool.playlistNames && !pool.playlistNames->isEmpty() && pool.clipCount == 0;
        if (allMissing) {
            for (const auto &chosen : *pool.playlistNames)
                allMissing = allMissing && unresolved.contains(chosen);
        }
        if (allMissing) {
            sentences.append(one ? QStringLiteral("%1 has no songs because the playlist %2 isn't available. Choose "
                                                  "another playlist or import it.")
                                       .arg(laneWord, names)
                                 : QStringLiteral("%1 has no songs because the playlists %2 aren't available. Choose "
                                                  "other playlists or import them.")
                                       .arg(laneWord, names));
        } else {
            sentences.append(one ? QStringLiteral("The %1 playlist %2 isn't available and adds no songs. Choose "
                                                  "another playlist or import it.")
                                       .arg(laneWord, names)
                                 : QStringLiteral("The %1 playlists %2 aren't available and add no songs. Choose "
                                                  "other playlists or import them.")
                                       .arg(laneWord, names));
        }
    }
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(u' ');
}

std::optional<QString> qualitySupplyAdvisory(const MixStatus &status)
{
    const auto &shortfalls = status.qualityShortfalls;
    if (shortfalls.empty())
        return std::nullopt;
    if (shortfalls.size() == 1) {
        const auto &only = shortfalls.front();
        return ProductCopy::mixPoolQualitySupplySingle(QString::number(only.freshFloor),
                                                       QString::number(only.freshResident), only.setLabel);
    }
    QStringList parts;
    for (const auto &shortfall : shortfalls) {
        parts.append(ProductCopy::mixPoolQualitySupplyShortfall(
            QString::number(shortfall.freshFloor), QString::number(shortfall.freshResident), shortfall.setLabel));
    }
    return ProductCopy::mixPoolQualitySupplyMultiple(parts.join(u' '));
}

std::optional<QString> poolAdvisory(const MixStatus &status)
{
    if (auto missing = missingPlaylistAdvisory(status))
        return missing;
    return qualitySupplyAdvisory(status);
}

std::optional<QString> activationLabel(const MixStatus &status)
{
    if (!status.activation || !status.activation->inFlight())
        return std::nullopt;
    const auto elapsed = status.activation->elapsedSeconds;
    if (elapsed && *elapsed >= 1)
        return ProductCopy::mixPoolBuildingElapsed(QString::number(truncateToInt(*elapsed)));
    return QStringLiteral("Building your mix…");
}
