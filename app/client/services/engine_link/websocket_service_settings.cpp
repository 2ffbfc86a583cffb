// The catalogue's settings, engine operations, accounts, guests, pairing and diagnostics.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "services/engine_link/action_frames.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"

#include <QPointer>

#include <utility>

using namespace engine_link;
using namespace std::chrono_literals;

namespace {

// The longest limit here, shared by reconnectAudio and by the start, stop and restart requests of
// workerOp.
constexpr std::chrono::milliseconds kAudioTimeout = 166s;
constexpr std::chrono::milliseconds kMixWorkerStartTimeout = 90s;
constexpr std::chrono::milliseconds kAccountTimeout = 30s;
constexpr std::chrono::milliseconds kFeedbackTimeout = 15s;
constexpr std::chrono::milliseconds kDiagnosticsTimeout = 40s;

// The general template has no body, so a settingsCall for a type without a specialisation below
// does not build.
template<class T>
std::optional<T> settingValue(const json::object &reply, std::string_view field);

template<>
std::optional<double> settingValue<double>(const json::object &reply, std::string_view field)
{
    return jsonNumber(reply, field);
}

template<>
std::optional<bool> settingValue<bool>(const json::object &reply, std::string_view field)
{
    return jsonBool(reply, field);
}

template<>
std::optional<QString> settingValue<QString>(const json::object &reply, std::string_view field)
{
    return jsonQString(reply, field);
}

// Returns a deep copy on the default memory resource, so callers can hand it out after their local
// reply is gone. It is empty when jsonObject finds no object under the key.
std::optional<json::object> mapIn(const json::object &reply, std::string_view key)
{
    // The reply's nested values live only as long as the reply.
    if (const json::object *map = jsonObject(reply, key))
        return json::object(*map, json::storage_ptr());
    return std::nullopt;
}

json::object action(const char *name)
{
    return json::object{{"action", name}};
}

} // namespace

// Turns a request that throws into an empty result and keeps the exception in the caller's slot.
// An answer in which the engine refuses is returned as it is and leaves the slot alone, so callers
// can tell the two apart. The slot is not cleared on success, and it must stay alive until the
// task ends because only its pointer is held.
QCoro::Task<std::optional<json::object>> WebSocketService::replyOrSlot(json::object request,
                                                                       std::chrono::milliseconds timeout,
                                                                       FailureSlot *failure)
{
    std::exception_ptr error;
    try {
        co_return co_await sendRequest(std::move(request), timeout);
    } catch (const std::exception &) {
        // Keeping the exception pointer preserves the original type for whoever rethrows it or
        // turns it into text.
        error = std::current_exception();
    }
    if (failure)
        failure->error = error;
    co_return std::nullopt;
}

// Sends one settings request and picks one field out of the reply. The result is empty when the
// request failed, when the engine did not report success, or when the field cannot be read as T.
// The field name is held as a bare pointer across the wait, after the calling function has
// returned, so it must be a string literal or live as long as the task.
template<class T>
QCoro::Task<std::optional<T>> WebSocketService::settingsCall(json::object request, const char *field,
                                                             FailureSlot *failure)
{
    const std::optional<json::object> reply = co_await replyOrSlot(std::move(request), kDefaultRequestTimeout, failure);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return settingValue<T>(*reply, field);
}

// Follows the same steps as settingsCall, but gives the whole reply to fromResponse instead of
// reading a single field.
QCoro::Task<std::optional<TargetBpmReading>> WebSocketService::targetBpmCall(json::object request, FailureSlot *failure)
{
    const std::optional<json::object> reply = co_await replyOrSlot(std::move(request), kDefaultRequestTimeout, failure);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return TargetBpmReading::fromResponse(*reply);
}

// ---- settings ----

QCoro::Task<std::optional<double>> WebSocketService::getContentFilterStrength(FailureSlot *failure)
{
    return settingsCall<double>(action("get_content_filter_strength"), "strength", failure);
}

QCoro::Task<std::optional<double>> WebSocketService::setContentFilterStrength(double strength, FailureSlot *failure)
{
    // The result is the strength in the engine's reply, not the one passed in. If 0.4 is sent and
    // the reply says 0.35, the caller gets 0.35. The other setters built on settingsCall work the
    // same way.
    return settingsCall<double>(json::object{{"action", "set_content_filter_strength"}, {"strength", strength}},
                                "strength", failure);
}

QCoro::Task<std::optional<double>> WebSocketService::getVariety(FailureSlot *failure)
{
    return settingsCall<double>(action("get_variety"), "variety", failure);
}

QCoro::Task<std::optional<double>> WebSocketService::setVariety(double variety, FailureSlot *failure)
{
    return settingsCall<double>(json::object{{"action", "set_variety"}, {"variety", variety}}, "variety", failure);
}

QCoro::Task<std::optional<bool>> WebSocketService::getPreferEnglish(FailureSlot *failure)
{
    return settingsCall<bool>(action("get_prefer_english"), "enabled", failure);
}

