#pragma once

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
    DiagnosticsRows(Clock &clock, Preferences &preferences, AccountStore &account, ConnectivityWatcher &connectivity,
                    WebSocketService &link);
    ~DiagnosticsRows();

    [[nodiscard]] UpdateNudgeStore *updateNudge() const { return m_updateNudge.get(); }
    [[nodiscard]] FirstContactTelemetry *firstContact() const { return m_firstContact.get(); }

private:
    std::unique_ptr<AppLogDirectUploader> m_uploader;
    std::unique_ptr<AppLogSync> m_sync;
    std::unique_ptr<UpdateNudgeStore> m_updateNudge;
    std::unique_ptr<FirstContactTelemetry> m_firstContact;
};
