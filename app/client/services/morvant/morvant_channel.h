#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

inline const QString kMorvantChannelName = QStringLiteral("com.tavolune.app/morvant");

/// Asks the desktop host to open the supervisor, over the native morvant channel. Stateless.
class NativeMorvantLauncher
{
public:
    /// Completes once the host opened the supervisor; throws a `MorvantException` of kind
    /// `launchFailed` otherwise.
    QCoro::Task<> open() const;
    /// Why the host's own opening of the supervisor at launch failed, or none. Never fails.
    QCoro::Task<std::optional<QString>> lastLaunchError() const;
};

/// Keeps the host's copy of the supervisor phase for its Dock menu, and asks it to quit. Its
/// operations throw `std::runtime_error` with the channel's failure when the host does not take them.
class MorvantDockPublisher
{
public:
    QCoro::Task<> publish(bool canInvite, std::optional<QString> phase) const;
    QCoro::Task<> quitApp() const;
};