QCoro::Task<std::optional<bool>> WebSocketService::setPreferEnglish(bool enabled, FailureSlot *failure)
{
    return settingsCall<bool>(json::object{{"action", "set_prefer_english"}, {"enabled", enabled}}, "enabled", failure);
}

// There is no failure slot here, so a request that failed and one the engine refused both come
// back as an empty result.
QCoro::Task<std::optional<QString>> WebSocketService::getMixQuality()
{
    return settingsCall<QString>(action("get_mix_quality"), "mix_quality", nullptr);
}

QCoro::Task<std::optional<QString>> WebSocketService::setMixQuality(QString tier, FailureSlot *failure)
{
    // The value goes out as "tier" but is read back from "mix_quality", so the two names must not
    // be merged.
    return settingsCall<QString>(json::object{{"action", "set_mix_quality"}, {"tier", wireText(tier)}}, "mix_quality",
                                 failure);
}

QCoro::Task<std::optional<double>> WebSocketService::getMasterGain(FailureSlot *failure)
{
    return settingsCall<double>(action("get_master_gain"), "master_gain_db", failure);
}

QCoro::Task<std::optional<double>> WebSocketService::setMasterGain(double gainDb, FailureSlot *failure)
{
    return settingsCall<double>(json::object{{"action", "set_master_gain"}, {"master_gain_db", gainDb}},
                                "master_gain_db", failure);
}

QCoro::Task<std::optional<TargetBpmReading>> WebSocketService::getTargetBpm(FailureSlot *failure)
{
    return targetBpmCall(action("get_target_bpm"), failure);
}

QCoro::Task<std::optional<TargetBpmReading>> WebSocketService::setTargetBpm(std::optional<double> bpm,
                                                                            FailureSlot *failure)
{
    // The key is always sent. A bpm of 124 goes out as the number 124, and no bpm goes out as an
    // explicit null rather than as a missing field.
    return targetBpmCall(
        json::object{{"action", "set_target_bpm"}, {"target_bpm", bpm ? json::value(*bpm) : json::value(nullptr)}},
        failure);
}

// ---- engine operations ----

QCoro::Task<json::object> WebSocketService::getProcessingPosture()
{
    // Uses sendRequest directly, so a failed request throws to whoever awaits the task, and the
    // reply is passed on without a check for success. The other functions here that return a plain
    // json::object leave both to the caller in the same way, even those that wait for the reply
    // themselves.
    return sendRequest(action("get_processing_posture"));
}

QCoro::Task<json::object> WebSocketService::setProcessingPosture(ProcessingPosture posture)
{
    json::object frame = action("set_processing_posture");
    // Just the fields that are set go into the frame, which keeps "false" apart from "not given".
    // A posture with pinMainOnly set to false and nothing else sends the action and
    // "pin_main_only": false.
    if (posture.pinMainOnly)
        frame["pin_main_only"] = *posture.pinMainOnly;
    if (posture.idleProcessingEnabled)
        frame["idle_processing_enabled"] = *posture.idleProcessingEnabled;
    if (posture.processAllAsap)
        frame["process_all_asap"] = *posture.processAllAsap;
    return sendRequest(std::move(frame));
}

// Gives the "health" object alone, and an empty result for a failed request, a refusal or a reply
// without that object.
QCoro::Task<std::optional<json::object>> WebSocketService::getAudioHealth()
{
    const std::optional<json::object> reply = co_await replyOrSlot(action("get_audio_health"), kDefaultRequestTimeout,
                                                                   nullptr);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return mapIn(*reply, "health");
}

bool WebSocketService::sendGetAudioHealth()
{
    // No reply is awaited here. The result is that of handing the frame to send, and says nothing
    // about the audio.
    return send(action("get_audio_health"));
}

QCoro::Task<std::optional<json::object>> WebSocketService::reconnectAudio(FailureSlot *failure)
{
    // Not const, so that the final co_return can move the whole reply out instead of copying it.
    std::optional<json::object> reply = co_await replyOrSlot(action("reconnect_audio"), kAudioTimeout, failure);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return reply;
}

QCoro::Task<std::optional<json::object>> WebSocketService::workerOp(QString worker, QString operation,
                                                                    FailureSlot *failure)
{
    // The match is exact and case-sensitive: "restart" becomes "restart_worker", while "Restart"
    // matches nothing.
    const char *name = operation == QLatin1String("start")     ? "start_worker"
                       : operation == QLatin1String("stop")    ? "stop_worker"
                       : operation == QLatin1String("restart") ? "restart_worker"
                                                               : nullptr;
    // An unknown operation ends here before a request is sent. The failure slot stays as it was,
    // so this looks to the caller like a refusal by the engine.
    if (!name)
        co_return std::nullopt;
    json::object request{{"action", name}, {"worker", wireText(worker)}};
    const std::optional<json::object> reply = co_await replyOrSlot(std::move(request), kAudioTimeout, failure);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return mapIn(*reply, "worker");
}

