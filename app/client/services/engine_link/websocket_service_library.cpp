// The catalogue of actions that read and curate the music library: queries, scans, song
// preparation, per-song edits, transcription, previews and playlists.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/action_frames.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

using namespace engine_link;
using namespace std::chrono_literals;

namespace {

// Turns library, song and playlist calls into JSON frames and hands them to sendRequest, or to
// send where the caller gets no reply. Small helpers build the parts that frames share, and the
// constants replace sendRequest's default wait where an action needs another. Plain forwarders
// return sendRequest's task as it is, while the coroutines also check arguments, read the reply or
// report it to a store. A store that follows a job hears of the start before the request goes out
// and of the outcome after the await, behind a QPointer check because the service may be gone by
// then.
constexpr std::chrono::milliseconds kQueryTimeout = 60s;
constexpr std::chrono::milliseconds kLongTimeout = 120s;
constexpr std::chrono::milliseconds kScanStartTimeout = 30s;
// The ten-minute wait covers process_now for one clip, a confirmed reanalysis and a transcription.
// Without a clip id or a confirmation, the first two use shorter waits.
constexpr std::chrono::milliseconds kWholeSongTimeout = 600s;
constexpr std::chrono::milliseconds kPreviewTimeout = 35s;

json::object aboutClip(const char *action, const QString &clipId)
{
    return json::object{{"action", action}, {"clip_id", wireText(clipId)}};
}

json::object aboutPlaylist(const char *action, const QString &name)
{
    return json::object{{"action", action}, {"name", wireText(name)}};
}

// Takes the frame by value, so a frame built in the call is moved in, extended and moved out
// again. An empty list still writes the clip_ids key.
json::object withClipIds(json::object frame, const QStringList &clipIds)
{
    frame["clip_ids"] = wireTexts(clipIds);
    return frame;
}

/// What a transcription the engine did not take says about itself.
QString transcriptionRefusal(const json::object &reply)
{
    // The first non-empty text wins, with message ahead of error_message. For example, an empty
    // message beside error_message "busy" yields "busy".
    for (const char *key : {"message", "error_message"})
        if (const auto text = jsonQString(reply, key); text && !text->isEmpty())
            return *text;
    // With neither text present the status itself becomes the explanation, so a reply without a
    // status reads "transcribe_clip returned status=(missing)".
    return QStringLiteral("transcribe_clip returned status=")
           + jsonQString(reply, "status").value_or(QStringLiteral("(missing)"));
}

} // namespace

QCoro::Task<json::object> WebSocketService::sendQueryClips(json::object query)
{
    // accept_chunked is part of the request, so the reply to a large query may come in chunks.
    return sendRequest(json::object{{"action", "query_clips"}, {"query", std::move(query)}, {"accept_chunked", true}},
                       kQueryTimeout);
}

