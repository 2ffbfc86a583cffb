/*
 * Folds scan replies, progress events, status polls and summaries into one progress state.
 * Handlers build a whole new state, either fresh or from the current one through copyWith, and
 * pass it to set(), which stores it and signals. The event id kept beside the state decides which
 * events belong to the scan: a "started" event replaces it, a reply may supply it, and with none
 * held the first event heard does. Completion reports share completedStep and preparation events
 * share preparingStep. The readers at the top turn missing or mistyped fields into a default or
 * nullopt, so one odd field need not spoil the rest of a message.
 */
#include "state/library/scan_library_store.h"

#include "kit/log/app_log.h"
#include "models/library/clip_ids.h"
#include "models/mix/mix_wire_error.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

const QString kScanTag = QStringLiteral("scan");
constexpr int kMaxUnknownStages = 5;
// Bounds the list preparingStep grows from per-item errors, since a large library can fail song
// after song and the list is copied with each new state.
constexpr std::size_t kMaxFileFailures = 100;

// Keeps "not reported" apart from 0. A whole number is taken as it is, a finite real goes through
// truncateToInt, and NaN, infinity or another type gives nullopt.
std::optional<int> asIntOrNull(const json::object &map, std::string_view key)
{
    const auto *v = jsonMember(map, key);
    if (!v)
        return std::nullopt;
    if (auto whole = jsonAsInt(*v))
        return static_cast<int>(*whole);
    if (auto real = jsonAsNumber(*v); real && std::isfinite(*real))
        return truncateToInt(*real);
    return std::nullopt;
}

// Here a missing or malformed count reads the same as a real 0; use asIntOrNull where that
// difference matters.
int asInt(const json::object &map, std::string_view key)
{
    return asIntOrNull(map, key).value_or(0);
}

std::optional<double> asDoubleOrNull(const json::object &map, std::string_view key)
{
    return jsonNumber(map, key);
}

// An empty string counts as absent, so the value_or chains built on this move on to their next
// fallback instead of showing a blank message.
std::optional<QString> msg(const json::object &map, std::string_view key)
{
    auto text = jsonQString(map, key);
    return text && !text->isEmpty() ? text : std::nullopt;
}

// A missing or non-boolean value compares unequal to true, so it reads as false.
bool isTrue(const json::object &map, std::string_view key)
{
    return jsonBool(map, key) == std::optional(true);
}

// Prefers the file name. Without one, the clip id is passed on as text, or as an empty string when
// it is missing or null.
QString itemLabel(const json::object &map)
{
    if (auto file = msg(map, "file"))
        return *file;
    const auto *clipId = jsonMember(map, "clip_id");
    return clipLabelOrPlaceholder(QString(), clipId && !clipId->is_null() ? jsonValueText(*clipId) : QString());
}

// Used for byte counts, which outgrow a 32-bit int at 2,147,483,647, about 2 GiB.
std::optional<std::int64_t> asInt64OrNull(const json::object &map, std::string_view key)
{
    const auto *v = jsonMember(map, key);
    if (!v)
        return std::nullopt;
    if (auto whole = jsonAsInt(*v))
        return whole;
    if (auto real = jsonAsNumber(*v); real && std::isfinite(*real))
        return static_cast<std::int64_t>(*real);
    return std::nullopt;
}

/// The value with its folder, as the resume rule reads it.
LibraryResumeState resumeOf(const json::value *value, bool keyPresent, const std::optional<QString> &folder,
                            const QString &source)
{
    // A count below 1 means nothing is left to resume, even if a folder came with it; a count of
    // 12 gives a pending resume of 12 items.
    if (value && value->is_int64()) {
        const std::int64_t n = value->get_int64();
        if (n < 1)
            return LibraryResumeState::notPending();
        return {true, static_cast<int>(n), folder};
    }
    // A bare true says that work is pending but not how much, so the count stays nullopt.
    if (value && value->is_bool())
        return value->get_bool() ? LibraryResumeState{true, std::nullopt, folder} : LibraryResumeState::notPending();
    // Silence on both the key and the folder means no resume. A null under a present key, or a
    // folder alone, still hints at one and falls through.
    const bool isNull = !value || value->is_null();
    if (isNull && !keyPresent && !folder)
        return LibraryResumeState::notPending();
    AppLog::w(kScanTag, QStringLiteral("resume: ") + source
                            + QStringLiteral(" reported a pending resume with an uncountable pending value (")
                            + (value ? jsonValueText(*value) : QStringLiteral("null"))
                            + QStringLiteral(") — rendering \"unknown\""));
    // An unreadable count is kept as pending with an unknown amount, so the user is not told that
    // nothing is left.
    return {true, std::nullopt, folder};
}

} // namespace