QCoro::Task<json::object> WebSocketService::requestStartMixWorker()
{
    QPointer<WebSocketService> self(this);
    json::object request{{"action", "start_worker"}, {"worker", "mix_manager"}};
    json::object reply = co_await sendRequest(std::move(request), kMixWorkerStartTimeout);
    // The reply belongs to the coroutine and is returned even if the service is gone, but the
    // startup state is a member and needs the self test first. It is published again just when
    // there is a worker health to clear, which avoids announcing an unchanged state.
    if (self && succeeded(reply) && m_engineStartup.workerHealth)
        publishEngineStartup(m_engineStartup.withWorkerHealth(std::nullopt));
    co_return reply;
}

QCoro::Task<std::optional<json::object>> WebSocketService::getFleetStatus()
{
    const std::optional<json::object> reply = co_await replyOrSlot(action("get_fleet_status"), kDefaultRequestTimeout,
                                                                   nullptr);
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    // The workers sit two levels down, as in {"fleet": {"workers": {...}}}. This pointer leads
    // into the local reply, so mapIn has to copy the inner object before the function ends.
    const json::object *fleet = jsonObject(*reply, "fleet");
    if (!fleet)
        co_return std::nullopt;
    co_return mapIn(*fleet, "workers");
}

// ---- accounts ----

QCoro::Task<json::object> WebSocketService::requestAccountStatus()
{
    return sendRequest(action("account_status"));
}

QCoro::Task<json::object> WebSocketService::requestAccountAccessToken()
{
    // This call and the other account requests that follow allow 30 seconds, whereas
    // account_status runs with sendRequest's own default.
    return sendRequest(action("account_access_token"), kAccountTimeout);
}

QCoro::Task<json::object> WebSocketService::requestAccountAdoptSession(QString refreshToken, QString userId)
{
    return sendRequest(json::object{{"action", "account_adopt_session"},
                                    {"refresh_token", wireText(refreshToken)},
                                    {"user_id", wireText(userId)}},
                       kAccountTimeout);
}

QCoro::Task<json::object> WebSocketService::requestAccountSignOut()
{
    return sendRequest(action("account_sign_out"), kAccountTimeout);
}

QCoro::Task<json::object> WebSocketService::requestAccountBeginDeviceSignin(json::object fields)
{
    json::object frame = action("account_begin_device_signin");
    // An "action" among the caller's fields is skipped, so it cannot replace the one set above.
    // Every other field is copied into the frame under its own key.
    for (const auto &field : fields)
        if (field.key() != "action")
            frame[field.key()] = field.value();
    return sendRequest(std::move(frame), kAccountTimeout);
}

// ---- guests and pairing ----

QCoro::Task<json::object> WebSocketService::getPairedDevices()
{
    return sendRequest(action("get_paired_devices"));
}

QCoro::Task<json::object> WebSocketService::revokePairings()
{
    return sendRequest(action("revoke_pairings"));
}

QCoro::Task<std::optional<json::object>> WebSocketService::getWifiQrPayloads()
{
    std::optional<json::object> reply = co_await replyOrSlot(action("get_wifi_qr_payloads"), kDefaultRequestTimeout,
                                                             nullptr);
    // Past this test the caller gets the entire reply, not one object taken from it.
    if (!reply || !succeeded(*reply))
        co_return std::nullopt;
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::getMediaToken()
{
    return sendRequest(action("get_media_token"));
}

// ---- feedback and diagnostics ----

QCoro::Task<json::object> WebSocketService::submitFeedback(QString text, std::optional<QString> ref)
{
    json::object frame{{"action", "submit_feedback"}, {"text", wireText(text)}};
    // Without a ref the key is left out altogether, unlike the target bpm, which is sent as null.
    if (ref)
        frame["ref"] = wireText(*ref);
    return sendRequest(std::move(frame), kFeedbackTimeout);
}

QCoro::Task<std::vector<CrashReport>> WebSocketService::listCrashReports()
{
    // A request that fails throws out of the task, so it is not mistaken for an empty list of
    // reports.
    const json::object reply = co_await sendRequest(action("list_crash_reports"));
    co_return parseCrashReports(reply);
}

QCoro::Task<json::object> WebSocketService::discardCrashReports(QStringList paths)
{
    json::array list;
    // Order and repeated paths are kept, and an empty list is still sent, as an empty array.
    for (const QString &path : paths)
        list.emplace_back(wireText(path));
    return sendRequest(json::object{{"action", "discard_crash_reports"}, {"paths", std::move(list)}});
}

QCoro::Task<json::object> WebSocketService::uploadDiagnostics(QString zipPath)
{
    // Just the path travels over the link. The file is not opened here, so the receiver has to be
    // able to read it under that path.
    return sendRequest(json::object{{"action", "upload_diagnostics"}, {"zip_path", wireText(zipPath)}},
                       kDiagnosticsTimeout);
}
