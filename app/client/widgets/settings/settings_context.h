#pragma once

#include "main/app_stores.h"
#include "services/host/local_lan_address.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/failures/failure_details.h"
#include "widgets/setlist/setlist_export.h"

#include <QList>
#include <QString>

#include <functional>

class Clock;
class HostScope;
class NavigatorKey;
class Preferences;
class QWidget;
class WebSocketService;

/// Everything the settings panel and its sections are built on. Null pointers and empty factories
/// turn off what needs them; a section the client does not have yet is placed through its factory
/// and nothing shows while none is set.
struct SettingsContext
{
    AppStores stores;
    HostScope *hostScope = nullptr;
    WebSocketService *link = nullptr;
    Preferences *preferences = nullptr;
    Clock *clock = nullptr;
    /// Where the account gate is pushed and the removal guidance stays up.
    NavigatorKey *rootNavigator = nullptr;
    AccountGateServices accountGate;
    /// This computer's addresses for guests; `detectLocalLanAddresses` when empty.
    std::function<QList<HostLanAddress>()> detectAddresses;
    /// The clipboard; the application's when empty.
    SystemCopy copy;
    DiagnosticsScreenContext diagnostics;
    SetlistExportContext setlist;

    using SectionFactory = std::function<QWidget *(QWidget *parent)>;
    SectionFactory pairedDevicesSection;
    SectionFactory musicFoldersSection;
};
