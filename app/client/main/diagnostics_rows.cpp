/*
 * Builds the diagnostics objects in dependency order and fills m_tools with callbacks that a send
 * or save runs later. The uploader comes first because the sync passes its batches to it, and the
 * nudge store loads its dialog memory before the link receives it. The bundle callback keeps a
 * reference to the clock, which must therefore outlive its use.
 */
#include "main/diagnostics_rows.h"

#include "kit/log/first_contact_telemetry.h"
#include "services/account/http_auth_transport.h"
#include "services/diagnostics/app_log_direct_uploader.h"
#include "services/diagnostics/app_log_sync.h"
#include "services/diagnostics/host_log_sources.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/connectivity_watcher.h"
#include "services/packs/collections_client.h"
#include "state/update_nudge_store.h"

#include <QPointer>

#include <stdexcept>

namespace {

QCoro::Task<boost::json::object> linkGone()
{
    throw std::runtime_error("the engine link is gone");
    // Never reached, but it makes the function a coroutine, so the exception is kept in the task
    // and rethrown to whoever awaits it.
    co_return {};
}

} // namespace

DiagnosticsRows::DiagnosticsRows(Clock &clock, Preferences &preferences, AccountStore &account,
                                 ConnectivityWatcher &connectivity, WebSocketService &link,
                                 AppLogDirectoryLookup supportDirectory)
{
    // 34. The log uploader, then the log sync over it, started at once.
    m_uploader = std::make_unique<AppLogDirectUploader>(
        accountLogUploadIdentity(account), accountLogUploadAuthorizer(account), serviceApiBase(),
        [&connectivity] { return connectivity.kind(); }, httpAuthTransport(clock), preferences, clock);
    // The plain pointer holds because m_uploader is declared before m_sync and is therefore
    // destroyed after it.
    m_sync = std::make_unique<AppLogSync>(
        [uploader = m_uploader.get()](boost::json::object batch) { return uploader->send(std::move(batch)); }, clock);
    m_sync->start();
    // 35. The update nudge store, its dialog memory and the link's reference to it.
    m_updateNudge = std::make_unique<UpdateNudgeStore>();
    m_updateNudge->loadDialogMemory(preferences);
    link.setUpdateNudgeStore(m_updateNudge.get());
    m_firstContact = std::make_unique<FirstContactTelemetry>(preferences, clock);

    m_tools.hostLogSources = [](std::int64_t budget) { return resolveHostLogSources(processEnvironment(), budget); };
    m_tools.bundleService = [&clock, supportDirectory] {
        auto service = std::make_unique<DiagnosticBundleService>(clock);
        // An empty lookup leaves the service's own factory in place.
        if (supportDirectory)
            service->appSupportDirectoryFactory = supportDirectory;
        return service;
    };
    // A copy of the tools may be used after the link is destroyed; the guard then reads null and
    // the caller gets a failed task.
    m_tools.upload = [guarded = QPointer<WebSocketService>(&link)](QString zipPath) {
        return guarded ? guarded->uploadDiagnostics(std::move(zipPath)) : linkGone();
    };
}

DiagnosticsRows::~DiagnosticsRows() = default;