// The one place where m_progress is replaced, so the disposed check and both signals hold for
// every handler.
void ScanLibraryStore::set(ScanProgressState next)
{
    if (m_disposed)
        return;
    // Compared before the move, because afterwards the old state is gone and `next` is no longer
    // meaningful.
    const bool differs = !(next == m_progress);
    m_progress = std::move(next);
    if (differs)
        emit progressChanged();
    // Sent even when the new state equals the old one. Callers that want silence on no change must
    // compare first, as recordEngineCapabilities does.
    emit changed();
}

void ScanLibraryStore::startScan()
{
    // Forgetting the old id lets the first event of the new scan be adopted; with the old id kept,
    // events other than "started" would be dropped as foreign.
    m_progressEventId.reset();
    set(ScanProgressState::scanning());
}

// A backfill does not count as running here: it has its own flag and leaves the stage alone.
bool ScanLibraryStore::scanRunning() const
{
    return m_progress.stage == ScanStage::Scanning || m_progress.stage == ScanStage::Preparing;
}

bool ScanLibraryStore::isNonRetryableConfigFailure(const std::optional<QString> &code, const QString &message)
{
    static const QStringList kCodes = {QStringLiteral("cloud_not_configured"), QStringLiteral("cloud_unauthorized"),
                                       QStringLiteral("unauthorized"), QStringLiteral("forbidden")};
    // The code must match exactly, case included. An unlisted code does not settle the matter: the
    // message text is still searched.
    if (code && kCodes.contains(*code))
        return true;
    // The word boundaries keep digits inside longer numbers from matching: "HTTP 401" matches,
    // "14010 files" does not.
    static const QRegularExpression kStatusWord(QStringLiteral("\\b(401|403)\\b"));
    const QString lower = message.toLower();
    return kStatusWord.match(lower).hasMatch() || lower.contains(QLatin1String("unauthorized"))
           || lower.contains(QLatin1String("forbidden"));
}

ScanProgressState ScanLibraryStore::failureState(const json::value *code, const QString &message) const
{
    // Starts from a default state, so the counts and file failures of the scan are not carried
    // over; a caller that wants to keep something copies it back.
    ScanProgressState s;
    s.errorMessage = message;
    // A code that is empty or not a string is ignored, which leaves the classification to the
    // message alone.
    if (code && code->is_string() && !code->get_string().empty())
        s.errorCode = toQString(code->get_string());
    s.stage = isNonRetryableConfigFailure(s.errorCode, message) ? ScanStage::ConfigError : ScanStage::Error;
    return s;
}

void ScanLibraryStore::recordError(const QString &message, const std::optional<QString> &code)
{
    ScanProgressState s;
    // Set directly, without the config check in failureState, so the stage is Error whatever code
    // is passed.
    s.stage = ScanStage::Error;
    s.errorMessage = message;
    s.errorCode = code;
    set(std::move(s));
}

