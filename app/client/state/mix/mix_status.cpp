/*
 * Folds the engine's status replies and pushes into one MixStatus and derives the advisory texts
 * from it. applyMixStatusReply is the full read: it resets the top-level fields, while an absent
 * theme, generation, playback, audio or warm block leaves that block's earlier values. The two
 * push functions update one pool or the activation between replies and use ids to drop news of
 * work that has been replaced. The strict readers throw on a wrong type in the middle of a fold,
 * so fields read before that point are already changed. The advisory functions at the end only
 * read the status.
 */
#include "state/mix/mix_status.h"

#include "generated/product_copy.h"
#include "models/mix/mix_wire_error.h"
#include "models/mix/playback_state.h"

namespace {

const QString kMain = QStringLiteral("main");
const QString kVocals = QStringLiteral("vocals");

// Declared noreturn because the strict readers end with this call and have no value to return
// after it.
[[noreturn]] void wrongType(std::string_view path, const char *expected, const json::value &found)
{
    throw MixStatusWireError(wrongTypeText(path, std::string(expected) + " or null", found));
}

// A missing key and a null both read as none; any other type throws. The key is looked up in obj,
// while path is the full dotted place and serves only the error text.
std::optional<QString> strictString(const json::object &obj, std::string_view key, std::string_view path)
{
    const auto *value = jsonMember(obj, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto *text = value->if_string())
        return toQString(*text);
    wrongType(path, "a string", *value);
}

// Follows the same rule as strictString: none for missing or null, an exception for a value that
// isn't a number.
std::optional<double> strictNumber(const json::object &obj, std::string_view key, std::string_view path)
{
    const auto *value = jsonMember(obj, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (const auto number = jsonAsNumber(*value))
        return number;
    wrongType(path, "a number", *value);
}

// Lenient, unlike the strict readers: a word outside the list reads as none, the same as a missing
// key, so a new word from the engine doesn't stop the fold.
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

// Treats an empty string as missing, so callers need only one test for "nothing given".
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

/// Writes `key` as "render <name>=<key>" unless it repeats the last one, or it is the first key since
/// the last reset and says there is nothing to report.
void writeDeduplicated(std::optional<QString> &last, const QString &key, const char *name,
                       const TelemetryWriter &telemetry)
{
    if (last == key)
        return;
    const bool first = !last.has_value();
    // Updated even when nothing gets written, because the next call compares against it. The keys
    // none, a, a, none write "a" and then "none": the first none is silent, the later one reports
    // that the trouble has ended.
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
    // Three things settle a kept theme: the reply names a pending theme, its intent result ends
    // this one, or, when no intent id was kept, the current description already equals it.
    const bool settled = status.pendingThemeDescription.has_value()
                         || (status.themeIntentResult && status.themeIntentResult->ends(kept, status.keptThemeIntentId))
                         || (!status.keptThemeIntentId && status.themeDescription == kept);
    if (settled) {
        status.keptThemeDescription.reset();
        status.keptThemeIntentId.reset();
        return;
    }
    // Counts the replies with a theme block that settle nothing: the first two bring it to 1 and
    // 2, the third to 3 and gives up. The count isn't reset here, so it has to start at 0 when a
    // new theme is kept.
    if (++status.keptThemeChecks > 2) {
        // This result is made up locally and replaces whatever the reply carried. It has to be
        // built before the resets, since kept refers into keptThemeDescription.
        status.themeIntentResult = ThemeIntentResult{status.keptThemeIntentId, kept, QStringLiteral("lost"), {}};
        status.keptThemeDescription.reset();
        status.keptThemeIntentId.reset();
    }
}

void readTheme(MixStatus &status, const json::object &theme)
{
    status.themeDescription = strictString(theme, "description", "theme.description").value_or(QString());
    status.pendingThemeDescription = jsonQString(theme, "pending_description");
    status.pendingThemeId = statusWholeInt(theme, "pending_id");
    // Cleared first, so a result from an earlier reply, including a local "lost", doesn't outlast
    // the next theme block.
    status.themeIntentResult = std::nullopt;
    if (const auto *result = jsonMember(theme, "intent_result"))
        status.themeIntentResult = ThemeIntentResult::fromWire(*result);
    // Has to run after the description, pending theme and intent result are read, because it
    // compares the kept theme with all three.
    foldKeptTheme(status);
    status.embeddingFailed = jsonBool(theme, "embedding_failed");
    // The reason is read only when the failure flag is true, so an old reason disappears with the
    // failure and a badly typed one can't throw without it.
    status.embeddingFailureReason = status.embeddingFailed == true ? strictString(theme, "embedding_failure_reason",
                                                                                  "theme.embedding_failure_reason")
                                                                   : std::nullopt;
    status.steeringEvidence = oneOf(theme, "steering_evidence", {"none", "partial", "full"});
    status.steeringSource = oneOf(theme, "steering_source", {"canonical", "local", "mixed", "none"});
    status.shortfallClips = statusTruncatedInt(theme, "shortfall_clips");
    status.shortfallReason = nonEmptyString(theme, "shortfall_reason");
    status.shortfallCode = nonEmptyString(theme, "shortfall_code");
}

// Returns a reference so that callers can assign through it. Every collection other than main ends
// up in the vocals list, so the name has to be checked beforehand.
std::optional<QStringList> &lanePlaylistNames(MixStatus &status, const QString &collection)
{
    return collection == kMain ? status.mainPlaylistNames : status.vocalsPlaylistNames;
}

// Builds a comparable key for the log: two names missing in one lane give "label:a|b", and lanes
// are joined with commas. It reads status.pools, so the pools have to be up to date.
QString missingPlaylistsKey(const MixStatus &status)
{
    QStringList parts;
    for (const auto &lane : kPoolLanes) {
        const auto pool = status.poolFor(lane.collection);
        if (pool.unresolvedPlaylistNames && !pool.unresolvedPlaylistNames->isEmpty())
            parts.append(lane.label + u':' + pool.unresolvedPlaylistNames->join(u'|'));
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u',');
}

void readGeneration(MixStatus &status, const json::object &generation, const TelemetryWriter &telemetry)
{
    const bool running = jsonBool(generation, "mix_running") == true;
    // Compared before the field is overwritten, so that only a change of the running flag is
    // written to telemetry.
    if (running != status.mixRunning && telemetry)
        telemetry(QStringLiteral("render mix_running=") + boolText(running));
    status.mixRunning = running;
    status.generating = jsonBool(generation, "generating") == true;
    status.surplus = statusTruncatedInt(generation, "surplus");
    status.surplusTarget = statusTruncatedInt(generation, "surplus_target");
    if (const auto *refusal = jsonObject(generation, "start_refusal")) {
        status.startRefusalMessage = strictString(*refusal, "message", "generation.start_refusal.message");
        status.startRefusalError = strictString(*refusal, "error", "generation.start_refusal.error");
        status.startRefusalReady = statusWholeInt(*refusal, "ready");
        status.startRefusalRequired = statusWholeInt(*refusal, "required");
    } else {
        // A generation block without a refusal clears all four fields, so an old refusal isn't
        // shown after the engine stops reporting it.
        status.startRefusalMessage.reset();
        status.startRefusalError.reset();
        status.startRefusalReady.reset();
        status.startRefusalRequired.reset();
    }
    const auto playable = statusWholeInt(generation, "playable_count");
    // A negative count is treated as not reported, while 0 stays a real count.
    status.playableCount = playable && *playable >= 0 ? playable : std::nullopt;
}

// Overwrites each field, so a flag the block leaves out becomes unknown and doesn't keep its last
// value.
void readAudio(MixStatus &status, const json::object &audio)
{
    status.streamOpen = jsonBool(audio, "stream_open");
    status.streamDead = jsonBool(audio, "stream_dead");
    status.audioOutputDegraded = jsonBool(audio, "audio_output_degraded");
    status.audioState = audioStateWord(jsonQString(audio, "audio_state").value_or(QString()));
    status.audioWakingSeconds = audioWakingSeconds(jsonNumber(audio, "audio_waking_seconds"));
}

// Wraps each name in single quotes and joins them with commas: A and B become 'A', 'B'.
QString quoted(const QStringList &names)
{
    QStringList wrapped;
    for (const auto &name : names)
        wrapped.append(u'\'' + name + u'\'');
    return wrapped.join(QStringLiteral(", "));
}

} // namespace

// Returns a copy, and a default one for an unknown collection, without adding an entry. Callers
// can therefore hold the result while they replace the stored pool.
PoolCollectionStatus MixStatus::poolFor(const QString &collection) const
{
    const auto it = pools.find(collection);
    return it == pools.end() ? PoolCollectionStatus{} : it->second;
}

// Returns true only when the flag changes, so repeated failures can be told from the first. The
// last known values stay in place.
bool markMixStatusUnavailable(MixStatus &status)
{
    if (status.statusUnavailable)
        return false;
    status.statusUnavailable = true;
    return true;
}

// Unknown differs from false here: going from false to none is stored and returns true, but only a
// known value is written to telemetry.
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
    // Without a theme block the earlier theme stays, and a kept theme's count of checks doesn't
    // move.
    if (const auto *theme = jsonObject(reply, "theme"))
        readTheme(status, *theme);

