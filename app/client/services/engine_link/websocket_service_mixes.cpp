// The catalogue of actions that start, rebuild, save and switch mixes, read the mix and the
// engine's state, and manage song requests.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "models/engine_event.h"
#include "services/engine_link/action_frames.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"
#include "state/engine_event_log_store.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

using namespace engine_link;
using namespace std::chrono_literals;

namespace {

// Builds the frames for starting, rebuilding, saving and switching mixes, for song requests, and
// for recordings and setlists, and sends them through sendRequest, send or sendTracked. The
// methods that build a mix share one helper for the playlists and theme and treat the chosen
// opener each in their own way. Adding and removing a song request run through one coroutine that
// turns a refusal into an exception. Saving a recording also writes an entry to the event log,
// once the reply reports success and the service still exists.
constexpr std::chrono::milliseconds kMixBuildTimeout = 300s;
constexpr std::chrono::milliseconds kLongReadTimeout = 120s;
// Sent as last_seconds with save_recording, so each save asks for the last 60 seconds.
constexpr std::int64_t kRecordingSeconds = 60;

// Leaves out recipe.seedClipId on purpose of the callers: start_mix adds it as an optional key,
// rebuild_mix rejects it, and rebuild_mix_with_seed takes it as an argument of its own.
void addPools(json::object &frame, const WebSocketService::MixRecipe &recipe)
{
    frame["main_playlists"] = wireTexts(recipe.mainPlaylists);
    frame["vocal_playlists"] = wireTexts(recipe.vocalPlaylists);
    // An unset theme leaves the key out, while a theme that is set but empty is still sent. The
    // two playlist lists are written even when empty.
    if (recipe.theme)
        frame["theme"] = wireText(*recipe.theme);
}

json::object named(const char *action, const QString &name)
{
    return json::object{{"action", action}, {"name", wireText(name)}};
}

/// The last part of a path, after the last "/" or "\".
QString fileNameOf(const QString &path)
{
    // lastIndexOf gives -1 when nothing is found, so a bare file name is cut at 0 and kept whole.
    // In "C:\rec/mix.wav" the separators stand at 2 and 6; the larger wins and "mix.wav" remains.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

QCoro::Task<json::object> WebSocketService::requestStartMix(MixRecipe recipe)
{
    json::object frame{{"action", "start_mix"}};
    addPools(frame, recipe);
    if (recipe.seedClipId)
        frame["seed_clip_id"] = wireText(*recipe.seedClipId);
    logActionSend("start_mix", true, m_context->clock);
    return sendRequest(std::move(frame), kMixBuildTimeout);
}

QCoro::Task<json::object> WebSocketService::requestRebuildMix(MixRecipe recipe)
{
    // Rebuilding with a chosen opener is a separate action, so a seed here is rejected rather than
    // silently dropped. The exception travels in the task, and nothing is logged or sent.
    if (recipe.seedClipId)
        throw std::invalid_argument("Use requestRebuildMixWithSeed for a chosen opener");
    json::object frame{{"action", "rebuild_mix"}};
    addPools(frame, recipe);
    logActionSend("rebuild_mix", true, m_context->clock);
    co_return co_await sendRequest(std::move(frame), kMixBuildTimeout);
}

QCoro::Task<json::object> WebSocketService::requestRebuildMixWithSeed(QString seedClipId, MixRecipe recipe)
{
    json::object frame{{"action", "rebuild_mix_with_seed"}, {"seed_clip_id", wireText(seedClipId)}};
    // Only the seedClipId argument reaches the frame; a seed inside the recipe is not read here.
    addPools(frame, recipe);
    logActionSend("rebuild_mix_with_seed", true, m_context->clock);
    return sendRequest(std::move(frame), kMixBuildTimeout);
}

bool WebSocketService::requestNewMix(const QString &name)
{
    // Returns the bool from sendTracked at once, unlike the other mix actions, whose tasks carry
    // the reply.
    return sendTracked(named("new_mix", name), false);
}

QCoro::Task<json::object> WebSocketService::requestLoadMix(QString name)
{
    return sendRequest(named("load_mix", name), kLongReadTimeout);
}

QCoro::Task<json::object> WebSocketService::requestRenameMix(QString name, QString newName)
{
    json::object frame = named("rename_mix", name);
    frame["new_name"] = wireText(newName);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::requestDuplicateMix(QString name)
{
    return sendRequest(named("duplicate_mix", name), kLongReadTimeout);
}

QCoro::Task<json::object> WebSocketService::requestDeleteMix(QString name)
{
    return sendRequest(named("delete_mix", name));
}

QCoro::Task<json::object> WebSocketService::requestListMixes()
{
    return sendRequest(json::object{{"action", "list_mixes"}});
}

bool WebSocketService::sendGetMixContent()
{
    // The caller gets only the result of sending; the mix content is not returned from here,
    // unlike the overview below.
    return send(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}});
}

QCoro::Task<json::object> WebSocketService::sendGetMixOverview()
{
    return sendRequest(json::object{{"action", "get_mix_overview"}, {"accept_chunked", true}}, kLongReadTimeout);
}

bool WebSocketService::sendGetEngineState()
{
    return send(json::object{{"action", "get_engine_state"}});
}

bool WebSocketService::sendGetEngineCapabilities()
{
    return send(json::object{{"action", "get_engine_capabilities"}});
}

// ---- song requests ----

QCoro::Task<QStringList> WebSocketService::getRequests(QString collection)
{
    json::object request{{"action", "get_requests"}, {"collection", wireText(collection)}};
    const json::object reply = co_await sendRequest(std::move(request));
    co_return replyTextList(reply, "clip_ids");
}

QCoro::Task<json::object> WebSocketService::getRequestPageState()
{
    return sendRequest(json::object{{"action", "get_request_page_state"}, {"accept_chunked", true}}, kLongReadTimeout);
}

// The action pointer is read again after the await to word a refusal, so it must outlive the
// suspension. Both callers pass string literals, which do.
QCoro::Task<QStringList> WebSocketService::changeSongRequest(const char *action, QString clipId, QString collection)
{
    json::object request{{"action", action}, {"clip_id", wireText(clipId)}, {"collection", wireText(collection)}};
    const json::object reply = co_await sendRequest(std::move(request));
    // A missing status counts as a refusal too. On success the clip ids in the reply are returned.
    if (jsonString(reply, "status") != std::optional<std::string_view>("success"))
        throw songRequestRefusal(reply, QString::fromLatin1(action), clipId);
    co_return replyTextList(reply, "clip_ids");
}

QCoro::Task<QStringList> WebSocketService::addRequest(QString clipId, QString collection)
{
    // The strings are moved into the coroutine's own parameters, so they stay valid while the
    // request is pending.
    return changeSongRequest("add_request", std::move(clipId), std::move(collection));
}

QCoro::Task<QStringList> WebSocketService::removeRequest(QString clipId, QString collection)
{
    return changeSongRequest("remove_request", std::move(clipId), std::move(collection));
}

QCoro::Task<CollectionState> WebSocketService::getCollectionState(QString collection)
{
    json::object request{{"action", "get_collection_state"}, {"collection", wireText(collection)}};
    const json::object reply = co_await sendRequest(std::move(request));
    co_return parseCollectionState(reply);
}

// ---- recording and setlist ----

QCoro::Task<json::object> WebSocketService::requestSaveRecording()
{
    QPointer<WebSocketService> self(this);
    json::object request{{"action", "save_recording"}, {"last_seconds", kRecordingSeconds}};
    json::object reply = co_await sendRequest(std::move(request));
    // self is tested first because the lines below use m_context. A refused save is returned to
    // the caller and leaves no log entry.
    if (!self || jsonString(reply, "status") != std::optional<std::string_view>("success"))
        co_return reply;
    if (EngineEventLogStore *log = m_context->wiring.eventLogStore) {
        // A reply without a path still gets an entry, with an empty summary.
        const QString summary = fileNameOf(jsonQString(reply, "path").value_or(QString()));
        std::optional<QString> detail;
        // The default six digits would turn 2880000 into "2.88e+06"; with 17 the entry reads
        // "2880000 samples". Without a sample count the detail stays unset.
        if (const auto samples = jsonNumber(reply, "written_samples"))
            detail = QString::number(*samples, 'g', 17) + QStringLiteral(" samples");
        log->record(EngineEvent{EngineEventKind::SaveRecording, m_context->clock.now(), summary, detail});
    }
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::requestExportSetlist()
{
    return sendRequest(
        json::object{{"action", "export_setlist"}, {"formats", json::array{"md"}}, {"write_to_disk", true}});
}
