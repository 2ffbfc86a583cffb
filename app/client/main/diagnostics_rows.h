#pragma once

#include "kit/log/app_log_sink.h"
#include "services/diagnostics/diagnostics_send.h"

#include <memory>

class AccountStore;
class AppLogDirectUploader;
class AppLogSync;
class Clock;
class ConnectivityWatcher;
class FirstContactTelemetry;
class Preferences;
class UpdateNudgeStore;
class WebSocketService;

/// The diagnostics' start-up objects: the log uploader and the log sync (started at once), the
/// update nudge store (its dialog memory loaded, handed to the link) and the first-contact telemetry.
class DiagnosticsRows
{
public:
    /// `supportDirectory`: the folder of the client's own logs; the platform's when empty.
    DiagnosticsRows(Clock &clock, Preferences &preferences, AccountStore &account, ConnectivityWatcher &connectivity,
                    WebSocketService &link, AppLogDirectoryLookup supportDirectory = {});
    ~DiagnosticsRows();

    /// What a diagnostics send or save is made of here: this computer's host logs, a bundle of the
    /// client's logs, and the engine's upload over the link.
    [[nodiscard]] const DiagnosticsTools &tools() const { return m_tools; }

    [[nodiscard]] UpdateNudgeStore *updateNudge() const { return m_updateNudge.get(); }
    [[nodiscard]] FirstContactTelemetry *firstContact() const { return m_firstContact.get(); }

private:
    std::unique_ptr<AppLogDirectUploader> m_uploader;
    std::unique_ptr<AppLogSync> m_sync;
    std::unique_ptr<UpdateNudgeStore> m_updateNudge;
    std::unique_ptr<FirstContactTelemetry> m_firstContact;
    DiagnosticsTools m_tools;
};