QCoro::Task<json::object> WebSocketService::getReadiness()
{
    QPointer<WebSocketService> self(this);
    json::object request{{"action", "get_readiness"}};
    json::object reply = co_await sendRequest(std::move(request), kLongTimeout);
    // The service can be destroyed while the reply is awaited, so self is tested before m_context
    // is touched. The reply lives in the coroutine's frame and is returned either way.
    if (self)
        if (auto *store = m_context->neighbours.readiness)
            store->ingestReadinessReply(reply);
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::sendScanAndMatchLibrary(QString directory)
{
    // The pointer is remembered across the await so that the outcome goes to the store that saw
    // startScan, and not to another one wired in the meantime.
    auto *store = m_context->neighbours.scanLibrary;
    if (store)
        store->startScan();
    QPointer<WebSocketService> self(this);
    // With wait set to false the request asks only for the scan to be started, which is why the
    // shorter start timeout is enough. Progress is read through getScanStatus.
    json::object request{{"action", "scan_and_match_library"}, {"directory", wireText(directory)}, {"wait", false}};
    json::object reply;
    try {
        reply = co_await sendRequest(std::move(request), kScanStartTimeout);
    } catch (const std::exception &) {
        // The store may have been unwired meanwhile (the onboarding screen closed).
        if (self && store && m_context->neighbours.scanLibrary == store)
            store->recordError(QStringLiteral("transport: ") + FatalHandler::describe(std::current_exception()));
        // The store only records the failure; the caller still receives the original exception.
        throw;
    }
    // The same three conditions as in the handler apply: service alive, a store at the start, and
    // that store still wired. If one fails, the reply is returned without being recorded.
    if (self && store && m_context->neighbours.scanLibrary == store)
        store->recordReply(reply);
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::getScanStatus()
{
    return sendRequest(json::object{{"action", "get_scan_status"}});
}

QCoro::Task<json::object> WebSocketService::requestCatalogProcessingState()
{
    return sendRequest(json::object{{"action", "get_catalog_processing_state"}});
}

QCoro::Task<json::object> WebSocketService::sendStopCatalogProcessing()
{
    return sendRequest(json::object{{"action", "stop_catalog_processing"}});
}

QCoro::Task<json::object> WebSocketService::sendProcessNow(std::optional<QString> clipId)
{
    json::object frame{{"action", "process_now"}};
    // Without a clip id the key is left out altogether rather than sent as null, and the wait
    // drops from 600 to 120 seconds.
    if (clipId)
        frame["clip_id"] = wireText(*clipId);
    return sendRequest(std::move(frame), clipId ? kWholeSongTimeout : kLongTimeout);
}

QCoro::Task<json::object> WebSocketService::sendCloudFullReanalysis(QStringList clipIds, bool confirm)
{
    // This is a coroutine, so the exception is kept in the task and reaches the caller when the
    // task is awaited, not at the call itself. Nothing has been sent by then.
    if (clipIds.isEmpty())
        throw std::invalid_argument("sendCloudFullReanalysis needs at least one clip id");
    json::object frame = withClipIds(json::object{{"action", "cloud_full_reanalysis"}}, clipIds);
    frame["confirm"] = confirm;
    // A confirmed request may wait 600 seconds, an unconfirmed one 60.
    co_return co_await sendRequest(std::move(frame), confirm ? kWholeSongTimeout : kQueryTimeout);
}

QCoro::Task<json::object> WebSocketService::sendCloudFullReanalysisCheck(QStringList clipIds)
{
    // As in sendCloudFullReanalysis, an empty list is rejected through the task before a frame is
    // built.
    if (clipIds.isEmpty())
        throw std::invalid_argument(
            "sendCloudFullReanalysisCheck needs at least one clip id — there is no library-wide check, by design.");
    json::object frame = withClipIds(json::object{{"action", "cloud_full_reanalysis_check"}}, clipIds);
    co_return co_await sendRequest(std::move(frame), kLongTimeout);
}

// ---- songs ----

QCoro::Task<json::object> WebSocketService::sendSetClipKind(QString clipId, QString kind)
{
    json::object frame = aboutClip("set_clip_kind", clipId);
    frame["kind"] = wireText(kind);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendSetClipMetadataEdit(QString clipId, json::object metadataEdits)
{
    json::object frame = aboutClip("set_clip_metadata_edit", clipId);
    frame["metadata_edits"] = std::move(metadataEdits);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendSetClipTags(QString clipId, QStringList tags)
{
    json::object frame = aboutClip("set_clip_tags", clipId);
    frame["tags"] = wireTexts(tags);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendSetClipHidden(QString clipId, bool hidden)
{
    json::object frame = aboutClip("set_clip_hidden", clipId);
    frame["hidden"] = hidden;
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendSetClipRating(QString clipId, json::value rating)
{
    json::object frame = aboutClip("set_clip_rating", clipId);
    // The rating is passed on as any JSON value, without a check of its type or range here.
    frame["rating"] = std::move(rating);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::requestTranscribeClip(QString clipId)
{
    auto *store = m_context->neighbours.transcribe;
    // The store learns of the start before the request leaves, so that an error or a reply is
    // recorded against a job it already knows.
    if (store)
        store->startTranscribe(clipId);
    QPointer<WebSocketService> self(this);
    json::object request = aboutClip("transcribe_clip", clipId);
    json::object reply;
    try {
        reply = co_await sendRequest(std::move(request), kWholeSongTimeout);
    } catch (const std::exception &) {
        // clipId was taken by value and so outlives the suspension, whereas the service may not;
        // hence the self check.
        if (self && store)
            store->recordError(clipId, QStringLiteral("transport: ") + FatalHandler::describe(std::current_exception()));
        throw;
    }
    // Without the service or a store there is nobody to inform, yet the caller still gets the
    // reply.
    if (!self || !store)
        co_return reply;
    const std::optional<std::string_view> status = jsonString(reply, "status");
    // A missing status equals neither text and ends in the last branch as a refusal.
    if (status == std::optional<std::string_view>("computing")) {
        // A computing reply is useful to the store only with the event id that its progress is
        // followed by. Without one the store records an error, but the caller still gets the reply
        // and no exception.
        if (const auto id = jsonQString(reply, "progress_event_id"))
            store->recordComputingReply(clipId, *id);
        else
            store->recordError(clipId, QStringLiteral("engine returned status=computing without progress_event_id"));
    } else if (status == std::optional<std::string_view>("success")) {
        // The reply already holds the finished result, so the job completes here with no progress
        // event to wait for.
        store->recordSyncCompletion(clipId, reply);
    } else {
        store->recordError(clipId, transcriptionRefusal(reply));
    }
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::requestPreviewClip(QString clipId)
{
    logActionSend("preview_clip", true, m_context->clock);
    return sendRequest(aboutClip("preview_clip", clipId), kPreviewTimeout);
}

QCoro::Task<json::object> WebSocketService::requestStopClipPreview()
{
    logActionSend("stop_clip_preview", true, m_context->clock);
    return sendRequest(json::object{{"action", "stop_clip_preview"}});
}

// ---- playlists ----

QCoro::Task<json::object> WebSocketService::listPlaylistsReply()
{
    return sendRequest(json::object{{"action", "list_playlists"}});
}

QCoro::Task<QStringList> WebSocketService::getActivePlaylists(QString collection)
{
    json::object request{{"action", "get_active_playlists"}, {"collection", wireText(collection)}};
    const json::object reply = co_await sendRequest(std::move(request));
    // Only the names are handed on; the rest of the reply is dropped.
    co_return replyTextList(reply, "playlist_names");
}

QCoro::Task<json::object> WebSocketService::setPlaylists(QStringList playlistNames, QString collection)
{
    return sendRequest(json::object{{"action", "set_playlists"},
                                    {"playlist_names", wireTexts(playlistNames)},
                                    {"collection", wireText(collection)}},
                       kLongTimeout);
}

bool WebSocketService::sendGetPlaylistClipCounts()
{
    // Uses send, so the caller learns from the bool about the sending alone and has no reply to
    // await.
    return send(json::object{{"action", "get_playlist_clip_counts"}});
}

QCoro::Task<QStringList> WebSocketService::getPlaylistClipIds(QString name)
{
    json::object request = aboutPlaylist("get_playlist_clip_ids", name);
    const json::object reply = co_await sendRequest(std::move(request));
    // Callers get a bare list and could not tell a refusal from an empty playlist, so anything but
    // success, a missing status included, becomes an exception.
    if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
        std::optional<QString> why = jsonQString(reply, "message");
        if (!why)
            why = jsonQString(reply, "status");
        // Both values go into one arg call, which fills the places in a single pass, so a "%2"
        // inside a playlist name stays as typed. With name "Gym", no message and status "error",
        // the text ends in: for "Gym": error.
        const QString text = QStringLiteral("get_playlist_clip_ids failed for \"%1\": %2")
                                 .arg(name, why.value_or(QStringLiteral("null")));
        throw std::logic_error(text.toStdString());
    }
    co_return replyTextList(reply, "clip_ids");
}

QCoro::Task<json::object> WebSocketService::requestCreatePlaylist(QString name)
{
    return sendRequest(aboutPlaylist("create_user_playlist", name));
}

QCoro::Task<json::object> WebSocketService::requestCreatePlaylistSnapshot(QString name, QStringList clipIds)
{
    // The inner helper writes action and name, the outer one adds clip_ids; the update and reorder
    // requests are built in the same way.
    return sendRequest(withClipIds(aboutPlaylist("create_user_playlist_snapshot", name), clipIds));
}

QCoro::Task<json::object> WebSocketService::requestAddClipToPlaylist(QString name, QString clipId)
{
    json::object frame = aboutPlaylist("add_clip_to_user_playlist", name);
    frame["clip_id"] = wireText(clipId);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::requestRemoveClipFromPlaylist(QString name, QString clipId)
{
    json::object frame = aboutPlaylist("remove_clip_from_user_playlist", name);
    frame["clip_id"] = wireText(clipId);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::requestUpdatePlaylist(QString name, QStringList clipIds)
{
    return sendRequest(withClipIds(aboutPlaylist("update_user_playlist", name), clipIds));
}

QCoro::Task<json::object> WebSocketService::requestReorderPlaylist(QString name, QStringList clipIds)
{
    return sendRequest(withClipIds(aboutPlaylist("reorder_user_playlist", name), clipIds));
}

QCoro::Task<json::object> WebSocketService::requestRenamePlaylist(QString name, QString newName)
{
    json::object frame = aboutPlaylist("rename_user_playlist", name);
    frame["new_name"] = wireText(newName);
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::requestDeletePlaylist(QString name)
{
    return sendRequest(aboutPlaylist("delete_user_playlist", name));
}

QCoro::Task<json::object> WebSocketService::requestAddThemedClips(ThemedClips ask)
{
    json::object frame = aboutPlaylist("add_themed_clips_to_user_playlist", ask.name);
    frame["theme"] = wireText(ask.theme);
    frame["mode"] = wireText(ask.mode);
    frame["count"] = ask.count;
    // An unset and an empty source playlist are treated alike: the key is omitted, so the engine
    // never sees an empty name.
    if (ask.sourcePlaylist && !ask.sourcePlaylist->isEmpty())
        frame["source_playlist"] = wireText(*ask.sourcePlaylist);
    return sendRequest(std::move(frame), kLongTimeout);
}
