/*
 * Builds a snapshot of the supervisor's state for clients and turns it into JSON. make() fills the
 * document from a HelperState and the caller's arguments, leaving an optional empty where the
 * phase or the state offers nothing; toJson() then writes those empties as null. The state is only
 * read and its values are copied, so later state changes don't reach a finished document.
 */
#include "core/state/status_document.h"

#include "core/copy/morvant_copy.h"
#include "core/state/helper_state.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace {

template<class T>
boost::json::value orNull(const std::optional<T> &value)
{
    if (!value)
        return nullptr;
    return boost::json::value(*value);
}

} // namespace

boost::json::object NoticeEntry::toJson() const
{
    return boost::json::object{{"code", code}, {"message", message}};
}

StatusDocument StatusDocument::make(const HelperState &state, const std::string &helperVersion,
                                    const std::optional<std::string> &appVersion, bool openAtLogin)
{
    StatusDocument document;
    document.phase = std::string(wirePhase(state.phase));
    // Checking reads "starting" and shows no progress, whatever the driver reports.
    if ((state.phase == Phase::SettingUp || state.phase == Phase::Updating) && state.progress) {
        const DriverProgress &p = *state.progress;
        document.step = p.step;
        document.steps = p.steps;
        document.labelKey = p.labelKey;
        document.label = MorvantCopy::textOr(p.labelKey, p.label);
        document.fraction = p.fraction;
    }
    // Not tied to the phase, unlike the progress above and the failure below: a spec held by the
    // state is reported even in Stopped or Failed.
    if (state.spec) {
        document.engineVersion = state.spec->version;
        document.port = state.spec->port;
        document.imagePort = state.spec->imagePort;
    }
    document.appVersion = appVersion;
    document.helperVersion = helperVersion;
    document.openAtLogin = openAtLogin;
    // A failure still held in another phase stays out of the document, and Failed without one
    // leaves both fields empty.
    if (state.phase == Phase::Failed && state.failure) {
        document.failureClass = state.failure->failureClass();
        document.message = state.failure->message();
    }
    for (const DriverNotice &notice : state.notices)
        document.notices.push_back({notice.code, notice.message});
    return document;
}

boost::json::object StatusDocument::toJson() const
{
    // Stays an empty array when there are no notices, so that key holds [] and not null.
    boost::json::array noticeArray;
    for (const NoticeEntry &notice : notices)
        noticeArray.emplace_back(notice.toJson());
    return boost::json::object{
        {"schema", schema},
        {"phase", phase},
        {"step", orNull(step)},
        {"steps", orNull(steps)},
        {"label_key", orNull(labelKey)},
        {"label", orNull(label)},
        {"fraction", orNull(fraction)},
        {"engine_version", orNull(engineVersion)},
        {"app_version", orNull(appVersion)},
        {"helper_version", helperVersion},
        {"failure_class", orNull(failureClass)},
        {"message", orNull(message)},
        {"port", orNull(port)},
        {"image_port", orNull(imagePort)},
        {"open_at_login", openAtLogin},
        {"notices", std::move(noticeArray)},
    };
}