    // Stands in for a missing eligible member, so both readers below run on each successful reply
    // and don't keep the previous result.
    static const json::value kNull;
    const auto *eligible = jsonMember(reply, "eligible");
    status.tierExclusions = TierExclusionStages::fromWire(eligible ? *eligible : kNull);
    status.residency = EligibleResidency::fromWire(eligible ? *eligible : kNull);

    const auto *pool = jsonObject(reply, "pool");
    const auto *collections = jsonObject(reply, "collections");
    for (const auto &lane : kPoolLanes) {
        auto next = PoolCollectionStatus::fromWire(pool, collections, lane.collection);
        // The names are copied before next is moved from on the following line; the other order
        // would read a moved-from value.
        lanePlaylistNames(status, lane.collection) = next.playlistNames;
        status.pools[lane.collection] = std::move(next);
    }
    // Comes after the loop because the key is built from the pools just stored.
    writeDeduplicated(status.lastMissingPlaylistsKey, missingPlaylistsKey(status), "missing_playlists", telemetry);

    if (const auto *generation = jsonObject(reply, "generation"))
        readGeneration(status, *generation, telemetry);

    // The mix limit screens use is the engine state's; this read only reports a block it cannot read.
    if (const auto *limit = jsonMember(reply, "mix_limit"))
        (void)MixLimitStatus::fromWire(limit);
    status.mixRestore = MixRestoreNotice::fromWire(jsonMember(reply, "mix_restore"));

