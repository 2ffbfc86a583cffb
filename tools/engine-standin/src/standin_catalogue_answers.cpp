/*
 * Gives an engine its answers for a catalogue of actions, one handler per action name, without the
 * real work behind them. Settings, song requests, guest access, workers and the account live in
 * one State that the handlers share, so what one request sets a later one reads back. Transport,
 * theme, setlist and library answers use the engine's own mix and world instead. Events and
 * playback pushes wait for the event loop, so a handler returns its reply before they go out. The
 * boot state gathers several of these sources into one reply, with the playlists taken from the
 * engine's own handlers.
 */
#include "standin_catalogue_answers.h"

#include "engine_standin.h"
#include "standin_account_answers.h"
#include "standin_diagnostics_answers.h"
#include "standin_engine_answers.h"
#include "standin_json.h"
#include "standin_lasting.h"
#include "standin_library.h"
#include "standin_transport.h"
#include "standin_world.h"

#include "kit/json.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace json = boost::json;

namespace standin {

namespace {

std::string clipId(int i)
{
    return "clip-" + std::to_string(i);
}

/// Whether `value` may take the place of `current`: a number for a number, a switch for a switch.
bool sameKind(const json::value &value, const json::value &current)
{
    // Boost.JSON keeps signed, unsigned and floating numbers as separate kinds. A request with 1
    // for a setting that holds 0.5 is an integer against a double, so comparing kinds alone would
    // refuse it.
    if (current.is_number())
        return value.is_number();
    // Everything else must match exactly: true may replace false, but neither "true" nor null may.
    return value.kind() == current.kind();
}

/// What the engine keeps between requests of one stand-in.
struct State
{
    // Keyed by the field name used in replies, not by the action name. The first values also fix
    // the types: sameKind compares a new value with the current one, so "enabled" starts as a
    // switch and stays one. "target_bpm" starts as null and has its own check in its setter.
    std::map<std::string, json::value> settings{{"strength", 0.5},       {"variety", 0.4},
                                                {"enabled", true},       {"mix_quality", "medium"},
                                                {"master_gain_db", 0.0}, {"target_bpm", nullptr}};
    /// Background programs by name, and whether each runs.
    std::map<std::string, bool> workers{{"audio_engine", true}, {"visualizer", true}, {"mix_manager", true}};
    // Requested clip ids by collection, in the order they were added. Handlers look collections up
    // with operator[], so a name not listed here gets an empty list on first use instead of an
    // error.
    std::map<std::string, json::array> requests{{"main", {}}, {"vocals", {}}};
    bool guestsAllowed = true;
    // Number at the end of the current join secret: "join-secret-1" at first, "join-secret-2"
    // after one regeneration.
    int joinSecrets = 1;
    /// The account session an app handed over: in memory only, never written or logged.
    std::optional<std::string> accountUser;
    std::string accountRefresh;
    // Access tokens handed out so far. Signing out does not reset it, so a token text is not
    // repeated for the next account.
    int accessTokens = 0;
};

// Claimed or unclaimed follows from accountUser alone; there is no second flag to keep in step.
json::object accountState(const State &state)
{
    if (state.accountUser)
        return json::object{{"state", "claimed"}, {"user_id", *state.accountUser}};
    return json::object{{"state", "unclaimed"}};
}

// Shared by the handler that reads guest access and the two that change it, so all three answer
// with the same fields.
json::object guestAccess(const State &state)
{
    return json::object{{"guests_allowed", state.guestsAllowed},
                        {"join_secret", "join-secret-" + std::to_string(state.joinSecrets)},
                        {"host_install_id", kStandinHostInstallId},
                        {"all_host", false}};
}

/// A refusal in the engine's words, as a handler answers it.

} // namespace

// The library is taken from the engine's world during this call, whereas handlers such as
// export_setlist look up the world and the mix at each request. Each call makes its own State, so
// two engines share no settings or requests.
void installCatalogueAnswers(EngineStandin &engine)
{
    // The handlers outlive this function, so they hold the State by shared pointer; it is freed
    // with the last handler that captured it.
    auto state = std::make_shared<State>();
    // Turns null when the engine is destroyed, which lets deferred work notice that it is gone.
    QPointer<EngineStandin> self(&engine);
    // A zero timer fires only once control is back in the event loop, after the calling handler
    // has returned its reply. The engine is also the timer's context object, so Qt drops the call
    // if the engine is destroyed first.
    const auto pushSoon = [self](json::object frame) {
        QTimer::singleShot(0, self, [self, frame = std::move(frame)] {
            if (self)
                self->push(frame);
        });
    };
    const auto handle = [&engine](const char *action, EngineStandin::Handler handler) {
        engine.setHandler(action, std::move(handler));
    };

    // Settings read back what was set.
    const std::pair<const char *, const char *> settings[] = {
        {"content_filter_strength", "strength"},
        {"variety", "variety"},
        {"prefer_english", "enabled"},
        {"master_gain", "master_gain_db"},
    };
    // Each pair makes two actions over one field: {"prefer_english", "enabled"} gives
    // get_prefer_english and set_prefer_english, which both read and answer "enabled".
    for (const auto &[name, field] : settings) {
        // A named copy for the lambdas to capture, since a structured binding cannot be captured
        // before C++20.
        const std::string key = field;
        handle(("get_" + std::string(name)).c_str(), [state, key](const json::object &) {
            return json::object{{key, state->settings[key]}};
        });
        handle(("set_" + std::string(name)).c_str(), [state, key](const json::object &request) {
            // A request without the field changes nothing and is answered with the current value,
            // so a set can also serve as a read.
            if (const auto *v = request.if_contains(key)) {
                // Checked before the write, so a refused value leaves the old one in place. With
                // variety at 0.4, the number 1 is stored and the string "0.7" is refused.
                if (!sameKind(*v, state->settings[key]))
                    return refusal("bad_request", key + " is not a value this setting takes");
                state->settings[key] = *v;
            }
            return json::object{{key, state->settings[key]}};
        });
    }
    handle("get_mix_quality", [state](const json::object &) {
        return json::object{{"mix_quality", state->settings["mix_quality"]}};
    });
    // The request calls the value "tier", while the state, the reply and the event call it
    // "mix_quality". The broadcast depends only on the knob, so it goes out even when the request
    // names no tier.
    handle("set_mix_quality", [state, pushSoon, &engine](const json::object &request) {
        if (const auto *tier = request.if_contains("tier")) {
            if (!tier->is_string())
                return refusal("bad_request", "tier is a name");
            state->settings["mix_quality"] = *tier;
        }
        // Asked for by a test: every client hears of the change, as other devices would.
        if (const auto *broadcast = engine.knob("broadcast_mix_quality"); broadcast && broadcast->is_bool() &&
                                                                            broadcast->get_bool())
            pushSoon(json::object{{"event", "mix_quality_changed"}, {"mix_quality", state->settings["mix_quality"]}});
        return json::object{{"mix_quality", state->settings["mix_quality"]}};
    });
    handle("get_target_bpm", [state](const json::object &) {
        return json::object{{"target_bpm", state->settings["target_bpm"]}};
    });
    handle("set_target_bpm", [state](const json::object &request) {
        if (const auto *bpm = request.if_contains("target_bpm")) {
            // sameKind would not do here: starting from null it would accept nothing but null.
            // This check lets the value go from null to 124 and back to null. An explicit null
            // clears the target, while a missing field leaves it as it is.
            if (!bpm->is_null() && !bpm->is_number())
                return refusal("bad_request", "target_bpm is a number or null");
            state->settings["target_bpm"] = *bpm;
        }
        return json::object{{"target_bpm", state->settings["target_bpm"]}};
    });

    // The transport's gestures are answered, then the playback the engine now has is pushed.
    const auto transportGesture = [&engine, self](const char *action,
                                                  std::function<void(StandinTransport &, const json::object &)> apply) {
        // The gesture changes the transport at once and only the push is deferred. The timer
        // captures the engine and no playback, so the push works from the engine as it stands when
        // the timer fires. It is made even when the gesture changed nothing, such as a seek
        // without a number.
        engine.setHandler(action, [self, apply = std::move(apply)](const json::object &request) {
            if (!self)
                return json::object{};
            apply(self->mix().transport, request);
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->pushPlayback();
            });
            return json::object{};
        });
    };
    transportGesture("transport_play", [](StandinTransport &t, const json::object &) { t.play(); });
    transportGesture("transport_pause", [](StandinTransport &t, const json::object &) { t.pause(); });
    transportGesture("transport_seek_downbeat", [](StandinTransport &t, const json::object &request) {
        // Without a number the position stays where it is; the request is still answered with an
        // empty object.
        if (const auto downbeat = jsonNumber(request, "downbeat"))
            t.seek(*downbeat);
    });
    transportGesture("transport_seek_relative", [](StandinTransport &t, const json::object &request) {
        // The offset is added to the current position and may be negative: at downbeat 32, an
        // offset of -8 seeks to 24.
        if (const auto offset = jsonNumber(request, "offset_downbeats"))
            t.seek(t.downbeat() + *offset);
    });
    transportGesture("set_active_lane", [](StandinTransport &t, const json::object &request) {
        // An absent or empty lane name is ignored, so the active lane stays selected.
        if (const auto lane = jsonString(request, "lane"); lane && !lane->empty())
            t.setActiveLane(std::string(*lane));
    });
    // The theme the mix status reports.
    handle("set_theme", [&engine](const json::object &request) {
        // An empty description is still stored as a theme; only clear_theme leaves the mix with
        // none. A request without a description keeps the theme it has.
        if (const auto description = jsonString(request, "description"))
            engine.mix().theme = std::string(*description);
        return json::object{};
    });
    handle("clear_theme", [&engine](const json::object &) {
        engine.mix().theme.reset();
        return json::object{};
    });
    // Song requests.
    handle("get_requests", [state](const json::object &request) {
        return json::object{{"clip_ids", state->requests[textOf(request, "collection")]}};
    });
    handle("add_request", [state](const json::object &request) {
        // Must be a reference, since the push below has to reach the stored list. Duplicates are
        // not filtered: adding the same clip twice lists it twice.
        auto &ids = state->requests[textOf(request, "collection")];
        ids.push_back(json::value(textOf(request, "clip_id")));
        return json::object{{"clip_ids", ids}};
    });
    handle("remove_request", [state](const json::object &request) {
        auto &ids = state->requests[textOf(request, "collection")];
        const std::string clip = textOf(request, "clip_id");
        // The list is rebuilt without the clip, which removes every copy of it: taking clip-1 from
        // clip-1, clip-2, clip-1 leaves clip-2. A clip that is not in the list leaves it
        // unchanged.
        json::array kept;
        for (const auto &id : ids)
            if (!(id.is_string() && id.get_string() == clip))
                kept.push_back(id);
        ids = kept;
        return json::object{{"clip_ids", ids}};
    });
    // A lane's pool as the request page lists it: its songs that can be requested, by their names.
    const auto laneDirectory = [self](const std::string &collection, json::array &ids) {
        json::object directory;
        // One pass fills both results, so the ids and the directory cover the same songs. The
        // order of the pool is carried by `ids`.
        for (const LibrarySong *song : self->world().lanePool(collection)) {
            ids.push_back(json::value(song->clipId));
            directory[song->clipId] = directoryEntry(*song);
        }
        return directory;
    };
    handle("get_collection_state", [state, self](const json::object &request) {
        const std::string collection = textOf(request, "collection");
        // The requested songs, by their names in the library.
        json::object directory;
        // A requested id that the library does not hold gets no directory entry, yet it still
        // appears in `clip_ids` below. A client must therefore expect ids without names.
        for (const json::value &id : state->requests[collection])
            if (const LibrarySong *song = id.is_string() ? self->world().library().song(std::string(id.get_string()))
                                                          : nullptr)
                directory[song->clipId] = directoryEntry(*song);
        return json::object{{"clip_directory", std::move(directory)},
                            {"clip_ids", state->requests[collection]},
                            {"played_ids", json::array{}},
                            {"pool_loaded", true}};
    });
    handle("get_request_page_state", [state, laneDirectory](const json::object &) {
        // `clip_ids` is the lane's whole pool; the requested ones are in `requests` as well.
        const auto lane = [&](const std::string &collection) {
            json::array requests;
            for (const auto &id : state->requests[collection])
                requests.push_back(json::object{{"clip_id", id}, {"status", "eligible"}, {"reasons", json::array{}}});
            json::array pool;
            // Has to run before the reply object is built, because it fills `pool`. Called inside
            // the braces below, it would come after `clip_ids` had already moved the still empty
            // array away.
            json::object directory = laneDirectory(collection, pool);
            return json::object{{"clip_ids", std::move(pool)},
                                {"played_ids", json::array{}},
                                {"clip_directory", std::move(directory)},
                                {"requests", requests},
                                {"fulfilled", json::array{}},
                                {"pool_loaded", true}};
        };
        return json::object{{"main", lane("main")}, {"vocals", lane("vocals")}};
    });
    // The setlist of the songs the open mix played, in order, named as the library names them,
    // written into the engine's "Setlists" folder, which outlives it; a path in the request is never
    // used.
    handle("export_setlist", [&engine](const json::object &request) {
        // The two texts grow in step, one line per song, and differ only in the heading mark and
        // the dash before the artists.
        std::string markdown = "# Setlist\n\n";
        std::string plaintext = "Setlist\n\n";
        json::array tracks;
        StandinWorld &world = engine.world();
        // Null when the mix content has no directory; names then come from the library alone.
        const json::object *directory = jsonObject(engine.mix().content, "clip_directory");
        int n = 0;
        for (const std::string &id : world.playedSongs()) {
            // The id is the last resort for a title, so a song that neither the library nor the
            // mix can name still gets its line.
            std::string title = id;
            std::vector<std::string> artists;
            if (const LibrarySong *song = world.library().song(id)) {
                title = song->title.value_or(id);
                artists = song->artists;
            } else if (const json::object *entry = directory ? jsonObject(*directory, id) : nullptr) {
                // A song the mix names that the library does not hold: the mix's own names.
                title = std::string(jsonString(*entry, "title").value_or(id));
                // Entries that are not strings are skipped, so one odd value does not lose the
                // other names.
                if (const json::array *names = jsonArray(*entry, "artists"))
                    for (const json::value &name : *names)
                        if (name.is_string())
                            artists.emplace_back(name.get_string());
            }
            std::string artist;
            // The separator is left out while `artist` is still empty, so A and B become "A, B"
            // with no leading comma.
            for (const std::string &name : artists)
                artist += (artist.empty() ? "" : ", ") + name;
            // Counted up before use, so the list starts at 1. A first song titled Dawn by A and B
            // reads "1. Dawn - A, B" in the plain text; with no artists the dash goes too.
            const std::string number = std::to_string(++n);
            markdown += number + ". " + title + (artist.empty() ? "" : " \u2014 " + artist) + "\n";
            plaintext += number + ". " + title + (artist.empty() ? "" : " - " + artist) + "\n";
            json::array artistList;
            for (const std::string &name : artists)
                artistList.push_back(json::value(name));
            tracks.push_back(json::object{{"clip_id", id}, {"title", title}, {"artists", std::move(artistList)}});
        }
        json::object reply{{"markdown", markdown}, {"plaintext", plaintext}, {"summary", json::object{{"tracks", tracks}}}};
        const auto *write = request.if_contains("write_to_disk");
        // Only a JSON true writes files; a missing field, a number or a string gives the same
        // reply without `paths`.
        if (write && write->is_bool() && write->get_bool()) {
            json::object paths;
            // The fresh path is asked for with ".md", and those three characters are then cut off,
            // so both files share one stem: Setlist.md and Setlist.txt. Changing the suffix means
            // changing the count as well.
            const QString stem = freshExportPath(exportFolder(engine, QStringLiteral("Setlists")),
                                                 QStringLiteral("Setlist"), QStringLiteral(".md"))
                                     .chopped(3);
            for (const auto &[format, text] : {std::pair{"md", markdown}, std::pair{"txt", plaintext}}) {
                const QString path = stem + u'.' + QLatin1String(format);
                QFile file(path);
                // A format is listed only if its file opened and took every byte. A failure is not
                // answered as an error: the client sees it by the missing key.
                if (file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()))
                    paths[format] = path.toStdString();
            }
            // Set even when neither file could be written, so an empty `paths` differs from a
            // request that asked for no files.
            reply["paths"] = paths;
        }
        return reply;
    });
    handle("save_recording", [&engine](const json::object &request) { return saveRecording(engine, request); });

    // The library: the world's, until another is installed.
    installLibraryAnswers(engine, engine.world().sharedLibrary());
    handle("transcribe_clip", [pushSoon](const json::object &request) {
        const std::string clip = textOf(request, "clip_id");
        // Derived from the clip, so clip-7 always gets "stt-clip-7". The reply and both events
        // carry it, which lets a client match the progress to its request.
        const std::string id = "stt-" + clip;
        // Both stages are queued here, "started" first, and nothing is transcribed in between: the
        // counts in the second are fixed. The "computing" reply below is returned before either is
        // pushed.
        pushSoon(json::object{
            {"event", "stt_progress"}, {"progress_event_id", id}, {"clip_id", clip}, {"stage", "started"}});
        pushSoon(json::object{{"event", "stt_progress"},
                              {"progress_event_id", id},
                              {"clip_id", clip},
                              {"stage", "completed"},
                              {"n_lines", 24},
                              {"n_words", 180}});
        return json::object{{"status", "computing"}, {"progress_event_id", id}};
    });

    // Missing files: a path is a name here, nothing is opened.
    handle("get_missing_files", [](const json::object &) {
        // `count` is written by hand and has to match the length of `missing`.
        return json::object{{"missing", json::array{json::object{
                                            {"clip_id", clipId(7)}, {"path", "Music/gone.flac"}, {"decoded", false}}}},
                            {"unknown", false},
                            {"count", 1}};
    });
    // Guest access, as the guest-access store reads and changes it.
    handle("get_guest_access_state", [state](const json::object &) { return guestAccess(*state); });
    handle("set_guests_allowed", [state](const json::object &request) {
        const auto *allowed = request.if_contains("allowed");
        // Refused before anything is changed, so a bad request leaves guest access as it was.
        if (!allowed || !allowed->is_bool())
            return refusal("bad_request", "set_guests_allowed needs allowed");
        state->guestsAllowed = allowed->get_bool();
        // Read after the change, so the reply already shows the new setting.
        json::object reply = guestAccess(*state);
        reply["disconnected_guests"] = 0;
        return reply;
    });
    handle("regen_join_secret", [state](const json::object &) {
        // Counted up before the reply is built, so the client receives the new secret. The counter
        // only grows, so an earlier secret does not come back.
        ++state->joinSecrets;
        json::object reply = guestAccess(*state);
        reply["disconnected_guests"] = 0;
        return reply;
    });

    // Engine operations, accounts, pairing and diagnostics.
    // The fleet: the audio engine, a visualizer the host controls leave out, and the mix manager.
    handle("get_fleet_status", [state](const json::object &) {
        json::object workers;
        // `running` and `state` both come from the one stored flag, so they cannot disagree.
        for (const auto &[name, running] : state->workers)
            workers[name] = json::object{{"running", running}, {"state", running ? "running" : "stopped"}};
        return json::object{{"fleet", json::object{{"workers", std::move(workers)}}}};
    });
    for (const char *op : {"start_worker", "stop_worker", "restart_worker"}) {
        // Made a std::string so that the text is compared and not the pointers. A restart counts
        // as running afterwards, whether or not the worker ran before.
        const bool running = std::string(op) != "stop_worker";
        handle(op, [state, running](const json::object &request) {
            const std::string name = textOf(request, "worker");
            // An unknown name is not refused: it is added, and get_fleet_status lists it from then
            // on.
            state->workers[name] = running;
            return json::object{{"worker", json::object{{"name", name},
                                                        {"running", running},
                                                        {"state", running ? "running" : "stopped"}}}};
        });
    }
    // The engine's account: an adopted session kept in memory; tests script the refusal codes.
    handle("account_status", [state](const json::object &) { return json::object{{"account", accountState(*state)}}; });
    handle("account_adopt_session", [state](const json::object &request) {
        const std::string userId = textOf(request, "user_id");
        // Another user's session is refused and the one held stays untouched; the account has to
        // be signed out first. The same user may hand over a session again, which replaces the
        // refresh token and answers `adopted` false.
        if (state->accountUser && *state->accountUser != userId)
            return json::object{
                {"status", "error"}, {"code", "engine_claimed_other_account"}, {"account", accountState(*state)}};
        // Must be worked out before the user is stored on the next line, or it would be false
        // every time.
        const bool adopted = !state->accountUser;
        state->accountUser = userId;
        state->accountRefresh = textOf(request, "refresh_token");
        return json::object{{"account", accountState(*state)}, {"adopted", adopted}};
    });
    handle("account_access_token", [state](const json::object &) {
        if (!state->accountUser)
            return json::object{{"status", "error"}, {"code", "not_signed_in"}, {"account", accountState(*state)}};
        return json::object{{"access_token", "standin-access-" + std::to_string(++state->accessTokens)}};
    });
    // Signing out with no account held is not an error; it gives the same unclaimed answer.
    handle("account_sign_out", [state](const json::object &) {
        state->accountUser.reset();
        state->accountRefresh.clear();
        return json::object{{"account", accountState(*state)}};
    });
    // Stays idle whatever is asked, so no device sign-in moves forward through this handler.
    handle("account_begin_device_signin", [](const json::object &) {
        return json::object{{"device_signin", json::object{{"state", "idle"}}}};
    });
    handle("get_paired_devices", [](const json::object &) { return json::object{{"devices", json::array{}}}; });
    handle("get_wifi_qr_payloads", [](const json::object &) { return json::object{{"payloads", json::array{}}}; });
    handle("get_media_token", [](const json::object &) { return json::object{{"media_token", "standin-media"}}; });
    handle("list_crash_reports", [](const json::object &) {
        return json::object{{"reports", json::array{json::object{{"path", "crash/mix-1.crash"}, {"worker", "mix"}}}}};
    });
    handle("get_update_check", [](const json::object &) { return json::object{{"update_available", false}}; });

    // Boot state: every band at once, or with the bands the engine is still computing left pending.
    handle("get_boot_state", [self](const json::object &) {
        if (!self)
            return json::object{};
        json::object status = mixStatusReply(*self);
        // Gives this band a status of its own, like the readiness and playback bands beside it.
        status["status"] = "success";
        // Every band is built in full first, and those still pending are replaced afterwards. The
        // playlist bands go through handlerAnswer at each request, so they follow the handlers and
        // do not repeat their logic here.
        json::object bands{
            {"readiness", json::object{{"status", "success"}, {"readiness", self->world().readiness()}}},
            {"mix_status", status},
            {"queued_drops", json::object{{"queued_drops", json::array{}},
                                          {"clip_directory", json::object{}},
                                          {"identity_warming", false}}},
            {"playback", json::object{{"status", "success"}, {"playback", self->mix().transport.playback()}}},
            // The playlists as the engine's own answers give them now.
            {"playlists", self->handlerAnswer("list_playlists", {})},
            {"active_playlists_main", self->handlerAnswer("get_active_playlists", {{"collection", "main"}})},
            {"active_playlists_vocals", self->handlerAnswer("get_active_playlists", {{"collection", "vocals"}})},
        };
        json::object reply;
        json::array pending;
        // With "playlists" in the list, its finished band is swapped for a placeholder marked
        // pending and its name is added to `pending`. A name that matches no band adds none but is
        // still listed.
        for (const std::string &name : self->bootStatePending()) {
            if (json::value *band = bands.if_contains(name))
                *band = json::object{{"status", "success"}, {"pending", true}};
            pending.push_back(json::value(name));
        }
        reply["bands"] = std::move(bands);
        // Left out when nothing is pending, so a complete boot state has no `pending` key at all,
        // not an empty list.
        if (!pending.empty())
            reply["pending"] = std::move(pending);
        return reply;
    });
}

} // namespace standin