ScanProgressState ScanLibraryStore::completedStep(const json::object &map, const ScanProgressState &state)
{
    const int cloudError = asInt(map, "cloud_error");
    const int matched = asInt(map, "matched");
    const int localized = asInt(map, "localized");
    const int cataloged = asInt(map, "cataloged");
    const int onboarded = asInt(map, "onboarded_to_library");
    // The scan counts as a cloud failure when the cloud failed and nothing else came of it. With
    // cloud_error 3 and the other four at 0 the stage is CloudError; with matched at 1 it is
    // Completed.
    const bool cloudOnly = cloudError >= 1 && matched == 0 && localized == 0 && cataloged == 0 && onboarded == 0;
    // Serves as both the scanned count and the total, so a completed scan reads as full, for
    // example 250 of 250.
    const int scanned = asInt(map, "scanned");
    ScanProgressState::Changes c{
        .stage = cloudOnly ? ScanStage::CloudError : ScanStage::Completed,
        .scanned = scanned,
        .total = scanned,
        .prepareDeferred = false,
        .matched = matched,
        .noMatch = asInt(map, "no_match"),
        .cloudErrors = cloudError,
        .errors = asInt(map, "errors"),
        .localized = localized,
        .cataloged = cataloged,
        .analyzed = asInt(map, "analyzed"),
        .onboarded = onboarded,
        .backfillPending = asInt(map, "backfill_pending"),
        .backfillRunning = isTrue(map, "backfill_running"),
        .stoppedReason = msg(map, "stopped_reason"),
        .requiredToMix = asIntOrNull(map, "required_to_mix"),
        .libraryReadyToMix = asIntOrNull(map, "ready_to_mix"),
    };
    // Written only when reported, because asInt would otherwise turn a missing key into 0 and lose
    // the count the "started" event gave.
    if (map.contains("unsupported_files"))
        c.unsupportedFiles = asInt(map, "unsupported_files");
    // The stop details are read only beside a non-empty reason; in particular, "message" is not
    // taken as a stop message without one.
    if (c.stoppedReason) {
        c.stoppedRemaining = asIntOrNull(map, "stopped_remaining");
        c.stoppedMessage = msg(map, "message");
        c.stoppedFaultKind = msg(map, "stopped_fault_kind");
    }
    return state.copyWith(c);
}

ScanProgressState ScanLibraryStore::preparingStep(const ScanProgressState &state, const json::object &event, int done,
                                                  int total, std::optional<QString> item)
{
    ScanProgressState::Changes c{.stage = ScanStage::Preparing, .prepareDeferred = false, .currentItem = item};
    const int eventTotal = asInt(event, "prepare_total");
    // The event's own prepare totals win over the caller's step counts. An event at index 3 of 10
    // with prepare_done 12 and prepare_total 40 shows 12 of 40; without prepare_total it shows 3
    // of 10.
    if (eventTotal >= 1) {
        c.prepared = asInt(event, "prepare_done");
        c.prepareTotal = eventTotal;
        c.prepareFailed = asInt(event, "prepare_failed");
    } else {
        c.prepared = done;
        c.prepareTotal = total;
    }
    // Copied because `state` is const and the new entry belongs to the next state only.
    std::vector<ScanFileFailure> failures = state.fileFailures;
    const auto error = msg(event, "error_message");
    // Both the error status and a non-empty text are needed; an error without text takes the else
    // branch and adds no entry.
    if (jsonString(event, "result_status") == std::optional<std::string_view>("error") && error) {
        c.prepareFailureKind = msg(event, "failure_kind").value_or(QStringLiteral("unknown"));
        c.prepareFailureRemedy = msg(event, "failure_remedy");
        // With 100 entries in the list the next failure is not added, but its kind and remedy are
        // still passed on above.
        if (failures.size() < kMaxFileFailures) {
            failures.push_back({itemLabel(event), *error, msg(event, "failure_kind"), msg(event, "failure_remedy")});
            c.fileFailures = std::move(failures);
        }
    } else {
        c.prepareFailureKind = msg(event, "prepare_failure_kind");
    }
    c.prepareFailureStreak = asInt(event, "prepare_failure_streak");
    c.prepareSecondsPerItem = asDoubleOrNull(event, "prepare_seconds_per_item");
    c.prepareEtaSeconds = asDoubleOrNull(event, "prepare_eta_seconds");
    c.prepareEtaLowSeconds = asDoubleOrNull(event, "prepare_eta_low_seconds");
    c.prepareEtaHighSeconds = asDoubleOrNull(event, "prepare_eta_high_seconds");
    c.prepareEtaPartial = isTrue(event, "prepare_eta_partial");
    c.prepareUntimedSongs = asInt(event, "prepare_untimed_steps");
    c.prepareSeparationPending = isTrue(event, "prepare_separation_pending");
    c.prepareSeparationUnmeasured = isTrue(event, "prepare_separation_unmeasured");
    // A missing estimate reads as nullopt above, which alone cannot tell "unchanged" from "gone".
    // The flag is raised when the event carries prepare totals but no prepare_eta_seconds key; an
    // event without those totals does not raise it.
    c.clearPrepareEstimate = eventTotal >= 1 && !event.contains("prepare_eta_seconds");
    return state.copyWith(c);
}