    if (const auto *playback = jsonObject(reply, "playback")) {
        status.engineReachable = jsonBool(*playback, "engine_reachable") == true;
        // The return value isn't needed, as the rest of the reply is applied either way. A
        // playback block without is_playing sets the flag to unknown.
        applyPlayingFlag(status, jsonBool(*playback, "is_playing"), telemetry);
        status.playheadDownbeat
            = strictNumber(*playback, "playhead_downbeat", "playback.playhead_downbeat").value_or(0);
    }
    if (const auto *audio = jsonObject(reply, "audio"))
        readAudio(status, *audio);
    if (const auto *warm = jsonObject(reply, "warm"))
        status.warmPhase = strictString(*warm, "warm_phase", "warm.warm_phase");

    status.qualityShortfalls = MixQualityShortfall::listFromWire(pool);
    QStringList supplyKeys;
    for (const auto &shortfall : status.qualityShortfalls)
        supplyKeys.append(shortfall.logKey());
    writeDeduplicated(status.lastQualitySupplyKey,
                      supplyKeys.isEmpty() ? QStringLiteral("none") : supplyKeys.join(u','), "quality_supply",
                      telemetry);
}

// The outcome says whether the push was applied and may carry a note for the caller to log. A push
// for a collection other than main or vocals returns the default outcome and touches nothing.
StatusPushOutcome applyPoolChangedPush(MixStatus &status, const json::object &push)
{
    const auto collection = jsonQString(push, "collection");
    if (collection != kMain && collection != kVocals)
        return {};
    const auto old = status.poolFor(*collection);
    const auto phase = jsonQString(push, "phase").value_or(QString());
    const auto rebuildId = jsonQString(push, "rebuild_id");
    const bool rebuildingPhase = phase == QLatin1String("rebuilding");

    // Only phases other than rebuilding can be stale, and only when both ids are known and differ.
    // With r2 in flight, "swapped" for r1 is dropped, while "rebuilding" for r3 goes on and takes
    // over.
    if (!rebuildingPhase && old.rebuildId && rebuildId && *rebuildId != *old.rebuildId) {
        return {false, StatusLogNote{StatusLogNote::Level::Debug,
                                     QStringLiteral("ignoring stale pool_changed for %1 (rebuild_id=%2, in flight=%3)")
                                         .arg(*collection, *rebuildId, *old.rebuildId)}};
    }

    StatusPushOutcome outcome{true, {}};
    const auto names = statusStrings(jsonMember(push, "playlist_names"));
    const auto count = statusTruncatedInt(push, "new_count");
    PoolCollectionStatus::Changes changes;
    if (rebuildingPhase) {
        if (old.rebuildId && rebuildId && *rebuildId != *old.rebuildId) {
            outcome.note = StatusLogNote{
                StatusLogNote::Level::Debug,
                QStringLiteral(
                    "pool rebuild %1 for %2 superseded in flight by %3 — the block now follows the newer rebuild")
                    .arg(*old.rebuildId, *collection, *rebuildId)};
        }
        // Names and count from a rebuilding push aren't applied, since the new pool isn't in place
        // yet.
        changes.rebuilding = true;
        changes.rebuildId = rebuildId;
    } else if (phase == QLatin1String("superseded") || phase == QLatin1String("failed")) {
        // The rebuild ended without a new pool, so the push's names and count are left out and
        // only the rebuild marks are cleared.
        changes.rebuilding = false;
        changes.clearRebuildId = true;
    } else {
        // Reached by any remaining phase, a missing one included. Only "swapped" and "admitted"
        // also end the rebuild; another phase updates the contents and requests no change to the
        // rebuild marks.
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
    // Matches the last branch above, so the lane's own name list changes only when the pool's
    // names do. A push without names leaves that list alone.
    const bool namesFollow = !rebuildingPhase && phase != QLatin1String("superseded")
                             && phase != QLatin1String("failed");
    if (namesFollow && names)
        lanePlaylistNames(status, *collection) = names;
    status.pools[*collection] = std::move(next);
    return outcome;
}

StatusPushOutcome applyActivationChangedPush(MixStatus &status, const json::object &push)
{
    auto progress = ActivationProgress::fromPush(push);
    if (!progress) {
        return {false, StatusLogNote{StatusLogNote::Level::Warning,
                                     QStringLiteral("activation_changed with no phase — ignored (data=%1)")
                                         .arg(toQString(encodeJson(push)))}};
    }
    // Refers into progress, so it may only be used until progress is moved into the status below.
    const auto &activationId = progress->activationId;
    // "activating" is accepted whatever its id, because it can start a new activation. A later
    // phase is dropped only when both ids are known and differ: with a2 in flight, news of a1 is
    // ignored.
    if (progress->phase != QLatin1String("activating") && status.activation && status.activation->activationId
        && activationId && *activationId != *status.activation->activationId) {
        return {false,
                StatusLogNote{StatusLogNote::Level::Debug,
                              QStringLiteral("ignoring stale activation_changed (activation_id=%1, in flight=%2)")
                                  .arg(*activationId, *status.activation->activationId)}};
    }
    status.activation = std::move(progress);
    return {true, {}};
}

// Gives one sentence per lane with unresolved playlists, joined by spaces, or none when each lane
// has what it needs.
std::optional<QString> missingPlaylistAdvisory(const MixStatus &status)
{
    QStringList sentences;
    for (const auto &lane : kPoolLanes) {
        const auto pool = status.poolFor(lane.collection);
        if (!pool.unresolvedPlaylistNames || pool.unresolvedPlaylistNames->isEmpty())
            continue;
        const QStringList &unresolved = *pool.unresolvedPlaylistNames;
        const QString names = quoted(unresolved);
        const QString laneWord = lane.label;
        const bool one = unresolved.size() == 1;
        bool allMissing = pool.playlistNames && !pool.playlistNames->isEmpty() && pool.clipCount == 0;
        // No clips alone isn't enough: each chosen playlist must also be unresolved. With A and B
        // chosen and only A unresolved, the milder sentence is used, since B may be empty for
        // another reason.
        if (allMissing) {
            for (const auto &chosen : *pool.playlistNames)
                allMissing = allMissing && unresolved.contains(chosen);
        }
        // Both values go into a single arg call, so a playlist name that contains "%1" is inserted
        // as it is and not filled in again.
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
    // A single shortfall has its own wording; two or more are phrased one by one and joined inside
    // a shared text.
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

// Returns one advisory at a time: the quality text appears only once no lane has unresolved
// playlists.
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
    // Below one second, or with no time reported, the plain text is used, so the label doesn't
    // show 0 seconds.
    if (elapsed && *elapsed >= 1)
        return ProductCopy::mixPoolBuildingElapsed(QString::number(truncateToInt(*elapsed)));
    return QStringLiteral("Building your mix…");
}
