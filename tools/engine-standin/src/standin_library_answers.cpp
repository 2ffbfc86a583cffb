/*
 * Answers the library's requests from state shared by the handlers and from the engine's world. A
 * scan request lists the folder once, builds its whole run of events up front and then hands them
 * out one by one, either on turns of the event loop or, in step mode, when the scan stepper is
 * called. Both ways go through pushNextScanEvent, which moves the cursor, keeps the counts that
 * the status and manifest replies read, and at the end adds the folder to the world. Posture is
 * kept in the same state but plays no part in a scan.
 */
#include "standin_library_answers.h"

#include "engine_standin.h"
#include "standin_json.h"
#include "standin_world.h"

#include "kit/json.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <boost/json/array.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace json = boost::json;

namespace standin {

namespace {

// Reported to the client in the first and the "completed" event of a scan; nothing here holds a
// scan back because of it.
constexpr int kRequiredToMix = 20;

/// What one stand-in keeps between requests of the library.
struct LibraryState
{
    // Returned whole by get_processing_posture. A set request can change three of the bools, and
    // "posture" follows from one of them; the other fields keep the values given here.
    json::object posture{
        {"posture", "full"},
        {"pin_main_only", false},
        {"fast_start_light_intake", true},
        {"light_admission_active", false},
        {"idle_processing_enabled", true},
        {"process_all_asap", false},
        {"processing_models", json::object{{"separation", json::object{{"quality_class", "high"},
                                                                       {"backend", "cpu"},
                                                                       {"gpu_fallback_code", "card_unsupported"}}},
                                           {"stt", json::object{{"quality_class", "medium"}, {"backend", "cpu"}}}}},
        {"gpu_redo_pending", 0}};
    // Counts the scans started, so the ids run "scan-1", "scan-2" and so on without repeating
    // while this state lives.
    int scans = 0;
    // True from the moment a scan is accepted until its last event has been sent; a second scan
    // request meanwhile gets the running one's id.
    bool running = false;
    // Empty until the first scan, and kept after a scan ends, so the status reply still names the
    // latest one.
    std::string progressEventId;
    // The folder as the client wrote it, not made absolute; clip ids, events and the world's
    // folder are built from this same text.
    std::string directory;
    // How many "localize_progress" events have gone out; prepareTotal minus this is what remains.
    int prepared = 0;
    int prepareTotal = 0;
    // The "completed" event of the latest scan, empty from the start of a scan until that event is
    // sent.
    std::optional<json::object> summary;
    /// The files the running scan found.
    std::vector<std::string> files;
    /// The events of the running scan and the next one to send.
    std::vector<json::object> run;
    // Index into `run` of the next event to send; equal to the size of `run` once the scan is
    // over.
    std::size_t cursor = 0;
};

// Goes by the text after the last dot, in any case: "Song.FLAC" counts, "song.mp3.part" does not.
bool isAudioFile(const QString &name)
{
    static const QStringList kExtensions = {QStringLiteral("mp3"),  QStringLiteral("flac"), QStringLiteral("wav"),
                                            QStringLiteral("aiff"), QStringLiteral("m4a"),  QStringLiteral("aac"),
                                            QStringLiteral("ogg"),  QStringLiteral("opus"), QStringLiteral("wma")};
    return kExtensions.contains(QFileInfo(name).suffix().toLower());
}

/// The audio file names below `folder`, relative to it. Links are neither listed nor followed.
std::vector<std::string> audioFilesIn(const QString &folder)
{
    std::vector<std::string> names;
    // Hidden files are listed too. Without the FollowSymlinks flag the iterator stays out of
    // linked folders, so a link back to a parent can't send it round in circles.
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isAudioFile(path))
            names.push_back(root.relativeFilePath(path).toStdString());
    }
    // The iterator promises no order, so sorting is what makes the event order and indexes the
    // same from one scan of a folder to the next.
    std::sort(names.begin(), names.end());
    return names;
}