void ScanLibraryStore::handleProgressEvent(const json::object &event)
{
    const auto id = jsonQString(event, "progress_event_id");
    const auto stageName = jsonString(event, "stage");
    // Without an id the event cannot be tied to a scan, and without a stage there is nothing to
    // apply.
    if (!id || !stageName)
        return;
    const std::string_view stage = *stageName;
    // A reference to the live state, not a snapshot: after set() it shows the new values, so each
    // branch reads what it needs before calling set().
    const ScanProgressState &now = m_progress;

    // Handled ahead of the id check, so a new scan takes over whatever id was held and starts from
    // a fresh state.
    if (stage == "started") {
        m_progressEventId = *id;
        ScanProgressState s = ScanProgressState::scanning();
        s.total = asInt(event, "total");
        s.filesFound = asIntOrNull(event, "files_found");
        s.directory = jsonQString(event, "directory");
        s.unsupportedFiles = asInt(event, "unsupported_files");
        s.requiredToMix = asIntOrNull(event, "required_to_mix");
        set(std::move(s));
        return;
    }
    if (m_progressEventId && *m_progressEventId != *id)
        return;
    // Reached when the store joins a scan without having seen "started" or a reply with an id;
    // from here on other ids are dropped.
    if (!m_progressEventId)
        m_progressEventId = *id;

    // Stages that make sense only while the scan is under way. The backfill stages are left out
    // because their updates must still apply to a finished scan.
    static const std::vector<std::string_view> kMidScan = {
        "progress",          "localize_started", "analyze_started", "localize_progress",         "analyze_progress",
        "localize_deferred", "localize_error",   "disk_preflight",  "prepare_failures_repeating"};
    const bool midScan = std::find(kMidScan.begin(), kMidScan.end(), stage) != kMidScan.end();
    // A late event of this kind would otherwise move a finished scan back to Scanning or
    // Preparing, or alter its results.
    if (midScan && now.finished())
        return;

    if (stage == "progress") {
        const auto *file = jsonMember(event, "file");
        // A missing file is accepted, but one of the wrong type drops the whole event, its counts
        // included.
        if (file && !file->is_string())
            return;
        ScanProgressState::Changes c{.stage = ScanStage::Scanning,
                                     .scanned = asInt(event, "index"),
                                     .total = asInt(event, "total"),
                                     .currentFile = jsonQString(event, "file")};
        // A running tally of one per matched event, so a repeated event counts twice. It is
        // separate from `matched`, which the completion report sets.
        if (jsonString(event, "result_status") == std::optional<std::string_view>("matched"))
            c.matchedSoFar = now.matchedSoFar + 1;
        set(now.copyWith(c));
    } else if (stage == "localize_started") {
        // A reported 0 is kept: localizable 0 with total 50 gives 0, while a missing localizable
        // gives 50.
        const auto localizable = asIntOrNull(event, "localizable");
        set(preparingStep(now, event, 0, localizable.value_or(asInt(event, "total")), std::nullopt));
    } else if (stage == "analyze_started") {
        set(preparingStep(now, event, 0, asInt(event, "no_match"), std::nullopt));
    } else if (stage == "localize_progress" || stage == "analyze_progress") {
        set(preparingStep(now, event, asInt(event, "index"), asInt(event, "total"), itemLabel(event)));
    } else if (stage == "localize_deferred") {
        set(now.copyWith({.prepareDeferred = true}));
    } else if (stage == "localize_completed" || stage == "analyze_completed" || stage == "analyze_skipped"
               || stage == "disk_exhausted" || stage == "separation_unavailable") {
        // Known stages that change nothing here. Listing them keeps them out of the final branch,
        // which would log them and record them as unrecognised.
        return;
    } else if (stage == "localize_error") {
        // The error concerns the step and not one file, hence the fixed label below; without a
        // text there is nothing to list.
        const auto error = msg(event, "error_message");
        if (!error)
            return;
        auto failures = now.fileFailures;
        failures.push_back({QStringLiteral("localize"), *error, std::nullopt, std::nullopt});
        set(now.copyWith({.fileFailures = std::move(failures)}));
    } else if (stage == "disk_preflight") {
        set(now.copyWith({.diskNeededBytes = asInt64OrNull(event, "needed_bytes"),
                          .diskFreeBytes = asInt64OrNull(event, "free_bytes"),
                          .diskDirectory = jsonQString(event, "directory")}));
    } else if (stage == "prepare_failures_repeating") {
        // One kind fills two fields: the current failure kind, which later preparation events also
        // write, and the escalation kind, which goes with the message.
        const auto kind = msg(event, "failure_kind");
        set(now.copyWith({.prepareFailureStreak = asIntOrNull(event, "consecutive_failures"),
                          .prepareFailureKind = kind,
                          .prepareFailureRemedy = msg(event, "failure_remedy"),
                          .prepareEscalationKind = kind,
                          .prepareEscalationMessage = msg(event, "message")}));
    } else if (stage == "completed") {
        set(completedStep(event, now));
    } else if (stage == "error") {
        const QString message
            = msg(event, "message").value_or(msg(event, "error_message").value_or(QStringLiteral("the scan failed")));
        // The failure starts from a fresh state, so the lines below carry over by hand what must
        // outlive the scan: disk figures, resume and unknown stages.
        ScanProgressState s = failureState(jsonMember(event, "code"), message);
        s.diskNeededBytes = asInt64OrNull(event, "needed_bytes");
        // Falls back to what an earlier "disk_preflight" event recorded, so an error without
        // figures keeps them.
        if (!s.diskNeededBytes)
            s.diskNeededBytes = now.diskNeededBytes;
        s.diskFreeBytes = asInt64OrNull(event, "free_bytes");
        if (!s.diskFreeBytes)
            s.diskFreeBytes = now.diskFreeBytes;
        s.diskDirectory = jsonQString(event, "directory");
        if (!s.diskDirectory)
            s.diskDirectory = now.diskDirectory;
        s.resume = now.resume;
        s.unknownStages = now.unknownStages;
        set(std::move(s));
    } else if (stage == "backfill_started") {
        set(now.copyWith({.backfillPending = asInt(event, "pending"), .backfillRunning = true}));
    } else if (stage == "backfill_completed") {
        set(now.copyWith({.localized = now.localized + asInt(event, "localized"),
                          .onboarded = now.onboarded + asInt(event, "onboarded_to_library"),
                          .backfillPending = 0,
                          .backfillRunning = false,
                          .backfillDone = true,
                          .backfillFailed = asInt(event, "failed")}));
    } else if (stage == "backfill_error") {
        // The log takes the raw value whatever its type, while the state takes a non-empty string
        // or the fixed text.
        const auto *detail = jsonMember(event, "error_message");
        AppLog::w(QStringLiteral("onboarding"), QStringLiteral("backfill error"),
                  detail ? AppLogDetail(*detail) : AppLogDetail());
        set(now.copyWith({.backfillRunning = false,
                          .backfillError = msg(event, "error_message").value_or(QStringLiteral("backfill failed"))}));
    } else {
        const QString name = toQString(stage);
        AppLog::w(kScanTag, QStringLiteral("scan_progress: unrecognised stage \"") + name
                                + QStringLiteral("\" — not rendered; recorded as a diagnostic (app older than the "
                                                 "engine?)"));
        // A name already listed, or a sixth distinct one, is not recorded; the warning above is
        // logged each time all the same.
        if (now.unknownStages.contains(name) || now.unknownStages.size() >= kMaxUnknownStages)
            return;
        QStringList stages = now.unknownStages;
        stages.append(name);
        set(now.copyWith({.unknownStages = std::move(stages)}));
    }
}

