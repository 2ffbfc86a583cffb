/*
 * Wraps each identity in a callable that holds only a reference and asks the identity anew on
 * every call, so the log sees the values current at that moment.
 */
#include "services/identity/log_identity_readers.h"

#include "services/identity/host_identity.h"
#include "services/identity/install_identity.h"

AppLogHostIdReader hostIdReaderOf(const HostIdentity &hosts)
{
    return [&hosts](const QString &installClass, const QString &installId) {
        return hosts.hostIdFor(installClass, installId);
    };
}

AppLogInstallReader installReaderOf(const InstallIdentity &identity)
{
    return [&identity]() -> std::optional<std::pair<QString, QString>> {
        // Before loading there is no pair at all, rather than a pair of unset strings.
        if (!identity.isLoaded())
            return std::nullopt;
        return std::pair{identity.installClass(), identity.installId()};
    };
}
