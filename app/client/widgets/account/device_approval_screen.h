#pragma once

#include "models/account/device_grants.h"
#include "models/guest/device_approval.h"
#include "services/account/device_approval_calls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AccountStore;
class ArrivalStore;
class DeviceApprovalLoggedPlatforms;

/// What every approval screen is given besides its approval.
struct DeviceApprovalScreenContext
{
    AccountStore *store = nullptr;
    std::optional<DeviceGrantApi> grants;
    DeviceApprovalPairer pairer;
    DeviceApprovalPresence presence;
    DeviceApprovalLoggedPlatforms *loggedPlatforms = nullptr;
};

using DeviceApprovalScreenBuilder = std::function<QWidget *(
    const DeviceApprovalScreenContext &context, const DeviceApproval &approval, std::function<void()> onDone)>;

/// The default builder: the device approval page for that approval.
[[nodiscard]] DeviceApprovalScreenBuilder deviceApprovalScreenBuilder();

/// Shows the screen for the arrival store's pending approval, made afresh whenever the approval
/// changes; "Done" clears that approval.
class KeyedDeviceApprovalScreen : public QWidget
{
    Q_OBJECT
public:
    KeyedDeviceApprovalScreen(ArrivalStore &arrival, DeviceApprovalScreenContext context,
                              DeviceApprovalScreenBuilder builder, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *current() const { return m_current; }

private:
    void sync();

    QPointer<ArrivalStore> m_arrival;
    DeviceApprovalScreenContext m_context;
    DeviceApprovalScreenBuilder m_builder;
    std::optional<DeviceApproval> m_shown;
    QPointer<QWidget> m_current;
};
