/*
 * Merges host messages into one state object and signals changed. Pushes and manifest replies both
 * go through applyManifestFields(), which overwrites just what a message carries;
 * handleProgressEvent() then adds the outcome of a single clip. refetch() loops over readOnce(),
 * and rereadAfterClipOutcome() either starts that loop or asks the running one for another pass. A
 * host ticket taken at the start of the loop keeps replies from a former host out of the state.
 */
#include "state/library/catalog_processing_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QPointer>

namespace {

const QString kCatalogProcessingStoreTag = QString::fromUtf8("catalog-processing");

/// A text only when it is not blank after trimming; anything else is none.
std::optional<QString> textRule(const json::value &value)
{
    if (const auto *text = value.if_string()) {
        QString trimmed = toQString(*text).trimmed();
        // Trimming only decides whether there is text; the result keeps its spaces, so " ab "
        // stays " ab " and "  " gives none.
        if (!trimmed.isEmpty())
            return toQString(*text);
    }
    return std::nullopt;
}

std::optional<int> strictInt(const json::value *value)
{
    // A value stored as a double, such as 3.0, or as a string is refused, not converted.
    if (!value || !value->is_int64())
        return std::nullopt;
    return static_cast<int>(value->get_int64());
}

} // namespace

ClipProcessingFailure ClipProcessingFailure::fromEvent(const json::object &event)
{
    ClipProcessingFailure failure;
    if (auto fault = jsonQString(event, "fault"); fault && !fault->isEmpty())
        failure.fault = fault;
    if (const auto *remedy = jsonMember(event, "remedy"))
        failure.remedy = textRule(*remedy);
    return failure;
}

