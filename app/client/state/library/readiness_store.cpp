/*
 * Gathers the host's readiness figures into one rollup from three sources: a full reply, a bare
 * readiness object and rows per clip. The first two replace the counts through readCount(), which
 * throws ReadinessFormatError when a required count is missing or not a number; the throw leaves
 * before changed() is emitted. The rows only update the map of clips and signal when an entry is
 * new or different.
 */
#include "state/library/readiness_store.h"

#include "models/mix/mix_wire_error.h"

#include <cmath>

// Stores the count in the rollup member that field points to. Whole numbers are tried first; a
// real number must be finite, as infinity and NaN have no int value.
void ReadinessStore::readCount(const json::object &readiness, const char *key, int ReadinessRollup::*field)
{
    const auto *value = jsonMember(readiness, key);
    if (value) {
        if (const auto whole = jsonAsInt(*value)) {
            m_rollup.*field = static_cast<int>(*whole);
            return;
        }
        if (const auto real = jsonAsNumber(*value); real && std::isfinite(*real)) {
            m_rollup.*field = truncateToInt(*real);
            return;
        }
    }
    throw ReadinessFormatError("readiness." + std::string(key) + " is not a number (got "
                               + (value ? jsonValueText(*value).toStdString() : std::string("nothing")) + ")");
}

// Unlike the other counts this one is optional: if it is absent or not a signed integer, the
// earlier value stays and nothing is thrown.
void ReadinessStore::readMainReady(const json::object &readiness)
{
    if (const auto *value = jsonMember(readiness, "main_ready"); value && value->is_int64())
        m_rollup.mainReady = static_cast<int>(value->get_int64());
}

void ReadinessStore::ingestReadinessReply(const json::object &reply)
{
    const auto status = jsonString(reply, "status");
    if (status != std::optional<std::string_view>("success"))
        throw ReadinessFormatError("get_readiness reply not success (status="
                                   + (status ? std::string(*status) : std::string("null"))
                                   + "); refusing to read a readiness rollup from a non-success envelope");
    const json::object *readiness = jsonObject(reply, "readiness");
    if (!readiness)
        throw ReadinessFormatError("get_readiness success reply missing a `readiness` object");
    auto &r = m_rollup;
    // Only an explicit true counts as warming; a missing flag means false.
    r.warming = jsonBool(reply, "warming") == std::optional(true);
    readCount(*readiness, "total", &ReadinessRollup::total);
    // A warming reply may carry the total alone; the other counts and the ready flag then keep
    // their earlier values. Once mix_ready is there, the whole set is required, warming or not.
    if (!r.warming || readiness->contains("mix_ready")) {
        readCount(*readiness, "metadata_ready", &ReadinessRollup::metadataReady);
        readCount(*readiness, "mix_ready", &ReadinessRollup::mixReady);
        readCount(*readiness, "lyrics_complete", &ReadinessRollup::lyricsComplete);
        readCount(*readiness, "lyrics_pending", &ReadinessRollup::lyricsPending);
        readCount(*readiness, "lyrics_failed", &ReadinessRollup::lyricsFailed);
        readCount(*readiness, "errored", &ReadinessRollup::errored);
        readMainReady(*readiness);
        r.ready = true;
    }
    emit changed();
}

// Leaves the lyrics and error counts as they were, and ends the warming state.
void ReadinessStore::ingestRollupSnapshot(const json::object &readiness)
{
    readCount(readiness, "total", &ReadinessRollup::total);
    readCount(readiness, "metadata_ready", &ReadinessRollup::metadataReady);
    readCount(readiness, "mix_ready", &ReadinessRollup::mixReady);
    readMainReady(readiness);
    m_rollup.ready = true;
    m_rollup.warming = false;
    emit changed();
}

void ReadinessStore::ingestLibraryReadiness(const std::vector<json::object> &rows)
{
    bool anything = false;
    for (const json::object &row : rows) {
        const auto clipId = jsonQString(row, "clip_id");
        const auto mixReady = jsonBool(row, "is_mix_ready");
        if (!clipId || clipId->isEmpty() || !mixReady)
            continue;
        // try_emplace adds a clip not seen before and otherwise leaves the stored value for
        // comparison: a stored true with a new true is skipped, with a new false it is
        // overwritten. Clips absent from the rows keep their entry.
        auto [it, inserted] = m_rollup.clipMixReady.try_emplace(*clipId, *mixReady);
        if (!inserted && it->second == *mixReady)
            continue;
        it->second = *mixReady;
        anything = true;
    }
    if (anything)
        emit changed();
}

void ReadinessStore::reset()
{
    // A rollup already at its defaults is left alone, so a repeated reset emits no signal.
    if (m_rollup == ReadinessRollup{})
        return;
    m_rollup = {};
    emit changed();
}
