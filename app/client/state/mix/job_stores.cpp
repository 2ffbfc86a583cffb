/*
 * Keeps the state of two kinds of long-running job and emits changed() when it moves.
 * TranscribeStore holds one record per clip, while RegenerateStore holds a single job and its
 * alternatives. Both follow the same path: a start, a "computing" reply that supplies the progress
 * event id, then pushed frames matched by that id until one ends the job. The reply must therefore
 * be recorded before the job's frames are handled, or they are ignored.
 */
#include "state/mix/job_stores.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"

namespace {

const QString kTranscribeTag = QStringLiteral("transcribe");

// An empty string counts as missing, so the callers' value_or puts a readable message in its
// place.
std::optional<QString> nonEmptyText(const json::object &map, std::string_view key)
{
    auto text = jsonQString(map, key);
    return text && !text->isEmpty() ? text : std::nullopt;
}

} // namespace

// ---- transcription ----

TranscribeStore::TranscribeStore(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{}

// Returns a copy. Changing it does nothing to the store until it is handed back through store().
std::optional<TranscribeRequest> TranscribeStore::requestFor(const QString &clipId) const
{
    const auto it = m_requests.find(clipId);
    return it == m_requests.end() ? std::nullopt : std::optional(it->second);
}

void TranscribeStore::store(TranscribeRequest request)
{
    // The id is copied out first, because the request it belongs to is moved away in the next
    // statement.
    const QString clipId = request.clipId;
    m_requests.insert_or_assign(clipId, std::move(request));
    emit changed();
}

void TranscribeStore::startTranscribe(const QString &clipId)
{
    if (clipId.isEmpty())
        return;
    // A job under way is not started twice. A completed or failed one may be, and its record is
    // replaced by a fresh pending one.
    if (const auto current = requestFor(clipId);
        current && (current->status == TranscribeStatus::Pending || current->status == TranscribeStatus::Computing))
        return;
    store(TranscribeRequest::pending(clipId, m_clock.now()));
}

void TranscribeStore::recordComputingReply(const QString &clipId, const QString &progressEventId)
{
    auto current = requestFor(clipId);
    // Only a pending request moves on, so a late reply cannot put a completed or failed one back
    // to computing.
    if (!current || current->status != TranscribeStatus::Pending)
        return;
    current->status = TranscribeStatus::Computing;
    current->progressEventId = progressEventId;
    store(std::move(*current));
}

void TranscribeStore::recordSyncCompletion(const QString &clipId, const json::object &reply)
{
    // For a reply that brings the transcript at once, without progress frames. It needs an
    // existing record but, unlike the "computing" reply, accepts it in whatever status it has.
    auto current = requestFor(clipId);
    if (!current)
        return;
    TranscribeRequest next = current->withTranscript(reply);
    next.status = TranscribeStatus::Completed;
    store(std::move(next));
}

void TranscribeStore::recordError(const QString &clipId, const QString &text)
{
    if (clipId.isEmpty())
        return;
    AppLog::w(kTranscribeTag, QStringLiteral("transcribe failed"), clipId + QStringLiteral(": ") + text);
    // A failure for a clip with no record creates one, so the error is still there to be shown.
    TranscribeRequest next = requestFor(clipId).value_or(TranscribeRequest::pending(clipId, m_clock.now()));
    next.status = TranscribeStatus::Error;
    next.errorMessage = text;
    store(std::move(next));
}

void TranscribeStore::handleProgressEvent(const json::object &frame)
{
    const auto eventId = jsonQString(frame, "progress_event_id");
    const auto clipId = jsonQString(frame, "clip_id");
    if (!eventId || !clipId)
        return;
    const auto current = requestFor(*clipId);
    // The clip alone is not enough: a frame from another job for the same clip has a different id
    // and must not change this record.
    if (!current || current->progressEventId != eventId)
        return;
    const auto stage = jsonQString(frame, "stage");
    // "started" tells nothing that the "computing" reply has not already recorded.
    if (!stage || *stage == QLatin1String("started"))
        return;
    TranscribeRequest next = *current;
    if (*stage == QLatin1String("completed")) {
        // The frame itself carries the transcript, read the same way as the direct reply in
        // recordSyncCompletion.
        next = current->withTranscript(frame);
        next.status = TranscribeStatus::Completed;
    } else if (*stage == QLatin1String("error")) {
        const std::optional<QString> message = nonEmptyText(frame, "error_message");
        AppLog::w(kTranscribeTag, QStringLiteral("stt_progress error"),
                  *clipId + QStringLiteral(": ") + jsonQString(frame, "error_message").value_or(QString()));
        next.status = TranscribeStatus::Error;
        next.errorMessage = message.value_or(QStringLiteral("transcribe failed (no message)"));
    } else {
        // A stage this code does not know ends the request as an error, so that it does not stay
        // in computing for good.
        next.status = TranscribeStatus::Error;
        next.errorMessage = QStringLiteral("unknown stt_progress stage: ") + *stage;
    }
    store(std::move(next));
}

void TranscribeStore::reset()
{
    // Clearing an empty store emits nothing, which spares listeners a needless update.
    if (m_requests.empty())
        return;
    m_requests.clear();
    emit changed();
}

// ---- regeneration ----

void RegenerateStore::startRegenerate(std::int64_t compsegIndex)
{
    // One job at a time: a second start is dropped while the first runs, even for another section.
    if (m_running)
        return;
    m_compsegIndex = compsegIndex;
    // Forgetting the old id shuts out frames of the previous job until the new reply arrives.
    m_progressEventId.reset();
    m_running = true;
    m_completed = false;
    m_alternatives.clear();
    m_perturbed.reset();
    m_userError.reset();
    m_errorMessage.reset();
    emit changed();
}

void RegenerateStore::recordComputingReply(const QString &progressEventId)
{
    if (!m_running)
        return;
    m_progressEventId = progressEventId;
    emit changed();
}

// Ends the job with two texts: a fixed sentence for the user and the technical cause. The section
// index and the alternatives gathered so far stay in place until the next start or reset.
void RegenerateStore::fail(const QString &message)
{
    m_userError = QStringLiteral("Couldn't regenerate that section. Try again.");
    m_errorMessage = message;
    m_running = false;
    m_completed = false;
    emit changed();
}

void RegenerateStore::handleProgressEvent(const json::object &frame)
{
    const auto eventId = jsonQString(frame, "progress_event_id");
    // Until the "computing" reply names the job every push is someone else's.
    if (!eventId || !m_progressEventId || *eventId != *m_progressEventId)
        return;
    const auto stage = jsonQString(frame, "stage");
    if (!stage || *stage == QLatin1String("started"))
        return;
    if (*stage == QLatin1String("alternative_ready")) {
        // Alternatives are shown as they come in. A frame that does not parse as one is skipped
        // without a signal, and the job goes on.
        if (auto alternative = CompsegAlternative::fromJson(frame)) {
            m_alternatives.push_back(std::move(*alternative));
            emit changed();
        }
        return;
    }
    if (*stage == QLatin1String("completed")) {
        // The final list replaces the gathered one, order included: after three pushes, a list
        // with two usable entries leaves two. Without the list, the pushed alternatives stay.
        if (const json::array *sorted = jsonArray(frame, "alternatives_sorted")) {
            std::vector<CompsegAlternative> alternatives;
            for (const json::value &element : *sorted) {
                if (const json::object *map = element.if_object()) {
                    if (auto alternative = CompsegAlternative::fromJson(*map))
                        alternatives.push_back(std::move(*alternative));
                }
            }
            m_alternatives = std::move(alternatives);
        }
        // A frame without the flag leaves the value unset by the start, which keeps "not told"
        // apart from false.
        if (const auto perturbed = jsonBool(frame, "seed_variation_perturbed"))
            m_perturbed = perturbed;
        m_running = false;
        m_completed = true;
        emit changed();
        return;
    }
    if (*stage == QLatin1String("error")) {
        fail(nonEmptyText(frame, "error_message").value_or(QStringLiteral("regenerate failed (no message)")));
        return;
    }
    fail(QStringLiteral("unknown regenerate stage: ") + *stage);
}

void RegenerateStore::resetToIdle()
{
    m_compsegIndex.reset();
    m_progressEventId.reset();
    m_running = false;
    m_completed = false;
    m_alternatives.clear();
    m_perturbed.reset();
    m_userError.reset();
    m_errorMessage.reset();
    emit changed();
}

void RegenerateStore::reset()
{
    // Emits only if there is something to clear, where resetToIdle always does. m_errorMessage
    // needs no test of its own, as fail() sets it together with m_userError. A new field that can
    // be set alone must be added here.
    if (m_compsegIndex || m_progressEventId || m_running || m_completed || !m_alternatives.empty() || m_perturbed
        || m_userError)
        resetToIdle();
}
