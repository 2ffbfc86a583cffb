#pragma once

#include "client/account/account_fakes.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "services/host/connectivity_watcher.h"

#include <QTemporaryDir>

/// Start-up options of a whole client aimed at a stand-in engine on loopback `port`, its files under
/// `dir`. No desktop host serves the vault in-process, so a fake one does.
inline BootOptions standinBootOptions(Preferences &preferences, const QTemporaryDir &dir, quint16 port)
{
    BootOptions options;
    options.preferences = &preferences;
    options.connectivityMonitor = [] { return std::unique_ptr<ConnectivityMonitor>(); };
    options.supportDirectory = [p = dir.filePath(QStringLiteral("support"))] { return p; };
    options.engineAddressOverride = QStringLiteral("127.0.0.1:%1").arg(port);
    options.account.vault = [] { return std::make_unique<FakeVault>(); };
    return options;
}