/// The events of one scan, in the order the engine sends them.
std::vector<json::object> scanRun(const std::string &id, const std::string &directory,
                                  const std::vector<std::string> &files, const std::vector<std::string> &clipIds,
                                  std::int64_t totalReady)
{
    const int n = static_cast<int>(files.size());
    // Adds the stage's own fields to the three that each scan event carries; a field with the same
    // key would replace the common one.
    const auto event = [&id](const char *stage, json::object fields) {
        json::object e{{"event", "scan_progress"}, {"progress_event_id", id}, {"stage", stage}};
        for (auto &field : fields)
            e[field.key()] = field.value();
        return e;
    };
    // For n files the run holds 3n + 9 events: 15 for two files, and 9 for an empty folder, which
    // still passes through each stage.
    std::vector<json::object> run;
    run.push_back(event("started", {{"total", n},
                                    {"files_found", n},
                                    {"directory", directory},
                                    {"unsupported_files", 0},
                                    {"required_to_mix", kRequiredToMix}}));
    for (int i = 0; i < n; ++i)
        run.push_back(
            event("progress", {{"index", i + 1}, {"total", n}, {"file", files[i]}, {"result_status", "matched"}}));
    // The LL suffix makes the product 64 bits wide; 54 files already come to 2,160,000,000 bytes,
    // more than a 32-bit int holds.
    run.push_back(
        event("disk_preflight",
              {{"needed_bytes", n * 40'000'000LL}, {"free_bytes", 500'000'000'000LL}, {"directory", directory}}));
    run.push_back(event("localize_started", {{"localizable", n}}));
    for (int i = 0; i < n; ++i) {
        // clipIds must have one id per file in the same order; at() throws if it is shorter.
        const std::string &clip = clipIds.at(static_cast<std::size_t>(i));
        // The estimate is 30 seconds for each file still to come: with three files it reads 60, 30
        // and then 0.
        run.push_back(event("localize_progress", {{"index", i + 1},
                                                  {"total", n},
                                                  {"file", files[i]},
                                                  {"clip_id", clip},
                                                  {"result_status", "ok"},
                                                  {"prepare_done", i + 1},
                                                  {"prepare_total", n},
                                                  {"prepare_eta_seconds", (n - i - 1) * 30.0}}));
        // This event has another name and no progress_event_id, so the stepper does not count it
        // as a step of the scan.
        run.push_back(json::object{{"event", "processing_progress"},
                                   {"clip_id", clip},
                                   {"stage", "completed"},
                                   {"lyrics_status", "complete"}});
    }
    run.push_back(event("localize_completed", {}));
    run.push_back(event("analyze_started", {{"no_match", 0}}));
    run.push_back(event("analyze_completed", {}));
    // Not the end of the run: the two backfill events follow, so the summary is already set while
    // the scan still counts as running.
    run.push_back(event("completed", {{"scanned", n},
                                      {"matched", n},
                                      {"no_match", 0},
                                      {"cloud_error", 0},
                                      {"errors", 0},
                                      {"localized", n},
                                      {"cataloged", n},
                                      {"analyzed", n},
                                      {"onboarded_to_library", n},
                                      {"unsupported_files", 0},
                                      {"required_to_mix", kRequiredToMix},
                                      {"ready_to_mix", totalReady}}));
    run.push_back(event("backfill_started", {{"pending", 0}}));
    run.push_back(event("backfill_completed", {{"localized", 0}, {"onboarded_to_library", 0}, {"failed", 0}}));
    return run;
}

/// Sends the running scan's next event; after the last one the scanned songs join the library (all
/// of them playable) and the engine stops asking for library onboarding. False when none was left.
bool pushNextScanEvent(EngineStandin &engine, LibraryState &state)
{
    if (!state.running || state.cursor >= state.run.size())
        return false;
    // The cursor moves on before the event is sent, so the event is not sent again if the push
    // leads back here.
    const json::object e = state.run.at(state.cursor++);
    const bool scanEvent = textOf(e, "event") == "scan_progress";
    // Counted before the push, so a client that asks for the status on hearing the event finds it
    // included.
    if (scanEvent && textOf(e, "stage") == "localize_progress")
        ++state.prepared;
    if (scanEvent && textOf(e, "stage") == "completed")
        state.summary = e;
    engine.push(e);
    if (state.cursor < state.run.size())
        return true;
    // The scan stops counting as running before the world gains the songs and the snapshot goes
    // out, so that snapshot describes the finished library.
    state.running = false;
    engine.world().addScannedFolder(state.directory, state.files);
    if (engine.knob("needs_library_onboarding"))
        engine.setKnob("needs_library_onboarding", false);
    json::object snapshot = engine.world().processingManifest(0, false);
    snapshot["event"] = "readiness_snapshot";
    snapshot["readiness"] = engine.world().readiness();
    engine.push(snapshot);
    // The last event also gives true; the call after it is the one that gives false.
    return true;
}

} // namespace

void installLibraryAnswers(EngineStandin &engine)
{
    // Each handler that needs the state holds a share of it, so it lives as long as they do.
    auto state = std::make_shared<LibraryState>();
    // Becomes null when the engine is destroyed, which the timer chain and the stepper test before
    // they use it.
    QPointer<EngineStandin> self(&engine);
    const auto handle = [&engine](const char *action, EngineStandin::Handler handler) {
        engine.setHandler(action, std::move(handler));
    };

    handle("get_readiness", [self](const json::object &) {
        json::object rollup = self->world().readiness();
        // While the knob is a true bool the reply gives the total alone, which the world's rollup
        // must contain since at() throws without it. A knob of another type counts as not warming.
        const auto *warming = self->knob("readiness_warming");
        if (warming && warming->is_bool() && warming->get_bool())
            return json::object{{"warming", true}, {"readiness", json::object{{"total", rollup.at("total")}}}};
        return json::object{{"warming", false}, {"readiness", std::move(rollup)}};
    });
    // The first argument is the number of files still to prepare: with five found and two prepared
    // it is 3, and it is 0 when no scan runs.
    handle("get_catalog_processing_state", [self, state](const json::object &) {
        return self->world().processingManifest(state->running ? state->prepareTotal - state->prepared : 0,
                                                 state->running);
    });
    handle("get_processing_posture", [state](const json::object &) { return state->posture; });
    handle("set_processing_posture", [state](const json::object &request) {
        // A lever missing from the request keeps its value, and keys other than these three are
        // ignored.
        for (const char *lever : {"pin_main_only", "idle_processing_enabled", "process_all_asap"}) {
            const auto *value = request.if_contains(lever);
            if (!value)
                continue;
            if (!value->is_bool())
                return refusal("bad_request", std::string(lever) + " must be a bool");
            state->posture[lever] = value->get_bool();
        }
        // The posture word follows from pin_main_only alone, worked out again after each accepted
        // request so the two can't disagree.
        const auto pinned = state->posture.at("pin_main_only").as_bool();
        state->posture["posture"] = pinned ? "pinned_main_only" : "full";
        return json::object{};
    });

    handle("get_music_folders", [self](const json::object &) { return self->world().musicFolders(); });
    handle("remove_music_folder", [self](const json::object &request) {
        // Only the list changes: nothing on disk is touched.
        if (!self->world().removeMusicFolder(textOf(request, "folder")))
            return refusal("folder_not_listed", "that folder is not one the engine reads");
        return self->world().musicFolders();
    });

    handle("scan_and_match_library", [self, state](const json::object &request) {
        const std::string directory = textOf(request, "directory");
        const QFileInfo info(QString::fromStdString(directory));
        // Tested before the running scan is looked at, so a bad folder is refused even while
        // another one is being scanned.
        if (directory.empty() || !info.exists() || !info.isDir())
            return refusal("invalid_directory", "that folder does not exist on this computer");
        if (state->running)
            return json::object{{"status", "already_running"}, {"progress_event_id", state->progressEventId}};
        // The folder is read once, here; files that appear later are not part of this scan.
        const auto files = audioFilesIn(info.absoluteFilePath());
        state->running = true;
        state->progressEventId = "scan-" + std::to_string(++state->scans);
        state->directory = directory;
        state->prepared = 0;
        state->prepareTotal = static_cast<int>(files.size());
        state->summary.reset();
        state->files = files;
        // Built in the order of `files`, because scanRun pairs the two lists by index.
        std::vector<std::string> clipIds;
        for (const std::string &file : files)
            clipIds.push_back(scannedClipId(directory, file));
        // The world does not count the new songs until the run ends, so they are added here: 12
        // ready and 5 found gives a "ready_to_mix" of 17.
        const auto ready = jsonInt(self->world().readiness(), "mix_ready").value_or(0);
        state->run = scanRun(state->progressEventId, directory, files, clipIds,
                             ready + static_cast<std::int64_t>(files.size()));
        state->cursor = 0;
        // In step mode no timer is started; the events wait until the scan stepper is called.
        const auto *stepMode = self->knob("scan_step_mode");
        if (stepMode && stepMode->is_bool() && stepMode->get_bool())
            return json::object{{"status", "started"}, {"progress_event_id", state->progressEventId}};
        // One event per turn of the event loop, so the client sees each stage.
        auto next = std::make_shared<std::function<void()>>();
        *next = [self, state, next] {
            // The function holds itself through its own captured `next`, so clearing it when the
            // run ends or the engine is gone is what frees it and its share of the state.
            if (!self || !pushNextScanEvent(*self, *state)) {
                *next = nullptr;
                return;
            }
            // The engine is the timer's context, so a pending turn is dropped if the engine is
            // destroyed first.
            QTimer::singleShot(0, self, [next] {
                if (*next)
                    (*next)();
            });
        };
        // Even the first event waits for the event loop, so the "started" reply with its id is
        // returned before it.
        QTimer::singleShot(0, self, [next] { (*next)(); });
        return json::object{{"status", "started"}, {"progress_event_id", state->progressEventId}};
    });

    engine.setScanStepper([self, state] {
        // One step sends events up to and including the next "scan_progress" one;
        // "processing_progress" events on the way go out with it. A scan of two files has 15
        // events but takes 13 steps.
        while (self && state->running && state->cursor < state->run.size()) {
            // Read before the push, which moves the cursor to the following event.
            const bool scanEvent = textOf(state->run.at(state->cursor), "event") == "scan_progress";
            pushNextScanEvent(*self, *state);
            if (scanEvent)
                return true;
        }
        return false;
    });

    handle("get_scan_status", [self, state](const json::object &) {
        json::object reply{{"status", "success"}, {"running", state->running}};
        if (!state->progressEventId.empty())
            reply["progress_event_id"] = state->progressEventId;
        // The counts are given only during a scan, while the summary stays in the reply until the
        // next scan starts.
        if (state->running)
            reply["prepare"] = json::object{{"prepare_done", state->prepared},
                                            {"prepare_total", state->prepareTotal},
                                            {"prepare_remaining", state->prepareTotal - state->prepared}};
        if (state->summary)
            reply["summary"] = *state->summary;
        // The knob's value is passed on as it is, whatever its type; without the knob "resume" is
        // sent as null, not left out.
        const auto *pending = self ? self->knob("resume_pending") : nullptr;
        if (pending)
            reply["resume"] = json::object{{"pending", *pending}, {"directory", state->directory}};
        else
            reply["resume"] = nullptr;
        return reply;
    });
}

} // namespace standin
