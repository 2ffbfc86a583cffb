/*
 * Registers handlers on the engine that answer requests about single songs from the shared
 * library. Each checks its input first and returns either a result or a refusal object, and knobs
 * on the engine steer the preview and processing outcomes. Processing answers at once and then
 * changes the library and pushes progress from later turns of the event loop. The two cloud
 * handlers share one set of pending ids: a confirmed submit fills it and a check empties it.
 */
#include "standin_song_answers.h"

#include "engine_standin.h"
#include "standin_json.h"
#include "standin_library.h"

#include <QPointer>
#include <QTimer>

#include <boost/json/array.hpp>

#include <set>
#include <string>

namespace json = boost::json;

namespace standin {

namespace {

constexpr double kPreviewSeconds = 12.5;
constexpr double kLongestSpeech = 64.0;
constexpr double kShortestSpeech = 2.0;
constexpr std::int64_t kUploadBytes = 3'500'000;

// The expected_refusal field is present only when true; otherwise it is left out rather than sent
// as false.
json::object songRefusal(const char *code, const std::string &message, bool expected = false)
{
    json::object reply{{"status", "error"}, {"code", code}, {"message", message}};
    if (expected)
        reply["expected_refusal"] = true;
    return reply;
}

// Keeps the order and any duplicates of the request and skips entries that are not strings. A
// missing or non-array clip_ids gives an empty list, which both cloud handlers refuse.
std::vector<std::string> clipIdsOf(const json::object &request)
{
    std::vector<std::string> ids;
    if (const auto *list = request.if_contains("clip_ids"); list && list->is_array())
        for (const json::value &id : list->get_array())
            if (id.is_string())
                ids.emplace_back(id.get_string());
    return ids;
}

/// What the stand-in remembers of online preparation between requests.
struct CloudState
{
    // Ids submitted with confirm and not yet asked about by the check handler.
    std::set<std::string> pending;
};

} // namespace

void installSongAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library)
{
    // The handlers and timers may run after the engine is gone; QPointer then reads as null, where
    // a plain reference would dangle.
    QPointer<EngineStandin> self(&engine);
    auto cloud = std::make_shared<CloudState>();

    engine.setHandler("preview_clip", [self, library](const json::object &request) {
        if (!library->song(textOf(request, "clip_id")))
            return songRefusal("clip_not_found", "no such song");
        const json::value *code = self ? self->knob("preview_refusal") : nullptr;
        // The temporary string lives until the return expression ends, and by then songRefusal has
        // copied the code into its reply.
        if (code && code->is_string())
            return songRefusal(std::string(code->get_string()).c_str(), "the preview was refused");
        return json::object{{"seconds", kPreviewSeconds}};
    });
    engine.setHandler("stop_clip_preview", [](const json::object &) { return json::object{}; });

    engine.setHandler("set_clip_kind", [library](const json::object &request) {
        LibrarySong *song = library->mutableSong(textOf(request, "clip_id"));
        if (!song)
            return songRefusal("unknown_clip", "no such song");
        const std::string kind = textOf(request, "kind");
        if (kind != "song" && kind != "speech")
            return songRefusal("bad_request", "kind is song or speech");
        // Both limits are inclusive: 64.0 and 2.0 seconds pass, 64.5 is too long and 1.5 too
        // short. The checks come before the assignment, so a refused request leaves the old kind
        // in place. Going back to "song" needs no length.
        if (kind == "speech") {
            if (!song->durationSeconds)
                return songRefusal("speech_duration_unknown", "the length is not known yet", true);
            if (*song->durationSeconds > kLongestSpeech)
                return songRefusal("speech_too_long", "speech is at most 64 seconds", true);
            if (*song->durationSeconds < kShortestSpeech)
                return songRefusal("speech_too_short", "too short for speech", true);
        }
        song->clipKind = kind;
        return json::object{{"clip_id", song->clipId}, {"kind", kind}};
    });

    engine.setHandler("process_now", [self, library](const json::object &request) {
        LibrarySong *song = library->mutableSong(textOf(request, "clip_id"));
        if (!song)
            return json::object{{"status", "refused"}, {"reason", "unknown_clip"}};
        // A song that already has stems is answered as started with nothing accepted and a
        // worklist of 0, and no pushes follow.
        if (song->hasStems)
            return json::object{{"status", "started"},
                                {"already_running", json::array{}},
                                {"accepted", json::array{}},
                                {"worklist_size", 0}};
        // The timers capture the id, not the song pointer, and look the song up again, since the
        // library may change between turns.
        const std::string id = song->clipId;
        // The knobs are read while the request is handled, so changing them afterwards does not
        // alter a run already started.
        const json::value *outcome = self ? self->knob("process_now_outcome") : nullptr;
        const json::value *remedy = self ? self->knob("process_now_remedy") : nullptr;
        json::object verdict{{"event", "processing_progress"}, {"clip_id", id}, {"stage", "completed"}};
        if (outcome && outcome->is_string())
            verdict["stage"] = outcome->get_string();
        if (remedy && remedy->is_string())
            verdict["remedy"] = *remedy;
        // Any other stage, such as "failed", is still pushed as the verdict but leaves the song's
        // flags untouched.
        const bool completes = verdict.at("stage") == "completed";
        // The pushes follow the reply, one per turn of the event loop.
        QTimer::singleShot(0, self, [self, library, id, verdict, completes] {
            if (!self)
                return;
            self->push(json::object{{"event", "processing_progress"}, {"clip_id", id}, {"stage", "started"}});
            // The second timer is set from inside the first, which puts the verdict at least one
            // turn after "started".
            QTimer::singleShot(0, self, [self, library, id, verdict, completes] {
                if (!self)
                    return;
                // The flags are set before the push, so a listener that reads the library on
                // "completed" already finds the stems. If the song has gone meanwhile, the verdict
                // is still sent.
                if (LibrarySong *done = library->mutableSong(id); done && completes) {
                    done->hasStems = true;
                    done->isMixReady = true;
                }
                self->push(verdict);
            });
        });
        return json::object{{"status", "started"},
                            {"already_running", json::array{}},
                            {"accepted", json::array{id.c_str()}},
                            {"worklist_size", 1}};
    });

    engine.setHandler("cloud_full_reanalysis", [library, cloud](const json::object &request) {
        const auto ids = clipIdsOf(request);
        if (ids.empty())
            return songRefusal("bad_request", "clip_ids must name at least one song");
        // Only a JSON true confirms. A missing value, a string or the number 1 falls back to the
        // estimate, which submits nothing.
        const auto *confirmValue = request.if_contains("confirm");
        const bool confirm = confirmValue && confirmValue->is_bool() && confirmValue->get_bool();
        json::array clips;
        // Unknown ids get a skipped row instead of failing the whole request, so the rows match
        // the named ids one to one, duplicates included.
        for (const std::string &id : ids) {
            if (!library->song(id)) {
                clips.push_back(json::object{{"clip_id", id},
                                             {"eligible", false},
                                             {"status", "skipped"},
                                             {"code", "unknown_clip"},
                                             {"upload_bytes", 0},
                                             {"unmeasured", json::array{}}});
            } else if (!confirm) {
                clips.push_back(json::object{{"clip_id", id},
                                             {"eligible", true},
                                             {"already_pending", cloud->pending.contains(id)},
                                             {"upload_bytes", kUploadBytes},
                                             {"unmeasured", json::array{}}});
            } else {
                // Submitting the same id twice leaves one entry, so a single check settles it.
                cloud->pending.insert(id);
                clips.push_back(json::object{{"clip_id", id}, {"status", "submitted"}});
            }
        }
        return json::object{{"clips", std::move(clips)}};
    });
    engine.setHandler("cloud_full_reanalysis_check", [cloud](const json::object &request) {
        const auto ids = clipIdsOf(request);
        if (ids.empty())
            return songRefusal("bad_request", "clip_ids must name at least one song");
        json::array clips;
        for (const std::string &id : ids) {
            // Erasing both tests and settles the id: the first check after a submit says "landed",
            // the next one "already-full". An id that was not pending also gets "already-full".
            const bool landed = cloud->pending.erase(id) > 0;
            clips.push_back(json::object{{"clip_id", id}, {"status", landed ? "landed" : "already-full"}});
        }
        return json::object{{"clips", std::move(clips)}};
    });
}

} // namespace standin
