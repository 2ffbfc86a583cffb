/*
 * Builds transcription requests and section alternatives and converts them to and from JSON maps.
 * A request begins as pending and is treated as a value: withTranscript returns an updated copy
 * and leaves the original as it was. Writing keeps unset fields as explicit nulls, while reading
 * an alternative demands its two integers and tolerates gaps elsewhere.
 */
#include "models/mix/job_records.h"

namespace {

json::value textOrNull(const std::optional<QString> &text)
{
    return text ? json::value(text->toStdString()) : json::value(nullptr);
}

template<class T>
json::value valueOrNull(const std::optional<T> &value)
{
    return value ? json::value(*value) : json::value(nullptr);
}

} // namespace

QString transcribeStatusText(TranscribeStatus status)
{
    // Error leaves the switch and shares the final return, so a value outside the enum also gets
    // text instead of running off the end.
    switch (status) {
    case TranscribeStatus::Pending:
        return QStringLiteral("TranscribeStatus.pending");
    case TranscribeStatus::Computing:
        return QStringLiteral("TranscribeStatus.computing");
    case TranscribeStatus::Completed:
        return QStringLiteral("TranscribeStatus.completed");
    case TranscribeStatus::Error:
        break;
    }
    return QStringLiteral("TranscribeStatus.error");
}

TranscribeRequest TranscribeRequest::pending(const QString &clipId, WallTime now)
{
    TranscribeRequest request;
    request.clipId = clipId;
    request.startTime = now;
    return request;
}

// The status, progress id and error message are carried over unchanged, so a caller that wants the
// request marked completed must set that itself.
TranscribeRequest TranscribeRequest::withTranscript(const json::object &completion) const
{
    TranscribeRequest next = *this;
    if (const auto lines = jsonInt(completion, "n_lines"))
        next.nLines = lines;
    if (const auto words = jsonInt(completion, "n_words"))
        next.nWords = words;
    if (auto path = jsonQString(completion, "transcript_path"))
        next.transcriptPath = std::move(path);
    if (auto language = jsonQString(completion, "detected_language"))
        next.detectedLanguage = std::move(language);
    if (const auto hit = jsonBool(completion, "cache_hit"))
        next.cacheHit = hit;
    return next;
}

json::object TranscribeRequest::toJson() const
{
    // Keeps what follows the dot, so "TranscribeStatus.pending" is written as "pending". Changing
    // the log text therefore changes this JSON value too.
    const QString name = transcribeStatusText(status).section(QLatin1Char('.'), 1);
    json::object out;
    out["clip_id"] = clipId.toStdString();
    out["status"] = name.toStdString();
    // Floor rounds towards the past on both sides of the epoch: 1.9 ms becomes 1 and -0.5 ms
    // becomes -1.
    out["start_time_ms"] = std::chrono::floor<std::chrono::milliseconds>(startTime).time_since_epoch().count();
    out["progress_event_id"] = textOrNull(progressEventId);
    out["transcript_path"] = textOrNull(transcriptPath);
    out["n_lines"] = valueOrNull(nLines);
    out["n_words"] = valueOrNull(nWords);
    out["detected_language"] = textOrNull(detectedLanguage);
    out["cache_hit"] = valueOrNull(cacheHit);
    out["error_message"] = textOrNull(errorMessage);
    return out;
}

std::optional<CompsegAlternative> CompsegAlternative::fromJson(const json::object &map)
{
    const auto index = jsonInt(map, "alternative_index");
    const auto seed = jsonInt(map, "rng_seed");
    if (!index || !seed)
        return std::nullopt;
    CompsegAlternative alternative;
    alternative.alternativeIndex = *index;
    alternative.rngSeed = *seed;
    // A missing duration becomes 0, but missing scores stay unset, so toJson later writes 0 for
    // the one and null for the others.
    alternative.wallSeconds = jsonNumber(map, "wall_s").value_or(0);
    alternative.qualityScore = jsonNumber(map, "quality_score");
    alternative.meanRating = jsonNumber(map, "mean_rating");
    // The copy is made in default storage, so it stays valid after the incoming map and its memory
    // are gone.
    if (const json::object *section = jsonObject(map, "compseg_json"))
        alternative.compsegJson.emplace(*section, json::storage_ptr());
    return alternative;
}

json::object CompsegAlternative::toJson() const
{
    json::object out;
    out["alternative_index"] = alternativeIndex;
    out["rng_seed"] = rngSeed;
    out["wall_s"] = wallSeconds;
    out["quality_score"] = valueOrNull(qualityScore);
    out["mean_rating"] = valueOrNull(meanRating);
    out["compseg_json"] = compsegJson ? json::value(*compsegJson) : json::value(nullptr);
    return out;
}