CatalogProcessingStore::CatalogProcessingStore(HostScope &hostScope, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
{}

void CatalogProcessingStore::applyManifestFields(const json::object &map)
{
    auto &s = m_state;
    // Each number or flag is written only when its value can be read, so a message with just
    // "pending" leaves the other counts as they were.
    if (auto v = jsonInt(map, "pending"))
        s.pending = static_cast<int>(*v);
    if (auto v = jsonInt(map, "in_progress"))
        s.inProgress = static_cast<int>(*v);
    if (auto v = jsonInt(map, "done"))
        s.done = static_cast<int>(*v);
    if (auto v = jsonInt(map, "failed"))
        s.failed = static_cast<int>(*v);
    if (auto v = jsonInt(map, "redo"))
        s.redo = static_cast<int>(*v);
    if (auto v = jsonNumber(map, "eta_seconds"))
        s.etaSeconds = *v;
    if (auto v = jsonBool(map, "live"))
        s.live = *v;
    if (auto v = jsonBool(map, "user_stopped"))
        s.userStopped = *v;
    if (auto v = jsonBool(map, "calibrated"))
        s.calibrated = *v;
    if (const auto *v = jsonObject(map, "eta_calibration"))
        s.etaCalibration.emplace(*v, json::storage_ptr());
    // For these three the key's presence decides: a null or blank value clears the held text, an
    // absent key leaves it.
    for (auto [key, field] :
         {std::pair{"halted", &s.halted}, std::pair{"halt_reason", &s.haltReason}, std::pair{"skipped", &s.skipped}})
        if (const auto *v = jsonMember(map, key))
            *field = textRule(*v);
    // Any not_before without the gave_up reason clears the flag. The count below is read
    // afterwards and has the last word: reason "gave_up" together with a gave_up of 0 ends as
    // false.
    if (const auto *notBefore = jsonMember(map, "not_before")) {
        const auto *obj = notBefore->if_object();
        s.gaveUp = obj && jsonString(*obj, "reason") == std::optional<std::string_view>("gave_up");
    }
    if (const auto *gaveUp = jsonMember(map, "gave_up")) {
        // 0 gives false and 2 gives true; a negative or non-integer value leaves the flag as it
        // stands.
        if (gaveUp->is_int64() && gaveUp->get_int64() >= 0) {
            s.gaveUp = gaveUp->get_int64() >= 1;
        } else if (!m_warnedGaveUp) {
            m_warnedGaveUp = true;
            AppLog::w(kCatalogProcessingStoreTag,
                      QString::fromUtf8("processing manifest carried an invalid gave_up count — preserving the last "
                                        "retry state"),
                      json::object{{"gave_up", jsonValueText(*gaveUp).toStdString()}});
        }
    }
    const auto *phase = jsonMember(map, "phase");
    const auto *phaseIndex = jsonMember(map, "phase_index");
    const auto *phaseTotal = jsonMember(map, "phase_total");
    // The three are replaced together, so a new phase name is not paired with an old index. An
    // unusable value clears its own field.
    if (phase && phaseIndex && phaseTotal) {
        s.phase = textRule(*phase);
        s.phaseIndex = strictInt(phaseIndex);
        s.phaseTotal = strictInt(phaseTotal);
    }
}

void CatalogProcessingStore::handleProgressEvent(const json::object &event)
{
    applyManifestFields(event);
    auto &s = m_state;
    // Comes after the manifest fields so that it overrides a gave_up count of 0 in the same event.
    if (jsonString(event, "fault_kind") == std::optional<std::string_view>("gave_up"))
        s.gaveUp = true;
    const auto clipId = jsonQString(event, "clip_id");
    const auto stage = jsonString(event, "stage");
    // An event without a clip id or stage changes manifest fields only, apart from the gave-up
    // flag above.
    if (clipId && !clipId->isEmpty() && stage) {
        const QString id = *clipId;
        if (*stage == "started") {
            s.clipStatus[id] = QString::fromUtf8("processing");
            // Starting again drops the old failure, while the lyrics status stays until the clip
            // completes.
            s.clipFailures.erase(id);
        } else if (*stage == "completed") {
            s.clipStatus[id] = QString::fromUtf8("ready");
            s.clipFailures.erase(id);
            const auto *lyrics = jsonMember(event, "lyrics_status");
            if (auto text = lyrics ? textRule(*lyrics) : std::nullopt)
                s.clipLyricsStatus[id] = *text;
            else
                s.clipLyricsStatus.erase(id);
            // A completed clip lifts an earlier halt, unless the event has its own "halted" key,
            // even a null one, which applyManifestFields() has already stored.
            if (!event.contains("halted")) {
                s.halted.reset();
                s.haltReason.reset();
            }
        } else if (*stage == "failed" || *stage == "deferred") {
            s.clipStatus[id] = toQString(*stage);
            s.clipFailures[id] = ClipProcessingFailure::fromEvent(event);
        } else if (*stage == "phase") {
            const auto *phase = jsonMember(event, "phase");
            const auto name = phase ? textRule(*phase) : std::nullopt;
            const auto index = strictInt(jsonMember(event, "index"));
            const auto of = strictInt(jsonMember(event, "of"));
            // This stage uses the keys "index" and "of", not "phase_index" and "phase_total", so
            // applyManifestFields() does not pick them up. All three values must be usable, or the
            // held phase stays.
            if (name && index && of) {
                s.phase = name;
                s.phaseIndex = index;
                s.phaseTotal = of;
            } else if (!m_warnedPhase) {
                m_warnedPhase = true;
                const auto text = [&event](const char *key) {
                    const auto *v = jsonMember(event, key);
                    return (v ? jsonValueText(*v) : QString::fromUtf8("null")).toStdString();
                };
                AppLog::w(
                    kCatalogProcessingStoreTag,
                    QString::fromUtf8("a phase envelope named no usable phase/index/of — the batch phase stays as "
                                      "it was"),
                    json::object{{"phase", text("phase")}, {"index", text("index")}, {"of", text("of")}});
            }
        }
    }
    emit changed();
}

void CatalogProcessingStore::handleReadinessSnapshot(const json::object &frame)
{
    applyManifestFields(frame);
    emit changed();
}

bool CatalogProcessingStore::carriesManifestCounts(const json::object &map)
{
    // Tests that the counts are present, not their size: four zeros qualify.
    return jsonInt(map, "pending") && jsonInt(map, "in_progress") && jsonInt(map, "done") && jsonInt(map, "failed");
}

QCoro::Task<> CatalogProcessingStore::refetch(ManifestCall call)
{
    if (m_refetching || !call)
        co_return;
    const HostTicket ticket = m_hostScope.ticket();
    m_refetching = true;
    QPointer<CatalogProcessingStore> self(this);
    for (;;) {
        // Cleared before each read, so only requests made during that read cause another. Three of
        // them still give one more read, made with the call this loop began with.
        m_refetchAgain = false;
        co_await readOnce(call, ticket);
        if (!self)
            co_return;
        if (!ticket.valid() || !m_refetchAgain)
            break;
    }
    m_refetching = false;
}

QCoro::Task<> CatalogProcessingStore::readOnce(const ManifestCall &call, const HostTicket &ticket)
{
    QPointer<CatalogProcessingStore> self(this);
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        reply = co_await call();
    } catch (...) {
        // Kept rather than logged here, so that a failure belonging to a former host is dropped by
        // the ticket check below.
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return;
    const auto status = reply ? jsonString(*reply, "status") : std::nullopt;
    // "live" only has to be present as a boolean, so false qualifies too, and a reply without any
    // status is accepted.
    const bool manifest = reply && status != std::optional<std::string_view>("error")
                          && status != std::optional<std::string_view>("refused") && jsonBool(*reply, "live")
                          && carriesManifestCounts(*reply);
    if (manifest) {
        handleProgressEvent(*reply);
        co_return;
    }
    if (m_warnedManifest)
        co_return;
    m_warnedManifest = true;
    if (failure) {
        AppLog::w(kCatalogProcessingStoreTag,
                  QString::fromUtf8("get_catalog_processing_state failed — the processing manifest stays push-fed"),
                  FatalHandler::describe(failure));
        co_return;
    }
    // Past the failure branch the call has returned, so reply holds an object and can be
    // dereferenced.
    const auto text = [&reply](const char *key) {
        const auto *v = jsonMember(*reply, key);
        return (v ? jsonValueText(*v) : QString::fromUtf8("null")).toStdString();
    };
    AppLog::w(kCatalogProcessingStoreTag,
              QString::fromUtf8("the host did not answer with a processing manifest — the processing manifest stays "
                                "push-fed"),
              json::object{{"status", text("status")},
                           {"code", text("code")},
                           {"message", reply->contains("message") ? text("message") : text("reason")}});
}

void CatalogProcessingStore::rereadAfterClipOutcome(ManifestCall call)
{
    // A second loop is not started; the flag makes the running one go round again if its host is
    // still current.
    if (m_refetching) {
        m_refetchAgain = true;
        return;
    }
    fireAndForget(refetch(std::move(call)), QString::fromUtf8("processing manifest read"));
}

std::optional<QString> CatalogProcessingStore::statusFor(const QString &clipId) const
{
    const auto it = m_state.clipStatus.find(clipId);
    return it == m_state.clipStatus.end() ? std::nullopt : std::optional(it->second);
}

std::optional<ClipProcessingFailure> CatalogProcessingStore::failureFor(const QString &clipId) const
{
    const auto it = m_state.clipFailures.find(clipId);
    return it == m_state.clipFailures.end() ? std::nullopt : std::optional(it->second);
}

std::optional<QString> CatalogProcessingStore::etaCalibrationSource() const
{
    if (!m_state.etaCalibration)
        return std::nullopt;
    auto source = jsonQString(*m_state.etaCalibration, "source");
    return source && !source->isEmpty() ? source : std::nullopt;
}

bool CatalogProcessingStore::etaIsPreMeasurement() const
{
    // Without a source the comparison is false, so a missing calibration does not count as
    // pre-measurement.
    return etaCalibrationSource() == QString::fromUtf8("default");
}

void CatalogProcessingStore::markUserStopped(bool stopped)
{
    if (m_state.userStopped == stopped)
        return;
    m_state.userStopped = stopped;
    emit changed();
}

void CatalogProcessingStore::clearGaveUp()
{
    if (!m_state.gaveUp)
        return;
    m_state.gaveUp = false;
    emit changed();
}

void CatalogProcessingStore::reset()
{
    // The warning flags and the refetch flags lie outside the state, so a reset neither repeats a
    // logged warning nor ends a running read.
    if (m_state == CatalogProcessingState{})
        return;
    m_state = {};
    emit changed();
}