void ScanLibraryStore::recordReply(const json::object &reply)
{
    const auto status = jsonString(reply, "status");
    if (status == std::optional<std::string_view>("started")
        || status == std::optional<std::string_view>("already_running")) {
        // The reply's id replaces any held id. The state below moves to Scanning only from Idle,
        // since events may have arrived before the reply and already advanced it.
        if (auto id = msg(reply, "progress_event_id"))
            m_progressEventId = id;
        set(m_progress.stage == ScanStage::Idle ? ScanProgressState::scanning() : m_progress);
        return;
    }
    if (status == std::optional<std::string_view>("success")) {
        set(completedStep(reply, m_progress));
        // Runs after completedStep: once the state is finished, recordSummary keeps its counts and
        // adds the extension and failure lists.
        recordSummary(reply);
        return;
    }
    // Read as a raw value because a status of another type can still be quoted in the fallback
    // text; a missing or null one gives "scan returned status=(missing)".
    const auto *statusValue = jsonMember(reply, "status");
    const QString message = msg(reply, "message")
                                .value_or(msg(reply, "error_message")
                                              .value_or(QStringLiteral("scan returned status=")
                                                        + (statusValue && !statusValue->is_null()
                                                               ? jsonValueText(*statusValue)
                                                               : QStringLiteral("(missing)"))));
    set(failureState(jsonMember(reply, "code"), message));
}

