/*
 * Answers the Home tab's actions on the engine's mix: reading its status, managing the saved
 * mixes, starting and rebuilding. The handlers keep little of their own; they check the request,
 * then let the engine's world change the saved mixes, the open mix and the library. A start or
 * rebuild first applies the playlists it names to the lanes, because the new mix's name and songs
 * are drawn from them, and then marks the world as started and begins building. Tests steer
 * refusals and the stop's reply through knobs read at each call.
 */
#include "standin_home_answers.h"

#include "engine_standin.h"
#include "standin_engine_answers.h"
#include "standin_json.h"
#include "standin_library.h"
#include "standin_transport.h"
#include "standin_world.h"

#include "kit/json.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;

namespace standin {

namespace {

// Collects the texts of a list and drops entries of other types: ["A", 3, "B"] gives A and B.
// `given` tells a list that was sent, even an empty one, from a key that is absent or not a list.
std::vector<std::string> textsOf(const json::object &request, const char *key, bool &given)
{
    std::vector<std::string> out;
    const json::value *list = request.if_contains(key);
    given = list && list->is_array();
    if (given)
        for (const json::value &v : list->get_array())
            if (v.is_string())
                out.emplace_back(v.get_string());
    return out;
}

/// The lanes a start or a rebuild names; an empty list leaves that lane's pool as it is. False with
/// `refusal` set when a playlist is unknown.
bool applyLanes(EngineStandin &engine, const json::object &request, json::object &refusal)
{
    StandinLibrary &library = engine.world().library();
    bool changed = false;
    // Pairs each request field with the name the library uses for that lane; the main lane is
    // handled first.
    for (const auto &[key, lane] : {std::pair{"main_playlists", "main"}, std::pair{"vocal_playlists", "vocals"}}) {
        bool given = false;
        const std::vector<std::string> names = textsOf(request, key, given);
        // An absent field, an empty list and a list without texts end here alike.
        if (names.empty())
            continue;
        json::object set{{"collection", lane}, {"playlist_names", json::array(names.begin(), names.end())}};
        std::vector<json::object> pushes;
        json::object reply = library.setPlaylists(set, pushes);
        if (jsonString(reply, "status") == "error") {
            // The qualified name is needed because the parameter `refusal` hides the function. The
            // library's sentence is passed on under a code of this action's own.
            refusal = standin::refusal("set_playlists_failed", std::string(jsonString(reply, "message").value_or("")));
            return false;
        }
        // The library only collects its events; they go out here, once the lane was accepted and
        // before the action itself is answered.
        for (const json::object &push : pushes)
            engine.push(push);
        changed = true;
    }
    // One save covers both lanes, and a request that names no playlists saves nothing.
    if (changed)
        engine.world().savePlaylists();
    return true;
}

} // namespace

void installHomeAnswers(EngineStandin &engine)
{
    // The handlers live in the engine: it outlives every call of theirs.
    EngineStandin *self = &engine;
    // A knob named after the action refuses it with its code.
    const auto knobRefusal = [self](const std::string &action) -> std::optional<json::object> {
        // For "load_mix" the knob is "mix_refusal_load_mix". A value that is not text counts as no
        // knob. The handlers ask this before their own checks, so the knob also refuses a mix that
        // does not exist.
        const json::value *code = self->knob("mix_refusal_" + action);
        if (!code || !code->is_string())
            return std::nullopt;
        return refusal(code->get_string(), "refused by the stand-in");
    };

    engine.setHandler("get_mix_status", [self](const json::object &) { return mixStatusReply(*self); });
    // The heartbeat's read of the engine: the transport and the mix's length limit.
    engine.setHandler("get_engine_state", [self](const json::object &) {
        // Runs before the transport and the limit are read, so the answer shows the state after
        // it.
        self->world().keepAhead();
        StandinTransport &transport = self->mix().transport;
        json::object state{{"audio_state", "ready"},
                           {"is_playing", transport.isPlaying()},
                           {"current_downbeat", transport.downbeat()},
                           {"mix_limit", self->world().mixLimitBlock()}};
        return json::object{{"state", std::move(state)}};
    });
    engine.setHandler("list_mixes", [self](const json::object &) {
        json::array list;
        for (const SavedMix &mix : self->world().savedMixes()) {
            json::object entry{{"name", mix.name}, {"theme", mix.theme.value_or("")}};
            // A mix without a last use has neither field; otherwise both carry the same time.
            if (!mix.lastUsedAt.empty()) {
                entry["last_used_at"] = mix.lastUsedAt;
                entry["updated_at"] = mix.lastUsedAt;
            }
            // The open mix is counted from the engine's live content, as its saved entry may
            // differ; the others from their saved content. Without a "segments" list the count is
            // left out.
            if (const json::array *segments = jsonArray(mix.name == self->mix().name ? self->mix().content : mix.content,
                                                        "segments"))
                entry["compseg_count"] = static_cast<std::int64_t>(segments->size());
            list.push_back(std::move(entry));
        }
        return json::object{{"mixes", std::move(list)}};
    });
    engine.setHandler("new_mix", [self](const json::object &request) {
        StandinWorld &world = self->world();
        std::string name = textOf(request, "name");
        // A request without a name gets one made from the main lane, and the reply tells the
        // client which.
        if (name.empty())
            name = world.newMixName(world.library().lane("main"));
        // Content is cast just for a name not saved yet. For a known name nothing is passed, so
        // this opens that mix instead of replacing it. The empty argument to castMix means no
        // opening song was chosen.
        world.openMix(name, world.hasMix(name) ? std::nullopt : std::optional(world.castMix(std::nullopt)));
        return json::object{{"mix_name", name}};
    });
    engine.setHandler("load_mix", [self, knobRefusal](const json::object &request) {
        // This `refusal` hides the function of the same name inside the if statement only; the
        // calls further down reach the function again.
        if (auto refusal = knobRefusal("load_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!self->world().hasMix(name))
            return refusal("mix_not_found", "no saved mix " + name);
        self->world().openMix(name);
        return json::object{{"status", "success"}, {"mix_name", name}};
    });
    engine.setHandler("rename_mix", [self, knobRefusal](const json::object &request) {
        if (auto refusal = knobRefusal("rename_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        const std::string to = textOf(request, "new_name");
        StandinWorld &world = self->world();
        if (!world.hasMix(name))
            return refusal("mix_not_found", "no saved mix " + name);
        // The order of checks decides the code: an unknown mix comes first, then an empty new
        // name, then a taken one. Renaming a mix to its present name also ends as
        // "mix_name_taken", since that name is saved.
        if (to.empty())
            return refusal("mix_name_invalid", "a mix needs a name");
        if (world.hasMix(to))
            return refusal("mix_name_taken", to + " exists");
        world.renameMix(name, to);
        return json::object{{"status", "success"}, {"name", to}};
    });
    engine.setHandler("duplicate_mix", [self, knobRefusal](const json::object &request) {
        if (auto refusal = knobRefusal("duplicate_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!self->world().hasMix(name))
            return refusal("mix_not_found", "no saved mix " + name);
        // The copy's name is chosen by the world, so the client has to take it from the reply.
        return json::object{{"status", "success"}, {"name", self->world().duplicateMix(name)}};
    });
    engine.setHandler("delete_mix", [self, knobRefusal](const json::object &request) {
        if (auto refusal = knobRefusal("delete_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!self->world().hasMix(name))
            return refusal("mix_not_found", "no saved mix " + name);
        // The open mix cannot be deleted, because the engine still holds it; another one must be
        // opened first.
        if (self->mix().name == name)
            return refusal("mix_is_open", name + " is open");
        self->world().deleteMix(name);
        return json::object{{"status", "success"}};
    });

    // A start while a mix runs blends into it.
    engine.setHandler("start_mix", [self](const json::object &request) {
        StandinWorld &world = self->world();
        json::object refusal;
        // The lanes are applied before the running check, so a start during a running mix still
        // changes the pools, though it casts nothing new.
        if (!applyLanes(*self, request, refusal))
            return refusal;
        // Answers with the mix that is running and does not begin building a second time.
        if (world.started)
            return json::object{{"already_running", true}, {"mix_name", self->mix().name}};
        world.started = true;
        world.startBuilding();
        return json::object{{"mix_name", self->mix().name}};
    });
    // A rebuild while a mix runs keeps that mix and starts a new one from the lanes.
    engine.setHandler("rebuild_mix", [self](const json::object &request) {
        StandinWorld &world = self->world();
        json::object refusal;
        if (!applyLanes(*self, request, refusal))
            return refusal;
        // Copied before openMix, after which the engine's mix is the new one.
        const std::string previous = self->mix().name;
        // Has to follow applyLanes, as the name is made from the main lane the request may just
        // have changed.
        const std::string name = world.newMixName(world.library().lane("main"));
        world.openMix(name, world.castMix(std::nullopt));
        // Set here too, so a later "start_mix" finds the mix running even if none was started
        // before.
        world.started = true;
        world.startBuilding();
        return json::object{{"mix_name", name}, {"created_new_mix", true}, {"previous_name", previous}};
    });
    // The open mix is built again from scratch, opening with the chosen song; playback stops at its start.
    engine.setHandler("rebuild_mix_with_seed", [self](const json::object &request) {
        StandinWorld &world = self->world();
        const std::string seed = textOf(request, "seed_clip_id");
        // Checked before the lanes are touched, so a missing or unknown song leaves the pools as
        // they were.
        if (seed.empty() || !world.library().song(seed))
            return refusal("seed_not_in_pool", "the opening song is not in the library");
        json::object laneRefusal;
        if (!applyLanes(*self, request, laneRefusal))
            return laneRefusal;
        // Read after applyLanes, because the request may have swapped the main playlists. A song
        // can be in the library and still not in this pool, for example when it belongs to the
        // vocals' playlists alone.
        const auto pool = world.library().pool(world.library().lane("main"));
        if (std::none_of(pool.begin(), pool.end(), [&](const LibrarySong *s) { return s->clipId == seed; }))
            return refusal("seed_not_in_pool", "the opening song is not in the main songs' playlists");
        const std::string name = self->mix().name;
        // The same name with newly cast content, so the open mix is replaced under its name and no
        // second one appears.
        world.openMix(name, world.castMix(seed));
        world.started = true;
        world.startBuilding();
        return json::object{{"mix_name", name}};
    });

    engine.setHandler("stop_catalog_processing", [self](const json::object &) {
        json::object reply{{"status", "success"}};
        // Knob values go into the reply as they are. Without the other two knobs, "resumes" and
        // "finishing" are absent rather than empty.
        if (const json::value *status = self->knob("stop_status"))
            reply["status"] = *status;
        if (const json::value *resumes = self->knob("stop_resumes"))
            reply["resumes"] = *resumes;
        if (const json::value *finishing = self->knob("stop_finishing"))
            reply["finishing"] = *finishing;
        return reply;
    });
}

} // namespace standin
