#include "standin_engine_answers.h"

#include "engine_standin.h"
#include "standin_catalogue_answers.h"
#include "standin_home_answers.h"
#include "standin_library_answers.h"
#include "standin_mix_edits.h"
#include "standin_transport.h"
#include "standin_world.h"

#include "kit/json.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace json = boost::json;

namespace standin {

namespace {

// installEngineAnswers gives each of these an empty object as its reply. The array size is written
// out: adding a name without raising it fails to compile, and a size too large leaves empty names
// that would get a handler too.
constexpr std::array<std::string_view, 10> kTrackedActions = {
    "transport_play",          "transport_pause",         "set_theme",       "clear_theme",   "new_mix",
    "transport_seek_downbeat", "transport_seek_relative", "set_active_lane", "set_vocal_cue", "set_cue_mode",
};

constexpr std::array<std::string_view, 1> kUnansweredActions = {"note_presence"};

} // namespace

bool isTrackedAction(const std::string &action)
{
    for (const auto tracked : kTrackedActions) {
        if (tracked == action)
            return true;
    }
    return false;
}

bool answersNothing(const std::string &action)
{
    return std::find(kUnansweredActions.begin(), kUnansweredActions.end(), action) != kUnansweredActions.end();
}

const json::object &mixContent()
{
    // Filled on the first call and kept for the life of the process, so later changes to the
    // fixture file are not seen.
    static const json::object content = [] {
        std::ifstream in(TAVOLUNE_STANDIN_MIX_FIXTURE, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A missing fixture leaves the text empty. Whatever the cause, having no mix_content
        // object to return means the fallback below, which has a name, a view_seq and an empty
        // segment list.
        auto frame = parseJson(text.str());
        if (frame && frame->is_object())
            if (const json::object *mix = jsonObject(frame->get_object(), "mix_content"))
                return *mix;
        return json::object{{"mix_name", "Late Harbour Session"}, {"view_seq", 1}, {"segments", json::array{}}};
    }();
    return content;
}

json::object mixStatusReply(EngineStandin &engine)
{
    StandinWorld &world = engine.world();
    // A read while the mix plays finds it built on ahead of the playhead.
    world.keepAhead();
    // Read after keepAhead, so the segment count and the surplus below describe the mix as that
    // call left it.
    StandinMix &mix = engine.mix();
    StandinTransport &transport = mix.transport;
    const json::array *segments = jsonArray(mix.content, "segments");
    const std::int64_t count = segments ? static_cast<std::int64_t>(segments->size()) : 0;
    // Read once, so generating and is_playing cannot disagree within a reply.
    const bool playing = transport.isPlaying();
    // mix_running needs just one segment, while generating needs playback and room under the
    // limit: with a limit of 12, a playing mix of 5 segments reports both, but pausing it or
    // reaching 12 leaves only mix_running.
    json::object reply{
        {"mix_name", mix.name},
        {"compseg_count", count},
        {"total_downbeats", transport.totalDownbeats()},
        // A mix without a theme says so: a missing block would leave the previous mix's theme showing.
        {"theme", json::object{{"description", mix.theme.value_or("")}}},
        {"pool", world.poolBlock()},
        {"collections", world.collectionsBlock()},
        {"generation", json::object{{"mix_running", count > 0},
                                    {"generating", playing && count < world.mixLimit()},
                                    {"surplus", world.surplus()},
                                    {"surplus_target", StandinWorld::kSectionsAhead},
                                    {"playable_count", world.playableCount()}}},
        {"mix_limit", world.mixLimitBlock()},
        {"playback", json::object{{"engine_reachable", true},
                                  {"is_playing", playing},
                                  {"playhead_downbeat", transport.downbeat()}}},
        {"audio", json::object{{"audio_state", "ready"}, {"stream_dead", false}, {"audio_output_degraded", false}}},
        {"warm", json::object{{"warm_phase", "warm"}}},
        {"eligible", world.eligibleBlock()},
    };
    // The key is left out when there is no notice. Nothing here clears the notice, so it is
    // repeated in each status reply while it stays set.
    if (mix.restoreNotice)
        reply["mix_restore"] = *mix.restoreNotice;
    return reply;
}

json::object liveMixContent(StandinMix &mix)
{
    // Works on a copy, so the stored content keeps its own view_seq and repeated reads do not add
    // up.
    json::object content = mix.content;
    content["mix_name"] = mix.name;
    content["current_downbeat"] = mix.transport.downbeat();
    // viewSeq is an offset on the stored number: 7 stored and an offset of 3 give 10, and a
    // missing number counts as 0. At offset 0 the stored value, or its absence, is left alone.
    if (mix.viewSeq > 0)
        content["view_seq"] = jsonInt(content, "view_seq").value_or(0) + mix.viewSeq;
    const bool undoable = !mix.edits.empty();
    content["undo_last_available"] = undoable;
    content["undo_available"] = undoable;
    return content;
}

void installEngineAnswers(EngineStandin &engine)
{
    for (const auto action : kTrackedActions)
        engine.setHandler(std::string(action), [](const json::object &) { return json::object{}; });
    // Captures the engine by plain reference, as do the handlers below that use it, so the engine
    // has to outlive any call to them.
    engine.setHandler("get_mix_content", [&engine](const json::object &) {
        return json::object{{"mix_content", liveMixContent(engine.mix())}};
    });
    // Audio health names the output device; after "reconnect_audio" the stream reads open again only
    // at the knob "audio_open_after_polls"-th health read (1 when unset).
    auto audioPollsLeft = std::make_shared<int>(0);
    engine.setHandler("get_audio_health", [&engine, audioPollsLeft](const json::object &) {
        const json::value *device = engine.knob("audio_device_name");
        bool open = true;
        // With the knob at 3, the first two reads after a reconnect count down to 2 and 1 and
        // report closed; the third reaches 0 and reports open. Later reads skip the countdown and
        // stay open.
        if (*audioPollsLeft > 0)
            open = --*audioPollsLeft == 0;
        return json::object{
            {"health", json::object{{"audio_output_degraded", false},
                                    {"stream_dead", false},
                                    {"stream_open", open},
                                    {"stream_config", json::object{{"device_name", device && device->is_string()
                                                                                       ? device->get_string()
                                                                                       : json::string("Stand-in Output")}}}}}};
    });
    engine.setHandler("reconnect_audio", [&engine, audioPollsLeft](const json::object &) {
        // Each reconnect restarts the countdown. A knob that is not a signed 64-bit integer counts
        // as 1, so the next read is open; 0 or less skips the countdown and the stream never reads
        // closed.
        const json::value *after = engine.knob("audio_open_after_polls");
        *audioPollsLeft = after && after->is_int64() ? static_cast<int>(after->get_int64()) : 1;
        return json::object{};
    });
    engine.setHandler("get_engine_capabilities", [&engine](const json::object &) {
        json::object caps{{"supports_transport", true},
                          {"is_loopback", true},
                          {"needs_library_onboarding", false},
                          {"supports_cue_mode", true},
                          {"supports_extend_backward", true},
                          {"can_process_now", true},
                          {"degraded_capabilities", json::array{}},
                          {"capability_probe", "complete"}};
        // A fresh library: the client runs its first-run scan.
        if (const auto *needs = engine.knob("needs_library_onboarding"); needs && needs->is_bool())
            caps["needs_library_onboarding"] = needs->get_bool();
        // An unfinished scan the engine can pick up again.
        if (const auto *pending = engine.knob("resume_pending")) {
            // Passed on as it is, whatever its type, so a knob set to false still adds the key.
            // The directory is looked at only when this knob is set.
            caps["library_resume_pending"] = *pending;
            if (const auto *folder = engine.knob("resume_directory"))
                caps["library_resume_directory"] = *folder;
        }
        return caps;
    });
    engine.setHandler("register_guest", [](const json::object &request) {
        // A proof of host ownership is what makes a registration the host's.
        const bool host = request.contains("host_proof");
        return json::object{{"connection_class", host ? "host" : "guest"},
                            {"host_match", host ? "match" : "none"},
                            {"media_token_expires_in_s", 3600}};
    });
    engine.setHandler("get_pair_challenge", [](const json::object &request) {
        const auto *id = request.if_contains("pairing_id");
        // Derived from the id alone, so the same id gives the same nonce: abc gives nonce-for-abc.
        // A missing or non-string id leaves just the prefix.
        return json::object{{"nonce", "nonce-for-" + std::string(id && id->is_string() ? id->get_string() : "")}};
    });
    engine.setHandler("get_queued_drops", [](const json::object &) {
        return json::object{
            {"queued_drops", json::array{}}, {"clip_directory", json::object{}}, {"identity_warming", false}};
    });
    installCatalogueAnswers(engine);
    installLibraryAnswers(engine);
    installHomeAnswers(engine);
    installMixEditAnswers(engine);
}

// Inside this function mixContent is the parameter and hides the function of that name. It goes
// into mix_view_updated alone; the other frames are fixed, so equal content gives an equal list in
// the same order.
std::vector<json::object> everyPush(const json::object &mixContent)
{
    return {
        {{"event", "remote_pairing_request"}, {"code", "481516"}},
        {{"event", "remote_pairing_result"}, {"ok", true}},
        {{"event", "remote_pairing_invite_closed"}},
        {{"event", "remote_pairing_typed_closed"}},
        {{"event", "two_lane_view"}},
        {{"event", "creation_draft_progress"}},
        {{"event", "mix_view_updated"}, {"mix_content", mixContent}},
        {{"event", "pool_changed"}, {"collection", "main"}, {"state", "rebuilding"}},
        {{"event", "activation_changed"}, {"active", true}},
        {{"event", "transition_event"}, {"event_type", "transition_started"}, {"transition_id", "t-1"}},
        {{"event", "request_state_changed"}},
        {{"event", "request_event"},
         {"event_type", "fulfilled"},
         {"collection", "requests"},
         {"clip_id", "c-1"},
         {"fulfilled_at", 1700000000.5}},
        {{"event", "queued_drops_state_changed"}},
        {{"event", "audio_file_render"}, {"audio_file_render", json::object{{"job_id", "j-1"}, {"state", "done"}}}},
        {{"event", "compseg_regenerate_progress"}, {"progress_event_id", "p-1"}},
        {{"event", "stt_progress"}, {"progress_event_id", "p-2"}},
        {{"event", "scan_progress"}, {"stage", "completed"}},
        {{"event", "processing_progress"}, {"stage", "completed"}},
        {{"event", "readiness_snapshot"},
         {"readiness", json::object{{"total", 3}, {"metadata_ready", 3}, {"mix_ready", 2}}}},
        {{"event", "selected_vocals_applied"}, {"compseg_index", 1}},
        {{"event", "queued_drop_event"}, {"drop_id", "d-1"}, {"event_type", "fulfilled"}},
        {{"event", "mix_quality_changed"}, {"mix_quality", "high"}},
        {{"event", "target_bpm_changed"}, {"target_bpm", 124.0}},
        {{"event", "engine_health_changed"}, {"engine_health", "ok"}},
        {{"event", "worker_health_changed"}, {"worker", "mix_manager"}, {"worker_health", "healthy"}},
        {{"event", "held_play_gave_up"}, {"code", "audio_cold"}, {"waited_seconds", 30}},
        {{"event", "stem_decode_failure"}, {"clip", "c-2"}, {"total", 1}},
        {{"event", "acs_degraded"}, {"degraded", true}, {"context", "main"}},
        {{"event", "audio_dropout"}, {"kind", "underrun"}, {"wall_seconds", 0.1}},
        {{"event", "generation_backpressure"}, {"state", "tight"}, {"trigger", "famine"}},
    };
}

} // namespace standin