void ScanLibraryStore::recordSummary(const json::object &summary)
{
    if (jsonString(summary, "status") == std::optional<std::string_view>("error")) {
        const QString message = msg(summary, "message")
                                    .value_or(
                                        msg(summary, "error_message").value_or(QStringLiteral("the scan failed")));
        set(failureState(jsonMember(summary, "code"), message));
        return;
    }
    // A finished state keeps its counts, so backfill results added since completion are not
    // overwritten by the older summary.
    ScanProgressState next = m_progress.finished() ? m_progress : completedStep(summary, m_progress);
    if (const auto *byExt = jsonObject(summary, "unsupported_by_ext")) {
        QStringList exts;
        for (const auto &member : *byExt)
            exts.append(toQString(member.key()));
        // Sorted so that the same extensions compare equal whatever order the engine sent them in.
        exts.sort();
        next.unsupportedExts = exts;
    }
    std::size_t entries = 0;
    std::vector<ScanFileFailure> failures;
    for (const char *key : {"analyze_errors", "localize_errors", "protected_files"}) {
        const auto *list = jsonArray(summary, key);
        if (!list)
            continue;
        // Counts all entries, including those skipped below for not being objects.
        entries += list->size();
        for (const json::value &entry : *list) {
            const auto *map = entry.if_object();
            if (!map)
                continue;
            const auto *error = jsonMember(*map, "error");
            failures.push_back({itemLabel(*map),
                                error && !error->is_null() ? jsonValueText(*error) : QStringLiteral("?"),
                                msg(*map, "fault"), msg(*map, "remedy")});
        }
    }
    // The summary's lists replace the failures gathered from events instead of adding to them,
    // which would show a file twice. When all three are empty or missing, the gathered ones stay.
    if (entries > 0)
        next.fileFailures = std::move(failures);
    set(std::move(next));
}

std::optional<LibraryResumeState> ScanLibraryStore::parseResume(const json::object &map)
{
    // Two shapes are understood: a nested `resume` member, which wins, and two flat keys. nullopt
    // means the message says nothing about a resume, which differs from "not pending".
    if (const auto *resume = jsonMember(map, "resume")) {
        if (const auto *obj = resume->if_object()) {
            // `pending` wins over `remaining` by presence, even when its value is null.
            const auto *value = obj->contains("pending") ? jsonMember(*obj, "pending") : jsonMember(*obj, "remaining");
            const bool present = obj->contains("pending") || obj->contains("remaining");
            return resumeOf(value, present, msg(*obj, "directory"), QStringLiteral("get_scan_status.resume"));
        }
        if (resume->is_null())
            return LibraryResumeState::notPending();
        AppLog::w(kScanTag, QStringLiteral("resume: get_scan_status sent a `resume` of an unexpected type (")
                                + QString::fromLatin1(jsonTypeName(*resume))
                                + QStringLiteral(") — treated as UNKNOWN"));
        // An unreadable resume counts as pending with neither count nor folder, the same cautious
        // choice resumeOf makes.
        return LibraryResumeState{true, std::nullopt, std::nullopt};
    }
    if (!map.contains("library_resume_pending") && !map.contains("library_resume_directory"))
        return std::nullopt;
    return resumeOf(jsonMember(map, "library_resume_pending"), map.contains("library_resume_pending"),
                    msg(map, "library_resume_directory"), QStringLiteral("get_engine_capabilities"));
}

void ScanLibraryStore::recordEngineCapabilities(const json::object &capabilities)
{
    const auto resume = parseResume(capabilities);
    // Stops here on no news or an equal value, because set() would emit changed() even so.
    if (!resume || *resume == m_progress.resume)
        return;
    set(m_progress.copyWith({.resume = *resume}));
}

void ScanLibraryStore::recordScanStatus(const json::object &reply, bool showSummary)
{
    if (jsonString(reply, "status") != std::optional<std::string_view>("success"))
        return;
    // Applied before the running check, so the resume facts are taken from idle and running
    // replies alike.
    if (const auto resume = parseResume(reply); resume && *resume != m_progress.resume)
        set(m_progress.copyWith({.resume = *resume}));
    const json::object *summary = jsonObject(reply, "summary");
    if (isTrue(reply, "running")) {
        // Adopting the id lets a store opened in the middle of a scan accept that scan's further
        // events.
        if (auto id = msg(reply, "progress_event_id"))
            m_progressEventId = id;
        if (m_progress.stage == ScanStage::Idle)
            set(ScanProgressState::scanning().copyWith({.resume = m_progress.resume}));
        const json::object *prepare = jsonObject(reply, "prepare");
        // Read after the step above, so a store that was idle already counts as Scanning here.
        const ScanStage stage = m_progress.stage;
        // A poll must not pull a scan that has ended, well or badly, back to Preparing.
        const bool ended = m_progress.finished() || stage == ScanStage::ConfigError || stage == ScanStage::Error;
        // Both must be above 0: a total of 40 with 0 remaining means preparation is done, and the
        // stage stays as it is.
        if (prepare && !ended && asInt(*prepare, "prepare_total") > 0 && asInt(*prepare, "prepare_remaining") > 0) {
            ScanProgressState::Changes c{
                .stage = ScanStage::Preparing,
                .prepared = asInt(*prepare, "prepare_done"),
                .prepareTotal = asInt(*prepare, "prepare_total"),
                .prepareFailed = asInt(*prepare, "prepare_failed"),
                .prepareFailureStreak = asInt(*prepare, "prepare_failure_streak"),
                .prepareEtaPartial = isTrue(*prepare, "prepare_eta_partial"),
                .prepareUntimedSongs = asInt(*prepare, "prepare_untimed_steps"),
                .prepareSeparationPending = isTrue(*prepare, "prepare_separation_pending"),
                .prepareSeparationUnmeasured = isTrue(*prepare, "prepare_separation_unmeasured"),
                .prepareFailureKind = msg(*prepare, "prepare_failure_kind"),
                .prepareSecondsPerItem = asDoubleOrNull(*prepare, "prepare_seconds_per_item"),
                .prepareEtaSeconds = asDoubleOrNull(*prepare, "prepare_eta_seconds"),
                .prepareEtaLowSeconds = asDoubleOrNull(*prepare, "prepare_eta_low_seconds"),
                .prepareEtaHighSeconds = asDoubleOrNull(*prepare, "prepare_eta_high_seconds")};
            set(m_progress.copyWith(c));
        }
        // While the engine still reports running, a summary is used only if this store already
        // holds a finished scan.
        if (!(summary && m_progress.finished()))
            return;
    }
    // An idle store shows the summary of an earlier scan only when the caller asks for it; a
    // finished one takes it either way.
    if (summary && (m_progress.finished() || (showSummary && m_progress.stage == ScanStage::Idle))) {
        // Fills the id only when none is held, so a summary does not redirect the store to another
        // scan's events.
        if (!m_progressEventId)
            m_progressEventId = msg(reply, "progress_event_id");
        recordSummary(*summary);
    }
}

void ScanLibraryStore::reset()
{
    // Cleared before set(), so listeners already see no id and the next scan's first event can be
    // adopted.
    m_progressEventId.reset();
    set(ScanProgressState::idle().copyWith({.resume = m_progress.resume}));
}

void ScanLibraryStore::dispose()
{
    // There is no way back: later calls still parse their input, but set() drops the result and
    // sends no signal.
    m_disposed = true;
}
